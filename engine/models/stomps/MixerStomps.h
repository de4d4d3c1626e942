#pragma once
// The stomps that run an older mixer effect on one mono stream: the compressor (the channel
// strip's compressor alone), the envelope filter and the LFO filter (the resonant sweep filter
// driven by the input's envelope or by its own LFO). Knobs become the effect's control changes
// (controller number, value 0 to 127); the effect keeps its own control laws and ramps.
//
// Threads: SetParameter, SampleRateChanged, SelectProcess and Process on the audio thread
// (knobs arrive through the engine's transaction, between slices). The effect's own lock is only
// tried inside its Process; nothing here allocates after construction, a rate change included.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "engine/dsp/MixerEffects.h"
#include "engine/framework/Module.h"

namespace AudioEngine::VL2 {

// The older effect T on "In" and "Out", one channel. T is default-constructible and offers the
// mixer effects' SendController, UpdateParameters, Process, SetFormat, Start (its reset) and Rest.
template <class T>
class ModuleMonoVosk1 : public ModuleBasic {
 public:
  explicit ModuleMonoVosk1(const char* name) : ModuleBasic(ModuleInfo(name, "", 18)) {}
  // A copy owns an effect of its own, fresh from the effect's table defaults.
  ModuleMonoVosk1(const ModuleMonoVosk1& other) : ModuleBasic(other) {}

  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  // The effect re-derives every control from its current value at the new rate, then clears.
  void SampleRateChanged() override {
    effect_.SetFormat(1, static_cast<int>(SampleRate()));
    effect_.Start();
  }
  void SelectProcess() override {
    ChooseProcess();
    SampleRateChanged();
  }
  void ProcessScalar() override { RunEffect(); }
  void Rest() override { effect_.Rest(); }

  T& Effect() { return effect_; }

 protected:
  // Control values are the knob's stored (clamped, never NaN) value, truncated; the effect clamps
  // to 0..127 itself where a law's offset goes past it.
  void Push(int controller, float value) {
    effect_.SendController(controller, static_cast<int>(value));
  }
  std::uint32_t RunEffect() {
    const std::uint32_t frames = CurrentFrames();
    if (in_ && out_ && frames > 0)
      effect_.Process(out_->GetData(), in_->GetData(), static_cast<int>(frames));
    return frames;
  }
  float* OutData() { return out_ ? out_->GetData() : nullptr; }

 private:
  T effect_;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

namespace MixerStompDetails {
inline void ScaleSlice(float* data, std::uint32_t frames, float gain) {
  if (!data) return;
  for (std::uint32_t i = 0; i < frames; ++i) data[i] *= gain;
}
}  // namespace MixerStompDetails

// "Comp" (0 to 127) pushes controller 18 with Comp + 15, so even 0 compresses a little; "Level"
// (-15 to 15 dB) never reaches the effect: the slice is scaled by 10^((Level + 45/13) / 20).
template <class T>
class CompressorStompOn : public ModuleMonoVosk1<T> {
 public:
  static constexpr int kCompController = 18;
  static constexpr float kCompOffset = 15.0f;
  static constexpr float kMakeUpDb = 45.0f / 13.0f;

  CompressorStompOn() : ModuleMonoVosk1<T>("CompressorStomp") {}
  CompressorStompOn(const CompressorStompOn& other) : ModuleMonoVosk1<T>(other) {}

  void DeclareParameters() override {
    this->AddParameter(Parameter("Comp", "", 0.0f, 127.0f, 25.4f), "Comp");
    this->AddParameter(Parameter("Level", "", -15.0f, 15.0f, 0.0f), "Level");
  }
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = this->FindParameter(name);
    if (!parameter || std::isnan(value)) return;
    parameter->SetValue(value);
    if (name != "Comp") return;
    this->Push(kCompController, parameter->GetValue() + kCompOffset);
    this->Effect().UpdateParameters();
  }
  void ProcessScalar() override {
    const std::uint32_t frames = this->RunEffect();
    const ParameterBase* level = this->FindParameter("Level");
    const float db = (level ? level->GetValue() : 0.0f) + kMakeUpDb;
    MixerStompDetails::ScaleSlice(this->OutData(), frames, std::pow(10.0f, db / 20.0f));
  }
};

namespace EnvelopeFilterDetails {
// The resonant filter with the envelope of its input driving the sweep.
struct Filter : mixer::TResonantCutoff {
  Filter() : mixer::TResonantCutoff(nullptr, 4, 0) {}
};
}  // namespace EnvelopeFilterDetails

// "Freq", "Reso", "Depth" (and "Rate" with the LFO) push controllers 21 to 24; "Poles" and
// "Mode" push controller 25 with the poles code (12: 2, 24: 4) OR the mode code (LP 0, BP 8,
// HP 16). Band-pass is 12 dB quieter than the other modes in the effect, so it gets 10^0.6.
template <class T, bool kHasRate>
class ResonantFilterStomp : public ModuleMonoVosk1<T> {
 public:
  static constexpr int kModeController = 25;
  static constexpr float kBandPassGain = 3.98107171f;  // 10^0.6

