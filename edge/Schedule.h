#pragma once
// How the edge detector shares out its work: the rows it walks at a time, the bands it splits a
// picture into, the threads a picture is worth and the sweeps of the hysteresis before it hands
// over to the follow. The one place these are set; none of them changes an edge pixel, only
// how fast and in how much memory the map is made.

#include <algorithm>
#include <cstdint>

namespace tarquel {

// The rows a band's walker smooths, takes the magnitudes of and suppresses at a time, while
// they are still in the cache (EdgeRowWalker; fast-kernel-bench's Fast/Walk/chunk:N compares
// the sizes).
inline constexpr int32_t kEdgeChunkRows = 32;

// The fewest rows a band is given: below that a thread's start costs more than its rows.
inline constexpr int32_t kLeastBandRows = 16;

// The pixels worth a band of their own: more, thinner bands gained nothing measurable on an idle
// machine, and every band is one more thread that a busy machine can deschedule while the
// others wait for it at a stage's barrier.
inline constexpr int64_t kPixelsPerEdgeBand = int64_t{1} << 19;

// A picture of at least kPixelsPerEdgeBand pixels gets two bands at least: while it decodes,
// the second thread runs the edge stages of the rows decoded so far (EdgeStream).
inline constexpr int32_t kFewestSharedBands = 2;

// The sweeps after which the hysteresis hands over to the follow. The shared photos settle in
// 5 to 13 sweeps. A sweep over a picture whose every row changes costs about 0.12 ms per
// megapixel, so on a comb (a sweep per tooth) the 32 sweeps before the hand-over cost less
// than the follow that finishes the job.
inline constexpr int32_t kDefaultSweepCap = 32;

// The bands (one thread each, the caller's own among them) that one picture of `pixels` pixels
// is detected on when `granted` CPUs are its to use: one per kPixelsPerEdgeBand pixels, two
// from kPixelsPerEdgeBand pixels on, one below, and never more than granted (0 or below counts
// as 1). The window's commands and tarquel-scan both take their bands from here; the edge map
// is the same whatever the count.
constexpr int32_t EdgeBandsFor(int32_t granted, int64_t pixels) {
  const int64_t worth = pixels < kPixelsPerEdgeBand
                            ? 1
                            : std::max<int64_t>(pixels / kPixelsPerEdgeBand, kFewestSharedBands);
  return static_cast<int32_t>(std::clamp<int64_t>(worth, 1, std::max(granted, int32_t{1})));
}

// The same for a width x height picture (a negative side counts as 0).
constexpr int32_t EdgeBandsFor(int32_t granted, int32_t width, int32_t height) {
  return EdgeBandsFor(granted, int64_t{std::max(width, int32_t{0})} * std::max(height, int32_t{0}));
}

}  // namespace tarquel
