#pragma once
// The rack effects built so far: the stereo pass-through, the three-band parametric equaliser
// (one channel; the rack runs two as a dual mono) and the stereo enhancer.
//
// Threads: SetParameter and Process on the audio thread, between slices and within one.

#include <cmath>
#include <cstdint>
#include <string_view>

#include "engine/framework/BuildingBlocks.h"
#include "engine/framework/Module.h"
#include "engine/module/GainPan.h"
#include "engine/models/stomps/FilterPeak.h"
#include "engine/models/stomps/PeakBands.h"

namespace AudioEngine {

// Two mono copies "L" and "R" under one set of parameters.
template <class T, class Link>
using ModuleDualMono = DualMono<T>;
namespace ModuleDualMonoDetails {
struct LinkParameter {};
}  // namespace ModuleDualMonoDetails

namespace VL2 {

template <class T>
struct EqParametricTraits {
  struct FilterTraits {
    static constexpr float kQMinimum = 0.1f;
    static constexpr float kQMaximum = 25.0f;
  };
};

// Bands "Bass", "Mid", "Treble" in series, each a peaking band whose parameters appear as
// name "_" band ("Gain_Bass", "Q_Mid", ...), run as one four-wide pipeline. All at 0 dB the
// equaliser passes its input bit for bit.
template <class Traits>
class EqParametric : public ModuleStructured {
 public:
  using Band = FilterPeak<typename Traits::FilterTraits>;

  EqParametric() : ModuleStructured(ModuleInfo("EqParametric", "", 0)) {}
  EqParametric(const EqParametric& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    for (const char* band : {"Bass", "Mid", "Treble"}) children_.AddCopy(band, Band());
  }
  void BindPorts() override {
    ModuleStructured::BindPorts();
    bank_.Bind({FindChild("Bass"), FindChild("Mid"), FindChild("Treble")});
  }
  void Process() override { bank_.Run(CurrentFrames()); }
  void Rest() override { bank_.Rest(); }

 private:
  PeakBandsInSeries<Band, 3> bank_;
};

struct EnhancerTraits {};

// Trades the sum of the channels against their difference: with e = "Enhance" and
// a = sqrt(2 (1 - e)), OutL = a (L + R) / 2 + e (L - R) and OutR = a (L + R) / 2 + e (R - L).
// 0.5 is the identity, 0 mono, 1 the difference alone. One leaf in place of a network of fixed
// mixers and inverters: it has no state and no parameter but "Enhance", and it rounds and
// flushes each product and sum as that network's mixers would, so its output is the network's
// bit for bit, in one pass over the slice. It starts transparent, as the network is once
// "Enhance" has its default.
template <class Traits>
class Enhancer : public ModuleBasic {
 public:
  Enhancer() : ModuleBasic(ModuleInfo("Enhancer", "", 0)) {}
  Enhancer(const Enhancer& other) : ModuleBasic(other) {}

  void CreateInputs() override {
    AddInput(Port("InL", ""), "InL");
    AddInput(Port("InR", ""), "InR");
  }
  void CreateOutputsBuffered() override {
    const auto frames = static_cast<std::uint32_t>(blockSize_);
    AddBufferedOutput(OutputBuffered(frames, "OutL", ""));
    AddBufferedOutput(OutputBuffered(frames, "OutR", ""));
  }
  void DeclareParameters() override {
    AddParameter(Parameter("Enhance", "", 0.0f, 1.0f, 0.5f), "Enhance");
  }
  void BindPorts() override {
    inL_ = FindInput("InL");
    inR_ = FindInput("InR");
    outL_ = FindOutput("OutL");
    outR_ = FindOutput("OutR");
  }
  // The weights come from the stored, clamped value, so the square root never sees a negative.
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    if (name != "Enhance") return;
    difference_ = parameter->GetValue();
    sum_ = std::sqrt(2.0f * (1.0f - difference_));
  }
  void ProcessScalar() override {
    const float* l = inL_->GetData();
    const float* r = inR_->GetData();
    float* outL = outL_->GetData();
    float* outR = outR_->GetData();
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t i = 0; i < n; ++i) {
      const float m = FlushDenormal(FlushDenormal(0.5f * l[i]) + FlushDenormal(0.5f * r[i]));
      // As the inverter and the difference mixer would: each input flushed before the sum.
      const float d = FlushDenormal(FlushDenormal(-l[i]) + FlushDenormal(r[i]));
      const float sum = FlushDenormal(sum_ * m);
      outL[i] = FlushDenormal(sum + FlushDenormal(difference_ * -d));
      outR[i] = FlushDenormal(sum + FlushDenormal(difference_ * d));
    }
  }

 private:
  Input* inL_ = nullptr;
  Input* inR_ = nullptr;
  Output* outL_ = nullptr;
  Output* outR_ = nullptr;
  float sum_ = 1.0f;
  float difference_ = 0.5f;
};

}  // namespace VL2
}  // namespace AudioEngine
