#pragma once
// Runs one module outside a graph: its inputs read buffers the runner owns, its outputs are read
// after each slice. The module is initialised, connected and bound as the module host does it,
// then set to its defaults. For the probe and for tests of single modules.
//
// Slices are given directly (Run, Stream) or cut from host blocks of any length by the engine's
// own slicing (RunBlock, StreamBlocks), which hands the output back 4 frames late whatever the
// blocks; a module reporting a non-finite state rests after its slice either way.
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
  // One host block: `inputs` and `outputs` hold a channel per input and output in name order
  // (at most four each), `frames` samples each.
  void RunBlock(const float* const* inputs, float* const* outputs, std::uint32_t frames);
  // Stream, cut into host blocks whose lengths repeat `blocks`.
  Signals StreamBlocks(const Signals& inputs, const std::vector<std::uint32_t>& blocks);
  void ChangeRate(float rate);

  void ProcessSlice() override;
  std::uint32_t InputCount() override { return static_cast<std::uint32_t>(sources_.size()); }
  std::uint32_t OutputCount() override {
    return static_cast<std::uint32_t>(module_->GetOutputs().Count());
  }
  float* OutputData(std::uint32_t index) override;

 private:
  std::unique_ptr<Module> module_;
  std::map<std::string, std::unique_ptr<OutputBuffered>, std::less<>> sources_;
};

}  // namespace AudioEngine::VL2::Application
