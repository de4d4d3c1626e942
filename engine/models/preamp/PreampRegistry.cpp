/*
 * Adds the tone-stack and preamp selectors to the caller's registry, which needs this call before
 * either key is looked up.
 */
#include "engine/models/preamp/PreampRegistry.h"

#include "engine/models/preamp/PreampSet.h"
#include "engine/models/preamp/ToneEqSet.h"

namespace AudioEngine::VL1 {

void RegisterPreampModels(VL2::Application::ModuleRegistry& registry) {
  registry.AddModelSet<ToneEqSelector>("ToneEq");
  registry.AddModelSet<PreampSelector>("Preamp");
}

}  // namespace AudioEngine::VL1
