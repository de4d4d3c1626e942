#pragma once
// A linear gain stage whose range a descriptor fixes: out = flush(In) x "Gain", the factor read
// once per slice.
//
// Threads: SetParameter and Process on the audio thread, between slices and within one.

#include "engine/framework/Module.h"
#include "engine/module/GainPan.h"

namespace AudioEngine {

template <class Descriptor>
class Gain : public ModuleBasic {
 public:
  Gain() : ModuleBasic(ModuleInfo("Gain", "", 403)) {}
  Gain(const Gain& other) : ModuleBasic(other) {}

  void DeclareParameters() override {
    gain_ = AddParameter(
        Parameter("Gain", "", Descriptor::kMinimum, Descriptor::kMaximum, Descriptor::kDefault),
        "Gain");
  }
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void ProcessScalar() override {
    ScaleFlushed(out_->GetData(), in_->GetData(), CurrentFrames(), gain_->GetValue());
  }
  void ProcessSse() override {
    ScaleFlushedSse(out_->GetData(), in_->GetData(), CurrentFrames(), gain_->GetValue());
  }

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* gain_ = nullptr;
};

}  // namespace AudioEngine
