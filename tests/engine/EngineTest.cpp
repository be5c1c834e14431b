// The engine's front door as the coming front ends will use it: a path, bytes in memory with a
// display name, a picture decoded already; grids and shrunk pictures handed back in memory; the
// store answering by key and by content; many callers at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/FireAnalysis.h"
#include "engine/AnalysisStep.h"
#include "engine/Engine.h"
#include "engine/MaskBox.h"
#include "platform/Picture.h"
#include "tests/support/ScanTestSupport.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;
using namespace tarquel::engine;

// Checks the engine's answers against a reference computed without it: the fixture decodes one
// small flame picture and runs the fire analysis on it directly, and most engine tests compare
// figures, mask and edges with that result. Inputs reach the engine as a path, as bytes or as a
// decoded picture, and the outcome carries a record plus whatever grids and shrunk pictures the
// request asked for. Other tests cover failure texts, the analysis step without an engine, answers
// from a result store and concurrent callers. The last one exercises the bounding box of marked
// cells on hand-made grids.
std::vector<uint8_t> BytesOf(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class EngineInputs : public ::testing::Test {
 protected:
  // The reference comes from the decoded PNG, so the file has to be written before it is decoded.
  // A fatal failure here makes GoogleTest skip the test body, so no test compares against an empty
  // reference.
  void SetUp() override {
    WritePng(flame, Flame(kFire), 120, 90);
    WriteJpeg(ramp, Ramp(), 64, 48);
    picture = DecodePictureFile(flame);
    ASSERT_TRUE(picture.ok()) << picture.error();
    truth = AnalyseFire(picture, &truthMask, &truthEdges);
  }

  // Must stay declared before the two paths: members are initialised in declaration order, and
  // both paths are built from this folder.
  ScratchFolder scratch;
  const std::string flame = scratch / "flame.png";
  const std::string ramp = scratch / "ramp.jpg";
  Picture picture;
  FireAnalysis truth;
  ByteImage truthMask;
  ByteImage truthEdges;
};

// Uses non-fatal checks, so one call reports every figure that differs. Of the shape evidence only
// the first failed test is compared.
void ExpectSameFigures(const FireAnalysis& got, const FireAnalysis& want) {
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.colorMeasure, want.colorMeasure);
  EXPECT_EQ(got.fire, want.fire);
  EXPECT_EQ(got.edgePixels, want.edgePixels);
  EXPECT_EQ(got.colorEvidence, want.colorEvidence);
  EXPECT_EQ(got.shapeEvidence.firstFailed, want.shapeEvidence.firstFailed);
}

// One picture by path, by bytes under a display name, and decoded: one record, one set of grids.
TEST_F(EngineInputs, PathBytesAndPictureGiveOneRecordAndOneSetOfGrids) {
  Engine engine(EngineSettings{});
  Request request;
  request.holdMask = true;
  request.holdEdges = true;
  const std::vector<uint8_t> bytes = BytesOf(flame);

  Input byPath;
  byPath.name = "cameras/one.png";
  byPath.path = flame;
  Input byBytes;
  byBytes.name = "upload 7";
  byBytes.bytes = bytes;
  Input decoded;
  decoded.name = "zone 3";
  // Only a pointer is handed over; the picture belongs to the fixture and outlives the calls
  // below.
  decoded.picture = &picture;
  // The same engine analyses identical content three times. No store is set, so each record must
  // be freshly computed and not marked as cached.
  for (const Input* input : {&byPath, &byBytes, &decoded}) {
    const Outcome outcome = engine.Analyse(*input, request);
    ASSERT_TRUE(outcome.record.analysed) << input->name << ": " << outcome.record.error;
    EXPECT_EQ(outcome.record.file, input->name);
    EXPECT_FALSE(outcome.record.cached);
    ExpectSameFigures(outcome.record.analysis, truth);
    EXPECT_EQ(outcome.mask.bytes, truthMask.bytes) << input->name;
    EXPECT_EQ(outcome.edges.bytes, truthEdges.bytes) << input->name;
  }
  // Nothing asked for, nothing held.
  const Outcome plain = engine.Analyse(byBytes, Request{});
  EXPECT_TRUE(plain.mask.bytes.empty());
  EXPECT_TRUE(plain.edges.bytes.empty());
  EXPECT_TRUE(plain.pictures.empty());
}

