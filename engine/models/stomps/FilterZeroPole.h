#pragma once
// First-order filter sections: y[n] = b0 x[n] + b1 x[n-1] - a1 y[n-1], the first-order bilinear
// transform (k = 2 x rate, no pre-warping) and the module. As for the biquad, the state is zero
// only after construction and survives every Reset.

#include <cstdint>

#include "engine/framework/Module.h"
#include "engine/framework/StaticTables.h"
#include "engine/models/stomps/FlushSubnormal.h"

namespace AudioEngine {

namespace FilterZeroPoleDetails {

template <class T>
struct CoeffsZ {
  T b0 = 1, b1 = 0, a1 = 0;
};

// H(s) = (N0 + N1 s) / (D0 + D1 s).
template <class T>
struct CoeffsS {
  T N0 = 1, N1 = 0, D0 = 1, D1 = 0;
};

struct CoeffsSToZBilinear {
  static CoeffsZ<float>& Map(CoeffsZ<float>& out, const CoeffsS<float>& s, float sampleRate);
};

}  // namespace FilterZeroPoleDetails

template <class Coeffs>
class FilterZeroPole;

template <>
class FilterZeroPole<FilterZeroPoleDetails::CoeffsZ<float>> : public ModuleBasic {
 public:
  using Coefficients = FilterZeroPoleDetails::CoeffsZ<float>;

  FilterZeroPole() : ModuleBasic(FilterZeroPoleKind()) {}
  FilterZeroPole(const FilterZeroPole& other)
      : ModuleBasic(other), coefficients_(other.coefficients_) {}

  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void ProcessScalar() override { Run(in_->GetData(), out_->GetData(), CurrentFrames()); }
  void ProcessOptimised() override { ProcessScalar(); }
  void Rest() override { x1_ = y1_ = 0.0f; }

  void SetCoefficients(const Coefficients& coefficients) { coefficients_ = coefficients; }
  const Coefficients& GetCoefficients() const { return coefficients_; }
  // For a model that starts its filter at a known operating point instead of zero.
  void SetHistory(float x1, float y1) {
    x1_ = x1;
    y1_ = y1;
  }
  float PreviousInput() const { return x1_; }
  float PreviousOutput() const { return y1_; }

  // The history in locals for the slice, as in the biquad.
  void Run(const float* in, float* out, std::uint32_t frames) {
    const Coefficients c = coefficients_;
    float x1 = x1_, y1 = y1_;
    for (std::uint32_t n = 0; n < frames; ++n) {
      const float x = in[n];
      const float y = FlushSubnormal(c.b0 * x + c.b1 * x1 - c.a1 * y1);
      x1 = x;
      y1 = y;
      out[n] = y;
    }
    x1_ = x1;
    y1_ = y1;
  }
  // Run by fused multiply-adds, the previous output's term last, so that one multiply-add lies
  // on the sample-to-sample path; for callers built for a processor that has them. It differs
  // from Run by rounding.
  [[gnu::always_inline]] void RunFused(const float* in, float* out, std::uint32_t frames) {
    const Coefficients c = coefficients_;
    float x1 = x1_, y1 = y1_;
    for (std::uint32_t n = 0; n < frames; ++n) {
      const float x = in[n];
      const float y = FlushSubnormal(__builtin_fmaf(-c.a1, y1, __builtin_fmaf(c.b1, x1, c.b0 * x)));
      x1 = x;
      y1 = y;
      out[n] = y;
    }
    x1_ = x1;
    y1_ = y1;
  }

 protected:
  const float* InputData() const { return in_->GetData(); }
  float* OutputData() const { return out_->GetData(); }

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  Coefficients coefficients_;
  float x1_ = 0, y1_ = 0;
};

using ZeroPole = FilterZeroPole<FilterZeroPoleDetails::CoeffsZ<float>>;

}  // namespace AudioEngine
