#pragma once
// The low-frequency oscillators of the modulated effects: a leaf without inputs that writes one
// control value per frame on "Out", over a waveform of one period (phase 0 to 1): the triangle
// 1 - 4 |p - 0.5|, the sine sin(2 pi p), or a natural cubic spline through a table of points
// (the tremolo's curve and the flanger's square). "Rate" is in hertz (0 to the rate at set-up,
// default 1), "Phase" the phase that setting it, selecting the process and a waveform switch
// jump to. Exactly 1 is not wrapped before it is played, so the period ends on its end point.
//
// Threads: built off the audio thread (a spline waveform builds its spline there); SetParameter
// and Process on the audio thread between slices and within one, allocation-free.

#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/framework/Curve.h"
#include "engine/framework/Module.h"
#include "engine/framework/ModuleSelector.h"

namespace AudioEngine {

namespace LfoFunctions {

template <class Phase, class Value>
struct Triangle {
  // Every step is exact in double for a float phase, so the one rounding is the final one.
  Value operator()(Phase p) const {
    return static_cast<Value>(1.0 - 4.0 * std::fabs(static_cast<double>(p) - 0.5));
  }
};

template <class Phase, class Value>
struct Sine {
  Value operator()(Phase p) const {
    // The 32-bit 2 pi, as the creator of the period hands it in.
    constexpr float kTwoPi = 6.28318548f;
    return static_cast<Value>(std::sin(static_cast<double>(kTwoPi) * p));
  }
};

// A natural cubic spline through points spread evenly over one period, built once from the
// table and shared by every copy of the oscillator.
template <class Phase, class Value>
class Spline {
 public:
  explicit Spline(std::span<const float> points) {
    AudioMath::CurveDouble curve;
    const std::vector<double> values(points.begin(), points.end());
    curve.SetUniform(values.data(), static_cast<std::uint32_t>(values.size()), 0.0, 1.0);
    spline_ = std::make_shared<const AudioMath::SplineCubicDouble>(
        AudioMath::SplineCubicDouble::Natural(curve));
  }
  Value operator()(Phase p) const { return static_cast<Value>(spline_->Evaluate(p)); }

 private:
  std::shared_ptr<const AudioMath::SplineCubicDouble> spline_;
};

}  // namespace LfoFunctions

// The tremolo's curve (101 points) and the flanger's square (335 points), one period each.
std::span<const float> TremoloLfoCurve();
std::span<const float> SquareLfoCurve();

template <class Wave>
class Lfo : public ModuleBasic {
 public:
  explicit Lfo(Wave wave = Wave()) : ModuleBasic(ModuleInfo("Lfo", "Basic Lfo", 18)), wave_(wave) {}
  Lfo(const Lfo& other) : ModuleBasic(other), wave_(other.wave_) {}

  void CreateInputs() override {}
  void DeclareParameters() override {
    rate_ = AddParameter(Parameter("Rate", "", 0.0f, SampleRate(), 1.0f), "Rate");
    phaseParameter_ = AddParameter(Parameter("Phase", "", 0.0f, 1.0f, 0.0f), "Phase");
  }
  void BindPorts() override { out_ = FindOutput("Out"); }
  // Undeclared names change nothing; a NaN is not stored and so changes nothing either.
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    if (parameter == phaseParameter_) phase_ = phaseParameter_->GetValue();
    if (parameter == rate_) UpdateIncrement();
  }
  void SelectProcess() override {
    ChooseProcess();
    if (phaseParameter_) phase_ = phaseParameter_->GetValue();
    UpdateIncrement();
  }
  void SampleRateChanged() override { UpdateIncrement(); }
  void ProcessScalar() override {
    float* y = out_->GetData();
    const std::uint32_t n = CurrentFrames();
    // Local copies: the stores to "Out" could otherwise alias the members on every frame.
    float phase = phase_;
    const float increment = increment_;
    for (std::uint32_t k = 0; k < n; ++k) {
      if (phase > 1.0f) phase -= 1.0f;
      y[k] = wave_(phase);
      phase += increment;
    }
    phase_ = phase;
  }
  // One triangle sample for owners that run the oscillator themselves; past 1 the phase
  // restarts at 0.
  float Step() {
    if (phase_ > 1.0f) phase_ = 0.0f;
    const float y = LfoFunctions::Triangle<float, float>()(phase_);
    phase_ += increment_;
    return y;
  }

  float CurrentPhase() const { return phase_; }
  float Increment() const { return increment_; }

 private:
  void UpdateIncrement() {
    const float rate = SampleRate();
    if (rate_ && rate > 0.0f) increment_ = rate_->GetValue() / rate;
  }

  Wave wave_;
  Output* out_ = nullptr;
  ParameterBase* rate_ = nullptr;
  ParameterBase* phaseParameter_ = nullptr;
  float phase_ = 0.0f;
  float increment_ = 0.0f;
};

using LfoTriangle = Lfo<LfoFunctions::Triangle<float, float>>;
using LfoSine = Lfo<LfoFunctions::Sine<float, float>>;
using LfoSpline = Lfo<LfoFunctions::Spline<float, float>>;

// The spline oscillators over their own curves, default-constructible for the sets.
class LfoTremolo : public LfoSpline {
 public:
  LfoTremolo() : LfoSpline(LfoFunctions::Spline<float, float>(TremoloLfoCurve())) {}
  LfoTremolo(const LfoTremolo& other) : LfoSpline(other) {}
};
class LfoSquare : public LfoSpline {
 public:
  LfoSquare() : LfoSpline(LfoFunctions::Spline<float, float>(SquareLfoCurve())) {}
  LfoSquare(const LfoSquare& other) : LfoSpline(other) {}
};

namespace VL2 {
// The modulated effects' waveform choice "Shape": "Triangle", "Sine", "Square". A switch carries
// "Rate" and "Phase" to the new oscillator, whose period restarts at "Phase".
struct FlangerLfos : ModuleCreatorSet {
  FlangerLfos() : ModuleCreatorSet("Shape") {
    Register<LfoTriangle>("Triangle");
    Register<LfoSine>("Sine");
    Register<LfoSquare>("Square");
  }
};
}  // namespace VL2

}  // namespace AudioEngine
