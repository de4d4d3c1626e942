/*
 * Fills the module factory that the engine's graph is built from. FullEngineRegistry gathers the
 * makers of all engine libraries once, and the ModuleCreators constructor takes the listed keys
 * from it through AddFromRegistry. Each key gets a MakerCreator that refers to the registry's
 * maker rather than holding a copy, so the registry has to stay alive and unchanged for as long as
 * the creators are used.
 */
#include "engine/module/units/ModuleCreators.h"

#include <memory>

#include "engine/models/amp/Amp.h"
#include "engine/models/postfx/PostFxSet.h"
#include "engine/models/preamp/PreampRegistry.h"
#include "engine/models/stomps/StompSet.h"

namespace AudioEngine::VL2::Application {

namespace {

// A module type named in the process graph needs its key here as well as in the registry.
constexpr const char* kKeys[] = {"Gain",
                                 "PanVolume",
                                 "VuMeter",
                                 "LedMeter",
                                 "GainStereo",
                                 "Stomps",
                                 "Amp",
                                 "PostFx",
                                 "Convolver",
                                 "Ambience",
                                 "NoiseGate",
                                 "Tuner",
                                 "Splitter",
                                 "SplitterStereo",
                                 "Adder",
                                 "AdderStereo",
                                 "AddAndSplit",
                                 "AddAndSplitStereo",
                                 "Router1to2Mono",
                                 "Router1to2Stereo",
                                 "Router2to1Mono",
                                 "Router2to1Stereo",
                                 "Router2to2Mono",
                                 "Router2to2Stereo"};

// Adapts a registry maker to the creator interface; each Create call runs the maker again.
class MakerCreator : public ModuleSelectorDetails::ModuleCreatorBase {
 public:
  explicit MakerCreator(const ModuleRegistry::Make& make) : make_(make) {}
  std::unique_ptr<Module> Create() const override { return make_(); }

 private:
  // A reference into the registry: a maker from a temporary registry would leave it dangling.
  const ModuleRegistry::Make& make_;
};

}  // namespace

const ModuleRegistry& FullEngineRegistry() {
  // Its own copy: the process-wide registry may be changed by other callers (the probe, tests).
  static const ModuleRegistry registry = [] {
    // Runs once, on the first call, even if several threads make it together; the result is const,
    // so pointers returned by Find stay valid.
    ModuleRegistry filled;
    RegisterGraphModules(filled);
    VL1::RegisterPreampModels(filled);
    RegisterAmpModels(filled);
    RegisterStompModels(filled);
    RegisterPostFxModels(filled);
    return filled;
  }();
  return registry;
}

ModuleCreators::ModuleCreators() {
  // The result is not looked at, so a key the registry lacks is simply left out of the set.
  for (const char* key : kKeys) AddFromRegistry(key);
}

bool ModuleCreators::AddFromRegistry(const std::string& key) {
  const ModuleRegistry::Make* make = FullEngineRegistry().Find(key);
  if (!make) return false;
  Add(key, std::make_unique<MakerCreator>(*make));
  return true;
}

}  // namespace AudioEngine::VL2::Application
