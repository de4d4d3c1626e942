#pragma once
// The memory-man: an analogue bucket-brigade delay with chorus and vibrato. Per sample a triangle
// LFO, smoothed by a one-pole low pass whose corner rises with "Depth", becomes a control voltage
// V = (s - 7.42) Depth - 9.1 (1 - Depth); three measured voltage-to-ratio laws, one per position
// 0, 0.5 and 1 of the delay-time knob and blended between them, turn it into a pitch-change ratio
// (1 at -9.1 V, below 1 above); the line reads ratio x delay samples back. The echo returns
// through a band-pass (28.4 Hz to 4037 Hz) scaled by 1.2 "Feedback", the line's input passes a
// two-pole low pass (1843 and 4825 Hz), and Out = (1 - Blend) x x + Blend x echo with
// x = "InputLevel" x In. A "Delay" change glides over as many samples as the new delay is long,
// so the echo bends in pitch.
//
// "Mode" and "Delay" are kept across a rate change or a new process selection: the sound always
// matches the knobs. The loop is held within 36 dB above full scale, so "Feedback" 1 (a loop gain
// of 1.2) saturates instead of running off.
//
// Threads: built off the audio thread (the laws and the 500 ms line are made there and on rate
// changes); SetParameter between slices and Process within one, on the audio thread.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/framework/Curve.h"
#include "engine/framework/Module.h"
#include "engine/framework/ModuleArray.h"
#include "engine/models/stomps/DelayCore.h"
#include "engine/models/stomps/FlushSubnormal.h"
#include "engine/models/stomps/Lfo.h"

namespace AudioEngine {

// A delay line whose read offset is ratio x the current delay, the delay gliding linearly to a
// new "Delay" (Min to Max ms, default Max) over as many samples as the new delay is long.
template <int Min, int Max>
class DelayLinePcrControlled : public ModuleBasic {
 public:
  DelayLinePcrControlled()
      : ModuleBasic(ModuleInfo("DelayLinePcrControlled",
                               "Delay line with pitch-shift effect on delay time change", 18)) {}
  DelayLinePcrControlled(const DelayLinePcrControlled& other) : ModuleBasic(other) {}

  void CreateInputs() override {
    AddInput(Port("In", ""), "In");
    AddInput(Port("InPcr", ""), "InPcr");
  }
  void DeclareParameters() override {
    delay_ = AddParameter(Parameter("Delay", "", static_cast<float>(Min), static_cast<float>(Max),
                                    static_cast<float>(Max), 4),
                          "Delay");
  }
  void BindPorts() override {
    in_ = FindInput("In");
    pcr_ = FindInput("InPcr");
    out_ = FindOutput("Out");
  }
  // A NaN or an undeclared name leaves a glide on its way.
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter || std::isnan(value)) return;
    parameter->SetValue(value);
    if (parameter != delay_) return;
    start_ = current_;
    target_ = Samples(delay_->GetValue());
    slope_ = target_ > 0.0f ? 1.0f - start_ / target_ : 0.0f;
  }
  void SelectProcess() override {
    ChooseProcess();
    Allocate();
  }
  void SampleRateChanged() override { Allocate(); }
  void Reset() override { std::fill(buffer_.begin(), buffer_.end(), 0.0f); }
  // The line is made for the longest delay and starts at the stored delay, without a glide.
  void Allocate() {
    const auto size = static_cast<std::size_t>(SampleRate() * static_cast<float>(Max) * 0.001f);
    buffer_.assign(size + 1, 0.0f);
    write_ = 0;
    current_ = start_ = target_ = delay_ ? Samples(delay_->GetValue()) : static_cast<float>(size);
    slope_ = 0.0f;
  }
  float Step(float x, float ratio) {
    const std::size_t size = buffer_.size();
    if (size == 0) return x;
    buffer_[write_] = x;
    if (start_ != target_) {
      current_ += slope_;
      if ((slope_ >= 0.0f && current_ >= target_) || (slope_ < 0.0f && current_ <= target_))
        current_ = start_ = target_;
    }
    const float back = std::clamp(ratio * current_, 0.0f, static_cast<float>(size - 1));
    const auto whole = static_cast<std::size_t>(back);
    const float fraction = back - static_cast<float>(whole);
    const std::size_t a = (write_ + size - whole) % size;
    const std::size_t b = a == 0 ? size - 1 : a - 1;
    write_ = write_ + 1 == size ? 0 : write_ + 1;
    return FlushSubnormal((1.0f - fraction) * buffer_[a] + fraction * buffer_[b]);
  }
  void ProcessScalar() override {
    const float* x = in_->GetData();
    const float* r = pcr_->GetData();
    float* y = out_->GetData();
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t k = 0; k < n; ++k) y[k] = Step(x[k], r ? r[k] : 1.0f);
  }
  float CurrentDelay() const { return current_; }
  std::size_t Length() const { return buffer_.size(); }

 private:
  float Samples(float ms) {
    const float limit = buffer_.empty() ? 0.0f : static_cast<float>(buffer_.size() - 1);
    return std::min(SampleRate() * ms * 0.001f, limit);
  }

  Input* in_ = nullptr;
  Input* pcr_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* delay_ = nullptr;
  std::vector<float> buffer_;
  std::size_t write_ = 0;
  float current_ = 0, start_ = 0, target_ = 0, slope_ = 0;
};

