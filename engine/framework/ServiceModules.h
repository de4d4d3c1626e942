#pragma once
// Small leaves that the framework's composite building blocks are made of: the pass-through,
// the two-input mixer, the level meter, the variable delay line and the second-order low-pass.
// The model subsystems use and extend them; the framework keeps them because its own building
// blocks (stereo meter, dual-mono pass-through, filtered delay line) are made of them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/dsp/Kernels.h"
#include "engine/framework/Module.h"

namespace AudioEngine {

// Pass-through leaf: "Out" is "In" itself, whatever the environment's buffer policy, so nothing
// is copied and a pass-through whose wrapper stops processing still passes its input.
class Empty : public ModuleBasic {
 public:
  Empty() : ModuleBasic(ModuleInfo("Empty", "", 19)) {}
  Empty(const Empty& other) : ModuleBasic(other) {}
  void CreateOutputs() override { AddInPlaceOutput(OutputInPlace(FindInput("In"), "Out", "")); }
  void BindPorts() override;
  void ProcessScalar() override;

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

// "InL" to "OutL" and "InR" to "OutR", sample for sample.
class EmptyStereo : public ModuleBasic {
 public:
  EmptyStereo() : ModuleBasic(ModuleInfo("EmptyStereo", "", 0)) {}
  EmptyStereo(const EmptyStereo& other) : ModuleBasic(other) {}

  void CreateInputs() override;
  void CreateOutputsBuffered() override;
  void BindPorts() override;
  void ProcessScalar() override;

 private:
  Input* inL_ = nullptr;
  Input* inR_ = nullptr;
  Output* outL_ = nullptr;
  Output* outR_ = nullptr;
};

// The four-wide kernels of the gains and mixers, each with a plain loop that gives the same bits.
// flush(x) is +0 for x whose exponent bits are all zero (zero, subnormal), else x. Any buffer may
// be the same as an input (element-wise in place).
// out[i] = flush(flush(a1 x in1[i]) + flush(a2 x in2[i])).
void MixFlushedScalar(float* out, const float* in1, const float* in2, std::uint32_t n, float a1,
                      float a2);
void MixFlushedSse(float* out, const float* in1, const float* in2, std::uint32_t n, float a1,
                   float a2);
// out[i] = flush(in[i]) x flush(gain).
void ScaleFlushedSse(float* out, const float* in, std::uint32_t n, float gain);

namespace LinearComb2MixerDetails {
// "A1" and "A2": 0 to 1, default 0.5.
struct ScaleDescriptor {
  static constexpr float kMinimum = 0.0f;
  static constexpr float kMaximum = 1.0f;
  static constexpr float kDefault = 0.5f;
};
}  // namespace LinearComb2MixerDetails

// out = A1 x In1 + A2 x In2 with products and sum flushed, the gains read once per slice; its
// flags choose the four-wide routine.
template <class D1, class D2>
class LinearComb2 : public ModuleBasic {
 public:
  LinearComb2() : ModuleBasic(ModuleInfo("LinearCombinator2", "", 403)) {}
  explicit LinearComb2(std::int32_t flags)
      : ModuleBasic(ModuleInfo("LinearCombinator2", "", flags)) {}
  LinearComb2(const LinearComb2& other) : ModuleBasic(other) {}

  void DeclareParameters() override {
    AddParameter(Parameter("A1", "", D1::kMinimum, D1::kMaximum, D1::kDefault), "A1");
    AddParameter(Parameter("A2", "", D2::kMinimum, D2::kMaximum, D2::kDefault), "A2");
  }
  void CreateInputs() override {
    AddInput(Port("In1", ""), "In1");
    AddInput(Port("In2", ""), "In2");
  }
  void CreateOutputsInPlace() override {
    AddInPlaceOutput(OutputInPlace(FindInput("In1"), "Out", ""));
  }
  void BindPorts() override {
    in1_ = FindInput("In1");
    in2_ = FindInput("In2");
    out_ = FindOutput("Out");
    a1_ = FindParameter("A1");
    a2_ = FindParameter("A2");
  }
  void ProcessScalar() override {
    MixFlushedScalar(out_->GetData(), in1_->GetData(), in2_->GetData(), CurrentFrames(),
                     a1_->GetValue(), a2_->GetValue());
  }
  void ProcessSse() override {
    MixFlushedSse(out_->GetData(), in1_->GetData(), in2_->GetData(), CurrentFrames(),
                  a1_->GetValue(), a2_->GetValue());
  }
  void ProcessOptimised() override { ProcessScalar(); }

