#pragma once
// Fan-out and summing at unity gain: the two leaves (Splitter copies one input to two outputs,
// Adder<N> sums N inputs) and the composites built from them. None has a parameter or a state.
//
// Threads: Process on the engine's audio thread, one slice at a time; building and wiring while
// the graph is not processed.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/framework/Module.h"

namespace AudioEngine {

class Splitter : public ModuleBasic {
 public:
  Splitter() : ModuleBasic(ModuleInfo("Splitter", "", 18)) {}
  Splitter(const Splitter& other) : ModuleBasic(other) {}

  void BindPorts() override;
  void CreateOutputsBuffered() override;
  void ProcessScalar() override;

 private:
  Input* in_ = nullptr;
  Output* out1_ = nullptr;
  Output* out2_ = nullptr;
};

// Out = In1 + In2 + ... + InN, no scaling and no limiting.
template <int N>
class Adder : public ModuleBasic {
 public:
  Adder() : ModuleBasic(ModuleInfo("Adder", "", 19)) {}
  Adder(const Adder& other) : ModuleBasic(other) {}

  void CreateInputs() override {
    for (int k = 1; k <= N; ++k) {
      const std::string name = "In" + std::to_string(k);
      AddInput(Port(name, ""), name);
    }
  }
  void CreateOutputsInPlace() override {
    AddInPlaceOutput(OutputInPlace(FindInput("In1"), "Out", ""));
  }
  // Runs again on every model switch of an enclosing selector: fills a fixed table, never
  // allocates.
  void BindPorts() override {
    out_ = FindOutput("Out");
    std::size_t k = 0;
    for (const auto& [name, input] : inputs_)
      if (k < bound_.size()) bound_[k++] = input.get();
  }
  void ProcessScalar() override;

 private:
  Output* out_ = nullptr;
  // In map order: "In1", "In2", ...
  std::array<Input*, N> bound_{};
};

// Adds `from` to `to` over n samples, four at a time.
void AddInto(float* to, const float* from, std::uint32_t n);

template <int N>
void Adder<N>::ProcessScalar() {
  const std::uint32_t n = CurrentFrames();
  float* out = out_->GetData();
  if (!out || !bound_[0]) return;
  const float* first = bound_[0]->GetData();
  if (first && first != out)
    for (std::uint32_t i = 0; i < n; ++i) out[i] = first[i];
  for (std::size_t k = 1; k < bound_.size(); ++k)
    if (const float* in = bound_[k] ? bound_[k]->GetData() : nullptr) AddInto(out, in, n);
}

namespace VL2::Application {

class SplitterStereo : public ModuleStructured {
 public:
  SplitterStereo() : ModuleStructured(ModuleInfo("SplitterStereo", "", 0)) {}
  void CreateInputs() override;
  void CreateOutputs() override;
  void DeclareParameters() override {}
  void BuildChildren() override;
  void ConnectChildren() override;
};

class AdderStereo : public ModuleStructured {
 public:
  AdderStereo() : ModuleStructured(ModuleInfo("AdderStereo", "", 0)) {}
  void CreateInputs() override;
  void CreateOutputs() override;
  void DeclareParameters() override {}
  void BuildChildren() override;
  void ConnectChildren() override;
};

class AddAndSplit : public ModuleStructured {
 public:
  AddAndSplit() : ModuleStructured(ModuleInfo("AddAndSplit", "", 0)) {}
  void CreateInputs() override;
  void CreateOutputs() override;
  void DeclareParameters() override {}
  void BuildChildren() override;
  void ConnectChildren() override;
};

class AddAndSplitStereo : public ModuleStructured {
 public:
  AddAndSplitStereo() : ModuleStructured(ModuleInfo("AddAndSplitStereo", "", 0)) {}
  void CreateInputs() override;
  void CreateOutputs() override;
  void DeclareParameters() override {}
  void BuildChildren() override;
  void ConnectChildren() override;
};

}  // namespace VL2::Application

// Adds the named inputs to `module`, in the order given.
void AddInputs(Module& module, std::initializer_list<const char*> names);
// Adds an output `name` standing for `port` of `child` (none when the child lacks it).
void ExposeChildOutput(ModuleStructured& module, const char* name, const char* child,
                       const char* port);

}  // namespace AudioEngine