// The pictures a service answers with come back in memory, the size asked for, the same as
// the overlay the tool saves.
TEST_F(EngineInputs, ShrunkPicturesComeBackInMemoryAsTheSavedOverlay) {
  Engine engine(EngineSettings{});
  Input input;
  input.name = "flame.png";
  input.path = flame;
  Request request;
  // The 120 by 90 picture shrunk to a long side of 60 gives 60 by 45. At the saved overlay's long
  // side it comes back 120 wide, its own width.
  request.pictureLongSides = {60, exports::kSavedOverlayLongSide};
  request.save.overlayPath = scratch / "flame.overlay.jpg";
  const Outcome outcome = engine.Analyse(input, request);
  ASSERT_TRUE(outcome.record.analysed) << outcome.record.error;
  EXPECT_EQ(outcome.record.overlayFile, request.save.overlayPath);
  // Fatal, because the checks below index both entries.
  ASSERT_EQ(outcome.pictures.size(), 2u);
  EXPECT_EQ(outcome.pictures[0].photo.width, 60);
  EXPECT_EQ(outcome.pictures[0].photo.height, 45);
  EXPECT_EQ(outcome.pictures[1].photo.width, 120);
  const exports::ShrunkPictures expected =
      exports::ShrinkPicture(picture, &truthMask, &truthEdges, exports::kSavedOverlayLongSide);
  // Three routes must agree byte for byte: the layers the engine returned, layers shrunk here from
  // the reference grids, and the overlay file on disk. Composing and encoding both in-memory
  // versions with the same quality is what makes the bytes comparable.
  std::vector<unsigned char> inMemory;
  std::vector<unsigned char> fromTheSame;
  ASSERT_EQ(exports::EncodeJpeg(
                exports::ComposeOverlay(outcome.pictures[1].photo, outcome.pictures[1].maskLayer,
                                        outcome.pictures[1].edgeLayer),
                exports::kOverlayJpegQuality, inMemory),
            "");
  ASSERT_EQ(exports::EncodeJpeg(
                exports::ComposeOverlay(expected.photo, expected.maskLayer, expected.edgeLayer),
                exports::kOverlayJpegQuality, fromTheSame),
            "");
  EXPECT_EQ(inMemory, fromTheSame);
  EXPECT_EQ(ReadBytes(request.save.overlayPath), std::string(inMemory.begin(), inMemory.end()));
}

