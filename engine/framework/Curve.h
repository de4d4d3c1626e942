#pragma once
// Double-precision point curves and cubic splines of the engine's math kit: the nonlinear laws
// that models describe as tables of points (clip curves, knob laws, on-resistance laws, tube
// transfer curves). Points are kept in strictly increasing x. A spline's segments use the local
// coordinate t = invh * (x[i+1] - x), 1 at a segment's left end and 0 at its right end, where the
// segment's value is ((a t + b) t + c) t + y[i+1].
//
// Thread contract: a spline is built once, when its owner loads or initialises (construction
// allocates and may throw); afterwards it is read-only, and every evaluating member is const,
// allocates nothing, takes no lock and may run on the audio thread, also from several threads.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace AudioEngine::AudioMath {

template <class T>
struct Curve2Traits {
  using Real = T;
};

template <class Traits>
class Curve2;

template <>
class Curve2<Curve2Traits<double>> {
 public:
  struct Point {
    double x;
    double y;
  };

  Curve2() = default;
  Curve2(const Curve2&) = default;
  Curve2& operator=(const Curve2&) = default;
  virtual ~Curve2() { points.clear(); }

  // `count` points evenly spaced from a to b with the table's y values. A count below 2 gives
  // one point at a (or none), which no spline can be made of.
  void SetUniform(const double* table, std::uint32_t count, double a, double b);
  // Rounds every coordinate to single precision, for laws whose points the models store as
  // floats (the grid then holds the float x values, as the models' tables were measured on).
  void RoundToSingle();

  std::vector<Point> points;
};

using CurveDouble = Curve2<Curve2Traits<double>>;

// What the spline does outside its points: continue with the end slope, or hold the end value.
enum class OutsideRange { kLinear, kHold };
// Natural: zero second derivative at both ends. Clamped: the first derivative imposed at both.
enum class SplineEnds { kNatural, kClamped };
// How Evaluate finds the segment of x: by the uniform grid (one multiply and truncation), by
// bisection over the points, or the grid when the points are evenly spaced.
enum class SegmentLookup { kAuto, kGrid, kBisection };

struct SplineSettings {
  SplineEnds ends = SplineEnds::kNatural;
  // Imposed derivatives at the first and the last point; read only when clamped.
  double slopeFirst = 0.0;
  double slopeLast = 0.0;
  OutsideRange outside = OutsideRange::kLinear;
  SegmentLookup lookup = SegmentLookup::kAuto;
};

class SplineCubicDouble {
 public:
  struct Segment {
    double a, b, c, d;  // d = invh = 1 / (x[i+1] - x[i])
  };
  // The end slopes are the imposed ones for a clamped spline (its cubics meet them to
  // rounding), the end cubics' own derivatives for a natural one.
  struct Range {
    double xFirst = 0, xLast = 0, yFirst = 0, yLast = 0, slopeFirst = 0, slopeLast = 0;
    std::int32_t lastSegment = 0;
  };
  struct Grid {
    double x0 = 0, xEnd = 0;
    std::uint32_t count = 0;
    double invStep = 0;
  };

  // A natural cubic spline through the curve's points.
  explicit SplineCubicDouble(const CurveDouble& curve,
                             OutsideRange outside = OutsideRange::kLinear);
  // Needs at least 2 points in strictly increasing, finite x, else throws std::invalid_argument;
  // with fewer points the spline is the constant of the one point given (or 0).
  SplineCubicDouble(const CurveDouble& curve, const SplineSettings& settings);

  static SplineCubicDouble Natural(const CurveDouble& curve,
                                   SegmentLookup lookup = SegmentLookup::kAuto);
  static SplineCubicDouble Clamped(const CurveDouble& curve, double slopeFirst, double slopeLast);

  // Inside (xFirst, xLast) the segment's cubic; at or beyond an end the end value continued
  // along the end slope (or held). NaN gives the first y.
  double Evaluate(double x) const;
  // dy/dx: of the segment holding x inside the range, the end slope at or beyond an end (0 when
  // the spline holds its end values).
  double Derivative(double x) const;
  // The segment holding x (the last point at or left of x), within 0 .. lastSegment.
  std::int32_t FindSegment(double x) const;
  // The segment of x on a uniform grid: truncation of (x - x0) * invStep inside the range,
  // lastSegment at or beyond its end, 0 at or before its start and for NaN.
  std::int32_t GridIndex(double x) const;
  // Bisection over the points: the last point whose x is at most x, 0 for fewer than 3 points.
  std::int32_t SearchIndex(double x) const;
  // Slope and value of segment i's cubic at x (also beyond the segment's own ends).
  double SegmentSlope(std::int32_t i, double x) const;
  double SegmentValue(std::int32_t i, double x) const;

  const CurveDouble& Curve() const { return curve_; }
  const std::vector<Segment>& Segments() const { return segments_; }
  // The second derivatives at the points, as solved (a subnormal one stored as +0).
  const std::vector<double>& SecondDerivatives() const { return second_; }
  const Range& GetRange() const { return range_; }
  const Grid& GetGrid() const { return grid_; }
  const SplineSettings& Settings() const { return settings_; }
  bool Uniform() const { return uniform_; }

