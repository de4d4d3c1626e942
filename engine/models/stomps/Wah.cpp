/*
 * Designs two wah filters as analogue prototypes and maps them to the sample rate by the bilinear
 * transform.
 */
#include "engine/models/stomps/Wah.h"

#include <cmath>

namespace AudioEngine::VL1 {

void WahTraits::FilterSide::UpdateCoefficients() {
  const float rate = SampleRate();
  if (rate <= 0.0f) return;
  BiquadFilterDetails::CoeffsS<float> s;
  s.B1 = 1.0f;
  // First-order high-pass s / (s + A0), its corner at 1200 pi / 2 pi = 600 Hz.
  s.A0 = 1200.0f * Constants::kPi;
  s.A1 = 1.0f;
  Coefficients z;
  SetCoefficients(BiquadFilterDetails::CoeffsSToZBilinear::Map(z, s, rate));
}

BiquadFilterDetails::CoeffsS<float> WahTraits::FilterWah::Prototype(float depth) {
  const float w0 = 2.0f * Constants::kPi * 300.0f * std::exp2(2.3f * depth);
  const float k = 1.0f / (2.5f * depth + 4.0f);
  BiquadFilterDetails::CoeffsS<float> s;
  // At w0 the factor k w0 cancels against A1, so the peak gain is 6 depth + 8.5: 8.5 at 300 Hz for
  // depth 0, 14.5 near 1477 Hz for depth 1.
  s.B1 = (6.0f * depth + 8.5f) * k * w0;
  s.A0 = w0 * w0;
  s.A1 = k * w0;
  s.A2 = 1.0f;
  return s;
}

void WahTraits::FilterWah::UpdateCoefficients() {
  const float rate = SampleRate();
  if (!depth_ || rate <= 0.0f) return;
  Coefficients z;
  SetCoefficients(
      BiquadFilterDetails::CoeffsSToZBilinear::Map(z, Prototype(depth_->GetValue()), rate));
}

}  // namespace AudioEngine::VL1
