#include "engine/models/postfx/PostFxSet.h"

#include "engine/models/postfx/RackDelays.h"

namespace AudioEngine {

namespace VL2::Application {

namespace {
template <class T>
using RackElement = ModuleArrayElement<PostFxVL2<T, 15>>;
}  // namespace

PostFxSet::PostFxSet() : ModuleCreatorSet("Fx") {
  Register<RackElement<EmptyStereo>>("Empty");
  Register<RackElement<ModuleDualMono<EqParametric<EqParametricTraits<float>>,
                                      ModuleDualMonoDetails::LinkParameter>>>("EqParametric");
  // Stand-ins until their effects are built.
  for (const char* key : {"PolyPS", "Rotary", "Compressor", "Harmonizer", "Flanger"})
    Register<RackElement<EmptyStereo>>(key);
  Register<RackElement<Enhancer<EnhancerTraits>>>("Enhancer");
  for (const char* key : {"ChorusCE1", "Chorus"}) Register<RackElement<EmptyStereo>>(key);
  Register<RackElement<DelayFx>>("Delay");
  Register<RackElement<EmptyStereo>>("Reverb");
}

void RegisterPostFxModels(ModuleRegistry& registry) {
  registry.Add<PostFxRack>("PostFx");
  registry.AddModelSet<PostFxSelector>("PostFx");
}

}  // namespace VL2::Application
}  // namespace AudioEngine
