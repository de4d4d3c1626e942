/*
 * Spreads three tabulated curves evenly over fixed x ranges and solves a clamped cubic spline
 * through each. One shared set holds the solved splines, and the bounds accessors return
 * references into it. The curve functions instead allocate and fill a new curve on every call.
 */
#include "engine/framework/CompressorCurves.h"

#include <cstdint>

namespace AudioEngine::VL2::DynacompCompSectionTraitsDetails {

namespace {

using AudioMath::CurveDouble;
using AudioMath::SplineCubicDouble;

const double kClipCurveNeg[] = {
#include "engine/framework/data/CompressorClipNeg.inc"
};
const double kClipCurvePos[] = {
#include "engine/framework/data/CompressorClipPos.inc"
};
const double kROnCurve[] = {
#include "engine/framework/data/CompressorROn.inc"
};

// The bounds are fixed, so a lost or extra table entry would change the step and silently shift
// every point between them.
static_assert(std::size(kClipCurveNeg) == 1018);
static_assert(std::size(kClipCurvePos) == 1018);
static_assert(std::size(kROnCurve) == 2001);

// The clipper curves' bounds are the single-precision -0.000018 and 0.000999.
constexpr double kClipFirstX = -0.000018f;
// With 1018 points the step is 0.001017 / 1017, about 1e-6.
constexpr double kClipLastX = 0.000999f;

CurveDouble Filled(std::span<const double> table, double a, double b) {
  CurveDouble curve;
  curve.SetUniform(table.data(), static_cast<std::uint32_t>(table.size()), a, b);
  return curve;
}

struct Splines {
  // The zero first slope holds the first value for any lower input; 0.001 past the last point adds
  // about 4.851.
  SplineCubicDouble neg = SplineCubicDouble::Clamped(ClipCurveNeg(), 0.0, 4851.0);
  SplineCubicDouble pos = SplineCubicDouble::Clamped(ClipCurvePos(), 0.0, 4854.0);
  SplineCubicDouble ron = SplineCubicDouble::Clamped(ROnCurve(), 1.627e10, 101.06575);
};

const Splines& Built() {
  // A function-local static is built by whichever call comes first, even one from another file's
  // static initialiser.
  static const Splines splines;
  return splines;
}

// Built during the library's static initialisation, so no first use on the audio thread pays
// for the solve or its allocations.
[[maybe_unused]] const Splines& kBuiltAtLoad = Built();

}  // namespace

std::span<const double> ClipCurveNegTable() { return kClipCurveNeg; }
std::span<const double> ClipCurvePosTable() { return kClipCurvePos; }
std::span<const double> ROnCurveTable() { return kROnCurve; }

CurveDouble ClipCurveNeg() { return Filled(kClipCurveNeg, kClipFirstX, kClipLastX); }
CurveDouble ClipCurvePos() { return Filled(kClipCurvePos, kClipFirstX, kClipLastX); }
CurveDouble ROnCurve() { return Filled(kROnCurve, -1.0, 1.0); }

const SplineCubicDouble& ClipperNegBounds() { return Built().neg; }
const SplineCubicDouble& ClipperPosBounds() { return Built().pos; }
const SplineCubicDouble& ROnFunctionBounds() { return Built().ron; }

}  // namespace AudioEngine::VL2::DynacompCompSectionTraitsDetails
