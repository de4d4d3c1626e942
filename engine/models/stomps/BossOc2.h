#pragma once
// The octaver stomp: the dry signal, a voice one octave down and a voice two octaves down, each
// with its own level (all 0 at first, so a new octaver is silent). A band-limited copy of the
// guitar drives a Schmitt trigger whose thresholds follow its envelope; the latch's square wave
// at the played pitch is divided by two and by four, and each divided wave switches a ring
// modulator that folds the amplified guitar (octave 1) or the octave-1 voice before its level
// (octave 2) into the lower octave; low-passes smooth each voice.
//
// Threads: SetParameter and Process on the audio thread, between slices.

#include "engine/framework/Module.h"
#include "engine/models/stomps/BiquadFilter.h"
#include "engine/models/stomps/FilterVariable.h"
#include "engine/models/stomps/FilterZeroPole.h"
#include "engine/models/stomps/GainLinear.h"
#include "engine/models/stomps/OctaverBlocks.h"
#include "engine/module/Splitters.h"

namespace AudioEngine::VL2 {

namespace BossOc2TraitsDetails {

struct LevelDescriptor {
  static constexpr float kMinimum = 0.0f;
  static constexpr float kMaximum = 1.0f;
  static constexpr float kDefault = 0.0f;
};

// A fixed s-plane section, designed again at every rate.
template <class Design>
class OctaverBiquad : public FilterVariable<Biquad> {
 public:
  OctaverBiquad() = default;
  OctaverBiquad(const OctaverBiquad& other) : FilterVariable<Biquad>(other) {}
  void UpdateCoefficients() override {
    const float rate = SampleRate();
    if (rate <= 0.0f) return;
    Coefficients z;
    SetCoefficients(BiquadFilterDetails::CoeffsSToZBilinear::Map(z, Design::Section(), rate));
  }
};

template <class Design>
class OctaverFirstOrder : public FilterVariable<ZeroPole> {
 public:
  OctaverFirstOrder() = default;
  OctaverFirstOrder(const OctaverFirstOrder& other) : FilterVariable<ZeroPole>(other) {}
  void UpdateCoefficients() override {
    const float rate = SampleRate();
    if (rate <= 0.0f) return;
    Coefficients z;
    SetCoefficients(FilterZeroPoleDetails::CoeffsSToZBilinear::Map(z, Design::Section(rate), rate));
  }
};

// The designs: s^0 term first.
struct FetDesign {
  static BiquadFilterDetails::CoeffsS<float> Section();
};
struct OpAmpDesign {
  static FilterZeroPoleDetails::CoeffsS<float> Section(float rate);
};
struct PreLP1Design {
  static BiquadFilterDetails::CoeffsS<float> Section();
};
struct RectPreDesign {
  static BiquadFilterDetails::CoeffsS<float> Section();
};
struct RefDesign {
  static BiquadFilterDetails::CoeffsS<float> Section();
};
struct Octave1LP1Design {
  static BiquadFilterDetails::CoeffsS<float> Section();
};
struct Octave2LP1Design {
  static BiquadFilterDetails::CoeffsS<float> Section();
};
// wc / (s + wc), wc pre-warped to the corner.
template <int CornerTenthsHz>
struct LowPassDesign {
  static FilterZeroPoleDetails::CoeffsS<float> Section(float rate);
};

using FilterFet = OctaverBiquad<FetDesign>;
using FilterOpAmp = OctaverFirstOrder<OpAmpDesign>;
using FilterPreLP1 = OctaverBiquad<PreLP1Design>;
using FilterPreLP2 = OctaverFirstOrder<LowPassDesign<7238>>;
using FilterRectPre = OctaverBiquad<RectPreDesign>;
using FilterRef = OctaverBiquad<RefDesign>;
using FilterOctave1LP1 = OctaverBiquad<Octave1LP1Design>;
using FilterOctave1LP2 = OctaverFirstOrder<LowPassDesign<3290>>;
using FilterOctave2LP1 = OctaverBiquad<Octave2LP1Design>;
using FilterOctave2LP2 = OctaverFirstOrder<LowPassDesign<1540>>;

}  // namespace BossOc2TraitsDetails

struct BossOc2Traits {};

template <class Traits>
class BossOc2 : public ModuleStructured {
 public:
  BossOc2() : ModuleStructured(ModuleInfo("BossOc2", "", 0)) {}
  BossOc2(const BossOc2& other) : ModuleStructured(other) {}

  void BuildChildren() override;
  void ConnectChildren() override;
  void DeclareParameters() override {
    for (const char* name : {"Level", "Oct1Level", "Oct2Level"})
      AddLinked(ParameterLinked(FindChild(name), "Gain", name, ""), name);
  }
};

}  // namespace AudioEngine::VL2
