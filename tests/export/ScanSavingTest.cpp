// Saving with tarquel-scan: 1-bit grids that read back exactly, files that only ever appear
// whole, the overlays, and records that name what they saved.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "analysis/FireAnalysis.h"
#include "export/OverlayWriter.h"
#include "export/PngWriter.h"
#include "platform/Picture.h"
#include "tests/support/ScanTestSupport.h"
#include "util/TextEscape.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;
using namespace tarquel::exports;
using namespace tarquel::util;
using nlohmann::json;

FireAnalysis AnalyseFile(const std::string& path, ByteImage* mask = nullptr,
                         ByteImage* edges = nullptr) {
  const Picture picture = DecodePictureFile(path);
  EXPECT_TRUE(picture.ok()) << path << ": " << picture.error();
  return AnalyseFire(picture, mask, edges);
}

// Bit depth and colour type from a PNG's IHDR, which always comes first.
std::pair<int, int> PngDepthAndColourType(const std::string& bytes) {
  if (bytes.size() < 26 || bytes.compare(12, 4, "IHDR") != 0) {
    return {-1, -1};
  }
  return {static_cast<unsigned char>(bytes[24]), static_cast<unsigned char>(bytes[25])};
}

std::vector<uint8_t> DecodeGreyPngBytes(const std::vector<unsigned char>& encoded) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, encoded.data(), encoded.size())) {
    return {};
  }
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
    return {};
  }
  return bytes;
}

void ExpectSavedGrid(const std::string& path, const ByteImage& expected) {
  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(PngDepthAndColourType(bytes), std::make_pair(1, 0)) << path << ": not 1-bit grey";
  const GreyPng saved = ReadGreyPng(path);
  ASSERT_TRUE(saved.gray) << path;
  ASSERT_EQ(saved.width, expected.width) << path;
  ASSERT_EQ(saved.height, expected.height) << path;
  for (int32_t y = 0; y < expected.height; ++y) {
    for (int32_t x = 0; x < expected.width; ++x) {
      ASSERT_EQ(saved.bytes[static_cast<std::size_t>(y) * saved.width + x], expected.at(x, y))
          << path << " differs first at (" << x << ", " << y << ")";
    }
  }
}

// Speckles of fire colour and blue on black: plenty of edges, so its edge map compresses badly.
Painter Speckles(uint32_t seed) {
  return [seed](int32_t x, int32_t y) {
    const uint32_t hash = (static_cast<uint32_t>(x) * 73856093u) ^
                          (static_cast<uint32_t>(y) * 19349663u) ^ (seed * 83492791u);
    switch (hash % 5) {
      case 0:
        return kFire;
      case 1:
        return kBlue;
      default:
        return kBlack;
    }
  };
}

TEST(GreyPngEncoding, TwoLevelGridsBecomeOneBitAndEveryOtherGridEightBitsBothExact) {
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    int oddCell;  // index of a cell that is neither 0 nor 255, or -1
    uint8_t oddValue;
    int expectedDepth;
  };
  const Case cases[] = {
      {"one pixel", 1, 1, -1, 0, 1},
      {"row shorter than a byte", 7, 3, -1, 0, 1},
      {"row of exactly a byte", 8, 2, -1, 0, 1},
      {"row a bit over a byte", 9, 5, -1, 0, 1},
      {"large", 301, 97, -1, 0, 1},
      {"128 among whole bytes", 9, 5, 22, 128, 8},
      {"1 among whole bytes", 17, 3, 3, 1, 8},
      {"254 in a row's last, partial byte", 9, 5, 17, 254, 8},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    ByteImage image(c.width, c.height);
    for (uint8_t& cell : image.bytes) {
      cell = (random() & 1) != 0 ? 255 : 0;
    }
    if (c.oddCell >= 0) {
      image.bytes[static_cast<std::size_t>(c.oddCell)] = c.oddValue;
    }
    std::vector<unsigned char> encoded;
    ASSERT_EQ(EncodeGreyPng(image, encoded), "") << c.name;
    const std::string header(encoded.begin(), encoded.begin() + 26);
    EXPECT_EQ(PngDepthAndColourType(header), std::make_pair(c.expectedDepth, 0)) << c.name;
    EXPECT_EQ(DecodeGreyPngBytes(encoded), image.bytes) << c.name;
  }
  std::vector<unsigned char> encoded;
  EXPECT_EQ(EncodeGreyPng(ByteImage(0, 0), encoded), "the picture has no pixels");
}

class SavedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePng(fire, Flame(kFire));
    WritePng(odd, Ramp(), 37, 23);
    WritePng(speckles, Speckles(1), 301, 211);
  }

  ScratchFolder scratch;
  const std::string fire = scratch / "pics/fire.png";
  const std::string odd = scratch / "pics/odd.png";
  const std::string speckles = scratch / "pics/speckles.png";
  const std::string masks = scratch / "masks";
  const std::string edges = scratch / "edges";
  const std::string overlays = scratch / "overlays";
};

// Without an overlay the pictures are analysed as they decode; with one they are decoded whole.
// The records, the saved grids and the refusals are the same either way.
TEST_F(SavedFiles, RecordsAndGridsAreTheSameWhetherOrNotThePictureIsKept) {
  const std::string photo = scratch / "pics/photo.jpg";
  WriteJpeg(photo, Speckles(3), 203, 117);
  const std::string cut = scratch / "pics/cut.jpg";
  const std::string jpeg = ReadBytes(photo);
  WriteBytes(cut, jpeg.substr(0, jpeg.size() / 2));
  const std::string streamedMasks = scratch / "streamed/masks";
  const std::string streamedEdges = scratch / "streamed/edges";
  const std::vector<std::string> inputs = {fire, odd, speckles, photo, cut};
  std::vector<std::string> streamedArgs = {"--json",      "-q",           "--save-mask",
                                           streamedMasks, "--save-edges", streamedEdges};
  std::vector<std::string> keptArgs = {"--json",       "-q",  "--save-mask",    masks,
                                       "--save-edges", edges, "--save-overlay", overlays};
  streamedArgs.insert(streamedArgs.end(), inputs.begin(), inputs.end());
  keptArgs.insert(keptArgs.end(), inputs.begin(), inputs.end());
  const ToolRun streamed = RunTool(streamedArgs);
  const ToolRun kept = RunTool(keptArgs);
  // The cut file fails both runs.
  EXPECT_EQ(streamed.status, kept.status) << streamed.err << kept.err;
  const std::vector<std::string> streamedLines = SplitLines(streamed.out);
  const std::vector<std::string> keptLines = SplitLines(kept.out);
  ASSERT_EQ(streamedLines.size(), inputs.size()) << streamed.out;
  ASSERT_EQ(keptLines.size(), inputs.size()) << kept.out;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    json streamedRecord = json::parse(streamedLines[i]);
    json keptRecord = json::parse(keptLines[i]);
    for (const char* name : {"mask_file", "edges_file", "overlay_file"}) {
      streamedRecord.erase(name);
      keptRecord.erase(name);
    }
    EXPECT_EQ(streamedRecord, keptRecord) << inputs[i];
  }
  EXPECT_NE(streamedLines.back().find("truncated JPEG data"), std::string::npos)
      << streamedLines.back();
  for (const char* stem : {"fire", "odd", "speckles", "photo"}) {
    const std::string name = std::string("/") + stem;
    EXPECT_EQ(ReadBytes(streamedMasks + name + ".mask.png"), ReadBytes(masks + name + ".mask.png"))
        << stem;
    EXPECT_EQ(ReadBytes(streamedEdges + name + ".edges.png"),
              ReadBytes(edges + name + ".edges.png"))
        << stem;
  }
}