  explicit ResonantFilterStomp(const char* name) : ModuleMonoVosk1<T>(name) {}
  ResonantFilterStomp(const ResonantFilterStomp& other)
      : ModuleMonoVosk1<T>(other), gain_(other.gain_) {}

  void DeclareParameters() override {
    this->AddParameter(Parameter("Freq", "", 0.0f, 127.0f, 64.0f), "Freq");
    this->AddParameter(Parameter("Reso", "", 0.0f, 127.0f, 64.0f), "Reso");
    this->AddParameter(Parameter("Depth", "", 0.0f, 127.0f, 64.0f), "Depth");
    if constexpr (kHasRate) this->AddParameter(Parameter("Rate", "", 0.0f, 127.0f, 64.0f), "Rate");
    ParameterBase::States poles, modes;
    for (const char* state : {"12", "24"}) poles.Add(state);
    for (const char* state : {"HP", "BP", "LP"}) modes.Add(state);
    this->AddParameter(Parameter("Poles", "", poles, "12"), "Poles");
    this->AddParameter(Parameter("Mode", "", modes, "LP"), "Mode");
  }
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = this->FindParameter(name);
    if (!parameter || std::isnan(value)) return;
    parameter->SetValue(value);
    if (name == "Freq") {
      this->Push(21, parameter->GetValue());
    } else if (name == "Reso") {
      this->Push(22, parameter->GetValue());
    } else if (name == "Depth") {
      this->Push(23, parameter->GetValue());
    } else if (kHasRate && name == "Rate") {
      this->Push(24, parameter->GetValue());
    } else if (name == "Poles" || name == "Mode") {
      this->Push(kModeController, static_cast<float>(ModeCode()));
    }
    this->Effect().UpdateParameters();
  }
  void ProcessScalar() override {
    MixerStompDetails::ScaleSlice(this->OutData(), this->RunEffect(), gain_);
  }

  int ModeCode() {
    const ParameterBase* poles = this->FindParameter("Poles");
    const ParameterBase* mode = this->FindParameter("Mode");
    const int polesCode = ParameterBase::IsState(poles, "24") ? 4 : 2;
    int modeCode = 0;
    gain_ = 1.0f;
    if (ParameterBase::IsState(mode, "BP")) {
      modeCode = 8;
      gain_ = kBandPassGain;
    } else if (ParameterBase::IsState(mode, "HP")) {
      modeCode = 16;
    }
    return polesCode | modeCode;
  }

 private:
  float gain_ = 1.0f;
};

template <class T>
class EnvelopeFilterOn : public ResonantFilterStomp<T, false> {
 public:
  EnvelopeFilterOn() : ResonantFilterStomp<T, false>("EnvelopeFilter") {}
  EnvelopeFilterOn(const EnvelopeFilterOn& other) : ResonantFilterStomp<T, false>(other) {}
};

template <class T>
class LfoFilterOn : public ResonantFilterStomp<T, true> {
 public:
  LfoFilterOn() : ResonantFilterStomp<T, true>("LfoFilter") {}
  LfoFilterOn(const LfoFilterOn& other) : ResonantFilterStomp<T, true>(other) {}
};

using CompressorStomp = CompressorStompOn<mixer::TChannelEffect2>;
using EnvelopeFilter = EnvelopeFilterOn<EnvelopeFilterDetails::Filter>;
using LfoFilter = LfoFilterOn<mixer::TResonantCutoff>;

}  // namespace AudioEngine::VL2
