#pragma once
// The octaver's circuit blocks: envelope followers that track the positive or negative peaks
// (a fast attack and a slow release low-pass sharing one state), a comparator, a set/reset latch,
// a divider that toggles on rising edges, and the ring modulator: a 1 uF capacitor charged
// through one of two resistors (picked per sample by the sign of its control) and discharged by
// a diode, solved by the K-method, whose voltage across resistor and diode is flipped with the
// control's sign.
//
// The follower and the switch are explicit composites: their children (the two corner filters,
// the two solvers) hold the coefficients, parameters and state and follow rate changes as any
// child does, while the composite steps their arithmetic itself sample by sample, since which
// child steps depends on the sample.
//
// Threads: every block runs and is set on the audio thread; solvers and coefficients are built
// at process selection and on rate changes, in storage sized at construction.

#include <array>
#include <cstdint>

#include "engine/framework/Module.h"
#include "engine/framework/ModuleExplicit.h"
#include "engine/framework/ModuleLogic.h"
#include "engine/framework/SplineCubic.h"
#include "engine/models/stomps/FilterVariable.h"
#include "engine/models/stomps/FilterZeroPole.h"
#include "engine/models/stomps/FlushSubnormal.h"

namespace AudioEngine {

namespace EnvelopeFollowerDetails {
struct Positive {
  static float Rectify(float x) { return x < 0.0f ? 0.0f : x; }
  static bool Attacks(float x, float y) { return x > y; }
};
struct Negative {
  static float Rectify(float x) { return x > 0.0f ? 0.0f : x; }
  static bool Attacks(float x, float y) { return x < y; }
};
// A first-order unity-gain low-pass pre-warped to its corner, mapped by the bilinear transform.
struct LowPass {
  float b0 = 0, b1 = 0, a1 = 0;
  static LowPass Design(float corner, float sampleRate);
};

// A follower's corner filter: the low-pass of its corner at every rate. The knob it carries is
// kept for stored settings; the corner does not follow it.
template <class Corner>
class CornerFilter : public FilterVariable<ZeroPole> {
 public:
  CornerFilter() = default;
  CornerFilter(const CornerFilter& other) : FilterVariable<ZeroPole>(other) {}
  void DeclareParameters() override {
    AddParameter(Parameter(Corner::kKnob, "", 0.0f, Corner::kKnobMaximum, Corner::kKnobDefault),
                 Corner::kKnob);
  }
  void UpdateCoefficients() override {
    const LowPass design = LowPass::Design(Corner::kHz, SampleRate());
    SetCoefficients({design.b0, design.b1, design.a1});
  }
};
struct AttackCorner {
  static constexpr const char* kKnob = "Attack";
  static constexpr float kHz = 159.23f, kKnobMaximum = 1.0f, kKnobDefault = 0.1f;
};
struct ReleaseCorner {
  static constexpr const char* kKnob = "Release";
  static constexpr float kHz = 14.475f, kKnobMaximum = 10.0f, kKnobDefault = 1.0f;
};
using AttackFilter = CornerFilter<AttackCorner>;
using ReleaseFilter = CornerFilter<ReleaseCorner>;
}  // namespace EnvelopeFollowerDetails

// Rises toward a new peak with the 159.23 Hz low-pass ("FilterAttack") and falls with the
// 14.475 Hz one ("FilterRelease"); whichever steps, both filters end the sample holding its
// state, so the follower is one low-pass whose corner the signal picks per sample. "Attack" and
// "Release" are links to the filters' knobs.
template <class Traits>
class EnvelopeFollower : public ModuleExplicit {
 public:
  static constexpr float kAttackHz = EnvelopeFollowerDetails::AttackCorner::kHz;
  static constexpr float kReleaseHz = EnvelopeFollowerDetails::ReleaseCorner::kHz;

  EnvelopeFollower() : ModuleExplicit(ModuleInfo("EnvelopeFollower", "", 0)) {}
  EnvelopeFollower(const EnvelopeFollower& other) : ModuleExplicit(other) {}