TEST_F(SavedFiles, GridsAreOneBitEqualTheAnalysisAndRecordsNameEveryFile) {
  const ToolRun run = RunTool({"--json", "-q", "--jobs", "3", "--save-mask", masks, "--save-edges",
                               edges, "--save-overlay", overlays, fire, odd, speckles});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = SplitLines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {fire, "fire"}, {odd, "odd"}, {speckles, "speckles"}};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& [input, stem] = inputs[i];
    // Drawing the overlay works on copies: the grids saved beside it are the analysis's own.
    ByteImage mask;
    ByteImage edgeMap;
    AnalyseFile(input, &mask, &edgeMap);
    ExpectSavedGrid(masks + "/" + stem + ".mask.png", mask);
    ExpectSavedGrid(edges + "/" + stem + ".edges.png", edgeMap);
    const json record = json::parse(lines[i]);
    EXPECT_EQ(record.at("mask_file"), masks + "/" + stem + ".mask.png");
    EXPECT_EQ(record.at("edges_file"), edges + "/" + stem + ".edges.png");
    EXPECT_EQ(record.at("overlay_file"), overlays + "/" + stem + ".overlay.jpg");
    EXPECT_TRUE(fs::is_regular_file(record.at("overlay_file").get<std::string>()));
  }

  const ToolRun csv = RunTool({"--csv", "-q", "--save-overlay", overlays, fire});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // The saved files' columns come after error, only when the run saves something.
  const std::vector<std::string> rows = SplitLines(csv.out);
  ASSERT_EQ(rows.size(), 2u);
  const std::string plainHeader = SplitLines(RunTool({"--csv", "-q", fire}).out)[0];
  ASSERT_TRUE(plainHeader.ends_with(",error")) << plainHeader;
  EXPECT_EQ(rows[0], plainHeader + ",mask_file,edges_file,overlay_file");
  EXPECT_TRUE(rows[1].starts_with(fire + ",100,100,4920,1,1,1,321,")) << rows[1];
  EXPECT_TRUE(rows[1].ends_with(",,,," + overlays + "/fire.overlay.jpg")) << rows[1];
}

TEST_F(SavedFiles, NamesAsLongAsAFolderAllowsAreSaved) {
  // 240 bytes of stem: "<stem>.edges.png" is 250 bytes, near the limit of 255, so the hidden
  // name the file is written under first must be cut short to fit.
  const std::string stem(240, 'n');
  const std::string input = scratch / ("long/" + stem + ".png");
  WritePng(input, Flame(kFire));
  const ToolRun run = RunTool({"--json", "-q", "--save-edges", edges, input});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ByteImage edgeMap;
  AnalyseFile(input, nullptr, &edgeMap);
  ExpectSavedGrid(edges + "/" + stem + ".edges.png", edgeMap);
  EXPECT_EQ(std::distance(fs::directory_iterator(edges), fs::directory_iterator()), 1);
}

TEST_F(SavedFiles, AFailingSaveKeepsTheEarlierFileWholeAndLeavesNothingBehind) {
  ASSERT_EQ(RunTool({"-q", "--save-edges", edges, speckles}).status, 0);
  const std::string path = edges + "/speckles.edges.png";
  const std::string good = ReadBytes(path);
  ASSERT_GT(good.size(), 4096u) << "the edge map must be larger than the limit below";

  // Every write beyond 4 KiB fails, as on a disk that is full: the new edge map cannot be
  // written, the record and the messages still can.
  ToolSetup setup;
  setup.args = {"--json", "-q", "--save-edges", edges, speckles};
  setup.fileSizeLimit = 4096;
  const ToolRun run = RunTool(setup);
  EXPECT_EQ(run.status, 1) << run.err;
  const json record = json::parse(run.out);
  EXPECT_EQ(record.at("error"), "cannot write '" + path + "': File too large");
  EXPECT_FALSE(record.contains("edges_file"));
  EXPECT_EQ(ReadBytes(path), good);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(edges)) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::set<std::string>{"speckles.edges.png"});
}

