// tarquel-scan facing untrusted pictures, as a user meets it: the shared photos unchanged in
// every mode, the cost bound and the deadline as error records, the decoding worker surviving
// what kills a decoder, the memory budget holding against files that hide or pad, and
// pictures turned upright by their orientation tag.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/TestSeams.h"
#include "store/Sha256.h"
#include "tests/support/IntakeFixtures.h"
#include "tests/support/ScanTestSupport.h"
#include "tests/support/SharedPhotos.h"
#include "util/TextEscape.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;
using namespace tarquel::testing::intake;
using nlohmann::json;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

void WriteFile(const std::string& path, const Bytes& bytes) {
  WriteBytes(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> records;
  for (const std::string& line : SplitLines(text)) {
    records.push_back(json::parse(line));
  }
  return records;
}

std::map<std::string, json> ByFile(const std::string& text) {
  std::map<std::string, json> records;
  for (json& record : JsonLines(text)) {
    const std::string file = record.at("file").get<std::string>();
    records[file] = std::move(record);
  }
  return records;
}

// A flame, fire-coloured, narrow above and wide below: fire when upright.
Pixels UprightFlame() {
  return Paint(90, 120, [](int32_t x, int32_t y) {
    if (y < 18 || y > 115) {
      return kBlack;
    }
    const double t = (y - 18) / 97.0;
    return x >= 36 - 30 * t && x <= 54 + 30 * t ? kFire : kBlack;
  });
}

// An interlaced PNG of stripes, full of edges, that takes a while to decode and analyse.
void WriteStripes(const std::string& path, uint32_t width, uint32_t height) {
  WriteInterlacedPng(
      path, width, height,
      [width](uint32_t y, uint8_t* samples) {
        for (uint32_t x = 0; x < width; ++x) {
          samples[x] = ((x / 3 + y / 3) & 1) != 0 ? 200 : 20;
        }
      },
      1);
}

// The records and saved grids of the shared photos were made by the tool before pictures were
// turned by their tags (tests/cli/data): none of the photos has a tag other than 1, so every
// mode must give them byte for byte.
TEST(SharedPhotos, KeepTheirRecordsMasksAndEdgesInEveryMode) {
  const std::optional<std::filesystem::path> photos = tarquel::testing::FindSharedPhotos();
  if (!photos) {
    TARQUEL_END_TEST_WITHOUT_SHARED_PHOTOS();
  }
  const std::string data = std::string(TARQUEL_SOURCE_DIR) + "/tests/cli/data/";
  const std::vector<json> golden = JsonLines(ReadBytes(data + "shared-photos.jsonl"));
  ASSERT_EQ(golden.size(), 11u);
  std::map<std::string, std::string> gridDigests;
  for (const std::string& line : SplitLines(ReadBytes(data + "shared-photos-grids.sha256"))) {
    gridDigests[line.substr(66)] = line.substr(0, 64);
  }
  ASSERT_EQ(gridDigests.size(), 22u);
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"--sandbox", "-j3"}, {"--keep-orientation"}}) {
    SCOPED_TRACE(mode.empty() ? "in-process" : mode[0]);
    const ScratchFolder out;
    ToolSetup setup;
    setup.args = {"--json", "-q", "--save-mask", out / "m", "--save-edges", out / "e"};
    setup.args.insert(setup.args.end(), mode.begin(), mode.end());
    for (const json& record : golden) {
      setup.args.push_back(record.at("file"));
    }
    setup.workingFolder = photos->string();
    const ToolRun run = RunTool(setup);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<json> records = JsonLines(run.out);
    ASSERT_EQ(records.size(), golden.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_FALSE(records[i].contains("orientation")) << records[i].at("file");
      records[i].erase("mask_file");
      records[i].erase("edges_file");
      EXPECT_EQ(records[i], golden[i]);
    }
    for (const auto& [name, digest] : gridDigests) {
      const std::string folder = name.find(".mask.") != std::string::npos ? "m" : "e";
      const std::string bytes = ReadBytes(out / (folder + "/" + name));
      EXPECT_EQ(util::HexDigits(store::Sha256(
                    std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))),
                digest)
          << name;
    }
  }
}

