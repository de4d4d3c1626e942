#pragma once
// The presence stages that follow every tone stack: one knob, "Presence", turned into an analogue
// prototype and mapped by the bilinear transform (k = 2 x rate, no pre-warping) whenever the knob
// or the rate changes. The filter state survives knob changes and resets.

#include "engine/framework/ServiceModules.h"
#include "engine/models/stomps/BiquadFilter.h"
#include "engine/models/stomps/FilterVariable.h"
#include "engine/models/stomps/FilterZeroPole.h"

namespace AudioEngine::VL1 {

// A pass-through that still carries the knob, for the entries without a presence stage.
class PresenceBypass : public Empty {
 public:
  PresenceBypass() = default;
  PresenceBypass(const PresenceBypass& other) : Empty(other) {}
  void DeclareParameters() override;
};

// A filter stage whose analogue prototype is a function of the knob p; Map is the bilinear
// transform of the filter's order.
template <class Filter, class Map, class Design>
class PresenceStage : public FilterVariable<Filter> {
 public:
  PresenceStage() = default;
  PresenceStage(const PresenceStage& other) : FilterVariable<Filter>(other) {}
  void DeclareParameters() override {
    presence_ =
        this->AddParameter(Parameter("Presence", "", 0.0f, 1.0f, Design::kDefault), "Presence");
  }
  void UpdateCoefficients() override {
    if (!presence_) return;
    typename Filter::Coefficients z;
    Map::Map(z, Design::Prototype(presence_->GetValue()), this->SampleRate());
    this->SetCoefficients(z);
  }

 private:
  ParameterBase* presence_ = nullptr;
};

template <class Design>
using PresenceBiquad = PresenceStage<Biquad, BiquadFilterDetails::CoeffsSToZBilinear, Design>;
template <class Design>
using PresenceFirstOrder =
    PresenceStage<ZeroPole, FilterZeroPoleDetails::CoeffsSToZBilinear, Design>;

namespace PresenceDesigns {

// A peaking boost of up to +10 dB at 2800 Hz, Q 0.3; flat at p = 0.
struct Peak2800 {
  static constexpr float kDefault = 0.5f;
  static BiquadFilterDetails::CoeffsS<float> Prototype(float p);
};
// A peaking boost of up to +15 dB at 5000 Hz, Q 1/0.7.
struct Peak5000 {
  static constexpr float kDefault = 0.5f;
  static BiquadFilterDetails::CoeffsS<float> Prototype(float p);
};
// A band-pass tone control that blocks DC at every setting.
struct SuproTone {
  static constexpr float kDefault = 0.0f;
  static BiquadFilterDetails::CoeffsS<float> Prototype(float p);
};
// At p = 0 a low-pass at 289 Hz with DC gain 1.4667; raising p restores the treble.
struct VoxCut {
  static constexpr float kDefault = 0.0f;
  static FilterZeroPoleDetails::CoeffsS<float> Prototype(float p);
};
// A unity-gain low-pass from 19000 Hz (p = 0) down to 1250 Hz (p = 1).
struct BivalveLowPass {
  static constexpr float kDefault = 0.0f;
  static FilterZeroPoleDetails::CoeffsS<float> Prototype(float p);
};

}  // namespace PresenceDesigns

using Presence = PresenceBiquad<PresenceDesigns::Peak2800>;
using ToneEqEasyBassPresence = PresenceBiquad<PresenceDesigns::Peak5000>;
using ToneEqSuproLate50sPresence = PresenceBiquad<PresenceDesigns::SuproTone>;
using ToneEqVoxAC30Presence = PresenceFirstOrder<PresenceDesigns::VoxCut>;
using ToneEqTHDBivalvePresence = PresenceFirstOrder<PresenceDesigns::BivalveLowPass>;

}  // namespace AudioEngine::VL1
