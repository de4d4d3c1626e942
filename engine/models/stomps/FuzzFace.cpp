/*
 * Computes what the stages of the fuzz stomp run on: coefficients for its two filters, the
 * junction's per-sample solution, the bias mix and the spline of the amplifier curve. A parameter
 * change recomputes only the filter it belongs to, while a rate change also rebuilds the
 * junction's curve. The junction processes with what Rebuild left in discrete_ and curve_, so a
 * positive sample rate has to come first.
 */
#include "engine/models/stomps/FuzzFace.h"

#include <cmath>
#include <vector>

namespace AudioEngine::VL2::FuzzFaceTraitsDetails {

namespace {
// A table with fewer than 1001 values would still compile, with zeros filling the end.
constexpr std::array<float, kCurveCount> kFuzzFaceIVbe = {
#include "engine/models/stomps/data/FuzzFaceIVbe.inc"
};
constexpr std::array<double, kCurveCount> kFuzzFaceClip = {
#include "engine/models/stomps/data/FuzzFaceClip.inc"
};
// The shelf by tenths of "Fuzz".
constexpr std::array<float, 11> kFuzzShelfGainDb = {0.0f, 0.6f, 1.3f, 2.0f, 2.8f, 3.7f,
                                                    4.8f, 5.9f, 7.2f, 8.7f, 10.6f};
constexpr std::array<float, 11> kFuzzShelfCornerHz = {100.0f, 78.7f, 42.5f, 29.7f, 23.4f, 19.9f,
                                                      17.4f,  16.1f, 15.1f, 14.7f, 14.9f};
}  // namespace

const std::array<float, kCurveCount>& IVbeTable() { return kFuzzFaceIVbe; }
const std::array<double, kCurveCount>& ClipTable() { return kFuzzFaceClip; }

std::array<float, 2> FilterPre::Shelf(float fuzz) {
  const float z = fuzz * 10.0f;
  const auto n = static_cast<std::int32_t>(z);
  // The last entry has no right-hand neighbour, so 1.0 and above return it without interpolating.
  if (n >= 10) return {kFuzzShelfGainDb[10], kFuzzShelfCornerHz[10]};
  const std::size_t k = n < 0 ? 0 : static_cast<std::size_t>(n);
  // For "Fuzz" 0.25, z is 2.5, k is 2 and w is 0.5, giving 1.65 dB and 36.1 Hz.
  const float w = z - static_cast<float>(k);
  return {(1.0f - w) * kFuzzShelfGainDb[k] + w * kFuzzShelfGainDb[k + 1],
          (1.0f - w) * kFuzzShelfCornerHz[k] + w * kFuzzShelfCornerHz[k + 1]};
}

void FilterPre::UpdateCoefficients() {
  const float rate = SampleRate();
  if (!fuzz_ || rate <= 0.0f) return;
  const std::array<float, 2> shelf = Shelf(fuzz_->GetValue());
  const float omega = 2.0f * std::tan(Constants::kPi * shelf[1] / rate);
  const float k = (1.0f - std::sin(omega)) / std::cos(omega);
  const float a = std::pow(10.0f, shelf[0] / 20.0f);
  const float level = level_->GetValue();
  Coefficients z;
  // At DC the gain is (b0 + b1) / (1 + a1) = level; at half the rate it is level x a.
  z.b0 = level / 2.0f * (1.0f + a + k * a - k);
  z.b1 = level / 2.0f * (1.0f - a - k * a - k);
  z.b2 = 0.0f;
  z.a1 = -k;
  z.a2 = 0.0f;
  SetCoefficients(z);
}

void KMethodJunction::BindPorts() {
  in_ = FindInput("In");
  outW_ = FindOutput("OutW");
  outX_ = FindOutput("OutX");
  outY_ = FindOutput("OutY");
}

// Serves the in-place case too: the bias stage still needs the FilterPre output after this module
// has run, so it must not be overwritten.
void KMethodJunction::CreateOutputsBuffered() {
  const auto frames = static_cast<std::uint32_t>(BlockSize());
  for (const char* name : {"OutW", "OutX", "OutY"})
    AddBufferedOutput(OutputBuffered(frames, name, ""));
}

void KMethodJunction::Rebuild() {
  const float rate = SampleRate();
  if (rate <= 0.0f) return;
  KMethodDetails::Continuous2 system;
  system.c = {{454545.47f, 0.0f}};
  system.d = {{-1.0f, 0.0f}};
  system.e = 1.0f;
  // The scalar system in the first element of the 2-by-2 kit; the second row is inert.
  system.a.m[3] = -1.0f;
  KMethodDetails::Discretise(system, rate, discrete_);
  std::array<float, kCurveCount> v;
  for (std::size_t k = 0; k < kCurveCount; ++k)
    v[k] = static_cast<float>(-1.0 + static_cast<double>(k) / (kCurveCount - 1));
  // The curve is sheared by K, which depends on the rate, so it maps p straight to the current and
  // no iteration is needed per sample.
  curve_.Build(v.data(), IVbeTable().data(), kCurveCount, discrete_.k);
  state_ = {};
}

void KMethodJunction::ProcessScalar() {
  constexpr float kGuard = 1e-18f;
  const float* u = in_->GetData();
  float* w = outW_->GetData();
  float* x = outX_->GetData();
  float* y = outY_->GetData();
  const float cd = discrete_.cd.v[0], ad = discrete_.ad.m[0], bd = discrete_.bd.v[0];
  const float k = discrete_.k;
  const std::uint32_t n = CurrentFrames();
  State s = state_;
  for (std::uint32_t j = 0; j < n; ++j) {
    // t is the part of the new capacitor voltage known before the current is; the rest is cd x i.
    const float t = ad * s.x + bd * (u[j] + s.u1) + cd * s.i1;
    const float p = u[j] - t;
    const float i = curve_.Evaluate(p);
    // Values far below 1e-18 vanish in the sum and leave 0, so the state cannot linger in
    // subnormals; ordinary voltages pass unchanged.
    s.x = ((t + cd * i) + kGuard) - kGuard;
    s.u1 = u[j];
    s.i1 = i;
    w[j] = s.x;
    // With K = -Cd this equals u - x, the junction voltage.
    x[j] = p + k * i;
    y[j] = i;
  }
  state_ = s;
}

void BiasControl::CreateInputs() {
  AddInput(Port("InBias", ""), "InBias");
  AddInput(Port("In", ""), "In");
}

void BiasControl::BindPorts() {
  in_ = FindInput("In");
  inBias_ = FindInput("InBias");
  out_ = FindOutput("Out");
}

void BiasControl::ProcessScalar() {
  constexpr float kShift = -0.313f;
  const float bias = bias_->GetValue();
  const float* x = in_->GetData();
  const float* c = inBias_->GetData();
  float* y = out_->GetData();
  const std::uint32_t n = CurrentFrames();
  // At rest c is 0.313, so the shift is 0.313 whatever the bias; with c at 0.413 and bias 0.5 it
  // is 0.363.
  for (std::uint32_t j = 0; j < n; ++j) y[j] = x[j] - (bias * (c[j] + kShift) - kShift);
}

const AudioMath::SplineCubicDouble& ClipCurve::Spline() {
  static const AudioMath::SplineCubicDouble spline = [] {
    AudioMath::CurveDouble curve;
    curve.SetUniform(ClipTable().data(), kCurveCount, -1.0, 0.0);
    return AudioMath::SplineCubicDouble::Natural(curve, AudioMath::SegmentLookup::kGrid);
  }();
  return spline;
}

void FilterOut::UpdateCoefficients() {
  const float rate = SampleRate();
  if (!volume_ || rate <= 0.0f) return;
  const double c = 2.0 * rate;
  const double w = c * std::tan(20.0 * Constants::kPi / rate);
  const double h = w + c;
  const double gain = 2.57 * volume_->GetValue();
  Coefficients z;
  z.b0 = static_cast<float>(gain * c / h);
  // Negating the rounded b0 makes the two cancel exactly, so the curve's constant rest voltage is
  // blocked.
  z.b1 = -z.b0;
  z.b2 = 0.0f;
  z.a1 = static_cast<float>((w - c) / h);
  z.a2 = 0.0f;
  SetCoefficients(z);
}

}  // namespace AudioEngine::VL2::FuzzFaceTraitsDetails
