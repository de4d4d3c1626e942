#pragma once
// The fuzz face stomp: an input level with a first-order high shelf that follows "Fuzz"
// ("FilterPre"), the input capacitor and base-emitter junction solved per sample by the K-method
// ("KMethod", always at the engine rate), a bias stage that lets a share of the capacitor's shift
// reach the amplifier ("Bias"), the amplifier's transfer curve, plain or four times oversampled
// ("Clipper"), and a 20 Hz high-pass with the output volume ("FilterOut").
//
// Signals are voltages: at rest the capacitor holds 0.313 V and the transfer curve gives
// -8.6247606 V, which the output filter's preset history cancels, so a start from silence has no
// step. A rate change puts the junction back to rest; the filters keep their history; no reset
// clears anything. The two curves are tables made by tools/curves/make_stomp_tables.py.
//
// Threads: SetParameter and Process on the audio thread, between slices. No step allocates:
// the junction's splines are sized when the model is built.

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/framework/Curve.h"
#include "engine/framework/KMethodKit.h"
#include "engine/framework/Module.h"
#include "engine/framework/MultiRate.h"
#include "engine/framework/SplineCubic.h"
#include "engine/models/stomps/BiquadFilter.h"
#include "engine/models/stomps/FilterVariable.h"
#include "engine/models/stomps/Function.h"

namespace AudioEngine::VL2 {

namespace FuzzFaceTraitsDetails {

inline constexpr std::size_t kCurveCount = 1001;
// The tables on x = -1 + k / 1000.
const std::array<float, kCurveCount>& IVbeTable();
const std::array<double, kCurveCount>& ClipTable();

// L x (a one-pole low-pass of unit gain at DC plus A times a one-pole high-pass of unit gain at
// half the rate), both with the pole at k: a high shelf of A above the "Fuzz" corner.
class FilterPre : public FilterVariable<Biquad> {
 public:
  FilterPre() = default;
  FilterPre(const FilterPre& other) : FilterVariable<Biquad>(other) {}
  void DeclareParameters() override {
    fuzz_ = AddParameter(Parameter("Fuzz", "", 0.0f, 1.0f, 0.5f), "Fuzz");
    level_ = AddParameter(Parameter("Level", "", 0.0f, 1.0f, 0.125f), "Level");
  }
  void UpdateCoefficients() override;
  // Shelf gain (dB) and corner (Hz) for a "Fuzz" value, between the table's tenths.
  static std::array<float, 2> Shelf(float fuzz);

 private:
  ParameterBase* fuzz_ = nullptr;
  ParameterBase* level_ = nullptr;
};

// The 2.2 uF input capacitor (x) and the junction (v = u - x, i = IVbe(v)), trapezoidal:
// Cd = C / (2 fs), K = -Cd.
class KMethodJunction : public ModuleBasic {
 public:
  static constexpr float kRest = 0.313f;
  struct State {
    float x = kRest, u1 = 0.0f, i1 = 0.0f;
  };

  KMethodJunction() : ModuleBasic(ModuleInfo("KMethod", "", 18)), curve_(kCurveCount) {}
  KMethodJunction(const KMethodJunction& other) : ModuleBasic(other), curve_(kCurveCount) {}

  void BindPorts() override;
  void CreateOutputsBuffered() override;
  void CreateOutputsInPlace() override { CreateOutputsBuffered(); }
  void SampleRateChanged() override { Rebuild(); }
  void Reset() override {}
  // The capacitor back at its rest voltage, as silence leaves it.
  void Rest() override { state_ = State{}; }
  void SelectProcess() override {
    ChooseProcess();
    Rebuild();
  }
  void ProcessScalar() override;

  const State& GetState() const { return state_; }
  float Cd() const { return discrete_.cd.v[0]; }
  float K() const { return discrete_.k; }

 private:
  void Rebuild();

