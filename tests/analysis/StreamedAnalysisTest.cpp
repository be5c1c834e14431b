// The analysis of a file as it decodes against the analysis of the decoded picture: every
// figure, both evidences, the mask and the edge map, on the shared photos and on JPEGs and PNGs
// made here in every layout the decoders take; the same reason and no figures for damaged
// files; memory that runs out while the rows arrive.

#include "analysis/StreamedAnalysis.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/FireAnalysis.h"
#include "tests/platform/PictureFixtures.h"
#include "tests/support/AllocationLimit.h"
#include "tests/support/SharedPhotos.h"
#include "tests/support/ThreadStarts.h"

namespace tarquel {
namespace {

using testing::Bytes;

// Success when the two analyses agree in every figure, both evidences and both grids;
// otherwise names the first thing that differs.
::testing::AssertionResult SameAnalysis(const FireAnalysis& expected, const ByteImage& expectedMask,
                                        const ByteImage& expectedEdges, const FileAnalysis& got,
                                        const ByteImage& mask, const ByteImage& edges) {
  if (!got.ok()) {
    return ::testing::AssertionFailure() << "not analysed: " << got.error;
  }
  const FireAnalysis& a = got.analysis;
  if (a.width != expected.width || a.height != expected.height) {
    return ::testing::AssertionFailure() << "size " << a.width << " x " << a.height << ", not "
                                         << expected.width << " x " << expected.height;
  }
  if (!(a.colorEvidence == expected.colorEvidence)) {
    return ::testing::AssertionFailure()
           << "colour evidence " << a.colorEvidence.rulePixels << "/"
           << a.colorEvidence.dilatedPixels << "/" << a.colorEvidence.measure << ", not "
           << expected.colorEvidence.rulePixels << "/" << expected.colorEvidence.dilatedPixels
           << "/" << expected.colorEvidence.measure;
  }
  if (!(a.shapeEvidence == expected.shapeEvidence)) {
    return ::testing::AssertionFailure() << "shape evidence differs";
  }
  if (a.colorMeasure != expected.colorMeasure || a.color != expected.color ||
      a.shape != expected.shape || a.fire != expected.fire || a.edgePixels != expected.edgePixels) {
    return ::testing::AssertionFailure()
           << "figures measure " << a.colorMeasure << " colour " << a.color << " shape " << a.shape
           << " fire " << a.fire << " edges " << a.edgePixels << ", not " << expected.colorMeasure
           << " " << expected.color << " " << expected.shape << " " << expected.fire << " "
           << expected.edgePixels;
  }
  for (const auto& [name, want, have] :
       {std::tuple{"mask", &expectedMask, &mask}, std::tuple{"edge map", &expectedEdges, &edges}}) {
    if (have->width != want->width || have->height != want->height) {
      return ::testing::AssertionFailure()
             << name << " is " << have->width << " x " << have->height;
    }
    const auto diff = std::mismatch(want->bytes.begin(), want->bytes.end(), have->bytes.begin());
    if (diff.first != want->bytes.end()) {
      const auto at = static_cast<std::size_t>(diff.first - want->bytes.begin());
      return ::testing::AssertionFailure()
             << name << " differs at (" << at % static_cast<std::size_t>(want->width) << ", "
             << at / static_cast<std::size_t>(want->width) << "): " << int{*diff.second} << ", not "
             << int{*diff.first};
    }
  }
  return ::testing::AssertionSuccess();
}

// The streamed analysis of bytes, in workspace, against AnalyseFire(DecodePictureBytes(bytes)).
::testing::AssertionResult StreamsLikeTheDecodedPicture(const Bytes& bytes,
                                                        AnalysisWorkspace& workspace) {
  const Picture picture = DecodePictureBytes(bytes);
  ByteImage mask;
  ByteImage edges;
  const FileAnalysis got = AnalyseFireBytes(bytes, workspace, &mask, &edges);
  if (!picture.ok()) {
    if (got.error != picture.error()) {
      return ::testing::AssertionFailure()
             << "reason '" << got.error << "', not '" << picture.error() << "'";
    }
    if (got.analysis.width != 0 || got.analysis.edgePixels != 0 || mask.width != 0 ||
        edges.width != 0) {
      return ::testing::AssertionFailure() << "figures or grids for a file that did not decode";
    }
    return ::testing::AssertionSuccess();
  }
  ByteImage expectedMask;
  ByteImage expectedEdges;
  AnalysisWorkspace own;
  own.edge.threads = workspace.edge.threads;
  const FireAnalysis expected = AnalyseFire(picture, own, &expectedMask, &expectedEdges);
  return SameAnalysis(expected, expectedMask, expectedEdges, got, mask, edges);
}

// A scene with something for both halves: a fire-coloured flame (255, 230, 150) over a blue and
// grey ramp, as RGB samples.
Bytes SceneRgb(int width, int height) {
  Bytes rgb;
  rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double t = height > 1 ? static_cast<double>(y) / (height - 1) : 0.0;
      const double half = width * (0.1 + 0.35 * t);
      const bool flame = y > height / 6 && std::abs(x - width / 2.0) <= half;
      if (flame) {
        rgb.insert(rgb.end(), {255, 230, 150});
      } else {
        const auto level = static_cast<uint8_t>((x * 7 + y * 3) % 256);
        rgb.insert(rgb.end(), {level, static_cast<uint8_t>(level / 2), 200});
      }
    }
  }
  return rgb;
}

