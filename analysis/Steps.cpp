#include "analysis/Steps.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "edge/EdgeStream.h"
#include "edge/Schedule.h"
#include "imaging/ByteFireMask.h"
#include "imaging/ByteFireMeasures.h"
#include "imaging/ByteGrey.h"
#include "imaging/ByteMorphology.h"
#include "imaging/Rules.h"
#include "imaging/ThreadStart.h"

namespace tarquel {
namespace {

// The rows of band `band` of `bands` over height rows: as even as they go, the first bands
// taking the remainder.
struct RowBand {
  int32_t first = 0;
  int32_t end = 0;
};

RowBand BandOf(int32_t band, int32_t bands, int32_t height) {
  const int32_t rows = height / bands;
  const int32_t extra = height % bands;
  const int32_t first = band * rows + std::min(band, extra);
  return {first, first + rows + (band < extra ? 1 : 0)};
}

// The band count a step works with: 1 to height (so that no band is empty), 1 for an empty
// plane.
int32_t UsableBands(int32_t bands, int32_t height) {
  return std::clamp(bands, int32_t{1}, std::max(height, int32_t{1}));
}

// Runs work(band) for every band, bands 1 .. bands - 1 on threads of their own and band 0 on
// the calling thread, which also works the bands whose thread could not be started
// (TryStartThread, imaging/ThreadStart.h). Rethrows the first exception once every band has
// finished. Throws before any band runs when the bookkeeping cannot be obtained, and never
// after, so that a step can write its result in one run without being stopped halfway by
// anything but its own work.
template <typename Work>
void RunBands(int32_t bands, const Work& work) {
  if (bands <= 1) {
    work(0);
    return;
  }
  const auto others = static_cast<std::size_t>(bands - 1);
  std::vector<int32_t> unstarted;
  unstarted.reserve(others);
  std::vector<std::thread> workers;
  workers.reserve(others);
  std::mutex mutex;
  std::exception_ptr failure;
  const auto guarded = [&](int32_t band) {
    try {
      work(band);
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!failure) {
        failure = std::current_exception();
      }
    }
  };
  for (int32_t band = 1; band < bands; ++band) {
    std::thread started = TryStartThread([&guarded, band] { guarded(band); });
    // Both within the reserved room: neither can throw.
    if (started.joinable()) {
      workers.emplace_back(std::move(started));
    } else {
      unstarted.push_back(band);
    }
  }
  guarded(0);
  for (const int32_t band : unstarted) {
    guarded(band);
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

// Runs work(offset, rows) on each band's rows (offset: the band's first cell) and folds the
// bands' results in band order with combine, from T{}. An empty plane gives T{}.
template <typename T, typename Work, typename Combine>
T ReduceBands(int32_t width, int32_t height, int32_t bands, const Work& work,
              const Combine& combine) {
  if (width <= 0 || height <= 0) {
    return T{};
  }
  bands = UsableBands(bands, height);
  std::vector<T> results(static_cast<std::size_t>(bands), T{});
  RunBands(bands, [&](int32_t band) {
    const RowBand rows = BandOf(band, bands, height);
    const std::size_t at = static_cast<std::size_t>(rows.first) * static_cast<std::size_t>(width);
    results[static_cast<std::size_t>(band)] = work(at, rows.end - rows.first);
  });
  T total{};
  for (const T& result : results) {
    total = combine(total, result);
  }
  return total;
}

// The rows a band's serial morphology needs, two beyond its own on either side: the
// dilations' one-cell frame after two passes, the erosion's two-cell frame after one.
constexpr int32_t kMorphologyHalo = 2;
static_assert(kMorphologyHalo >= kDilationFrame + kColorDilations - 1);
static_assert(kMorphologyHalo >= kErosionFrame);

// A band's rows with their halo, clipped to the plane, and where they sit in the scratch.
struct HaloBand {
  RowBand own;
  int32_t first = 0;   // first row copied
  int32_t end = 0;     // one past the last row copied
  std::size_t at = 0;  // offset of the copy in the scratch
};

// Runs the serial operator `serial` on every band's copy with halo and copies the bands' own
// rows back once all of them succeeded. Returns the 255 cells of the result.
template <typename Serial>
int64_t MorphologyOnBands(uint8_t* mask, int32_t width, int32_t height, ReusableBuffer& scratch,
                          int32_t bands, const Serial& serial) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  const std::size_t stride = static_cast<std::size_t>(width);
  std::vector<HaloBand> layout(static_cast<std::size_t>(bands));
  std::size_t total = 0;
  for (int32_t band = 0; band < bands; ++band) {
    HaloBand& halo = layout[static_cast<std::size_t>(band)];
    halo.own = BandOf(band, bands, height);
    halo.first = std::max(halo.own.first - kMorphologyHalo, int32_t{0});
    halo.end = std::min(halo.own.end + kMorphologyHalo, height);
    halo.at = total;
    total += static_cast<std::size_t>(halo.end - halo.first) * stride;
  }
  uint8_t* const copies = scratch.Reserve<uint8_t>(total);
  // Every band reads the mask before any band writes it.
  RunBands(bands, [&](int32_t band) {
    const HaloBand& halo = layout[static_cast<std::size_t>(band)];
    uint8_t* const copy = copies + halo.at;
    std::memcpy(copy, mask + static_cast<std::size_t>(halo.first) * stride,
                static_cast<std::size_t>(halo.end - halo.first) * stride);
    serial(copy, width, halo.end - halo.first);
  });
  std::vector<int64_t> marked(static_cast<std::size_t>(bands), 0);
  RunBands(bands, [&](int32_t band) {
    const HaloBand& halo = layout[static_cast<std::size_t>(band)];
    const uint8_t* const own =
        copies + halo.at + static_cast<std::size_t>(halo.own.first - halo.first) * stride;
    const int32_t rows = halo.own.end - halo.own.first;
    std::memcpy(mask + static_cast<std::size_t>(halo.own.first) * stride, own,
                static_cast<std::size_t>(rows) * stride);
    marked[static_cast<std::size_t>(band)] = CountSetBytes(own, width, rows);
  });
  int64_t sum = 0;
  for (int64_t count : marked) {
    sum += count;
  }
  return sum;
}

}  // namespace

PassPixels::PassPixels(const Picture& picture, int32_t width, int32_t height)
    : width_(std::max(width, int32_t{0})), height_(std::max(height, int32_t{0})) {
  const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  if (width_ == picture.width() && height_ == picture.height() &&
      (picture.pixels() != nullptr || count == 0)) {
    pixels_ = picture.pixels();
    return;
  }
  // Any other pass reads through GetPixel, so that reads outside the picture keep the holder
  // as the grid path's image pass does.
  gathered_.resize(count);
  ForEachPixel(picture, width_, height_, [&](int32_t x, int32_t y, Argb pixel) {
    gathered_[static_cast<std::size_t>(y) * width_ + x] = pixel;
  });
  pixels_ = gathered_.data();
}

int64_t BuildFireMaskPlane(const PassPixels& pixels, uint8_t* mask) {
  return ConvertArgbToFireMaskCounted(pixels.data(), pixels.width(), pixels.height(), mask);
}

int64_t DilateFireMaskPlane(uint8_t* mask, int32_t width, int32_t height) {
  static_assert(kColorDilations >= 1);
  for (int32_t i = 1; i < kColorDilations; ++i) {
    DilateMaskBytes(mask, width, height);
  }
  return DilateMaskBytesCounted(mask, width, height);
}

int32_t ErodeAndMeasureFireMaskPlane(uint8_t* mask, int32_t width, int32_t height) {
  static_assert(kColorErosions >= 1);
  for (int32_t i = 1; i < kColorErosions; ++i) {
    ErodeMaskBytes(mask, width, height);
  }
  return ErodeMaskBytesMeasured(mask, width, height);
}

int32_t MeasureFireMaskPlane(const uint8_t* mask, int32_t width, int32_t height) {
  return MeasureFireMaskBytes(mask, width, height);
}

void BuildGreyPlane(const PassPixels& pixels, uint8_t* grey) {
  ConvertArgbToGrey(pixels.data(), pixels.width(), pixels.height(), grey);
}

void DetectEdgePlane(const uint8_t* grey, int32_t width, int32_t height, uint8_t* edges,
                     EdgeWorkspace& workspace) {
  CannyDetectBytes(grey, width, height, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio,
                   EdgeBandsFor(workspace.threads, width, height), workspace, edges);
}

ShapeEvidence ExamineEdgePlane(const uint8_t* edges, int32_t width, int32_t height) {
  return ExamineFlameShapeBytes(edges, width, height);
}

int64_t CountMarkedCells(const uint8_t* plane, int32_t width, int32_t height) {
  return CountSetBytes(plane, width, height);
}

void BuildGreyPlaneBands(const PassPixels& pixels, uint8_t* grey, int32_t bands) {
  const int32_t width = pixels.width();
  const int32_t height = pixels.height();
  if (width <= 0 || height <= 0) {
    return;
  }
  bands = UsableBands(bands, height);
  RunBands(bands, [&](int32_t band) {
    const RowBand rows = BandOf(band, bands, height);
    const std::size_t at = static_cast<std::size_t>(rows.first) * static_cast<std::size_t>(width);
    ConvertArgbToGrey(pixels.data() + at, width, rows.end - rows.first, grey + at);
  });
}

int64_t BuildFireMaskPlaneBands(const PassPixels& pixels, uint8_t* mask, int32_t bands) {
  const int32_t width = pixels.width();
  return ReduceBands<int64_t>(
      width, pixels.height(), bands,
      [&](std::size_t at, int32_t rows) {
        return ConvertArgbToFireMaskCounted(pixels.data() + at, width, rows, mask + at);
      },
      std::plus<>());
}

int64_t CountMarkedCellsBands(const uint8_t* plane, int32_t width, int32_t height, int32_t bands) {
  return ReduceBands<int64_t>(
      width, height, bands,
      [&](std::size_t at, int32_t rows) { return CountSetBytes(plane + at, width, rows); },
      std::plus<>());
}

int32_t MeasureFireMaskPlaneBands(const uint8_t* mask, int32_t width, int32_t height,
                                  int32_t bands) {
  return ReduceBands<int32_t>(
      width, height, bands,
      [&](std::size_t at, int32_t rows) { return MeasureFireMaskBytes(mask + at, width, rows); },
      [](int32_t measure, int32_t sum) { return WrappingSum(measure, sum); });
}

int64_t DilateFireMaskPlaneBands(uint8_t* mask, int32_t width, int32_t height,
                                 ReusableBuffer& scratch, int32_t bands) {
  bands = UsableBands(bands, height);
  if (bands == 1) {
    return DilateFireMaskPlane(mask, width, height);
  }
  return MorphologyOnBands(mask, width, height, scratch, bands,
                           [](uint8_t* rows, int32_t w, int32_t h) {
                             for (int32_t i = 0; i < kColorDilations; ++i) {
                               DilateMaskBytes(rows, w, h);
                             }
                           });
}

int64_t ErodeMaskPlaneOnceBands(uint8_t* mask, int32_t width, int32_t height,
                                ReusableBuffer& scratch, int32_t bands) {
  bands = UsableBands(bands, height);
  if (bands == 1) {
    ErodeMaskBytes(mask, width, height);
    return CountMarkedCells(mask, width, height);
  }
  return MorphologyOnBands(mask, width, height, scratch, bands, ErodeMaskBytes);
}

}  // namespace tarquel
