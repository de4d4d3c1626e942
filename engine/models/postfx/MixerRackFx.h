#pragma once
// The rack effects that run an older stereo mixer effect: the generic stereo adapter, the rotary
// speaker with its dry/wet mix, the compressor with its gain-reduction meter, and the plate
// reverb that stops running the plate while its level is 0. Knobs become the effect's control
// changes (controller number, the clamped value truncated to 0..127).
//
// Threads: SetParameter, SampleRateChanged, SelectProcess, Reset and Process on the audio thread.
// The interleaved work buffers are made at the first process selection (initialisation, off the
// audio thread) and never again; the effect's own lock is only tried inside its Process.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/dsp/MixerEffects.h"
#include "engine/dsp/MixerReverbs.h"
#include "engine/framework/Module.h"
#include "engine/framework/ServiceModules.h"

namespace AudioEngine::VL2 {

// T offers the mixer effects' SendController, UpdateParameters, Process over interleaved
// stereo, SetFormat, SetInputChannels, Stop (the suspend hook), Start (the reset) and Rest.
template <class T>
class ModuleStereoVosk1 : public ModuleBasic {
 public:
  static constexpr int kLargestRate = 192000;

  explicit ModuleStereoVosk1(const char* name) : ModuleBasic(ModuleInfo(name, "", 18)) {}
  // A copy owns an effect of its own, fresh from the effect's table defaults.
  ModuleStereoVosk1(const ModuleStereoVosk1& other) : ModuleBasic(other) {}

  void CreateInputs() override {
    AddInput(Port("InL", ""), "InL");
    AddInput(Port("InR", ""), "InR");
  }
  void CreateOutputsBuffered() override {
    const auto frames = static_cast<std::uint32_t>(blockSize_);
    AddBufferedOutput(OutputBuffered(frames, "OutL", ""));
    AddBufferedOutput(OutputBuffered(frames, "OutR", ""));
  }
  void CreateOutputsInPlace() override { CreateOutputsBuffered(); }
  void BindPorts() override {
    inL_ = FindInput("InL");
    inR_ = FindInput("InR");
    outL_ = FindOutput("OutL");
    outR_ = FindOutput("OutR");
  }
  // The first selection (at initialisation) formats the effect once at the highest rate the
  // engine runs, so its lines have their largest size before any rate change on the audio thread.
  void SelectProcess() override {
    ChooseProcess();
    if (work_.empty()) effect_.SetFormat(2, kLargestRate);
    Prepare();
    if (work_.empty()) {
      workFrames_ = static_cast<std::uint32_t>(std::max<std::int32_t>(blockSize_, 64));
      work_.assign(4 * static_cast<std::size_t>(workFrames_), 0.0f);
    }
  }
  void SampleRateChanged() override { Prepare(); }
  void ProcessScalar() override { RunEffect(); }
  void Rest() override { effect_.Rest(); }

  T& Effect() { return effect_; }

 protected:
  void Prepare() {
    effect_.Stop();
    effect_.SetFormat(2, static_cast<int>(SampleRate()));
    effect_.SetInputChannels(2);
    effect_.Start();
  }
  // The stored (clamped) value, truncated: never a control outside 0..127.
  void Push(int controller, float value) {
    effect_.SendController(controller, static_cast<int>(value));
    effect_.UpdateParameters();
  }
  // Runs the effect over the slice, in pieces of the work buffers' length; the slice's length.
  std::uint32_t RunEffect() {
    const std::uint32_t frames = CurrentFrames();
    if (!inL_ || !inR_ || !outL_ || !outR_ || work_.empty()) return 0;
    const float* l = inL_->GetData();
    const float* r = inR_->GetData();
    float* outL = outL_->GetData();
    float* outR = outR_->GetData();
    float* in = work_.data();
    float* out = work_.data() + 2 * static_cast<std::size_t>(workFrames_);
    for (std::uint32_t done = 0; done < frames;) {
      const std::uint32_t n = std::min(frames - done, workFrames_);
      for (std::uint32_t i = 0; i < n; ++i) {
        in[2 * i] = l[done + i];
        in[2 * i + 1] = r[done + i];
      }
      effect_.Process(out, in, static_cast<int>(n));
      for (std::uint32_t i = 0; i < n; ++i) {
        outL[done + i] = out[2 * i];
        outR[done + i] = out[2 * i + 1];
      }
      done += n;
    }
    return frames;
  }
  const float* InData(bool right) {
    Input* input = right ? inR_ : inL_;
    return input ? input->GetData() : nullptr;
  }
  float* OutData(bool right) {
    Output* output = right ? outR_ : outL_;
    return output ? output->GetData() : nullptr;
  }

