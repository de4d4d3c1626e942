/*
 * Turns the gain and volume knobs into filter coefficients for the preamp models, and holds one
 * clip curve. Each model's Make lists its mappers in section order; the bank later calls Map on
 * them by index. Most sections start as an analogue prototype in powers of s, with corners in
 * rad/s, which the bilinear transform converts for the current sample rate. Prototypes assign just
 * their nonzero terms, so they count on CoeffsS starting at zero. Sections run in series, so their
 * gains multiply.
 */
#include "engine/models/preamp/PreampModels.h"

#include <cmath>
#include <memory>

#include "engine/framework/StaticTables.h"
#include "engine/models/stomps/FilterPeak.h"

namespace AudioEngine::VL1 {

using BiquadFilterDetails::CoeffsS;
using BiquadFilterDetails::CoeffsZ;

// The body is defined in this source file, so a prototype first used with this class in another
// source file would not link.
template <CoeffsS<float> (*Prototype)(float, float)>
CoeffsZ<float>& PrototypeMapper<Prototype>::Map(CoeffsZ<float>& out, float gain, float volume,
                                                float sampleRate) const {
  return BiquadFilterDetails::CoeffsSToZBilinear::Map(out, Prototype(gain, volume), sampleRate);
}

namespace {

// A peaking section fixed at construction; reads neither knob.
class PeakMapper : public PreampFilterZMapper {
 public:
  PeakMapper(float f0, float q, float gainDb) : peak_{f0, q, gainDb} {}
  CoeffsZ<float>& Map(CoeffsZ<float>& out, float, float, float sampleRate) const override {
    return peak_.Map(out, sampleRate);
  }

 private:
  FilterPeakDetails::PeakDecibelToCoeffsZ peak_;
};

// The comma fold runs left to right, so the order of the template arguments is the section order.
// Mappers are pushed one by one because a vector cannot copy unique_ptrs out of an initializer
// list.
template <CoeffsS<float> (*... Prototypes)(float, float)>
PreampFilterZMappers MakeMappers() {
  PreampFilterZMappers mappers;
  (mappers.push_back(std::make_unique<PrototypeMapper<Prototypes>>()), ...);
  return mappers;
}

// The 70 Hz (pi taken as 3.1415) second-order high-pass with Q = 1/1.42, scaled by the divider
// of a 1 MOhm volume pot and `boost`.
CoeffsS<float> DividerLowCut(float volume, double boost) {
  const double ra = 1000000.0 * volume, rb = 1000000.0 * (1.0 - volume);
  // ra + rb is 1 MOhm, so r comes to 15 * volume: 7.5 at half volume. With s squared alone in the
  // numerator, boost * r is the gain well above the corner.
  const float r = static_cast<float>(15.0 * ra / (rb + ra));
  CoeffsS<float> s;
  // At volume 0 the divider is 0/0: the section is silent.
  s.B2 = std::isfinite(r) ? static_cast<float>(boost * r) : 0.0f;
  s.A0 = 193432.828125f;
  s.A1 = 624.530212f;
  s.A2 = 1.0f;
  return s;
}

// g (s + w(z1)) (s + w(z2)) / ((s + w(p1)) (s + w(p2))), frequencies in Hz.
CoeffsS<float> ZeroPole(float z1, float z2, float p1, float p2, float g) {
  const float pi2 = 2.0f * Constants::kPi;
  const float wz1 = pi2 * z1, wz2 = pi2 * z2, wp1 = pi2 * p1, wp2 = pi2 * p2;
  CoeffsS<float> s;
  s.B0 = g * wz1 * wz2;
  s.B1 = g * (wz1 + wz2);
  s.B2 = g;
  s.A0 = wp1 * wp2;
  s.A1 = wp1 + wp2;
  s.A2 = 1.0f;
  return s;
}

// Writes digital coefficients straight from a function of (gain, volume).
template <CoeffsZ<float> (*Digital)(float gain, float volume)>
class DigitalMapper : public PreampFilterZMapper {
 public:
  // The sample rate is ignored, which suits plain gains; a section with a corner frequency would
  // shift with the rate.
  CoeffsZ<float>& Map(CoeffsZ<float>& out, float gain, float volume, float) const override {
    return out = Digital(gain, volume);
  }
};

// The identity section, replacing a mapped section whose numerator equals its denominator to
// single precision (coefficients of order 1 agreeing within 1e-6): the
// biquad's recurrence would otherwise let rounding build up in a cancelled pole at z = 1.
class PassMapper : public PreampFilterZMapper {
 public:
  explicit PassMapper(CoeffsS<float> (*prototype)(float, float)) : prototype_(prototype) {}
  CoeffsZ<float>& Map(CoeffsZ<float>& out, float gain, float volume,
                      float sampleRate) const override {
    BiquadFilterDetails::CoeffsSToZBilinear::Map(out, prototype_(gain, volume), sampleRate);
    const float near = 1e-6f;
    // The tests cover all three numerator terms; if one is off by more than the tolerance, the
    // mapped coefficients stand.
    if (std::abs(out.b0 - 1.0f) <= near && std::abs(out.b1 - out.a1) <= near &&
        std::abs(out.b2 - out.a2) <= near)
      out = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    return out;
  }

