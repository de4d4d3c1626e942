#pragma once
// The first-generation preamp models whose clippers are measured curves played back as cubic
// splines (SuproLate50s, MarshallJcm900, THDBivalve) or a formula sampled into one (EasyBass),
// with their input filter banks. Two of the banks follow piecewise-linear knob laws: a handful
// of breakpoints read by bisection and joined by straight lines, continued straight beyond the
// ends (the knob's range never goes there).
//
// Thread: the mappers are stateless and run wherever the bank recomputes its coefficients (the
// thread that runs the module graph); a spline law is built with its clipper leaf, on the
// control side, and only read afterwards.

#include <span>

#include "engine/framework/ClipTables.h"
#include "engine/models/preamp/FilterArray.h"
#include "engine/models/preamp/Preamp.h"

namespace AudioEngine::VL1 {

// Adapts a spline clip law, which owns its tables, to the frame's `Function<Law>` leaf.
template <class Spline>
struct SplineLaw {
  float Apply(float x) const { return spline(x); }
  Spline spline;
};

struct KnobLawPoint {
  float x, y;
};

// The piecewise-linear knob law through `points` (ascending x) read at x, in single precision.
float EvaluateKnobLaw(std::span<const KnobLawPoint> points, float x);

namespace PreampSuproLate50sDetails {
// The volume stage: a zero at DC, a pole of a few hertz and a treble lift that shrinks as the
// volume rises; silent at volume 0, flat +68.8 dB from volume 0.999 up.
BiquadFilterDetails::CoeffsS<float> VolumeStage(float gain, float volume);
struct Mappers {
  static PreampFilterZMappers Make();
};
}  // namespace PreampSuproLate50sDetails

namespace PreampMarshallJcm900Details {
// The knob laws at x = 20 gain: the high-pass poles H, the zeros Z0, Z1 and poles P0, P1 of the
// shelving section (Hz), the low-pass corner F (Hz), its resonance R (dB) and gain G (dB).
struct KnobLaws {
  float h, z0, z1, p0, p1, f, r, g;
};
KnobLaws KnobLawsAt(float gain);
struct Mappers {
  static PreampFilterZMappers Make();
};
}  // namespace PreampMarshallJcm900Details

namespace PreampTHDBivalveDetails {
// The knob curves at x = 10 volume: the make-up gain T0 (dB), the high-pass poles T1 and the two
// low-pass poles T2a, T2b (Hz).
struct KnobCurves {
  float t0, t1, t2a, t2b;
};
KnobCurves KnobCurvesAt(float volume);
struct Mappers {
  static PreampFilterZMappers Make();
};
}  // namespace PreampTHDBivalveDetails

namespace PreampEasyBassDetails {
struct Mappers {
  static PreampFilterZMappers Make();
};
}  // namespace PreampEasyBassDetails

using PreampSuproLate50s = PreampPostEq<
    PreampTraits<Function<SplineLaw<PreampSuproLate50sDetails::ClipperDetails::ClipSpline>>,
                 PreampFilters<PreampSuproLate50sDetails::Mappers>, 0, 8, 0>>;
using PreampMarshallJcm900 = PreampPostEq<
    PreampTraits<Function<SplineLaw<PreampMarshallJcm900Details::ClipperDetails::ClipSpline>>,
                 PreampFilters<PreampMarshallJcm900Details::Mappers>, 0, -35, 45>>;
using PreampTHDBivalve = PreampPostEq<
    PreampTraits<Function<SplineLaw<PreampTHDBivalveDetails::ClipperDetails::ClipSpline>>,
                 PreampFilters<PreampTHDBivalveDetails::Mappers>, 0, 8, 80>>;
using PreampEasyBass = PreampPostEq<
    PreampTraits<Function<SplineLaw<PreampEasyBassDetails::ClipperDetails::ClipSpline>>,
                 PreampFilters<PreampEasyBassDetails::Mappers>, 0, 0, 30>>;

}  // namespace AudioEngine::VL1
