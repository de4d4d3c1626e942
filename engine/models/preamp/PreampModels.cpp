#include "engine/models/preamp/PreampModels.h"

#include "engine/models/preamp/Preamp.h"
#include "engine/models/preamp/ToneEqSet.h"

namespace AudioEngine::VL1 {

PreampModels::PreampSet::PreampSet() : ModuleCreatorSet("Model") {
  Register<PreampBypass>("Bypass");
}

void RegisterPreampModels(VL2::Application::ModuleRegistry& registry) {
  registry.AddModelSet<ToneEqSelector>("ToneEq");
  registry.AddModelSet<PreampSelector>("Preamp");
}

}  // namespace AudioEngine::VL1
