/*
 * Checks the in-place matrix inversion against a hand-worked inverse, a product with the source
 * matrix and orders it must refuse, then the noise generator against a copy of its recurrence.
 * Matrices are flat arrays in row order, and the call returns 0 on success or -1 on failure. The
 * inversion overwrites its input, so a test that needs the source keeps a copy.
 */
#include "engine/framework/LinearAlgebra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/framework/GuardNoise.h"

namespace {

using AudioEngine::GaussJordanInvert;

TEST(GaussJordanInvert, TridiagonalGivesItsExactInverse) {
  double a[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
  ASSERT_EQ(GaussJordanInvert(a, 3), 0);
  // The inverse is the adjugate over the determinant 18.
  const double expected[9] = {11, -4, 1, -4, 8, -2, 1, -2, 5};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a[i], expected[i] / 18.0, 1e-15) << i;
}

TEST(GaussJordanInvert, PivotingInvertsWhatAPlainEliminationCannot) {
  // A zero first pivot and a permutation: only full pivoting gets through.
  const double source[16] = {0, 2, 0, 1, 1, 0, 3, 0, 0, 0, 0, 5, 4, 1, 0, 2};
  double a[16];
  for (int i = 0; i < 16; ++i) a[i] = source[i];
  ASSERT_EQ(GaussJordanInvert(a, 4), 0);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      // Entry (r, c) of source times inverse, which must be the identity; multiplying back needs
      // no hand-worked inverse.
      for (int k = 0; k < 4; ++k) sum += source[r * 4 + k] * a[k * 4 + c];
      EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-14) << r << "," << c;
    }
  }
}

TEST(GaussJordanInvert, SingularAndOutOfRangeOrdersFail) {
  double zeroRow[9] = {1, 2, 3, 0, 0, 0, 4, 5, 6};
  EXPECT_EQ(GaussJordanInvert(zeroRow, 3), -1);
  double dependent[4] = {1, 2, 2, 4};
  EXPECT_EQ(GaussJordanInvert(dependent, 2), -1);
  double one[1] = {4};
  EXPECT_EQ(GaussJordanInvert(one, 0), -1);
  EXPECT_EQ(GaussJordanInvert(one, 17), -1);
  ASSERT_EQ(GaussJordanInvert(one, 1), 0);
  // The 4 survived both refused orders, so order 1 gives 1 / 4.
  EXPECT_EQ(one[0], 0.25);
}

TEST(GuardNoise, FollowsItsLawFromZeroAndStaysWithinBounds) {
  AudioEngine::AntiDenormalNoiseState noise;
  EXPECT_EQ(noise.Value(), 0u);
  // First step from 0: s = 12345, r = 12345.
  EXPECT_DOUBLE_EQ(noise.Next(), (12345.0 / 536870912.0 - 1.0) * 1e-20);
  EXPECT_EQ(noise.Value(), 12345u);
  std::uint32_t s = 12345;
  double low = 1, high = -1;
  for (int i = 0; i < 100000; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so this mirrors the generator's state step by step.
    s = s * 1103515245u + 12345u;
    const double v = noise.Next();
    ASSERT_EQ(noise.Value(), s);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  EXPECT_GE(low, -1e-20);
  EXPECT_LT(high, 1e-20);
  EXPECT_LT(low, -0.9e-20);
  EXPECT_GT(high, 0.9e-20);
}

}  // namespace