 private:
  T effect_;
  std::vector<float> work_;  // interleaved input, then interleaved output, workFrames_ each
  std::uint32_t workFrames_ = 0;
  Input* inL_ = nullptr;
  Input* inR_ = nullptr;
  Output* outL_ = nullptr;
  Output* outR_ = nullptr;
};

namespace MixerRackDetails {
struct Control {
  const char* name;
  int controller;
};
// Stores a knob and, for a name of the table, pushes it; false for a name the module lacks or
// a NaN, which change nothing.
template <class Module, std::size_t N>
bool StoreAndPush(Module& module, const Control (&table)[N], std::string_view name, float value) {
  ParameterBase* parameter = module.FindParameter(name);
  if (!parameter || std::isnan(value)) return false;
  parameter->SetValue(value);
  for (const Control& control : table)
    if (name == control.name) module.PushControl(control.controller, parameter->GetValue());
  return true;
}
}  // namespace MixerRackDetails

// "Speed", "Drive", "Balance" push controllers 111, 108, 109; "Mix" m is applied here, with the
// effect at sqrt(m) and the dry input at sqrt(1 - sqrt(m)).
template <class T>
class RotaryFxOn : public ModuleStereoVosk1<T> {
 public:
  static constexpr MixerRackDetails::Control kControls[] = {
      {"Speed", 111}, {"Drive", 108}, {"Balance", 109}};

  RotaryFxOn() : ModuleStereoVosk1<T>("RotaryFx") {}
  RotaryFxOn(const RotaryFxOn& other) : ModuleStereoVosk1<T>(other) {}

  void DeclareParameters() override {
    for (const auto& control : kControls)
      this->AddParameter(Parameter(control.name, "", 0.0f, 127.0f, 64.0f), control.name);
    this->AddParameter(Parameter("Mix", "", 0.0f, 1.0f, 1.0f), "Mix");
  }
  void SetParameter(std::string_view name, float value) override {
    MixerRackDetails::StoreAndPush(*this, kControls, name, value);
  }
  void ProcessScalar() override {
    const std::uint32_t frames = this->RunEffect();
    const ParameterBase* mix = this->FindParameter("Mix");
    const float wet = std::sqrt(mix ? mix->GetValue() : 1.0f);
    const float dry = std::sqrt(1.0f - wet);
    for (bool right : {false, true}) {
      const float* in = this->InData(right);
      float* out = this->OutData(right);
      for (std::uint32_t i = 0; i < frames; ++i) out[i] = dry * in[i] + wet * out[i];
    }
  }
  void PushControl(int controller, float value) { this->Push(controller, value); }
};

// "Drive", "Attack", "Release", "Ratio" push controllers 116, 114, 115, 117.
template <class T>
class CompressorFxOn : public ModuleStereoVosk1<T> {
 public:
  static constexpr MixerRackDetails::Control kControls[] = {
      {"Drive", 116}, {"Attack", 114}, {"Release", 115}, {"Ratio", 117}};

  explicit CompressorFxOn(const char* name = "CompressorFx") : ModuleStereoVosk1<T>(name) {}
  CompressorFxOn(const CompressorFxOn& other) : ModuleStereoVosk1<T>(other) {}

  void DeclareParameters() override {
    for (const auto& control : kControls)
      this->AddParameter(Parameter(control.name, "", 0.0f, 127.0f, 64.0f), control.name);
  }
  void SetParameter(std::string_view name, float value) override {
    MixerRackDetails::StoreAndPush(*this, kControls, name, value);
  }
  void PushControl(int controller, float value) { this->Push(controller, value); }
};

// The compressor with "GROut": per frame the gain its sum path applied (linear, at least 0.01).
// T also offers CopyMeter(destination, frames).
template <class T>
class CompressorFx2On : public CompressorFxOn<T> {
 public:
  CompressorFx2On() : CompressorFxOn<T>("CompressorFx") {}
  CompressorFx2On(const CompressorFx2On& other) : CompressorFxOn<T>(other) {}

  void CreateOutputsBuffered() override {
    CompressorFxOn<T>::CreateOutputsBuffered();
    this->AddBufferedOutput(
        OutputBuffered(static_cast<std::uint32_t>(this->blockSize_), "GROut", ""));
  }
  void BindPorts() override {
    CompressorFxOn<T>::BindPorts();
    gainOut_ = this->FindOutput("GROut");
  }
  void ProcessScalar() override {
    const std::uint32_t frames = this->RunEffect();
    // The effect keeps the gains of its last chunk of at most 128 frames; a slice is one chunk.
    if (gainOut_) this->Effect().CopyMeter(gainOut_->GetData(), static_cast<int>(frames));
  }

