#include <cmath>

#include "engine/models/stomps/BiquadFilter.h"
#include "engine/models/stomps/FilterPeak.h"
#include "engine/models/stomps/FilterZeroPole.h"

namespace AudioEngine {

namespace BiquadFilterDetails {

CoeffsZ<float>& CoeffsSToZBilinear::Map(CoeffsZ<float>& out, const CoeffsS<float>& s,
                                        float sampleRate) {
  const double k = static_cast<float>(2.0 * sampleRate);
  const double kk = k * k;
  // Dividing in double keeps a flat section (numerator equal to denominator) exactly flat:
  // b0 comes out as 1, not as 1 plus the rounding of a stored reciprocal.
  const double d = s.A0 + s.A1 * k + s.A2 * kk;
  if (s.A2 == 0.0f && s.B2 == 0.0f) {
    // A first-order prototype: as a biquad it would gain a pole and a zero at z = -1 that
    // cancel only to single precision, and the rounding would leave a tone at half the rate
    // that never dies away. The section is the first-order one, with the same response.
    out.b0 = static_cast<float>((s.B0 + s.B1 * k) / d);
    out.b1 = static_cast<float>((s.B0 - s.B1 * k) / d);
    out.b2 = 0.0f;
    out.a1 = static_cast<float>((s.A0 - s.A1 * k) / d);
    out.a2 = 0.0f;
    return out;
  }
  out.b0 = static_cast<float>((s.B0 + s.B1 * k + s.B2 * kk) / d);
  out.b1 = static_cast<float>(2.0 * (s.B0 - s.B2 * kk) / d);
  out.b2 = static_cast<float>((s.B0 - s.B1 * k + s.B2 * kk) / d);
  out.a1 = static_cast<float>(2.0 * (s.A0 - s.A2 * kk) / d);
  out.a2 = static_cast<float>((s.A0 - s.A1 * k + s.A2 * kk) / d);
  return out;
}

}  // namespace BiquadFilterDetails

namespace FilterZeroPoleDetails {

CoeffsZ<float>& CoeffsSToZBilinear::Map(CoeffsZ<float>& out, const CoeffsS<float>& s,
                                        float sampleRate) {
  const float k = 2.0f * sampleRate;
  const float d = s.D0 + k * s.D1;
  out.b0 = (s.N0 + k * s.N1) / d;
  out.b1 = (s.N0 - k * s.N1) / d;
  out.a1 = (s.D0 - k * s.D1) / d;
  return out;
}

}  // namespace FilterZeroPoleDetails

namespace FilterPeakDetails {

namespace {
// The prototype B0 = A0 = w0^2, B2 = A2 = 1 with the given middle terms.
BiquadFilterDetails::CoeffsZ<float>& MapPeak(BiquadFilterDetails::CoeffsZ<float>& out, float w0,
                                             double b1, double a1, float sampleRate) {
  BiquadFilterDetails::CoeffsS<float> s;
  s.B0 = w0 * w0;
  s.B1 = static_cast<float>(b1);
  s.B2 = 1.0f;
  s.A0 = s.B0;
  s.A1 = static_cast<float>(a1);
  s.A2 = 1.0f;
  return BiquadFilterDetails::CoeffsSToZBilinear::Map(out, s, sampleRate);
}

// A centre at or above half the rate would pre-warp past the pole of the tangent into a negative
// frequency, an unstable section: it is placed at 0.45 x rate, just below half the rate, where
// the peak still lies above every partial a guitar chain carries.
float PrewarpedCentre(float f0, float sampleRate) {
  if (f0 >= 0.5f * sampleRate) f0 = 0.45f * sampleRate;
  return static_cast<float>(2.0 * sampleRate * std::tan(Constants::kPi * f0 / sampleRate));
}
}  // namespace

BiquadFilterDetails::CoeffsZ<float>& PeakToCoeffsZ::Map(BiquadFilterDetails::CoeffsZ<float>& out,
                                                        float sampleRate) const {
  const float w0 = PrewarpedCentre(f0, sampleRate);
  const double c = static_cast<double>(w0) / q;
  return gain >= 1.0f ? MapPeak(out, w0, gain * c, c, sampleRate)
                      : MapPeak(out, w0, c, c / gain, sampleRate);
}

BiquadFilterDetails::CoeffsZ<float>& PeakDecibelToCoeffsZ::Map(
    BiquadFilterDetails::CoeffsZ<float>& out, float sampleRate) const {
  const float w0 = PrewarpedCentre(f0, sampleRate);
  const double m = std::pow(10.0f, gainDb * 0.05f);
  const double c = static_cast<double>(w0) / q;
  return MapPeak(out, w0, m * c, c, sampleRate);
}

}  // namespace FilterPeakDetails

}  // namespace AudioEngine
