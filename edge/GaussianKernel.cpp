#include "edge/GaussianKernel.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "imaging/Rules.h"

namespace tarquel {

std::vector<double> BuildGaussianKernel(double sigma) {
  // A sigma of 0 or below (or NaN) would give no taps or weights of 0 / 0; the one-tap
  // kernel, the limit of ever narrower kernels, leaves the picture as it is.
  if (!(sigma > 0.0)) {
    return {1.0};
  }
  const int32_t length = static_cast<int32_t>(2.0 * std::ceil(kKernelRadiusPerSigma * sigma) + 1.0);
  const int32_t centre = length / 2;
  const double normaliser = std::sqrt(2.0 * kKernelPi) * sigma;
  std::vector<double> kernel(static_cast<std::size_t>(length));
  double sum = 0.0;
  for (int32_t i = 0; i < length; ++i) {
    const double distance = static_cast<double>(i - centre);
    kernel[i] = std::exp(-0.5 * distance * distance / (sigma * sigma)) / normaliser;
    sum += kernel[i];
  }
  for (double& weight : kernel) {
    weight /= sum;
  }
  return kernel;
}

}  // namespace tarquel
