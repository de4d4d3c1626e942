#pragma once
// The echo machinery every delay model is built from.
//
// - LatchParameterSmooth: takes "Delay" (ms) once per slice and glides towards it through a
//   critically damped second-order low pass with a time constant of Tau ms (a step reaches 50 %
//   after about 42 ms and 95 % after about 119 ms at Tau 25, never overshooting); its output is
//   held at or below the parameter's maximum.
// - FilterComb: a recirculating delay line with a second-order low pass after the read, inside
//   the loop, run one sample at a time, so a loop of D + 1 samples may be shorter than a slice.
//   Its output is wet only. FilterCombPlain: the same without filter, feedback -1 to 1.
// - Delay<DelayTraitsBase<N>>: smoother, comb and a dry/wet mixer:
//   Out = (1 - Level) x In + Level x comb(In), delays up to N ms.
//
// Delay memory is sized for N at process selection and on a rate change (off the audio thread,
// under the engine's lock); "Delay" changes and resets allocate nothing.
//
// Threads: built off the audio thread; SetParameter between slices and Process within one, on
// the audio thread.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/framework/BuildingBlocks.h"
#include "engine/framework/Module.h"
#include "engine/framework/ModuleArray.h"
#include "engine/framework/ServiceModules.h"

namespace AudioEngine {

namespace VL2 {

template <int N>
struct DelayTraitsBase {
  static constexpr float kMaxDelay = static_cast<float>(N);
  struct DelayParameter {
    static constexpr float kMaximum = static_cast<float>(N);
  };
};

namespace DelayTraitsBaseDetails {
struct FeedbackDescriptor {
  static constexpr float kMinimum = 0.0f;
  static constexpr float kMaximum = 1.0f;
  static constexpr float kDefault = 0.0f;
};
struct DryDescriptor {
  static constexpr float kMinimum = 1.0f;
  static constexpr float kMaximum = 1.0f;
  static constexpr float kDefault = 1.0f;
};
struct FilterCombTraits {};
}  // namespace DelayTraitsBaseDetails

}  // namespace VL2

struct FilterCombTraits {
  struct FeedbackParameterDescriptor {
    static constexpr float kMinimum = -1.0f;
    static constexpr float kMaximum = 1.0f;
    static constexpr float kDefault = 0.0f;
  };
  struct DryParameterDescriptor {
    static constexpr float kMinimum = 0.0f;
    static constexpr float kMaximum = 1.0f;
    static constexpr float kDefault = 1.0f;
  };
};

// What a comb loop may carry: 36 dB above full scale. Feedback 1 with a resonant loop filter
// gains on every pass; the loop then saturates here instead of running off to infinity.
inline constexpr float kCombLoopLimit = 64.0f;

inline float CombLoopInput(float value) {
  return std::clamp(value, -kCombLoopLimit, kCombLoopLimit);
}

// One sample into a variable line and the sample `delaySamples` back out (0 gives the value
// just written), the read held within the line.
inline float WriteAndReadDelayed(DelayLineVariable<DelayLineVariableTraits>& line, float value,
                                 float delaySamples) {
  return line.ProcessSample(value, delaySamples);
}

// One step of a loop low pass on its own coefficients and history.
inline float FeedbackBiquadStep(FilterLP2<FilterLP2Traits<float>>& filter, float x) {
  return filter.ProcessSample(x);
}

template <class Descriptor, int Tau>
class LatchParameterSmooth : public ModuleBasic {
 public:
  LatchParameterSmooth() : ModuleBasic(ModuleInfo("LatchParameterSmooth", "", 18)) {}
  LatchParameterSmooth(const LatchParameterSmooth& other) : ModuleBasic(other) {}

  void CreateInputs() override {}
  void DeclareParameters() override {
    delay_ = AddParameter(Parameter("Delay", "", 0.0f, Descriptor::kMaximum, 0.0f), "Delay");
    maximum_ = delay_->GetMaximum();
  }
  void BindPorts() override { out_ = FindOutput("Out"); }
  void SampleRateChanged() override { Restart(); }
  void Reset() override { Restart(); }
  void SelectProcess() override {
    ChooseProcess();
    Restart();
  }
  void ProcessScalar() override {
    const double x = delay_->GetValue();
    float* y = out_->GetData();
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t k = 0; k < n; ++k) {
      const double v = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
      x2_ = x1_;
      x1_ = x;
      y2_ = y1_;
      y1_ = v;
      y[k] = static_cast<float>(std::min<double>(v, maximum_));
    }
  }
  // The smoothed value of the last frame.
  double Current() const { return y1_; }

