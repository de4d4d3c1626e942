/*
 * Keeps makers of graph modules under string keys and fills the engine's own registry with the
 * built-in ones. Put, Lookup and Names work on whichever entry list they are handed.
 * EngineRegistry fills one shared registry on first use through RegisterGraphModules, and
 * RegistryCreators wraps the makers of a registry as creator objects for a module selector.
 */
#include "engine/module/ModuleRegistry.h"

#include "engine/framework/ServiceModules.h"
#include "engine/module/Ambience.h"
#include "engine/module/Arrays.h"
#include "engine/module/Cabinet.h"
#include "engine/module/GainPan.h"
#include "engine/module/NoiseGate.h"
#include "engine/module/Routers.h"
#include "engine/module/Splitters.h"
#include "engine/module/Tuner.h"

namespace AudioEngine::VL2::Application {

// A key occurs at most once: registering it again drops the old maker and puts the new one at the
// end, which also changes its place in Names. The key must not refer to a string inside entries,
// because the erase would destroy it before it is added.
void ModuleRegistry::Put(Entries& entries, const std::string& key, Make make) {
  std::erase_if(entries, [&key](const auto& entry) { return entry.first == key; });
  entries.emplace_back(key, std::move(make));
}

// Compares keys exactly, letter case included, and answers null for an unknown one. The pointer
// leads into the list itself, so it must not be kept across a Put, which may remove or move the
// entry.
const ModuleRegistry::Make* ModuleRegistry::Lookup(const Entries& entries, std::string_view key) {
  for (const auto& entry : entries)
    if (entry.first == key) return &entry.second;
  return nullptr;
}

std::vector<std::string> ModuleRegistry::Names(const Entries& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.first);
  return names;
}

// The keys are looked up as text, so changing one breaks whoever asks for the module by that name.
void RegisterGraphModules(ModuleRegistry& registry) {
  registry.Add<Splitter>("Splitter");
  registry.Add<SplitterStereo>("SplitterStereo");
  registry.Add<Adder<2>>("Adder");
  registry.Add<AdderStereo>("AdderStereo");
  registry.Add<AddAndSplit>("AddAndSplit");
  registry.Add<AddAndSplitStereo>("AddAndSplitStereo");
  registry.Add<Router1to2Mono>("Router1to2Mono");
  registry.Add<Router1to2Stereo>("Router1to2Stereo");
  registry.Add<Router2to1Mono>("Router2to1Mono");
  registry.Add<Router2to1Stereo>("Router2to1Stereo");
  registry.Add<Router2to2Mono>("Router2to2Mono");
  registry.Add<Router2to2Stereo>("Router2to2Stereo");
  registry.Add<Meter<100, 500, 4>>("VuMeter");
  registry.Add<Meter<0, 600, 0>>("LedMeter");
  // The 15 limits "Gain" to -15 .. +15 dB, a factor of about 0.178 to 5.62; the next two stages
  // take the same range.
  registry.Add<Gain<15>>("Gain");
  registry.Add<GainStereo<15>>("GainStereo");
  registry.Add<PanVolume<15>>("PanVolume");
  registry.Add<NoiseGateModule>("NoiseGate");
  registry.Add<ModuleVL2<CabinetConvolverModule>>("Convolver");
  registry.Add<ReverbAmbience>("Ambience");
  registry.Add<Tuner>("Tuner");
  registry.Add<Stomps>("Stomps");
  registry.Add<PostFxArray>("PostFx");
  registry.AddModelSet<EmptyStompSelector>("Stomp");
  registry.AddModelSet<EmptyPostFxSelector>("PostFx");
}

// The language makes the first-use filling run once even when threads race for it. That does not
// extend to changes made later through the returned reference.
ModuleRegistry& EngineRegistry() {
  static ModuleRegistry registry = [] {
    ModuleRegistry filled;
    RegisterGraphModules(filled);
    return filled;
  }();
  return registry;
}

namespace {
// Adapts a stored maker to the creator interface; each Create runs the maker and hands the module
// to the caller.
class FunctionCreator : public ModuleSelectorDetails::ModuleCreatorBase {
 public:
  explicit FunctionCreator(ModuleRegistry::Make make) : make_(std::move(make)) {}
  std::unique_ptr<Module> Create() const override { return make_(); }

 private:
  ModuleRegistry::Make make_;
};
}  // namespace

// Each maker is copied at this moment, so keys registered or replaced afterwards do not show up
// here. The result of Find is dereferenced unchecked, which needs every name from Keys to be one
// that Find knows.
RegistryCreators::RegistryCreators(const ModuleRegistry& registry) {
  for (const std::string& key : registry.Keys())
    Add(key, std::make_unique<FunctionCreator>(*registry.Find(key)));
}

}  // namespace AudioEngine::VL2::Application
