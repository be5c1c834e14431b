#pragma once
// Inputs of the edge detector's later stages, for the tests that hold the fast kernels against
// the reference stages: a grey picture taken through the reference stages up to the candidate
// image, candidate images drawn directly (combs, spirals, noise), and the reference linking
// with given thresholds.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "edge/EdgePlanes.h"
#include "edge/EdgeStream.h"
#include "reference/EdgeDetector.h"

namespace tarquel::testing {

// The detection of a grey plane that is all there, in the buffers given: an EdgeStream told
// every row at once, as CannyDetectBytes runs it in a workspace's buffers.
inline BitPlaneLinkReport DetectWhole(const uint8_t* grey, int32_t width, int32_t height,
                                      double sigma, double lowRatio, double highRatio,
                                      int32_t bands, const EdgeBandBuffers& buffers, uint8_t* edges,
                                      int32_t sweepCap = kDefaultSweepCap) {
  EdgeStream stream(grey, width, height, sigma, lowRatio, highRatio, bands, buffers, edges,
                    sweepCap);
  stream.RowsReady(height);
  return stream.Finish();
}

// The same in buffers of its own.
inline BitPlaneLinkReport DetectWhole(const uint8_t* grey, int32_t width, int32_t height,
                                      double sigma, double lowRatio, double highRatio,
                                      int32_t bands, uint8_t* edges,
                                      int32_t sweepCap = kDefaultSweepCap) {
  EdgeWorkspace workspace;
  return CannyDetectBytes(grey, width, height, sigma, lowRatio, highRatio, bands, workspace, edges,
                          sweepCap);
}

// The reference stages of one picture up to the thresholds.
struct ReferenceStages {
  std::vector<uint8_t> smoothed;
  std::vector<uint16_t> magnitudes;
  std::vector<uint8_t> candidates;
  MagnitudeHistogram histogram;
  int32_t high = 0;
  int32_t low = 0;

  ReferenceStages(const std::vector<uint8_t>& image, int32_t width, int32_t height, double sigma,
                  double lowRatio, double highRatio)
      : smoothed(image.size()), magnitudes(image.size()), candidates(image.size()) {
    const std::size_t count = image.size();
    std::vector<int32_t> dx(count), dy(count), wide(count);
    reference::SmoothSeparable(image.data(), width, height, sigma, smoothed.data());
    reference::ComputeDifferences(smoothed.data(), width, height, dx.data(), dy.data());
    reference::ComputeMagnitude(dx.data(), dy.data(), width, height, wide.data());
    reference::ThinByNonMaxima(wide.data(), dx.data(), dy.data(), width, height, candidates.data());
    magnitudes.assign(wide.begin(), wide.end());
    histogram.assign(kMagnitudeBins, 0);
    for (std::size_t i = 0; i < count; ++i) {
      if (candidates[i] == kCandidateMark && wide[i] < kMagnitudeBins) {
        ++histogram[wide[i]];
      }
    }
    reference::PickThresholds(wide.data(), width, height, high, low, candidates.data(), highRatio,
                              lowRatio);
  }
};

// LinkStrongEdges with the thresholds given instead of picked: every candidate at or above
// high starts a follow through candidates at or above low.
inline std::vector<uint8_t> ReferenceLink(const std::vector<uint8_t>& candidates,
                                          const std::vector<uint16_t>& magnitudes, int32_t width,
                                          int32_t height, int32_t high, int32_t low) {
  std::vector<uint8_t> edges = candidates;
  const std::vector<int32_t> wide(magnitudes.begin(), magnitudes.end());
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      if (edges[i] == kCandidateMark && wide[i] >= high) {
        edges[i] = kEdgeMark;
        reference::FollowWeakEdges(y, x, low, edges.data(), wide.data(), width);
      }
    }
  }
  for (uint8_t& e : edges) {
    e = e == kEdgeMark ? kEdgeMark : 0;
  }
  return edges;
}

// A candidate image with its magnitudes: pixels drawn as candidates of a weak magnitude (10),
// strong seeds (100), to be linked with high 50 and low 5.
struct CandidateField {
  static constexpr uint16_t kWeak = 10;
  static constexpr uint16_t kStrong = 100;
  static constexpr int32_t kHigh = 50;
  static constexpr int32_t kLow = 5;

  int32_t width;
  int32_t height;
  std::vector<uint8_t> candidates;
  std::vector<uint16_t> magnitudes;

  CandidateField(int32_t w, int32_t h)
      : width(w),
        height(h),
        candidates(static_cast<std::size_t>(w) * h, 0),
        magnitudes(static_cast<std::size_t>(w) * h, 0) {}

  void Set(int32_t x, int32_t y, uint16_t magnitude) {
    const std::size_t i = static_cast<std::size_t>(y) * width + x;
    candidates[i] = kCandidateMark;
    magnitudes[i] = magnitude;
  }
};

// A serpentine: `teeth` columns two apart, each joined to the next alternately at the bottom
// and at the top, with a strong seed at the top of the first. Every tooth turns the path's
// vertical direction, so the sweeps needed grow with the teeth.
inline CandidateField Comb(int32_t teeth, int32_t height) {
  CandidateField field(2 * teeth + 3, height);
  for (int32_t t = 0; t < teeth; ++t) {
    const int32_t x = 2 + 2 * t;
    for (int32_t y = 1; y <= height - 2; ++y) {
      field.Set(x, y, CandidateField::kWeak);
    }
    if (t + 1 < teeth) {
      field.Set(x + 1, t % 2 == 0 ? height - 2 : 1, CandidateField::kWeak);
    }
  }
  field.Set(2, 1, CandidateField::kStrong);
  return field;
}

// A rectangular spiral inward from (1, 1), rings two apart, seeded at its outer end.
inline CandidateField Spiral(int32_t width, int32_t height) {
  CandidateField field(width, height);
  int32_t x0 = 1, y0 = 1, x1 = width - 2, y1 = height - 2;
  int32_t startX = x0;
  while (x0 <= x1 && y0 <= y1) {
    for (int32_t x = startX; x <= x1; ++x)
      field.Set(x, y0, CandidateField::kWeak);
    for (int32_t y = y0; y <= y1; ++y)
      field.Set(x1, y, CandidateField::kWeak);
    if (y1 - y0 < 4 || x1 - x0 < 4)
      break;
    for (int32_t x = x1; x >= x0; --x)
      field.Set(x, y1, CandidateField::kWeak);
    for (int32_t y = y1; y >= y0 + 2; --y)
      field.Set(x0, y, CandidateField::kWeak);
    startX = x0;
    x0 += 2;
    y0 += 2;
    x1 -= 2;
    y1 -= 2;
  }
  field.Set(1, 1, CandidateField::kStrong);
  return field;
}

// Candidates scattered off the border at the given percentage, magnitudes 0..361, and a few
// 255 bytes (which the linking keeps but never passes through).
inline CandidateField ScatteredCandidates(std::mt19937& random, int32_t width, int32_t height,
                                          int percent) {
  CandidateField field(width, height);
  std::uniform_int_distribution<int> roll(0, 99);
  std::uniform_int_distribution<int> magnitude(0, 361);
  for (int32_t y = 1; y < height - 1; ++y) {
    for (int32_t x = 1; x < width - 1; ++x) {
      if (roll(random) < percent) {
        field.Set(x, y, static_cast<uint16_t>(magnitude(random)));
      } else if (roll(random) == 0) {
        field.candidates[static_cast<std::size_t>(y) * width + x] = kEdgeMark;
      }
    }
  }
  return field;
}

}  // namespace tarquel::testing