 private:
  // The bilinear image of w0^2 / (s^2 + 2 w0 s + w0^2), w0 = 1000 / Tau, without prewarping.
  void Restart() {
    x1_ = x2_ = y1_ = y2_ = 0.0;
    const double k = 2.0 * static_cast<double>(SampleRate());
    const double w = 1000.0 / Tau;
    const double d = k * k + 2.0 * w * k + w * w;
    b0_ = b2_ = w * w / d;
    b1_ = 2.0 * b0_;
    a1_ = 2.0 * (w * w - k * k) / d;
    a2_ = (k * k - 2.0 * w * k + w * w) / d;
  }

  Output* out_ = nullptr;
  ParameterBase* delay_ = nullptr;
  float maximum_ = 0.0f;
  double b0_ = 0, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// What the two combs share: "In", "InDelay" (ms), "Out" in its own buffer, "Feedback" and "Dry"
// linked to a mixer child that only holds the two gains, and the output of the last frame.
template <class FeedbackDescriptor, class DryDescriptor>
class FilterCombBase : public ModuleExplicit {
 public:
  using Mixer = LinearComb2<FeedbackDescriptor, DryDescriptor>;

  explicit FilterCombBase(float maxDelay)
      : ModuleExplicit(ModuleInfo("FilterComb", "", 0)), maxDelay_(maxDelay) {}
  FilterCombBase(const FilterCombBase& other) : ModuleExplicit(other), maxDelay_(other.maxDelay_) {}

  void CreateInputs() override {
    AddInput(Port("In", ""), "In");
    AddInput(Port("InDelay", ""), "InDelay");
  }
  void CreateOutputs() override {
    AddOutputBuffered(OutputBuffered(MaxSliceSize(), "Out", ""), "Out");
  }
  void DeclareParameters() override {
    Module* mixer = FindChild("MixerFeedback");
    feedback_ = AddLinked(ParameterLinked(mixer, "A1", "Feedback", ""), "Feedback");
    dry_ = AddLinked(ParameterLinked(mixer, "A2", "Dry", ""), "Dry");
  }
  void ConnectChildren() override {}
  void BindPorts() override {
    ModuleExplicit::BindPorts();
    in_ = FindInput("In");
    inDelay_ = FindInput("InDelay");
    out_ = FindOutput("Out");
  }
  void Reset() override {
    ModuleExplicit::Reset();
    last_ = 0.0f;
  }
  void Rest() override {
    ModuleExplicit::Rest();
    last_ = 0.0f;
  }
  float MaxDelay() const { return maxDelay_; }

 protected:
  // Per frame: v = Dry x In + Feedback x (previous output) goes into the loop, whose step gives
  // the frame's output.
  template <class Step>
  void RunLoop(Step&& step) {
    const float g = feedback_->GetValue();
    const float c = dry_->GetValue();
    const float t = SampleRate() * 0.001f;
    const float* x = in_->GetData();
    const float* d = inDelay_->GetData();
    float* y = out_->GetData();
    const std::uint32_t n = CurrentFrames();
    float p = last_;
    for (std::uint32_t i = 0; i < n; ++i) {
      const float delay = d ? t * d[i] : 0.0f;
      p = step(CombLoopInput(c * x[i] + g * p), delay);
      y[i] = p;
    }
    last_ = p;
  }

