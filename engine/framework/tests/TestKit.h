#pragma once
// Small modules and a host for the framework's tests.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/framework/EnvironmentVL2.h"
#include "engine/framework/Module.h"

namespace TestKit {

using namespace AudioEngine;

// out = gain * in; remembers the order it ran in through a shared log.
class GainLeaf : public ModuleBasic {
 public:
  explicit GainLeaf(std::vector<std::string>* log = nullptr, std::int32_t flags = 0)
      : ModuleBasic(ModuleInfo("Gain", "Test gain", flags)), log_(log) {}
  GainLeaf(const GainLeaf& other) : ModuleBasic(other), log_(other.log_) {}

  void DeclareParameters() override {
    AddParameter(Parameter("Gain", "Linear gain", 0.0f, 4.0f, 1.0f), "Gain");
  }
  void SetParameter(std::string_view name, float value) override {
    ModuleBasic::SetParameter(name, value);
    ++setCalls;
  }
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
    gain_ = FindParameter("Gain");
  }
  void ProcessScalar() override { Run("scalar"); }
  void ProcessSse() override { Run("sse"); }
  void ProcessOptimised() override { Run("optimised"); }

  int setCalls = 0;
  std::string lastRoutine;

 private:
  void Run(const char* routine) {
    lastRoutine = routine;
    if (log_) log_->push_back(GetName());
    const float* in = in_->GetData();
    float* out = out_->GetData();
    const float g = gain_->GetValue();
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t k = 0; k < n; ++k) out[k] = g * in[k];
  }

  std::vector<std::string>* log_;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* gain_ = nullptr;
};

// y += coefficient * (x - y): a stateful leaf, so any slicing fault shows in its output.
class OnePoleLeaf : public ModuleBasic {
 public:
  OnePoleLeaf() : ModuleBasic(ModuleInfo("OnePole", "", 0)) {}
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void Reset() override { state_ = 0.0f; }
  void ProcessScalar() override {
    const float* in = in_->GetData();
    float* out = out_->GetData();
    for (std::uint32_t k = 0; k < CurrentFrames(); ++k) out[k] = state_ += 0.25f * (in[k] - state_);
  }

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  float state_ = 0.0f;
};

// Keeps a copy of every slice's input (test only; it allocates).
class RecorderLeaf : public ModuleBasic {
 public:
  RecorderLeaf() : ModuleBasic(ModuleInfo("Recorder", "", 0)) {}
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void ProcessScalar() override {
    const float* in = in_->GetData();
    float* out = out_->GetData();
    slices.emplace_back(in, in + CurrentFrames());
    for (std::uint32_t k = 0; k < CurrentFrames(); ++k) out[k] = in[k];
  }
  std::vector<std::vector<float>> slices;

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

// A composite of the given children in series (BuildChildren adds them from a list of
// factories, so the test decides kinds and names).
class Chain : public ModuleStructured {
 public:
  using Factory = std::function<std::unique_ptr<Module>()>;
  explicit Chain(std::vector<std::pair<std::string, Factory>> children)
      : ModuleStructured(ModuleInfo("Chain", "", 0)), factories_(std::move(children)) {}
  void BuildChildren() override {
    for (auto& [name, make] : factories_) children_.Add(name, make());
  }

 private:
  std::vector<std::pair<std::string, Factory>> factories_;
};

// The engine's environment around one root module, wired the way the module host does it.
class Host : public Vosk::VL2SPM::Engine::EnvironmentVL2 {
 public:
  explicit Host(std::unique_ptr<Module> root, float rate = 44100.0f)
      : EnvironmentVL2(ProcessGraphRecord{}), root_(std::move(root)) {
    SetSampleRateValue(rate);
    root_->Initialise(this);
    SetHostOutputCount(root_->GetInputs().Count());
    std::size_t i = 0;
    for (const auto& [name, input] : root_->GetInputs())
      root_->ConnectInput(name, GetHostOutput(i++));
    root_->Connect();
    root_->ResolvePorts();
    root_->BindPorts();
    root_->ResetParameters();
    for (const auto& [name, output] : root_->GetOutputs()) outputs_.push_back(output.get());
  }

  void ProcessSlice() override {
    sliceLengths.push_back(CurrentFrames());
    root_->Process();
    // As the module host: a root that reported a non-finite state rests after its slice.
    if (TakeRestPending()) root_->Rest();
  }
  std::uint32_t InputCount() override {
    return static_cast<std::uint32_t>(root_->GetInputs().Count());
  }
  std::uint32_t OutputCount() override { return static_cast<std::uint32_t>(outputs_.size()); }
  float* OutputData(std::uint32_t index) override { return outputs_[index]->GetData(); }

  // Runs one mono block.
  void RunMono(const float* in, float* out, std::uint32_t frames) {
    const float* ins[1] = {in};
    float* outs[1] = {out};
    Run(ins, outs, frames);
  }
  // Runs a whole mono stream cut into the given block sizes (repeated), each block in its own
  // exactly-sized heap buffers so that a read or write past a block is caught.
  std::vector<float> Stream(const std::vector<float>& input,
                            const std::vector<std::uint32_t>& blocks) {
    std::vector<float> result;
    std::size_t at = 0, b = 0;
    while (at < input.size()) {
      const std::uint32_t n = static_cast<std::uint32_t>(
          std::min<std::size_t>(blocks[b++ % blocks.size()], input.size() - at));
      auto in = std::make_unique<float[]>(n);
      auto out = std::make_unique<float[]>(n);
      std::copy(input.begin() + static_cast<std::ptrdiff_t>(at),
                input.begin() + static_cast<std::ptrdiff_t>(at + n), in.get());
      RunMono(in.get(), out.get(), n);
      result.insert(result.end(), out.get(), out.get() + n);
      at += n;
    }
    return result;
  }

  Module& Root() { return *root_; }
  std::vector<std::uint32_t> sliceLengths;

 private:
  std::unique_ptr<Module> root_;
  std::vector<Output*> outputs_;
};

}  // namespace TestKit
