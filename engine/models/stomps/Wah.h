#pragma once
// The wah stomp: a resonant band-pass ("FilterWah") swept from 300 Hz (Q 4, +18.6 dB) to about
// 1477 Hz (Q 6.5, +23.3 dB) by its "Depth", which the model sets itself once per slice from the
// pedal "Wah" and, in "Auto" mode, from the playing level. The level is the mean magnitude of a
// 600 Hz first-order high-pass of the input ("FilterSide"), smoothed once per slice (so the
// envelope's time scale follows the slice length); a steady level L settles at 3 L.
//
// State: the smoothed level and the two biquads' history; no reset clears them.
// Threads: SetParameter and Process on the audio thread, between slices.

#include <cstdint>
#include <string_view>

#include "engine/framework/Module.h"
#include "engine/models/stomps/BiquadFilter.h"
#include "engine/models/stomps/FilterVariable.h"

namespace AudioEngine::VL1 {

struct WahTraits {
  // s / (s + 1200 pi).
  class FilterSide : public FilterVariable<Biquad> {
   public:
    FilterSide() = default;
    FilterSide(const FilterSide& other) : FilterVariable<Biquad>(other) {}
    void UpdateCoefficients() override;
  };

  // (6 x + 8.5) (w0 / Q) s / (s^2 + (w0 / Q) s + w0^2), w0 = 2 pi 300 2^(2.3 x), Q = 4 + 2.5 x.
  class FilterWah : public FilterVariable<Biquad> {
   public:
    FilterWah() = default;
    FilterWah(const FilterWah& other) : FilterVariable<Biquad>(other) {}
    void DeclareParameters() override {
      depth_ = AddParameter(Parameter("Depth", "", 0.0f, 1.0f, 0.0f), "Depth");
    }
    void UpdateCoefficients() override;
    static BiquadFilterDetails::CoeffsS<float> Prototype(float depth);

   private:
    ParameterBase* depth_ = nullptr;
  };
};

template <class Traits>
class Wah : public ModuleStructured {
 public:
  Wah() : ModuleStructured(ModuleInfo("Wah", "", 0)) {}
  Wah(const Wah& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("FilterSide", typename Traits::FilterSide());
    children_.AddCopy("FilterWah", typename Traits::FilterWah());
  }
  // Both filters read the model's input; only the band-pass reaches "Out".
  void ConnectChildren() override {
    for (const char* name : {"FilterSide", "FilterWah"})
      if (Module* child = FindChild(name))
        if (Input* in = child->FindInput("In")) in->Connect(FindInput("In"));
    if (Module* wah = FindChild("FilterWah"))
      if (Output* out = FindOutput("Out")) out->Connect(wah->FindOutput("Out"));
  }
  void DeclareParameters() override {
    ParameterBase::States states;
    states.Add("On");
    states.Add("Auto");
    auto_ = AddParameter(Parameter("Auto", "", states, "On"), "Auto");
    wah_ = AddParameter(Parameter("Wah", "", 0.0f, 1.0f, 0.0f), "Wah");
  }
  void BindPorts() override {
    ModuleStructured::BindPorts();
    side_ = FindChild("FilterSide");
    filter_ = FindChild("FilterWah");
    sideOut_ = side_ ? side_->FindOutput("Out") : nullptr;
  }

  void Process() override {
    const std::uint32_t n = CurrentFrames();
    side_->Process();
    const float* side = sideOut_->GetData();
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < n; ++i) sum += side[i] < 0.0f ? -side[i] : side[i];
    const float level = n ? sum / static_cast<float>(n) : 0.0f;
    envelope_ = 0.03f * level + 0.99f * envelope_;
    float depth = wah_->GetValue() + 6.0f * auto_->GetValue() * envelope_;
    if (depth > 1.0f) depth = 1.0f;
    filter_->SetParameter("Depth", depth);
    filter_->Process();
  }

  float Envelope() const { return envelope_; }

 private:
  ParameterBase* auto_ = nullptr;
  ParameterBase* wah_ = nullptr;
  Module* side_ = nullptr;
  Module* filter_ = nullptr;
  Output* sideOut_ = nullptr;
  float envelope_ = 0.0f;
};

}  // namespace AudioEngine::VL1
