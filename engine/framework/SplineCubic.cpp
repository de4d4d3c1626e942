/*
 * Builds natural cubic splines through sheared points and evaluates them with their slopes. Build
 * checks the knots, solves for the second derivatives in double precision, then stores one row of
 * float coefficients per segment and the end slopes. Evaluate and Derivative find a segment and
 * use its row, or follow the end line outside the knots. SplineCubicShearUniform chains two such
 * splines, sampling the first on an even grid to build the second. Storage must be reserved before
 * Build, which refuses more knots than the capacity.
 */
#include "engine/framework/SplineCubic.h"

#include <algorithm>
#include <cmath>

namespace AudioEngine::AudioMath {

namespace {
// Keeps subnormal second derivatives from being carried through the back substitution; other
// values, NaN included, pass through.
double SplineCubicFlush(double value) {
  return std::fpclassify(value) == FP_SUBNORMAL ? 0.0 : value;
}
}  // namespace

// Storage only grows, and existing knots survive it. Build splits scratch_ into thirds by
// capacity_, so the two must change together.
void SplineCubic::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  capacity_ = capacity;
  x_.resize(capacity);
  y_.resize(capacity);
  rows_.resize(capacity);
  scratch_.resize(3 * capacity);
}

bool SplineCubic::Build(const float* x, const float* y, std::size_t n, SplineKnots knots,
                        float shear) {
  if (n < 2 || n > capacity_) return false;
  double* p = scratch_.data();  // the sheared x, checked before anything is overwritten
  for (std::size_t k = 0; k < n; ++k) {
    p[k] = static_cast<float>(static_cast<double>(x[k]) - static_cast<double>(shear) * y[k]);
    // The test is made on x already rounded to float, so knots that differ only in double
    // precision are refused and no interval h can be zero. With shear 0.5, the points (0, 0) and
    // (1, 2) both land on 0 and fail.
    if (!std::isfinite(p[k]) || !std::isfinite(y[k]) || (k > 0 && !(p[k] > p[k - 1]))) return false;
  }
  count_ = n;
  knots_ = knots;
  // This copy must come before the solve, because m below reuses the memory that p points to.
  for (std::size_t k = 0; k < n; ++k) {
    x_[k] = static_cast<float>(p[k]);
    y_[k] = y[k];
  }
  // Natural ends: M0 = M(n-1) = 0; the inner rows h(i-1) M(i-1) + 2 (h(i-1) + h(i)) M(i) +
  // h(i) M(i+1) = 6 (slope(i) - slope(i-1)) by forward elimination and back substitution.
  double* m = scratch_.data();
  double* diagonal = scratch_.data() + capacity_;
  double* rhs = scratch_.data() + 2 * capacity_;
  m[0] = m[n - 1] = 0.0;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double h0 = static_cast<double>(x_[i]) - x_[i - 1];
    const double h1 = static_cast<double>(x_[i + 1]) - x_[i];
    diagonal[i] = 2.0 * (h0 + h1);
    rhs[i] = 6.0 * ((static_cast<double>(y_[i + 1]) - y_[i]) / h1 -
                    (static_cast<double>(y_[i]) - y_[i - 1]) / h0);
    // Row 1 has no lower term to eliminate, since M0 is 0. For later rows h0 is both the entry
    // removed here and the upper entry of the row above, so it appears in the factor and again in
    // the diagonal's correction.
    if (i > 1) {
      const double factor = h0 / diagonal[i - 1];
      diagonal[i] -= factor * h0;
      rhs[i] -= factor * rhs[i - 1];
    }
  }
  // Runs downwards because each M needs the one to its right. With n = 2 it starts at 0 and does
  // nothing, leaving a straight line; stopping at 1 also keeps the unsigned index from wrapping.
  for (std::size_t i = n - 2; i >= 1; --i) {
    const double h1 = static_cast<double>(x_[i + 1]) - x_[i];
    m[i] = SplineCubicFlush((rhs[i] - h1 * m[i + 1]) / diagonal[i]);
  }
  // For the points (0, 0), (1, 1), (2, 0) the solve gives M1 = -12 / 4 = -3, so row 0 is a = 0.5,
  // b = -1.5, c = 0, r = 1. At x = 0.5, t is 0.5 and the value is 0.0625 - 0.375 + 1 = 0.6875.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double h = static_cast<double>(x_[i + 1]) - x_[i];
    const double hh = h * h;
    Row& row = rows_[i];
    row.a = static_cast<float>(hh * (m[i] - m[i + 1]) / 6.0);
    row.b = static_cast<float>(hh * m[i + 1] / 2.0);
    row.c = static_cast<float>((static_cast<double>(y_[i]) - y_[i + 1]) -
                               hh * (m[i] + 2.0 * m[i + 1]) / 6.0);
    row.r = static_cast<float>(1.0 / h);
  }
  range_.xMin = x_[0];
  range_.xMax = x_[n - 1];
  range_.yMin = y_[0];
  range_.yMax = y_[n - 1];
  range_.lastSegment = static_cast<std::int32_t>(n - 2);
  const Row& first = rows_[0];
  const Row& last = rows_[n - 2];
  // Since t falls as x rises, dy/dx is -r (3 a t^2 + 2 b t + c), taken at t = 1 for the first knot
  // and at t = 0 for the last.
  range_.slopeMin = -first.r * (3.0f * first.a + 2.0f * first.b + first.c);
  range_.slopeMax = -last.r * last.c;
  x0_ = x_[0];
  invStep_ = static_cast<float>((n - 1) / (static_cast<double>(x_[n - 1]) - x_[0]));
  return true;
}

