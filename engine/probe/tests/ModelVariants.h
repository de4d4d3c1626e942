#pragma once
// Every model of every set as the probe's registry makes them, for tests that sweep them all:
// tone stacks, preamps with oversampling off and on, power amps at both detail levels with and
// without oversampling, stomps and rack effects.

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/framework/ModuleSelector.h"
#include "engine/models/amp/Amp.h"
#include "engine/models/amp/PowerAmpSet.h"
#include "engine/models/postfx/PostFxSet.h"
#include "engine/models/preamp/PreampRegistry.h"
#include "engine/models/stomps/StompSet.h"
#include "engine/module/ModuleRegistry.h"
#include "engine/module/ModuleRunner.h"

namespace ModelVariants {
using AudioEngine::Module;
using AudioEngine::ModuleSelectorBase;
using AudioEngine::VL2::Application::EngineRegistry;
using AudioEngine::VL2::Application::ModuleRegistry;
using AudioEngine::VL2::Application::ModuleRunner;
using Settings = std::vector<std::pair<std::string, float>>;
using Signal = std::vector<float>;

inline const ModuleRegistry& Registry() {
  static const ModuleRegistry registry = [] {
    ModuleRegistry filled = EngineRegistry();
    AudioEngine::VL1::RegisterPreampModels(filled);
    AudioEngine::VL2::RegisterAmpModels(filled);
    AudioEngine::VL2::Application::RegisterStompModels(filled);
    AudioEngine::VL2::Application::RegisterPostFxModels(filled);
    return filled;
  }();
  return registry;
}

// One model as the tests run it: a selector made fresh, then its settings in order (the model
// choice first).
struct Variant {
  std::string name;
  std::function<std::unique_ptr<Module>()> make;
  Settings settings;
};

// Every model key of a selector with the value that chooses it, in the set's order.
inline std::vector<std::pair<std::string, float>> ModelKeys(Module& selector) {
  auto& base = dynamic_cast<ModuleSelectorBase&>(selector);
  std::vector<std::pair<std::string, float>> keys;
  for (const auto& [key, value] : base.FindParameter(base.ChoiceName())->GetStates())
    keys.emplace_back(key, value);
  std::sort(keys.begin(), keys.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  return keys;
}

// Every model of the set `setKey`, each once per entry of `extras` (settings after the choice).
inline std::vector<Variant> ModelsOf(const std::string& setKey,
                                     const std::vector<Settings>& extras = {{}},
                                     std::function<std::unique_ptr<Module>()> make = nullptr) {
  if (!make) make = [setKey] { return (*Registry().FindModelSet(setKey))(); };
  ModuleRunner initialised(make(), 44100.0f);
  auto& selector = dynamic_cast<ModuleSelectorBase&>(initialised.Get());
  std::vector<Variant> variants;
  for (const auto& [key, value] : ModelKeys(initialised.Get()))
    for (const Settings& extra : extras) {
      Variant variant{setKey + ":" + key, make, {{selector.ChoiceName(), value}}};
      for (const auto& [name, setting] : extra) {
        variant.settings.emplace_back(name, setting);
        std::ostringstream text;
        text << " " << name << "=" << setting;
        variant.name += text.str();
      }
      variants.push_back(std::move(variant));
    }
  return variants;
}

inline std::unique_ptr<Module> OversampledPowerAmps() {
  return std::make_unique<AudioEngine::VL2::Application::PowerAmpSelectorOversampled>();
}

// Power amps at both detail levels, without and with oversampling.
inline std::vector<Variant> PowerAmps() {
  std::vector<Variant> variants = ModelsOf("PowerAmp", {{{"DSM", 0.0f}}, {{"DSM", 1.0f}}});
  ModuleRunner oversampled(OversampledPowerAmps(), 44100.0f);
  for (const auto& [key, value] : oversampled.Get().FindParameter("Amp")->GetStates())
    for (float level : {0.0f, 1.0f})
      variants.push_back({"PowerAmp:" + key + " DSM=" + std::to_string(level) + " Oversample=1",
                          OversampledPowerAmps,
                          {{"Oversample", 1.0f}, {"Amp", value}, {"DSM", level}}});
  return variants;
}

inline std::vector<Variant> Preamps() {
  return ModelsOf("Preamp", {{{"Oversample", 0.0f}}, {{"Oversample", 1.0f}}});
}

inline std::unique_ptr<ModuleRunner> Start(const Variant& variant, float rate) {
  auto runner = std::make_unique<ModuleRunner>(variant.make(), rate);
  for (const auto& [name, value] : variant.settings) runner->Set(name, value);
  return runner;
}

// Every output of the runner for `input` fed to every input, in slices of 64.
inline std::vector<Signal> Outputs(ModuleRunner& runner, const Signal& input) {
  ModuleRunner::Signals inputs;
  for (const std::string& name : runner.InputNames()) inputs[name] = input;
  ModuleRunner::Signals outputs = runner.Stream(inputs, {64});
  std::vector<Signal> all;
  for (auto& [name, signal] : outputs) all.push_back(std::move(signal));
  return all;
}

// The units a chain is built of, by factory key, at their defaults: the amp unit (preamp, tone
// stack, power stage and spring reverb), the noise gate, the cabinet, the ambience and the gains;
// then the amp unit once more with its spring running (at its defaults the spring is stopped).
inline std::vector<Variant> Units() {
  std::vector<Variant> variants;
  for (const char* key : {"Amp", "PowerStage", "NoiseGate", "Convolver", "Ambience", "Gain",
                          "GainStereo", "PanVolume", "Stomps", "PostFx"})
    variants.push_back(
        {std::string("Unit:") + key, [key] { return (*Registry().Find(key))(); }, {}});
  variants.push_back({"Unit:Amp Level_Reverb=0.2",
                      [] { return (*Registry().Find("Amp"))(); },
                      {{"Level_Reverb", 0.2f}}});
  return variants;
}

// Every variant of one set: "ToneEq", "Preamp", "PowerAmp", "Stomp" or "PostFx", or "Units".
inline std::vector<Variant> VariantsOf(const std::string& set) {
  if (set == "Preamp") return Preamps();
  if (set == "PowerAmp") return PowerAmps();
  if (set == "Units") return Units();
  return ModelsOf(set);
}

}  // namespace ModelVariants