// The file reasons of the decoder, word for word, and the same for bytes in memory.
TEST_F(EngineInputs, FailuresAreTheDecodersReasons) {
  Engine engine(EngineSettings{});
  WriteBytes(scratch / "empty.jpg", "");
  WriteBytes(scratch / "text.png", "not a picture");
  fs::create_directory(scratch / "folder.jpg");
  // The first 300 bytes keep the JPEG's opening, so the data is still recognised as JPEG and fails
  // as truncated, not as "not an image".
  const std::string cut = ReadBytes(ramp).substr(0, 300);
  WriteBytes(scratch / "cut.jpg", cut);
  struct Case {
    std::string path;
    const char* reason;
  };
  // The second path goes through a regular file as if it were a folder and must read the same as a
  // missing file. The null device exists but is refused for its type, not reported as empty. The
  // text file shows that a .png name does not make a picture.
  const std::vector<Case> cases = {
      {scratch / "missing.jpg", "file not found"},
      {scratch / "flame.png/inside.jpg", "file not found"},
      {scratch / "empty.jpg", "empty file"},
      {scratch / "folder.jpg", "is a directory"},
      {"/dev/null", "not a regular file"},
      {scratch / "text.png", "not an image"},
      {scratch / "cut.jpg", "truncated JPEG data"},
  };
  for (const Case& c : cases) {
    Input input;
    input.name = c.path;
    input.path = c.path;
    const Outcome outcome = engine.Analyse(input, Request{});
    EXPECT_FALSE(outcome.record.analysed) << c.path;
    EXPECT_EQ(outcome.record.error, c.reason) << c.path;
    // Checked beside the fixed wording so that the engine and the decoder cannot drift apart.
    EXPECT_EQ(outcome.record.error, DecodePictureFile(c.path).error()) << c.path;
  }
  // With no path, bytes or picture set, the input counts as empty.
  Input empty;
  empty.name = "nothing";
  EXPECT_EQ(engine.Analyse(empty, Request{}).record.error, "empty file");
  const std::vector<uint8_t> cutBytes(cut.begin(), cut.end());
  Input cutUpload;
  cutUpload.name = "cut upload";
  cutUpload.bytes = cutBytes;
  EXPECT_EQ(engine.Analyse(cutUpload, Request{}).record.error, "truncated JPEG data");
  // An error already set on the input must come out unchanged in the record.
  Input failedBefore;
  failedBefore.name = "a folder";
  failedBefore.error = "cannot list folder: Permission denied";
  EXPECT_EQ(engine.Analyse(failedBefore, Request{}).record.error,
            "cannot list folder: Permission denied");
}

// The step alone: bytes in, figures out, nothing else touched; the same whole or streamed.
TEST_F(EngineInputs, TheAnalysisStepNeedsOnlyTheBytes) {
  const std::vector<uint8_t> bytes = BytesOf(flame);
  AnalysisWorkspace workspace;
  StepRequest streamed;
  streamed.mask = true;
  const StepResult one = AnalyseEncodedPicture(bytes, streamed, workspace);
  ASSERT_TRUE(one.ok()) << one.error;
  ExpectSameFigures(one.analysis, truth);
  EXPECT_EQ(one.mask.bytes, truthMask.bytes);
  EXPECT_TRUE(one.edges.bytes.empty());
  // Reuses the workspace of the first run, so anything left there from the earlier mask must not
  // change these figures or show up in the result.
  StepRequest whole;
  whole.shrinkLongSides = {30};
  const StepResult two = AnalyseEncodedPicture(bytes, whole, workspace);
  ASSERT_TRUE(two.ok()) << two.error;
  ExpectSameFigures(two.analysis, truth);
  ASSERT_EQ(two.shrunk.size(), 1u);
  EXPECT_EQ(two.shrunk[0].photo.width, 30);
  EXPECT_TRUE(two.mask.bytes.empty()) << "grids not asked for are not handed back";
}

// A store answers bytes in memory by their content, and keeps nothing for them.
TEST_F(EngineInputs, TheStoreAnswersBytesByContentAndKeepsOnlyFiles) {
  std::string error;
  store::StoreOptions options;
  options.path = scratch / "results.db";
  // Declared before the engine, so it is destroyed after it: the settings hold only a raw pointer
  // to the store.
  const std::unique_ptr<store::ResultStore> results = store::ResultStore::Open(options, error);
  ASSERT_TRUE(results) << error;
  EngineSettings settings;
  settings.store = results.get();
  Engine engine(settings);
  const std::vector<uint8_t> bytes = BytesOf(flame);
  Input upload;
  upload.name = "upload";
  upload.bytes = bytes;
  EXPECT_FALSE(engine.Analyse(upload, Request{}).record.cached);
  EXPECT_TRUE(results->List().empty()) << "bytes without a file were kept";
  Input file;
  file.name = flame;
  file.path = flame;
  // Still not cached, although the same content was just analysed as an upload: that run left
  // nothing to answer from.
  EXPECT_FALSE(engine.Analyse(file, Request{}).record.cached);
  // Committed before the listing is counted, so the file's one entry is there to be found.
  ASSERT_TRUE(results->Commit()) << results->writeError();
  EXPECT_EQ(results->List().size(), 1u);
  // The upload has another name and no path, so only its content can match the entry kept for the
  // file.
  const Outcome answered = engine.Analyse(upload, Request{});
  EXPECT_TRUE(answered.record.cached);
  ExpectSameFigures(answered.record.analysis, truth);
  Request grids;
  grids.holdMask = true;
  const Outcome decoded = engine.Analyse(upload, grids);
  EXPECT_FALSE(decoded.record.cached) << "a grid asked for needs the picture decoded";
  EXPECT_EQ(decoded.mask.bytes, truthMask.bytes);
}

