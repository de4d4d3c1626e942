#pragma once
// out = Offset + g x In, where g follows "Scale" through a first-order low pass with a 7 ms time
// constant, stepped once per slice at the slice rate and ramped linearly across the slice, so a
// jump of "Scale" never steps the output. g starts at 0: a new combinator fades in.
//
// Threads: SetParameter and Process on the audio thread, between slices and within one.

#include <cstdint>
#include <numbers>

#include "engine/framework/Module.h"

namespace AudioEngine {

template <class ScaleDescriptor, class OffsetDescriptor>
class LinearComb1 : public ModuleBasic {
 public:
  // 1 / (2 pi x 0.007 s).
  static constexpr double kCorner = 22.736420;

  LinearComb1() : ModuleBasic(ModuleInfo("LinearCombinator1", "1-coeffs linear combinator", 0)) {}
  LinearComb1(const LinearComb1& other) : ModuleBasic(other) {}

  void DeclareParameters() override {
    scale_ = AddParameter(Parameter("Scale", "", ScaleDescriptor::kMinimum,
                                    ScaleDescriptor::kMaximum, ScaleDescriptor::kDefault),
                          "Scale");
    offset_ = AddParameter(Parameter("Offset", "", OffsetDescriptor::kMinimum,
                                     OffsetDescriptor::kMaximum, OffsetDescriptor::kDefault),
                           "Offset");
  }
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void ProcessScalar() override {
    const std::uint32_t n = CurrentFrames();
    if (n == 0) return;
    const double s = scale_->GetValue();
    const float o = offset_->GetValue();
    const double slicesPerSecond = static_cast<double>(SampleRate()) / n;
    const double alpha =
        std::numbers::pi * kCorner / (slicesPerSecond + std::numbers::pi * kCorner);
    const double next = alpha * (s + previousScale_) + (1.0 - 2.0 * alpha) * gain_;
    const float from = static_cast<float>(gain_);
    const float step = static_cast<float>((next - gain_) / n);
    const float* x = in_->GetData();
    float* y = out_->GetData();
    for (std::uint32_t i = 0; i < n; ++i)
      y[i] = o + (from + step * static_cast<float>(i + 1)) * x[i];
    gain_ = next;
    previousScale_ = s;
  }

  double SmoothedGain() const { return gain_; }

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* scale_ = nullptr;
  ParameterBase* offset_ = nullptr;
  double gain_ = 0.0;
  double previousScale_ = 0.0;
};

}  // namespace AudioEngine
