#pragma once
// The factory keys of the engine: every engine library registers the modules it makes under a
// key, and the model sets it offers under a set key. Graph builders create modules by key; the
// probe creates any of them for outside testers. A key registered again replaces the earlier
// maker and moves last.
//
// Threads: filled and read while no graph is processed (at start-up, by the thread that builds
// graphs).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/framework/ModuleSelector.h"

namespace AudioEngine::VL2::Application {

class ModuleRegistry {
 public:
  using Make = std::function<std::unique_ptr<Module>()>;

  void Add(const std::string& key, Make make) { Put(modules_, key, std::move(make)); }
  template <class T>
  void Add(const std::string& key) {
    Add(key, [] { return std::make_unique<T>(); });
  }
  // A model set: the maker returns the set's selector, whose choice parameter's states are the
  // model keys.
  void AddModelSet(const std::string& key, Make make) { Put(sets_, key, std::move(make)); }
  template <class Selector>
  void AddModelSet(const std::string& key) {
    AddModelSet(key, [] { return std::make_unique<Selector>(); });
  }

  // Null for a key nobody registered.
  const Make* Find(std::string_view key) const { return Lookup(modules_, key); }
  const Make* FindModelSet(std::string_view key) const { return Lookup(sets_, key); }
  std::vector<std::string> Keys() const { return Names(modules_); }
  std::vector<std::string> ModelSetKeys() const { return Names(sets_); }

 private:
  using Entries = std::vector<std::pair<std::string, Make>>;
  static void Put(Entries& entries, const std::string& key, Make make);
  static const Make* Lookup(const Entries& entries, std::string_view key);
  static std::vector<std::string> Names(const Entries& entries);

  Entries modules_;
  Entries sets_;
};

// Registers this library's modules: splitters, adders, routers, meters, gain and pan, the noise
// gate, the cabinet convolver (in the section shell), ambience and tuner, the slot arrays, and the
// stomp and post-effect slot sets.
void RegisterGraphModules(ModuleRegistry& registry);

// The process-wide registry, holding this library's keys from its first use on; the engine's
// other libraries add theirs through their own registration calls at start-up.
ModuleRegistry& EngineRegistry();

// A creator set over a registry's module keys, in registration order, for a root module set.
class RegistryCreators : public ModuleCreatorSet {
 public:
  explicit RegistryCreators(const ModuleRegistry& registry);
};

}  // namespace AudioEngine::VL2::Application
