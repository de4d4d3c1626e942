#include "engine/models/stomps/StompSet.h"

#include "engine/models/stomps/Chorus.h"
#include "engine/models/stomps/ChorusCE1.h"
#include "engine/models/stomps/DelayCore.h"
#include "engine/models/stomps/EqGraphic.h"
#include "engine/models/stomps/MemoryMan.h"
#include "engine/models/stomps/Tremolo.h"
#include "engine/models/stomps/Volume.h"

namespace AudioEngine::VL2::Application {

namespace {
template <class X>
using StompElement = ModuleArrayElement<ModuleVL2<X>>;
}  // namespace

StompSet::StompSet() : ModuleCreatorSet("Stomp") {
  Register<StompElement<AudioEngine::Empty>>("Empty");
  // Stand-ins until their models are built.
  for (const char* key : {"FuzzFace", "Dynacomp"}) Register<StompElement<AudioEngine::Empty>>(key);
  Register<StompElement<VL2::ChorusCE1Mono<VL2::ChorusCE1MonoTraits>>>("ChorusCE1");
  for (const char* key :
       {"PhaserMxr", "Compressor", "EnvelopeFilter", "LfoFilter", "HarmonizerStomp"})
    Register<StompElement<AudioEngine::Empty>>(key);
  Register<StompElement<VL2::Chorus<VL2::ChorusTraits>>>("Chorus");
  Register<StompElement<VL2::Flanger<VL2::FlangerTraits>>>("Flanger");
  Register<StompElement<AudioEngine::Empty>>("Crusher");
  Register<StompElement<EqGraphicVL2<EqGraphicVL2Traits<float>>>>("EqGraphic");
  Register<StompElement<AudioEngine::Empty>>("Wah");
  Register<StompElement<Volume<VolumeTraits>>>("Volume");
  Register<StompElement<VL2::Delay<VL2::DelayTraitsBase<2000>>>>("Delay");
  for (const char* key : {"PolyPS", "Overdrive", "TubeScreamer", "BossOC2"})
    Register<StompElement<AudioEngine::Empty>>(key);
  Register<StompElement<VL2::MemoryMan<VL2::MemoryManTraits>>>("MemoryMan");
  Register<StompElement<VL2::Tremolo<VL2::TremoloTraits>>>("Tremolo");
}

void RegisterStompModels(ModuleRegistry& registry) {
  registry.Add<StompArray>("Stomps");
  registry.AddModelSet<StompSelector>("Stomp");
}

}  // namespace AudioEngine::VL2::Application
