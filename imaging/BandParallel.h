#pragma once
// The edge detector's fast path on row bands, one thread per band: CannyDetect's edge map,
// bit for bit, from the fast kernels (FastSmoothing, IntegerSuppression, BitPlaneHysteresis).
//
// Smoothing, magnitudes and suppression are local: each band walks its rows in chunks
// (EdgeRowWalker), smoothing the few rows beyond them that it reads again itself, so the bands
// never wait for each other; a whole-picture call is an EdgeStream told every row at once
// (imaging/EdgeStream.h). The candidates' histogram is counted per band and summed. The
// hysteresis planes are packed and unpacked by the bands; the sweeps are global and run on
// one thread between the two (the others wait).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/BitPlaneHysteresis.h"

namespace tarquel {

// The planes one detection works in, for a width x height picture; none of them may be the
// image or the edge map. planes may take the smoothed plane's own memory when that holds
// HysteresisPlaneWords(width, height) words (PlanesFitInSmoothed). The chunk walker keeps its
// smoothed rows and magnitudes in rings of its own, so the detector writes neither plane
// itself: the smoothed plane is only the planes' room, and the magnitudes are written only
// when the thresholds exceed what the candidates' codes hold (above 255, so on pictures of
// the strongest edges), untouched pages otherwise.
struct EdgeBandBuffers {
  uint8_t* smoothed = nullptr;                      // width * height bytes
  uint16_t* magnitudes = nullptr;                   // width * height 16-bit magnitudes
  uint64_t* planes = nullptr;                       // HysteresisPlaneWords(width, height) words
  std::vector<std::ptrdiff_t>* workList = nullptr;  // the follow's, after a hand-over only
};

// Whether the hysteresis planes fit in the smoothed plane of a width x height picture: so they
// do from a width of 16 on.
bool PlanesFitInSmoothed(int32_t width, int32_t height);

// Bytes of EdgeBandBuffers for a width x height picture (the work list aside), the planes
// counted on their own.
std::size_t EdgeBandBufferBytes(int32_t width, int32_t height);

// Runs every stage on a grey image (0..255) and writes into edges what CannyDetect writes for
// the same arguments: 255 on edge pixels, 0 elsewhere; pictures narrower or shorter than 3
// pixels give all 0, an empty one writes nothing. Ratios low first. threads (1 or more; 0 or
// below counts as 1) is the number of bands, at most one per 16 rows; the calling thread
// works one band itself. sweepCap is the hysteresis's (BitPlaneHysteresis.h). Returns what the
// hysteresis did. Throws std::bad_alloc, or
// std::system_error when a thread cannot be started.
BitPlaneLinkReport CannyDetectBands(const uint8_t* image, int32_t width, int32_t height,
                                    double sigma, double lowRatio, double highRatio,
                                    int32_t threads, const EdgeBandBuffers& buffers, uint8_t* edges,
                                    int32_t sweepCap = kDefaultSweepCap);

// The same with buffers of its own, for callers that do not keep any.
BitPlaneLinkReport CannyDetectBands(const uint8_t* image, int32_t width, int32_t height,
                                    double sigma, double lowRatio, double highRatio,
                                    int32_t threads, uint8_t* edges);

// The thread count worth asking of CannyDetectBands for a width x height picture when
// `available` threads are free: one per 256 K pixels at most, since a band's thread costs
// tens of microseconds to start and wait for; at least 1.
int32_t BandThreadsFor(int32_t width, int32_t height, int32_t available);

// One row of ComputeMagnitudesFromSmoothed's magnitudes (width of them) from the smoothed row
// and the rows above and below it (the row itself where the picture ends).
void MagnitudeRowFromSmoothed(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                              int32_t width, uint16_t* magnitudes);

// Rows firstRow .. endRow - 1 of ComputeMagnitudesFromSmoothed's magnitudes (clipped to the
// picture), reading the smoothed rows next to them.
void MagnitudeRowsFromSmoothed(const uint8_t* smoothed, int32_t width, int32_t height,
                               int32_t firstRow, int32_t endRow, uint16_t* magnitudes);

}  // namespace tarquel
