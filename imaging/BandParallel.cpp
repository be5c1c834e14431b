#include "imaging/BandParallel.h"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "imaging/ByteEdgeDetector.h"
#include "imaging/EdgeDetector.h"
#include "imaging/FastSmoothing.h"
#include "imaging/IntegerSuppression.h"
#include "imaging/Multiversion.h"

namespace tarquel {
namespace {

// The fewest rows a band is given: below that a thread's start costs more than its rows.
constexpr int32_t kLeastBandRows = 16;

// RoundedMagnitude (imaging/Rules.h) with the root in floats, which rounds as the double root
// for every sum of two squares up to 2 * 255^2 (ComputeMagnitudesFromSmoothed's tests check
// the rounding on every sum).
inline uint16_t RoundedLength(int32_t dx, int32_t dy) {
  const int32_t squares = dx * dx + dy * dy;
  return static_cast<uint16_t>(static_cast<int32_t>(std::sqrt(static_cast<float>(squares)) + 0.5f));
}

TARQUEL_MULTIVERSION
void BandMagnitudeRow(const uint8_t* __restrict above, const uint8_t* __restrict row,
                      const uint8_t* __restrict below, int32_t width, uint16_t* __restrict out) {
  if (width == 1) {
    out[0] = RoundedLength(0, below[0] - above[0]);
    return;
  }
  out[0] = RoundedLength(row[1] - row[0], below[0] - above[0]);
  for (int32_t x = 1; x < width - 1; ++x) {
    out[x] = RoundedLength(row[x + 1] - row[x - 1], below[x] - above[x]);
  }
  out[width - 1] =
      RoundedLength(row[width - 1] - row[width - 2], below[width - 1] - above[width - 1]);
}

// The first exception any band throws; the others keep to the barriers so that no thread is
// left waiting, and the calling thread rethrows it after the join.
class FirstFailure {
 public:
  template <typename Work>
  void Run(Work&& work) {
    try {
      work();
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!failure_) {
        failure_ = std::current_exception();
      }
    }
  }
  void RethrowIfAny() {
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }

 private:
  std::mutex mutex_;
  std::exception_ptr failure_;
};

}  // namespace

