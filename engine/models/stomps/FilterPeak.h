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
