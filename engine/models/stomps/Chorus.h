#pragma once
// The chorus and the flanger: an LFO ("Lfo", shapes "Triangle", "Sine", "Square") sweeps the
// delay time Bias + Depth x lfo (ms) of a short delay line, and an equal-power mixer blends the
// delayed signal with the input: Out = sqrt(Level) x wet + sqrt(1 - Level) x dry.
//   Chorus<ChorusTraits>: plain line of 16 ms; "Depth" 0 to 4 (default 1), "Bias" 0 to 12 (12).
//   Flanger<FlangerTraits>: a comb of 1.79 ms with signed "Feedback"; "Depth" 0 to 0.89 (0.2),
//   "Bias" 0 to 0.9 (0.9).
// Children, run in this order: "Lfo", "LfoRescaler" (Depth smoothed, Bias read per slice),
// "DelayLine", "MixerOut". "Rate" is 0.1 to 20 Hz, default 1. "Level" (0 to 1, default 0.5) is
// clamped before its square roots; a read before the line's start (Bias below Depth) reads the
// newest sample.
//
// Threads: built off the audio thread; SetParameter (shape switches included) between slices and
// Process within one, on the audio thread, allocation-free.

#include <cmath>
#include <string_view>

#include "engine/framework/Module.h"
#include "engine/framework/ModuleSelector.h"
#include "engine/framework/ServiceModules.h"
#include "engine/models/stomps/DelayCore.h"
#include "engine/models/stomps/LinearComb1.h"
#include "engine/models/stomps/Lfo.h"

namespace AudioEngine::VL2 {

namespace ChorusTraitsDetails {
struct ScaleDescriptor {
  static constexpr float kMinimum = 0.0f;
  static constexpr float kMaximum = 4.0f;
  static constexpr float kDefault = 1.0f;
};
struct OffsetDescriptor {
  static constexpr float kMinimum = 0.0f;
  static constexpr float kMaximum = 12.0f;
  static constexpr float kDefault = 12.0f;
};
}  // namespace ChorusTraitsDetails

struct ChorusTraits {
  using ScaleDescriptor = ChorusTraitsDetails::ScaleDescriptor;
  using OffsetDescriptor = ChorusTraitsDetails::OffsetDescriptor;
  using Line = DelayLineVariable<DelayLineVariableTraits>;
  static constexpr float kMaxDelay = 16.0f;
};

struct FlangerTraits {
  struct ScaleDescriptor {
    static constexpr float kMinimum = 0.0f;
    static constexpr float kMaximum = 0.89f;
    static constexpr float kDefault = 0.2f;
  };
  struct OffsetDescriptor {
    static constexpr float kMinimum = 0.0f;
    static constexpr float kMaximum = 0.9f;
    static constexpr float kDefault = 0.9f;
  };
  using Lfos = FlangerLfos;
  using Line = FilterCombPlain;
  static constexpr float kMaxDelay = 1.79f;
};

template <class Traits>
class Chorus : public ModuleStructured {
 public:
  using Rescaler = LinearComb1<typename Traits::ScaleDescriptor, typename Traits::OffsetDescriptor>;
  using LfoSelector = ModuleSelector<FlangerLfos>;

  Chorus() : ModuleStructured(ModuleInfo("Chorus", "", 0)) {}
  Chorus(const Chorus& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("Lfo", LfoSelector());
    children_.AddCopy("LfoRescaler", Rescaler());
    children_.AddCopy("DelayLine", typename Traits::Line(Traits::kMaxDelay));
    children_.AddCopy("MixerOut", Mixer2());
  }
  void CreateOutputs() override {
    AddOutputHierarchic(OutputHierarchic(FindChild("MixerOut")->FindOutput("Out"), "Out", ""),
                        "Out");
  }
  void ConnectChildren() override {
    Module* rescaler = FindChild("LfoRescaler");
    Module* line = FindChild("DelayLine");
    Module* mixer = FindChild("MixerOut");
    rescaler->ConnectInput("In", FindChild("Lfo")->FindOutput("Out"));
    line->ConnectInput("InDelay", rescaler->FindOutput("Out"));
    line->ConnectInput("In", FindInput("In"));
    mixer->ConnectInput("In1", line->FindOutput("Out"));
    mixer->ConnectInput("In2", FindInput("In"));
  }
  void DeclareParameters() override {
    Module* lfo = FindChild("Lfo");
    Module* rescaler = FindChild("LfoRescaler");
    AddParameter(Parameter("Rate", "", 0.1f, 20.0f, 1.0f), "Rate");
    lfo->SetParameter("Rate", 1.0f);
    AddLinked(ParameterLinked(lfo, "Shape", "Shape", ""), "Shape");
    AddLinked(ParameterLinked(lfo, "Phase", "Phase", ""), "Phase");
    AddLinked(ParameterLinked(rescaler, "Scale", "Depth", ""), "Depth");
    AddLinked(ParameterLinked(rescaler, "Offset", "Bias", ""), "Bias");
    AddParameter(Parameter("Level", "", 0.0f, 1.0f, 0.5f), "Level");
  }
  // Undeclared names change nothing; "Rate" and "Level" act through their stored, clamped
  // values, so a NaN or an out-of-range value never reaches the LFO or a square root.
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    if (name == "Rate") FindChild("Lfo")->SetParameter("Rate", parameter->GetValue());
    if (name == "Level") {
      const float level = parameter->GetValue();
      Module* mixer = FindChild("MixerOut");
      mixer->SetParameter("A1", std::sqrt(level));
      mixer->SetParameter("A2", std::sqrt(1.0f - level));
    }
  }
};

template <class Traits>
class Flanger : public Chorus<Traits> {
 public:
  Flanger() = default;
  Flanger(const Flanger& other) : Chorus<Traits>(other) {}

  void DeclareParameters() override {
    Chorus<Traits>::DeclareParameters();
    this->AddLinked(ParameterLinked(this->FindChild("DelayLine"), "Feedback", "Feedback", ""),
                    "Feedback");
  }
};

}  // namespace AudioEngine::VL2
