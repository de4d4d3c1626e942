#pragma once
// The preamp model set: fifteen keyed first-generation preamps in a fixed order, whose index is
// the state of the selector's "Model". Every model declares the same ten knobs, so the selector
// carries them across a switch. The keys and their order are what stored documents hold:
// never reorder them.

#include "engine/models/preamp/PreampModels.h"
#include "engine/models/preamp/PreampSplineModels.h"
#include "engine/models/preamp/UniformSelector.h"

namespace AudioEngine::VL2::Application {

struct PreampSet : ModuleCreatorSet {
  PreampSet();
};

}  // namespace AudioEngine::VL2::Application

namespace AudioEngine::VL1 {

using PreampSelector = UniformSelector<VL2::Application::PreampSet>;

}  // namespace AudioEngine::VL1
