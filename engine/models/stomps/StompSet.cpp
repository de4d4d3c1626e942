#include "engine/models/stomps/StompSet.h"

#include "engine/models/stomps/EqGraphic.h"
#include "engine/models/stomps/HarmonizerStomp.h"
#include "engine/models/stomps/MixerStomps.h"
#include "engine/models/stomps/Phaser.h"
#include "engine/models/stomps/PolyPS.h"
#include "engine/models/stomps/Volume.h"

namespace AudioEngine::VL2::Application {

namespace {
template <class X>
using StompElement = ModuleArrayElement<ModuleVL2<X>>;
}  // namespace

StompSet::StompSet() : ModuleCreatorSet("Stomp") {
  Register<StompElement<AudioEngine::Empty>>("Empty");
  // Stand-ins until their models are built.
  for (const char* key : {"FuzzFace", "Dynacomp", "ChorusCE1"})
    Register<StompElement<AudioEngine::Empty>>(key);
  Register<StompElement<ModuleSelector<PhaserSnaps::SnapSet>>>("PhaserMxr");
  Register<StompElement<CompressorStomp>>("Compressor");
  Register<StompElement<EnvelopeFilter>>("EnvelopeFilter");
  Register<StompElement<LfoFilter>>("LfoFilter");
  Register<StompElement<HarmonizerStomp>>("HarmonizerStomp");
  for (const char* key : {"Chorus", "Flanger", "Crusher"})
    Register<StompElement<AudioEngine::Empty>>(key);
  Register<StompElement<EqGraphicVL2<EqGraphicVL2Traits<float>>>>("EqGraphic");
  Register<StompElement<AudioEngine::Empty>>("Wah");
  Register<StompElement<Volume<VolumeTraits>>>("Volume");
  Register<StompElement<AudioEngine::Empty>>("Delay");
  Register<StompElement<PolyPS>>("PolyPS");
  for (const char* key : {"Overdrive", "TubeScreamer", "BossOC2", "MemoryMan", "Tremolo"})
    Register<StompElement<AudioEngine::Empty>>(key);
}

void RegisterStompModels(ModuleRegistry& registry) {
  registry.Add<StompArray>("Stomps");
  registry.AddModelSet<StompSelector>("Stomp");
}

}  // namespace AudioEngine::VL2::Application
