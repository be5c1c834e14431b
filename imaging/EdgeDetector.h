#pragma once
// The edge detector: Gaussian smoothing, central differences, rounded magnitudes,
// interpolating non-maximum suppression, thresholds from the magnitude histogram and
// 8-connected hysteresis. Every image is row-major, width x height, pixel (x, y) at index
// y * width + x; the caller supplies every buffer at that size.

#include <cstdint>
#include <vector>

namespace tarquel {

inline constexpr double kEdgeSigma = 0.4;
inline constexpr double kLowThresholdRatio = 0.4;
inline constexpr double kHighThresholdRatio = 0.79;
// The value of pi in the kernel's normalising factor: five decimals, not the library's pi.
inline constexpr double kKernelPi = 3.14159;
inline constexpr uint8_t kCandidateMark = 128;
inline constexpr uint8_t kEdgeMark = 255;
inline constexpr int32_t kMagnitudeBins = 1024;

// Runs every stage on a grey image (0..255) and writes the edge map into edges: 255 on edge
// pixels, 0 elsewhere, nothing on the border. Ratios low first, then high. Pictures narrower
// or shorter than 3 pixels give all 0.
void CannyDetect(const uint8_t* image, int32_t width, int32_t height, double sigma,
                 double lowRatio, double highRatio, uint8_t* edges);

// The normalised kernel of 2 * ceil(3 * sigma) + 1 taps (entry i weighs offset i - length / 2),
// built with kKernelPi; the weights sum to 1. sigma must be positive.
std::vector<double> BuildGaussianKernel(double sigma);

// Separable smoothing: a row pass kept in doubles, then a column pass whose weighted sum is
// truncated before it is divided by the weight total and truncated again. Taps outside the
// picture are skipped, not clamped. Writes every byte of smoothed.
void SmoothSeparable(const uint8_t* image, int32_t width, int32_t height, double sigma,
                     uint8_t* smoothed);

// Undivided central differences, one-sided in the first and last column (x) and row (y).
void ComputeDifferences(const uint8_t* smoothed, int32_t width, int32_t height, int32_t* dx,
                        int32_t* dy);

// Magnitude = integer part of sqrt(dx * dx + dy * dy) + 0.5; 0..361.
void ComputeMagnitude(const int32_t* dx, const int32_t* dy, int32_t width, int32_t height,
                      int32_t* magnitudes);

// Non-maximum suppression: kCandidateMark where the magnitude is not less (>=) than the
// magnitudes interpolated on both sides along the gradient, 0 elsewhere; the border is 0.
void ThinByNonMaxima(const int32_t* magnitudes, const int32_t* dx, const int32_t* dy,
                     int32_t width, int32_t height, uint8_t* candidates);

// Hysteresis: turns the candidate image (0/128) into the edge map (0/255) in place. Ratios
// low first.
void LinkStrongEdges(const int32_t* magnitudes, int32_t width, int32_t height, double lowRatio,
                     double highRatio, uint8_t* edges);

// Thresholds from the 1024-bin histogram of the candidates' magnitudes. Ratios high first;
// high before low in the results. high is at least 1 and never passes the bin just below the
// highest non-empty bin.
void PickThresholds(const int32_t* magnitudes, int32_t width, int32_t height, int32_t& high,
                    int32_t& low, const uint8_t* edges, double highRatio, double lowRatio);

// Marks kEdgeMark on every candidate reachable from (x, y) through 8-connected candidates of
// magnitude >= low. Row before column. Follows with a work list, so a chain of any length
// needs no deep recursion. (x, y) must be an interior pixel.
void FollowWeakEdges(int32_t y, int32_t x, int32_t low, uint8_t* edges, const int32_t* magnitudes,
                     int32_t width);

}  // namespace tarquel
