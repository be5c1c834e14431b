// What the routes answer apart from the connection: each analysis failure's status and shape
// (the deadline and the decoding worker's crash included), the pictures taken out of requests,
// the DeepStack answer and its box, and the API key.

#include "serve/Routes.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "analysis/FireAnalysis.h"
#include "platform/Picture.h"
#include "serve/ApiKey.h"

namespace tarquel::serve {
namespace {

using nlohmann::json;

TEST(Routes, EachFailureHasItsStatusInBothShapes) {
  // The statuses are those of the native route; the detection route differs for a picture that
  // does not decode, as checked in the loop.
  const struct {
    AnalysisFailure failure;
    unsigned status;
  } cases[] = {
      {AnalysisFailure::kNotDecodable, 422},  {AnalysisFailure::kOverMemoryBudget, 413},
      {AnalysisFailure::kOutOfMemory, 503},   {AnalysisFailure::kPastDeadline, 504},
      {AnalysisFailure::kWorkerCrashed, 500}, {AnalysisFailure::kInternal, 500},
  };
  const Route& native = FindRoute("/v1/analyse");
  // The query string plays no part in finding the route.
  const Route& deepStack = FindRoute("/v1/vision/detection?x=1");
  ASSERT_EQ(native.kind, RouteKind::kAnalyse);
  ASSERT_EQ(deepStack.kind, RouteKind::kDetection);
  for (const auto& c : cases) {
    AnalysisOutcome outcome;
    outcome.failure = c.failure;
    outcome.error = "the reason";
    const Response answer = AnalysisResponse(native, outcome, {}, 0.1);
    EXPECT_EQ(answer.status, c.status);
    // The whole object is compared, so an extra key in the native answer would fail the test.
    EXPECT_EQ(json::parse(answer.body), json({{"error", "the reason"}}));
    const json shaped = json::parse(AnalysisResponse(deepStack, outcome, {}, 0.1).body);
    EXPECT_EQ(shaped["success"], false);
    // A failure reports a duration of 0, although 0.1 was passed in.
    EXPECT_EQ(shaped["duration"], 0);
    // DeepStack's clients expect a picture that does not decode to be a 400.
    if (c.failure == AnalysisFailure::kNotDecodable) {
      EXPECT_EQ(AnalysisResponse(deepStack, outcome, {}, 0.1).status, 400u);
      // The fixed text takes the place of the reason, which moves to the "tarquel" object so that
      // it is not lost.
      EXPECT_EQ(shaped["error"], "invalid image file");
      EXPECT_EQ(shaped["tarquel"]["error"], "the reason");
    } else {
      EXPECT_EQ(shaped["error"], "the reason");
    }
  }
  const Response busy = ErrorResponse(native, 503, "busy");
  // Compares the full header list: a 503 carries Retry-After of one second and nothing else here.
  EXPECT_EQ(busy.headers, (decltype(busy.headers){{"Retry-After", "1"}}));
}

TEST(Routes, PicturesComeFromTheBodyOrTheImageField) {
  const Route& native = FindRoute("/v1/analyse");
  const Route& deepStack = FindRoute("/v1/vision/custom/fire");
  // The body is the picture itself here, so its name can only come from the Content-Disposition
  // header; without that header the name is "upload".
  UploadOrError raw =
      ExtractPicture(native, "image/png", "attachment; filename=\"cam 1.png\"", "PNG");
  ASSERT_TRUE(raw.upload);
  EXPECT_EQ(raw.upload->bytes, "PNG");
  EXPECT_EQ(raw.upload->name, "cam 1.png");
  EXPECT_EQ(ExtractPicture(native, "image/jpeg", "", "J").upload->name, "upload");

  // With the boundary "b" the delimiter lines are "--b" and the closing one is "--b--".
  const std::string form =
      "--b\r\nContent-Disposition: form-data; name=\"image\"; filename=\"yard.jpg\"\r\n\r\nJPG\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"min_confidence\"\r\n\r\n0.75\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"api_key\"\r\n\r\nsecret\r\n--b--\r\n";
  const UploadOrError fromForm =
      ExtractPicture(deepStack, "multipart/form-data; boundary=b", "", form);
  ASSERT_TRUE(fromForm.upload);
  EXPECT_EQ(fromForm.upload->bytes, "JPG");
  EXPECT_EQ(fromForm.upload->name, "yard.jpg");
  // The field's text is parsed to a number. 0.75 has an exact binary form, so comparing for
  // equality is sound.
  EXPECT_EQ(fromForm.upload->minConfidence, 0.75);
  EXPECT_EQ(fromForm.upload->apiKey, "secret");

  const std::string noImage =
      "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nx\r\n--b--\r\n";
  // The picture is there, but a confidence of 1.5 is above 1, and that alone must refuse the
  // request.
  const std::string badConfidence =
      "--b\r\nContent-Disposition: form-data; name=\"image\"\r\n\r\nx\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"min_confidence\"\r\n\r\n1.5\r\n--b--\r\n";
  // The same content type can end differently by route: a bare image/jpeg body is a picture to the
  // native route, while the detection route answers that it found no image file.
  const struct {
    const Route* route;
    const char* type;
    std::string body;
    unsigned status;
    const char* error;
  } refused[] = {
      {&native, "text/plain", "x", 415, "not a picture type"},
      {&native, "", "x", 415, "not a picture type"},
      {&native, "image/png", "", 400, "no picture"},
      {&native, "multipart/form-data", form, 400, "without a boundary"},
      {&native, "multipart/form-data; boundary=b", "--b\r\n", 400, "malformed multipart"},
      {&native, "multipart/form-data; boundary=b", noImage, 400, "field 'image'"},
      {&deepStack, "image/jpeg", "x", 400, "No valid image file found"},
      {&deepStack, "multipart/form-data; boundary=b", noImage, 400, "No valid image file found"},
      {&deepStack, "multipart/form-data; boundary=b", badConfidence, 400, "min_confidence"},
  };
  for (const auto& c : refused) {
    const UploadOrError result = ExtractPicture(*c.route, c.type, "", c.body);
    // A refusal leaves the upload unset and fills in the error response instead, with its status
    // and body ready to send.
    EXPECT_FALSE(result.upload) << c.type;
    EXPECT_EQ(result.error.status, c.status) << c.type;
    EXPECT_NE(result.error.body.find(c.error), std::string::npos) << result.error.body;
  }
}

// Reads the file unformatted, so no byte is skipped as white space. A file that cannot be opened
// gives an empty vector, not an error, and shows up as a failed check in the caller.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The DeepStack answer of fire pictures: one prediction, the box of the final mask's cells.
TEST(Routes, TheFireBoxBoundsTheFinalMaskAndMinConfidenceFilters) {
  // In-process: this test program is no decoding worker (the daemon's tests run the workers).
  Analyser analyser(AnalyserLimits{1, 256u << 20, false});
  // Built from the source directory, so the test does not depend on where it is run.
  const std::filesystem::path corpus =
      std::filesystem::path(TARQUEL_SOURCE_DIR) / "fuzz/corpus/fuzz_decode";
  for (const char* name : {"flame.png", "sampled-luma-1x4.jpg", "baseline-422.jpg"}) {
    const std::vector<uint8_t> bytes = FileBytes(corpus / name);
    ByteImage mask;
    // The expected box is worked out from the mask of a direct analysis, apart from the Analyser
    // under test.
    const FireAnalysis expected = AnalyseFire(DecodePictureBytes(bytes), &mask, nullptr);
    ASSERT_EQ(expected.fire, 1) << name;
    // The bounds start inside out, minimums at the size and maximums at -1, so that the first set
    // cell replaces all four.
    int32_t xMin = mask.width, yMin = mask.height, xMax = -1, yMax = -1;
    for (int32_t y = 0; y < mask.height; ++y) {
      for (int32_t x = 0; x < mask.width; ++x) {
        if (mask.at(x, y) != 0) {
          xMin = std::min(xMin, x), yMin = std::min(yMin, y);
          xMax = std::max(xMax, x), yMax = std::max(yMax, y);
        }
      }
    }
    const AnalysisOutcome outcome = analyser.Analyse(bytes, name, {false, true});
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    ASSERT_TRUE(outcome.fireBox);
    EXPECT_EQ(outcome.fireBox->xMin, xMin) << name;
    EXPECT_EQ(outcome.fireBox->yMin, yMin) << name;
    // The maximums are exclusive, one past the last set cell: a mask set only in column 3 would
    // give xMin 3 and xMax 4, so the width is xMax - xMin.
    EXPECT_EQ(outcome.fireBox->xMax, xMax + 1) << name;
    EXPECT_EQ(outcome.fireBox->yMax, yMax + 1) << name;

    PictureUpload upload;
    upload.minConfidence = 0.4;
    const json answer = json::parse(
        AnalysisResponse(FindRoute("/v1/vision/detection"), outcome, upload, 0.25).body);
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["count"], 1);
    EXPECT_EQ(answer["predictions"][0], json({{"label", "fire"},
                                              {"confidence", 1.0},
                                              {"x_min", xMin},
                                              {"y_min", yMin},
                                              {"x_max", xMax + 1},
                                              {"y_max", yMax + 1}}));
    EXPECT_EQ(answer["duration"], 0.25);
    // The detection answer carries the complete analysis record beside the DeepStack fields.
    EXPECT_EQ(answer["tarquel"], json::parse(outcome.recordJson));
    // The threshold is inclusive: a confidence of 1.0 still passes a minimum of 1.0.
    upload.minConfidence = 1.0;
    EXPECT_EQ(
        json::parse(
            AnalysisResponse(FindRoute("/v1/vision/detection"), outcome, upload, 0).body)["count"],
        1);
  }
  // No fire: no box, no prediction.
  const AnalysisOutcome none =
      analyser.Analyse(FileBytes(corpus / "flame.jpg"), "flame.jpg", {false, true});
  // Finding no fire is a successful analysis. The box is then unset, and the predictions are an
  // empty array rather than null or missing.
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.fireBox);
  EXPECT_EQ(
      json::parse(
          AnalysisResponse(FindRoute("/v1/vision/detection"), none, {}, 0).body)["predictions"],
      json::array());
}

