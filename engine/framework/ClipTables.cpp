/*
 * Four clip curves are built as cubic splines, three from included tables and one from a formula.
 * A table becomes an evenly spaced curve, then a natural or clamped spline held by ClipSplineBase.
 * Where an output scale is given, the input is multiplied by the reciprocal of the spline's slope
 * at zero, so the whole law's slope at zero equals the output scale.
 */
#include "engine/framework/ClipTables.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace AudioEngine::VL1 {

namespace {

using AudioMath::CurveDouble;
using AudioMath::SplineCubicDouble;

const float kSuproLate50sClip[] = {
#include "engine/framework/data/SuproLate50sClip.inc"
};
const float kMarshallJcm900Clip[] = {
#include "engine/framework/data/MarshallJcm900Clip.inc"
};
const float kThdBivalveClip[] = {
#include "engine/framework/data/ThdBivalveClip.inc"
};

// The x bounds are given separately from the tables, so a value added or lost would shift the
// spacing of the points without an error. These counts give steps of 0.001, 0.005 and 0.001.
static_assert(std::size(kSuproLate50sClip) == 201);
static_assert(std::size(kMarshallJcm900Clip) == 401);
static_assert(std::size(kThdBivalveClip) == 101);

// The models' curves: x evenly spaced between single-precision bounds and stored, like y, in
// single precision.
CurveDouble SingleCurve(std::span<const float> table, float a, float b) {
  const std::vector<double> y(table.begin(), table.end());
  CurveDouble curve;
  curve.SetUniform(y.data(), static_cast<std::uint32_t>(y.size()), a, b);
  curve.RoundToSingle();
  return curve;
}

// A float whose exponent field is zero (zero or subnormal) becomes +0.
float FlushedSingle(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x7F800000u) == 0 ? 0.0f : value;
}

CurveDouble EasyBassCurve() {
  // x_i = i 64 0.005 - 32 from single-precision constants: 0.005 is not exact in single
  // precision, so x_100 is -7.152557e-7 and x_200 is 31.999998.
  constexpr int kCount = 201;
  constexpr double kSpan = 64.0f, kStep = 0.005f, kStart = 32.0f;
  constexpr double kInner = 2.0f, kOuter = 0.5f;
  CurveDouble curve;
  curve.points.reserve(kCount);
  for (int i = 0; i < kCount; ++i) {
    const float x = static_cast<float>(static_cast<double>(i) * kSpan * kStep - kStart);
    // The magnitude is the square root of atan(x squared): close to |x| near zero, about 1.247 at
    // x = 8, and approaching 1.2533 for large x.
    const double magnitude =
        std::pow(std::atan(std::pow(std::fabs(static_cast<double>(x)), kInner)), kOuter);
    const float y = static_cast<float>(x < 0.0f ? -magnitude : magnitude);
    curve.points.push_back({x, y});
  }
  return curve;
}

}  // namespace

ClipSplineBase::ClipSplineBase(SplineCubicDouble spline) : spline_(std::move(spline)) {}

// spline_ has to be declared before inputScale_ in the class, since members are initialised in
// declaration order and the slope is read from it. That slope must not be zero, as it is the
// divisor.
ClipSplineBase::ClipSplineBase(SplineCubicDouble spline, float outputScale)
    : spline_(std::move(spline)),
      inputScale_(static_cast<float>(1.0 / spline_.Derivative(0.0))),
      outputScale_(outputScale) {}

std::span<const float> SuproLate50sClipTable() { return kSuproLate50sClip; }
std::span<const float> MarshallJcm900ClipTable() { return kMarshallJcm900Clip; }
std::span<const float> ThdBivalveClipTable() { return kThdBivalveClip; }

PreampSuproLate50sDetails::ClipperDetails::ClipSpline::ClipSpline()
    : ClipSplineBase(SplineCubicDouble::Natural(SingleCurve(kSuproLate50sClip, -0.1f, 0.1f)),
                     0.008928572f) {}

float PreampSuproLate50sDetails::ClipperDetails::ClipSpline::operator()(float x) const {
  const float u = FlushedSingle(x * inputScale_);
  return static_cast<float>(spline_.Evaluate(u) * outputScale_);
}

PreampMarshallJcm900Details::ClipperDetails::ClipSpline::ClipSpline()
    : ClipSplineBase(
          SplineCubicDouble::Clamped(SingleCurve(kMarshallJcm900Clip, -1.0f, 1.0f), 0.0, 0.0)) {}

PreampTHDBivalveDetails::ClipperDetails::ClipSpline::ClipSpline()
    : ClipSplineBase(
          SplineCubicDouble::Clamped(SingleCurve(kThdBivalveClip, -0.05f, 0.05f), 0.0, 0.0),
          0.005076142f) {}

float PreampTHDBivalveDetails::ClipperDetails::ClipSpline::operator()(float x) const {
  const auto& range = spline_.GetRange();
  const double y = spline_.Evaluate(static_cast<float>(x * inputScale_));
  // The result is held between the curve's end values before scaling, so no overshoot of the
  // spline gets past them. This relies on yFirst not exceeding yLast.
  const double held = y > range.yLast ? range.yLast : (y < range.yFirst ? range.yFirst : y);
  return static_cast<float>(held * outputScale_);
}

// The end slope is the formula's own derivative at x = 32, which is 32 / ((1 + 32^4)
// sqrt(atan(32^2))). The curve is odd, so the same slope holds at -32.
PreampEasyBassDetails::ClipperDetails::ClipSpline::ClipSpline()
    : ClipSplineBase(SplineCubicDouble::Clamped(EasyBassCurve(), 2.4357054e-5f, 2.4357054e-5f)) {}

}  // namespace AudioEngine::VL1
