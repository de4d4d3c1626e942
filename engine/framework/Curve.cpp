#include "engine/framework/Curve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace AudioEngine::AudioMath {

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

SplineCubicDouble::SplineCubicDouble(const CurveDouble& curve, OutsideRange outside)
    : curve_(curve), outside_(outside) {
  const auto& p = curve_.points;
  const std::size_t n = p.size();
  if (n >= 2) {
    std::vector<double> h(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) h[i] = p[i + 1].x - p[i].x;

    // Natural end conditions; the inner second derivatives by the tridiagonal (Thomas) solve.
    std::vector<double> m(n, 0.0);
    if (n > 2) {
      const std::size_t inner = n - 2;
      std::vector<double> diag(inner), upper(inner), rhs(inner);
      for (std::size_t k = 0; k < inner; ++k) {
        const std::size_t i = k + 1;
        diag[k] = 2.0 * (h[i - 1] + h[i]);
        upper[k] = h[i];
        rhs[k] = 6.0 * ((p[i + 1].y - p[i].y) / h[i] - (p[i].y - p[i - 1].y) / h[i - 1]);
      }
      for (std::size_t k = 1; k < inner; ++k) {
        const double lower = h[k];  // h[i-1] for i = k + 1
        const double w = lower / diag[k - 1];
        diag[k] -= w * upper[k - 1];
        rhs[k] -= w * rhs[k - 1];
      }
      m[inner] = rhs[inner - 1] / diag[inner - 1];
      for (std::size_t k = inner - 1; k-- > 0;)
        m[k + 1] = (rhs[k] - upper[k] * m[k + 2]) / diag[k];
    }

    segments_.resize(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const double hh = h[i] * h[i];
      segments_[i] = Segment{hh * (m[i] - m[i + 1]) / 6.0, hh * m[i + 1] / 2.0,
                             p[i].y - p[i + 1].y - hh * (m[i] + 2.0 * m[i + 1]) / 6.0, 1.0 / h[i]};
    }

    grid_ = Grid{p.front().x, p.back().x, static_cast<std::uint32_t>(n),
                 static_cast<double>(n - 1) / (p.back().x - p.front().x)};
    uniform_ = true;
    for (std::size_t i = 1; i + 1 < n && uniform_; ++i)
      uniform_ = std::fabs(h[i] - h[0]) <= 1e-9 * std::fabs(h[0]);
  }
  InitRange();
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
  range_.slopeFirst = SegmentSlope(GridIndex(range_.xFirst), range_.xFirst);
  range_.slopeLast = SegmentSlope(GridIndex(range_.xLast), range_.xLast);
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

std::int32_t SplineCubicDouble::SearchIndex(double x) const {
  const auto& p = curve_.points;
  auto it = std::upper_bound(p.begin(), p.end(), x,
                             [](double value, const CurveDouble::Point& point) {
                               return value < point.x;
                             });
  const auto index = static_cast<std::int32_t>(it - p.begin()) - 1;
  return std::clamp(index, 0, range_.lastSegment);
}

double SplineCubicDouble::SegmentValue(std::int32_t i, double x) const {
  const Segment& s = segments_[static_cast<std::size_t>(i)];
  const double t = s.d * (curve_.points[static_cast<std::size_t>(i) + 1].x - x);
  return curve_.points[static_cast<std::size_t>(i) + 1].y + t * (s.c + t * (s.b + t * s.a));
}

double SplineCubicDouble::SegmentSlope(std::int32_t i, double x) const {
  const Segment& s = segments_[static_cast<std::size_t>(i)];
  const double t = s.d * (curve_.points[static_cast<std::size_t>(i) + 1].x - x);
  return -(s.d * (t * (3.0 * s.a * t + 2.0 * s.b) + s.c));
}

double SplineCubicDouble::Evaluate(double x) const {
  const auto& p = curve_.points;
  if (p.empty()) return 0.0;
  if (segments_.empty() || std::isnan(x)) return range_.yFirst;
  if (x < range_.xFirst)
    return outside_ == OutsideRange::kLinear ? range_.yFirst + range_.slopeFirst * (x - range_.xFirst)
                                             : range_.yFirst;
  if (x > range_.xLast)
    return outside_ == OutsideRange::kLinear ? range_.yLast + range_.slopeLast * (x - range_.xLast)
                                             : range_.yLast;
  return SegmentValue(uniform_ ? GridIndex(x) : SearchIndex(x), x);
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
