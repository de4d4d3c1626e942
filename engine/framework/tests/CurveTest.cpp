/*
 * Checks sampled curves, the cubic splines built on them and a three by three grid of node
 * functions, against closed forms or against a second route through the same code. A typical test
 * makes a table, turns it into a spline, then compares values, slopes and segment indices inside
 * the table, on its ends and beyond. Exact comparisons mark results that must agree to the last
 * bit, such as two kinds of segment lookup; tolerances mark those where rounding is allowed. Later
 * tests cover refused input, sheared curves and blending over two axes.
 */
#include "engine/framework/Curve.h"
#include "engine/framework/SplineGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

using namespace AudioEngine::AudioMath;

// Spreads the samples evenly from a to b, both included, so n samples make n - 1 gaps. The points
// keep their own copy of the values, which is why a braced list can be passed and its points read
// later.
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
  // x = 10.0 lies on the last point, where plain flooring would give 10, one past the last
  // segment; it belongs to segment 9. Positions outside the table clamp to the nearer end. NaN
  // must be caught before the conversion to an integer, which is undefined for it, and lands on 0.
  for (const Case& c : {Case{0.0, 0}, Case{3.5, 3}, Case{10.0, 9}, Case{12.0, 9}, Case{-1.0, 0},
                        Case{9.999999999999, 9}, Case{std::numeric_limits<double>::quiet_NaN(), 0}})
    EXPECT_EQ(spline.GridIndex(c.x), c.index) << c.x;
}

TEST(Curves, AStraightLineKeepsItsSlopeEverywhere) {
  std::vector<double> y(9);
  for (std::size_t i = 0; i < y.size(); ++i)
    y[i] = 2.0 * static_cast<double>(i) * 0.5;  // x = i / 2
  const SplineCubicDouble spline(Uniform(y, 0.0, 4.0));
  EXPECT_NEAR(spline.GetRange().slopeFirst, 2.0, 1e-12);
  EXPECT_NEAR(spline.GetRange().slopeLast, 2.0, 1e-12);
  for (double x : {-3.0, 0.0, 0.3, 1.75, 4.0, 6.5})
    EXPECT_NEAR(spline.Evaluate(x), 2.0 * x, 1e-12) << x;
}

