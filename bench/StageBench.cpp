// The Tarquel family: every stage of the byte path on its real input, each half, the whole
// analysis, and the plain PixelGrid path's halves for comparison.

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "analysis/FireAnalysis.h"
#include "bench/BenchSupport.h"
#include "edge/EdgePlanes.h"
#include "imaging/ByteFireMask.h"
#include "imaging/ByteFireMeasures.h"
#include "imaging/ByteGrey.h"
#include "imaging/ByteMorphology.h"
#include "reference/ByteStages.h"
#include "reference/FastStages.h"
#include "reference/ReferencePipeline.h"

namespace tarquel::bench {
namespace {

using reference::ComputeMagnitudesFromSmoothed;
using reference::LinkStrongEdgesBytes;
using reference::SmoothBytes;
using reference::ThinByNonMaximaBytes;

// The input of every stage, computed once per picture by the stages before it.
struct StageInputs {
  // The size shared by all the planes below. Each plane holds width times height elements, row
  // after row without padding.
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> mask;       // the fire mask as built
  std::vector<uint8_t> finalMask;  // after two dilations and one erosion
  std::vector<uint8_t> grey;
  std::vector<uint8_t> smoothed;
  std::vector<uint16_t> magnitudes;
  std::vector<uint8_t> candidates;  // before hysteresis
  // Filled by the thinning step together with the candidates, and read by the linking step, which
  // takes its two threshold ratios along with it.
  MagnitudeHistogram histogram;
  // The candidates after hysteresis: the input of the shape test.
  std::vector<uint8_t> edges;
};

// The cache is keyed by address, so a BenchPicture must stay where it is for the whole run. The
// returned reference stays valid when further pictures are added, since each entry lives in its
// own heap block. Bodies call this before their timing loop, so the first call for a picture pays
// for the whole chain outside any measurement.
const StageInputs& InputsOf(const BenchPicture& bench) {
  static std::map<const BenchPicture*, std::unique_ptr<StageInputs>> cache;
  std::unique_ptr<StageInputs>& slot = cache[&bench];
  if (slot) {
    return *slot;
  }
  slot = std::make_unique<StageInputs>();
  StageInputs& in = *slot;
  const Picture& picture = bench.picture;
  in.width = picture.width();
  in.height = picture.height();
  // Widened before multiplying, so that the product is not computed in 32 bits.
  const std::size_t count = static_cast<std::size_t>(in.width) * in.height;
  in.mask.resize(count);
  ConvertArgbToFireMask(picture.pixels(), in.width, in.height, in.mask.data());
  // Worked on as a copy: the untouched mask is still needed as the input of the dilation
  // benchmarks and as the start of the erosion ones.
  in.finalMask = in.mask;
  DilateMaskBytes(in.finalMask.data(), in.width, in.height);
  DilateMaskBytes(in.finalMask.data(), in.width, in.height);
  ErodeMaskBytes(in.finalMask.data(), in.width, in.height);
  in.grey.resize(count);
  ConvertArgbToGrey(picture.pixels(), in.width, in.height, in.grey.data());
  in.smoothed.resize(count);
  SmoothBytes(in.grey.data(), in.width, in.height, kEdgeSigma, in.smoothed.data());
  in.magnitudes.resize(count);
  ComputeMagnitudesFromSmoothed(in.smoothed.data(), in.width, in.height, in.magnitudes.data());
  in.candidates.resize(count);
  ThinByNonMaximaBytes(in.magnitudes.data(), in.smoothed.data(), in.width, in.height,
                       in.candidates.data(), in.histogram);
  // Linking rewrites its buffer in place, so it gets a copy and the candidates stay as the
  // hysteresis benchmark needs them.
  in.edges = in.candidates;
  LinkStrongEdgesBytes(in.magnitudes.data(), in.width, in.height, kLowThresholdRatio,
                       kHighThresholdRatio, in.histogram, in.edges.data());
  return in;
}

// The workspace of the halves, kept for the whole run as a scan thread keeps its own, so that
// no timing includes the first faulting-in of its buffers.
AnalysisWorkspace& KeptWorkspace() {
  // One object serves ColorHalf, ShapeHalf and BothHalves, so each starts with the buffers the
  // previous one left. It is shared and unlocked, which means these benchmarks must not be run on
  // several threads at once.
  static AnalysisWorkspace workspace;
  return workspace;
}

// A stage that rewrites its input in place gets a fresh copy before every iteration, outside
// the timing.
template <typename Stage>
void InPlace(benchmark::State& state, const std::vector<uint8_t>& input, Stage stage) {
  // Allocated once, so no iteration pays for memory.
  std::vector<uint8_t> work(input.size());
  for (auto _ : state) {
    // Without the fresh copy each iteration would work on the last one's result: a mask dilated
    // over and over would keep growing, and later iterations would time a different picture. The
    // copy also leaves the work buffer recently touched when the stage starts.
    state.PauseTiming();
    std::memcpy(work.data(), input.data(), input.size());
    state.ResumeTiming();
    stage(work.data());
    // Makes the compiler treat the written bytes as observed, so it cannot drop the stage's
    // stores.
    benchmark::ClobberMemory();
  }
}

}  // namespace

// Only registers; the bodies run later. In the stage benchmarks, inputs and output buffers are
// prepared ahead of the loop, and results go to local buffers so that the cached inputs stay
// intact for the benchmarks that follow.
void RegisterStageBenchmarks() {
  RegisterPerPicture("Tarquel/Stage/Mask", [](benchmark::State& state, const BenchPicture& b) {
    const StageInputs& in = InputsOf(b);
    // A separate output of the same size: writing into the cached mask is ruled out by its const
    // reference.
    std::vector<uint8_t> mask(in.mask.size());
    for (auto _ : state) {
      ConvertArgbToFireMask(b.picture.pixels(), in.width, in.height, mask.data());
      benchmark::ClobberMemory();
    }
  });
  RegisterPerPicture("Tarquel/Stage/Dilation", [](benchmark::State& state, const BenchPicture& b) {
    const StageInputs& in = InputsOf(b);
    // Starts from the mask as built, so this is the first of the two dilations.
    InPlace(state, in.mask, [&](uint8_t* m) { DilateMaskBytes(m, in.width, in.height); });
  });
  RegisterPerPicture("Tarquel/Stage/Erosion", [](benchmark::State& state, const BenchPicture& b) {
    const StageInputs& in = InputsOf(b);
    // Erosion really works on the twice dilated mask. The cache does not hold that state, because
    // finalMask is already eroded, so it is rebuilt here before timing begins.
    std::vector<uint8_t> dilated = in.mask;
    DilateMaskBytes(dilated.data(), in.width, in.height);
    DilateMaskBytes(dilated.data(), in.width, in.height);
    InPlace(state, dilated, [&](uint8_t* m) { ErodeMaskBytes(m, in.width, in.height); });
  });
  RegisterPerPicture("Tarquel/Stage/Measure", [](benchmark::State& state, const BenchPicture& b) {
    const StageInputs& in = InputsOf(b);
    for (auto _ : state) {
      // The measure only reads the mask, so no copy is needed between iterations. DoNotOptimize
      // keeps the otherwise unused result, and with it the call, alive.
      benchmark::DoNotOptimize(MeasureFireMaskBytes(in.finalMask.data(), in.width, in.height));
    }
  });
  // The forms the colour half runs: the mask with its count, the second dilation with its
  // count, the erosion with the measure; each against its plain stage above (Erosion plus
  // Measure for the last).
  RegisterPerPicture(
      "Tarquel/Stage/MaskCounted", [](benchmark::State& state, const BenchPicture& b) {
        const StageInputs& in = InputsOf(b);
        std::vector<uint8_t> mask(in.mask.size());
        for (auto _ : state) {
          // Two outputs need protecting: the returned count here, and the mask bytes by the
          // clobber below.
          benchmark::DoNotOptimize(
              ConvertArgbToFireMaskCounted(b.picture.pixels(), in.width, in.height, mask.data()));
          benchmark::ClobberMemory();
        }
      });
  RegisterPerPicture("Tarquel/Stage/DilationCounted",
                     [](benchmark::State& state, const BenchPicture& b) {
                       const StageInputs& in = InputsOf(b);
                       // Begins with the same undilated mask as Stage/Dilation, so the difference
                       // between the two timings is the price of the count.
                       InPlace(state, in.mask, [&](uint8_t* m) {
                         benchmark::DoNotOptimize(DilateMaskBytesCounted(m, in.width, in.height));
                       });
                     });
  RegisterPerPicture("Tarquel/Stage/ErosionMeasured",
                     [](benchmark::State& state, const BenchPicture& b) {
                       const StageInputs& in = InputsOf(b);
                       // The same twice dilated input as Stage/Erosion, so this timing can be set
                       // against Erosion plus Measure.
                       std::vector<uint8_t> dilated = in.mask;
                       DilateMaskBytes(dilated.data(), in.width, in.height);
                       DilateMaskBytes(dilated.data(), in.width, in.height);
                       InPlace(state, dilated, [&](uint8_t* m) {
                         benchmark::DoNotOptimize(ErodeMaskBytesMeasured(m, in.width, in.height));
                       });
                     });
  RegisterPerPicture("Tarquel/Stage/Grey", [](benchmark::State& state, const BenchPicture& b) {
    const StageInputs& in = InputsOf(b);
    std::vector<uint8_t> grey(in.grey.size());
    for (auto _ : state) {
      ConvertArgbToGrey(b.picture.pixels(), in.width, in.height, grey.data());
      benchmark::ClobberMemory();
    }
  });
  RegisterPerPicture("Tarquel/Stage/Smoothing", [](benchmark::State& state, const BenchPicture& b) {
    const StageInputs& in = InputsOf(b);
    std::vector<uint8_t> smoothed(in.grey.size());
    for (auto _ : state) {
      // Reads the cached grey plane and uses the same sigma as the cached chain, so the output
      // equals the smoothed plane that later stages take as input.
      SmoothBytes(in.grey.data(), in.width, in.height, kEdgeSigma, smoothed.data());
      benchmark::ClobberMemory();
    }
  });
  RegisterPerPicture(
      "Tarquel/Stage/DifferencesMagnitude", [](benchmark::State& state, const BenchPicture& b) {
        const StageInputs& in = InputsOf(b);
        std::vector<uint16_t> magnitudes(in.grey.size());
        for (auto _ : state) {
          // Times the step from smoothed bytes to 16-bit magnitudes alone; the smoothing is
          // already done.
          ComputeMagnitudesFromSmoothed(in.smoothed.data(), in.width, in.height, magnitudes.data());
          benchmark::ClobberMemory();
        }
      });
  RegisterPerPicture("Tarquel/Stage/Suppression",
                     [](benchmark::State& state, const BenchPicture& b) {
                       const StageInputs& in = InputsOf(b);
                       std::vector<uint8_t> candidates(in.grey.size());
                       // A local histogram takes the counts, so the cached one that the hysteresis
                       // benchmark reads is left alone.
                       MagnitudeHistogram histogram;
                       for (auto _ : state) {
                         ThinByNonMaximaBytes(in.magnitudes.data(), in.smoothed.data(), in.width,
                                              in.height, candidates.data(), histogram);
                         benchmark::ClobberMemory();
                       }
                     });
  RegisterPerPicture(
      "Tarquel/Stage/ThresholdsHysteresis", [](benchmark::State& state, const BenchPicture& b) {
        const StageInputs& in = InputsOf(b);
        // Only the edge bytes are rewritten and need restoring; magnitudes and histogram are read
        // through a const reference and serve every iteration. Skipping the restore would hand the
        // linking step an already linked map.
        InPlace(state, in.candidates, [&](uint8_t* edges) {
          LinkStrongEdgesBytes(in.magnitudes.data(), in.width, in.height, kLowThresholdRatio,
                               kHighThresholdRatio, in.histogram, edges);
        });
      });
  RegisterPerPicture("Tarquel/Stage/ShapeTest", [](benchmark::State& state, const BenchPicture& b) {
    const StageInputs& in = InputsOf(b);
    for (auto _ : state) {
      // The shape test and the edge count are timed together as one figure, both reading the
      // finished edge map.
      benchmark::DoNotOptimize(TestFlameShapeBytes(in.edges.data(), in.width, in.height));
      benchmark::DoNotOptimize(CountSetBytes(in.edges.data(), in.width, in.height));
    }
  });

  // The halves as a scan thread runs them: in one workspace kept from one picture to the next.
  RegisterPerPicture("Tarquel/ColorHalf", [](benchmark::State& state, const BenchPicture& b) {
    AnalysisWorkspace& workspace = KeptWorkspace();
    for (auto _ : state) {
      benchmark::DoNotOptimize(
          RunColorHalf(b.picture, b.picture.width(), b.picture.height(), workspace));
    }
  });
  RegisterPerPicture("Tarquel/ShapeHalf", [](benchmark::State& state, const BenchPicture& b) {
    AnalysisWorkspace& workspace = KeptWorkspace();
    for (auto _ : state) {
      // Declared inside the loop, so each iteration hands in a counter that starts at zero.
      int64_t edgePixels = 0;
      benchmark::DoNotOptimize(RunShapeHalf(b.picture, b.picture.width(), b.picture.height(),
                                            workspace, nullptr, &edgePixels));
    }
  });
  RegisterPerPicture("Tarquel/BothHalves", [](benchmark::State& state, const BenchPicture& b) {
    AnalysisWorkspace& workspace = KeptWorkspace();
    for (auto _ : state) {
      // Calls the analysis entry point instead of the two halves in turn, so the figure need not
      // equal the sum of ColorHalf and ShapeHalf.
      benchmark::DoNotOptimize(AnalyseFire(b.picture, workspace));
    }
  });

  // The reference pipeline (reference/): PixelGrids, the plain operators and the int32
  // detector. It keeps the mask of every stage, so it copies two grids more than the plain
  // path did before the byte path replaced it.
  RegisterPerPicture("Plain/ColorHalf", [](benchmark::State& state, const BenchPicture& b) {
    for (auto _ : state) {
      // No workspace is passed in, unlike the Tarquel halves above, so buffers the reference sets
      // up for itself count towards the time. Only the evidence is kept from the result, but the
      // full result is built and destroyed within each iteration.
      benchmark::DoNotOptimize(
          reference::RunColorHalf(b.picture, b.picture.width(), b.picture.height()).evidence);
    }
  });
  RegisterPerPicture("Plain/ShapeHalf", [](benchmark::State& state, const BenchPicture& b) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(
          reference::RunShapeHalf(b.picture, b.picture.width(), b.picture.height()).evidence);
    }
  });
}

}  // namespace tarquel::bench
