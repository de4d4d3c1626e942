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

namespace LinearComb2MixerDetails {
// "A1" and "A2": 0 to 1, default 0.5.
struct ScaleDescriptor {
  static constexpr float kMinimum = 0.0f;
  static constexpr float kMaximum = 1.0f;
  static constexpr float kDefault = 0.5f;
};
}  // namespace LinearComb2MixerDetails

// out = A1 x In1 + A2 x In2, the gains read once per slice.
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
    const float a1 = a1_->GetValue();
    const float a2 = a2_->GetValue();
    const float* x1 = in1_->GetData();
    const float* x2 = in2_->GetData();
    float* out = out_->GetData();
    const int n = static_cast<int>(CurrentFrames());
    // The output normally is In1's own buffer; the sum is the same whichever term comes first.
    if (out == x2) {
      utils::WeightedSum(out, x1, n, a1, a2);
    } else {
      if (n > 0 && out != x1) std::memcpy(out, x1, static_cast<std::size_t>(n) * sizeof(float));
      utils::WeightedSum(out, x2, n, a2, a1);
    }
  }
  void ProcessSse() override { ProcessScalar(); }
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
      *peakHold_ = 0.0f;
    }
    float GetValue() const override {
      const float value = Parameter::GetValue();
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

// A delay line whose delay, in samples, is a signal on "InDelay"; read with linear
// interpolation. Its memory holds the maximum delay (ms) at the current rate.
template <class Traits>
class DelayLineVariable : public ModuleBasic {
 public:
  explicit DelayLineVariable(float maxDelayMs = 1000.0f)
      : ModuleBasic(ModuleInfo("DelayLineVariable", "Delay line", 0)), maxDelay_(maxDelayMs) {}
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
    const double samples = static_cast<double>(maxDelay_) * 0.001 * SampleRate();
    memory_.assign(static_cast<std::size_t>(std::max(0.0, samples)) + 2, 0.0f);
    write_ = 0;
  }
  void Reset() override {
    std::fill(memory_.begin(), memory_.end(), 0.0f);
    write_ = 0;
  }
  // One sample: writes `input`, reads `delay` samples back.
  float ProcessSample(float input, float delay) {
    const std::size_t size = memory_.size();
    if (size < 2) return input;
    memory_[write_] = input;
    const float clamped = std::clamp(delay, 0.0f, static_cast<float>(size - 2));
    const auto whole = static_cast<std::size_t>(clamped);
    const float fraction = clamped - static_cast<float>(whole);
    const std::size_t a = (write_ + size - whole) % size;
    const std::size_t b = (a + size - 1) % size;
    write_ = (write_ + 1) % size;
    return memory_[a] + fraction * (memory_[b] - memory_[a]);
  }
  void ProcessScalar() override {
    const float* x = in_->GetData();
    const float* d = inDelay_->GetData();
    float* y = out_->GetData();
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t k = 0; k < n; ++k) y[k] = ProcessSample(x[k], d ? d[k] : 0.0f);
  }
  float MaxDelay() const { return maxDelay_; }

 private:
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

// Second-order low-pass (bilinear, Butterworth-shaped by "Q") with cut-off "Frequency" in Hz.
template <class Traits>
class FilterLP2 : public ModuleBasic, public BiquadCoefficients {
 public:
  Values Coefficients() const override { return {b0_, b1_, b2_, a1_, a2_}; }
  FilterLP2() : ModuleBasic(ModuleInfo("FilterLP2", "", 0)) {}
  FilterLP2(const FilterLP2& other) : ModuleBasic(other) {}

  void DeclareParameters() override {
    AddParameter(Parameter("Frequency", "", 20.0f, 20000.0f, 5000.0f), "Frequency");
    AddParameter(Parameter("Q", "", 0.1f, 10.0f, 0.70710678f), "Q");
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
  void Reset() override { x1_ = x2_ = y1_ = y2_ = 0.0f; }
  float ProcessSample(float x) {
    float y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    if (std::fabs(y) < 1e-30f) y = 0.0f;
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
  void Update() {
    const ParameterBase* frequency = FindParameter("Frequency");
    const ParameterBase* q = FindParameter("Q");
    const double rate = SampleRate();
    if (!frequency || !q || rate <= 0.0) return;
    const double f = std::min<double>(frequency->GetValue(), 0.49 * rate);
    const double w = 2.0 * 3.14159265358979323846 * f / rate;
    const double alpha = std::sin(w) / (2.0 * q->GetValue());
    const double a0 = 1.0 + alpha;
    b0_ = static_cast<float>((1.0 - std::cos(w)) / 2.0 / a0);
    b1_ = static_cast<float>((1.0 - std::cos(w)) / a0);
    b2_ = b0_;
    a1_ = static_cast<float>(-2.0 * std::cos(w) / a0);
    a2_ = static_cast<float>((1.0 - alpha) / a0);
  }

  Input* in_ = nullptr;
  Output* out_ = nullptr;
  float b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  float x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

}  // namespace AudioEngine