Bytes SceneCmyk(int width, int height) {
  const Bytes rgb = SceneRgb(width, height);
  Bytes cmyk;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    // Adobe's inverted inks: 255 is no ink, so the key 255 keeps the samples as they are.
    cmyk.insert(cmyk.end(), {rgb[i], rgb[i + 1], rgb[i + 2], static_cast<uint8_t>(255 - i % 7)});
  }
  return cmyk;
}

Bytes SceneGrey(int width, int height) {
  const Bytes rgb = SceneRgb(width, height);
  Bytes grey;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    grey.push_back(rgb[i + 1]);
  }
  return grey;
}

const std::vector<testing::Sampling> k444 = {{1, 1}, {1, 1}, {1, 1}};
const std::vector<testing::Sampling> k420 = {{2, 2}, {1, 1}, {1, 1}};
const std::vector<testing::Sampling> kCmyk = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};

struct JpegCase {
  std::string name;
  Bytes jpeg;
};

// JPEGs of every size from 1 to 40 on each side in steps, a few of hundreds of rows, in each
// layout: baseline and progressive, 4:4:4 and 4:2:0, greyscale, CMYK, restart markers.
std::vector<JpegCase> GeneratedJpegs() {
  std::vector<JpegCase> cases;
  const std::vector<std::pair<int, int>> sizes = {
      {1, 1},   {1, 40},  {40, 1},  {2, 3},   {3, 2},     {7, 13},   {16, 17},
      {17, 16}, {33, 40}, {40, 33}, {40, 40}, {301, 211}, {64, 500}, {500, 47}};
  for (const auto& [w, h] : sizes) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const Bytes rgb = SceneRgb(w, h);
    cases.push_back({size + " baseline 4:4:4", testing::EncodeJpegSampled(rgb, w, h, k444)});
    cases.push_back({size + " baseline 4:2:0", testing::EncodeJpegSampled(rgb, w, h, k420)});
    cases.push_back({size + " progressive 4:2:0",
                     testing::EncodeJpegSampled(rgb, w, h, k420, {.progressive = true})});
    cases.push_back(
        {size + " progressive 4:4:4 restarts",
         testing::EncodeJpegSampled(rgb, w, h, k444, {.progressive = true, .restartRows = 1})});
    cases.push_back({size + " 4:2:0 restarts",
                     testing::EncodeJpegSampled(rgb, w, h, k420, {.restartRows = 2})});
    cases.push_back({size + " CMYK", testing::EncodeJpegSampled(SceneCmyk(w, h), w, h, kCmyk)});
    cases.push_back(
        {size + " grey", testing::EncodeJpeg(SceneGrey(w, h), w, h, TJPF_GRAY, TJSAMP_GRAY)});
  }
  return cases;
}

TEST(AnalyseFireBytes, MatchesTheDecodedPictureOnGeneratedJpegs) {
  AnalysisWorkspace workspace;  // one for all, as a scan thread keeps it
  for (const JpegCase& c : GeneratedJpegs()) {
    ASSERT_FALSE(c.jpeg.empty()) << c.name;
    ASSERT_TRUE(DecodePictureBytes(c.jpeg).ok()) << c.name;
    EXPECT_TRUE(StreamsLikeTheDecodedPicture(c.jpeg, workspace)) << c.name;
  }
}

