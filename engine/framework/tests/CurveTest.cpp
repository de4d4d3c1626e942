#include "engine/framework/Curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace AudioEngine::AudioMath;

CurveDouble Uniform(const std::vector<double>& y, double a, double b) {
  CurveDouble curve;
  curve.SetUniform(y.data(), static_cast<std::uint32_t>(y.size()), a, b);
  return curve;
}

TEST(Curves, SetUniformHitsBothEndsExactly) {
  const std::vector<double> y = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const CurveDouble curve = Uniform(y, 0.0, 10.0);
  ASSERT_EQ(curve.points.size(), 11u);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(curve.points[i].x, static_cast<double>(i));
  const CurveDouble odd = Uniform({1, 2, 3, 4}, 0.1, 0.7);
  EXPECT_EQ(odd.points.front().x, 0.1);
  EXPECT_EQ(odd.points.back().x, 0.7);
  EXPECT_EQ(odd.points[2].y, 3.0);
}

TEST(Curves, GridIndexOnAUniformSpline) {
  std::vector<double> y(11);
  for (int i = 0; i < 11; ++i) y[static_cast<std::size_t>(i)] = std::sin(i * 0.3);
  const SplineCubicDouble spline(Uniform(y, 0.0, 10.0));
  EXPECT_EQ(spline.GetRange().lastSegment, 9);
  struct Case {
    double x;
    std::int32_t index;
  };
  for (const Case& c : {Case{0.0, 0}, Case{3.5, 3}, Case{10.0, 9}, Case{12.0, 9}, Case{-1.0, 0},
                        Case{9.999999999999, 9}, Case{std::numeric_limits<double>::quiet_NaN(), 0}})
    EXPECT_EQ(spline.GridIndex(c.x), c.index) << c.x;
}

TEST(Curves, AStraightLineKeepsItsSlopeEverywhere) {
  std::vector<double> y(9);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = 2.0 * static_cast<double>(i) * 0.5;  // x = i / 2
  const SplineCubicDouble spline(Uniform(y, 0.0, 4.0));
  EXPECT_NEAR(spline.GetRange().slopeFirst, 2.0, 1e-12);
  EXPECT_NEAR(spline.GetRange().slopeLast, 2.0, 1e-12);
  for (double x : {-3.0, 0.0, 0.3, 1.75, 4.0, 6.5}) EXPECT_NEAR(spline.Evaluate(x), 2.0 * x, 1e-12) << x;
}

TEST(Curves, NaturalSplineValuesAtBetweenAndOutsideThePoints) {
  // Through (0,0), (1,1), (2,0): on [0,1] the natural spline is 1.5x - 0.5x^3.
  const CurveDouble curve = Uniform({0.0, 1.0, 0.0}, 0.0, 2.0);
  const SplineCubicDouble linear(curve, OutsideRange::kLinear);
  const SplineCubicDouble hold(curve, OutsideRange::kHold);
  struct Case {
    double x, linear, hold;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0},       {1.0, 1.0, 1.0},      {2.0, 0.0, 0.0},
      {0.5, 0.6875, 0.6875}, {1.5, 0.6875, 0.6875}, {0.25, 1.5 * 0.25 - 0.5 * 0.015625, 0.3671875},
      {-1.0, -1.5, 0.0},     {3.0, -1.5, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(linear.Evaluate(c.x), c.linear, 1e-12) << c.x;
    EXPECT_NEAR(hold.Evaluate(c.x), c.hold, 1e-12) << c.x;
  }
  EXPECT_NEAR(linear.GetRange().slopeFirst, 1.5, 1e-12);
  EXPECT_NEAR(linear.GetRange().slopeLast, -1.5, 1e-12);
  EXPECT_EQ(linear.GetRange().yLast, 0.0);
  EXPECT_EQ(linear.GetGrid().count, 3u);
  EXPECT_EQ(linear.GetGrid().invStep, 1.0);
}

TEST(Curves, UnevenPointsAreSearched) {
  CurveDouble curve;
  curve.points = {{0.0, 0.0}, {1.0, 1.0}, {4.0, 4.0}, {5.0, 5.0}};
  const SplineCubicDouble spline(curve);
  EXPECT_FALSE(spline.Uniform());
  for (double x : {0.0, 0.5, 2.5, 4.5, 5.0}) EXPECT_NEAR(spline.Evaluate(x), x, 1e-12) << x;
}

TEST(Curves, DegenerateCurvesDoNotFail) {
  CurveDouble empty;
  EXPECT_EQ(SplineCubicDouble(empty).Evaluate(1.0), 0.0);
  const double one = 3.0;
  CurveDouble single;
  single.SetUniform(&one, 1, 0.0, 1.0);
  EXPECT_EQ(SplineCubicDouble(single).Evaluate(7.0), 3.0);
  single.SetUniform(&one, 0, 0.0, 1.0);
  EXPECT_TRUE(single.points.empty());
}

TEST(Curves, FlushDenormalDouble) {
  const double smallestDenormal = std::numeric_limits<double>::denorm_min();
  for (double value : {smallestDenormal, -0.0, -smallestDenormal * 1000}) {
    double v = value;
    FlushDenormalDouble(&v);
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    EXPECT_EQ(bits, 0u) << value;
  }
  for (double value : {1e-300, -1.0, std::numeric_limits<double>::infinity()}) {
    double v = value;
    FlushDenormalDouble(&v);
    EXPECT_EQ(v, value);
  }
}

}  // namespace