namespace VL2 {

namespace MemoryManTraitsDetails {

// A second-order section run one sample at a time by its owner; `Design` gives the s-plane
// numerator and denominator (s^0 first) at a sample rate, mapped by the bilinear transform.
class MemoryManFilter : public ModuleBasic {
 public:
  using Design = void (*)(double rate, std::array<double, 3>& num, std::array<double, 3>& den);

  explicit MemoryManFilter(Design design)
      : ModuleBasic(ModuleInfo("FilterVariable", "", 18)), design_(design) {}
  MemoryManFilter(const MemoryManFilter& other) : ModuleBasic(other), design_(other.design_) {}

  void BindPorts() override {}
  void SelectProcess() override {
    ChooseProcess();
    Update();
  }
  void SampleRateChanged() override { Update(); }
  void Reset() override { x1_ = x2_ = y1_ = y2_ = 0.0f; }
  float Step(float x) {
    const float y =
        FlushSubnormal(b_[0] * x + b_[1] * x1_ + b_[2] * x2_ - a_[1] * y1_ - a_[2] * y2_);
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
  }
  void Update();

 protected:
  Design design_;
  std::array<float, 3> b_{}, a_{};
  float x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

void FeedbackDesign(double rate, std::array<double, 3>& num, std::array<double, 3>& den);
void AntialiasDesign(double rate, std::array<double, 3>& num, std::array<double, 3>& den);

// H(s) = 1 / (1 + tau s), tau = 0.2365 - 0.22 Depth^2 s: about 0.67 Hz at depth 0, 9.6 Hz at 1.
class LfoSmoother : public MemoryManFilter {
 public:
  LfoSmoother() : MemoryManFilter(nullptr) {}
  LfoSmoother(const LfoSmoother& other) : MemoryManFilter(other) {}

  void DeclareParameters() override {
    depth_ = AddParameter(Parameter("Depth", "", 0.0f, 1.0f, 0.0f), "Depth");
  }
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    Redesign();
  }
  void SelectProcess() override {
    ChooseProcess();
    Redesign();
  }
  void SampleRateChanged() override { Redesign(); }
  void Redesign();

 private:
  ParameterBase* depth_ = nullptr;
};

}  // namespace MemoryManTraitsDetails

// Voltage to pitch-change ratio at the knob points 0, 0.5 and 1, blended linearly between them.
class MemoryManRatio {
 public:
  MemoryManRatio();
  double operator()(double volts, double knob) const;
  double Law(int point, double volts) const;

 private:
  std::shared_ptr<const AudioMath::SplineCubicDouble> half_, full_;
};

struct MemoryManTraits {
  static constexpr float kChorusRate = 1.0f;
  static constexpr float kVibratoRate = 5.0f;
  static constexpr float kFeedbackScale = 1.2f;
  static constexpr float kBlendScale = 1.0f;
  static constexpr float kOutputGain = 1.0f;
  static constexpr float kRestVolts = -9.1f;
  static constexpr float kLfoCentre = 7.42f;
};

template <class Traits>
class MemoryMan : public ModuleExplicit {
 public:
  using Line = DelayLinePcrControlled<25, 500>;

  MemoryMan() : ModuleExplicit(ModuleInfo("MemoryMan", "", 0)) {}
  MemoryMan(const MemoryMan& other) : ModuleExplicit(other) {}

