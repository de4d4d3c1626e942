#pragma once
// Double-precision point curves and cubic splines of the engine's math kit, used by nonlinear
// laws that stomp models describe as tables of points (a delay-time knob law, an on-resistance
// law). Points are kept in increasing x. A spline's segments use the local coordinate
// t = d * (x[i+1] - x), 0 at a segment's right end and 1 at its left end.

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

  std::vector<Point> points;
};

using CurveDouble = Curve2<Curve2Traits<double>>;

// What the spline does outside its points: continue with the end slope, or hold the end value.
enum class OutsideRange { kLinear, kHold };

class SplineCubicDouble {
 public:
  struct Segment {
    double a, b, c, d;
  };
  struct Range {
    double xFirst = 0, xLast = 0, yFirst = 0, yLast = 0, slopeFirst = 0, slopeLast = 0;
    std::int32_t lastSegment = 0;
  };
  struct Grid {
    double x0 = 0, xEnd = 0;
    std::uint32_t count = 0;
    double invStep = 0;
  };

  // A natural cubic spline (zero second derivative at both ends) through the curve's points.
  // Needs at least 2 points in strictly increasing x; with fewer the spline is the constant of
  // the one point given (or 0).
  explicit SplineCubicDouble(const CurveDouble& curve, OutsideRange outside = OutsideRange::kLinear);

  double Evaluate(double x) const;
  // The segment of x on a uniform grid: truncation of (x - x0) * invStep inside the range,
  // lastSegment at or beyond its end, 0 at or before its start and for NaN.
  std::int32_t GridIndex(double x) const;
  // Slope of segment i at x.
  double SegmentSlope(std::int32_t i, double x) const;
  double SegmentValue(std::int32_t i, double x) const;

  const CurveDouble& Curve() const { return curve_; }
  const std::vector<Segment>& Segments() const { return segments_; }
  const Range& GetRange() const { return range_; }
  const Grid& GetGrid() const { return grid_; }
  bool Uniform() const { return uniform_; }

 private:
  void InitRange();
  std::int32_t SearchIndex(double x) const;

  CurveDouble curve_;
  OutsideRange outside_;
  std::vector<Segment> segments_;
  Range range_;
  Grid grid_;
  bool uniform_ = false;
};

// Flushes a denormal (or zero) double to +0.0; returns the low 32 bits of the result.
std::uint32_t FlushDenormalDouble(double* value);

}  // namespace AudioEngine::AudioMath