 private:
  Input* in1_ = nullptr;
  Input* in2_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* a1_ = nullptr;
  ParameterBase* a2_ = nullptr;
};

using Mixer2 =
    LinearComb2<LinearComb2MixerDetails::ScaleDescriptor, LinearComb2MixerDetails::ScaleDescriptor>;

namespace VL2 {

// Envelope follower with peak hold. "Level" reports the gain-trimmed peak of the envelope since
// it was last read, and reading it starts a new hold window. A, R: attack and release defaults in
// ms; G: trim default in dB.
template <int A, int R, int G>
class Meter : public ModuleBasic {
 public:
  // The reported level; reading it clears the meter's peak hold.
  class ParameterReset : public Parameter {
   public:
    ParameterReset(const Parameter& prototype, float* peakHold)
        : Parameter(prototype), peakHold_(peakHold) {
      stores_ = false;  // every read must clear the hold
      *peakHold_ = 0.0f;
    }
    ParameterReset(const ParameterReset& other) : Parameter(other), peakHold_(other.peakHold_) {
      stores_ = false;
    }

   protected:
    float ComputedValue() const override {
      const float value = Parameter::ComputedValue();
      *peakHold_ = 0.0f;
      return value;
    }

   private:
    float* peakHold_;
  };

  Meter() : ModuleBasic(ModuleInfo("Meter", "", 18)) {}
  Meter(const Meter& other) : ModuleBasic(other) {}

  void SetParameter(std::string_view name, float value) override {
    ParameterHandler::SetParameter(name, value);
    if (name == "AttackTime" || name == "ReleaseTime" || name == "GainAdjust") Recompute();
  }
  void BindPorts() override { in_ = FindInput("In"); }
  void SampleRateChanged() override { Recompute(); }
  void DeclareParameters() override {
    AddParameter(Parameter("AttackTime", "", 0.0f, 1000.0f, static_cast<float>(A), 4),
                 "AttackTime");
    AddParameter(Parameter("ReleaseTime", "", 0.0f, 1000.0f, static_cast<float>(R), 4),
                 "ReleaseTime");
    AddParameter(Parameter("GainAdjust", "", -20.0f, 20.0f, static_cast<float>(G), 4),
                 "GainAdjust");
    AddParameterObject(std::make_unique<ParameterReset>(
                           Parameter("Level", "", 0.0f, 100000.0f, 0.0f, 1), &peakHold_),
                       "Level");
    level_ = FindParameter("Level");
    attack_ = FindParameter("AttackTime");
    release_ = FindParameter("ReleaseTime");
    gain_ = FindParameter("GainAdjust");
  }
  void CreateOutputsBuffered() override {}
  void CreateOutputsInPlace() override {}
  void SelectProcess() override {
    ChooseProcess();
    SampleRateChanged();
  }
  void ProcessScalar() override {
    const float* x = in_->GetData();
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t k = 0; k < n; ++k) {
      const float a = std::fabs(x[k]);
      envelope_ = a + (envelope_ - a) * (a >= envelope_ ? attackCoefficient_ : releaseCoefficient_);
      if (envelope_ < 1e-20f) envelope_ = 0.0f;
      if (envelope_ > peakHold_) peakHold_ = envelope_;
    }
    level_->SetValue(gainFactor_ * peakHold_);
  }

