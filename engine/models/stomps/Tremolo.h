#pragma once
// The tremolo: the guitar times a slow periodic gain 1 - Depth + Depth x L(phase), where L is the
// tremolo's curve (a fast fall, a short dip, a long flattening rise between 0.171827 and 1)
// played by a spline LFO at "Rate" hertz (0.5 to 10, default 3). Children, run in this order:
// "Lfo", "Rescaler" (the depth law) and "Modulator" (the product).
//
// Threads: built off the audio thread; SetParameter and Process on it, allocation-free.

#include <cstdint>
#include <string_view>

#include "engine/framework/Module.h"
#include "engine/models/stomps/FlushSubnormal.h"
#include "engine/models/stomps/Lfo.h"

namespace AudioEngine {

// out = In x "Depth" + (1 - "Depth"): a control signal between -1 and 1 (or a curve's 0 to 1)
// turned into a gain that is 1 at depth 0.
class LfoDepthScaler : public ModuleBasic {
 public:
  LfoDepthScaler() : ModuleBasic(ModuleInfo("Function", "", 19)) {}
  LfoDepthScaler(const LfoDepthScaler& other) : ModuleBasic(other) {}

  void DeclareParameters() override {
    depth_ = AddParameter(Parameter("Depth", "", 0.0f, 1.0f, 1.0f), "Depth");
  }
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  // The stored, clamped depth: a depth beyond 1 would turn the gain negative.
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    if (parameter == depth_) depthValue_ = depth_->GetValue();
  }
  void CreateOutputs() override { CreateOutputsBuffered(); }
  void ProcessScalar() override {
    const float* x = in_->GetData();
    float* y = out_->GetData();
    const float offset = 1.0f - depthValue_;
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t k = 0; k < n; ++k) y[k] = x[k] * depthValue_ + offset;
  }

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* depth_ = nullptr;
  float depthValue_ = 0.0f;
};

// Out = In1 x In2, subnormal products flushed to 0.
class Mult2 : public ModuleBasic {
 public:
  Mult2() : ModuleBasic(ModuleInfo("Mult2", "", 18)) {}
  Mult2(const Mult2& other) : ModuleBasic(other) {}

  void CreateInputs() override {
    AddInput(Port("In1", ""), "In1");
    AddInput(Port("In2", ""), "In2");
  }
  void BindPorts() override {
    in1_ = FindInput("In1");
    in2_ = FindInput("In2");
    out_ = FindOutput("Out");
  }
  void ProcessScalar() override {
    const float* a = in1_->GetData();
    const float* b = in2_->GetData();
    float* y = out_->GetData();
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t k = 0; k < n; ++k) y[k] = FlushSubnormal(a[k] * b[k]);
  }

 private:
  Input* in1_ = nullptr;
  Input* in2_ = nullptr;
  Output* out_ = nullptr;
};

namespace VL2 {

struct TremoloTraits {
  static constexpr float kRateMinimum = 0.5f;
  static constexpr float kRateMaximum = 10.0f;
  static constexpr float kRateDefault = 3.0f;
};

template <class Traits>
class Tremolo : public ModuleStructured {
 public:
  Tremolo() : ModuleStructured(ModuleInfo("Tremolo", "", 0)) {}
  Tremolo(const Tremolo& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("Lfo", LfoTremolo());
    children_.AddCopy("Rescaler", LfoDepthScaler());
    children_.AddCopy("Modulator", Mult2());
  }
  void CreateOutputs() override {
    Module* modulator = FindChild("Modulator");
    AddOutputHierarchic(
        OutputHierarchic(modulator ? modulator->FindOutput("Out") : nullptr, "Out", ""), "Out");
  }
  void ConnectChildren() override {
    Module* lfo = FindChild("Lfo");
    Module* rescaler = FindChild("Rescaler");
    Module* modulator = FindChild("Modulator");
    rescaler->ConnectInput("In", lfo->FindOutput("Out"));
    modulator->ConnectInput("In1", rescaler->FindOutput("Out"));
    modulator->ConnectInput("In2", FindInput("In"));
  }
  void DeclareParameters() override {
    AddParameter(Parameter("Rate", "Tremolo Rate Control", Traits::kRateMinimum,
                           Traits::kRateMaximum, Traits::kRateDefault),
                 "Rate");
    AddParameter(Parameter("Depth", "", 0.0f, 1.0f, 1.0f), "Depth");
    FindChild("Lfo")->SetParameter("Rate", Traits::kRateDefault);
  }
  // The stored, clamped value reaches the child; undeclared names change nothing.
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    if (name == "Rate") FindChild("Lfo")->SetParameter("Rate", parameter->GetValue());
    if (name == "Depth") FindChild("Rescaler")->SetParameter("Depth", parameter->GetValue());
  }
};

}  // namespace VL2
}  // namespace AudioEngine
