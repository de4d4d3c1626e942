/*
 * Assembles the amp unit from its three children, added in signal order by BuildChildren, and
 * enters the amp classes in the module registry under the keys that RegisterAmpModels chooses.
 */
#include "engine/models/amp/Amp.h"

#include "engine/models/amp/PowerAmpSet.h"
#include "engine/models/amp/ReverbSpring.h"
#include "engine/models/preamp/PreampSet.h"

namespace AudioEngine::VL2 {

void Amp::BuildChildren() {
  children_.AddNew<VL1::PreampSelector>("Preamp");
  children_.AddNew<ReverbSpring>("Reverb");
  children_.AddNew<Application::PowerAmpSelectorOversampled>("Power");
}

void RegisterAmpModels(Application::ModuleRegistry& registry) {
  registry.Add<AmpUnit>("Amp");
  registry.Add<Application::PowerAmpSelectorOversampled>("PowerStage");
  registry.AddModelSet<Application::PowerAmpSelector>("PowerAmp");
}

}  // namespace AudioEngine::VL2
