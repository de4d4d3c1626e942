#pragma once
// The small children of the first-generation preamp frame: the linear trims "GainPre" and
// "GainPost", the dB trim "PreTrim", the fixed post gain "FiltersPost", the clip-law leaf, the
// decibel master parameter that drives the linear trims, and the knee shapes of the clip laws.
//
// The trims flush to 0 every input sample and gain whose exponent field is zero, by testing the
// bits, so the result does not depend on the host's floating-point mode.

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/framework/Module.h"
#include "engine/models/stomps/FlushSubnormal.h"

namespace AudioEngine::VL1 {

namespace PreampTraitsDetails {

// out = in x factor("Gain"), the factor worked out once per slice.
class Trim : public ModuleBasic {
 public:
  explicit Trim(const char* kind) : ModuleBasic(ModuleInfo(kind, "", 403)) {}
  Trim(const Trim& other) : ModuleBasic(other) {}
  void BindPorts() override;
  void ProcessScalar() override;
  void ProcessSse() override { ProcessScalar(); }

 protected:
  virtual float Factor(float value) const = 0;
  ParameterBase* gain_ = nullptr;

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

// The linear "Gain" (declared -40 .. +40 dB, stored 0.01 .. 100, default 1).
class SubGain : public Trim {
 public:
  SubGain() : Trim("Gain") {}
  SubGain(const SubGain& other) : Trim(other) {}
  void DeclareParameters() override;

 protected:
  float Factor(float value) const override { return value; }
};

// "Gain" in dB from -100 to +100, default `defaultDb`: the factor 10^(Gain x 0.05).
class TrimDecibel : public Trim {
 public:
  explicit TrimDecibel(float defaultDb = 0.0f) : Trim("GaindB"), default_(defaultDb) {}
  TrimDecibel(const TrimDecibel& other) : Trim(other), default_(other.default_) {}
  void DeclareParameters() override;

 protected:
  float Factor(float value) const override { return std::pow(10.0f, value * 0.05f); }

 private:
  float default_;
};

// out = in x 10^(b/20), fixed at construction; its "Gain" and "Volume" only give the frame's
// multi-links a target.
class FilterPost : public ModuleBasic {
 public:
  explicit FilterPost(int postGainDb = 0)
      : ModuleBasic(ModuleInfo("FilterPost", "", 19)),
        factor_(static_cast<float>(std::pow(10.0, postGainDb / 20.0))) {}
  FilterPost(const FilterPost& other) : ModuleBasic(other), factor_(other.factor_) {}
  void DeclareParameters() override;
  void BindPorts() override;
  void ProcessScalar() override;
  float Factor() const { return factor_; }

 private:
  float factor_;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

}  // namespace PreampTraitsDetails

// Applies a memoryless clip law to every sample of the slice. The leaf owns its law (a spline
// law holds its tables), built with the leaf; a copy copies the law, so the oversampled variant
// runs the same function as the plain one.
template <class Law>
class Function : public ModuleBasic {
 public:
  Function() : ModuleBasic(ModuleInfo("Function", "", 19)) {}
  Function(const Function& other) : ModuleBasic(other), law_(other.law_) {}
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void ProcessScalar() override {
    const float* x = in_->GetData();
    float* y = out_->GetData();
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t i = 0; i < n; ++i) y[i] = law_.Apply(x[i]);
  }
  const Law& GetLaw() const { return law_; }

 private:
  [[no_unique_address]] Law law_;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

// A dB parameter that drives linear parameters elsewhere: stores the value clamped to its range,
// then sets 10^(v x 0.05) from the value as passed in on every (module, parameter) target, whose
// own ranges clamp the factor.
class ParameterMaster : public Parameter {
 public:
  using Target = std::pair<ParameterHandler*, std::string>;

  ParameterMaster(std::string name, float minimum, float maximum, float defaultValue)
      : Parameter(std::move(name), "", minimum, maximum, defaultValue) {}
  ParameterMaster(const ParameterMaster&) = default;

  void AddTarget(ParameterHandler* module, std::string parameter) {
    targets_.emplace_back(module, std::move(parameter));
  }
  void SetValue(float value) override;

 private:
  std::vector<Target> targets_;
};

namespace ClipShapes {

// Identity up to the knee U, then a quarter sine to the ceiling C reached with slope 0.
struct SineKneeUpper {
  float knee, ceiling;
  double operator()(double x) const {
    const double a = static_cast<double>(ceiling) - knee;
    const double end = knee + 1.5707963267948966 * a;
    return x < end ? knee + a * std::sin((x - knee) / a) : ceiling;
  }
};

// The mirror: identity down to the knee L, then a quarter sine to the floor F.
struct SineKneeLower {
  float knee, floor;
  double operator()(double x) const {
    const double a = static_cast<double>(knee) - floor;
    const double end = knee - 1.5707963267948966 * a;
    return x > end ? knee - a * std::sin((x - knee) * (-1.0 / a)) : floor;
  }
};

// Identity up to the knee U, then (C x - U^2) / (x + C - 2U), approaching C without reaching it.
struct RationalKneeUpper {
  float knee, limit;
  double operator()(double x) const {
    const double u = knee, c = limit;
    return (c * x - u * u) / (x + c - 2.0 * u);
  }
};

// Upper law above U, identity between L and U, lower law below L; rounded once to float.
template <class Upper, class Lower>
float Knees(float x, const Upper& upper, float upperKnee, const Lower& lower, float lowerKnee) {
  if (x > upperKnee) return static_cast<float>(upper(x));
  if (x >= lowerKnee) return x;
  return static_cast<float>(lower(x));
}

}  // namespace ClipShapes

}  // namespace AudioEngine::VL1
