/*
 * Turns analogue filter prototypes into the coefficients of the delay's filters, and a control
 * voltage with a knob position into the ratio that scales the read delay. Update and Redesign both
 * end in MemoryManBilinear and replace coefficients only, so a filter's past samples carry on
 * through a change. The voltage laws are built once in the constructor and then only read.
 */
#include "engine/models/stomps/MemoryMan.h"

#include <cmath>
#include <numbers>

namespace AudioEngine::VL2 {

namespace MemoryManTraitsDetails {

namespace {

// (s^0, s^1, s^2) prototypes to z by the bilinear transform with k = 2 fs; a first-order pair
// (no s^2 terms) stays first order.
void MemoryManBilinear(double rate, const std::array<double, 3>& num,
                       const std::array<double, 3>& den, std::array<float, 3>& b,
                       std::array<float, 3>& a) {
  const double k = 2.0 * rate;
  std::array<double, 3> zb{}, za{};
  // The general formulas would give a first-order pair a common factor 1 + z^-1, a pole on the
  // unit circle that cancels only as far as rounding allows.
  if (num[2] == 0.0 && den[2] == 0.0) {
    zb = {num[0] + num[1] * k, num[0] - num[1] * k, 0.0};
    za = {den[0] + den[1] * k, den[0] - den[1] * k, 0.0};
  } else {
    zb = {num[0] + num[1] * k + num[2] * k * k, 2.0 * (num[0] - num[2] * k * k),
          num[0] - num[1] * k + num[2] * k * k};
    za = {den[0] + den[1] * k + den[2] * k * k, 2.0 * (den[0] - den[2] * k * k),
          den[0] - den[1] * k + den[2] * k * k};
  }
  // Makes a[0] equal 1, which MemoryManFilter::Step relies on, since it never reads that entry.
  for (int i = 0; i < 3; ++i) {
    b[i] = static_cast<float>(zb[i] / za[0]);
    a[i] = static_cast<float>(za[i] / za[0]);
  }
}

// Offsets the frequency warping of the bilinear transform: 4825 Hz at 48 kHz gives about 31366
// rad/s instead of 30316. `frequency` must stay below rate / 2, where the tangent has its pole.
double MemoryManPrewarp(double rate, double frequency) {
  return 2.0 * rate * std::tan(std::numbers::pi * frequency / rate);
}

}  // namespace

void MemoryManFilter::Update() {
  const double rate = SampleRate();
  if (!design_ || rate <= 0.0) return;
  std::array<double, 3> num{}, den{};
  design_(rate, num, den);
  MemoryManBilinear(rate, num, den, b_, a_);
}

// The band-pass peaks at gain 1, near 339 Hz, so the loop gain is set by the feedback scale alone.
void FeedbackDesign(double rate, std::array<double, 3>& num, std::array<double, 3>& den) {
  const double w1 = MemoryManPrewarp(rate, 28.4), w2 = MemoryManPrewarp(rate, 4037.0);
  num = {0.0, w1 + w2, 0.0};
  den = {w1 * w2, w1 + w2, 1.0};
}

void AntialiasDesign(double rate, std::array<double, 3>& num, std::array<double, 3>& den) {
  const double w1 = MemoryManPrewarp(rate, 1843.0), w2 = MemoryManPrewarp(rate, 4825.0);
  num = {w1 * w2, 0.0, 0.0};
  den = {w1 * w2, w1 + w2, 1.0};
}

void LfoSmoother::Redesign() {
  const double rate = SampleRate();
  if (!depth_ || rate <= 0.0) return;
  const float depth = depth_->GetValue();
  // Stays positive over the Depth range (0.1815 s at 0.5, 0.0165 s at 1), which keeps the pole
  // stable.
  const float tau = 0.2365f - 0.22f * depth * depth;
  MemoryManBilinear(rate, {1.0, 0.0, 0.0}, {1.0, tau, 0.0}, b_, a_);
}

}  // namespace MemoryManTraitsDetails

namespace {

std::shared_ptr<const AudioMath::SplineCubicDouble> MemoryManLaw(const double* points,
                                                                 std::uint32_t count,
                                                                 double slopeFirst,
                                                                 double slopeLast) {
  AudioMath::CurveDouble curve;
  curve.SetUniform(points, count, -9.1, -9.1 + 0.1 * (count - 1));
  return std::make_shared<const AudioMath::SplineCubicDouble>(
      AudioMath::SplineCubicDouble::Clamped(curve, slopeFirst, slopeLast));
}

}  // namespace

MemoryManRatio::MemoryManRatio() {
  // Measured from -9.1 V in steps of 0.1 V, at the knob's middle and its end.
  constexpr double kHalf[] = {1.0,       0.9895229, 0.9779475, 0.9685839, 0.9582673,
                              0.9492146, 0.9402823, 0.9330903, 0.931701};
  constexpr double kFull[] = {1.0, 0.9699056, 0.9431044, 0.919485, 0.8971817, 0.8828841, 0.8806695};
  half_ = MemoryManLaw(kHalf, 9, -0.1047706, 0.001209);
  full_ = MemoryManLaw(kFull, 7, -0.3009442, 0.0029925);
}

double MemoryManRatio::Law(int point, double volts) const {
  // Gives 0.84191662 + 0.15808338 = 1 at -9.1 V, where both tables also start at 1, so Depth 0
  // leaves the delay unmodulated at every knob position.
  if (point == 0) return 0.84191662 - 0.0173718 * volts;
  return (point == 1 ? half_ : full_)->Evaluate(volts);
}

double MemoryManRatio::operator()(double volts, double knob) const {
  const double position = std::clamp(knob, 0.0, 1.0);
  // Knob 0.75 gives low 1 and h 0.5, an equal mix of laws 1 and 2. Knob 1 also keeps low at 1, so
  // no law past 2 is asked for.
  const int low = position < 0.5 ? 0 : 1;
  const double h = (position - 0.5 * low) * 2.0;
  return Law(low + 1, volts) * h + Law(low, volts) * (1.0 - h);
}

}  // namespace AudioEngine::VL2