TEST(Routes, APictureLargerThanTheWholeBudgetIsRefusedBeforeDecoding) {
  Analyser analyser(AnalyserLimits{1, 2u << 20, false});
  const std::vector<uint8_t> bytes =
      FileBytes(std::filesystem::path(TARQUEL_SOURCE_DIR) / "fuzz/corpus/fuzz_decode/flame.png");
  // The small picture passes under the same budget, so the refusal below is down to the larger
  // size alone.
  EXPECT_TRUE(analyser.Analyse(bytes, "small", {}).ok());
  // 1038 x 550 analysed as it decodes: 8 bytes a pixel and 1 MiB, over 2 MiB. The header is
  // read as libpng reads it, so the IHDR chunk gets its CRC again.
  std::vector<uint8_t> large = bytes;
  // PNG numbers are stored high byte first: 0x040E is 4 * 256 + 14 = 1038, and 0x0226 is 2 * 256 +
  // 38 = 550. The width starts at byte 16, after the 8-byte signature, the chunk's length and its
  // type.
  large[16] = 0, large[17] = 0, large[18] = 0x04, large[19] = 0x0E;  // IHDR width 1038
  large[20] = 0, large[21] = 0, large[22] = 0x02, large[23] = 0x26;  // height 550
  // Starts at byte 12, past the signature and the length, which the CRC does not cover. 12 + 17 =
  // 29 is where the stored CRC begins.
  const uLong crc = crc32(0, large.data() + 12, 17);  // the chunk's type and its 13 bytes
  // Writes the CRC high byte first, with shifts of 24, 16, 8 and 0 for bytes 29 to 32.
  for (int i = 0; i < 4; ++i) {
    large[29 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
  const AnalysisOutcome refused = analyser.Analyse(large, "large", {});
  // 1038 * 550 * 8 bytes and 1 MiB come to 5615776, against a budget of 2097152. Only the header
  // was changed, so the size it states is what must cause the refusal.
  EXPECT_EQ(refused.failure, AnalysisFailure::kOverMemoryBudget);
  EXPECT_NE(refused.error.find("more than the memory budget of 2 MiB"), std::string::npos)
      << refused.error;
}

TEST(ApiKey, ReadsTheFileAndComparesWholeKeys) {
  // The process id keeps test runs at the same time from sharing a file.
  const std::string path = testing::TempDir() + "/api-key-" + std::to_string(::getpid());
  std::string error;
  // Each call replaces the file's content. The temporary stream closes at the end of the
  // statement, so the text is written out before the key is read back.
  const auto write = [&path](const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  // The line ending is trimmed from the file's text but not from a key presented to Matches, which
  // is why "s3cret-key\n" is among the wrong ones below.
  write("s3cret-key\r\n");
  const std::optional<ApiKey> key = ApiKey::FromFile(path, error);
  ASSERT_TRUE(key) << error;
  EXPECT_TRUE(key->Matches("s3cret-key"));
  for (const char* wrong : {"", "s3cret-ke", "s3cret-key ", "s3cret-key\n", "S3cret-key"}) {
    EXPECT_FALSE(key->Matches(wrong)) << wrong;
  }
  // An empty key, a bare line ending, more than one line, and a control character inside the key.
  for (const char* bad : {"", "\n", "two\nlines\n", "tab\tinside"}) {
    write(bad);
    EXPECT_FALSE(ApiKey::FromFile(path, error)) << bad;
    // The error may end up in a log, so it must not quote the file's content; "two" is a word from
    // one of the bad files.
    EXPECT_EQ(error.find("two"), std::string::npos) << "the key's text is in the error: " << error;
  }
  std::filesystem::remove(path);
  EXPECT_FALSE(ApiKey::FromFile(path, error));
  EXPECT_NE(error.find("No such file"), std::string::npos);

  // The scheme matches in any case and spaces around the token are dropped. Another scheme, or no
  // token after it, gives no value rather than an empty one.
  EXPECT_EQ(BearerToken("Bearer abc"), "abc");
  EXPECT_EQ(BearerToken("bearer   abc "), "abc");
  EXPECT_EQ(BearerToken("Basic abc"), std::nullopt);
  EXPECT_EQ(BearerToken("Bearer "), std::nullopt);
}

}  // namespace
}  // namespace tarquel::serve
