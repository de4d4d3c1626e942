/*
 * Fills the table from string keys to stomp model types, then publishes the chain built on it. The
 * StompSet constructor registers one wrapped type per key, StompSelector picks among those types
 * by key position, and StompArray repeats that selector for its slots. RegisterStompModels hands
 * the array and the selector to the engine's registry.
 */
#include "engine/models/stomps/StompSet.h"

#include "engine/models/stomps/BossOc2.h"
#include "engine/models/stomps/Chorus.h"
#include "engine/models/stomps/ChorusCE1.h"
#include "engine/models/stomps/Crusher.h"
#include "engine/models/stomps/DelayCore.h"
#include "engine/models/stomps/Dynacomp.h"
#include "engine/models/stomps/EqGraphic.h"
#include "engine/models/stomps/FuzzFace.h"
#include "engine/models/stomps/HarmonizerStomp.h"
#include "engine/models/stomps/MemoryMan.h"
#include "engine/models/stomps/MixerStomps.h"
#include "engine/models/stomps/Overdrive.h"
#include "engine/models/stomps/Phaser.h"
#include "engine/models/stomps/PolyPS.h"
#include "engine/models/stomps/Tremolo.h"
#include "engine/models/stomps/TubeScreamer.h"
#include "engine/models/stomps/Volume.h"
#include "engine/models/stomps/Wah.h"

namespace AudioEngine::VL2::Application {

namespace {
// Single place for the wrapping, so a change here reaches every entry, the empty one included.
template <class X>
using StompElement = ModuleArrayElement<ModuleVL2<X>>;
}  // namespace

// The order of the calls is data: a key inserted before "Wah" would move "Wah" and the eight keys
// after it up by one, and stored values would then select other models. New keys belong at the
// end.
StompSet::StompSet() : ModuleCreatorSet("Stomp") {
  Register<StompElement<AudioEngine::Empty>>("Empty");
  Register<StompElement<FuzzFace<FuzzFaceTraits<float>>>>("FuzzFace");
  Register<StompElement<Dynacomp>>("Dynacomp");
  Register<StompElement<VL2::ChorusCE1Mono<VL2::ChorusCE1MonoTraits>>>("ChorusCE1");
  // The model here is itself a selector, over the phaser's snap set, nested inside the slot's own
  // selector.
  Register<StompElement<ModuleSelector<PhaserSnaps::SnapSet>>>("PhaserMxr");
  Register<StompElement<CompressorStomp>>("Compressor");
  Register<StompElement<EnvelopeFilter>>("EnvelopeFilter");
  Register<StompElement<LfoFilter>>("LfoFilter");
  Register<StompElement<HarmonizerStomp>>("HarmonizerStomp");
  Register<StompElement<VL2::Chorus<VL2::ChorusTraits>>>("Chorus");
  Register<StompElement<VL2::Flanger<VL2::FlangerTraits>>>("Flanger");
  Register<StompElement<Crusher>>("Crusher");
  Register<StompElement<EqGraphicVL2<EqGraphicVL2Traits<float>>>>("EqGraphic");
  Register<StompElement<AudioEngine::VL1::Wah<AudioEngine::VL1::WahTraits>>>("Wah");
  Register<StompElement<Volume<VolumeTraits>>>("Volume");
  Register<StompElement<VL2::Delay<VL2::DelayTraitsBase<2000>>>>("Delay");
  Register<StompElement<PolyPS>>("PolyPS");
  Register<StompElement<Overdrive>>("Overdrive");
  Register<StompElement<TubeScreamer<TubeScreamerTraits>>>("TubeScreamer");
  // The key is spelled "BossOC2" while the class is BossOc2; lookups depend on the string, not the
  // type name.
  Register<StompElement<BossOc2<BossOc2Traits>>>("BossOC2");
  Register<StompElement<VL2::MemoryMan<VL2::MemoryManTraits>>>("MemoryMan");
  Register<StompElement<VL2::Tremolo<VL2::TremoloTraits>>>("Tremolo");
}

void RegisterStompModels(ModuleRegistry& registry) {
  registry.Add<StompArray>("Stomps");
  // Goes in through AddModelSet rather than Add, under the singular name that the StompSet
  // constructor also passes to its base.
  registry.AddModelSet<StompSelector>("Stomp");
}

}  // namespace AudioEngine::VL2::Application
