#pragma once
// Runs one module outside a graph: its inputs read buffers the runner owns, its outputs are read
// after each slice. The module is initialised, connected and bound as the module host does it,
// then set to its defaults. For the probe and for tests of single modules.
//
// Threads: one thread at a time; Run allocates nothing, Stream and Set-up do.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/framework/EnvironmentVL2.h"
#include "engine/framework/Module.h"

namespace AudioEngine::VL2::Application {

class ModuleRunner : public Vosk::VL2SPM::Engine::EnvironmentVL2 {
 public:
  using Signals = std::map<std::string, std::vector<float>, std::less<>>;

  explicit ModuleRunner(std::unique_ptr<Module> module, float rate = 44100.0f);
  ~ModuleRunner() override;

  Module& Get() { return *module_; }
  void Set(std::string_view name, float value) { module_->SetParameter(name, value); }
  // The current value, or 0 for a name the module lacks.
  float Read(std::string_view name) const;

  // The buffer an input reads (64 frames), null for a name the module lacks.
  float* In(std::string_view name);
  // What an output presents after the last slice.
  const float* Out(std::string_view name) const;
  std::vector<std::string> InputNames() const;
  std::vector<std::string> OutputNames() const;

  // One slice of `frames` (at most 64) of what the input buffers hold.
  void Run(std::uint32_t frames);
  // Feeds each named input its signal (missing ones silence), cut into slices whose lengths
  // repeat `slices`, and returns every output's whole signal.
  Signals Stream(const Signals& inputs, const std::vector<std::uint32_t>& slices);
  void ChangeRate(float rate);

  void ProcessSlice() override {}
  std::uint32_t InputCount() override { return 0; }
  std::uint32_t OutputCount() override { return 0; }
  float* OutputData(std::uint32_t) override { return nullptr; }

 private:
  std::unique_ptr<Module> module_;
  std::map<std::string, std::unique_ptr<OutputBuffered>, std::less<>> sources_;
};

}  // namespace AudioEngine::VL2::Application