  void BuildChildren() override {
    attack_ = children_.AddCopy("FilterAttack", EnvelopeFollowerDetails::AttackFilter());
    release_ = children_.AddCopy("FilterRelease", EnvelopeFollowerDetails::ReleaseFilter());
  }
  void DeclareParameters() override {
    AddLinked(ParameterLinked(attack_, "Attack", "Attack", ""), "Attack");
    AddLinked(ParameterLinked(release_, "Release", "Release", ""), "Release");
  }
  void CreateOutputs() override {
    AddOutputBuffered(OutputBuffered(MaxSliceSize(), "Out", ""), "Out");
  }
  void BindPorts() override {
    ModuleExplicit::BindPorts();
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void SelectProcess() override { Rest(); }
  void Rest() override {
    y_ = 0.0f;
    attack_->SetHistory(0.0f, 0.0f);
    release_->SetHistory(0.0f, 0.0f);
  }
  void Process() override {
    using Coefficients = ZeroPole::Coefficients;
    const Coefficients attack = attack_->GetCoefficients();
    const Coefficients release = release_->GetCoefficients();
    const float* in = in_->GetData();
    float* out = out_->GetData();
    const std::uint32_t n = CurrentFrames();
    float x1 = attack_->PreviousInput(), y1 = attack_->PreviousOutput(), y = y_;
    for (std::uint32_t k = 0; k < n; ++k) {
      const float x = FlushSubnormal(Traits::Rectify(in[k]));
      const Coefficients& f = Traits::Attacks(x, y) ? attack : release;
      const float sum = FlushSubnormal(FlushSubnormal(f.b0 * x) + FlushSubnormal(f.b1 * x1));
      y = FlushSubnormal(sum - FlushSubnormal(f.a1 * y1));
      x1 = x;
      y1 = y;
      out[k] = y;
    }
    attack_->SetHistory(x1, y1);
    release_->SetHistory(x1, y1);
    y_ = y;
  }

 private:
  EnvelopeFollowerDetails::AttackFilter* attack_ = nullptr;
  EnvelopeFollowerDetails::ReleaseFilter* release_ = nullptr;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  float y_ = 0;
};

// Out = 1 while In1 > In2, else 0 (equal values and NaN give 0).
class Comparator : public ModuleBasic {
 public:
  Comparator() : ModuleBasic(ModuleInfo("Comparator", "", 19)) {}
  Comparator(const Comparator& other) : ModuleBasic(other) {}
  void CreateInputs() override;
  void BindPorts() override;
  void ProcessScalar() override;

 private:
  Input* in1_ = nullptr;
  Input* in2_ = nullptr;
  Output* out_ = nullptr;
};

// Set by an "InSet" at the input-true level exactly (which wins), reset by an "InReset" at it,
// else holds: "OutQ" at the output-high level when set, low when reset, "OutNotQ" the other; it
// starts reset. The octaver's latch reads 1 as true and swings -1 .. +1.
class LatchSR : public ModuleLogic {
 public:
  static constexpr LogicLevels kOctaverLevels{0.0f, 1.0f, -1.0f, 1.0f};
  explicit LatchSR(const LogicLevels& levels = kOctaverLevels)
      : ModuleLogic(ModuleInfo("LatchSR", "", 19), levels) {}
  LatchSR(const LatchSR& other) : ModuleLogic(other) {}
  void CreateInputs() override;
  void CreateOutputsBuffered() override;
  void CreateOutputsInPlace() override { CreateOutputsBuffered(); }
  void BindPorts() override;
  void SelectProcess() override {
    ChooseProcess();
    Rest();
  }
  void Rest() override {
    q_ = Levels().outputLow;
    notQ_ = Levels().outputHigh;
  }
  void ProcessScalar() override;

