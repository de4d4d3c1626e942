/*
 * Computes the input filter coefficients of four preamp models from gain, volume and sample rate.
 * Each Make lists its stage functions, and MakeStageMappers wraps them as mappers in that order.
 * When a mapper is asked for coefficients, its stage reads the knob laws it needs, then either
 * fills an analogue section for Bilinear or writes the digital coefficients directly. The JCM900
 * and EasyBass stages follow the gain knob alone, the Supro and THD stages the volume knob alone.
 * Nothing is cached between calls.
 */
#include "engine/models/preamp/PreampSplineModels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>

#include "engine/framework/StaticTables.h"

namespace AudioEngine::VL1 {

using BiquadFilterDetails::CoeffsS;
using BiquadFilterDetails::CoeffsZ;

namespace {

// One section's digital coefficients from (gain, volume, rate); analogue sections apply the
// bilinear transform inside the function.
class SplineModelStageMapper : public PreampFilterZMapper {
 public:
  using Stage = CoeffsZ<float> (*)(float gain, float volume, float sampleRate);
  explicit SplineModelStageMapper(Stage stage) : stage_(stage) {}
  CoeffsZ<float>& Map(CoeffsZ<float>& out, float gain, float volume,
                      float sampleRate) const override {
    return out = stage_(gain, volume, sampleRate);
  }

