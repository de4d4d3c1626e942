/*
 * Turns knob values into analog biquad coefficients and maps them to the current sample rate,
 * leaving the old coefficients in place while the rate or the knobs are not yet available.
 */
#include "engine/models/stomps/Overdrive.h"

#include <cmath>

namespace AudioEngine::VL1 {

// The eighth root makes the gain climb fastest near zero: drive 0 gives 1, 0.5 about 8.05 and 1
// gives 22.28.
float OverdriveTraits::FilterPre::DriveGain(float drive) {
  const float a = std::pow(drive, 0.125f);
  return 1.0f + (100000.0f * a) / ((1.0f - a) * 100000.0f + 4700.0f);
}

void OverdriveTraits::FilterPre::UpdateCoefficients() {
  const float rate = SampleRate();
  if (!drive_ || rate <= 0.0f) return;
  BiquadFilterDetails::CoeffsS<float> s;
  s.B2 = DriveGain(drive_->GetValue());
  s.A0 = 568455.6875f;
  s.A1 = 1130.9401f;
  s.A2 = 1.0f;
  Coefficients z;
  SetCoefficients(BiquadFilterDetails::CoeffsSToZBilinear::Map(z, s, rate));
}

// Tone moves both poles from 300 Hz up to 2700 and 3000 Hz, while the zeros stay at 100 and 2000
// Hz. The 1e-9 scale cancels between numerator and denominator, leaving B0 / A0 = a.
BiquadFilterDetails::CoeffsS<float> OverdriveTraits::FilterPost::Prototype(float volume,
                                                                           float tone) {
  const float pi = Constants::kPi;
  const float t2 = tone * tone;
  const float a = std::pow(10.0f, (30.0f * volume - 15.0f - 9.0f * t2) / 20.0f);
  const float w1 = 200.0f * pi, w2 = 4000.0f * pi;
  const float w3 = 600.0f * pi * std::pow(9.0f, t2), w4 = 600.0f * pi * std::pow(10.0f, t2);
  const float h = w3 * w4 * 1e-9f, m = w1 * w2 * 1e-9f;
  BiquadFilterDetails::CoeffsS<float> s;
  s.B0 = a * h * w1 * w2;
  s.B1 = a * h * (w1 + w2);
  s.B2 = a * h;
  s.A0 = m * w3 * w4;
  s.A1 = m * (w3 + w4);
  s.A2 = m;
  return s;
}

void OverdriveTraits::FilterPost::UpdateCoefficients() {
  const float rate = SampleRate();
  // Checking volume_ covers tone_ too, as DeclareParameters sets both.
  if (!volume_ || rate <= 0.0f) return;
  Coefficients z;
  SetCoefficients(BiquadFilterDetails::CoeffsSToZBilinear::Map(
      z, Prototype(volume_->GetValue(), tone_->GetValue()), rate));
}

}  // namespace AudioEngine::VL1