// PNG samples of the scene for a colour type and bit depth (16-bit samples are the 8-bit ones
// times 257 plus a little, so that the rounding matters).
testing::PngImage ScenePng(uint32_t width, uint32_t height, int colorType, int bitDepth,
                           bool interlaced) {
  const Bytes rgb = SceneRgb(static_cast<int>(width), static_cast<int>(height));
  testing::PngImage image(width, height, colorType, bitDepth);
  image.interlaced = interlaced;
  const auto sample = [&](uint8_t v) {
    return static_cast<uint16_t>(bitDepth == 16 ? v * 257 + (v % 3) * 50 : v);
  };
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    switch (colorType) {
      case PNG_COLOR_TYPE_RGB:
        image.samples.insert(image.samples.end(),
                             {sample(rgb[i]), sample(rgb[i + 1]), sample(rgb[i + 2])});
        break;
      case PNG_COLOR_TYPE_RGB_ALPHA:
        image.samples.insert(image.samples.end(), {sample(rgb[i]), sample(rgb[i + 1]),
                                                   sample(rgb[i + 2]), sample(uint8_t(i % 256))});
        break;
      case PNG_COLOR_TYPE_GRAY:
        image.samples.push_back(sample(rgb[i + 1]));
        break;
      case PNG_COLOR_TYPE_PALETTE:
        // Two entries: the flame and one ramp colour.
        image.samples.push_back(rgb[i] == 255 && rgb[i + 1] == 230 ? 0 : 1);
        break;
    }
  }
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    image.palette = {0xFFFFE696u, 0x80204080u};
  }
  return image;
}

TEST(AnalyseFireBytes, MatchesTheDecodedPictureOnGeneratedPngs) {
  struct Layout {
    const char* name;
    int colorType;
    int bitDepth;
  };
  const Layout layouts[] = {{"RGB", PNG_COLOR_TYPE_RGB, 8},
                            {"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16},
                            {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16},
                            {"palette with alpha", PNG_COLOR_TYPE_PALETTE, 8}};
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{1, 1},   {3, 3},   {1, 33},   {33, 1},
                                                            {17, 40}, {40, 17}, {300, 203}};
  AnalysisWorkspace workspace;
  workspace.edge.threads = 3;
  for (const Layout& layout : layouts) {
    for (const bool interlaced : {false, true}) {
      for (const auto& [w, h] : sizes) {
        const Bytes png =
            testing::EncodePng(ScenePng(w, h, layout.colorType, layout.bitDepth, interlaced));
        ASSERT_TRUE(DecodePictureBytes(png).ok()) << layout.name;
        EXPECT_TRUE(StreamsLikeTheDecodedPicture(png, workspace))
            << layout.name << (interlaced ? " interlaced " : " ") << w << "x" << h;
      }
    }
  }
}

// Cut at many lengths and with bytes overwritten: the reason DecodePictureBytes gives, word
// for word, and no figures; the damage that decodes on gives the same figures.
TEST(AnalyseFireBytes, DamagedFilesGiveTheDecodersReasonAndNoFigures) {
  const Bytes rgb = SceneRgb(67, 45);
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"baseline", testing::EncodeJpegSampled(rgb, 67, 45, k420, {.restartRows = 1})},
      {"progressive", testing::EncodeJpegSampled(rgb, 67, 45, k420, {.progressive = true})},
      {"png", testing::EncodePng(ScenePng(67, 45, PNG_COLOR_TYPE_RGB, 8, false))},
      {"interlaced png", testing::EncodePng(ScenePng(67, 45, PNG_COLOR_TYPE_RGB, 8, true))}};
  AnalysisWorkspace workspace;
  for (const auto& [name, whole] : files) {
    int refused = 0;
    const std::size_t step = std::max<std::size_t>(1, whole.size() / 150);
    for (std::size_t length = 0; length < whole.size(); length += step) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      refused += DecodePictureBytes(cut).ok() ? 0 : 1;
      EXPECT_TRUE(StreamsLikeTheDecodedPicture(cut, workspace)) << name << " cut at " << length;
    }
    EXPECT_GT(refused, 100) << name;
    for (std::size_t at = 2; at < whole.size(); at += step) {
      Bytes corrupt = whole;
      corrupt[at] ^= 0x5A;
      EXPECT_TRUE(StreamsLikeTheDecodedPicture(corrupt, workspace)) << name << " byte " << at;
    }
  }
}

