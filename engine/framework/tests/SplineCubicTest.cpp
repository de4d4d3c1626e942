/*
 * Checks the single-precision splines against hand-worked values, a double-precision spline and
 * their own plain search, and a set of 2 by 2 matrix routines against their definitions. The diode
 * points feed most of the spline tests: the float spline takes them with a shear argument, while
 * the double one gets points already sheared, so both describe the same curve. A spline is built
 * before it is evaluated, and a refused build must leave it as it was. Random inputs come from
 * fixed seeds, so a failure can be repeated.
 */
#include "engine/framework/SplineCubic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/framework/Curve.h"
#include "engine/framework/KMethodKit.h"

namespace {

using namespace AudioEngine::AudioMath;

struct SplineFloatPoints {
  std::vector<float> x, y;
};

// A diode-like curve on an uneven grid: steep, odd, hard for a spline.
SplineFloatPoints SplineFloatDiode(std::size_t n, bool even) {
  SplineFloatPoints points;
  for (std::size_t k = 0; k < n; ++k) {
    // Runs from -1 at k = 0 to 1 at k = n - 1; n must be at least 2, or the divisor is zero.
    double v = -1.0 + 2.0 * static_cast<double>(k) / (n - 1);
    // The power draws the knots towards 0 and leaves the ends in place: 0.01 becomes about 0.0025.
    // copysign puts back the sign that fabs drops.
    if (!even) v = std::copysign(std::pow(std::fabs(v), 1.3), v);
    const auto f = [](double u) { return 2.55e-9 * (std::exp(21.978022 * u) - 1.0); };
    points.x.push_back(static_cast<float>(v));
    // The two -1 terms cancel, leaving the odd curve 5.1e-9 * sinh(21.978022 * v), about 8.94 at v
    // = 1.
    points.y.push_back(static_cast<float>(f(v) - f(-v)));
  }
  return points;
}

// Moves each x to x - shear * y, worked in double and then rounded to float. A negative shear
// stretches a rising curve: at -41480 the diode's last x goes from 1 to about 371,000.
CurveDouble SplineFloatAsDouble(const SplineFloatPoints& points, double shear = 0.0) {
  CurveDouble curve;
  for (std::size_t k = 0; k < points.x.size(); ++k)
    curve.points.push_back({static_cast<float>(points.x[k] - shear * points.y[k]), points.y[k]});
  return curve;
}

TEST(SplineCubicFloat, DocumentedPointsAndEnds) {
  SplineCubic spline(8);
  const float x[] = {0, 1, 2}, y[] = {0, 1, 0};
  ASSERT_TRUE(spline.Build(x, y, 3, SplineKnots::kArbitrary));
  // The second derivative is 0 at the ends and -3 at the middle knot, which gives 0.5 + 0.1875 at
  // x = 0.5. The end slopes are 1.5 and -1.5 and continue as straight lines: -1.5 * 1 at x = 3,
  // 1.5 * -2 at x = -2.
  EXPECT_FLOAT_EQ(spline.Evaluate(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(spline.Evaluate(0.5f), 0.6875f);
  EXPECT_FLOAT_EQ(spline.Evaluate(0.0f), 0.0f);  // the end itself takes the extrapolation
  EXPECT_FLOAT_EQ(spline.Evaluate(3.0f), -1.5f);
  EXPECT_FLOAT_EQ(spline.Derivative(5.0f), -1.5f);
  EXPECT_FLOAT_EQ(spline.Evaluate(-2.0f), -3.0f);

  // Collinear points give their line everywhere, outside included.
  const float lx[] = {-2, -1, 0.5f, 3}, ly[] = {-3, -1, 2, 7};
  ASSERT_TRUE(spline.Build(lx, ly, 4, SplineKnots::kArbitrary));
  for (float at : {-10.0f, -1.5f, 0.0f, 2.9f, 40.0f})
    EXPECT_NEAR(spline.Evaluate(at), 2.0f * at + 1.0f, 2e-5f * (1 + std::fabs(at))) << at;

  // 181 knots over [-4, 4]: 0.03 lies in segment trunc(4.03 / (8 / 180)) = 90, either search.
  std::vector<float> gx, gy;
  for (int k = 0; k < 181; ++k) {
    gx.push_back(static_cast<float>(-4.0 + 8.0 * k / 180));
    gy.push_back(std::sin(gx.back()));
  }
  SplineCubic grid(181);
  for (SplineKnots knots : {SplineKnots::kUniform, SplineKnots::kArbitrary}) {
    ASSERT_TRUE(grid.Build(gx.data(), gy.data(), 181, knots));
    EXPECT_EQ(grid.FindSegment(0.03f), 90);
    // 181 knots bound segments 0 to 179, so the last knot counts with the segment before it.
    EXPECT_EQ(grid.FindSegment(4.0f), 179);
    EXPECT_EQ(grid.FindSegment(-9.0f), 0);
    EXPECT_EQ(grid.FindSegment(std::numeric_limits<float>::quiet_NaN()), 0);
  }
}

TEST(SplineCubicFloat, MatchesTheDoubleSplineIncludingShearedForms) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> at(-1.3, 1.3);
  for (bool even : {true, false}) {
    const SplineFloatPoints diode = SplineFloatDiode(201, even);
    for (double shear : {0.0, -41480.0, -158400.0}) {
      SplineCubic spline(201);
      ASSERT_TRUE(spline.Build(diode.x.data(), diode.y.data(), 201, SplineKnots::kArbitrary,
                               static_cast<float>(shear)));
      const SplineCubicDouble reference(SplineFloatAsDouble(diode, shear));
      const double xMin = reference.GetRange().xFirst, xMax = reference.GetRange().xLast;
      const double scale = std::fabs(reference.GetRange().yLast);
      for (int k = 0; k < 2000; ++k) {
        // Maps the draw to 0..1, then to a span reaching a tenth of the range past either end, so
        // the extrapolation is compared too.
        const double x =
            xMin + (xMax - xMin) * (at(random) + 1.3) / 2.6 * 1.2 - 0.1 * (xMax - xMin);
        // Both splines get the same rounded x; otherwise the steep parts would show the rounding
        // of x as a spline error.
        const auto xf = static_cast<float>(x);
        EXPECT_NEAR(spline.Evaluate(xf), reference.Evaluate(xf), 2e-5 * scale) << shear << " " << x;
      }
      EXPECT_NEAR(spline.GetRange().slopeMax, reference.GetRange().slopeLast,
                  1e-4 * std::fabs(reference.GetRange().slopeLast));
    }
  }
  // The uniform form of a sheared curve: through the sheared spline at its own evenly spaced
  // knots, close to it between them, found without a search.
  const SplineFloatPoints diode = SplineFloatDiode(1001, true);
  SplineCubicShearUniform uniform(1001);
  ASSERT_TRUE(uniform.Build(diode.x.data(), diode.y.data(), 1001, -5.15f));
  const SplineCubic& grid = uniform.Uniform();
  EXPECT_EQ(grid.Knots(), SplineKnots::kUniform);
  const float scale = grid.GetRange().yMax;
  // Stops one short of the last knot because the midpoint below reads KnotX(k + 1).
  for (std::size_t k = 1; k + 1 < grid.KnotCount(); k += 7) {
    const float p = grid.KnotX(k);
    EXPECT_NEAR(uniform.Evaluate(p), uniform.Sheared().Evaluate(p), 1e-6f * scale) << p;
    const float middle = 0.5f * (p + grid.KnotX(k + 1));
    EXPECT_NEAR(uniform.Evaluate(middle), uniform.Sheared().Evaluate(middle), 1e-3f * scale)
        << middle;
  }
}

TEST(SplineCubicFloat, SearchFromAHintFindsWhatBisectionFinds) {
  const SplineFloatPoints diode = SplineFloatDiode(201, false);
  SplineCubic spline(201);
  ASSERT_TRUE(
      spline.Build(diode.x.data(), diode.y.data(), 201, SplineKnots::kArbitrary, -41480.0f));
  std::mt19937 random(5);
  std::uniform_real_distribution<float> step(-3000.0f, 3000.0f), jump(-3e5f, 3e5f);
  std::int32_t hint = 0;
  float p = 0.0f;
  for (int k = 0; k < 20000; ++k) {
    // Mostly small steps, which keep the last segment a good hint, with a far jump every 97th
    // round to make it a poor one.
    p = (k % 97 == 0) ? jump(random) : p + step(random);
    if (k % 211 == 0) p = spline.KnotX(static_cast<std::size_t>(k % 201));  // exactly on a knot
    ASSERT_EQ(spline.Evaluate(p, hint), spline.Evaluate(p)) << p;
  }
  // Far past the 200 segments that 201 knots have; a hint out of range must not change the value.
  std::int32_t wild = 9999;
  EXPECT_EQ(spline.Evaluate(0.01f, wild), spline.Evaluate(0.01f));
}

TEST(SplineCubicFloat, RejectsWhatNoSplineCanHoldAndKeepsTheOldOne) {
  SplineCubic spline(4);
  const float x[] = {0, 1, 2, 3, 4}, y[] = {0, 1, 4, 9, 16};
  ASSERT_TRUE(spline.Build(x, y, 4, SplineKnots::kArbitrary));
  const float before = spline.Evaluate(1.5f);
  const float repeated[] = {0, 1, 1, 2};
  const float nan[] = {0, std::numeric_limits<float>::quiet_NaN(), 2, 3};
  EXPECT_FALSE(spline.Build(x, y, 5, SplineKnots::kArbitrary));  // beyond the capacity
  EXPECT_FALSE(spline.Build(x, y, 1, SplineKnots::kArbitrary));
  EXPECT_FALSE(spline.Build(repeated, y, 4, SplineKnots::kArbitrary));
  EXPECT_FALSE(spline.Build(nan, y, 4, SplineKnots::kArbitrary));
  // With y = x * x the sheared x would be 0, 0, -2, -6, which no longer rises.
  EXPECT_FALSE(spline.Build(x, y, 4, SplineKnots::kArbitrary, 1.0f));  // the shear folds it
  // Exact equality, since a refused build may not alter even the last bit of the old spline.
  EXPECT_EQ(spline.Evaluate(1.5f), before);
}

TEST(KMethodKit, TrapezoidalDiscretisationMatchesItsDefinition) {
  using namespace AudioEngine::KMethodDetails;
  Continuous2 system;
  system.a.m[0] = -4526.935f;
  system.a.m[2] = -4171881.5f;
  system.a.m[3] = static_cast<float>(-1.0 / (551000.0 * 5.1e-11));
  system.b = {{4526.935f, 4171881.5f}};
  system.c = {{0.0f, static_cast<float>(-1.0 / 5.1e-11)}};
  system.d = {{0.0f, 1.0f}};
  Discrete2 discrete;
  ASSERT_TRUE(Discretise(system, 44100.0f, discrete));
  // (cI - A) H = I, checked in double.
  const double c = 88200.0;
  Matrix2 h;
  ASSERT_TRUE(Invert(ShiftedMinus(88200.0f, system.a), h));
  for (int r = 0; r < 2; ++r)
    for (int col = 0; col < 2; ++col) {
      // Off the diagonal two terms of about 45 cancel, so float rounding alone can leave a few
      // 1e-6; hence the 1e-5 tolerance.
      double sum = 0;
      for (int k = 0; k < 2; ++k)
        sum += ((r == k ? c : 0.0) - system.a.At(r, k)) * static_cast<double>(h.At(k, col));
      EXPECT_NEAR(sum, r == col ? 1.0 : 0.0, 1e-5) << r << col;
    }
  // k is d * H * c with the system's own c and d: -1.96e10 / (88200 + 35586) is about -158400. As
  // d is (0, 1), it equals the second entry of H * c, which the next check compares.
  EXPECT_NEAR(discrete.k, -1.584e5, 0.001e5);
  EXPECT_NEAR(discrete.cd.v[1], discrete.k, 1e-3 * std::fabs(discrete.k));
  // The determinant is 1 * 4 - 2 * 2 = 0, so Invert must refuse and leave its output alone.
  Matrix2 singular;
  singular.m[0] = 1;
  singular.m[1] = 2;
  singular.m[2] = 2;
  singular.m[3] = 4;
  Matrix2 untouched;
  untouched.m[0] = 9;
  EXPECT_FALSE(Invert(singular, untouched));
  EXPECT_EQ(untouched.m[0], 9.0f);
  EXPECT_EQ(Multiply(singular, Vector2{{1, 1}}).v[1], 6.0f);
  EXPECT_EQ(Add(Vector2{{1, 2}}, Vector2{{3, 4}}).v[1], 6.0f);
}

}  // namespace