TEST_F(SavedFiles, RunsKilledWhileSavingLeaveOnlyCompleteFiles) {
  std::vector<std::string> args = {"-q",  "--jobs",       "4",  "--save-mask",
                                   masks, "--save-edges", edges};
  for (int i = 0; i < 24; ++i) {
    const std::string path = scratch / ("many/picture" + std::to_string(i) + ".png");
    WritePng(path, Speckles(static_cast<uint32_t>(i)), 240, 200);
    args.push_back(path);
  }
  // A run that finishes gives the good files every later run would write again, byte for byte.
  ASSERT_EQ(RunTool(args).status, 0);
  std::map<std::string, std::string> good;
  for (const std::string& folder : {masks, edges}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      good[entry.path().string()] = ReadBytes(entry.path().string());
    }
  }
  ASSERT_EQ(good.size(), 48u);

  for (int round = 0; round < 12; ++round) {
    const pid_t child = StartQuietScan(args);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 4 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const std::string& folder : {masks, edges}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        std::string name = entry.path().filename().string();
        // A kill between naming the finished file and renaming it can leave the hidden name,
        // but its content is complete even then.
        if (name.starts_with(".")) {
          name = name.substr(1, name.find(".tmp.") - 1);
        }
        const std::string expectedPath = folder + "/" + name;
        ASSERT_TRUE(good.contains(expectedPath)) << "round " << round << ": stray " << path;
        ASSERT_EQ(ReadBytes(path), good[expectedPath]) << "round " << round << ": " << path;
      }
    }
  }
}

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  }
};

DecodedJpeg DecodeJpegFile(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  DecodedJpeg decoded;
  tjhandle decompressor = tjInitDecompress();
  int subsampling = 0;
  int colourspace = 0;
  auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
  if (tjDecompressHeader3(decompressor, data, bytes.size(), &decoded.width, &decoded.height,
                          &subsampling, &colourspace) == 0) {
    decoded.rgb.resize(static_cast<std::size_t>(decoded.width) * decoded.height * 3);
    if (tjDecompress2(decompressor, data, bytes.size(), decoded.rgb.data(), decoded.width, 0,
                      decoded.height, TJPF_RGB, 0) != 0) {
      decoded = {};
    }
  }
  tjDestroy(decompressor);
  return decoded;
}

TEST_F(SavedFiles, OverlayShowsTheMaskInRedAndTheEdgesInCyanOverThePhoto) {
  ASSERT_EQ(RunTool({"-q", "--save-overlay", overlays, fire}).status, 0);
  ByteImage mask;
  ByteImage edgeMap;
  AnalyseFile(fire, &mask, &edgeMap);
  const DecodedJpeg overlay = DecodeJpegFile(overlays + "/fire.overlay.jpg");
  ASSERT_EQ(overlay.width, 100);
  ASSERT_EQ(overlay.height, 100);
  // A cell of each kind well inside its own region, so the JPEG's blur does not reach it.
  const auto deepInside = [&](int x, int y, auto&& wanted) {
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        if (!wanted(x + dx, y + dy)) {
          return false;
        }
      }
    }
    return true;
  };
  const auto isMaskOnly = [&](int x, int y) {
    return mask.at(x, y) == 255 && edgeMap.at(x, y) == 0;
  };
  const auto isEdge = [&](int x, int y) { return edgeMap.at(x, y) == 255; };
  const auto isNeither = [&](int x, int y) { return mask.at(x, y) == 0 && edgeMap.at(x, y) == 0; };
  // JPEG rings near the sharp cyan lines, so the colours are compared as means per region.
  double maskSum[3] = {0, 0, 0};
  double groundSum[3] = {0, 0, 0};
  int maskCells = 0;
  int groundCells = 0;
  for (int y = 3; y < 97; ++y) {
    for (int x = 3; x < 97; ++x) {
      const uint8_t* pixel = overlay.at(x, y);
      double* sum = deepInside(x, y, isMaskOnly)  ? maskSum
                    : deepInside(x, y, isNeither) ? groundSum
                                                  : nullptr;
      if (sum != nullptr) {
        for (int c = 0; c < 3; ++c) {
          sum[c] += pixel[c];
        }
        ++(sum == maskSum ? maskCells : groundCells);
      }
    }
  }
  ASSERT_GT(maskCells, 300);
  ASSERT_GT(groundCells, 1000);
  // (255, 230, 150) half covered by (255, 32, 32): (255, 131, 91).
  EXPECT_NEAR(maskSum[0] / maskCells, 255, 12);
  EXPECT_NEAR(maskSum[1] / maskCells, 131, 12);
  EXPECT_NEAR(maskSum[2] / maskCells, 91, 12);
  for (int c = 0; c < 3; ++c) {
    EXPECT_LT(groundSum[c] / groundCells, 12) << "channel " << c;  // the black ground
  }
  // Edges are one pixel wide, so the JPEG smears them: along an edge the overlay is far more
  // cyan (green and blue over red) than the photo there.
  int64_t cyanExcess = 0;
  int64_t edgeCells = 0;
  for (int y = 3; y < 97; ++y) {
    for (int x = 3; x < 97; ++x) {
      if (isEdge(x, y) && !deepInside(x, y, [&](int u, int v) { return mask.at(u, v) == 255; })) {
        const uint8_t* pixel = overlay.at(x, y);
        cyanExcess += (pixel[1] + pixel[2]) / 2 - pixel[0];
        ++edgeCells;
      }
    }
  }
  ASSERT_GT(edgeCells, 50);
  EXPECT_GT(cyanExcess / edgeCells, 60);
}