  void Rest() override { envelope_ = peakHold_ = 0.0f; }
  float Envelope() const { return envelope_; }
  float AttackCoefficient() const { return attackCoefficient_; }
  float ReleaseCoefficient() const { return releaseCoefficient_; }
  float GainFactor() const { return gainFactor_; }

 private:
  float Coefficient(const ParameterBase* time) {
    const double t = time ? time->GetValue() : 0.0;
    const double rate = SampleRate();
    if (t == 0.0 || rate <= 0.0) return 0.0f;
    return static_cast<float>(std::pow(static_cast<double>(0.1f), 1000.0 / (t * rate)));
  }
  void Recompute() {
    attackCoefficient_ = Coefficient(attack_);
    releaseCoefficient_ = Coefficient(release_);
    gainFactor_ = std::pow(10.0f, (gain_ ? gain_->GetValue() : 0.0f) * 0.05f);
  }

  Input* in_ = nullptr;
  ParameterBase* level_ = nullptr;
  ParameterBase* attack_ = nullptr;
  ParameterBase* release_ = nullptr;
  ParameterBase* gain_ = nullptr;
  float envelope_ = 0.0f;
  float peakHold_ = 0.0f;
  float attackCoefficient_ = 0.0f;
  float releaseCoefficient_ = 0.0f;
  float gainFactor_ = std::pow(10.0f, static_cast<float>(G) / 20.0f);
};

using LedMeter = Meter<0, 600, 0>;

}  // namespace VL2

struct DelayLineVariableTraits {};

// A delay line whose delay is a signal on "InDelay" in milliseconds, read with linear
// interpolation between samples. It holds L = 1 + trunc(rate x maxDelay x 0.001) samples; a read
// delay is held within [0, L - 1] samples, so a negative or over-long request reads the nearest
// end of the line, never its far side. Memory is made at process selection and on a rate change
// (zero-filled), never while processing.
template <class Traits>
class DelayLineVariable : public ModuleBasic {
 public:
  explicit DelayLineVariable(float maxDelayMs = 1000.0f)
      : ModuleBasic(ModuleInfo("DelayLineVariable", "Delay line", 18)), maxDelay_(maxDelayMs) {}
  DelayLineVariable(const DelayLineVariable& other)
      : ModuleBasic(other), maxDelay_(other.maxDelay_) {}

  void CreateInputs() override {
    AddInput(Port("In", ""), "In");
    AddInput(Port("InDelay", ""), "InDelay");
  }
  void BindPorts() override {
    in_ = FindInput("In");
    inDelay_ = FindInput("InDelay");
    out_ = FindOutput("Out");
  }
  void SelectProcess() override {
    ChooseProcess();
    SampleRateChanged();
  }
  void SampleRateChanged() override {
    const float samples = SampleRate() * maxDelay_ * 0.001f;
    memory_.assign(1 + static_cast<std::size_t>(std::max(0.0f, samples)), 0.0f);
    write_ = 0;
  }
  // The samples go; the write position stays.
  void Reset() override { std::fill(memory_.begin(), memory_.end(), 0.0f); }
  void Rest() override { Reset(); }
  // One sample: writes `input`, reads `delay` samples back (0 reads the sample just written).
  float ProcessSample(float input, float delay) {
    const std::size_t size = memory_.size();
    if (size == 0) return input;
    memory_[write_] = input;
    const float clamped = std::clamp(delay, 0.0f, static_cast<float>(size - 1));
    const auto whole = static_cast<std::size_t>(clamped);
    const float fraction = clamped - static_cast<float>(whole);
    // whole <= size - 1: one conditional step back instead of a division per sample.
    const std::size_t a = write_ >= whole ? write_ - whole : write_ + size - whole;
    const std::size_t b = a == 0 ? size - 1 : a - 1;
    write_ = write_ + 1 == size ? 0 : write_ + 1;
    return FlushDelayRead((1.0f - fraction) * memory_[a] + fraction * memory_[b]);
  }
  void ProcessScalar() override {
    const float* x = in_->GetData();
    const float* d = inDelay_->GetData();
    float* y = out_->GetData();
    const float perMillisecond = SampleRate() * 0.001f;
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t k = 0; k < n; ++k)
      y[k] = ProcessSample(x[k], d ? perMillisecond * d[k] : 0.0f);
  }
  float MaxDelay() const { return maxDelay_; }
  std::size_t Length() const { return memory_.size(); }

