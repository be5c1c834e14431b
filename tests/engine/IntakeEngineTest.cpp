// The engine facing untrusted pictures: tagged pictures analysed upright, the memory charge of
// what a header declares or hides, and the worker pool as a service calls it, with the failure
// kinds it answers by (a deadline, a crashed worker).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/FireAnalysis.h"
#include "engine/AnalysisStep.h"
#include "engine/Engine.h"
#include "engine/MemoryBudget.h"
#include "engine/Worker.h"
#include "platform/Picture.h"
#include "platform/PictureProbe.h"
#include "platform/TestSeams.h"
#include "tests/support/IntakeFixtures.h"
#include "tests/support/ScanTestSupport.h"

namespace tarquel::engine {
namespace {

using namespace tarquel::testing::intake;
using records::FailureKind;

// Fire-coloured and flame-shaped when upright: narrow above, wide below.
Pixels UprightFlame() {
  return Paint(90, 120, [](int32_t x, int32_t y) {
    if (y < 18 || y > 115) {
      return 0xFF000000u;
    }
    const double t = (y - 18) / 97.0;
    return x >= 36 - 30 * t && x <= 54 + 30 * t ? 0xFFFFE696u : 0xFF000000u;
  });
}

Picture PictureOf(const Pixels& pixels) {
  auto argb = std::make_unique<Argb[]>(pixels.argb.size());
  std::copy(pixels.argb.begin(), pixels.argb.end(), argb.get());
  return Picture::FromPixels(pixels.width, pixels.height, std::move(argb));
}

void ExpectSameAnalysis(const FireAnalysis& got, const FireAnalysis& want) {
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.colorMeasure, want.colorMeasure);
  EXPECT_EQ(got.color, want.color);
  EXPECT_EQ(got.shape, want.shape);
  EXPECT_EQ(got.fire, want.fire);
  EXPECT_EQ(got.edgePixels, want.edgePixels);
  EXPECT_EQ(got.colorEvidence, want.colorEvidence);
  EXPECT_EQ(got.shapeEvidence, want.shapeEvidence);
}

// For every tag, the step on the tagged file gives the figures, mask and edges of the same
// pixels stored upright, streamed and decoded whole alike, and names the tag.
TEST(TaggedPictures, AreAnalysedAsTheSamePixelsStoredUpright) {
  const Pixels upright = UprightFlame();
  AnalysisWorkspace workspace;
  StepRequest grids;
  grids.mask = true;
  grids.edges = true;
  const StepResult truth = AnalyseDecodedPicture(PictureOf(upright), grids, workspace);
  ASSERT_TRUE(truth.ok()) << truth.error;
  ASSERT_EQ(truth.analysis.fire, 1) << "the upright flame must be fire";
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const Bytes png = TaggedPng(StoredFor(upright, orientation), orientation);
    for (const bool whole : {false, true}) {
      StepRequest request = grids;
      if (whole) {
        request.shrinkLongSides = {64};
      }
      const StepResult tagged = AnalyseEncodedPicture(png, request, workspace);
      ASSERT_TRUE(tagged.ok()) << tagged.error;
      ExpectSameAnalysis(tagged.analysis, truth.analysis);
      EXPECT_EQ(tagged.mask, truth.mask);
      EXPECT_EQ(tagged.edges, truth.edges);
      EXPECT_EQ(tagged.analysis.orientation, orientation == 1 ? 0 : orientation);
    }
    StepRequest kept = grids;
    kept.keepOrientation = true;
    const StepResult asStored = AnalyseEncodedPicture(png, kept, workspace);
    ASSERT_TRUE(asStored.ok());
    const StepResult storedTruth =
        AnalyseDecodedPicture(PictureOf(StoredFor(upright, orientation)), grids, workspace);
    ExpectSameAnalysis(asStored.analysis, storedTruth.analysis);
    EXPECT_EQ(asStored.analysis.orientation, orientation == 1 ? 0 : orientation);
    if (orientation == 6 || orientation == 8) {
      EXPECT_EQ(asStored.analysis.fire, 0) << "turned a quarter, the flame is no fire";
    }
  }
}

// The memory gate's charge follows what the header declares and what it cannot rule out.
TEST(DeclaredPictureCost, ChargesWhatTheHeaderDeclaresOrTheWorstItCannotRuleOut) {
  const Pixels pixels = Paint(64, 48, [](int32_t x, int32_t) { return MakeArgb(255, x, x, x); });
  const PictureHeader plain = ReadPictureHeader(Jpeg(pixels));
  const uint64_t base = PictureCostBytes(64 * 48, PictureHold::kStreamed);
  EXPECT_EQ(DeclaredPictureCost(plain, PictureHold::kStreamed, false), base);
  const PictureHeader progressive = ReadPictureHeader(Jpeg(pixels, true));
  EXPECT_EQ(DeclaredPictureCost(progressive, PictureHold::kStreamed, false),
            base + progressive.coefficientBytes);
  const PictureHeader turned = ReadPictureHeader(TaggedJpeg(pixels, 6));
  EXPECT_EQ(DeclaredPictureCost(turned, PictureHold::kStreamed, false), base + 64 * 48 * 4);
  EXPECT_EQ(DeclaredPictureCost(turned, PictureHold::kStreamed, true), base);

  // A JPEG whose header the probe cannot read is charged as the largest picture allowed.
  const Bytes jpeg = Jpeg(pixels);
  const Bytes cut(jpeg.begin(), jpeg.begin() + 4);
  PictureHeader unreadable = ReadPictureHeader(cut);
  unreadable.needsMore = false;
  ASSERT_FALSE(unreadable.DeclaredPixels());
  EXPECT_GE(DeclaredPictureCost(unreadable, PictureHold::kStreamed, false),
            PictureCostBytes(kMaxDecodePixels, PictureHold::kStreamed));
  // Bytes of no picture kind cost nothing: the decoder refuses them by their first bytes.
  EXPECT_EQ(DeclaredPictureCost(ReadPictureHeader(Bytes{'t', 'e', 'x', 't', ' ', 'f', 'i', 'l'}),
                                PictureHold::kWhole, false),
            0u);
}

