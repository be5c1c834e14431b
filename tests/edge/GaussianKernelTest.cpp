/*
 * Checks the weights of BuildGaussianKernel: their count and shape for several sigmas, their exact
 * values at kEdgeSigma, and the one-tap kernel that a sigma of zero, a negative one or NaN must
 * give.
 */
#include "edge/GaussianKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "imaging/Rules.h"

namespace tarquel {
namespace {

TEST(BuildGaussianKernel, LengthIsTwiceTheCeilingOfThreeSigmaPlusOne) {
  struct Row {
    double sigma;
    std::size_t length;
  };
  // Sigmas close to where the ceiling steps: 3 * 0.33 = 0.99 rounds up to 1 and gives 3 taps,
  // while 3 * 1.01 = 3.03 rounds up to 4 and gives 9.
  for (const Row& row : {Row{0.33, 3}, Row{0.4, 5}, Row{1.0, 7}, Row{1.01, 9}}) {
    const std::vector<double> kernel = BuildGaussianKernel(row.sigma);
    ASSERT_EQ(kernel.size(), row.length) << "sigma " << row.sigma;
    double sum = 0;
    for (std::size_t i = 0; i < kernel.size(); ++i) {
      EXPECT_EQ(kernel[i], kernel[kernel.size() - 1 - i]) << "sigma " << row.sigma << " tap " << i;
      // The rise is tested up to the middle tap; the symmetry check above covers the fall.
      if (i > 0 && i <= kernel.size() / 2) {
        EXPECT_LT(kernel[i - 1], kernel[i]) << "sigma " << row.sigma << " tap " << i;
      }
      sum += kernel[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-15) << "sigma " << row.sigma;
  }
}

TEST(BuildGaussianKernel, DefaultSigmaGivesExactWeights) {
  const std::vector<double> kernel = BuildGaussianKernel(kEdgeSigma);
  // Hexadecimal literals spell each double exactly, so no decimal rounding can blur the
  // comparison.
  const std::vector<double> expected = {0x1.cbc6f0363e1efp-19, 0x1.4adaf8877b345p-5,
                                        0x1.d6a3bb0b987e4p-1, 0x1.4adaf8877b345p-5,
                                        0x1.cbc6f0363e1efp-19};
  ASSERT_EQ(kernel.size(), expected.size());
  for (std::size_t i = 0; i < kernel.size(); ++i) {
    EXPECT_EQ(kernel[i], expected[i]) << "tap " << i;
  }
}

TEST(BuildGaussianKernel, SigmaOfZeroOrBelowGivesOneTap) {
  for (const double sigma : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(BuildGaussianKernel(sigma), std::vector<double>{1.0}) << "sigma " << sigma;
  }
}

}  // namespace
}  // namespace tarquel
