/*
 * Designs the coefficients for the header's inline sample loops and runs the logic blocks and the
 * ring modulator's output stage. The processing methods use their port pointers without a check,
 * so BindPorts has to run first. Latch, divider and solver state sits in members and carries from
 * one call to the next. One diode table is shared, but each solver folds it into its own spline,
 * since the feedback term depends on rate and resistance.
 */
#include "engine/models/stomps/OctaverBlocks.h"

#include <cmath>

#include "engine/framework/StaticTables.h"

namespace AudioEngine {

// Warping with tan puts the digital cutoff exactly on the corner, which must lie below half the
// rate. At 159.23 Hz and 48 kHz, b0 = b1 = 0.0103 and a1 = -0.979, so the DC gain 2 b0 / (1 + a1)
// is 1. A rate of zero or less yields all-zero coefficients.
EnvelopeFollowerDetails::LowPass EnvelopeFollowerDetails::LowPass::Design(float corner,
                                                                          float sampleRate) {
  LowPass out;
  if (sampleRate <= 0.0f) return out;
  const float k = 2.0f * sampleRate;
  const float wc = k * std::tan(Constants::kPi * corner / sampleRate);
  // wc / (s + wc) with s = k (z - 1) / (z + 1).
  const float d = wc + k;
  out.b0 = wc / d;
  out.b1 = wc / d;
  out.a1 = (wc - k) / d;
  return out;
}

void Comparator::CreateInputs() {
  AddInput(Port("In1", ""), "In1");
  AddInput(Port("In2", ""), "In2");
}

void Comparator::BindPorts() {
  in1_ = FindInput("In1");
  in2_ = FindInput("In2");
  out_ = FindOutput("Out");
}

void Comparator::ProcessScalar() {
  const float* a = in1_->GetData();
  const float* b = in2_->GetData();
  float* y = out_->GetData();
  const std::uint32_t n = CurrentFrames();
  for (std::uint32_t k = 0; k < n; ++k) y[k] = a[k] > b[k] ? 1.0f : 0.0f;
}

void LatchSR::CreateInputs() {
  AddInput(Port("InSet", ""), "InSet");
  AddInput(Port("InReset", ""), "InReset");
}

void LatchSR::CreateOutputsBuffered() {
  const auto frames = static_cast<std::uint32_t>(BlockSize());
  AddBufferedOutput(OutputBuffered(frames, "OutQ", ""));
  AddBufferedOutput(OutputBuffered(frames, "OutNotQ", ""));
}

void LatchSR::BindPorts() {
  set_ = FindInput("InSet");
  reset_ = FindInput("InReset");
  q_out_ = FindOutput("OutQ");
  notQ_out_ = FindOutput("OutNotQ");
}

void LatchSR::ProcessScalar() {
  const float* set = set_->GetData();
  const float* reset = reset_->GetData();
  float* q = q_out_->GetData();
  float* notQ = notQ_out_->GetData();
  const std::uint32_t n = CurrentFrames();
  const LogicLevels& levels = Levels();
  for (std::uint32_t k = 0; k < n; ++k) {
    if (IsTrue(set[k])) {
      q_ = levels.outputHigh;
      notQ_ = levels.outputLow;
    } else if (IsTrue(reset[k])) {
      q_ = levels.outputLow;
      notQ_ = levels.outputHigh;
    }
    q[k] = q_;
    notQ[k] = notQ_;
  }
}

void Divider::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void Divider::ProcessScalar() {
  const float* x = in_->GetData();
  float* y = out_->GetData();
  const std::uint32_t n = CurrentFrames();
  const float low = Levels().outputLow, high = Levels().outputHigh;
  for (std::uint32_t k = 0; k < n; ++k) {
    // With levels -1 and +1, inputs 0, 1, 0, 1 after a rest give 0, 1, 1, -1, one output cycle per
    // two input cycles. There is no threshold, so a rising ramp toggles on each sample.
    if (x[k] > previous_) level_ = level_ == high ? low : high;
    previous_ = x[k];
    y[k] = level_;
  }
}

namespace RingModulatorDetails {

namespace {
// The diode: saturation 2e-10 A, emission 2.19, thermal voltage 0.026 V, on v = -1 .. 1.
struct RingDiodeCurve {
  std::array<float, kDiodeKnots> v, i;
};
const RingDiodeCurve& RingDiodes() {
  static const RingDiodeCurve curve = [] {
    RingDiodeCurve built;
    for (std::size_t k = 0; k < kDiodeKnots; ++k) {
      // Computing each knot from its index keeps rounding from building up: knot 0 is -1 V, knot
      // 50 is 0 V and knot 100 is 1 V, at about 8.5 mA.
      const long double v = -1.0L + 0.02L * static_cast<long double>(k);
      const double i = 2e-10 * (std::exp(static_cast<double>(v) / (2.19 * 0.026)) - 1.0) -
                       1.5e-5 * std::exp(-(static_cast<double>(v) + 60.0) / 0.026);
      built.v[k] = static_cast<float>(v);
      built.i[k] = static_cast<float>(i);
    }
    return built;
  }();
  return curve;
}
}  // namespace

void Solver::Build(float sampleRate, float resistance) {
  constexpr float kCapacitor = 1e-6f;
  const float b = 1.0f / (resistance * kCapacitor);
  const float a = -b, c = -1.0f / kCapacitor, d = 1.0f, f = 0.0f;
  const float twice = 2.0f * sampleRate;
  ad = (twice + a) / (twice - a);
  bd = b / (twice - a);
  cd = c / (twice - a);
  // Volts the diode voltage shifts per ampere in the same sample, about -10.4 at 48 kHz and
  // 23642.5 ohms.
  k = d * cd + f;
  const RingDiodeCurve& diodes = RingDiodes();
  // With k folded in, Step looks the current up from p = v - k i, which it knows beforehand, and
  // needs no iteration. As k is negative and current rises with v, each p has a single solution.
  spline.Build(diodes.v.data(), diodes.i.data(), kDiodeKnots, AudioMath::SplineKnots::kArbitrary,
               k);
  x1 = u1 = i1 = 0.0f;
}

}  // namespace RingModulatorDetails

void RingModulator::Process() {
  // Has to come first, because it fills the capacitor voltage read below. For u = 1 and w = 0.25,
  // a control of 1 gives -0.75 and -1 gives 0.75.
  Switch();
  const float* u = in_->GetData();
  const float* control = control_->GetData();
  const float* w = w_->GetData();
  float* out = out_->GetData();
  const std::uint32_t n = CurrentFrames();
  for (std::uint32_t k = 0; k < n; ++k) out[k] = -(u[k] - w[k]) * control[k];
}

}  // namespace AudioEngine