WorkerSettings ScanToolWorkers(unsigned count) {
  WorkerSettings settings;
  settings.workers = count;
  settings.program = TARQUEL_SCAN_PATH;
  settings.addressSpaceBytes = WorkerAddressSpace(0);
  return settings;
}

// The pool as the service uses it: the same result as in-process, grids and shrunk pictures
// included; a deadline and a crash as their own kinds, each costing only its picture.
TEST(WorkerPool, GivesTheStepsResultsAndTellsADeadlineFromACrash) {
  WorkerPool pool(ScanToolWorkers(2));
  const Bytes flame = Png(UprightFlame());
  AnalysisWorkspace workspace;
  StepRequest request;
  request.mask = true;
  request.edges = true;
  request.shrinkLongSides = {48, 2048};
  const StepResult here = AnalyseEncodedPicture(flame, request, workspace);
  const StepResult there = pool.Run(flame, request);
  ASSERT_TRUE(there.ok()) << there.error;
  ExpectSameAnalysis(there.analysis, here.analysis);
  EXPECT_EQ(there.mask, here.mask);
  EXPECT_EQ(there.edges, here.edges);
  ASSERT_EQ(there.shrunk.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(there.shrunk[i].photo.samples, here.shrunk[i].photo.samples);
    EXPECT_EQ(there.shrunk[i].maskLayer.samples, here.shrunk[i].maskLayer.samples);
    EXPECT_EQ(there.shrunk[i].edgeLayer.samples, here.shrunk[i].edgeLayer.samples);
  }

  const StepResult refused = pool.Run(Bytes{0xFF, 0xD8, 0xFF}, StepRequest{});
  EXPECT_EQ(refused.error, "truncated JPEG data");
  EXPECT_EQ(refused.failure, FailureKind::kInput);

  // A picture that takes far longer than its time.
  const Bytes big = Png(Paint(3000, 2000, [](int32_t x, int32_t y) {
    return MakeArgb(255, (x * y) & 255, x & 255, y & 255);
  }));
  StepRequest hurried;
  hurried.timeoutSeconds = 0.001;
  const unsigned before = pool.started();
  const StepResult late = pool.Run(big, hurried);
  EXPECT_EQ(late.error, "took longer than 0.001 s");
  EXPECT_EQ(late.failure, FailureKind::kDeadline);
  EXPECT_EQ(pool.started(), before + 1) << "the killed worker is replaced";

  if (TestSeamsCompiled()) {
    const Bytes crash = WithSegments(Jpeg(UprightFlame()), Comment(kDecoderCrashComment));
    const StepResult crashed = pool.Run(crash, StepRequest{});
    EXPECT_TRUE(crashed.error.starts_with("the decoding worker failed: ")) << crashed.error;
    EXPECT_EQ(crashed.failure, FailureKind::kWorkerFailed);
    EXPECT_EQ(pool.started(), before + 2);
  }
  const StepResult after = pool.Run(flame, request);
  ASSERT_TRUE(after.ok()) << after.error;
  ExpectSameAnalysis(after.analysis, here.analysis);
}

// The engine in its sandbox: the record, and the kind of a record's failure.
TEST(Engine, InItsSandboxGivesTheRecordsOfInProcessAndTheKindsOfFailures) {
  EngineSettings settings;
  settings.sandbox = true;
  settings.cpu.jobs = 1;
  settings.workerProgram = TARQUEL_SCAN_PATH;
  Engine sandboxed(settings);
  settings.sandbox = false;
  Engine inProcess(settings);
  ASSERT_NE(sandboxed.workers(), nullptr);
  EXPECT_EQ(inProcess.workers(), nullptr);
  const Bytes flame = Png(UprightFlame());
  Input input;
  input.name = "flame.png";
  input.bytes = flame;
  const Outcome here = inProcess.Analyse(input, Request{});
  const Outcome there = sandboxed.Analyse(input, Request{});
  ASSERT_TRUE(there.record.analysed) << there.record.error;
  ExpectSameAnalysis(there.record.analysis, here.record.analysis);
  EXPECT_EQ(there.record.failure, FailureKind::kNone);
  const Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
  input.bytes = junk;
  const Outcome refused = sandboxed.Analyse(input, Request{});
  EXPECT_EQ(refused.record.error, "not an image");
  EXPECT_EQ(refused.record.failure, FailureKind::kInput);
}

}  // namespace
}  // namespace tarquel::engine
