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

// y[i] = offset + (from + step x (i + 1)) x x[i]; the four-wide form gives the same bits. `x` and
// `y` may be the same buffer.
void LinearComb1Ramp(float* y, const float* x, std::uint32_t n, float offset, float from,
                     float step);
void LinearComb1RampSse(float* y, const float* x, std::uint32_t n, float offset, float from,
                        float step);

template <class ScaleDescriptor, class OffsetDescriptor>
class LinearComb1 : public ModuleBasic {
 public:
  // 1 / (2 pi x 0.007 s).
  static constexpr double kCorner = 22.736420;

  // The four-wide routine; the output keeps its own buffer.
  LinearComb1()
      : ModuleBasic(ModuleInfo("LinearCombinator1", "1-coeffs linear combinator", kKindSse)) {}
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
  void ProcessScalar() override { Step(&LinearComb1Ramp); }
  void ProcessSse() override { Step(&LinearComb1RampSse); }

  double SmoothedGain() const { return gain_; }

 private:
  using Ramp = void (*)(float*, const float*, std::uint32_t, float, float, float);

  void Step(Ramp ramp) {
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
    ramp(out_->GetData(), in_->GetData(), n, o, from, step);
    gain_ = next;
    previousScale_ = s;
  }

  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* scale_ = nullptr;
  ParameterBase* offset_ = nullptr;
  double gain_ = 0.0;
  double previousScale_ = 0.0;
};

}  // namespace AudioEngine
