#pragma once
// The amp unit of a chain: "Preamp" (the preamp model set), "Reverb" (the spring reverb) and
// "Power" (the power stage with its oversampling), run in series on one mono signal. Every child
// parameter is offered as parameter_child ("Model_Preamp", "Level_Reverb", "Amp_Power", ...);
// the unit wrapper adds "Process". Every model of every child is built at initialisation, so
// choosing one re-points ports and allocates nothing.
//
// Threads: initialisation, rate changes and registration by the thread that builds the graph;
// SetParameter, Reset and Process on the audio thread.

#include "engine/framework/Module.h"
#include "engine/module/ModuleRegistry.h"
#include "engine/module/ModuleVL2.h"

namespace AudioEngine::VL2 {

class Amp : public ModuleStructured {
 public:
  Amp() : ModuleStructured(ModuleInfo("Amp", "", 0)) {}
  Amp(const Amp& other) : ModuleStructured(other) {}

  void BuildChildren() override;
};

using AmpUnit = Application::ModuleVL2<Amp>;

// The factory key "Amp" (the amp unit), the model set "PowerAmp" (the power-amp selector, keyed
// by model) and "PowerStage" (the power stage with its "Oversample" choice).
void RegisterAmpModels(Application::ModuleRegistry& registry);

}  // namespace AudioEngine::VL2
