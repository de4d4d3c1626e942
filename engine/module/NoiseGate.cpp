/*
 * Turns the gate's settings into per-sample factors and applies them to one slice at a time.
 * ProcessScalar recomputes the factors each slice, so a changed parameter or sample rate counts
 * from the next one. Only the gain and the hold counter carry over between slices, and
 * DeclareParameters must have run first, as it fetches the parameter pointers used here.
 */
#include "engine/module/NoiseGate.h"

#include <cmath>

namespace AudioEngine::VL2 {

template <class Traits>
void NoiseGate<Traits>::DeclareParameters() {
  AddParameter(Parameter("Threshold", "", -100.0f, 0.0f, -50.0f), "Threshold");
  AddParameter(Parameter("Attack", "", 0.5f, 2.0f, 1.0f), "Attack");
  AddParameter(Parameter("Hold", "", 50.0f, 200.0f, 100.0f), "Hold");
  AddParameter(Parameter("Release", "", 100.0f, 500.0f, 200.0f), "Release");
  AddParameter(Parameter("Range", "", -100.0f, -20.0f, -60.0f), "Range");
  ParameterBase::States states;
  states.Add("Off");
  states.Add("On");
  AddParameter(Parameter("On", "", states, "Off", 1), "On");
  threshold_ = FindParameter("Threshold");
  attack_ = FindParameter("Attack");
  holdTime_ = FindParameter("Hold");
  release_ = FindParameter("Release");
  range_ = FindParameter("Range");
  on_ = FindParameter("On");
  onValue_ = *on_->GetStates().Find("On");
  offValue_ = *on_->GetStates().Find("Off");
}

template <class Traits>
NoiseGateCoefficients NoiseGate<Traits>::Coefficients() {
  const double fs = SampleRate();
  NoiseGateCoefficients c;
  // The exponent makes the distance to the target shrink to 1% in the set time: at 44100 Hz and 1
  // ms, a gain starting at 0 reaches 0.99 after about 44 samples.
  c.attackStep =
      static_cast<float>(1.0 - std::pow(10.0, -2.0 / (attack_->GetValue() * 0.001 * fs)));
  c.releaseFactor = static_cast<float>(std::pow(10.0, -2.0 / (release_->GetValue() * 0.001 * fs)));
  c.holdFrames = static_cast<float>(holdTime_->GetValue() * 0.001 * fs);
  c.threshold = std::pow(10.0f, threshold_->GetValue() * 0.05f);
  c.floor = std::pow(10.0f, range_->GetValue() * 0.05f);
  return c;
}

template <class Traits>
void NoiseGate<Traits>::ProcessScalar() {
  const NoiseGateCoefficients c = Coefficients();
  const std::uint32_t n = CurrentFrames();
  const float* in = in_->GetData();
  float* out = out_->GetData();
  float peak = 0.0f;
  for (std::uint32_t i = 0; i < n; ++i) peak = std::fmax(peak, std::fabs(in[i]));
  // Strictly above: a peak equal to the threshold counts as below it.
  if (peak > c.threshold)
    hold_ = 0.0f;
  else
    hold_ += static_cast<float>(n);
  float gain = gain_;
  // At 44100 Hz a 100 ms hold is 4410 frames. With 64-frame slices, 68 quiet ones count 4352 and
  // still hold; the 69th makes 4416 and closes from its first sample.
  if (hold_ < c.holdFrames) {
    for (std::uint32_t i = 0; i < n; ++i) {
      gain += (1.0f - gain) * c.attackStep;
      out[i] = gain * in[i];
    }
  } else {
    for (std::uint32_t i = 0; i < n; ++i) {
      gain *= c.releaseFactor;
      // Stops the decay at the floor, and also lifts a gain of 0 up to it.
      if (std::fabs(gain) < c.floor) gain = c.floor;
      out[i] = gain * in[i];
    }
  }
  gain_ = gain;
  // Rewritten every slice, so a value set from outside does not last.
  on_->SetValue(gain_ <= 0.5f ? onValue_ : offValue_);
}

template class NoiseGate<NoiseGateTraits>;

}  // namespace AudioEngine::VL2