// A picture over the cost bound is refused at once, one over its time stopped; either way the
// run goes on, in-process and in the worker alike.
TEST(Hostile, TooCostlyAndOverduePicturesAreErrorRecordsAndTheRunGoesOn) {
  const ScratchFolder scratch;
  // A 194 KB interlaced PNG declaring 10^8 pixels, and one within the bound that
  // takes far longer than a tenth of a second.
  WriteStripes(scratch / "costly.png", 10000, 10000);
  WriteStripes(scratch / "slow.png", 5000, 4000);
  WriteFile(scratch / "flame.png", Png(UprightFlame()));
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, std::vector<std::string>{"--sandbox"}}) {
    SCOPED_TRACE(mode.empty() ? "in-process" : mode[0]);
    ToolSetup setup;
    setup.args = {"--json",
                  "-q",
                  "-j1",
                  "--picture-timeout",
                  "0.1",
                  scratch / "costly.png",
                  scratch / "slow.png",
                  scratch / "flame.png"};
    setup.args.insert(setup.args.end(), mode.begin(), mode.end());
    setup.timeLimitSeconds = 120;  // a stall fails the test instead of hanging it
    const ToolRun run = RunTool(setup);
    EXPECT_EQ(run.status, 1) << run.err;
    std::map<std::string, json> records = ByFile(run.out);
    EXPECT_EQ(records[scratch / "costly.png"].value("error", ""),
              "too costly to decode: 10000 × 10000 pixels × 7 interlaced passes");
    EXPECT_EQ(records[scratch / "slow.png"].value("error", ""), "took longer than 0.1 s");
    EXPECT_EQ(records[scratch / "flame.png"].value("fire", false), true) << run.out;
  }
}

// The seams of platform/TestSeams.h: code in the decoder that crashes, opens a file, a socket,
// or runs a program, as a flaw taken over would. In the worker each costs only its picture;
// the worker is replaced and the pictures after it are analysed as in-process.
TEST(Sandbox, ACrashOrAForbiddenCallInTheDecoderCostsOnlyItsPicture) {
  if (!TestSeamsCompiled()) {
    GTEST_SKIP() << "a build without the test seams";
  }
  const ScratchFolder scratch;
  const Bytes flame = Jpeg(UprightFlame());
  const std::vector<std::pair<std::string, std::string>> seams = {
      {"crash-1.jpg", kDecoderCrashComment},
      {"socket.jpg", kDecoderSocketComment},
      {"exec.jpg", kDecoderExecComment},
      {"open.jpg", kDecoderOpenComment},
      {"crash-2.jpg", kDecoderCrashComment}};
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < seams.size(); ++i) {
    WriteFile(scratch / seams[i].first, WithSegments(flame, Comment(seams[i].second)));
    inputs.push_back(scratch / seams[i].first);
    WritePng(scratch / ("good-" + std::to_string(i) + ".png"), Flame(kFire), 80 + 10 * int(i));
    inputs.push_back(scratch / ("good-" + std::to_string(i) + ".png"));
  }
  std::vector<std::string> inProcessArgs = {"--json", "-q"};
  inProcessArgs.insert(inProcessArgs.end(), inputs.begin(), inputs.end());
  const ToolRun inProcess = RunTool(inProcessArgs);
  ASSERT_EQ(inProcess.status, 0) << "unarmed outside a worker: " << inProcess.err;
  const std::map<std::string, json> truth = ByFile(inProcess.out);

  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j") + jobs);
    std::vector<std::string> args = {"--json", "-q", "--sandbox", "-j", jobs};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::map<std::string, json> records = ByFile(run.out);
    ASSERT_EQ(records.size(), inputs.size()) << run.out;
    for (const auto& [name, seam] : seams) {
      const std::string error = records.at(scratch / name).value("error", "");
      SCOPED_TRACE(name + ": " + error);
      if (seam == kDecoderOpenComment) {
        EXPECT_EQ(error, "test seam: open: Permission denied");
        continue;
      }
      EXPECT_TRUE(error.starts_with("the decoding worker failed: "));
      if (seam != kDecoderCrashComment) {
        // Killed by the filter (a sanitizer build reports the call and exits instead).
        EXPECT_TRUE(error.find("killed by signal 31") != std::string::npos ||
                    error.find("outside its allow-list") != std::string::npos);
      }
    }
    for (std::size_t i = 0; i < seams.size(); ++i) {
      const std::string good = scratch / ("good-" + std::to_string(i) + ".png");
      EXPECT_EQ(records.at(good), truth.at(good));
    }
  }
}

