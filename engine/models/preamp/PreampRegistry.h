#pragma once
// The keys this library offers the engine's registry: the tone-stack set ("ToneEq", keyed by
// the stacks' names) and the preamp set ("Preamp", keyed by the preamp models' names).
//
// Threads: as the registry: at start-up, by the thread that builds graphs.

#include "engine/module/ModuleRegistry.h"

namespace AudioEngine::VL1 {

void RegisterPreampModels(VL2::Application::ModuleRegistry& registry);

}  // namespace AudioEngine::VL1