TEST(Curves, NaturalSplineValuesAtBetweenAndOutsideThePoints) {
  // Through (0,0), (1,1), (2,0): on [0,1] the natural spline is 1.5x - 0.5x^3.
  const CurveDouble curve = Uniform({0.0, 1.0, 0.0}, 0.0, 2.0);
  const SplineCubicDouble linear(curve, OutsideRange::kLinear);
  const SplineCubicDouble hold(curve, OutsideRange::kHold);
  struct Case {
    double x, linear, hold;
  };
  // At x = 0.5 the formula gives 0.75 - 0.0625 = 0.6875, and 1.5 mirrors it. Its slope at 0 is
  // 1.5, so the linear rule gives 0 + 1.5 * (-1) = -1.5 at x = -1, while hold stays at the end
  // value 0.
  const Case cases[] = {
      {0.0, 0.0, 0.0},       {1.0, 1.0, 1.0},       {2.0, 0.0, 0.0},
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
    // -0.0 == 0.0 is true, so comparing the doubles would miss a surviving sign bit; the raw bits
    // show it.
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

// The step is 8 / 180, so point 1 is at -4 + 0.0444... and point 90 at -4 + 90 * 8 / 180 = 0. Zero
// is compared exactly: a rounding rest at the centre would fail.
TEST(Curves, SetUniformOverAnOddCountPutsZeroOnItsMiddlePoint) {
  const std::vector<double> y(181, 1.0);
  const CurveDouble curve = Uniform(y, -4.0, 4.0);
  ASSERT_EQ(curve.points.size(), 181u);
  EXPECT_EQ(curve.points[0].x, -4.0);
  EXPECT_NEAR(curve.points[1].x, -3.9555555555555557, 1e-15);
  EXPECT_EQ(curve.points[90].x, 0.0);
  EXPECT_EQ(curve.points[180].x, 4.0);
}

// Copies the bytes with memcpy, since reading a double through an integer pointer breaks the
// aliasing rules. Used where +0.0 and -0.0 have to be told apart.
std::uint64_t Bits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A curvy table on an even grid and on an uneven one, for the end rules of both variants.
CurveDouble Wavy(bool even) {
  CurveDouble curve;
  for (int i = 0; i < 12; ++i) {
    // The uneven variant shifts x by 0, 0.07 or 0.14 in turn. The narrowest gap is then 0.25 -
    // 0.14 = 0.11, so x still rises, and the end points stay put: both variants cover 0 to 2.75.
    const double x = even ? 0.25 * i : 0.25 * i + 0.07 * (i % 3) * (i > 0 && i < 11);
    curve.points.push_back({x, std::sin(1.11 * x) + 0.2 * x + 1.0 / 6.0});
  }
  return curve;
}

TEST(Curves, EndsAreMetExactlyAndContinuedByTheEndRule) {
  for (bool even : {true, false}) {
    const CurveDouble curve = Wavy(even);
    const auto natural = SplineCubicDouble::Natural(curve);
    const auto clamped = SplineCubicDouble::Clamped(curve, 0.0, 0.0);
    const auto sloped = SplineCubicDouble::Clamped(curve, -1.5, 2.5);
    EXPECT_EQ(natural.Uniform(), even);
    for (const SplineCubicDouble* s : {&natural, &clamped, &sloped}) {
      const auto& r = s->GetRange();
      // Exactly at the ends the continuation branch answers, not a cubic's rounding.
      EXPECT_EQ(s->Evaluate(r.xFirst), r.yFirst);
      EXPECT_EQ(s->Evaluate(r.xLast), r.yLast);
      for (double beyond : {0.001, 1.0, 1e6}) {
        // Adding beyond rounds, so above - r.xLast need not equal beyond. The expected values use
        // the rounded difference, in the form end value plus slope times distance, to match to the
        // last bit.
        const double above = r.xLast + beyond, below = r.xFirst - beyond;
        EXPECT_EQ(s->Evaluate(above), r.yLast + r.slopeLast * (above - r.xLast)) << beyond;
        EXPECT_EQ(s->Evaluate(below), r.yFirst + r.slopeFirst * (below - r.xFirst)) << beyond;
      }
    }
    // Zero imposed slopes: flat beyond the table, however far.
    const double inf = std::numeric_limits<double>::infinity();
    // At infinity the product 0 * inf would be NaN, so a zero end slope has to yield the end value
    // without it.
    for (double far : {1e3, 1e300, inf}) {
      EXPECT_EQ(clamped.Evaluate(far), curve.points.back().y);
      EXPECT_EQ(clamped.Evaluate(-far), curve.points.front().y);
    }
    EXPECT_EQ(sloped.GetRange().slopeFirst, -1.5);
    EXPECT_EQ(sloped.GetRange().slopeLast, 2.5);
    // The cubics meet the imposed slopes; the natural ends continue with their own derivative.
    EXPECT_NEAR(sloped.SegmentSlope(0, curve.points.front().x), -1.5, 1e-9);
    EXPECT_NEAR(sloped.SegmentSlope(10, curve.points.back().x), 2.5, 1e-9);
    const auto& r = natural.GetRange();
    EXPECT_EQ(r.slopeLast, natural.SegmentSlope(r.lastSegment, r.xLast));
    EXPECT_NE(r.slopeLast, 0.0);
    EXPECT_EQ(natural.SecondDerivatives().front(), 0.0);
    EXPECT_EQ(natural.SecondDerivatives().back(), 0.0);
    // The spline passes through every point.
    for (const auto& p : curve.points) {
      EXPECT_NEAR(natural.Evaluate(p.x), p.y, 1e-13);
      EXPECT_NEAR(sloped.Evaluate(p.x), p.y, 1e-13);
    }
  }
}

// A clamped spline given a cubic's end slopes is that cubic: values and slopes everywhere
// inside, on an even grid (grid lookup) and an uneven one (bisection).
TEST(Curves, ClampedSplineReproducesCubicsAndLines) {
  struct Case {
    const char* name;
    double c0, c1, c2, c3;
  };
  const Case cases[] = {{"line", 0.5, 2.0, 0.0, 0.0}, {"cubic", -1.0, 0.3, -0.7, 0.25}};
  for (const Case& c : cases) {
    auto f = [&](double x) { return c.c0 + x * (c.c1 + x * (c.c2 + x * c.c3)); };
    auto df = [&](double x) { return c.c1 + x * (2.0 * c.c2 + x * 3.0 * c.c3); };
    for (bool even : {true, false}) {
      CurveDouble curve = Wavy(even);
      for (auto& p : curve.points) p.y = f(p.x);
      const double x0 = curve.points.front().x, x1 = curve.points.back().x;
      // Imposed slopes are needed here: a natural spline would force the second derivative to zero
      // at the ends, while the cubic has 2 * -0.7 = -1.4 at x = 0.
      const auto spline = SplineCubicDouble::Clamped(curve, df(x0), df(x1));
      for (int k = 0; k <= 200; ++k) {
        const double x = x0 + (x1 - x0) * k / 200.0;
        EXPECT_NEAR(spline.Evaluate(x), f(x), 1e-12) << c.name << " " << x;
        EXPECT_NEAR(spline.Derivative(x), df(x), 1e-10) << c.name << " " << x;
      }
    }
  }
}

TEST(Curves, GridAndBisectionFindTheSameSegments) {
  // Points rounded to single precision sit slightly off the ideal grid: the grid lookup must
  // still name the segment that holds x.
  std::vector<double> y(201);
  for (std::size_t i = 0; i < y.size(); ++i)
    y[i] = std::tanh(40.0 * (static_cast<double>(i) - 100) / 1000);
  // 201 points from -0.1 to 0.1 are 0.001 apart. Rounding x to single precision moves a point by
  // less than 1e-8, small against the step yet enough to put it on the other side of an ideal grid
  // line.
  CurveDouble curve = Uniform(y, -0.1f, 0.1f);
  curve.RoundToSingle();
  const auto grid = SplineCubicDouble(curve, SplineSettings{.lookup = SegmentLookup::kGrid});
  const auto search = SplineCubicDouble(curve, SplineSettings{.lookup = SegmentLookup::kBisection});
  EXPECT_TRUE(SplineCubicDouble::Natural(curve).Uniform());
  for (const auto& p : curve.points) {
    // A lookup slips most easily at a point itself, so each is tried with its two neighbouring
    // doubles. For the last point, p.x + 0.0004 is outside the table, where both lookups must
    // agree too.
    for (double x : {p.x, std::nextafter(p.x, -1.0), std::nextafter(p.x, 1.0), p.x + 0.0004}) {
      const std::int32_t i = grid.FindSegment(x);
      EXPECT_EQ(i, search.FindSegment(x)) << x;
      EXPECT_EQ(grid.Evaluate(x), search.Evaluate(x)) << x;
    }
  }
}

// Uneven points (a sheared law crowds them near 0 and spreads them towards the ends): the cells
// that narrow the search name the segment a search over all points names, at every point, just
// either side of it and between points, so the value is the same bit for bit.
TEST(Curves, CellsNarrowingTheSearchFindWhatAWholeSearchFinds) {
  CurveDouble curve;
  for (int i = -60; i <= 60; ++i) {
    // The gaps grow from about 0.13 around zero to about 212 at the ends, near x = -1807 and 1807.
    // The small term in i is odd like the rest, so the points stay symmetric about 0.
    const double x = (i < 0 ? -1.0 : 1.0) * (std::exp(std::abs(i) / 8.0) - 1.0) + 1e-3 * i;
    curve.points.push_back({x, std::tanh(x)});
  }
  const auto spline = SplineCubicDouble::Natural(curve, SegmentLookup::kBisection);
  ASSERT_FALSE(spline.Uniform());
  const auto& p = curve.points;
  int tried = 0;
  for (std::size_t k = 0; k + 1 < p.size(); ++k) {
    for (double x : {p[k].x, std::nextafter(p[k].x, -1e300), std::nextafter(p[k].x, 1e300),
                     0.5 * (p[k].x + p[k + 1].x), p[k].x + 0.01 * (p[k + 1].x - p[k].x)}) {
      if (!(x > p.front().x && x < p.back().x)) continue;
      const std::int32_t whole = spline.SearchIndex(x);
      ASSERT_EQ(spline.FindSegment(x), whole) << x;
      ASSERT_EQ(spline.Evaluate(x), spline.SegmentValue(whole, x)) << x;
      ++tried;
    }
  }
  // 120 gaps times 5 positions, less the 2 that the check drops at the first point, make 598. The
  // bound fails the test if the loop skips too many of its cases.
  EXPECT_GT(tried, 500);
}

TEST(Curves, TwoPointsGiveOneSegment) {
  CurveDouble curve;
  // The slope is (6 - 2) / (3 - 1) = 2, so both variants are the line y = 2x; x = 9 gives 6 + 2 *
  // (9 - 3) = 18.
  curve.points = {{1.0, 2.0}, {3.0, 6.0}};
  const auto natural = SplineCubicDouble::Natural(curve, SegmentLookup::kBisection);
  const auto clamped = SplineCubicDouble::Clamped(curve, 2.0, 2.0);
  for (const SplineCubicDouble* s : {&natural, &clamped}) {
    EXPECT_EQ(s->Segments().size(), 1u);
    EXPECT_EQ(s->GetRange().lastSegment, 0);
    for (double x : {0.0, 1.0, 2.0, 3.0, 9.0}) {
      EXPECT_EQ(s->FindSegment(x), 0) << x;
      EXPECT_EQ(s->SearchIndex(x), 0) << x;
      EXPECT_NEAR(s->Evaluate(x), 2.0 * x, 1e-12) << x;
    }
  }
}

TEST(Curves, ZeroAndSubnormalTablesGiveAPositiveZeroSpline) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  for (const std::vector<double>& y :
       {std::vector<double>(9, 0.0), std::vector<double>{0, tiny, 0, -tiny, 0}}) {
    const CurveDouble curve = Uniform(y, -1.0, 1.0);
    for (const auto& spline :
         {SplineCubicDouble::Natural(curve), SplineCubicDouble::Clamped(curve, 0.0, 0.0)}) {
      for (double m : spline.SecondDerivatives()) EXPECT_EQ(Bits(m), 0u);
      for (const auto& s : spline.Segments()) {
        EXPECT_EQ(Bits(s.a), 0u);
        EXPECT_EQ(Bits(s.b), 0u);
      }
    }
  }
  const CurveDouble zero = Uniform(std::vector<double>(9, 0.0), -1.0, 1.0);
  const auto spline = SplineCubicDouble::Clamped(zero, 0.0, 0.0);
  for (double x : {-5.0, -1.0, -0.3, 0.0, 0.77, 1.0, 5.0})
    EXPECT_EQ(Bits(spline.Evaluate(x)), 0u) << x;
}

TEST(Curves, BadPointsAreRefused) {
  struct Case {
    const char* name;
    std::vector<CurveDouble::Point> points;
  };
  // NaN compares false with any number, so a test that looks for a repeated or falling x would let
  // it through; the points have to be shown to rise instead.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"repeated x", {{0, 0}, {1, 1}, {1, 2}}},
      {"falling x", {{0, 0}, {2, 1}, {1, 2}}},
      {"NaN x", {{0, 0}, {nan, 1}, {2, 2}}},
      {"infinite y", {{0, 0}, {1, std::numeric_limits<double>::infinity()}}},
  };
  for (const Case& c : cases) {
    CurveDouble curve;
    curve.points = c.points;
    EXPECT_THROW(SplineCubicDouble::Natural(curve), std::invalid_argument) << c.name;
  }
  const CurveDouble good = Uniform({0, 1, 2}, 0.0, 1.0);
  EXPECT_THROW(SplineCubicDouble::Clamped(good, nan, 0.0), std::invalid_argument);
}

