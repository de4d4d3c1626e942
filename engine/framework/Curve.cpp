#include "engine/framework/Curve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace AudioEngine::AudioMath {

namespace {

double Flushed(double value) {
  FlushDenormalDouble(&value);
  return value;
}

}  // namespace

void Curve2<Curve2Traits<double>>::SetUniform(const double* table, std::uint32_t count, double a,
                                              double b) {
  points.assign(count, Point{0.0, 0.0});
  if (count == 0 || !table) {
    points.clear();
    return;
  }
  if (count == 1) {
    points[0] = Point{a, table[0]};
    return;
  }
  const unsigned long long last = count - 1u;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Extended precision keeps the last x exactly b.
    const long double x = static_cast<long double>(a) +
                          (static_cast<long double>(b) - static_cast<long double>(a)) *
                              static_cast<long double>(static_cast<unsigned long long>(i)) /
                              static_cast<long double>(last);
    points[i] = Point{static_cast<double>(x), table[i]};
  }
}

void Curve2<Curve2Traits<double>>::RoundToSingle() {
  for (Point& p : points) {
    p.x = static_cast<double>(static_cast<float>(p.x));
    p.y = static_cast<double>(static_cast<float>(p.y));
  }
}

SplineCubicDouble::SplineCubicDouble(const CurveDouble& curve, OutsideRange outside)
    : SplineCubicDouble(
          curve, SplineSettings{SplineEnds::kNatural, 0.0, 0.0, outside, SegmentLookup::kAuto}) {}

SplineCubicDouble::SplineCubicDouble(const CurveDouble& curve, const SplineSettings& settings)
    : curve_(curve), settings_(settings) {
  Validate();
  const auto& p = curve_.points;
  const std::size_t n = p.size();
  if (n >= 2) {
    SolveSecondDerivatives();
    BuildSegments();

    grid_ = Grid{p.front().x, p.back().x, static_cast<std::uint32_t>(n),
                 static_cast<double>(n - 1) / (p.back().x - p.front().x)};
    // Points rounded to single precision sit a few float steps off the ideal grid; the lookup
    // corrects the truncated index by one, so "even" only has to hold to a small fraction of
    // a step.
    uniform_ = settings_.lookup != SegmentLookup::kBisection;
    if (settings_.lookup == SegmentLookup::kAuto) {
      const double step = 1.0 / grid_.invStep;
      for (std::size_t i = 0; i + 1 < n && uniform_; ++i)
        uniform_ = std::fabs((p[i + 1].x - p[i].x) - step) <= 1e-3 * step;
    }
  }
  InitRange();
  BuildCells();
}

void SplineCubicDouble::BuildCells() {
  const std::size_t n = curve_.points.size();
  if (uniform_ || n < 3) return;
  // Four cells a segment: the bisection left inside a cell is a step or two where the points
  // crowd and none where they spread.
  const std::size_t cells = 4 * (n - 1);
  cellInvStep_ = static_cast<double>(cells) / (range_.xLast - range_.xFirst);
  cellStart_.resize(cells + 1);
  for (std::size_t c = 0; c < cells; ++c)
    cellStart_[c] = SearchIndex(range_.xFirst + static_cast<double>(c) / cellInvStep_);
  cellStart_[cells] = range_.lastSegment;
}

SplineCubicDouble SplineCubicDouble::Natural(const CurveDouble& curve, SegmentLookup lookup) {
  return SplineCubicDouble(
      curve, SplineSettings{SplineEnds::kNatural, 0.0, 0.0, OutsideRange::kLinear, lookup});
}

SplineCubicDouble SplineCubicDouble::Clamped(const CurveDouble& curve, double slopeFirst,
                                             double slopeLast) {
  return SplineCubicDouble(curve, SplineSettings{SplineEnds::kClamped, slopeFirst, slopeLast,
                                                 OutsideRange::kLinear, SegmentLookup::kAuto});
}

void SplineCubicDouble::Validate() const {
  const auto& p = curve_.points;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y))
      throw std::invalid_argument("spline point " + std::to_string(i) + " is not finite");
    if (i > 0 && !(p[i].x > p[i - 1].x))
      throw std::invalid_argument("spline points must rise strictly in x (point " +
                                  std::to_string(i) + ")");
  }
  if (settings_.ends == SplineEnds::kClamped &&
      !(std::isfinite(settings_.slopeFirst) && std::isfinite(settings_.slopeLast)))
    throw std::invalid_argument("clamped spline end slopes must be finite");
}

