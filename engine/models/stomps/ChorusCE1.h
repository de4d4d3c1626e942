#pragma once
// The CE-1 chorus and vibrato: an LFO (triangle in "Chorus", sine in "Vibrato") is scaled and
// offset into a control voltage by the circuit's dividers, a curve turns the voltage into the
// delay of a 512-stage bucket-brigade line clocked between 87 and 225 kHz (1.14 to 2.94 ms), and
// a variable line applies it. The core is wet only.
//   Chorus: u = D2 E + 11 D1 x triangle at 1 + 2 "ChorusInt" Hz.
//   Vibrato: u = VibDepth x (D2 E + D1 (11 - 8.5 VibRate) x sine) at 3.4 + 9.1 VibRate Hz.
// A knob of the other mode is only stored, and applied when "Mode" changes to its mode. Knobs act
// through their stored, clamped values, so a NaN or an out-of-range value changes nothing
// audible beyond the range's end.
//
// The stomp form: Out = 0.5 x core(g x In) + 0.5 x g x In, g = 10^(Gain / 20), Gain -15 to 15 dB.
//
// Threads: built off the audio thread (the curve's spline and the 1 s line are made there);
// SetParameter between slices and Process within one, on the audio thread, allocation-free.

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/framework/Curve.h"
#include "engine/framework/Module.h"
#include "engine/framework/ModuleSelector.h"
#include "engine/framework/ServiceModules.h"
#include "engine/models/stomps/LinearComb1.h"
#include "engine/models/stomps/Lfo.h"
#include "engine/module/GainPan.h"

namespace AudioEngine {

// Out = S(In) per frame, S a natural cubic spline built once at construction and shared by every
// copy.
class InterpSpline : public ModuleBasic {
 public:
  explicit InterpSpline(std::shared_ptr<const AudioMath::SplineCubicDouble> spline)
      : ModuleBasic(ModuleInfo("InterpSpline", "Cubic spline interpolator", 18)),
        spline_(std::move(spline)) {}
  InterpSpline(const InterpSpline& other) : ModuleBasic(other), spline_(other.spline_) {}

  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void ProcessScalar() override {
    const float* x = in_->GetData();
    float* y = out_->GetData();
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t k = 0; k < n; ++k) y[k] = static_cast<float>(spline_->Evaluate(x[k]));
  }
  const AudioMath::SplineCubicDouble& Spline() const { return *spline_; }

 private:
  std::shared_ptr<const AudioMath::SplineCubicDouble> spline_;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

namespace VL2 {

namespace ChorusCE1TraitsDetails {
struct LfoSet : ModuleCreatorSet {
  LfoSet() : ModuleCreatorSet("Mode") {
    Register<LfoTriangle>("Chorus");
    Register<LfoSine>("Vibrato");
  }
};
struct ScaleDescriptor {
  static constexpr float kMinimum = 0.0f;
  static constexpr float kMaximum = 15.0f;
  static constexpr float kDefault = 1.0f;
};
struct OffsetDescriptor {
  static constexpr float kMinimum = 0.0f;
  static constexpr float kMaximum = 20.0f;
  static constexpr float kDefault = 5.0f;
};
// Control voltage (V) to bucket-brigade delay (ms): nine clock frequencies on a 3.75 V grid
// from -7.5 V, each turned into 512 stages / (2 f).
std::shared_ptr<const AudioMath::SplineCubicDouble> VoltageToDelay();
}  // namespace ChorusCE1TraitsDetails

struct ChorusCE1Traits {
  static constexpr float kSource = 13.0f;                  // E, volts
  static constexpr float kDivider1 = 0.5998185873031616f;  // (R3 || R1) / ((R3 || R1) + R2)
  static constexpr float kDivider2 = 0.3437984585762024f;  // (R2 || R1) / ((R2 || R1) + R3)
  static constexpr float kChorusRate[2] = {1.0f, 3.0f};
  static constexpr float kChorusSwing[2] = {11.0f, 11.0f};
  static constexpr float kVibratoRate[2] = {3.4f, 12.5f};
  static constexpr float kVibratoSwing[2] = {11.0f, 2.5f};
  static constexpr float kMaxDelay = 1000.0f;
};

template <class Traits>
class ChorusCE1 : public ModuleStructured {
 public:
  using Rescaler = LinearComb1<ChorusCE1TraitsDetails::ScaleDescriptor,
                               ChorusCE1TraitsDetails::OffsetDescriptor>;