TEST_F(SavedFiles, LargePhotosGiveOverlaysOfAtMost2048PixelsOnTheLongSide) {
  const std::string wide = scratch / "pics/wide.jpg";
  WriteJpeg(wide, Speckles(3), 2600, 900);
  ASSERT_EQ(RunTool({"-q", "--save-overlay", overlays, wide}).status, 0);
  const DecodedJpeg overlay = DecodeJpegFile(overlays + "/wide.overlay.jpg");
  EXPECT_EQ(overlay.width, 2048);
  EXPECT_EQ(overlay.height, 900 * 2048 / 2600);
}

TEST(ShrinkPicture, AveragesEachBoxKeepsThinEdgesAndLeavesItsInputsAlone) {
  // 4 x 2 pixels into 2 x 1: each output pixel is the mean of a 2 x 2 box.
  auto pixels = std::make_unique<Argb[]>(8);
  const Argb source[8] = {MakeArgb(255, 0, 0, 0),    MakeArgb(255, 100, 0, 0),
                          MakeArgb(255, 10, 20, 30), MakeArgb(255, 10, 20, 30),
                          MakeArgb(255, 200, 0, 0),  MakeArgb(255, 100, 0, 255),
                          MakeArgb(255, 10, 20, 30), MakeArgb(255, 10, 20, 31)};
  std::copy(source, source + 8, pixels.get());
  const Picture picture = Picture::FromPixels(4, 2, std::move(pixels));
  ByteImage mask(4, 2);
  mask.at(0, 0) = 255;  // one cell of four in the left box, none in the right
  ByteImage edges(4, 2);
  edges.at(3, 1) = 255;  // one edge cell in the right box
  const ByteImage maskBefore = mask;
  const ByteImage edgesBefore = edges;

  const ShrunkPictures shrunk = ShrinkPicture(picture, &mask, &edges, 2);
  ASSERT_EQ(shrunk.photo.width, 2);
  ASSERT_EQ(shrunk.photo.height, 1);
  EXPECT_EQ(shrunk.photo.samples, (std::vector<uint8_t>{100, 0, 64, 10, 20, 30}));
  EXPECT_EQ(shrunk.maskLayer.samples[3], 32);  // a quarter covered: half of that opacity
  EXPECT_EQ(shrunk.maskLayer.samples[7], 0);
  EXPECT_EQ(shrunk.edgeLayer.samples[3], 0);
  EXPECT_EQ(shrunk.edgeLayer.samples[7], 40 + 2 * 255 / 4);  // one edge cell keeps it cyan
  EXPECT_EQ(mask, maskBefore);
  EXPECT_EQ(edges, edgesBefore);
  EXPECT_EQ(picture.pixels()[1], source[1]);

  // Never enlarged: a long side already within the bound keeps the size.
  EXPECT_EQ(ShrinkPicture(picture, nullptr, nullptr, 200).photo.width, 4);
  EXPECT_TRUE(ShrinkPicture(picture, nullptr, nullptr, 200).maskLayer.samples.empty());
}

}  // namespace
}  // namespace tarquel::scan