  void BuildChildren() override {
    lfo_ = children_.AddCopy("Lfo", LfoTriangle());
    smoother_ = children_.AddCopy("LfoFilter", MemoryManTraitsDetails::LfoSmoother());
    line_ = children_.AddCopy("DelayLine", Line());
    feedback_ = children_.AddCopy("FeedbackFilter", MemoryManTraitsDetails::MemoryManFilter(
                                                        MemoryManTraitsDetails::FeedbackDesign));
    antialias_ = children_.AddCopy("AntialiasFilter", MemoryManTraitsDetails::MemoryManFilter(
                                                          MemoryManTraitsDetails::AntialiasDesign));
  }
  void CreateOutputs() override {
    AddOutputBuffered(OutputBuffered(MaxSliceSize(), "Out", ""), "Out");
  }
  void ConnectChildren() override {}
  void DeclareParameters() override {
    feedbackLevel_ = AddParameter(Parameter("Feedback", "", 0.0f, 1.0f, 0.5f), "Feedback");
    inputLevel_ = AddParameter(Parameter("InputLevel", "", 0.0f, 1.0f, 1.0f), "InputLevel");
    blendLevel_ = AddParameter(Parameter("BlendLevel", "", 0.0f, 1.0f, 0.5f), "BlendLevel");
    knob_ = AddParameter(Parameter("DelayKnob", "", 0.0f, 1.0f, 1.0f), "DelayKnob");
    delay_ = AddLinked(ParameterLinked(line_, "Delay", "Delay", ""), "Delay");
    depth_ = AddLinked(ParameterLinked(smoother_, "Depth", "Depth", ""), "Depth");
    ParameterBase::States modes;
    modes.Add("Chorus");
    modes.Add("Vibrato");
    mode_ = AddParameter(Parameter("Mode", "", modes, "Chorus"), "Mode");
  }
  void BindPorts() override {
    ModuleExplicit::BindPorts();
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  // The stored mode, not a fall-back to "Chorus": a rebuild keeps the sound the knobs show.
  void SelectProcess() override { SetParameter("Mode", mode_->GetValue()); }
  void SampleRateChanged() override {
    ModuleExplicit::SampleRateChanged();
    SetParameter("Mode", mode_->GetValue());
  }
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    if (parameter == mode_)
      lfo_->SetParameter("Rate",
                         mode_->GetValue() < 1.0f ? Traits::kChorusRate : Traits::kVibratoRate);
    if (parameter == delay_) {
      const ParameterBase* own = line_->FindParameter("Delay");
      const float span = own->GetMaximum() - own->GetMinimum();
      SetParameter("DelayKnob", (own->GetValue() - own->GetMinimum()) / span);
    }
  }
  void Process() override {
    const float a = feedbackLevel_->GetValue() * Traits::kFeedbackScale;
    const float b = inputLevel_->GetValue();
    const float c = blendLevel_->GetValue() * Traits::kBlendScale;
    const float d = depth_->GetValue();
    const double knob = knob_->GetValue();
    const float rest = Traits::kRestVolts * (1.0f - d);
    const float* input = in_->GetData();
    float* output = out_->GetData();
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t k = 0; k < n; ++k) {
      const float s = smoother_->Step(lfo_->Step());
      const float volts = (s - Traits::kLfoCentre) * d + rest;
      const auto ratio = static_cast<float>(ratio_(volts, knob));
      const float f = feedback_->Step(last_);
      const float x = b * input[k];
      const float w = antialias_->Step(CombLoopInput(a * f + x));
      last_ = line_->Step(w, ratio);
      output[k] = Traits::kOutputGain * ((1.0f - c) * x + c * last_);
    }
  }
  void Reset() override {
    ModuleExplicit::Reset();
    last_ = 0.0f;
  }
  // The signal path forgets; the LFO and its smoother, which no signal feeds, run on.
  void Rest() override {
    line_->Reset();
    feedback_->Reset();
    antialias_->Reset();
    last_ = 0.0f;
  }
  // Buffer addresses only in debug builds; the shipped log gets the port names alone.
  void Dump(std::ostream& stream, const std::string& prefix) override {
#ifndef NDEBUG
    ModuleExplicit::Dump(stream, prefix);
#else
    for (const auto& [name, port] : inputs_) stream << prefix << "_" << name << "\n";
    for (const auto& [name, port] : outputs_) stream << prefix << "_" << name << "\n";
#endif
  }

  const MemoryManRatio& Ratio() const { return ratio_; }

 private:
  MemoryManRatio ratio_;
  LfoTriangle* lfo_ = nullptr;
  MemoryManTraitsDetails::LfoSmoother* smoother_ = nullptr;
  Line* line_ = nullptr;
  MemoryManTraitsDetails::MemoryManFilter* feedback_ = nullptr;
  MemoryManTraitsDetails::MemoryManFilter* antialias_ = nullptr;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* feedbackLevel_ = nullptr;
  ParameterBase* inputLevel_ = nullptr;
  ParameterBase* blendLevel_ = nullptr;
  ParameterBase* knob_ = nullptr;
  ParameterBase* delay_ = nullptr;
  ParameterBase* depth_ = nullptr;
  ParameterBase* mode_ = nullptr;
  float last_ = 0.0f;
};

}  // namespace VL2
}  // namespace AudioEngine