 private:
  Input* set_ = nullptr;
  Input* reset_ = nullptr;
  Output* q_out_ = nullptr;
  Output* notQ_out_ = nullptr;
  float q_ = -1.0f, notQ_ = 1.0f;
};

// Toggles between its output levels on every sample strictly above the one before, to high from
// anything but high; 0 until the first edge. The octave divider swings -1 .. +1.
class Divider : public ModuleLogic {
 public:
  static constexpr LogicLevels kOctaverLevels{-1.0f, 1.0f, -1.0f, 1.0f};
  explicit Divider(const LogicLevels& levels = kOctaverLevels)
      : ModuleLogic(ModuleInfo("Divider", "", 19), levels) {}
  Divider(const Divider& other) : ModuleLogic(other) {}
  void BindPorts() override;
  void SelectProcess() override {
    ChooseProcess();
    Rest();
  }
  void Rest() override { previous_ = level_ = 0.0f; }
  void ProcessScalar() override;

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  float previous_ = 0.0f, level_ = 0.0f;
};

namespace RingModulatorDetails {

inline constexpr std::size_t kDiodeKnots = 101;

// x' = -b x + b u - 1e6 i, v = x - u, b = 1 / (R 1 uF), trapezoidal at the rate given.
struct Solver {
  Solver() : spline(kDiodeKnots) {}
  void Build(float sampleRate, float resistance);
  void Step(float u, float& w, float& v, float& current) {
    constexpr float kGuard = 1e-18f;
    const float q = bd * (u + u1) + ad * x1 + cd * i1;
    const float p = q - u;
    const float i = spline.Evaluate(p, segment);
    const float x = ((q + cd * i) + kGuard) - kGuard;
    w = x;
    v = p + k * i;
    current = i;
    x1 = x;
    u1 = u;
    i1 = i;
  }
  void Rest() {
    x1 = u1 = i1 = 0.0f;
    segment = 0;
  }
  void TakeState(const Solver& other) {
    x1 = other.x1;
    u1 = other.u1;
    i1 = other.i1;
  }

  AudioMath::SplineCubic spline;
  float ad = 0, bd = 0, cd = 0, k = 0;
  float x1 = 0, u1 = 0, i1 = 0;
  std::int32_t segment = 0;  // where the last sample's search ended
};

// The two charging paths: a control of 0 or above charges through 23642.5 ohms, below 0 (or
// NaN) through 73500.
struct SystemOn {
  static constexpr float kOhms = 23642.5f;
};
struct SystemOff {
  static constexpr float kOhms = 73500.0f;
};

}  // namespace RingModulatorDetails

// One solver as a module: "In" to the capacitor voltage "OutW", the diode voltage "OutX" and its
// current "OutY". Process selection and rate changes rebuild it from rest.
template <class System>
class KMethod : public ModuleBasic {
 public:
  KMethod() : ModuleBasic(ModuleInfo("KMethod", "", 18)) {}
  KMethod(const KMethod& other) : ModuleBasic(other) {}
  void CreateOutputsBuffered() override {
    const auto frames = static_cast<std::uint32_t>(BlockSize());
    for (const char* name : {"OutW", "OutX", "OutY"})
      AddBufferedOutput(OutputBuffered(frames, name, ""));
  }
  void CreateOutputsInPlace() override { CreateOutputsBuffered(); }
  void BindPorts() override {
    in_ = FindInput("In");
    w_ = FindOutput("OutW");
    x_ = FindOutput("OutX");
    y_ = FindOutput("OutY");
  }
  void SampleRateChanged() override { solver_.Build(SampleRate(), System::kOhms); }
  void SelectProcess() override {
    ChooseProcess();
    SampleRateChanged();
  }
  void Rest() override { solver_.Rest(); }
  void ProcessScalar() override {
    const float* u = in_->GetData();
    float* w = w_->GetData();
    float* x = x_->GetData();
    float* y = y_->GetData();
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t k = 0; k < n; ++k) solver_.Step(u[k], w[k], x[k], y[k]);
  }

  RingModulatorDetails::Solver& GetSolver() { return solver_; }
  const RingModulatorDetails::Solver& GetSolver() const { return solver_; }