  ChorusCE1() : ModuleStructured(ModuleInfo("ChorusCE1", "", 0)) {}
  ChorusCE1(const ChorusCE1& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("Lfo", ModuleSelector<ChorusCE1TraitsDetails::LfoSet>());
    children_.AddCopy("Rescaler", Rescaler());
    children_.AddCopy("V2T", InterpSpline(ChorusCE1TraitsDetails::VoltageToDelay()));
    children_.AddCopy("DelayLine", DelayLineVariable<DelayLineVariableTraits>(Traits::kMaxDelay));
  }
  void CreateOutputs() override {
    AddOutputHierarchic(OutputHierarchic(FindChild("DelayLine")->FindOutput("Out"), "Out", ""),
                        "Out");
  }
  void ConnectChildren() override {
    Module* rescaler = FindChild("Rescaler");
    Module* curve = FindChild("V2T");
    Module* line = FindChild("DelayLine");
    rescaler->ConnectInput("In", FindChild("Lfo")->FindOutput("Out"));
    curve->ConnectInput("In", rescaler->FindOutput("Out"));
    line->ConnectInput("InDelay", curve->FindOutput("Out"));
    line->ConnectInput("In", FindInput("In"));
  }
  void DeclareParameters() override {
    for (const char* name : {"VibRate", "ChorusInt", "VibDepth"})
      AddParameter(Parameter(name, "", 0.0f, 1.0f, 0.5f), name);
    ParameterBase::States modes;
    modes.Add("Chorus");
    modes.Add("Vibrato");
    AddParameter(Parameter("Mode", "", modes, "Chorus"), "Mode");
  }
  void SelectProcess() override { SetParameter("Mode", 0.0f); }
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    const bool chorus = FindParameter("Mode")->GetValue() < 1.0f;
    if (name == "Mode") FindChild("Lfo")->SetParameter("Mode", chorus ? 0.0f : 1.0f);
    if (chorus && (name == "Mode" || name == "ChorusInt")) ApplyChorus();
    if (!chorus && (name == "Mode" || name == "VibRate" || name == "VibDepth")) ApplyVibrato();
  }

 private:
  static float Between(const float (&ends)[2], float x) { return (1 - x) * ends[0] + x * ends[1]; }
  void ApplyChorus() {
    const float c = FindParameter("ChorusInt")->GetValue();
    Module* rescaler = FindChild("Rescaler");
    rescaler->SetParameter("Scale", Between(Traits::kChorusSwing, c) * Traits::kDivider1);
    rescaler->SetParameter("Offset", Traits::kDivider2 * Traits::kSource);
    FindChild("Lfo")->SetParameter("Rate", Between(Traits::kChorusRate, c));
  }
  void ApplyVibrato() {
    const float d = FindParameter("VibDepth")->GetValue();
    const float r = FindParameter("VibRate")->GetValue();
    Module* rescaler = FindChild("Rescaler");
    rescaler->SetParameter("Scale", d * Between(Traits::kVibratoSwing, r) * Traits::kDivider1);
    FindChild("Lfo")->SetParameter("Rate", Between(Traits::kVibratoRate, r));
    rescaler->SetParameter("Offset", d * Traits::kDivider2 * Traits::kSource);
  }
};

struct ChorusCE1MonoTraits {};

template <class Traits>
class ChorusCE1Mono : public ModuleStructured {
 public:
  ChorusCE1Mono() : ModuleStructured(ModuleInfo("ChorusCE1Mono", "", 0)) {}
  ChorusCE1Mono(const ChorusCE1Mono& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("Gain", Application::Gain<15>());
    children_.AddCopy("Chorus", ChorusCE1<ChorusCE1Traits>());
    children_.AddCopy("Mixer", Mixer2());
  }
  void ConnectChildren() override {
    Module* gain = FindChild("Gain");
    Module* chorus = FindChild("Chorus");
    Module* mixer = FindChild("Mixer");
    gain->ConnectInput("In", FindInput("In"));
    chorus->ConnectInput("In", gain->FindOutput("Out"));
    mixer->ConnectInput("In1", chorus->FindOutput("Out"));
    mixer->ConnectInput("In2", gain->FindOutput("Out"));
  }
  void DeclareParameters() override {
    LinkParameters("Chorus");
    LinkParameters("Gain");
  }
  void SelectProcess() override {
    FindChild("Mixer")->SetParameter("A1", 0.5f);
    FindChild("Mixer")->SetParameter("A2", 0.5f);
  }
};

}  // namespace VL2
}  // namespace AudioEngine
