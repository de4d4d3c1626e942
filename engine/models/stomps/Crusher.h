#pragma once
// The crusher stomp: input gain (dB), a stage that keeps every n-th sample ("Decimation") rounded
// to "Quantize" bits and zeroes the others, two equal second-order low-passes sharing "Freq" and
// "Q", and an output gain (dB). The kept samples are clamped to [-1, 1] before rounding.
//
// "Decimation" and "Quantize" are truncated to counts after the parameters clamp them, so no
// value can make a zero or negative count or a step outside 2^-16 .. 2^-3. Every quantiser
// parameter change restarts the count at 1, so lowering the count never leaves it beyond its end.
//
// Threads: SetParameter and Process on the audio thread, between slices.

#include <cstdint>
#include <string_view>

#include "engine/framework/Module.h"
#include "engine/framework/ServiceModules.h"
#include "engine/models/stomps/GainLinear.h"

namespace AudioEngine::VL2 {

namespace CrusherTraitsDetails {

// The linear gains behind the dB knobs: 10^(+-40/20).
struct GainDescriptor {
  static constexpr float kMinimum = 0.01f;
  static constexpr float kMaximum = 100.0f;
  static constexpr float kDefault = 1.0f;
};

class DecimatorQuantizer : public ModuleBasic {
 public:
  DecimatorQuantizer() : ModuleBasic(ModuleInfo("DownSampleQuantizer", "", 19)) {}
  DecimatorQuantizer(const DecimatorQuantizer& other) : ModuleBasic(other) {}

  void DeclareParameters() override;
  void BindPorts() override;
  void SetParameter(std::string_view name, float value) override;
  void SelectProcess() override;
  void ProcessScalar() override;

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* decimation_ = nullptr;
  ParameterBase* quantize_ = nullptr;
  std::int32_t count_ = 1;
};

}  // namespace CrusherTraitsDetails

struct CrusherTraits {};

template <class Traits>
class CrusherModel : public ModuleStructured {
 public:
  using Stage = CrusherTraitsDetails::DecimatorQuantizer;
  using Filter = FilterLP2<FilterLP2Traits<float>>;
  using LinearGain = Gain<CrusherTraitsDetails::GainDescriptor>;

  CrusherModel() : ModuleStructured(ModuleInfo("Crusher", "", 0)) {}
  CrusherModel(const CrusherModel& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("InputGain", LinearGain());
    children_.AddCopy("Crusher", Stage());
    children_.AddCopy("Filter1", Filter());
    children_.AddCopy("Filter2", Filter());
    children_.AddCopy("OutputGain", LinearGain());
  }
  void DeclareParameters() override {
    AddParameter(Parameter("InputGain", "", -40.0f, 40.0f, 0.0f), "InputGain");
    AddParameter(Parameter("OutputGain", "", -40.0f, 40.0f, 0.0f), "OutputGain");
    Module* stage = FindChild("Crusher");
    AddLinked(ParameterLinked(stage, "Decimation", "Decimation", ""), "Decimation");
    AddLinked(ParameterLinked(stage, "Quantize", "Quantize", ""), "Quantize");
    // The two sections always share corner and Q; the stomp's ranges are narrower than the
    // filter's own (Q up to 10) and its corner defaults higher.
    AddParameter(Parameter("Q", "", 0.5f, 10.0f, 1.0f), "Q");
    AddParameter(Parameter("Freq", "", 20.0f, 20000.0f, 10000.0f), "Freq");
  }
  void SelectProcess() override {
    for (const char* name : {"InputGain", "OutputGain", "Q", "Freq"})
      if (const ParameterBase* parameter = FindParameter(name)) Apply(name, *parameter);
  }
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    Apply(name, *parameter);
  }

 private:
  // Acts on the stored (clamped, never NaN) value.
  void Apply(std::string_view name, const ParameterBase& parameter) {
    const float value = parameter.GetValue();
    if (name == "InputGain" || name == "OutputGain") {
      if (Module* gain = FindChild(name))
        gain->SetParameter("Gain", std::pow(10.0f, value * 0.05f));
    } else if (name == "Q" || name == "Freq") {
      for (const char* filter : {"Filter1", "Filter2"})
        if (Module* section = FindChild(filter)) section->SetParameter(name, value);
    }
  }
};

using Crusher = CrusherModel<CrusherTraits>;

}  // namespace AudioEngine::VL2
