#pragma once
// The octaver's circuit blocks: envelope followers that track the positive or negative peaks
// (a fast attack and a slow release low-pass sharing one state), a comparator, a set/reset latch,
// a divider that toggles on rising edges, and the ring modulator: a 1 uF capacitor charged
// through one of two resistors (picked per sample by the sign of its control) and discharged by
// a diode, solved by the K-method, whose voltage across resistor and diode is flipped with the
// control's sign.
//
// Threads: every block runs and is set on the audio thread; solvers and coefficients are built
// at process selection and on rate changes, in storage sized at construction.

#include <array>
#include <cstdint>

#include "engine/framework/Module.h"
#include "engine/framework/ModuleLogic.h"
#include "engine/framework/SplineCubic.h"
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
}  // namespace EnvelopeFollowerDetails

// Rises toward a new peak with the 159.23 Hz low-pass and falls with the 14.475 Hz one. "Attack"
// and "Release" are kept for stored settings; the corners do not follow them.
template <class Traits>
class EnvelopeFollower : public ModuleBasic {
 public:
  static constexpr float kAttackHz = 159.23f;
  static constexpr float kReleaseHz = 14.475f;

  EnvelopeFollower() : ModuleBasic(ModuleInfo("EnvelopeFollower", "", 18)) {}
  EnvelopeFollower(const EnvelopeFollower& other) : ModuleBasic(other) {}

  void DeclareParameters() override {
    AddParameter(Parameter("Attack", "", 0.0f, 1.0f, 0.1f), "Attack");
    AddParameter(Parameter("Release", "", 0.0f, 10.0f, 1.0f), "Release");
  }
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void SampleRateChanged() override { Design(); }
  void SelectProcess() override {
    ChooseProcess();
    Design();
    x1_ = y1_ = y_ = 0.0f;
  }
  void ProcessScalar() override {
    const float* in = in_->GetData();
    float* out = out_->GetData();
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t k = 0; k < n; ++k) {
      const float x = FlushSubnormal(Traits::Rectify(in[k]));
      const EnvelopeFollowerDetails::LowPass& f = Traits::Attacks(x, y_) ? attack_ : release_;
      const float sum = FlushSubnormal(FlushSubnormal(f.b0 * x) + FlushSubnormal(f.b1 * x1_));
      y_ = FlushSubnormal(sum - FlushSubnormal(f.a1 * y1_));
      x1_ = x;
      y1_ = y_;
      out[k] = y_;
    }
  }

 private:
  void Design() {
    attack_ = EnvelopeFollowerDetails::LowPass::Design(kAttackHz, SampleRate());
    release_ = EnvelopeFollowerDetails::LowPass::Design(kReleaseHz, SampleRate());
  }

  Input* in_ = nullptr;
  Output* out_ = nullptr;
  EnvelopeFollowerDetails::LowPass attack_, release_;
  float x1_ = 0, y1_ = 0, y_ = 0;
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
    previous_ = level_ = 0.0f;
  }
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

}  // namespace RingModulatorDetails

// "OutW", "OutX", "OutY": the capacitor voltage, the diode voltage and current; "Out" =
// (x - u) x "InCtrl". A control of 0 or above charges through 23642.5 ohms, below 0 (or NaN)
// through 73500; switching changes only the resistor, never the state.
class RingModulator : public ModuleBasic {
 public:
  static constexpr float kOnOhms = 23642.5f;
  static constexpr float kOffOhms = 73500.0f;

  RingModulator() : ModuleBasic(ModuleInfo("KMethodSwitch", "", 18)) {}
  RingModulator(const RingModulator& other) : ModuleBasic(other) {}
  void CreateInputs() override;
  void CreateOutputsBuffered() override;
  void CreateOutputsInPlace() override { CreateOutputsBuffered(); }
  void BindPorts() override;
  void SampleRateChanged() override;
  void SelectProcess() override {
    ChooseProcess();
    SampleRateChanged();
  }
  void ProcessScalar() override;

  const RingModulatorDetails::Solver& On() const { return on_; }
  const RingModulatorDetails::Solver& Off() const { return off_; }

 private:
  Input* in_ = nullptr;
  Input* control_ = nullptr;
  Output* w_ = nullptr;
  Output* x_ = nullptr;
  Output* y_ = nullptr;
  Output* out_ = nullptr;
  RingModulatorDetails::Solver on_, off_;
};

}  // namespace AudioEngine