TEST(Curves, ShearedSplineSolvesTheImplicitLaw) {
  // i = f(v) with f rising; the sheared spline gives i for p with v = p + k i.
  auto f = [](double v) { return 0.02 * v * v * v + 0.5 * v; };
  std::vector<double> y(81);
  for (std::size_t m = 0; m < y.size(); ++m) y[m] = f(-4.0 + 0.1 * static_cast<double>(m));
  const CurveDouble curve = Uniform(y, -4.0, 4.0);
  // p = v - k f(v) has the slope 1 - k f'(v), and f' runs from 0.5 to 1.46 on the table. With k =
  // 0.5 that stays at 0.27 or more, so p rises and can serve as x; with 3.0 it is -0.5 or less.
  for (double k : {-0.8, 0.0, 0.5}) {
    const auto spline = SplineCubicShear(curve, k);
    EXPECT_FALSE(spline.Uniform());
    for (double v : {-3.3, -1.0, 0.0, 0.42, 2.9}) {
      // For k = 0.5 and v = -1, f(v) = -0.52 and p = -1 + 0.26 = -0.74, so the spline at -0.74
      // must give -0.52. The tolerance is wide since a spline only approximates the sheared law
      // between its points.
      const double p = v - k * f(v);
      EXPECT_NEAR(spline.Evaluate(p), f(v), 2e-5) << k << " " << v;
    }
  }
  // A shear that folds the curve back on itself has no explicit solution.
  EXPECT_THROW(SplineCubicShear(curve, 3.0), std::invalid_argument);
}

