// fuzz_decode: arbitrary bytes through the decoder, then the whole recognition on whatever
// decodes, checked against the reference pipeline (reference/): the plain grid operators and
// the reference edge detector. The pixel limit is the decoder's to enforce. The analysis is
// skipped above 64 Ki pixels only to keep the fuzzer fast: under the sanitizers a megapixel takes
// almost two seconds to analyse, mutated headers ask for such sizes all the time, and the operators
// have a fuzzer of their own. The same bytes analysed as they decode (AnalyseFireBytes) must
// give the same reason, or on an analysed picture the same figures and grids.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "analysis/FireAnalysis.h"
#include "analysis/StreamedAnalysis.h"
#include "fuzz/FuzzSupport.h"
#include "imaging/Grid.h"
#include "platform/Picture.h"
#include "reference/ReferencePipeline.h"

namespace tarquel::fuzz {
namespace {

constexpr uint64_t kMaxAnalysedPixels = 1u << 16;

void CheckDecodedPicture(const Picture& picture) {
  if (!picture.ok()) {
    TARQUEL_FUZZ_CHECK(!picture.error().empty(), "a refused picture says why");
    TARQUEL_FUZZ_CHECK(picture.width() == 0 && picture.height() == 0, "a refused picture is 0 x 0");
    TARQUEL_FUZZ_CHECK(picture.pixels() == nullptr, "a refused picture holds no pixels");
    return;
  }
  TARQUEL_FUZZ_CHECK(picture.width() > 0 && picture.height() > 0,
                     "a decoded picture has at least one pixel");
  const uint64_t pixelCount = static_cast<uint64_t>(picture.width()) * picture.height();
  TARQUEL_FUZZ_CHECK(pixelCount <= kMaxDecodePixels, "the pixel limit holds");
  TARQUEL_FUZZ_CHECK(picture.pixels() != nullptr, "a decoded picture holds its pixels");
}

// Reads every pixel once, so that a pixel buffer shorter than width x height shows up under
// AddressSanitizer, and checks that reads outside the picture fail and leave the holder alone.
void ReadEveryPixel(const Picture& picture) {
  uint32_t folded = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(picture.width()) * picture.height(); ++i) {
    folded ^= picture.pixels()[i];
  }
  Argb holder = folded;
  const Argb before = holder;
  TARQUEL_FUZZ_CHECK(!picture.GetPixel(picture.width(), 0, holder), "column past the end");
  TARQUEL_FUZZ_CHECK(!picture.GetPixel(0, picture.height(), holder), "row past the end");
  TARQUEL_FUZZ_CHECK(!picture.GetPixel(-1, 0, holder), "negative column");
  TARQUEL_FUZZ_CHECK(holder == before, "a failed read keeps the holder");
}

int64_t CheckBinary(const ByteImage& image, int32_t width, int32_t height, const char* what) {
  TARQUEL_FUZZ_CHECK(image.width == width && image.height == height, what);
  int64_t set = 0;
  for (const uint8_t value : image.bytes) {
    TARQUEL_FUZZ_CHECK(value == 0 || value == 255, what);
    set += value == 255;
  }
  return set;
}

void CheckAnalysis(const Picture& picture) {
  ByteImage mask;
  ByteImage edges;
  const FireAnalysis analysis = AnalyseFire(picture, &mask, &edges);
  const reference::Analysis reference = reference::AnalyseFire(picture);
  TARQUEL_FUZZ_CHECK(mask == reference::BytesOf(reference.color.finalMask),
                     "the final mask is the plain operators' mask");
  TARQUEL_FUZZ_CHECK(edges == reference::BytesOf(reference.shape.edges),
                     "the edge map is the reference detector's map");
  TARQUEL_FUZZ_CHECK(analysis.colorMeasure == reference.figures.colorMeasure,
                     "the colour measure is the plain operators' measure");
  TARQUEL_FUZZ_CHECK(analysis.shape == reference.figures.shape,
                     "the shape verdict is the plain operators' verdict");
  TARQUEL_FUZZ_CHECK(analysis.colorEvidence == reference.figures.colorEvidence,
                     "the colour evidence is the plain operators' evidence");
  TARQUEL_FUZZ_CHECK(analysis.shapeEvidence == reference.figures.shapeEvidence,
                     "the shape evidence is the plain operators' evidence");
  TARQUEL_FUZZ_CHECK(analysis.width == picture.width() && analysis.height == picture.height(),
                     "the analysis reports the picture's size");
  const int64_t maskCount =
      CheckBinary(mask, picture.width(), picture.height(), "the final mask is 0/255");
  const int64_t edgeCount =
      CheckBinary(edges, picture.width(), picture.height(), "the edge map is 0/255");
  TARQUEL_FUZZ_CHECK(analysis.colorMeasure == maskCount,
                     "the colour measure of the final mask is its count of set cells");
  TARQUEL_FUZZ_CHECK(analysis.edgePixels == edgeCount, "edgePixels counts the edge map");
  TARQUEL_FUZZ_CHECK(analysis.color == (analysis.colorMeasure > kFirePixelThreshold ? 1 : 0),
                     "the colour verdict follows the measure");
  TARQUEL_FUZZ_CHECK(analysis.shape == 0 || analysis.shape == 1, "the shape verdict is 0 or 1");
  TARQUEL_FUZZ_CHECK(analysis.fire == (analysis.color != 0 && analysis.shape != 0 ? 1 : 0),
                     "the combined verdict needs both halves");
}

// The analysis while the bytes decode against the decoded picture's.
void CheckStreamedAnalysis(std::span<const uint8_t> bytes, const Picture& picture) {
  AnalysisWorkspace workspace;
  ByteImage mask;
  ByteImage edges;
  const FileAnalysis streamed = AnalyseFireBytes(bytes, workspace, &mask, &edges);
  if (!picture.ok()) {
    TARQUEL_FUZZ_CHECK(streamed.error == picture.error(),
                       "the streamed analysis refuses with the decoder's reason");
    TARQUEL_FUZZ_CHECK(streamed.analysis.width == 0 && mask.width == 0 && edges.width == 0,
                       "a refused file has no figures and no grids");
    return;
  }
  TARQUEL_FUZZ_CHECK(streamed.ok(), "a picture that decodes is analysed as it decodes");
  ByteImage expectedMask;
  ByteImage expectedEdges;
  const FireAnalysis expected = AnalyseFire(picture, &expectedMask, &expectedEdges);
  const FireAnalysis& got = streamed.analysis;
  TARQUEL_FUZZ_CHECK(mask == expectedMask, "the streamed mask is the picture's mask");
  TARQUEL_FUZZ_CHECK(edges == expectedEdges, "the streamed edge map is the picture's");
  TARQUEL_FUZZ_CHECK(
      got.colorEvidence == expected.colorEvidence && got.shapeEvidence == expected.shapeEvidence,
      "the streamed evidence is the picture's");
  TARQUEL_FUZZ_CHECK(got.width == expected.width && got.height == expected.height &&
                         got.colorMeasure == expected.colorMeasure && got.color == expected.color &&
                         got.shape == expected.shape && got.fire == expected.fire &&
                         got.edgePixels == expected.edgePixels,
                     "the streamed figures are the picture's");
}

}  // namespace

int FuzzDecodeInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const Picture picture = DecodePictureBytes(bytes);
  CheckDecodedPicture(picture);
  if (!picture.ok()) {
    CheckStreamedAnalysis(bytes, picture);
    return 0;
  }
  ReadEveryPixel(picture);
  if (static_cast<uint64_t>(picture.width()) * picture.height() <= kMaxAnalysedPixels) {
    CheckAnalysis(picture);
    CheckStreamedAnalysis(bytes, picture);
  }
  return 0;
}

}  // namespace tarquel::fuzz