  float maxDelay_;
  Input* in_ = nullptr;
  Input* inDelay_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* feedback_ = nullptr;
  ParameterBase* dry_ = nullptr;
  float last_ = 0.0f;
};

// The comb of the delay core: the loop low pass sits after the read, so echo k has passed it k
// times; "Freq" and "Q" are the filter's.
template <class Traits>
class FilterComb : public FilterCombBase<VL2::DelayTraitsBaseDetails::FeedbackDescriptor,
                                         VL2::DelayTraitsBaseDetails::DryDescriptor> {
 public:
  using Base = FilterCombBase<VL2::DelayTraitsBaseDetails::FeedbackDescriptor,
                              VL2::DelayTraitsBaseDetails::DryDescriptor>;
  using Line = DelayLineFilteredOneSample<DelayLineFilteredTraits>;

  explicit FilterComb(float maxDelay = 1000.0f) : Base(maxDelay) {}
  FilterComb(const FilterComb& other) : Base(other) {}

  void BuildChildren() override {
    this->children_.AddCopy("MixerFeedback", typename Base::Mixer());
    line_ = this->children_.AddCopy(
        "DelayLine", Line(DelayLineFiltered<DelayLineFilteredTraits>(this->maxDelay_)));
  }
  void DeclareParameters() override {
    Base::DeclareParameters();
    this->LinkParameters("DelayLine");
  }
  // The loop filter forgets too: a tail it still held would otherwise enter the silent line and
  // come back as an echo of what played before the reset.
  void Reset() override {
    Base::Reset();
    if (auto* filter = line_->FilterChild()) filter->ClearHistory();
  }
  void Process() override {
    auto* delay = line_->DelayChild();
    auto* filter = line_->FilterChild();
    this->RunLoop([delay, filter](float v, float samples) {
      return FeedbackBiquadStep(*filter, WriteAndReadDelayed(*delay, v, samples));
    });
  }

 private:
  Line* line_ = nullptr;
};

// The flanger's comb: signed feedback, no filter.
class FilterCombPlain : public FilterCombBase<FilterCombTraits::FeedbackParameterDescriptor,
                                              FilterCombTraits::DryParameterDescriptor> {
 public:
  using Base = FilterCombBase<FilterCombTraits::FeedbackParameterDescriptor,
                              FilterCombTraits::DryParameterDescriptor>;
  using Line = DelayLineVariable<DelayLineVariableTraits>;

  explicit FilterCombPlain(float maxDelay = 1000.0f) : Base(maxDelay) {}
  FilterCombPlain(const FilterCombPlain& other) : Base(other) {}

  void BuildChildren() override {
    children_.AddCopy("MixerFeedback", Base::Mixer());
    line_ = children_.AddCopy("DelayLine", Line(maxDelay_));
  }
  void Process() override {
    Line* line = line_;
    RunLoop([line](float v, float samples) { return WriteAndReadDelayed(*line, v, samples); });
  }

 private:
  Line* line_ = nullptr;
};

namespace VL2 {

// Mono echoes up to Traits::kMaxDelay ms. "Level" (0 to 1, default 0) sets the mixer's dry and
// wet gains from its stored value; until it is first set both are the mixer's 0.5.
template <class Traits>
class Delay : public ModuleStructured {
 public:
  using Smoother = LatchParameterSmooth<typename Traits::DelayParameter, 25>;
  using Comb = FilterComb<DelayTraitsBaseDetails::FilterCombTraits>;

  Delay() : ModuleStructured(ModuleInfo("Delay", "", 0)) {}
  Delay(const Delay& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("DelayValue", Smoother());
    children_.AddCopy("FilterComb", Comb(Traits::kMaxDelay));
    children_.AddCopy("Mixer", Mixer2());
  }
  void CreateOutputs() override {
    AddOutputHierarchic(OutputHierarchic(FindChild("Mixer")->FindOutput("Out"), "Out", ""), "Out");
  }
  void DeclareParameters() override {
    AddParameter(Parameter("Level", "", 0.0f, 1.0f, 0.0f), "Level");
    Module* comb = FindChild("FilterComb");
    for (const char* name : {"Feedback", "Q", "Freq"})
      AddLinked(ParameterLinked(comb, name, name, ""), name);
    AddLinked(ParameterLinked(FindChild("DelayValue"), "Delay", "Delay", ""), "Delay");
  }
  void ConnectChildren() override {
    Module* smoother = FindChild("DelayValue");
    Module* comb = FindChild("FilterComb");
    Module* mixer = FindChild("Mixer");
    comb->ConnectInput("In", FindInput("In"));
    comb->ConnectInput("InDelay", smoother->FindOutput("Out"));
    mixer->ConnectInput("In1", FindInput("In"));
    mixer->ConnectInput("In2", comb->FindOutput("Out"));
  }
  // Undeclared names change nothing.
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    if (name == "Level") SetLevel(parameter->GetValue());
  }

 protected:
  void SetLevel(float level) {
    Module* mixer = FindChild("Mixer");
    mixer->SetParameter("A1", 1.0f - level);
    mixer->SetParameter("A2", level);
  }
};

}  // namespace VL2
}  // namespace AudioEngine