TEST(AnalyseFireFile, MatchesTheDecodedPictureOnEverySharedPhoto) {
  const auto folder = testing::FindSharedPhotos();
  if (!folder) {
    TARQUEL_END_TEST_WITHOUT_SHARED_PHOTOS();
  }
  std::vector<std::filesystem::path> photos;
  for (const auto& entry : std::filesystem::directory_iterator(*folder)) {
    if (entry.path().extension() == ".jpg" || entry.path().extension() == ".png") {
      photos.push_back(entry.path());
    }
  }
  ASSERT_FALSE(photos.empty()) << "no photos in " << *folder;
  std::sort(photos.begin(), photos.end());
  AnalysisWorkspace workspace;
  workspace.edge.threads = 4;
  for (const auto& path : photos) {
    const Picture picture = DecodePictureFile(path);
    ASSERT_TRUE(picture.ok()) << path << ": " << picture.error();
    ByteImage expectedMask;
    ByteImage expectedEdges;
    const FireAnalysis expected = AnalyseFire(picture, &expectedMask, &expectedEdges);
    ByteImage mask;
    ByteImage edges;
    const FileAnalysis got = AnalyseFireFile(path, workspace, &mask, &edges);
    EXPECT_TRUE(SameAnalysis(expected, expectedMask, expectedEdges, got, mask, edges)) << path;
    // Without the grids kept, the same figures.
    const FileAnalysis bare = AnalyseFireFile(path, workspace);
    EXPECT_TRUE(SameAnalysis(expected, expectedMask, expectedEdges, bare, mask, edges)) << path;
  }
}

TEST(AnalyseFireFile, GivesTheDecodersReasonForFilesThatAreNoPicture) {
  const testing::TempFolder folder;
  const auto text = folder.Write("notes.jpg", {'h', 'e', 'l', 'l', 'o'});
  const auto empty = folder.Write("empty.jpg", {});
  AnalysisWorkspace workspace;
  for (const auto& path : {text, empty, folder.path() / "missing.jpg", folder.path()}) {
    ByteImage mask;
    const FileAnalysis got = AnalyseFireFile(path, workspace, &mask);
    EXPECT_EQ(got.error, DecodePictureFile(path).error()) << path;
    EXPECT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.analysis.width, 0) << path;
    EXPECT_EQ(mask.width, 0) << path;
  }
}

// Memory that runs out while the rows arrive (the kept mask, the block of an interlaced PNG's
// rows) is the decoder's "out of memory", with no figures; the workspace still serves the next
// picture. The sanitizer build checks that nothing leaks.
TEST(AnalyseFireBytes, MemoryThatRunsOutWhileDecodingIsOutOfMemory) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"jpeg", testing::EncodeJpegSampled(SceneRgb(300, 200), 300, 200, k420)},
      {"interlaced png", testing::EncodePng(ScenePng(300, 200, PNG_COLOR_TYPE_RGB, 8, true))}};
  AnalysisWorkspace workspace;
  for (const auto& [name, bytes] : files) {
    ByteImage mask;
    {
      const testing::AllocationLimit limit(50'000);
      const FileAnalysis got = AnalyseFireBytes(bytes, workspace, name == "jpeg" ? &mask : nullptr);
      EXPECT_EQ(got.error, "out of memory") << name;
      EXPECT_EQ(got.analysis.width, 0) << name;
      EXPECT_GT(limit.refused(), 0u) << name;
    }
    EXPECT_EQ(mask.width, 0) << name;
    EXPECT_TRUE(StreamsLikeTheDecodedPicture(bytes, workspace)) << name;
  }
}

// On a system that gives no thread, or fewer than asked, the bands that could not start run on
// the calling thread: a picture worth four bands gets the figures and grids of one thread,
// from the file as it decodes and from the decoded picture alike.
TEST(AnalyseFire, WithoutThreadsTheSameFiguresAndGrids) {
  const int width = 1500;
  const int height = 1420;
  const Bytes jpeg = testing::EncodeJpegSampled(SceneRgb(width, height), width, height, k420);
  const Picture picture = DecodePictureBytes(jpeg);
  ASSERT_TRUE(picture.ok()) << picture.error();
  AnalysisWorkspace single;
  ByteImage expectedMask;
  ByteImage expectedEdges;
  const FireAnalysis expected = AnalyseFire(picture, single, &expectedMask, &expectedEdges);
  ASSERT_GT(expected.edgePixels, 1000);
  for (const std::size_t allowed : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(allowed) + " thread starts allowed");
    AnalysisWorkspace workspace;
    workspace.edge.threads = 8;
    ByteImage mask;
    ByteImage edges;
    const testing::ThreadStartFailure failure(allowed);
    FileAnalysis whole;
    whole.analysis = AnalyseFire(picture, workspace, &mask, &edges);
    EXPECT_TRUE(SameAnalysis(expected, expectedMask, expectedEdges, whole, mask, edges));
    const FileAnalysis streamed = AnalyseFireBytes(jpeg, workspace, &mask, &edges);
    EXPECT_TRUE(SameAnalysis(expected, expectedMask, expectedEdges, streamed, mask, edges));
    EXPECT_GT(failure.refused(), 0u) << "the analysis asked for no thread";
    EXPECT_EQ(failure.started(), allowed);
  }
}

}  // namespace
}  // namespace tarquel
