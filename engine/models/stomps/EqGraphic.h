#pragma once
// The graphic equaliser stomp: an input gain "Level" (-15 to 15 dB) then seven peaking bands in
// octaves from 100 Hz to 6400 Hz, each band's gain exposed under its frequency ("100" .. "6400")
// and one "Q" shared by all. The band centres are fixed: a rate change designs every band again
// around the same frequency. All at 0 dB, the equaliser is the identity.
//
// Threads: SetParameter and Process on the audio thread, between slices and within one.

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "engine/framework/Module.h"
#include "engine/models/stomps/FilterPeak.h"
#include "engine/models/stomps/GainLinear.h"

namespace AudioEngine::VL2 {

namespace EqGraphicVL2TraitsDetails {
struct SubInputGainDescriptor {
  static constexpr float kMinimum = 0.17782794f;  // -15 dB
  static constexpr float kMaximum = 5.6234133f;   // +15 dB
  static constexpr float kDefault = 1.0f;
};
}  // namespace EqGraphicVL2TraitsDetails

template <class T>
struct EqGraphicVL2Traits {
  static constexpr std::array<int, 7> kFreqs = {100, 200, 400, 800, 1600, 3200, 6400};
};

template <class Traits>
class EqGraphicVL2 : public ModuleStructured {
 public:
  using Band = FilterPeak<FilterPeakTraits<float>>;

  EqGraphicVL2() : ModuleStructured(ModuleInfo("EqGraphicVL2", "", 0)) {}
  EqGraphicVL2(const EqGraphicVL2& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("Gain", Gain<EqGraphicVL2TraitsDetails::SubInputGainDescriptor>());
    for (std::size_t k = 0; k < Traits::kFreqs.size(); ++k)
      children_.AddCopy("Filter" + std::to_string(k), Band());
  }
  void DeclareParameters() override {
    std::vector<ParameterHandler*> bands;
    for (std::size_t k = 0; k < Traits::kFreqs.size(); ++k) {
      Module* band = FindChild("Filter" + std::to_string(k));
      const std::string name = std::to_string(Traits::kFreqs[k]);
      AddLinked(ParameterLinked(band, "Gain", name, ""), name);
      bands.push_back(band);
    }
    AddMultiLink(ParameterMultiLink("Q", bands));
    AddParameter(Parameter("Level", "", -15.0f, 15.0f, 0.0f), "Level");
  }
  void SelectProcess() override {
    for (std::size_t k = 0; k < Traits::kFreqs.size(); ++k)
      if (Module* band = FindChild("Filter" + std::to_string(k)))
        band->SetParameter("Frequency", static_cast<float>(Traits::kFreqs[k]));
  }
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    if (name != "Level") return;
    if (Module* gain = FindChild("Gain"))
      gain->SetParameter("Gain", std::pow(10.0f, parameter->GetValue() / 20.0f));
  }
};

}  // namespace AudioEngine::VL2
