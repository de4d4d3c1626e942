#pragma once
// Second-order filter sections: the analogue prototype, the digital coefficients, the bilinear
// transform between them (k = 2 x rate, no pre-warping) and the direct-form-I biquad module.
//
// The module's state persists from slice to slice and across every Reset of the graph: only
// construction zeroes it, so a coefficient change or a graph reset never clicks.

#include <cstdint>

#include "engine/framework/Module.h"
#include "engine/framework/StaticTables.h"
#include "engine/models/stomps/FlushSubnormal.h"

namespace AudioEngine {

namespace BiquadFilterDetails {

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
template <class T>
struct CoeffsZ {
  T b0 = 1, b1 = 1, b2 = 1, a1 = 1, a2 = 1;
};

// H(s) = (B0 + B1 s + B2 s^2) / (A0 + A1 s + A2 s^2), s in rad/s; first order has B2 = A2 = 0.
template <class T>
struct CoeffsS {
  T B0 = 0, B1 = 0, B2 = 0, A0 = 1, A1 = 0, A2 = 0;
};

// The bilinear transform with k = 2 x rate rounded to single precision and 1/D rounded to single
// precision, every coefficient stored in single precision.
struct CoeffsSToZBilinear {
  static CoeffsZ<float>& Map(CoeffsZ<float>& out, const CoeffsS<float>& s, float sampleRate);
};

}  // namespace BiquadFilterDetails

template <class Coeffs>
class BiquadFilter;

template <>
class BiquadFilter<BiquadFilterDetails::CoeffsZ<float>> : public ModuleBasic {
 public:
  using Coefficients = BiquadFilterDetails::CoeffsZ<float>;

  BiquadFilter() : ModuleBasic(BiquadFilterKind()) {}
  BiquadFilter(const BiquadFilter& other)
      : ModuleBasic(other), coefficients_(other.coefficients_) {}

  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void ProcessScalar() override { Run(in_->GetData(), out_->GetData(), CurrentFrames()); }
  void ProcessOptimised() override { ProcessScalar(); }
  void Rest() override { x1_ = x2_ = y1_ = y2_ = 0.0f; }

  // Replaces all five at once; the state stays.
  void SetCoefficients(const Coefficients& coefficients) { coefficients_ = coefficients; }
  const Coefficients& GetCoefficients() const { return coefficients_; }

  // The recurrence itself; `in` and `out` may be the same buffer. The history lives in locals
  // for the slice: through the members it would be stored and reloaded every sample, as `out`
  // might alias them.
  void Run(const float* in, float* out, std::uint32_t frames) {
    RunSteps(in, out, frames,
             [](const Coefficients& c, float x, float x1, float x2, float y1, float y2) {
               return c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
             });
  }
  // Run by fused multiply-adds, the previous output's term last, so that one multiply-add lies
  // on the sample-to-sample path; for callers built for a processor that has them. It differs
  // from Run by rounding.
  [[gnu::always_inline]] void RunFused(const float* in, float* out, std::uint32_t frames) {
    RunSteps(
        in, out, frames,
        [](const Coefficients& c, float x, float x1, float x2, float y1, float y2)
            __attribute__((always_inline)) {
              const float ahead = __builtin_fmaf(
                  -c.a2, y2, __builtin_fmaf(c.b2, x2, __builtin_fmaf(c.b1, x1, c.b0 * x)));
              return __builtin_fmaf(-c.a1, y1, ahead);
            });
  }
  struct History {
    float x1, x2, y1, y2;
  };
  History GetHistory() const { return {x1_, x2_, y1_, y2_}; }
  // For a model that starts its filter at a known rest point instead of zero.
  void SetHistory(const History& history) {
    x1_ = history.x1;
    x2_ = history.x2;
    y1_ = history.y1;
    y2_ = history.y2;
  }

 protected:
  const float* InputData() const { return in_->GetData(); }
  float* OutputData() const { return out_->GetData(); }

  // The recurrence's walk over a slice, with one sample's sum given.
  template <class Step>
  [[gnu::always_inline]] void RunSteps(const float* in, float* out, std::uint32_t frames,
                                       Step step) {
    const Coefficients c = coefficients_;
    float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
    for (std::uint32_t n = 0; n < frames; ++n) {
      const float x = in[n];
      const float y = FlushSubnormal(step(c, x, x1, x2, y1, y2));
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      out[n] = y;
    }
    x1_ = x1;
    x2_ = x2;
    y1_ = y1;
    y2_ = y2;
  }

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  Coefficients coefficients_;
  float x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

using Biquad = BiquadFilter<BiquadFilterDetails::CoeffsZ<float>>;

}  // namespace AudioEngine