 private:
  static float FlushDelayRead(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0 ? 0.0f : x;
  }

  float maxDelay_;
  Input* in_ = nullptr;
  Input* inDelay_ = nullptr;
  Output* out_ = nullptr;
  std::vector<float> memory_;
  std::size_t write_ = 0;
};

template <class T>
struct FilterLP2Traits {
  using Sample = T;
};

// What a second-order filter section tells outside testers: its current coefficients, for
// y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
class BiquadCoefficients {
 public:
  struct Values {
    float b0, b1, b2, a1, a2;
  };
  virtual ~BiquadCoefficients() = default;
  virtual Values Coefficients() const = 0;
};

// Resonant second-order low pass H(s) = w^2 / (s^2 + (w / Q) s + w^2), w pre-warped so that the
// digital corner lies at "Freq" (Hz, 20 to 20000, default 1000): unity at DC, "Q" (0.5 to 20,
// default 1) at "Freq". Coefficients follow every parameter set, rate change and process
// selection; the history stays (only construction and ClearHistory clear it), so a change acts
// from the next sample without a click. A corner at or above half the rate is held just below it.
template <class Traits>
class FilterLP2 : public ModuleBasic, public BiquadCoefficients {
 public:
  Values Coefficients() const override { return {b0_, b1_, b2_, a1_, a2_}; }
  FilterLP2() : ModuleBasic(ModuleInfo("FilterLP2", "", 18)) {}
  FilterLP2(const FilterLP2& other) : ModuleBasic(other) {}

  void DeclareParameters() override {
    frequency_ = AddParameter(Parameter("Freq", "", 20.0f, 20000.0f, 1000.0f), "Freq");
    q_ = AddParameter(Parameter("Q", "", 0.5f, 20.0f, 1.0f), "Q");
  }
  void SetParameter(std::string_view name, float value) override {
    ParameterHandler::SetParameter(name, value);
    Update();
  }
  void SampleRateChanged() override { Update(); }
  void SelectProcess() override {
    ChooseProcess();
    Update();
  }
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  // For owners whose reset must leave nothing of the past, a feedback loop's filter.
  void ClearHistory() { x1_ = x2_ = y1_ = y2_ = 0.0f; }
  void Rest() override { ClearHistory(); }
  float ProcessSample(float x) {
    const float y = Flush(b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_);
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
  }
  void ProcessScalar() override {
    const float* x = in_->GetData();
    float* y = out_->GetData();
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t k = 0; k < n; ++k) y[k] = ProcessSample(x[k]);
  }

 private:
  // Zero and subnormal results (exponent bits all zero) become +0.
  static float Flush(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0 ? 0.0f : x;
  }
  void Update() {
    const double rate = SampleRate();
    if (!frequency_ || !q_ || rate <= 0.0) return;
    const double pi = std::acos(-1.0f);
    const double f = std::min<double>(frequency_->GetValue(), 0.499 * rate);
    const double w = 2.0 * rate * std::tan(pi * f / rate);
    const double a1s = w / q_->GetValue();
    const double k = 2.0 * rate;
    const double d = w * w + a1s * k + k * k;
    b0_ = static_cast<float>(w * w / d);
    b1_ = static_cast<float>(2.0 * w * w / d);
    b2_ = b0_;
    a1_ = static_cast<float>(2.0 * (w * w - k * k) / d);
    a2_ = static_cast<float>((w * w - a1s * k + k * k) / d);
  }

  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* frequency_ = nullptr;
  ParameterBase* q_ = nullptr;
  float b0_ = 1, b1_ = 1, b2_ = 1, a1_ = 1, a2_ = 1;
  float x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

}  // namespace AudioEngine