// The budget counts what a header hides (a frame behind 1.5 MB of comments is charged as the
// largest picture allowed) and what a file holds besides its picture (a gigabyte of zeros
// after it). The peak of the whole run stays within the budget, or one picture's charge when a
// single one is larger, plus a margin for the program and the allocator.
TEST(MemoryBudget, HoldsForFilesThatHideTheirHeaderOrPadTheirBytes) {
  const ScratchFolder scratch;
  const uint64_t margin = (kSanitizerBuild ? 512u : 256u) << 20;
  // A frame header claiming 65500 x 1526 (99.95 MP), a few bytes of scan data.
  Bytes bomb = Jpeg(Paint(16, 16, [](int32_t, int32_t) { return MakeArgb(255, 90, 90, 90); }));
  std::size_t frame = 2;
  while (!(bomb[frame] == 0xFF && bomb[frame + 1] == 0xC0)) {
    frame += 2 + (std::size_t{bomb[frame + 2]} << 8 | bomb[frame + 3]);
  }
  bomb[frame + 5] = 1526 >> 8;
  bomb[frame + 6] = 1526 & 0xFF;
  bomb[frame + 7] = 65500 >> 8;
  bomb[frame + 8] = 65500 & 0xFF;
  Bytes comments;
  for (int i = 0; i < 5000; ++i) {
    const Bytes one = Comment(std::string(300, 'x'));
    comments.insert(comments.end(), one.begin(), one.end());
  }
  Bytes hidden = bomb;
  hidden.insert(hidden.begin() + static_cast<std::ptrdiff_t>(frame), comments.begin(),
                comments.end());
  Bytes stray = bomb;
  stray.insert(stray.begin() + static_cast<std::ptrdiff_t>(frame), 0x00);
  std::vector<std::string> headers;
  for (int i = 0; i < 4; ++i) {
    for (const auto& [name, bytes] : {std::pair{"hidden", &hidden}, std::pair{"stray", &stray}}) {
      headers.push_back(scratch / (std::string(name) + std::to_string(i) + ".jpg"));
      WriteFile(headers.back(), *bytes);
    }
  }
  std::vector<std::string> args = {"-q", "-j8", "--max-memory", "1G"};
  args.insert(args.end(), headers.begin(), headers.end());
  const ToolRun hiding = RunTool(args);
  EXPECT_EQ(hiding.status, 1) << hiding.err;
  EXPECT_LE(uint64_t(hiding.peakKilobytes) << 10, (uint64_t{1} << 30) + margin);

  // Four photos padded with zeros to just under the file limit (sparse: no disk used).
  std::vector<std::string> padded = {"-q", "-j4", "--max-memory", "64M"};
  const Bytes photo = Jpeg(UprightFlame());
  constexpr uint64_t kPaddedSize = (uint64_t{1} << 30) - (uint64_t{1} << 16);
  for (int i = 0; i < 4; ++i) {
    padded.push_back(scratch / ("padded" + std::to_string(i) + ".jpg"));
    WriteFile(padded.back(), photo);
    ASSERT_EQ(::truncate(padded.back().c_str(), static_cast<off_t>(kPaddedSize)), 0);
  }
  const ToolRun padding = RunTool(padded);
  EXPECT_EQ(padding.status, 0) << padding.err;
  EXPECT_LE(uint64_t(padding.peakKilobytes) << 10, kPaddedSize + margin);
}

// A flame stored a quarter turned with tag 6 is fire, analysed upright; its record gives the
// upright size and the tag in every form; --keep-orientation analyses it as stored.
TEST(Orientation, ATurnedFlameIsFireAndItsRecordNamesTheTag) {
  const ScratchFolder scratch;
  const std::string path = scratch / "portrait.png";
  WriteFile(path, TaggedPng(StoredFor(UprightFlame(), 6), 6, true));
  const ToolRun upright = RunTool({"--json", "-q", path});
  ASSERT_EQ(upright.status, 0) << upright.err;
  const json record = json::parse(upright.out);
  EXPECT_EQ(record.at("width"), 90);
  EXPECT_EQ(record.at("height"), 120);
  EXPECT_EQ(record.at("orientation"), 6);
  EXPECT_EQ(record.at("fire"), true);

  const ToolRun text = RunTool({"-q", path});
  EXPECT_NE(text.out.find("  90x120 orientation 6  "), std::string::npos) << text.out;
  EXPECT_TRUE(text.out.starts_with("fire")) << text.out;
  const ToolRun csv = RunTool({"--csv", "-q", path});
  const std::vector<std::string> lines = SplitLines(csv.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(",orientation,error"));
  EXPECT_TRUE(lines[1].ends_with(",6,")) << lines[1];

  const ToolRun kept = RunTool({"--json", "-q", "--keep-orientation", path});
  const json stored = json::parse(kept.out);
  EXPECT_EQ(stored.at("width"), 120);
  EXPECT_EQ(stored.at("height"), 90);
  EXPECT_EQ(stored.at("orientation"), 6);
  EXPECT_EQ(stored.at("fire"), false);
}

}  // namespace
}  // namespace tarquel::scan
