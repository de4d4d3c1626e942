/*
 * Fills the table a rack slot picks its effect from, and enters the rack and the slot's selector
 * in the registry under one name. Registration order is the stored numbering, so inserting or
 * moving a key would make saved slots load a different effect.
 */
#include "engine/models/postfx/PostFxSet.h"

#include "engine/models/postfx/ChorusCE1Rack.h"
#include "engine/models/postfx/ChorusRack.h"
#include "engine/models/postfx/HarmonizerFx.h"
#include "engine/models/postfx/MixerRackFx.h"
#include "engine/models/postfx/PolyPSRack.h"
#include "engine/models/postfx/RackDelays.h"

namespace AudioEngine {

namespace VL2::Application {

namespace {
// The 15 bounds "OutLevel" at -15 to 15 dB and sets the range of both level stages, which read the
// effect's "OutL" and "OutR".
template <class T>
using RackElement = ModuleArrayElement<PostFxVL2<T, 15>>;
}  // namespace

PostFxSet::PostFxSet() : ModuleCreatorSet("Fx") {
  Register<RackElement<EmptyStereo>>("Empty");
  // The equaliser handles one channel, so it is doubled here to give the level stages a left and a
  // right output.
  Register<RackElement<ModuleDualMono<EqParametric<EqParametricTraits<float>>,
                                      ModuleDualMonoDetails::LinkParameter>>>("EqParametric");
  Register<RackElement<PolyPSRack>>("PolyPS");
  Register<RackElement<RotaryFx>>("Rotary");
  Register<RackElement<CompressorMeterFx>>("Compressor");
  Register<RackElement<HarmonizerFx>>("Harmonizer");
  Register<RackElement<FlangerFx>>("Flanger");
  Register<RackElement<Enhancer<EnhancerTraits>>>("Enhancer");
  Register<RackElement<ChorusCE1Fx>>("ChorusCE1");
  Register<RackElement<ChorusFx>>("Chorus");
  Register<RackElement<DelayFx>>("Delay");
  Register<RackElement<ReverbPlate>>("Reverb");
}

void RegisterPostFxModels(ModuleRegistry& registry) {
  registry.Add<PostFxRack>("PostFx");
  registry.AddModelSet<PostFxSelector>("PostFx");
}

}  // namespace VL2::Application
}  // namespace AudioEngine
