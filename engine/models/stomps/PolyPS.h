#pragma once
// The polyphonic pitch shifter: the frequency-domain shifter transposes the whole signal by
// "Pitch" semitones plus "Fine" cents, and "Mix" crossfades it with the dry input at equal power.
// The rack runs it per channel or on the mono sum; the stomp chain runs one.
//
// Threads: construction allocates the shifter (off the audio thread); SetParameter,
// SampleRateChanged, SelectProcess and Process on the audio thread, allocation-free.

#include <cmath>
#include <cstdint>
#include <string_view>

#include "engine/dsp/FDPitchShifter.h"
#include "engine/framework/Module.h"

namespace AudioEngine::VL2 {

class PolyPS : public ModuleBasic {
 public:
  PolyPS() : ModuleBasic(ModuleInfo("PolyPS", "", 18)) {}
  // A copy has a shifter of its own.
  PolyPS(const PolyPS& other) : ModuleBasic(other) {}

  void DeclareParameters() override {
    AddParameter(Parameter("Pitch", "", -24.0f, 24.0f, 0.0f), "Pitch");
    AddParameter(Parameter("Fine", "", -50.0f, 50.0f, 0.0f), "Fine");
    AddParameter(Parameter("Mix", "", 0.0f, 1.0f, 0.5f), "Mix");
    AddParameter(Parameter("Slicing", "", 5.0f, 100.0f, 38.0f), "Slicing");
    mix_ = FindParameter("Mix");
  }
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  // The transposition comes from the stored (clamped) values: -24.5 to 24.5 semitones.
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter || std::isnan(value)) return;
    parameter->SetValue(value);
    if (name != "Pitch" && name != "Fine") return;
    shifter_.SetShift(Transposition());
  }
  void SampleRateChanged() override { shifter_.SetSampleRate(SampleRate()); }
  void SelectProcess() override {
    ChooseProcess();
    SampleRateChanged();
  }
  // Back to silence: the transforms' running phases and overlap buffers keep whatever they
  // took in for good.
  void Rest() override { shifter_.Reset(); }
  void ProcessScalar() override {
    if (!in_ || !out_) return;
    const std::uint32_t n = CurrentFrames();
    const float* in = in_->GetData();
    float* out = out_->GetData();
    // The shifter squares and sums its spectrum: a finite sample beyond kLoudest (120 dB over
    // full scale) would overflow there and turn its whole overlap non-finite, so it goes in at
    // that bound. A non-finite sample passes as it is: the shifter takes it as silence.
    for (std::uint32_t i = 0; i < n; ++i)
      out[i] = std::isfinite(in[i]) ? std::fmin(std::fmax(in[i], -kLoudest), kLoudest) : in[i];
    shifter_.Process(out, out, static_cast<int>(n));
    const float m = mix_ ? mix_->GetValue() : 0.5f;
    const float dry = std::sqrt(1.0f - m), wet = std::sqrt(m);
    for (std::uint32_t i = 0; i < n; ++i) out[i] = dry * in[i] + wet * out[i];
  }

  static constexpr float kLoudest = 1e6f;

  float Transposition() const {
    const ParameterBase* pitch = FindParameter("Pitch");
    const ParameterBase* fine = FindParameter("Fine");
    return (pitch ? pitch->GetValue() : 0.0f) + 0.01f * (fine ? fine->GetValue() : 0.0f);
  }
  dsp::FDPolyPS& Shifter() { return shifter_; }

 private:
  dsp::FDPolyPS shifter_;
  ParameterBase* mix_ = nullptr;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

}  // namespace AudioEngine::VL2