 private:
  void Validate() const;
  void SolveSecondDerivatives();
  void BuildSegments();
  void InitRange();
  // FindSegment for xFirst < x < xLast.
  std::int32_t SegmentInside(double x) const;
  // Bisection between the bounds the cell of x gives (the same segment a search over all points
  // finds); a whole search when rounding puts x outside them.
  std::int32_t CellSearch(double x) const;
  void BuildCells();

  CurveDouble curve_;
  SplineSettings settings_;
  std::vector<double> second_;
  std::vector<Segment> segments_;
  Range range_;
  Grid grid_;
  bool uniform_ = false;
  // Uneven points: the segment at each of a set of even cells' left edges, and at the end.
  std::vector<std::int32_t> cellStart_;
  double cellInvStep_ = 0;
};

// The per-sample lookups are inline: the power stages call them a dozen times a sample.
inline std::int32_t SplineCubicDouble::SearchIndex(double x) const {
  const auto& p = curve_.points;
  const std::size_t n = p.size();
  if (n <= 2) return 0;
  std::size_t lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (p[mid].x <= x)
      lo = mid;
    else
      hi = mid;
  }
  return std::min(static_cast<std::int32_t>(lo), range_.lastSegment);
}

inline std::int32_t SplineCubicDouble::CellSearch(double x) const {
  const auto cells = static_cast<std::int32_t>(cellStart_.size()) - 1;
  const std::int32_t c =
      std::clamp(static_cast<std::int32_t>((x - range_.xFirst) * cellInvStep_), 0, cells - 1);
  std::size_t lo = static_cast<std::size_t>(cellStart_[static_cast<std::size_t>(c)]);
  std::size_t hi = static_cast<std::size_t>(cellStart_[static_cast<std::size_t>(c) + 1]) + 1;
  const auto& p = curve_.points;
  if (!(p[lo].x <= x && x < p[hi].x)) return SearchIndex(x);
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (p[mid].x <= x)
      lo = mid;
    else
      hi = mid;
  }
  return std::min(static_cast<std::int32_t>(lo), range_.lastSegment);
}

[[gnu::always_inline]] inline std::int32_t SplineCubicDouble::SegmentInside(double x) const {
  if (!uniform_) return cellStart_.empty() ? SearchIndex(x) : CellSearch(x);
  // x lies strictly inside, so the truncation is not negative; one step either way mends the
  // points' own rounding off the ideal grid.
  std::int32_t i =
      std::min(static_cast<std::int32_t>((x - grid_.x0) * grid_.invStep), range_.lastSegment);
  const auto& p = curve_.points;
  if (x < p[static_cast<std::size_t>(i)].x)
    --i;
  else if (i < range_.lastSegment && x >= p[static_cast<std::size_t>(i) + 1].x)
    ++i;
  return i;
}

[[gnu::always_inline]] inline std::int32_t SplineCubicDouble::FindSegment(double x) const {
  if (segments_.empty()) return 0;
  if (!(x > range_.xFirst && x < range_.xLast)) return GridIndex(x);
  return SegmentInside(x);
}

[[gnu::always_inline]] inline double SplineCubicDouble::SegmentValue(std::int32_t i,
                                                                     double x) const {
  const Segment& s = segments_[static_cast<std::size_t>(i)];
  const auto& right = curve_.points[static_cast<std::size_t>(i) + 1];
  const double t = s.d * (right.x - x);
  return right.y + t * (s.c + t * (s.b + t * s.a));
}

inline double SplineCubicDouble::Evaluate(double x) const {
  if (curve_.points.empty()) return 0.0;
  if (segments_.empty() || std::isnan(x)) return range_.yFirst;
  if (x > range_.xFirst && x < range_.xLast) return SegmentValue(SegmentInside(x), x);
  // A flat end stays flat even for an infinite input, where 0 * inf would give NaN.
  const bool hold = settings_.outside == OutsideRange::kHold;
  if (x >= range_.xLast)
    return hold || range_.slopeLast == 0.0 ? range_.yLast
                                           : range_.yLast + range_.slopeLast * (x - range_.xLast);
  return hold || range_.slopeFirst == 0.0 ? range_.yFirst
                                          : range_.yFirst + range_.slopeFirst * (x - range_.xFirst);
}

// The explicit solution of an implicit law i = f(v) with v = p + k i: each point (v, i) of the
// curve becomes (v - k i, i) and a natural spline over those points, searched by bisection,
// gives i as a function of p. Throws std::invalid_argument when the shear folds the curve (the
// sheared x no longer strictly increasing), which means k does not suit the law.
SplineCubicDouble SplineCubicShear(const CurveDouble& curve, double k);

// Flushes a denormal (or zero) double to +0.0; returns the low 32 bits of the result.
std::uint32_t FlushDenormalDouble(double* value);

}  // namespace AudioEngine::AudioMath
