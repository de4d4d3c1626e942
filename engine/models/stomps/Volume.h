#pragma once
// The volume pedal: "Volume" in dB divided by the taper "Scale" sets the target gain
// g = 10^(Volume / (20 x Scale)) of a smoothed linear stage, so sweeping the pedal never clicks.
// -120 dB is 1e-6, not silence.
//
// Threads: SetParameter and Process on the audio thread, between slices and within one.

#include <cmath>
#include <string_view>

#include "engine/framework/Module.h"
#include "engine/models/stomps/LinearComb1.h"

namespace AudioEngine::VL2 {

struct VolumeTraits {
  struct ParDescScale {
    static constexpr float kMinimum = 0.000001f;
    static constexpr float kMaximum = 1.0f;
    static constexpr float kDefault = 1.0f;
  };
  struct ParDescOffset {
    static constexpr float kMinimum = 0.0f;
    static constexpr float kMaximum = 0.0f;
    static constexpr float kDefault = 0.0f;
  };
};

template <class Traits>
class Volume : public ModuleStructured {
 public:
  using Linear = LinearComb1<typename Traits::ParDescScale, typename Traits::ParDescOffset>;

  Volume() : ModuleStructured(ModuleInfo("Volume", "", 0)) {}
  Volume(const Volume& other) : ModuleStructured(other) {}

  void BuildChildren() override { children_.AddCopy("VolumeLinear", Linear()); }
  void DeclareParameters() override {
    AddParameter(Parameter("Volume", "", -120.0f, 0.0f, 0.0f), "Volume");
    AddParameter(Parameter("Scale", "", 1.0f, 20.0f, 1.0f), "Scale");
  }
  // Any declared name, "Process" included, applies the gain again; an undeclared one does
  // nothing.
  void SetParameter(std::string_view name, float value) override {
    if (!FindParameter(name)) return;
    ParameterHandler::SetParameter(name, value);
    const ParameterBase* volume = FindParameter("Volume");
    const ParameterBase* scale = FindParameter("Scale");
    Module* linear = FindChild("VolumeLinear");
    if (!volume || !scale || !linear) return;
    linear->SetParameter("Scale", TargetGain(volume->GetValue(), scale->GetValue()));
  }

  static float TargetGain(float volumeDb, float taper) {
    return std::pow(10.0f, 0.05f * (volumeDb / taper));
  }
};

}  // namespace AudioEngine::VL2