  Input* in_ = nullptr;
  Output* outW_ = nullptr;
  Output* outX_ = nullptr;
  Output* outY_ = nullptr;
  KMethodDetails::Discrete2 discrete_;
  AudioMath::SplineCubicShearUniform curve_;
  State state_;
};

// Out = In - (Bias (InBias + d) - d), d = -0.313: "Bias" 0 removes the rest shift, 1 passes the
// capacitor's whole voltage.
class BiasControl : public ModuleBasic {
 public:
  BiasControl() : ModuleBasic(ModuleInfo("BiasControl", "", 19)) {}
  BiasControl(const BiasControl& other) : ModuleBasic(other) {}
  void CreateInputs() override;
  void BindPorts() override;
  void DeclareParameters() override {
    bias_ = AddParameter(Parameter("Bias", "", 0.0f, 1.0f, 0.5f), "Bias");
  }
  void ProcessScalar() override;

 private:
  Input* in_ = nullptr;
  Input* inBias_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* bias_ = nullptr;
};

// The transfer curve: a double-precision uniform natural spline, built once and shared. Built by
// the first curve made, with the model: never in the audio thread's first slice.
struct ClipCurve {
  ClipCurve() { Spline(); }
  float operator()(float x) const { return static_cast<float>(Spline().Evaluate(x)); }
  static const AudioMath::SplineCubicDouble& Spline();
};

// A first-order 20 Hz high-pass (pre-warped) with the pass-band gain 2.57 x "Volume". Its
// history starts at the transfer curve's rest output, so silence starts without a step.
class FilterOut : public FilterVariable<Biquad> {
 public:
  static constexpr float kRestInput = -8.624707f;
  FilterOut() = default;
  FilterOut(const FilterOut& other) : FilterVariable<Biquad>(other) {}
  void DeclareParameters() override {
    volume_ = AddParameter(Parameter("Volume", "", 0.0f, 1.0f, 0.25f), "Volume");
  }
  void SelectProcess() override {
    FilterVariable<Biquad>::SelectProcess();
    SetHistory({kRestInput, kRestInput, 0.0f, 0.0f});
  }
  void Rest() override { SetHistory({kRestInput, kRestInput, 0.0f, 0.0f}); }
  void UpdateCoefficients() override;

 private:
  ParameterBase* volume_ = nullptr;
};

}  // namespace FuzzFaceTraitsDetails

template <class T>
struct FuzzFaceTraits {};

template <class Traits>
class FuzzFace : public ModuleStructured {
 public:
  using Clipper = VL2::Application::ModuleOversampled<Function<FuzzFaceTraitsDetails::ClipCurve>,
                                                      MultiRate::ModuleMultiRateTraits<2, 2, 2>>;

  FuzzFace() : ModuleStructured(ModuleInfo("FuzzFace", "", 0)) {}
  FuzzFace(const FuzzFace& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("FilterPre", FuzzFaceTraitsDetails::FilterPre());
    children_.AddCopy("KMethod", FuzzFaceTraitsDetails::KMethodJunction());
    children_.AddCopy("Bias", FuzzFaceTraitsDetails::BiasControl());
    children_.AddCopy("Clipper", Clipper());
    children_.AddCopy("FilterOut", FuzzFaceTraitsDetails::FilterOut());
  }
  void ConnectChildren() override {
    Module* pre = FindChild("FilterPre");
    Module* junction = FindChild("KMethod");
    Module* bias = FindChild("Bias");
    Module* clipper = FindChild("Clipper");
    Module* out = FindChild("FilterOut");
    pre->FindInput("In")->Connect(FindInput("In"));
    junction->FindInput("In")->Connect(pre->FindOutput("Out"));
    bias->FindInput("InBias")->Connect(junction->FindOutput("OutW"));
    bias->FindInput("In")->Connect(pre->FindOutput("Out"));
    clipper->FindInput("In")->Connect(bias->FindOutput("Out"));
    out->FindInput("In")->Connect(clipper->FindOutput("Out"));
    FindOutput("Out")->Connect(out->FindOutput("Out"));
  }
  void DeclareParameters() override {
    Module* pre = FindChild("FilterPre");
    AddLinked(ParameterLinked(pre, "Fuzz", "Fuzz", ""), "Fuzz");
    AddLinked(ParameterLinked(pre, "Level", "Level", ""), "Level");
    AddLinked(ParameterLinked(FindChild("FilterOut"), "Volume", "Volume", ""), "Volume");
    AddLinked(ParameterLinked(FindChild("Bias"), "Bias", "Bias", ""), "Bias");
    LinkParameters("Clipper");
  }
};

}  // namespace AudioEngine::VL2