 private:
  Output* gainOut_ = nullptr;
};

// "Compressor" then "Meter" on its gain; the parameters of both under their own names.
template <class T>
class CompressorMeterFxOn : public ModuleStructured {
 public:
  CompressorMeterFxOn() : ModuleStructured(ModuleInfo("CompressorMeterFx", "", 0)) {}
  CompressorMeterFxOn(const CompressorMeterFxOn& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("Compressor", CompressorFx2On<T>());
    children_.AddCopy("Meter", Meter<0, 600, 0>());
  }
  void CreateInputs() override {
    AddInput(Port("InL", ""), "InL");
    AddInput(Port("InR", ""), "InR");
  }
  void CreateOutputs() override {
    Module* compressor = FindChild("Compressor");
    for (const char* name : {"OutL", "OutR"})
      AddOutputHierarchic(OutputHierarchic(compressor->FindOutput(name), name, ""), name);
  }
  void ConnectChildren() override {
    Module* compressor = FindChild("Compressor");
    compressor->ConnectInput("InL", FindInput("InL"));
    compressor->ConnectInput("InR", FindInput("InR"));
    FindChild("Meter")->ConnectInput("In", compressor->FindOutput("GROut"));
  }
  void DeclareParameters() override {
    LinkParameters("Compressor");
    LinkParameters("Meter");
  }
};

// "Time", "Density", "Level", "Color", "Size" push controllers 89, 102, 104, 90, 103. While
// "Level" is 0 the plate does not run and the input is copied; leaving that state restarts the
// plate from silence.
template <class T>
class ReverbOn : public ModuleStereoVosk1<T> {
 public:
  static constexpr MixerRackDetails::Control kControls[] = {
      {"Time", 89}, {"Density", 102}, {"Level", 104}, {"Color", 90}, {"Size", 103}};

  ReverbOn() : ModuleStereoVosk1<T>("Reverb") {}
  ReverbOn(const ReverbOn& other) : ModuleStereoVosk1<T>(other) {}

  void DeclareParameters() override {
    const float defaults[] = {40.0f, 64.0f, 64.0f, 64.0f, 16.0f};
    for (std::size_t k = 0; k < 5; ++k)
      this->AddParameter(Parameter(kControls[k].name, "", 0.0f, 127.0f, defaults[k]),
                         kControls[k].name);
  }
  void SetParameter(std::string_view name, float value) override {
    if (!MixerRackDetails::StoreAndPush(*this, kControls, name, value)) return;
    if (name == "Level") {
      const bool silent = this->FindParameter("Level")->GetValue() == 0.0f;
      if (silent && !bypassed_) {
        bypassed_ = true;
        this->Effect().Stop();
      } else if (!silent && bypassed_) {
        bypassed_ = false;
        this->Effect().Start();
      }
    } else if (name == "Process" &&
               ParameterBase::IsState(this->FindParameter("Process"), "Bypass")) {
      this->Effect().Stop();
      this->Effect().Start();
    }
  }
  // The effect's own initial values first; the rack then applies the declared defaults.
  void SelectProcess() override {
    ModuleStereoVosk1<T>::SelectProcess();
    const float initial[] = {64.0f, 64.0f, 34.0f, 64.0f, 64.0f};
    for (std::size_t k = 0; k < 5; ++k) SetParameter(kControls[k].name, initial[k]);
  }
  void Reset() override {
    this->Effect().Stop();
    this->Effect().Start();
  }
  void ProcessScalar() override {
    if (!bypassed_) {
      this->RunEffect();
      return;
    }
    const std::uint32_t frames = this->CurrentFrames();
    for (bool right : {false, true}) {
      const float* in = this->InData(right);
      float* out = this->OutData(right);
      if (in && out) std::copy(in, in + frames, out);
    }
  }
  void PushControl(int controller, float value) { this->Push(controller, value); }
  bool Bypassed() const { return bypassed_; }

 private:
  bool bypassed_ = false;
};

using RotaryFx = RotaryFxOn<mixer::TLeslie>;
using CompressorMeterFx = CompressorMeterFxOn<mixer::StereoCompressor>;
using ReverbPlate = ReverbOn<mixer::TPlateReverb>;

}  // namespace AudioEngine::VL2