// Nodes whose outputs are linear in their own axis values reproduce that plane exactly.
struct PlaneNode final : GridNodeFunction {
  PlaneNode(double a, double b) : a(a), b(b) {}
  std::array<double, 3> Evaluate(double input) const override {
    return {input + 2.0 * a - b, a * b, -input * b};
  }
  double a, b;
};

// Node splines whose second and third lie over the same points share their segment lookup; the
// values are those of each spline's own Evaluate bit for bit, inside, at and beyond the ends and
// for NaN, whether the points are shared or not.
TEST(Curves, NodeSplinesOverTheSamePointsGiveTheirOwnValues) {
  std::vector<double> a(33), b(33), c(33);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double v = static_cast<double>(i) / 4.0 - 4.0;
    a[i] = std::tanh(v);
    b[i] = v * v;
    c[i] = std::sin(3 * v);
  }
  auto rounded = [](const std::vector<double>& y, double lo, double hi) {
    CurveDouble curve = Uniform(y, lo, hi);
    curve.RoundToSingle();
    return SplineCubicDouble::Clamped(curve, 0.0, 0.0);
  };
  const GridNodeSplines shared(rounded(a, -4, 4), rounded(b, -4, 4), rounded(c, -4, 4));
  // The third spline covers -3 to 5 instead of -4 to 4, so the segment found for the second can't
  // be reused and it needs a lookup of its own.
  const GridNodeSplines apart(rounded(a, -4, 4), rounded(b, -4, 4), rounded(c, -3, 5));
  const std::array<SplineCubicDouble, 3> own = {rounded(a, -4, 4), rounded(b, -4, 4),
                                                rounded(c, -4, 4)};
  const SplineCubicDouble cShifted = rounded(c, -3, 5);
  for (int k = -2000; k <= 2000; ++k) {
    const double x = k * 0.00517;
    const auto got = shared.Evaluate(x);
    for (std::size_t s = 0; s < 3; ++s) ASSERT_EQ(got[s], own[s].Evaluate(x)) << x << " " << s;
    ASSERT_EQ(apart.Evaluate(x)[2], cShifted.Evaluate(x)) << x;
  }
  // ASSERT_EQ fails when a side is NaN, so for a NaN input both routes must return the same value
  // that is not NaN.
  for (double x : {-4.0, 4.0, std::nextafter(4.0, 0.0), -1e300, 1e300,
                   std::numeric_limits<double>::quiet_NaN()}) {
    const auto got = shared.Evaluate(x);
    for (std::size_t s = 0; s < 3; ++s) ASSERT_EQ(got[s], own[s].Evaluate(x)) << x << " " << s;
  }
}