// Callers on many threads at once, each in its own workspace, under one memory budget.
TEST_F(EngineInputs, ManyCallersAtOnceGetTheirOwnRecords) {
  EngineSettings settings;
  // 64 shifted left by 20 bits is 67,108,864 bytes, one budget shared by all eight callers.
  settings.memoryBudgetBytes = 64u << 20;
  Engine engine(settings);
  const std::vector<uint8_t> bytes = BytesOf(flame);
  std::vector<std::thread> callers;
  // Sized up front and never grown while the threads run, so each caller writes its own element
  // without a lock.
  std::vector<Outcome> outcomes(8);
  for (std::size_t t = 0; t < outcomes.size(); ++t) {
    // The index is captured by value because the loop goes on changing it; everything else is
    // captured by reference and lives past the joins.
    callers.emplace_back([&, t] {
      Input input;
      input.name = "caller " + std::to_string(t);
      // Even callers pass bytes and odd ones the path, four of each, so both routes run side by
      // side.
      if (t % 2 == 0) {
        input.bytes = bytes;
      } else {
        input.path = flame;
      }
      Request request;
      request.holdEdges = true;
      outcomes[t] = engine.Analyse(input, request);
    });
  }
  // The outcomes may be read only after every join, which also makes the threads' writes visible
  // here.
  for (std::thread& caller : callers) {
    caller.join();
  }
  for (std::size_t t = 0; t < outcomes.size(); ++t) {
    EXPECT_EQ(outcomes[t].record.file, "caller " + std::to_string(t));
    ExpectSameFigures(outcomes[t].record.analysis, truth);
    EXPECT_EQ(outcomes[t].edges.bytes, truthEdges.bytes) << t;
  }
}

// The box a detection answer gives: the marked cells of the final mask, nothing without any.
TEST(BoxOfMarkedCells, BoundsEveryMarkedCellAndNothingElse) {
  ByteImage grid(10, 6);
  EXPECT_EQ(BoxOfMarkedCells(grid), std::nullopt);
  // A grid with no cells at all gives no box, just like one with nothing marked.
  EXPECT_EQ(BoxOfMarkedCells(ByteImage()), std::nullopt);
  grid.at(3, 1) = 255;
  // The values are left, top, width, height and the number of marked cells.
  EXPECT_EQ(BoxOfMarkedCells(grid), (CellBox{3, 1, 1, 1, 1}));
  grid.at(8, 4) = 255;
  // A value of 1 marks a cell as much as 255 does. Columns 0 to 8 and rows 1 to 4 are now spanned,
  // giving width 9, height 4 and three marked cells.
  grid.at(0, 2) = 1;
  EXPECT_EQ(BoxOfMarkedCells(grid), (CellBox{0, 1, 9, 4, 3}));
  // The last column and row of the grid: the box grows to columns 0 to 9 and rows 1 to 5, so 10 by
  // 5 with four marked cells. Stopping a scan one cell early would miss it.
  grid.at(9, 5) = 255;
  EXPECT_EQ(BoxOfMarkedCells(grid), (CellBox{0, 1, 10, 5, 4}));
}

}  // namespace
}  // namespace tarquel::scan
