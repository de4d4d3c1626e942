#pragma once
// The stomp slots: the set of 22 keyed stomp models in a fixed order (a key's position is the
// value of the slot's "Stomp"), the slot's selector and the chain's array of six slots. Every
// model sits in a slot as ModuleArrayElement<ModuleVL2<X>>: its own knobs, "Process" and the
// dry input "InDry". Keys whose model is not built yet hold the empty model, so positions and
// switching stay as stored documents expect.
//
// Threads: built off the audio thread; SetParameter (switches included) and Process on it. A
// switch allocates nothing: every model and every table of links exists from set-up on.

#include "engine/framework/ModuleSelector.h"
#include "engine/framework/ServiceModules.h"
#include "engine/module/Arrays.h"
#include "engine/module/ModuleRegistry.h"
#include "engine/module/ModuleVL2.h"

namespace AudioEngine::VL2::Application {

struct StompSet : ModuleCreatorSet {
  StompSet();
};

// Models do not share knobs: nothing carries across a switch, and the array follows it.
using StompSelector = ModuleSelectorNotUniform<StompSet>;
using StompArray = ModuleVL2<ModuleArrayVL2<StompSelector, 6>>;

// "Stomps" (the array) and "Stomp" (one slot's set) in the engine's registry.
void RegisterStompModels(ModuleRegistry& registry);

}  // namespace AudioEngine::VL2::Application
