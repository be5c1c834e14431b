#pragma once
// The plain edge detector, the reference that the product's detector (edge/EdgeStream.h) is
// held against bit for bit: Gaussian smoothing, central differences, rounded magnitudes,
// interpolating non-maximum suppression, thresholds from the magnitude histogram and
// 8-connected hysteresis, one whole-picture stage after another, each as readable as it goes.
// Every image is row-major, width x height, pixel (x, y) at index y * width + x; the caller
// supplies every buffer at that size.

#include <cstddef>
#include <cstdint>
#include <vector>

// The detector's settings (kEdgeSigma, the two ratios, kKernelPi, the marks, kMagnitudeBins)
// and its rules live in imaging/Rules.h.
#include "imaging/Rules.h"

namespace tarquel::reference {

// Runs every stage on a grey image (0..255) and writes the edge map into edges: 255 on edge
// pixels, 0 elsewhere, nothing on the border. Ratios low first, then high. Pictures narrower
// or shorter than 3 pixels give all 0; an empty one writes nothing.
void CannyDetect(const uint8_t* image, int32_t width, int32_t height, double sigma, double lowRatio,
                 double highRatio, uint8_t* edges);

// Separable smoothing with the kernel of BuildGaussianKernel (edge/GaussianKernel.h): a row
// pass kept in doubles, then a column pass whose weighted sum is
// truncated before it is divided by the weight total and truncated again. Taps outside the
// picture are skipped, not clamped. Writes every byte of smoothed.
void SmoothSeparable(const uint8_t* image, int32_t width, int32_t height, double sigma,
                     uint8_t* smoothed);

// Undivided central differences of the smoothed bytes into dx and dy (-255..255), one-sided
// in the first and last column (x) and row (y); 0 along an axis of one pixel.
void ComputeDifferences(const uint8_t* smoothed, int32_t width, int32_t height, int32_t* dx,
                        int32_t* dy);

// Magnitude = integer part of sqrt(dx * dx + dy * dy) + 0.5, squares in integers; 0..361 for
// differences in -255..255, the only range it is meant for.
void ComputeMagnitude(const int32_t* dx, const int32_t* dy, int32_t width, int32_t height,
                      int32_t* magnitudes);

// Non-maximum suppression: kCandidateMark where the magnitude is not less (>=) than the
// magnitudes interpolated on both sides along the gradient, 0 elsewhere; the border is 0.
// A pixel of magnitude 0, or with both differences 0, is never a candidate.
void ThinByNonMaxima(const int32_t* magnitudes, const int32_t* dx, const int32_t* dy, int32_t width,
                     int32_t height, uint8_t* candidates);

// Hysteresis: turns the candidate image (0/128) into the edge map (0/255) in place, keeping
// the candidates 8-connected through candidates >= low to one >= high. Ratios low first.
// Every candidate must lie off the border, as ThinByNonMaxima leaves them.
void LinkStrongEdges(const int32_t* magnitudes, int32_t width, int32_t height, double lowRatio,
                     double highRatio, uint8_t* edges);

// Thresholds from the 1024-bin histogram of the candidates' magnitudes. Ratios high first;
// high before low in the results. high is at least 1 and never passes the bin just below the
// highest non-empty bin. Candidates whose magnitude lies outside 0..kMagnitudeBins - 1 are
// not counted.
void PickThresholds(const int32_t* magnitudes, int32_t width, int32_t height, int32_t& high,
                    int32_t& low, const uint8_t* edges, double highRatio, double lowRatio);

// Marks kEdgeMark on every candidate reachable from (x, y) through 8-connected candidates of
// magnitude >= low; the caller marks (x, y) itself first. Row before column. Follows with a
// work list, so a chain of any length needs no deep recursion. (x, y) and every candidate
// must lie off the border.
void FollowWeakEdges(int32_t y, int32_t x, int32_t low, uint8_t* edges, const int32_t* magnitudes,
                     int32_t width);

// The same, with the caller's work list (pixel indices), so that many follows share one
// allocation. Its contents on entry are discarded; it is empty on return.
void FollowWeakEdges(int32_t y, int32_t x, int32_t low, uint8_t* edges, const int32_t* magnitudes,
                     int32_t width, std::vector<std::ptrdiff_t>& workList);

}  // namespace tarquel::reference