std::int32_t SplineCubic::SegmentInside(float x) const {
  if (knots_ == SplineKnots::kUniform) {
    // The caller has already put x strictly inside the range, which keeps the cast in bounds. The
    // clamp catches a product that rounds up to the segment count just below xMax.
    const auto i = static_cast<std::int32_t>((x - x0_) * invStep_);
    return i < 0 ? 0 : (i > range_.lastSegment ? range_.lastSegment : i);
  }
  if (count_ < 3) return 0;
  std::size_t lo = 0, hi = count_ - 1;
  // Keeps x[lo] <= x < x[hi], so an x equal to an inner knot belongs to the segment on its right.
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (x_[mid] > x)
      hi = mid;
    else
      lo = mid;
  }
  return static_cast<std::int32_t>(lo);
}

std::int32_t SplineCubic::FindSegment(float x) const {
  if (x > range_.xMin && x < range_.xMax) return SegmentInside(x);
  return x >= range_.xMax ? range_.lastSegment : 0;
}

float SplineCubic::Evaluate(float x) const {
  if (count_ < 2) return 0.0f;
  if (x > range_.xMin && x < range_.xMax) {
    const std::int32_t i = SegmentInside(x);
    const Row& row = rows_[static_cast<std::size_t>(i)];
    const float t = (x_[static_cast<std::size_t>(i) + 1] - x) * row.r;
    return t * (t * (t * row.a + row.b) + row.c) + y_[static_cast<std::size_t>(i) + 1];
  }
  if (x >= range_.xMax) return range_.yMax + (x - range_.xMax) * range_.slopeMax;
  return range_.yMin + (x - range_.xMin) * range_.slopeMin;
}

float SplineCubic::Evaluate(float x, std::int32_t& hint) const {
  // These paths leave hint as it was, so it still names the last segment found inside the range.
  if (knots_ == SplineKnots::kUniform || count_ < 3 || !(x > range_.xMin && x < range_.xMax))
    return Evaluate(x);
  // The segment i with x[i] <= x < x[i+1], as bisection finds it.
  std::size_t i = hint < 0 ? 0 : std::min(static_cast<std::size_t>(hint), count_ - 2);
  while (i > 0 && x_[i] > x) --i;
  while (i + 2 < count_ && !(x_[i + 1] > x)) ++i;
  hint = static_cast<std::int32_t>(i);
  const Row& row = rows_[i];
  const float t = (x_[i + 1] - x) * row.r;
  return t * (t * (t * row.a + row.b) + row.c) + y_[i + 1];
}

float SplineCubic::Derivative(float x) const {
  if (count_ < 2) return 0.0f;
  const std::int32_t i = FindSegment(x);
  const Row& row = rows_[static_cast<std::size_t>(i)];
  float t = (x_[static_cast<std::size_t>(i) + 1] - x) * row.r;
  // Pinning t to the end knot gives the constant slope of the straight continuation; NaN takes the
  // left end.
  if (!(x > range_.xMin && x < range_.xMax)) t = x >= range_.xMax ? 0.0f : 1.0f;
  return -row.r * (3.0f * row.a * t * t + 2.0f * row.b * t + row.c);
}

bool SplineCubicShearUniform::Build(const float* x, const float* y, std::size_t n, float shear) {
  if (!sheared_.Build(x, y, n, SplineKnots::kArbitrary, shear)) return false;
  // The halves meet at n, not at the capacity. They fit because the first Build has already
  // refused an n above the capacity.
  float* gridX = grid_.data();
  float* gridY = grid_.data() + n;
  const double p0 = sheared_.KnotX(0), p1 = sheared_.KnotX(n - 1);
  for (std::size_t j = 0; j < n; ++j) {
    gridX[j] = static_cast<float>(p0 + (p1 - p0) * static_cast<double>(j) / (n - 1));
    gridY[j] = sheared_.Evaluate(gridX[j]);
  }
  // The ends are the sheared curve's own knots.
  gridY[0] = sheared_.KnotY(0);
  gridY[n - 1] = sheared_.KnotY(n - 1);
  // The grid is already in sheared x, so this build uses the default shear of 0.
  return uniform_.Build(gridX, gridY, n, SplineKnots::kUniform);
}

}  // namespace AudioEngine::AudioMath
