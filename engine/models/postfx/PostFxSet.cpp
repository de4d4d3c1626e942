#include "engine/models/postfx/PostFxSet.h"

#include "engine/models/postfx/HarmonizerFx.h"
#include "engine/models/postfx/MixerRackFx.h"
#include "engine/models/postfx/PolyPSRack.h"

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
  Register<RackElement<PolyPSRack>>("PolyPS");
  Register<RackElement<RotaryFx>>("Rotary");
  Register<RackElement<CompressorMeterFx>>("Compressor");
  Register<RackElement<HarmonizerFx>>("Harmonizer");
  Register<RackElement<EmptyStereo>>("Flanger");
  Register<RackElement<Enhancer<EnhancerTraits>>>("Enhancer");
  for (const char* key : {"ChorusCE1", "Chorus", "Delay"}) Register<RackElement<EmptyStereo>>(key);
  Register<RackElement<ReverbPlate>>("Reverb");
}

void RegisterPostFxModels(ModuleRegistry& registry) {
  registry.Add<PostFxRack>("PostFx");
  registry.AddModelSet<PostFxSelector>("PostFx");
}

}  // namespace VL2::Application
}  // namespace AudioEngine
