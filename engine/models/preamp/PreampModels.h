#pragma once
// The keys this library offers the engine's registry: the tone-stack set ("ToneEq", keyed by
// the stacks' names) and the preamp set ("Preamp", keyed by the preamp models' names).
//
// Threads: as the registry: at start-up, by the thread that builds graphs.

#include "engine/framework/ModuleSelector.h"
#include "engine/module/ModuleRegistry.h"

namespace AudioEngine::VL1 {

namespace PreampModels {

// Every first-generation preamp model, by name, chosen by "Model".
struct PreampSet : ModuleCreatorSet {
  PreampSet();
};

}  // namespace PreampModels

using PreampSelector = ModuleSelector<PreampModels::PreampSet>;

void RegisterPreampModels(VL2::Application::ModuleRegistry& registry);

}  // namespace AudioEngine::VL1
