#pragma once
// The edge detector's smoothing kernel.

#include <vector>

namespace tarquel {

// The normalised kernel of 2 * ceil(3 * sigma) + 1 taps (entry i weighs offset i - length / 2),
// built with kKernelPi (imaging/Rules.h); the weights sum to 1 up to rounding. The length of
// the vector is the kernel length. A sigma of 0 or below (or NaN) gives the one-tap kernel {1}.
std::vector<double> BuildGaussianKernel(double sigma);

}  // namespace tarquel