 private:
  Input* in_ = nullptr;
  Output* w_ = nullptr;
  Output* x_ = nullptr;
  Output* y_ = nullptr;
  RingModulatorDetails::Solver solver_;
};

// Steps "KMethod1" (On) where "InCtrl" is 0 or above, "KMethod2" (Off) below 0 or for NaN, and
// hands the stepped solver's state to the other: switching changes only the resistor, never the
// state. "OutW", "OutX", "OutY" are the stepped solver's.
template <class SystemOn, class SystemOff>
class KMethodSwitch : public ModuleExplicit {
 public:
  KMethodSwitch() : ModuleExplicit(ModuleInfo("KMethodSwitch", "", 0)) {}
  KMethodSwitch(const KMethodSwitch& other) : ModuleExplicit(other) {}

  void BuildChildren() override {
    on_ = children_.AddCopy("KMethod1", KMethod<SystemOn>());
    off_ = children_.AddCopy("KMethod2", KMethod<SystemOff>());
  }
  void DeclareParameters() override {}
  void CreateInputs() override {
    AddInput(Port("In", ""), "In");
    AddInput(Port("InCtrl", ""), "InCtrl");
  }
  void CreateOutputs() override {
    for (const char* name : {"OutW", "OutX", "OutY"})
      AddOutputBuffered(OutputBuffered(MaxSliceSize(), name, ""), name);
  }
  void BindPorts() override {
    ModuleExplicit::BindPorts();
    in_ = FindInput("In");
    control_ = FindInput("InCtrl");
    w_ = FindOutput("OutW");
    x_ = FindOutput("OutX");
    y_ = FindOutput("OutY");
  }
  void Process() override { Switch(); }

  const RingModulatorDetails::Solver& On() const { return on_->GetSolver(); }
  const RingModulatorDetails::Solver& Off() const { return off_->GetSolver(); }

 protected:
  void Switch() {
    const float* u = in_->GetData();
    const float* control = control_->GetData();
    float* w = w_->GetData();
    float* x = x_->GetData();
    float* y = y_->GetData();
    const std::uint32_t n = CurrentFrames();
    RingModulatorDetails::Solver& on = on_->GetSolver();
    RingModulatorDetails::Solver& off = off_->GetSolver();
    for (std::uint32_t k = 0; k < n; ++k) {
      const bool charging = control[k] >= 0.0f;
      RingModulatorDetails::Solver& active = charging ? on : off;
      active.Step(u[k], w[k], x[k], y[k]);
      (charging ? off : on).TakeState(active);
    }
  }

  Input* in_ = nullptr;
  Input* control_ = nullptr;
  Output* w_ = nullptr;
  Output* x_ = nullptr;
  Output* y_ = nullptr;

 private:
  KMethod<SystemOn>* on_ = nullptr;
  KMethod<SystemOff>* off_ = nullptr;
};

// The switch with "Out" = (x - u) x "InCtrl": the voltage across the switched resistor and diode,
// its sign flipped while the control is negative.
class RingModulator
    : public KMethodSwitch<RingModulatorDetails::SystemOn, RingModulatorDetails::SystemOff> {
 public:
  using Base = KMethodSwitch<RingModulatorDetails::SystemOn, RingModulatorDetails::SystemOff>;
  static constexpr float kOnOhms = RingModulatorDetails::SystemOn::kOhms;
  static constexpr float kOffOhms = RingModulatorDetails::SystemOff::kOhms;

  RingModulator() = default;
  RingModulator(const RingModulator& other) : Base(other) {}
  void CreateOutputs() override {
    Base::CreateOutputs();
    AddOutputBuffered(OutputBuffered(MaxSliceSize(), "Out", ""), "Out");
  }
  void BindPorts() override {
    Base::BindPorts();
    out_ = FindOutput("Out");
  }
  void Process() override;

 private:
  Output* out_ = nullptr;
};

}  // namespace AudioEngine