// The tridiagonal recurrence, u holding the forward sweep. Clamped: the imposed end slopes
// enter through M[0] = -0.5 and the last row. Natural: M[0] = u[0] = 0 and M[n-1] = 0, each
// u flushed as it is made. Every M is flushed, so subnormal curvature becomes +0.
void SplineCubicDouble::SolveSecondDerivatives() {
  const auto& p = curve_.points;
  const std::size_t n = p.size();
  const bool clamped = settings_.ends == SplineEnds::kClamped;
  second_.assign(n, 0.0);
  std::vector<double> u(n, 0.0);
  auto& m = second_;
  if (clamped) {
    const double h0 = p[1].x - p[0].x;
    m[0] = -0.5;
    u[0] = (3.0 / h0) * ((p[1].y - p[0].y) / h0 - settings_.slopeFirst);
  }
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double sig = (p[i].x - p[i - 1].x) / (p[i + 1].x - p[i - 1].x);
    const double q = sig * m[i - 1] + 2.0;
    m[i] = (sig - 1.0) / q;
    const double d = (p[i + 1].y - p[i].y) / (p[i + 1].x - p[i].x) -
                     (p[i].y - p[i - 1].y) / (p[i].x - p[i - 1].x);
    u[i] = (6.0 * d / (p[i + 1].x - p[i - 1].x) - sig * u[i - 1]) / q;
    if (!clamped) u[i] = Flushed(u[i]);
  }
  if (clamped) {
    const double h = p[n - 1].x - p[n - 2].x;
    const double un = (3.0 / h) * (settings_.slopeLast - (p[n - 1].y - p[n - 2].y) / h);
    m[n - 1] = Flushed((un - 0.5 * u[n - 2]) / (0.5 * m[n - 2] + 1.0));
  } else {
    m[n - 1] = 0.0;
  }
  for (std::size_t k = n - 1; k-- > 0;) m[k] = Flushed(m[k] * m[k + 1] + u[k]);
}

void SplineCubicDouble::BuildSegments() {
  const auto& p = curve_.points;
  const auto& m = second_;
  segments_.resize(p.size() - 1);
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const double h = p[i + 1].x - p[i].x;
    const double hh = h * h;
    segments_[i] = Segment{hh * (m[i] - m[i + 1]) / 6.0, hh * m[i + 1] / 2.0,
                           (p[i].y - p[i + 1].y) - hh * (m[i] + 2.0 * m[i + 1]) / 6.0, 1.0 / h};
  }
}

void SplineCubicDouble::InitRange() {
  const auto& p = curve_.points;
  if (p.empty()) return;
  range_.lastSegment = static_cast<std::int32_t>(p.size()) - 2;
  range_.xFirst = p.front().x;
  range_.yFirst = p.front().y;
  range_.xLast = p.back().x;
  range_.yLast = p.back().y;
  if (segments_.empty()) {
    range_.lastSegment = 0;
    return;
  }
  if (settings_.ends == SplineEnds::kClamped) {
    // The cubics meet the imposed slopes to rounding; keeping the imposed values themselves
    // makes a zero-slope spline exactly flat beyond its ends, however far the input goes.
    range_.slopeFirst = settings_.slopeFirst;
    range_.slopeLast = settings_.slopeLast;
  } else {
    range_.slopeFirst = SegmentSlope(0, range_.xFirst);
    range_.slopeLast = SegmentSlope(range_.lastSegment, range_.xLast);
  }
}

std::int32_t SplineCubicDouble::GridIndex(double x) const {
  if (x > range_.xFirst && x < range_.xLast) {
    const auto index = static_cast<std::int32_t>((x - grid_.x0) * grid_.invStep);
    // Rounding just below the last point must not name a segment past the end.
    return std::clamp(index, 0, range_.lastSegment);
  }
  if (x >= range_.xLast) return range_.lastSegment;
  return 0;
}

double SplineCubicDouble::SegmentSlope(std::int32_t i, double x) const {
  const Segment& s = segments_[static_cast<std::size_t>(i)];
  const double t = s.d * (curve_.points[static_cast<std::size_t>(i) + 1].x - x);
  return -(s.d * (t * (3.0 * s.a * t + 2.0 * s.b) + s.c));
}

double SplineCubicDouble::Derivative(double x) const {
  if (segments_.empty() || std::isnan(x)) return 0.0;
  if (x > range_.xFirst && x < range_.xLast) return SegmentSlope(SegmentInside(x), x);
  if (settings_.outside == OutsideRange::kHold) return 0.0;
  return x >= range_.xLast ? range_.slopeLast : range_.slopeFirst;
}

SplineCubicDouble SplineCubicShear(const CurveDouble& curve, double k) {
  CurveDouble sheared(curve);
  for (auto& point : sheared.points) point.x -= k * point.y;
  return SplineCubicDouble::Natural(sheared, SegmentLookup::kBisection);
}

std::uint32_t FlushDenormalDouble(double* value) {
  std::uint64_t bits;
  std::memcpy(&bits, value, sizeof bits);
  if (((bits >> 52) & 0x7FFu) == 0) {
    bits = 0;
    std::memcpy(value, &bits, sizeof bits);
  }
  return static_cast<std::uint32_t>(bits);
}

}  // namespace AudioEngine::AudioMath
