#pragma once
// The power stage: the solid-state power amp, the power-amp set ("Amp": seven keyed models in a
// fixed order, whose index is the choice's state) with its constant table of model values, the
// power-amp selector, and the oversampled stage ("Oversample": "Off" runs the selector at the
// unit's rate, "On" a selector of its own at twice the rate between half-band converters).
//
// Every model of both variants, each tube model with both detail levels, is built when the stage
// is initialised; choosing a model, the oversampling or the detail level re-points ports and
// carries the knob values over by name, allocating nothing.
//
// Threads: SetParameter and Process on the audio thread between and within slices; ModelValue
// is a constant table, safe from any thread.

#include <optional>
#include <string_view>

#include "engine/framework/ModuleSelector.h"
#include "engine/framework/MultiRate.h"

namespace AudioEngine::VL2::Application {

// A hard clipper at -2 dB with input and output gains. It declares the tube models' parameter
// names so the selector can carry them, but only "Volume", "GainPre" and "GainPost" act.
class PowerAmpSolidState : public ModuleBasic {
 public:
  PowerAmpSolidState() : ModuleBasic(ModuleInfo("Function", "", 19)) {}
  PowerAmpSolidState(const PowerAmpSolidState&) = delete;

  void DeclareParameters() override;
  // The clip law uses the value as passed, held to the declared range.
  void SetParameter(std::string_view name, float value) override;
  void BindPorts() override;
  void ProcessScalar() override;

  static float ClipLevel();

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  float volume_ = 1.0f;
  float preGain_ = 1.0f;
  float postGain_ = 1.0f;
};

struct PowerAmpSet : ModuleCreatorSet {
  PowerAmpSet();
  // The number the engine's amp binding reads for a model key (1 for "VoxAC30" and "Supro", 0
  // for the others); nothing for a key that is not a power-amp model.
  static std::optional<float> ModelValue(std::string_view key);
};

class PowerAmpSelector : public ModuleSelector<PowerAmpSet> {
 public:
  PowerAmpSelector() = default;
  PowerAmpSelector(const PowerAmpSelector& other) : ModuleSelector<PowerAmpSet>(other) {}
};

class PowerAmpSelectorOversampled
    : public ModuleOversampled<PowerAmpSelector, MultiRate::ModuleMultiRateTraits<2, 1, 2>> {
 public:
  PowerAmpSelectorOversampled() = default;
  PowerAmpSelectorOversampled(const PowerAmpSelectorOversampled& other)
      : ModuleOversampled<PowerAmpSelector, MultiRate::ModuleMultiRateTraits<2, 1, 2>>(other) {}

  // The power-amp selector of the running variant.
  PowerAmpSelector& CurrentPowerAmps() const;
};

}  // namespace AudioEngine::VL2::Application
