#pragma once
// Single-precision cubic splines of the models' per-sample curves (diode and junction curves of
// the K-method solvers, clip curves, knob laws). A spline holds its knots, one row per segment
// and its range record; inside the knots a segment's value is t (t (t A + B) + C) + y[i+1] with
// t = (x[i+1] - x) R, 1 at the segment's left knot and 0 at its right one; at or beyond an end
// it continues along the end slope, never clamping.
//
// The second derivatives are solved in double precision and every stored value rounded to single
// precision, so a float spline stays within a float's rounding of the double-precision one.
//
// Thread contract: a spline reserves its storage when constructed (or by Reserve); a later Build
// of at most that many knots allocates nothing, takes no lock and may run on the audio thread
// between slices. Evaluation is const and may run on any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace AudioEngine::AudioMath {

// How a spline finds the segment of x: bisection over arbitrary ascending knots, or one multiply
// and a truncation over evenly spaced ones.
enum class SplineKnots { kArbitrary, kUniform };

class SplineCubic {
 public:
  struct Row {
    float a, b, c, r;  // r = 1 / (x[i+1] - x[i])
  };
  struct Range {
    float xMin = 0, xMax = 0, yMin = 0, yMax = 0, slopeMin = 0, slopeMax = 0;
    std::int32_t lastSegment = 0;
  };

  SplineCubic() = default;
  explicit SplineCubic(std::size_t capacity) { Reserve(capacity); }

  void Reserve(std::size_t capacity);
  std::size_t Capacity() const { return capacity_; }

  // The natural spline (zero curvature at both ends) through the points (x[k] - shear y[k], y[k]),
  // k < n: shear 0 gives the curve itself, the K of a discretised circuit its sheared form.
  // Returns false, leaving the spline as it was, for fewer than 2 points, more than the capacity
  // or sheared x that do not strictly ascend (or are not finite).
  bool Build(const float* x, const float* y, std::size_t n, SplineKnots knots, float shear = 0.0f);

  float Evaluate(float x) const;
  // The same value, the segment searched outward from `hint` (updated) instead of by bisection:
  // a per-sample solver's input moves little from one sample to the next.
  float Evaluate(float x, std::int32_t& hint) const;
  float Derivative(float x) const;
  // The segment of x: inside the range by the knots' search, the last one at or beyond x_max,
  // 0 at or before x_min (and for NaN).
  std::int32_t FindSegment(float x) const;

  std::size_t KnotCount() const { return count_; }
  float KnotX(std::size_t k) const { return x_[k]; }
  float KnotY(std::size_t k) const { return y_[k]; }
  const Range& GetRange() const { return range_; }
  const Row& GetRow(std::size_t i) const { return rows_[i]; }
  SplineKnots Knots() const { return knots_; }

 private:
  std::int32_t SegmentInside(float x) const;

  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  SplineKnots knots_ = SplineKnots::kArbitrary;
  std::vector<float> x_, y_;
  std::vector<Row> rows_;
  std::vector<double> scratch_;  // the elimination's sweep, 3 x capacity
  Range range_;
  float x0_ = 0, invStep_ = 0;
};

// A curve sheared by K and fitted as a natural spline over the sheared, non-uniform x; then
// resampled at as many evenly spaced x over the same range and held as a uniform natural spline,
// so the solver's lookup is one multiply instead of a search.
class SplineCubicShearUniform {
 public:
  explicit SplineCubicShearUniform(std::size_t capacity)
      : sheared_(capacity), uniform_(capacity), grid_(2 * capacity) {}

  // As SplineCubic::Build; allocates nothing for up to the capacity's knots.
  bool Build(const float* x, const float* y, std::size_t n, float shear);
  float Evaluate(float x) const { return uniform_.Evaluate(x); }
  const SplineCubic& Uniform() const { return uniform_; }
  const SplineCubic& Sheared() const { return sheared_; }

 private:
  SplineCubic sheared_;
  SplineCubic uniform_;
  std::vector<float> grid_;  // the resampled x, then y
};

}  // namespace AudioEngine::AudioMath
