/*
 * Supplies the octaver's fixed filter designs and the graph that joins its stages. The Section
 * functions return analogue coefficients, which the header's filter classes map to digital ones in
 * UpdateCoefficients. BuildChildren adds the stages under names, and ConnectChildren finds them by
 * those names, so the children must exist before the wiring.
 */
#include "engine/models/stomps/BossOc2.h"

#include <cmath>
#include <utility>

#include "engine/framework/StaticTables.h"

namespace AudioEngine::VL2 {

namespace BossOc2TraitsDetails {

namespace {
// Arguments run in ascending powers of s, numerator first.
BiquadFilterDetails::CoeffsS<float> OctaverSection(float b0, float b1, float b2, float a0, float a1,
                                                   float a2) {
  BiquadFilterDetails::CoeffsS<float> s;
  s.B0 = b0;
  s.B1 = b1;
  s.B2 = b2;
  s.A0 = a0;
  s.A1 = a1;
  s.A2 = a2;
  return s;
}

// Unity-gain Sallen-Key low-pass: 1 / (1 + ((R1 + R2) C1 + R1 C2 (1 - K)) s + R1 R2 C1 C2 s^2).
BiquadFilterDetails::CoeffsS<float> OctaverSallenKey(float r1, float r2, float c1, float c2) {
  // K = 1 cancels the R1 C2 term, so C2 appears only in the s^2 coefficient.
  return OctaverSection(1.0f, 0.0f, 0.0f, 1.0f, (r1 + r2) * c1, r1 * r2 * c1 * c2);
}
}  // namespace

BiquadFilterDetails::CoeffsS<float> FetDesign::Section() {
  // A high-pass with real poles at 31.416 and 62.832 rad/s (5 and 10 Hz): their sum is 94.248,
  // their product 1973.92.
  return OctaverSection(0.0f, 0.0f, 1.0f, 1973.921f, 94.24779f, 1.0f);
}

FilterZeroPoleDetails::CoeffsS<float> OpAmpDesign::Section(float) {
  FilterZeroPoleDetails::CoeffsS<float> s;
  // The gain rises from N0 / D0 = 3.65 at DC to N1 / D1 = 4.704 at high frequencies, with the pole
  // at 31.848 / 2 = 15.9 Hz.
  s.N0 = Constants::kPi * 116.26406f;
  s.N1 = 4.704f;
  s.D0 = Constants::kPi * 31.848f;
  s.D1 = 1.0f;
  return s;
}

BiquadFilterDetails::CoeffsS<float> PreLP1Design::Section() {
  // Resonant near 693 Hz: 1 / (2 pi sqrt(5.27e-8)), with Q about 1.58.
  return OctaverSallenKey(330000.0f, 330000.0f, 2.2e-10f, 2.2e-9f);
}

BiquadFilterDetails::CoeffsS<float> RectPreDesign::Section() {
  return OctaverSection(1.0f, 6.8e-4f, 0.0f, 1.0f, 1.35089e-3f, 1.09989e-8f);
}

BiquadFilterDetails::CoeffsS<float> RefDesign::Section() {
  // Shares its denominator with RectPreDesign; the larger s term alone lifts the reference above
  // the envelope followers' feed as frequency rises, while both have unity gain at DC.
  return OctaverSection(1.0f, 1.01e-3f, 0.0f, 1.0f, 1.35089e-3f, 1.09989e-8f);
}

BiquadFilterDetails::CoeffsS<float> Octave1LP1Design::Section() {
  // Resonant near 474 Hz, with Q about 2.3.
  return OctaverSallenKey(330000.0f, 330000.0f, 2.2e-10f, 4.7e-9f);
}

BiquadFilterDetails::CoeffsS<float> Octave2LP1Design::Section() {
  // Resonant near 153 Hz, with Q about 1.58.
  return OctaverSallenKey(330000.0f, 330000.0f, 1e-9f, 1e-8f);
}

template <int CornerTenthsHz>
FilterZeroPoleDetails::CoeffsS<float> LowPassDesign<CornerTenthsHz>::Section(float rate) {
  const float corner = static_cast<float>(CornerTenthsHz) / 10.0f;
  // Cancels the frequency warping of a bilinear transform with k = 2 x rate. For 723.8 Hz at 48
  // kHz, wc is about 4551 rad/s instead of 4548. The corner must stay below rate / 2, where the
  // tangent diverges.
  const float wc = 2.0f * rate * std::tan(Constants::kPi * corner / rate);
  FilterZeroPoleDetails::CoeffsS<float> s;
  s.N0 = wc;
  s.N1 = 0.0f;
  s.D0 = wc;
  s.D1 = 1.0f;
  return s;
}

// Section is defined in this source file, so each corner the header uses needs an instantiation
// here to link.
template struct LowPassDesign<7238>;
template struct LowPassDesign<3290>;
template struct LowPassDesign<1540>;

}  // namespace BossOc2TraitsDetails

using namespace BossOc2TraitsDetails;

template <class Traits>
void BossOc2<Traits>::BuildChildren() {
  using Level = Gain<LevelDescriptor>;
  // Each child is added after the ones that feed it, so a run in this order hands every stage its
  // sources' current slice.
  children_.AddCopy("Level", Level());
  children_.AddCopy("FilterFet", FilterFet());
  children_.AddCopy("FilterOpAmp", FilterOpAmp());
  children_.AddCopy("FilterPreLP1", FilterPreLP1());
  children_.AddCopy("FilterPreLP2", FilterPreLP2());
  children_.AddCopy("FilterRectPre", FilterRectPre());
  children_.AddCopy("FilterRef", FilterRef());
  children_.AddCopy("EnvPos", EnvelopeFollower<EnvelopeFollowerDetails::Positive>());
  children_.AddCopy("EnvNeg", EnvelopeFollower<EnvelopeFollowerDetails::Negative>());
  children_.AddCopy("CompSet", Comparator());
  children_.AddCopy("CompReset", Comparator());
  children_.AddCopy("Latch", LatchSR());
  children_.AddCopy("Divider1", Divider());
  children_.AddCopy("Divider2", Divider());
  children_.AddCopy("Ring1", RingModulator());
  children_.AddCopy("Oct1LP1", FilterOctave1LP1());
  children_.AddCopy("Oct1LP2", FilterOctave1LP2());
  children_.AddCopy("Oct1Level", Level());
  children_.AddCopy("Ring2", RingModulator());
  children_.AddCopy("Oct2LP1", FilterOctave2LP1());
  children_.AddCopy("Oct2LP2", FilterOctave2LP2());
  children_.AddCopy("Oct2Level", Level());
  children_.AddCopy("MixerOut", Adder<3>());
}

template <class Traits>
void BossOc2<Traits>::ConnectChildren() {
  struct Wire {
    const char* target;
    const char* input;
    const char* source;  // null: the model's own input
    const char* output;
  };
  // CompSet and CompReset take FilterRef on opposite inputs, so they compare in opposite
  // directions. Ring2 taps Oct1LP2 ahead of Oct1Level, so octave 2 still sounds with octave 1
  // turned down.
  static constexpr Wire kWires[] = {
      {"Level", "In", nullptr, nullptr},
      {"FilterFet", "In", nullptr, nullptr},
      {"FilterOpAmp", "In", "FilterFet", "Out"},
      {"FilterPreLP1", "In", "FilterOpAmp", "Out"},
      {"FilterPreLP2", "In", "FilterPreLP1", "Out"},
      {"FilterRectPre", "In", "FilterPreLP2", "Out"},
      {"FilterRef", "In", "FilterPreLP2", "Out"},
      {"EnvPos", "In", "FilterRectPre", "Out"},
      {"EnvNeg", "In", "FilterRectPre", "Out"},
      {"CompSet", "In1", "FilterRef", "Out"},
      {"CompSet", "In2", "EnvPos", "Out"},
      {"CompReset", "In2", "FilterRef", "Out"},
      {"CompReset", "In1", "EnvNeg", "Out"},
      {"Latch", "InSet", "CompSet", "Out"},
      {"Latch", "InReset", "CompReset", "Out"},
      {"Divider1", "In", "Latch", "OutNotQ"},
      {"Divider2", "In", "Divider1", "Out"},
      {"Ring1", "In", "FilterOpAmp", "Out"},
      {"Ring1", "InCtrl", "Divider1", "Out"},
      {"Oct1LP1", "In", "Ring1", "Out"},
      {"Oct1LP2", "In", "Oct1LP1", "Out"},
      {"Oct1Level", "In", "Oct1LP2", "Out"},
      {"Ring2", "In", "Oct1LP2", "Out"},
      {"Ring2", "InCtrl", "Divider2", "Out"},
      {"Oct2LP1", "In", "Ring2", "Out"},
      {"Oct2LP2", "In", "Oct2LP1", "Out"},
      {"Oct2Level", "In", "Oct2LP2", "Out"},
      {"MixerOut", "In1", "Level", "Out"},
      {"MixerOut", "In2", "Oct1Level", "Out"},
      {"MixerOut", "In3", "Oct2Level", "Out"},
  };
  for (const Wire& wire : kWires) {
    Module* target = FindChild(wire.target);
    // A name that matches no child or input skips its wire silently, so names here must match
    // BuildChildren exactly.
    Input* input = target ? target->FindInput(wire.input) : nullptr;
    if (!input) continue;
    if (!wire.source) {
      input->Connect(FindInput("In"));
    } else if (Module* source = FindChild(wire.source)) {
      input->Connect(source->FindOutput(wire.output));
    }
  }
  if (Module* mixer = FindChild("MixerOut")) FindOutput("Out")->Connect(mixer->FindOutput("Out"));
}

template class BossOc2<BossOc2Traits>;

}  // namespace AudioEngine::VL2
