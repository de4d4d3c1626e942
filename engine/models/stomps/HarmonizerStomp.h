#pragma once
// The harmonizers' shared core and the mono stomp harmonizer. The core owns the pitch detector
// (fed the chain's dry input by the engine) and the harmonizer engine with three voices in blocks
// of 64 frames of the stream, whatever the slices, one block behind the dry signal; knobs
// reach the engine as their stored value (clamped, never NaN), truncated where the engine takes
// a key, a scale or an interval, so no preset or automation value can index outside its tables.
//
// Threads: construction and Init allocate (off the audio thread); SetParameter, SampleRateChanged,
// SelectProcess and Process on the audio thread, allocation-free and lock-free.

#include <cmath>
#include <cstdint>
#include <string_view>

#include "engine/dsp/Harmonizer.h"
#include "engine/framework/Module.h"
#include "engine/models/stomps/FlushSubnormal.h"
#include "engine/models/stomps/PitchDetector.h"

namespace AudioEngine::VL2 {

class HarmonizerCore {
 public:
  static constexpr int kVoices = 3;
  HarmonizerCore() { engine_.Init(kVoices, &detector_, 64); }
  HarmonizerCore(const HarmonizerCore&) = delete;
  HarmonizerCore& operator=(const HarmonizerCore&) = delete;

  // The parameters both harmonizers share, then the three pans when `pans`.
  static void Declare(ModuleBasic& module, bool pans) {
    module.AddParameter(Parameter("Mix", "", 0.0f, 1.0f, 0.5f), "Mix");
    module.AddParameter(Parameter("Key", "", 0.0f, 11.0f, 0.0f), "Key");
    module.AddParameter(Parameter("Scale", "", 0.0f, 6.0f, 0.0f), "Scale");
    for (const char* name : {"Voice1Level", "Voice2Level", "Voice3Level"})
      module.AddParameter(Parameter(name, "", 0.0f, 1.0f, 0.0f), name);
    for (const char* name : {"Voice1Interval", "Voice2Interval", "Voice3Interval"})
      module.AddParameter(Parameter(name, "", -16.0f, 16.0f, 0.0f, pans ? 0 : 4), name);
    if (!pans) return;
    for (const char* name : {"Voice1Pan", "Voice2Pan", "Voice3Pan"})
      module.AddParameter(Parameter(name, "", 0.0f, 1.0f, 0.5f), name);
    module.AddParameter(Parameter("DryPan", "", 0.0f, 1.0f, 0.5f), "DryPan");
  }

  // Stores the knob; a name the module lacks, or a NaN, changes nothing.
  void Set(ModuleBasic& module, std::string_view name, float value) {
    ParameterBase* parameter = module.FindParameter(name);
    if (!parameter || std::isnan(value)) return;
    parameter->SetValue(value);
    const float stored = parameter->GetValue();
    const int whole = static_cast<int>(stored);
    if (name == "Mix") {
      engine_.SetMix(stored);
    } else if (name == "Key") {
      engine_.SetKey(whole);
    } else if (name == "Scale") {
      engine_.SetScale(whole);
    } else if (name == "DryPan") {
      engine_.SetDryPan(stored);
    } else if (const int voice = VoiceOf(name); voice >= 0) {
      const std::string_view what = name.substr(6);
      if (what == "Level")
        engine_.SetVoiceLevel(voice, stored);
      else if (what == "Interval")
        engine_.SetVoiceInterval(voice, whole);
      else if (what == "Pan")
        engine_.SetVoicePan(voice, stored);
    }
  }
  void SetSampleRate(float rate) { detector_.SetSampleRate(rate); }
  // The detector would keep a non-finite sample in its filters for good and never find a pitch
  // again; the engine would keep it in its delay and grains.
  void Rest() {
    detector_.Rest();
    engine_.Rest();
  }

  dsp::PitchShifterState& Engine() { return engine_; }
  MultiPDWrapper& Detector() { return detector_; }

 private:
  // "Voice1..." to "Voice3...": 0 to 2; anything else -1.
  static int VoiceOf(std::string_view name) {
    if (name.size() < 7 || name.substr(0, 5) != "Voice") return -1;
    const int voice = name[5] - '1';
    return voice >= 0 && voice < kVoices ? voice : -1;
  }

  MultiPDWrapper detector_;
  dsp::PitchShifterState engine_;
};

// "In" through the engine's mono process, then the equal-power crossfade
// Out = sqrt(1 - Mix) In + sqrt(Mix) engine: with the voices silent, 1.0607 In at the defaults.
class HarmonizerStomp : public ModuleBasic {
 public:
  HarmonizerStomp() : ModuleBasic(ModuleInfo("HarmonizerStomp", "", 18)) {}
  // A copy has a detector and an engine of its own.
  HarmonizerStomp(const HarmonizerStomp& other) : ModuleBasic(other) {}

  void CreateInputs() override {
    AddInput(Port("In", ""), "In");
    AddInput(Port("InDry", ""), "InDry");
  }
  void DeclareParameters() override {
    HarmonizerCore::Declare(*this, false);
    mix_ = FindParameter("Mix");
  }
  void BindPorts() override {
    in_ = FindInput("In");
    dry_ = FindInput("InDry");
    out_ = FindOutput("Out");
  }
  void SetParameter(std::string_view name, float value) override { core_.Set(*this, name, value); }
  void SampleRateChanged() override { core_.SetSampleRate(SampleRate()); }
  void SelectProcess() override {
    ChooseProcess();
    SampleRateChanged();
  }
  void Rest() override { core_.Rest(); }
  void ProcessScalar() override {
    if (!in_ || !dry_ || !out_) return;
    const std::uint32_t n = CurrentFrames();
    const float* in = in_->GetData();
    float* out = out_->GetData();
    core_.Engine().MixVoice(out, in, static_cast<int>(n), dry_->GetData());
    const float m = mix_ ? mix_->GetValue() : 0.5f;
    const float wet = FlushSubnormal(std::sqrt(m)), dry = std::sqrt(1.0f - m);
    for (std::uint32_t i = 0; i < n; ++i)
      out[i] = FlushSubnormal(dry * FlushSubnormal(in[i])) +
               FlushSubnormal(wet * FlushSubnormal(out[i]));
  }

  HarmonizerCore& Core() { return core_; }

 private:
  HarmonizerCore core_;
  ParameterBase* mix_ = nullptr;
  Input* in_ = nullptr;
  Input* dry_ = nullptr;
  Output* out_ = nullptr;
};

}  // namespace AudioEngine::VL2
