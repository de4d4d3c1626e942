/*
 * Turns the Presence knob p into analogue filter prototypes, one per design, which PresenceStage
 * then maps to digital coefficients. The two peaking designs share one builder; the others write
 * their polynomials in p directly.
 */
#include "engine/models/preamp/Presence.h"

#include <cmath>

#include "engine/framework/StaticTables.h"

namespace AudioEngine::VL1 {

void PresenceBypass::DeclareParameters() {
  AddParameter(Parameter("Presence", "", 0.0f, 1.0f, 0.5f), "Presence");
}

namespace PresenceDesigns {

namespace {
// B0 = A0 = w^2, B2 = A2 = 1, B1 = g c, A1 = c: gain g at w, unity far from it.
BiquadFilterDetails::CoeffsS<float> PeakingPrototype(float w, float g, float c) {
  BiquadFilterDetails::CoeffsS<float> s;
  s.B0 = w * w;
  s.B1 = g * c;
  s.B2 = 1.0f;
  s.A0 = w * w;
  s.A1 = c;
  s.A2 = 1.0f;
  return s;
}
}  // namespace

// At p = 0, g is 1, so B1 equals A1 and the filter is flat; at p = 1, g is 10^0.5 = 3.16.
BiquadFilterDetails::CoeffsS<float> Peak2800::Prototype(float p) {
  const float w = Constants::kPi * 5600.0f;
  const float g = std::pow(10.0f, 0.05f * 10.0f * p);
  return PeakingPrototype(w, g, w * 3.3333333f);
}

BiquadFilterDetails::CoeffsS<float> Peak5000::Prototype(float p) {
  const float w = Constants::kPi * 10000.0f;
  const float g = std::pow(10.0f, 0.05f * 15.0f * p);
  return PeakingPrototype(w, g, w * 0.7f);
}

// At p = 1 both s^2 terms vanish and a first-order high-pass remains; A1 is then still 0.00668, so
// the denominator keeps its s term.
BiquadFilterDetails::CoeffsS<float> SuproTone::Prototype(float p) {
  const float a = 0.50118723f;  // 10^-0.3
  BiquadFilterDetails::CoeffsS<float> s;
  s.B0 = 0.0f;
  s.B1 = a * 0.005f;
  s.B2 = a * (1.25e-5f * p - 1.25e-5f * p * p);
  s.A0 = 1.0f;
  s.A1 = 0.009181222f - 0.0025f * p;
  s.A2 = 1.25e-5f * p * (1.0f - p) - 4.203055e-6f * p + 4.203055e-6f;
  return s;
}

// Ordered B0, B1, A0, A1. The high-frequency gain B1 / A1 climbs from 0 at p = 0 to about 0.998 at
// p = 1.
FilterZeroPoleDetails::CoeffsS<float> VoxCut::Prototype(float p) {
  const float r = 250000.0f * p;
  return {1.32e11f, 620.4f * r, 9.0e10f, 423.0f * r + 4.9632e7f};
}

FilterZeroPoleDetails::CoeffsS<float> BivalveLowPass::Prototype(float p) {
  // Linear in hertz: p = 0.5 gives 10125 Hz.
  const float c = ((1.0f - p) * 17750.0f + 1250.0f) * Constants::kPi * 2.0f;
  return {c, 0.0f, c, 1.0f};
}

}  // namespace PresenceDesigns

}  // namespace AudioEngine::VL1