void MagnitudeRowsFromSmoothed(const uint8_t* smoothed, int32_t width, int32_t height,
                               int32_t firstRow, int32_t endRow, uint16_t* magnitudes) {
  if (width <= 0 || height <= 0) {
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(width);
  for (int32_t y = std::max(firstRow, 0); y < std::min(endRow, height); ++y) {
    const uint8_t* above = smoothed + static_cast<std::size_t>(std::max(y - 1, 0)) * stride;
    const uint8_t* below =
        smoothed + static_cast<std::size_t>(std::min(y + 1, height - 1)) * stride;
    BandMagnitudeRow(above, smoothed + y * stride, below, width, magnitudes + y * stride);
  }
}

int32_t BandThreadsFor(int32_t width, int32_t height, int32_t available) {
  constexpr int64_t kLeastBandPixels = int64_t{1} << 18;
  if (width <= 0 || height <= 0) {
    return 1;
  }
  const int64_t byPixels = static_cast<int64_t>(width) * height / kLeastBandPixels;
  return static_cast<int32_t>(std::clamp<int64_t>(byPixels, 1, std::max(available, 1)));
}

bool PlanesFitInSmoothed(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return false;
  }
  return HysteresisPlaneWords(width, height) * sizeof(uint64_t) <=
         static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

std::size_t EdgeBandBufferBytes(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  return 3 * count + HysteresisPlaneWords(width, height) * sizeof(uint64_t);
}

BitPlaneLinkReport CannyDetectBands(const uint8_t* image, int32_t width, int32_t height,
                                    double sigma, double lowRatio, double highRatio,
                                    int32_t threads, const EdgeBandBuffers& buffers, uint8_t* edges,
                                    int32_t sweepCap) {
  if (width <= 0 || height <= 0) {
    return {};
  }
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (width < 3 || height < 3) {
    std::memset(edges, 0, count);
    return {};
  }
  const int32_t bands = std::clamp(threads, 1, std::max(1, height / kLeastBandRows));
  const std::size_t scratchSize = FastSmoothingScratch(width, sigma);
  // Everything a band needs is taken before any thread starts, so no band fails halfway for
  // want of memory.
  const auto scratch = std::make_unique_for_overwrite<double[]>(scratchSize * bands);
  std::vector<MagnitudeHistogram> histograms(static_cast<std::size_t>(bands),
                                             MagnitudeHistogram(kMagnitudeBins, 0));
  FirstFailure failure;
  int32_t high = 0;
  int32_t low = 0;
  BitPlaneLinkReport report;
  // The steps between the stages that need the whole picture run on one thread while the
  // others wait: after the suppression, the summed histogram's thresholds; after the
  // packing, the sweeps.
  int32_t stagesDone = 0;
  const auto betweenStages = [&]() noexcept {
    ++stagesDone;
    if (stagesDone == 3) {
      MagnitudeHistogram& histogram = histograms[0];
      for (int32_t band = 1; band < bands; ++band) {
        for (int32_t m = 0; m < kMagnitudeBins; ++m) {
          histogram[m] += histograms[band][m];
        }
      }
      PickThresholdsFromHistogram(histogram, highRatio, lowRatio, high, low);
    } else if (stagesDone == 4) {
      failure.Run([&] {
        report = SweepHysteresisPlanes(width, height, sweepCap, buffers.planes, *buffers.workList,
                                       edges);
      });
    }
  };
  std::barrier stageDone(bands, betweenStages);
  const auto runBand = [&](int32_t band) {
    const int32_t first = static_cast<int32_t>(static_cast<int64_t>(height) * band / bands);
    const int32_t end = static_cast<int32_t>(static_cast<int64_t>(height) * (band + 1) / bands);
    failure.Run([&] {
      SmoothRowsFast(image, width, height, sigma, first, end, scratch.get() + scratchSize * band,
                     buffers.smoothed);
    });
    stageDone.arrive_and_wait();
    failure.Run([&] {
      MagnitudeRowsFromSmoothed(buffers.smoothed, width, height, first, end, buffers.magnitudes);
    });
    stageDone.arrive_and_wait();
    failure.Run([&] {
      ThinRowsByIntegers(buffers.magnitudes, buffers.smoothed, width, height, first, end, edges,
                         histograms[band].data());
    });
    stageDone.arrive_and_wait();
    PackHysteresisRows(buffers.magnitudes, width, height, high, low, first, end, buffers.planes,
                       edges);
    stageDone.arrive_and_wait();
    if (!report.handedOver) {
      UnpackHysteresisRows(width, height, first, end, buffers.planes, edges);
    }
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(bands - 1));
    try {
      for (int32_t band = 1; band < bands; ++band) {
        workers.emplace_back(runBand, band);
      }
    } catch (...) {
      // The started bands wait at a barrier for all the others: the missing ones arrive for
      // good, so the started ones finish and join.
      for (int32_t missing = bands - 1 - static_cast<int32_t>(workers.size()); missing >= 0;
           --missing) {
        stageDone.arrive_and_drop();
      }
      throw;
    }
    runBand(0);
  }
  failure.RethrowIfAny();
  return report;
}

BitPlaneLinkReport CannyDetectBands(const uint8_t* image, int32_t width, int32_t height,
                                    double sigma, double lowRatio, double highRatio,
                                    int32_t threads, uint8_t* edges) {
  if (width <= 0 || height <= 0) {
    return {};
  }
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // The smoothed plane is taken in words so that the planes can share it.
  const std::size_t smoothedWords = (count + sizeof(uint64_t) - 1) / sizeof(uint64_t);
  const auto smoothed = std::make_unique_for_overwrite<uint64_t[]>(smoothedWords);
  const auto magnitudes = std::make_unique_for_overwrite<uint16_t[]>(count);
  std::unique_ptr<uint64_t[]> ownPlanes;
  if (!PlanesFitInSmoothed(width, height)) {
    ownPlanes = std::make_unique_for_overwrite<uint64_t[]>(HysteresisPlaneWords(width, height));
  }
  std::vector<std::ptrdiff_t> workList;
  const EdgeBandBuffers buffers{reinterpret_cast<uint8_t*>(smoothed.get()), magnitudes.get(),
                                ownPlanes ? ownPlanes.get() : smoothed.get(), &workList};
  return CannyDetectBands(image, width, height, sigma, lowRatio, highRatio, threads, buffers,
                          edges);
}

}  // namespace tarquel