 private:
  Stage stage_;
};

// The comma fold runs left to right, so the order of the template arguments is the order of the
// sections.
template <SplineModelStageMapper::Stage... Stages>
PreampFilterZMappers MakeStageMappers() {
  PreampFilterZMappers mappers;
  (mappers.push_back(std::make_unique<SplineModelStageMapper>(Stages)), ...);
  return mappers;
}

CoeffsZ<float> Bilinear(const CoeffsS<float>& s, float sampleRate) {
  CoeffsZ<float> z;
  return BiquadFilterDetails::CoeffsSToZBilinear::Map(z, s, sampleRate);
}

// Only the undelayed input term is non-zero, so the section is a plain multiplication without
// memory.
CoeffsZ<float> PureGain(double factor) {
  return {static_cast<float>(factor), 0.0f, 0.0f, 0.0f, 0.0f};
}

// Each halving of the knob costs 20 dB: g^(log2 10), the exponent rounded to single precision.
CoeffsZ<float> AudioTaperGain(float gain, float, float) {
  // Gain 1 gives 1, 0.5 gives 0.1 (-20 dB) and 0 gives 0, which is silence.
  return PureGain(std::pow(static_cast<double>(gain), 3.321928024291992));
}

float AngularSingle(float hz) {
  return static_cast<float>(2.0 * static_cast<double>(Constants::kPi) * hz);
}

// s^2 / (s + w)^2 at a corner of `hz`.
CoeffsS<float> DoubleHighPass(float hz) {
  const float w = AngularSingle(hz);
  CoeffsS<float> s;
  s.B2 = 1.0f;
  s.A0 = w * w;
  s.A1 = w + w;
  s.A2 = 1.0f;
  return s;
}

}  // namespace

// Needs at least two points, and neighbouring x values must differ because the slope divides by
// their distance. The bisection ends with lo and hi adjacent; an x exactly on an inner breakpoint
// uses the segment that starts there. An x beyond either end leaves lo at the first or last
// segment, which is then extended.
float EvaluateKnobLaw(std::span<const KnobLawPoint> points, float x) {
  const std::size_t n = points.size();
  std::size_t lo = 0;
  if (n >= 3) {
    std::size_t hi = n - 1;
    while (hi - lo > 1) {
      const std::size_t mid = (lo + hi) / 2;
      if (points[mid].x > x)
        hi = mid;
      else
        lo = mid;
    }
  }
  const KnobLawPoint& a = points[lo];
  const KnobLawPoint& b = points[lo + 1];
  return a.y + (b.y - a.y) / (b.x - a.x) * (x - a.x);
}

namespace PreampSuproLate50sDetails {

// Worked out in double because the A2 terms nearly cancel near the top: at v = 0.999 about 3084
// remains from terms of some 2.8 million. B2 is close to 8.5e9 v (1 - v), so it vanishes towards
// both ends, while B1 grows in proportion to v.
CoeffsS<float> VolumeStage(float, float volume) {
  // At full volume the s^2 term of the denominator cancels (it would even turn slightly
  // negative), so the pot law stops at 0.999.
  const double v = std::min(volume, 0.999f);
  CoeffsS<float> s;
  s.B0 = 0.0f;
  s.B1 = static_cast<float>(3.410057291e13 * v);
  s.B2 = static_cast<float>(8.525143377e9 * v - 8.525143456e9 * v * v);
  s.A0 = 2.2810509312e11f;
  s.A1 = static_cast<float>(1.2404662528e10 - 5.702627138e7 * v);
  s.A2 = static_cast<float>(2.355954219e5 + 2.615718083e6 * v - 2.851313644e6 * v * v);
  return s;
}

namespace {
CoeffsZ<float> SuproVolumeStageZ(float gain, float volume, float sampleRate) {
  return Bilinear(VolumeStage(gain, volume), sampleRate);
}
}  // namespace

PreampFilterZMappers Mappers::Make() { return MakeStageMappers<SuproVolumeStageZ>(); }

}  // namespace PreampSuproLate50sDetails

namespace PreampMarshallJcm900Details {

namespace {

// Breakpoints shared by all the tables below: entry i of a table belongs to entry i here. The
// spacing is uneven, with a narrow step from 10 to 11 (gain 0.5 to 0.55) where P1, F, R and G
// change sharply.
constexpr std::array<float, 8> kJcmKnobX = {0, 1, 3, 9, 10, 11, 18, 20};

struct JcmKnobTable {
  std::array<float, 8> y;
  float At(float x) const {
    std::array<KnobLawPoint, 8> points;
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = {kJcmKnobX[i], y[i]};
    return EvaluateKnobLaw(points, x);
  }
};

constexpr JcmKnobTable kJcmH{{10, 25, 20, 8, 8, 5, 10, 10}};
constexpr JcmKnobTable kJcmZ0{{65, 65, 80, 85, 85, 85, 85, 100}};
constexpr JcmKnobTable kJcmZ1{{80, 800, 700, 850, 800, 1000, 1000, 1000}};
constexpr JcmKnobTable kJcmP0{{20, 300, 300, 350, 400, 400, 380, 400}};
constexpr JcmKnobTable kJcmP1{{5000, 3900, 3300, 3300, 3300, 1400, 1400, 1400}};
// At gain 0.525, x is 10.5 and the segment from 10 to 11 gives 8500 + 6300 x 0.5 = 11650 Hz.
constexpr JcmKnobTable kJcmF{{8400, 8400, 8600, 8000, 8500, 14800, 14900, 16700}};
// Must stay at or above 0 dB: a negative R makes m exceed 1 and the square root in
// JcmResonantLowPass NaN.
constexpr JcmKnobTable kJcmR{{0.2f, 0.2f, 0.3f, 0.25f, 0.1f, 3.5f, 3.5f, 7.5f}};
constexpr JcmKnobTable kJcmG{{14.1f, 10.31f, 9.37f, 8.86f, 9.21f, 2.31f, 0.55f, 0.6f}};

CoeffsZ<float> JcmHighPass(float gain, float, float sampleRate) {
  return Bilinear(DoubleHighPass(KnobLawsAt(gain).h), sampleRate);
}

// Unity towards high frequencies, with a DC gain of Z0 Z1 / (P0 P1): at gain 0 that is 65 x 80 /
// (20 x 5000) = 0.052, about -25.7 dB.
CoeffsZ<float> JcmShelves(float gain, float, float sampleRate) {
  const KnobLaws k = KnobLawsAt(gain);
  const float wz0 = AngularSingle(k.z0), wz1 = AngularSingle(k.z1);
  const float wp0 = AngularSingle(k.p0), wp1 = AngularSingle(k.p1);
  CoeffsS<float> s;
  s.B0 = wz0 * wz1;
  s.B1 = wz0 + wz1;
  s.B2 = 1.0f;
  s.A0 = wp0 * wp1;
  s.A1 = wp0 + wp1;
  s.A2 = 1.0f;
  return Bilinear(s, sampleRate);
}

// A second-order low-pass at F whose resonance peak stands R dB above its pass band, times G dB.
// r is the root of 4 r^4 - 4 r^2 + m = 0 (m = 10^(-R/10)) that gives that peak; Q = 1 / (2 r).
CoeffsZ<float> JcmResonantLowPass(float gain, float, float sampleRate) {
  const KnobLaws k = KnobLawsAt(gain);
  const double level = std::pow(10.0, 0.05 * k.g);
  const double m = std::pow(10.0, -0.1 * k.r);
  const double q = std::sqrt(1.0 - m);
  const double o = std::sqrt((1.0 + q) / 2.0), u = std::sqrt((1.0 - q) / 2.0);
  // Picks the root not above sqrt(1/2), as only that one has a resonance peak. For R = 3.5, m =
  // 0.447 and q = 0.744, so r = 0.358 and Q is about 1.4.
  const double r = 1.0 - 2.0 * o * o >= 0.0 ? o : (1.0 - 2.0 * u * u >= 0.0 ? u : o);
  // The angle is taken against the rate itself, as the model was tuned.
  const double w = 2.0 * static_cast<double>(Constants::kPi) * k.f / sampleRate;
  const double alpha = r * std::sin(w);
  const double norm = 1.0 / (1.0 + alpha);
  // Both sums of coefficients at DC contain 1 - cos(w), which cancels and leaves exactly `level`
  // as the DC gain.
  const double low = (1.0 - std::cos(w)) * norm * level;
  return {static_cast<float>(0.5 * low), static_cast<float>(low), static_cast<float>(0.5 * low),
          static_cast<float>(-2.0 * std::cos(w) * norm), static_cast<float>((1.0 - alpha) * norm)};
}

}  // namespace

KnobLaws KnobLawsAt(float gain) {
  const float x = 20.0f * gain;
  // Filled by position into eight floats, so this order must match the fields of KnobLaws; a swap
  // would still compile.
  return {kJcmH.At(x),  kJcmZ0.At(x), kJcmZ1.At(x), kJcmP0.At(x),
          kJcmP1.At(x), kJcmF.At(x),  kJcmR.At(x),  kJcmG.At(x)};
}

PreampFilterZMappers Mappers::Make() {
  return MakeStageMappers<AudioTaperGain, JcmHighPass, JcmShelves, JcmResonantLowPass>();
}

}  // namespace PreampMarshallJcm900Details

namespace PreampTHDBivalveDetails {

namespace {

// The breakpoints are the whole numbers 0 to 10, so the index of an entry is also its x.
struct ThdKnobTable {
  std::array<float, 11> y;
  float At(float x) const {
    std::array<KnobLawPoint, 11> points;
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = {static_cast<float>(i), y[i]};
    return EvaluateKnobLaw(points, x);
  }
};

constexpr ThdKnobTable kThdT0{
    {92.53f, 92.53f, 86.82f, 84.84f, 83.86f, 82.32f, 82.32f, 80.71f, 78.08f, 77.44f, 81.22f}};
constexpr ThdKnobTable kThdT1{{20, 20, 20, 20, 20, 15, 15, 15, 15, 10, 10}};
constexpr ThdKnobTable kThdT2a{{4800, 4800, 4200, 4000, 3200, 2500, 2500, 2000, 2400, 2400, 2900}};
constexpr ThdKnobTable kThdT2b{
    {16000, 16000, 14000, 12000, 14000, 15000, 15000, 15000, 9500, 9000, 12000}};

// Offsets the large loss of the unnormalised ThdLowPass. At volume 0 that section has a DC gain of
// about -86.8 dB, which the 92.53 dB here turns into a net +5.7 dB.
CoeffsZ<float> ThdMakeUp(float, float volume, float) {
  return PureGain(std::pow(10.0, KnobCurvesAt(volume).t0 / 20.0));
}

CoeffsZ<float> ThdHighPass(float, float volume, float sampleRate) {
  return Bilinear(DoubleHighPass(KnobCurvesAt(volume).t1), sampleRate);
}

// Two real poles and a real zero at 22 kHz, not normalised.
CoeffsZ<float> ThdLowPass(float, float volume, float sampleRate) {
  const KnobCurves k = KnobCurvesAt(volume);
  const float wa = AngularSingle(k.t2a), wb = AngularSingle(k.t2b);
  CoeffsS<float> s;
  s.B0 = AngularSingle(22000.0f);
  s.B1 = 1.0f;
  s.B2 = 0.0f;
  s.A0 = wa * wb;
  s.A1 = wa + wb;
  s.A2 = 1.0f;
  return Bilinear(s, sampleRate);
}

// The linear volume itself, the section that makes the bank silent at volume 0 despite the make-up
// gain.
CoeffsZ<float> ThdVolume(float, float volume, float) { return PureGain(volume); }

}  // namespace

// Volume 0.45 reads at x = 4.5, so T1 lies halfway between 20 and 15, at 17.5 Hz.
KnobCurves KnobCurvesAt(float volume) {
  const float x = 10.0f * volume;
  return {kThdT0.At(x), kThdT1.At(x), kThdT2a.At(x), kThdT2b.At(x)};
}

PreampFilterZMappers Mappers::Make() {
  return MakeStageMappers<ThdMakeUp, ThdHighPass, ThdLowPass, ThdVolume>();
}

}  // namespace PreampTHDBivalveDetails

namespace PreampEasyBassDetails {

PreampFilterZMappers Mappers::Make() { return MakeStageMappers<AudioTaperGain>(); }

}  // namespace PreampEasyBassDetails

}  // namespace AudioEngine::VL1