 private:
  CoeffsS<float> (*prototype_)(float, float);
};

}  // namespace

namespace PreampVoxAC30Details {

// High-frequency gain is ra / rs: 250k / 318k, about 0.79, at half volume. At volume 0 the
// numerator vanishes and the section is silent. At volume 1 rb is 0, both s squared terms drop out
// and a first-order high-pass with gain 500k / 568k, about 0.88, remains.
CoeffsS<float> VolumeNetwork(float, float volume) {
  const auto ra = static_cast<float>(500000.0 * volume);
  const auto rb = static_cast<float>(500000.0 * (1.0 - volume));
  const float rs = ra + 68000.0f;
  CoeffsS<float> s;
  s.B1 = ra * 4.7e-10f;
  s.B2 = ra * rb * 4.7e-20f;
  s.A0 = 1.0f;
  s.A1 = rs * 4.7e-10f + rb * 1e-10f + rb * 4.7e-10f;
  s.A2 = rb * rs * 4.7e-20f;
  return s;
}

// A1 is 1.42 times the square root of A0, so Q is 1/1.42, about 0.70.
CoeffsS<float> LowCut(float, float) {
  CoeffsS<float> s;
  s.B2 = static_cast<float>(std::pow(10.0, 2.0));
  s.A0 = 98690.21875f;
  s.A1 = 446.09299f;
  s.A2 = 1.0f;
  return s;
}

PreampFilterZMappers Mappers::Make() { return MakeMappers<VolumeNetwork, LowCut>(); }

}  // namespace PreampVoxAC30Details

namespace PreampFenderDeluxe65BrightDetails {

// The pieces join without a step. The knee leaves -0.5 with slope 1, since 1.1 * 0.909 is 1, and
// reaches its limit with slope 0, where the sine's argument is pi/2. For example, -1 gives -0.5 -
// 1.1 * sin(0.4545), about -0.98. A NaN fails every comparison and comes out as -1.6.
float ClipFunction::operator()(float x) const {
  if (x > 0.0f)
    return x < 1.57079637f ? static_cast<float>(std::sin(static_cast<double>(x))) : 1.0f;
  if (x >= -0.5f) return x;
  if (x > -2.22787595f)
    return static_cast<float>(-0.5 - 1.10000002f * std::sin((x + 0.5) * -0.909090877f));
  return -1.60000002f;
}

// The factor is about 2.82, so half volume gives 7.5 * 2.82, about 21, in the pass band.
CoeffsS<float> VolumeLowCut(float, float volume) {
  return DividerLowCut(volume, std::pow(10.0, 0.45));
}

PreampFilterZMappers Mappers::Make() {
  PreampFilterZMappers mappers = MakeMappers<VolumeLowCut>();
  // Arguments are centre in Hz, Q and gain in dB. The 20 kHz centre below lies under half the
  // sample rate only for rates above 40 kHz.
  mappers.push_back(std::make_unique<PeakMapper>(380.0f, 0.7f, 3.0f));
  mappers.push_back(std::make_unique<PeakMapper>(20000.0f, 0.2f, 14.0f));
  return mappers;
}

}  // namespace PreampFenderDeluxe65BrightDetails

namespace PreampModernCleanDetails {

// The factor is about 4.47, so full volume gives 15 * 4.47, about 67, in the pass band.
CoeffsS<float> VolumeLowCut(float, float volume) {
  return DividerLowCut(volume, std::pow(10.0, 0.65));
}

PreampFilterZMappers Mappers::Make() { return MakeMappers<VolumeLowCut>(); }

}  // namespace PreampModernCleanDetails

namespace PreampFenderBassmanDetails {

CoeffsS<float> DcBlock(float, float) {
  const auto tau = static_cast<float>(1.0 / (static_cast<double>(Constants::kPi) * 20.0));
  CoeffsS<float> s;
  s.B1 = tau;
  s.A0 = 1.0f;
  s.A1 = tau;
  return s;
}

CoeffsS<float> VolumeLowPass(float, float volume) {
  const double beta = 0.94 * volume + 0.03;
  const double f = beta * beta * (16503.0f - 2347.0f * beta) - 14716.0f * beta + 7659.0f;
  const auto w = static_cast<float>(2.0 * Constants::kPi * f);
  CoeffsS<float> s;
  s.B0 = static_cast<float>(std::pow(10.0, 1.0) * w * w * volume);
  s.A0 = w * w;
  s.A1 = 2.0f * w;
  s.A2 = 1.0f;
  return s;
}

PreampFilterZMappers Mappers::Make() { return MakeMappers<DcBlock, VolumeLowPass>(); }

}  // namespace PreampFenderBassmanDetails

namespace PreampModernDistDetails {

// The numerator is the denominator without its constant term, times e, which blocks DC and leaves
// gain e at high frequencies. From gain 0 to 1, wg climbs from 333 Hz to about 1.2 kHz while wf
// falls from 8 kHz to about 5.3 kHz. At gain 0.5, e is about 316, or 50 dB.
CoeffsS<float> GainStage(float gain, float) {
  const double pi = Constants::kPi;
  const auto wg = static_cast<float>(std::pow(1.9, 2.0 * gain) * pi * 2.0 * 333.0);
  const auto wf = static_cast<float>(std::pow(1.5, -static_cast<double>(gain)) * pi * 16000.0);
  const double e = std::pow(10.0, 3.0 * gain) * 10.0;
  CoeffsS<float> s;
  s.B1 = static_cast<float>(e * (wf + wg));
  s.B2 = static_cast<float>(e);
  s.A0 = wf * wg;
  s.A1 = wf + wg;
  s.A2 = 1.0f;
  return s;
}

CoeffsS<float> LowCut(float, float) {
  CoeffsS<float> s;
  s.B2 = static_cast<float>(std::pow(10.0, 0.2));
  s.A0 = 171957.84375f;
  s.A1 = 588.8427734375f;
  s.A2 = 1.0f;
  return s;
}

CoeffsS<float> Peak(float gain, float) {
  // This is the reciprocal of the usual Q, which runs from 1.5 to 2.5, so the peak narrows as gain
  // rises.
  const auto q = static_cast<float>(1.0 / (gain + 1.5));
  CoeffsS<float> s;
  s.B0 = 157904352.0f;
  // At the centre the s squared and constant terms cancel, so the height is B1 / A1 = 0.3 * gain +
  // 1.6: 1.6 at gain 0, 1.9 at gain 1.
  s.B1 = static_cast<float>((0.3 * gain + 1.6) * q * 12566.0);
  s.B2 = 1.0f;
  s.A0 = 157904352.0f;
  s.A1 = static_cast<float>((1.0 / (gain + 1.5)) * 12566.0);
  s.A2 = 1.0f;
  return s;
}

PreampFilterZMappers Mappers::Make() { return MakeMappers<GainStage, LowCut, Peak>(); }

}  // namespace PreampModernDistDetails

namespace PreampSolidStateDistDetails {

namespace {
// Lifts the middle of the knob while keeping both ends: 0.5 becomes about 0.62. Gain must not be
// negative, since a fractional power would then be NaN.
double PotLaw(float gain) { return std::pow(static_cast<double>(gain), 0.699999988f); }
}  // namespace

// Height at the centre is B1 / A1 = 5.5, nearly 15 dB, with a Q of about 0.3.
CoeffsS<float> Peak(float, float) {
  CoeffsS<float> s;
  s.B0 = 157904352.0f;
  s.B1 = 228072.90625f;
  s.B2 = 1.0f;
  s.A0 = 157904352.0f;
  s.A1 = 41467.80078125f;
  s.A2 = 1.0f;
  return s;
}

CoeffsS<float> GainStage(float gain, float) {
  const float wc = Constants::kPi * 132.0f;
  // The fixed 3300 keeps r, and with it A2, above zero at full gain. The denominator factors into
  // (s + wc)(1 + r * 4.7e-7 * s): the second corner goes from about 3.3 Hz at gain 0 to 103 Hz at
  // gain 1, and the high-frequency gain from about 1.4 to 45.
  const double r = (1.0 - PotLaw(gain)) * 100000.0 + 3300.0;
  CoeffsS<float> s;
  s.B2 = static_cast<float>(std::pow(10.0, 0.2) * 0.04418000031591873);
  s.A0 = wc;
  s.A1 = static_cast<float>(r * wc * 4.70000003e-7f + 1.0);
  s.A2 = static_cast<float>(r * 4.70000003e-7f);
  return s;
}

// The outer terms are equal on both sides, so gain is 1 at both frequency extremes and B1 / A1 at
// the centre. At gain 1 that is 0.048598 / 0.001598, about 30, near 590 Hz. At gain 0, p is 0 and
// both sides match.
CoeffsS<float> MidBoost(float gain, float) {
  const auto p = static_cast<float>(PotLaw(gain) * 100000.0);
  const float d = p * 7.2897e-13f;
  CoeffsS<float> s;
  s.B0 = 1.0f;
  s.B1 = p * 4.7047e-7f + 0.001551f;
  s.B2 = d;
  s.A0 = 1.0f;
  s.A1 = static_cast<float>(PotLaw(gain) * 100000.0 * 4.7e-10f + 0.001551f);
  s.A2 = d;
  return s;
}

PreampFilterZMappers Mappers::Make() { return MakeMappers<Peak, GainStage, MidBoost>(); }

}  // namespace PreampSolidStateDistDetails

namespace PreampMesaDualRectifierDetails {

namespace {
CoeffsS<float> Shelf(float, float) { return ZeroPole(70, 100, 140, 140, 1); }
CoeffsS<float> LowDip(float, float) { return ZeroPole(25, 70, 20, 110, 1); }
CoeffsS<float> HighPass(float, float) { return ZeroPole(0, 0, 5, 25, 1); }
// Unity at DC, with poles at 2100 and 1500 Hz and a zero at 3000 Hz.
CoeffsS<float> LowPassWithZero(float, float) {
  const float pi = Constants::kPi;
  const float wa = pi * 6000.0f, wb = pi * 4200.0f, wc = pi * 3000.0f;
  CoeffsS<float> s;
  s.B0 = wb * wc;
  s.B1 = wb * wc / wa;
  s.A0 = s.B0;
  s.A1 = wb + wc;
  s.A2 = 1.0f;
  return s;
}
CoeffsS<float> TwoPoleLowPass(float, float) {
  const float pi = Constants::kPi;
  const float wa = pi * 5000.0f, wb = pi * 90000.0f;
  CoeffsS<float> s;
  s.B0 = wa * wb;
  s.A0 = s.B0;
  s.A1 = wa + wb;
  s.A2 = 1.0f;
  return s;
}
}  // namespace

CoeffsS<float> GainPot(float gain, float) {
  // The exponent is log2(10), so each halving of the knob divides t by ten: 0.5 gives 0.1. Gain 0
  // is read as 0.001, which leaves t near 1e-10 instead of exactly 0.
  const double x = gain == 0.0f ? 0.001 : gain;
  const double t = std::pow(x, 3.321928024291992);
  CoeffsS<float> s;
  s.B0 = static_cast<float>(1000000.0 * t);
  s.B1 = static_cast<float>(1081.4833 * t + 1000.0 * t - 1000.0 * t * t);
  s.B2 = static_cast<float>(1.0814832 * (t - t * t));
  s.A0 = 1519444.5f;
  s.A1 = static_cast<float>(1600.9277 + 1000.0 * t - 519.44446 * t - 1000.0 * t * t);
  // Equal s squared terms let the highest frequencies through at unity while DC gain is B0 / A0:
  // about 0.066 at gain 0.5 and 0.66 at gain 1. At gain 1 both terms are 0 and the section is
  // first order.
  s.A2 = s.B2;
  return s;
}

PreampFilterZMappers Mappers::Make() {
  // LowPassWithZero is listed twice on purpose of slope: the two sections in series double its
  // attenuation in dB.
  return MakeMappers<Shelf, LowDip, HighPass, LowPassWithZero, LowPassWithZero, TwoPoleLowPass,
                     GainPot>();
}

}  // namespace PreampMesaDualRectifierDetails

namespace PreampSolidStateCleanDetails {

namespace {
// Half volume gives 25000 / 27200, about 0.92; full volume stays just below 1, and volume 0 is
// silent.
CoeffsZ<float> Level(float, float volume) {
  const double v = 50000.0 * volume;
  return {static_cast<float>(v / (2200.0 + v)), 0.0f, 0.0f, 0.0f, 0.0f};
}
}  // namespace

// B0 and A0 differ by 220000, which is lost beside s terms above 1e23. The pole and zero then sit
// practically at s = 0, which maps to z = 1, so Make wraps this prototype in PassMapper.
CoeffsS<float> PassNetwork(float, float volume) {
  const double r = 50000.0 * (1.0 - volume);
  const double c = r + 6800.0;
  const double d = 2.2e19 * r + 1.496e23;
  const double e = 3.2912e14 * r;
  CoeffsS<float> s;
  s.B0 = static_cast<float>(c + 220000.0);
  s.B1 = static_cast<float>(d);
  s.B2 = static_cast<float>(e);
  s.A0 = static_cast<float>(c);
  s.A1 = s.B1;
  s.A2 = s.B2;
  return s;
}

CoeffsS<float> LowCut(float, float) {
  const float w0 = Constants::kPi * 132.0f;
  CoeffsS<float> s;
  s.B2 = static_cast<float>(0.4 * std::pow(10.0, 1.55));
  s.A0 = w0 * w0;
  s.A1 = 1.42f * w0;
  s.A2 = 1.0f;
  return s;
}

PreampFilterZMappers Mappers::Make() {
  PreampFilterZMappers mappers;
  mappers.push_back(std::make_unique<PassMapper>(PassNetwork));
  mappers.push_back(std::make_unique<PrototypeMapper<LowCut>>());
  mappers.push_back(std::make_unique<DigitalMapper<Level>>());
  return mappers;
}

}  // namespace PreampSolidStateCleanDetails

namespace PreampVintageCrunchDetails {

CoeffsS<float> GainStage(float gain, float) {
  const float c = 1e-9f, tc = 2.209e-4f, t2 = 2.209e-13f;
  // t stays within 0.3 to 0.9, so neither ra nor rb reaches zero and A2 stays positive.
  const double t = 0.3 + 0.6 * gain * gain;
  const auto ra = static_cast<float>(1000000.0 * t);
  const auto rb = static_cast<float>(1000000.0 * (1.0 - t));
  const double rs = static_cast<double>(ra) + rb + 470000.0;
  // k is the DC gain: about 7.3 at gain 0, 16.5 at 0.5 and 66 at 1. High-frequency gain is k * rs
  // / ra = 120 * t, from 36 to 108.
  const double k = 120.0 * t * ra / rs;
  CoeffsS<float> s;
  s.B0 = static_cast<float>(k * rs);
  s.B1 = static_cast<float>(k * rs * (static_cast<double>(c) * rb + tc));
  s.B2 = static_cast<float>(k * t2 * rs * rb);
  s.A0 = static_cast<float>(rs);
  s.A1 = static_cast<float>(static_cast<double>(c) * rb * (ra + 470000.0) +
                            static_cast<double>(tc) * ra + static_cast<double>(tc) * rb);
  s.A2 = static_cast<float>(static_cast<double>(t2) * ra * rb);
  return s;
}

// Zeros lie at 0 and 30 Hz, poles at about 40 and 128 Hz; gain settles at g, about 0.71, above
// them.
CoeffsS<float> DcBlock(float, float) {
  const double pi = Constants::kPi;
  const double g = std::pow(10.0, -0.15);
  CoeffsS<float> s;
  s.B1 = static_cast<float>(60.0 * pi * g);
  s.B2 = static_cast<float>(g);
  s.A0 = static_cast<float>(pi * 64337.921875);
  s.A1 = static_cast<float>(256.0 * pi + 251.32);
  s.A2 = 1.0f;
  return s;
}

// Gain is about 0.49 between roughly 8 and 720 Hz, then climbs to 1 above about 1.4 kHz.
CoeffsS<float> Shelf(float, float) {
  CoeffsS<float> s;
  s.B1 = 0.01034f;
  s.B2 = 2.2841059e-6f;
  s.A0 = 1.0f;
  s.A1 = 0.0209009f;
  s.A2 = 2.2841059e-6f;
  return s;
}

PreampFilterZMappers Mappers::Make() { return MakeMappers<GainStage, DcBlock, Shelf>(); }

}  // namespace PreampVintageCrunchDetails

namespace PreampFuzzDetails {

CoeffsS<float> GainStage(float gain, float) {
  const float pi = Constants::kPi;
  // wd is the moving low corner; wc stays at 10 kHz. As B0 is unset, DC is blocked, and g is the
  // gain at high frequencies.
  const float wd = 800.0f * pi * (2.0f * gain + 1.0f);
  const float wc = 20000.0f * pi;
  const auto g = static_cast<float>(std::pow(10.0, 3.0 * gain) * 10.0);
  CoeffsS<float> s;
  s.B1 = g * (wc + wd);
  s.B2 = g;
  s.A0 = wc * wd;
  s.A1 = wc + wd;
  s.A2 = 1.0f;
  return s;
}

CoeffsS<float> LowCut(float, float) {
  CoeffsS<float> s;
  s.B2 = static_cast<float>(std::pow(10.0, -0.9));
  s.A0 = 171957.84f;
  s.A1 = 588.84277f;
  s.A2 = 1.0f;
  return s;
}

// Height at the centre is B1 / A1 = gain + 2, and r is the reciprocal of Q, so the peak also
// narrows, from Q 1.5 to 2.5.
CoeffsS<float> Peak(float gain, float) {
  const float r = 1.0f / (gain + 1.5f);
  CoeffsS<float> s;
  s.B0 = 157904352.0f;
  s.B1 = 12566.0f * (gain + 2.0f) * r;
  s.B2 = 1.0f;
  s.A0 = 157904352.0f;
  s.A1 = 12566.0f * r;
  s.A2 = 1.0f;
  return s;
}

PreampFilterZMappers Mappers::Make() { return MakeMappers<GainStage, LowCut, Peak>(); }

}  // namespace PreampFuzzDetails

}  // namespace AudioEngine::VL1
