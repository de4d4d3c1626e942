#pragma once
// The preamp model set: fifteen keyed first-generation preamps in a fixed order, whose index is
// the state of the selector's "Model". Every model declares the same ten knobs, so the selector
// carries them across a switch. Keys whose model is not built yet hold the Bypass model, so the
// positions and switching stay as stored documents expect.

#include "engine/models/preamp/PreampModels.h"
#include "engine/models/preamp/UniformSelector.h"

namespace AudioEngine::VL2::Application {

struct PreampSet : ModuleCreatorSet {
  PreampSet();
};

}  // namespace AudioEngine::VL2::Application

namespace AudioEngine::VL1 {

using PreampSelector = UniformSelector<VL2::Application::PreampSet>;

}  // namespace AudioEngine::VL1
