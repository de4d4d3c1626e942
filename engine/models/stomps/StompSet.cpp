#include "engine/models/stomps/StompSet.h"

#include "engine/models/stomps/BossOc2.h"
#include "engine/models/stomps/Crusher.h"
#include "engine/models/stomps/Dynacomp.h"
#include "engine/models/stomps/EqGraphic.h"
#include "engine/models/stomps/FuzzFace.h"
#include "engine/models/stomps/Overdrive.h"
#include "engine/models/stomps/TubeScreamer.h"
#include "engine/models/stomps/Volume.h"
#include "engine/models/stomps/Wah.h"

namespace AudioEngine::VL2::Application {

namespace {
template <class X>
using StompElement = ModuleArrayElement<ModuleVL2<X>>;
}  // namespace

StompSet::StompSet() : ModuleCreatorSet("Stomp") {
  Register<StompElement<AudioEngine::Empty>>("Empty");
  // Stand-ins until their models are built.
  Register<StompElement<FuzzFace<FuzzFaceTraits<float>>>>("FuzzFace");
  Register<StompElement<Dynacomp>>("Dynacomp");
  for (const char* key : {"ChorusCE1", "PhaserMxr", "Compressor", "EnvelopeFilter", "LfoFilter",
                          "HarmonizerStomp", "Chorus", "Flanger"})
    Register<StompElement<AudioEngine::Empty>>(key);
  Register<StompElement<Crusher>>("Crusher");
  Register<StompElement<EqGraphicVL2<EqGraphicVL2Traits<float>>>>("EqGraphic");
  Register<StompElement<AudioEngine::VL1::Wah<AudioEngine::VL1::WahTraits>>>("Wah");
  Register<StompElement<Volume<VolumeTraits>>>("Volume");
  for (const char* key : {"Delay", "PolyPS"}) Register<StompElement<AudioEngine::Empty>>(key);
  Register<StompElement<Overdrive>>("Overdrive");
  Register<StompElement<TubeScreamer<TubeScreamerTraits>>>("TubeScreamer");
  Register<StompElement<BossOc2<BossOc2Traits>>>("BossOC2");
  for (const char* key : {"MemoryMan", "Tremolo"}) Register<StompElement<AudioEngine::Empty>>(key);
}

void RegisterStompModels(ModuleRegistry& registry) {
  registry.Add<StompArray>("Stomps");
  registry.AddModelSet<StompSelector>("Stomp");
}

}  // namespace AudioEngine::VL2::Application
