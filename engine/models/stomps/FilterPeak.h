#pragma once
// Peaking sections, pre-warped at their centre and mapped by the bilinear transform: unity far
// from f0, the chosen gain at f0. Their numerator and denominator share the outer terms, so
// b1 always equals a1.

#include "engine/models/stomps/BiquadFilter.h"

namespace AudioEngine::FilterPeakDetails {

// Gain as a linear factor G, symmetric in boost and cut: a cut of 1/G mirrors a boost of G
// because the cut divides the denominator's middle term by G.
struct PeakToCoeffsZ {
  float f0 = 1000.0f;
  float q = 1.0f;
  float gain = 1.0f;
  BiquadFilterDetails::CoeffsZ<float>& Map(BiquadFilterDetails::CoeffsZ<float>& out,
                                           float sampleRate) const;
};

// Gain in dB; the numerator's middle term carries the factor whether it boosts or cuts.
struct PeakDecibelToCoeffsZ {
  float f0 = 1000.0f;
  float q = 1.0f;
  float gainDb = 0.0f;
  BiquadFilterDetails::CoeffsZ<float>& Map(BiquadFilterDetails::CoeffsZ<float>& out,
                                           float sampleRate) const;
};

}  // namespace AudioEngine::FilterPeakDetails

#include <algorithm>
#include <cmath>

#include "engine/models/stomps/FilterVariable.h"

namespace AudioEngine {

// The graphic equaliser's bands: "Q" 0.5 to 20.
template <class T>
struct FilterPeakTraits {
  static constexpr float kQMinimum = 0.5f;
  static constexpr float kQMaximum = 20.0f;
};

// A peaking band as a module: "Frequency" (Hz), "Q" and "Gain" (dB, -20 to 20). Its gain at
// "Frequency" is "Gain" exactly; boost and cut of equal size at the same frequency and Q cancel.
// A centre at or above half the rate is held just below it.
template <class Traits>
class FilterPeak : public FilterVariable<Biquad> {
 public:
  FilterPeak() = default;
  FilterPeak(const FilterPeak& other) : FilterVariable<Biquad>(other) {}

  void DeclareParameters() override {
    frequency_ = AddParameter(Parameter("Frequency", "", 20.0f, 20000.0f, 1000.0f), "Frequency");
    q_ = AddParameter(Parameter("Q", "", Traits::kQMinimum, Traits::kQMaximum, 1.0f), "Q");
    gain_ = AddParameter(Parameter("Gain", "", -20.0f, 20.0f, 0.0f), "Gain");
  }
  void UpdateCoefficients() override {
    const float rate = SampleRate();
    if (!frequency_ || rate <= 0.0f) return;
    FilterPeakDetails::PeakToCoeffsZ peak;
    peak.f0 = std::min(frequency_->GetValue(), 0.49f * rate);
    peak.q = q_->GetValue();
    peak.gain = std::pow(10.0f, 0.05f * gain_->GetValue());
    Coefficients coefficients;
    SetCoefficients(peak.Map(coefficients, rate));
  }

 private:
  ParameterBase* frequency_ = nullptr;
  ParameterBase* q_ = nullptr;
  ParameterBase* gain_ = nullptr;
};

}  // namespace AudioEngine