TEST(Curves, GridInterpolatorBlendsItsNodesAndClampsBeyondTheAxes) {
  const GridAxes axes({100.0, 200.0, 400.0}, {10.0, 20.0, 25.0});
  EXPECT_EQ(axes.InvSpacingA(1), 1.0 / 200.0);
  struct CellCase {
    double a, b;
    GridCell cell;
  };
  // An inner axis value opens the cell above it: 200 gives 1 and 2, while 199.9 still gives 0 and
  // 1. Far outside, the first or the last cell is taken, so both indices stay valid.
  for (const CellCase& c : {CellCase{150, 12, {0, 1, 0, 1}}, CellCase{200, 20, {1, 2, 1, 2}},
                            CellCase{199.9, 19.9, {0, 1, 0, 1}}, CellCase{-1e9, 1e9, {0, 1, 1, 2}},
                            CellCase{1e9, -1e9, {1, 2, 0, 1}}}) {
    const GridCell cell = FindGridCell(axes, c.a, c.b);
    EXPECT_EQ(cell.aLo, c.cell.aLo) << c.a;
    EXPECT_EQ(cell.aHi, c.cell.aHi) << c.a;
    EXPECT_EQ(cell.bLo, c.cell.bLo) << c.b;
    EXPECT_EQ(cell.bHi, c.cell.bHi) << c.b;
  }
  std::array<std::unique_ptr<GridNodeFunction>, 9> nodes;
  // The a index runs fastest: the node for i = 2, j = 1 is at 2 + 3 * 1 = 5 and holds a = 400, b =
  // 20.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      nodes[static_cast<std::size_t>(i + 3 * j)] = std::make_unique<PlaneNode>(
          axes.A()[static_cast<std::size_t>(i)], axes.B()[static_cast<std::size_t>(j)]);
  const GridInterpolator3 interpolator(axes, std::move(nodes));
  struct Case {
    double a, b, ca, cb;  // coordinates and where they land after clamping
  };
  // For a = 50, b = 5 the coordinates clamp to 100 and 10, so the first output is 0.75 + 200 - 10
  // = 190.75. Without the clamp the plane would go on to 95.75.
  for (const Case& c : {Case{150, 12, 150, 12}, Case{300, 22.5, 300, 22.5}, Case{200, 20, 200, 20},
                        Case{50, 5, 100, 10}, Case{1e6, 30, 400, 25}, Case{250, -7, 250, 10}}) {
    const auto y = interpolator.Evaluate(0.75, c.a, c.b);
    EXPECT_NEAR(y[0], 0.75 + 2.0 * c.ca - c.cb, 1e-9) << c.a << " " << c.b;
    EXPECT_NEAR(y[2], -0.75 * c.cb, 1e-12) << c.a << " " << c.b;
  }
  // Inside one cell the blend of a*b is bilinear, so it is exact at the cell's corners only.
  EXPECT_NEAR(interpolator.Evaluate(0.0, 400.0, 25.0)[1], 10000.0, 1e-9);
  EXPECT_THROW(GridAxes({1.0, 1.0, 2.0}, {0.0, 1.0, 2.0}), std::invalid_argument);
  EXPECT_THROW(GridInterpolator3(axes, {}), std::invalid_argument);
}

}  // namespace
