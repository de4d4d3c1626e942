#pragma once
// The module factory of the engine's root set: the 24 keys the process graph may name, in a
// fixed order, each with the creator of its module (the graph modules and the section shells
// over the amp, stomp and post-effect models). A key added again replaces its creator and moves
// last. Keys the graph does not name (the splitters and adders) stay registered for other graphs.
//
// Threads: built and read only while an engine's graph is built.

#include <string>

#include "engine/framework/ModuleSelector.h"
#include "engine/module/ModuleRegistry.h"

namespace AudioEngine::VL2::Application {

class ModuleCreators : public ModuleCreatorSet {
 public:
  ModuleCreators();
  // Replaces any creator of `key` by the registry's maker of `key`, appended last. False when
  // the registry holds no such key (nothing changes then).
  bool AddFromRegistry(const std::string& key);
};

// The engine registry with every engine library's keys: the graph modules and the preamp, amp,
// stomp and post-effect models.
const ModuleRegistry& FullEngineRegistry();

}  // namespace AudioEngine::VL2::Application
