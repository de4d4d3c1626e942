/*
 * Turns the three tone knobs into biquad coefficients for a fixed bank of sections.
 * DeclareParameters has to run before MapCoefficients, because it creates the knobs and caches the
 * pointers that are read there. MapCoefficients then hands the knob values to the mapper at the
 * section's index, which designs a shelving pair or a peak and writes it into the caller's
 * coefficients.
 */
#include "engine/models/preamp/ToneEqFilters.h"

#include <cmath>

#include "engine/framework/StaticTables.h"
#include "engine/models/stomps/FilterPeak.h"

namespace AudioEngine::VL1 {

void DeclareToneKnobs(ParameterHandler& module) {
  for (const char* name : {"Bass", "Mid", "Treble"})
    module.AddParameter(Parameter(name, "", 0.0f, 1.0f, 0.5f), name);
}

namespace FilterShelfDetails {

// The result is c(s + z)(s + w) / ((s + l)(s + p)), stored in ascending powers of s. With f1 =
// 400, g1 = +9 leaves the low zero at 400 Hz and drops the low pole to 400 x 2^-1.5 = 141 Hz,
// before warping. Both corners must stay below half the rate, where the tangent changes sign.
BiquadFilterDetails::CoeffsS<float> ShelfToCoeffsZ::Prototype(float fs) const {
  const double pi = Constants::kPi;
  const double t1 = fs / pi * std::tan(pi * f1 / fs);
  const double t2 = fs / pi * std::tan(pi * f2 / fs);
  const double highZero = g2 >= 0 ? t2 : t2 * std::exp2(-g2 / 6.0);
  const double highPole = g2 >= 0 ? t2 * std::exp2(g2 / 6.0) : t2;
  const double lowZero = g1 >= 0 ? t1 : t1 * std::exp2(g1 / 6.0);
  const double lowPole = g1 >= 0 ? t1 * std::exp2(-g1 / 6.0) : t1;
  const double w = 2 * pi * highZero, p = 2 * pi * highPole;
  const double z = 2 * pi * lowZero, l = 2 * pi * lowPole;
  const double v = (2 * pi * t1) * (2 * pi * t2);
  // This is the inverse magnitude at s = j sqrt(v). With both gains at 0 dB the zeros cancel the
  // poles and c is 1.
  const double c = 1.0 / std::sqrt(((z * z + v) * (w * w + v)) / ((l * l + v) * (p * p + v)));
  BiquadFilterDetails::CoeffsS<float> s;
  s.B0 = static_cast<float>(c * z * w);
  s.B1 = static_cast<float>(c * (z + w));
  s.B2 = static_cast<float>(c);
  s.A0 = static_cast<float>(l * p);
  s.A1 = static_cast<float>(l + p);
  s.A2 = 1.0f;
  return s;
}

BiquadFilterDetails::CoeffsZ<float>& ShelfToCoeffsZ::Map(BiquadFilterDetails::CoeffsZ<float>& out,
                                                         float sampleRate) const {
  return BiquadFilterDetails::CoeffsSToZBilinear::Map(out, Prototype(sampleRate), sampleRate);
}

}  // namespace FilterShelfDetails

namespace ToneEqEasyBassDetails {

BiquadFilterDetails::CoeffsZ<float>& FilterMapperToneEq1::Map(
    BiquadFilterDetails::CoeffsZ<float>& out, float bass, float, float treble,
    float sampleRate) const {
  const FilterShelfDetails::ShelfToCoeffsZ shelf{400.0f, 800.0f, (bass - 0.5f) * 18.0f,
                                                 (treble - 0.5f) * 18.0f};
  return shelf.Map(out, sampleRate);
}

BiquadFilterDetails::CoeffsZ<float>& FilterMapperToneEq2::Map(
    BiquadFilterDetails::CoeffsZ<float>& out, float, float mid, float, float sampleRate) const {
  const float g = (mid - 0.5f) * 36.0f;
  // The peak takes a linear gain: "Mid" at 1 gives g = 18 and 10^0.9 = 7.94, while 0.5 gives 1.
  FilterPeakDetails::PeakToCoeffsZ{400.0f, 1.0f, std::pow(10.0f, 0.05f * g)}.Map(out, sampleRate);
  constexpr float kTrim = 0.31622777f;  // -10 dB
  // Scaling just the numerator lowers the gain and leaves the poles where they are.
  out.b0 *= kTrim;
  out.b1 *= kTrim;
  out.b2 *= kTrim;
  return out;
}

}  // namespace ToneEqEasyBassDetails

// A copied object starts with null knob pointers, so it needs this call as well.
void ToneEqFilters::DeclareParameters() {
  DeclareToneKnobs(*this);
  bass_ = FindParameter("Bass");
  mid_ = FindParameter("Mid");
  treble_ = FindParameter("Treble");
}

// The index is not checked and must be below SectionCount().
void ToneEqFilters::MapCoefficients(Coefficients& out, std::size_t index) {
  mappers_[index]->Map(out, KnobValue(bass_), KnobValue(mid_), KnobValue(treble_), SampleRate());
}

namespace {
// A factory is needed because unique_ptr cannot be copied: the copy constructor calls it again.
// The push order sets the section index.
ToneEqFilters::Mappers EasyBassMappers() {
  ToneEqFilters::Mappers mappers;
  mappers.push_back(std::make_unique<ToneEqEasyBassDetails::FilterMapperToneEq1>());
  mappers.push_back(std::make_unique<ToneEqEasyBassDetails::FilterMapperToneEq1>());
  mappers.push_back(std::make_unique<ToneEqEasyBassDetails::FilterMapperToneEq2>());
  return mappers;
}
}  // namespace

ToneEqEasyBass::ToneEqEasyBass() : ToneEqFilters(&EasyBassMappers) {}

}  // namespace AudioEngine::VL1
