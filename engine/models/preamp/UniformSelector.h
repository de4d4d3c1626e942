#pragma once
// A selector over models that all declare the same parameter names (the tone-stack entries, the
// oversampling variants). Its parameter links follow whichever model is current, so a switch
// keeps the links it made at initialisation: it carries the knob values over, makes the new model
// current and re-points the ports, and allocates nothing. Every model is built at initialisation.
//
// The choice switches on the stored value, which the choice parameter clamps to its states, so
// no value selects beyond the model list.
//
// Thread: switches run between slices on the thread that runs the module graph.

#include "engine/framework/ModuleSelector.h"

namespace AudioEngine::VL1 {

// The framework's selector already builds every model at initialisation, keeps one link table
// per model and carries values across by name, so a switch allocates nothing.
template <class Set>
class UniformSelector : public ModuleSelector<Set> {
 public:
  using ModuleSelector<Set>::ModuleSelector;
};

}  // namespace AudioEngine::VL1
