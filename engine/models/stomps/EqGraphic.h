#pragma once
// The graphic equaliser stomp: an input gain "Level" (-15 to 15 dB) then seven peaking bands in
// octaves from 100 Hz to 6400 Hz, each band's gain exposed under its frequency ("100" .. "6400")
// and one "Q" shared by all. The band centres are fixed: a rate change designs every band again
// around the same frequency. All at 0 dB, the equaliser is the identity, bit for bit.
//
// Threads: SetParameter and Process on the audio thread, between slices and within one.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/framework/Module.h"
#include "engine/models/stomps/FilterPeak.h"
#include "engine/models/stomps/GainLinear.h"
#include "engine/models/stomps/PeakBands.h"

namespace AudioEngine::VL2 {

template <class T>
struct EqGraphicTraits {
  static constexpr std::array<int, 7> kFreqs = {100, 200, 400, 800, 1600, 3200, 6400};
};

// The band filters "Filter0" .. "Filter6" in series, run as one four-wide pipeline.
template <class Traits>
class EqGraphic : public ModuleStructured {
 public:
  using Band = FilterPeak<FilterPeakTraits<float>>;
  static constexpr std::size_t kBands = Traits::kFreqs.size();

  EqGraphic() : ModuleStructured(ModuleInfo("FilterArray", "", 0)) {}
  EqGraphic(const EqGraphic& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    for (std::size_t k = 0; k < kBands; ++k) children_.AddCopy(BandName(k), Band());
  }
  void DeclareParameters() override {
    std::vector<ParameterHandler*> bands;
    for (std::size_t k = 0; k < kBands; ++k) {
      Module* band = FindChild(BandName(k));
      const std::string name = std::to_string(Traits::kFreqs[k]);
      AddLinked(ParameterLinked(band, "Gain", name, ""), name);
      bands.push_back(band);
    }
    AddMultiLink(ParameterMultiLink("Q", bands));
  }
  void SelectProcess() override {
    for (std::size_t k = 0; k < kBands; ++k)
      if (Module* band = FindChild(BandName(k)))
        band->SetParameter("Frequency", static_cast<float>(Traits::kFreqs[k]));
  }
  void BindPorts() override {
    ModuleStructured::BindPorts();
    std::array<Module*, kBands> bands;
    for (std::size_t k = 0; k < kBands; ++k) bands[k] = FindChild(BandName(k));
    bank_.Bind(bands);
  }
  void Process() override { bank_.Run(CurrentFrames()); }
  void Rest() override { bank_.Rest(); }

 private:
  static std::string BandName(std::size_t k) { return "Filter" + std::to_string(k); }

  PeakBandsInSeries<Band, kBands> bank_;
};

namespace EqGraphicVL2TraitsDetails {
struct SubInputGainDescriptor {
  static constexpr float kMinimum = 0.17782794f;  // -15 dB
  static constexpr float kMaximum = 5.6234133f;   // +15 dB
  static constexpr float kDefault = 1.0f;
};
}  // namespace EqGraphicVL2TraitsDetails

template <class T>
struct EqGraphicVL2Traits {
  using EqTraits = EqGraphicTraits<T>;
};

// "In" -> "Gain" -> "Eq" -> "Out"; the bank's parameters appear under their own names.
template <class Traits>
class EqGraphicVL2 : public ModuleStructured {
 public:
  EqGraphicVL2() : ModuleStructured(ModuleInfo("EqGraphicVL2", "", 0)) {}
  EqGraphicVL2(const EqGraphicVL2& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("Gain", Gain<EqGraphicVL2TraitsDetails::SubInputGainDescriptor>());
    children_.AddCopy("Eq", EqGraphic<typename Traits::EqTraits>());
  }
  void DeclareParameters() override {
    LinkParameters("Eq");
    AddParameter(Parameter("Level", "", -15.0f, 15.0f, 0.0f), "Level");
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
