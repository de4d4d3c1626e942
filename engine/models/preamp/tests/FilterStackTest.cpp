// Presence stages, the filter-based stacks and the preamp's filter bank.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "engine/models/preamp/FilterArray.h"
#include "engine/models/preamp/Presence.h"
#include "engine/models/preamp/ToneEqFilters.h"
#include "engine/models/preamp/tests/Rig.h"
#include "engine/models/stomps/BiquadFilter.h"
#include "engine/models/stomps/FilterPeak.h"

namespace {

using namespace PreampTest;
using namespace AudioEngine::VL1;

// Works on the caller's rig by reference, so the knobs set beforehand are the ones measured, and
// the module carries its filter state from run to run instead of starting afresh.
template <class M>
double MeasureModule(Rig<M>& rig, double frequency, double rate) {
  return MeasureDb([&](const std::vector<float>& in) { return rig.Run(in); }, frequency, rate, 0.1);
}

TEST(PresenceStages, MeasuredLevels) {
  struct Case {
    const char* what;
    // Held as a function so that the table only describes the measurements; each rig is built and
    // run when the loop below calls it.
    std::function<double()> measure;
    double expected, tolerance;
  };
  // The module type travels as an empty std::type_identity value, because a lambda's template
  // argument is deduced from what it is passed. The inner lambda captures by copy since it
  // outlives this call.
  auto at = [](auto tag, float p, double f, float rate = 44100.0f) {
    return [=] {
      Rig<typename decltype(tag)::type> rig(rate);
      rig.Set("Presence", p);
      return MeasureModule(rig, f, rate);
    };
  };
  using P = std::type_identity<Presence>;
  using Easy = std::type_identity<ToneEqEasyBassPresence>;
  using Vox = std::type_identity<ToneEqVoxAC30Presence>;
  using Thd = std::type_identity<ToneEqTHDBivalvePresence>;
  // Ratio of the two constants is 1.4667, or about 3.33 dB, so the corner case below expects about
  // 0.32 dB.
  const double voxDc = 20 * std::log10(1.32e11 / 9.0e10);
  const Case cases[] = {
      {"peak p=1 at 2800 Hz", at(P{}, 1.0f, 2800), 10.0, 0.05},
      {"peak p=1 at 30 Hz", at(P{}, 1.0f, 30), 0.0, 0.1},
      {"peak p=0 at 2800 Hz", at(P{}, 0.0f, 2800), 0.0, 0.01},
      {"easy p=1 at 5000 Hz", at(Easy{}, 1.0f, 5000), 15.0, 0.1},
      {"vox p=0 at 20 Hz", at(Vox{}, 0.0f, 20), voxDc, 0.05},
      // The corner of 1813 rad/s sits at 289 Hz: 3 dB down there.
      {"vox p=0 at its corner", at(Vox{}, 0.0f, 288.6), voxDc - 3.01, 0.05},
      {"thd p=0 at 13118 Hz", at(Thd{}, 0.0f, 13118), -3.01, 0.05},
      {"thd p=1 at 1247 Hz", at(Thd{}, 1.0f, 1247), -3.01, 0.05},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.measure(), c.expected, c.tolerance) << c.what;

  // A constant input must die away at every knob position. Only the last sample is checked, which
  // leaves the settling transient out; the rig is shared, so each position starts from the state
  // the previous one left.
  Rig<ToneEqSuproLate50sPresence> supro;
  for (float p : {0.0f, 0.5f, 1.0f}) {
    supro.Set("Presence", p);
    const auto out = supro.Run(std::vector<float>(44100, 1.0f));
    EXPECT_LT(std::fabs(out.back()), 1e-4f) << p;
  }
  Rig<PresenceBypass> bypass;
  const std::vector<float> noise = Noise(300, 4);
  for (float p : {0.0f, 0.3f, 1.0f}) {
    bypass.Set("Presence", p);
    // Compared without tolerance: a bypass that did any rounding arithmetic on the samples would
    // fail here.
    EXPECT_EQ(bypass.Run(noise), noise);
  }
}

TEST(PresenceStages, DefaultsAndStateAcrossRateChanges) {
  EXPECT_EQ(Rig<Presence>().Get("Presence"), 0.5f);
  EXPECT_EQ(Rig<ToneEqEasyBassPresence>().Get("Presence"), 0.5f);
  EXPECT_EQ(Rig<PresenceBypass>().Get("Presence"), 0.5f);
  EXPECT_EQ(Rig<ToneEqSuproLate50sPresence>().Get("Presence"), 0.0f);
  EXPECT_EQ(Rig<ToneEqVoxAC30Presence>().Get("Presence"), 0.0f);
  EXPECT_EQ(Rig<ToneEqTHDBivalvePresence>().Get("Presence"), 0.0f);

  Rig<Presence> rig;
  // Full presence gives a real 10 dB peak, so the coefficients depend on the rate. At 0 the
  // response is flat, and b0 could hardly tell one rate from another.
  rig.Set("Presence", 1.0f);
  // Fills the history first; comparing untouched histories would prove nothing.
  rig.Run(Sine(2800, 44100, 300));
  // A copy, not a reference, so the comparison after the rate change is against the old values.
  const auto before = rig.module->GetHistory();
  const auto coefficients = rig.module->GetCoefficients();
  rig.ChangeRate(48000.0f);
  rig.module->Reset();
  const auto after = rig.module->GetHistory();
  EXPECT_EQ(before.y1, after.y1);
  EXPECT_EQ(before.x2, after.x2);
  // Shows that the new rate did reach the section, while the history above survived both the
  // change and the reset.
  EXPECT_NE(coefficients.b0, rig.module->GetCoefficients().b0);
}

TEST(EasyBass, LevelsAndSectionIndependence) {
  Rig<ToneEqEasyBass> rig;
  const std::vector<float> noise = Noise(512, 8);
  const auto out = rig.Run(noise);
  // At the default knobs the stack is flat at -10 dB: 10^(-10/20) = 0.31622777.
  for (std::size_t n = 0; n < noise.size(); ++n)
    // Three float sections round a little: within -100 dB of full scale.
    ASSERT_NEAR(out[n], noise[n] * 0.31622777f, 1e-5f) << n;

  struct Case {
    float bass, mid, treble;
    double frequency, expected;
  };
  // Expected levels include the fixed -10 dB. Mid swings 18 dB either way at 400 Hz (-10 + 18 = 8,
  // -10 - 18 = -28), and full bass adds 15.07 dB at 10 Hz but nothing at 566 Hz.
  const Case cases[] = {
      {0.5f, 1.0f, 0.5f, 400, 8.0},          {0.5f, 0.0f, 0.5f, 400, -28.0},
      {1.0f, 0.5f, 0.5f, 10, 15.07 - 10},    {1.0f, 0.5f, 0.5f, 566, -10.0},
      {0.5f, 0.5f, 1.0f, 20000, 15.07 - 10}, {0.0f, 0.5f, 0.5f, 10, -15.07 - 10},
  };
  for (const Case& c : cases) {
    // A new rig for each case, so neither knobs nor filter state leak from one row into the next.
    Rig<ToneEqEasyBass> knobs;
    knobs.Set("Bass", c.bass);
    knobs.Set("Mid", c.mid);
    knobs.Set("Treble", c.treble);
    EXPECT_NEAR(MeasureModule(knobs, c.frequency, 44100), c.expected, 0.1)
        << c.bass << "/" << c.mid << "/" << c.treble << " at " << c.frequency;
  }

  // Reads the live section on each call, so the same call serves before and after a knob moves.
  // The vector lets one comparison cover all five coefficients.
  auto coefficients = [&](std::size_t i) {
    const auto c = rig.module->Section(i)->GetCoefficients();
    return std::vector<float>{c.b0, c.b1, c.b2, c.a1, c.a2};
  };
  const auto shelf0 = coefficients(0), shelf1 = coefficients(1), peak = coefficients(2);
  rig.Set("Mid", 0.9f);
  EXPECT_EQ(coefficients(0), shelf0);
  EXPECT_EQ(coefficients(1), shelf1);
  EXPECT_NE(coefficients(2), peak);
  // Taken again because Mid has just moved this section; the earlier snapshot no longer describes
  // it.
  const auto peakNow = coefficients(2);
  rig.Set("Bass", 0.1f);
  EXPECT_EQ(coefficients(2), peakNow);
  EXPECT_NE(coefficients(0), shelf0);
}

// A peak of 0 dB is the identity: numerator and denominator coincide, so the recursion returns
// each sample as it came in, up to single-precision rounding. The rounding is not nothing: b0 =
// D * (1 / D) is 1 only to within a step, and the low poles lift that step near DC, more so at
// higher rates; still it stays below -80 dB of full scale over a second of noise.
TEST(PeakFilter, NoGainPassesTheSignalUnchanged) {
  const std::vector<float> noise = Noise(48000, 17);
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    BiquadFilterDetails::CoeffsZ<float> flat;
    FilterPeakDetails::PeakDecibelToCoeffsZ{380.0f, 0.7f, 0.0f}.Map(flat, rate);
    // Feed-forward and feedback terms must match exactly to cancel; only b0 gets a margin, of two
    // float steps (about 2.4e-7).
    EXPECT_EQ(flat.b1, flat.a1);
    EXPECT_EQ(flat.b2, flat.a2);
    EXPECT_NEAR(flat.b0, 1.0f, 2 * std::numeric_limits<float>::epsilon());
    // Built anew for each rate, so no history from the previous rate adds to the error.
    Biquad biquad;
    biquad.SetCoefficients(flat);
    std::vector<float> out(noise.size());
    biquad.Run(noise.data(), out.data(), static_cast<std::uint32_t>(noise.size()));
    double error = 0;
    for (std::size_t n = 0; n < noise.size(); ++n)
      error = std::max(error, std::fabs(static_cast<double>(out[n]) - noise[n]));
    EXPECT_LT(error, 1e-4) << rate;
  }
}

TEST(ToneEqBypass, PassesItsInputForAnyKnob) {
  Rig<ToneEqBypass> rig;
  const std::vector<float> noise = Noise(300, 2);
  for (float v : {0.0f, 1.0f}) {
    // Mid runs opposite to the other two, so the two passes set 0/1/0 and 1/0/1.
    rig.Set("Bass", v), rig.Set("Mid", 1 - v), rig.Set("Treble", v);
    EXPECT_EQ(rig.Run(noise), noise);
  }
}

// A bank of two sections for the preamp frame: a peak whose gain follows "Volume" and a fixed
// high-pass that ignores both knobs.
struct TestMappers {
  // Maps volume linearly to decibels: 0.5 gives a 6 dB peak and 1 gives 12 dB. The test below
  // rebuilds the same peak by hand, so the constants in both places must agree.
  struct VolumePeak : PreampFilterZMapper {
    BiquadFilterDetails::CoeffsZ<float>& Map(BiquadFilterDetails::CoeffsZ<float>& out, float,
                                             float volume, float rate) const override {
      return FilterPeakDetails::PeakDecibelToCoeffsZ{380.0f, 0.7f, 12.0f * volume}.Map(out, rate);
    }
  };
  // With only B2 set in the numerator, the corner is sqrt(A0) = 314.15 rad/s, about 50 Hz, and Q
  // is 314.15 / 446.093, about 0.70. It depends on the rate alone.
  struct HighPass : PreampFilterZMapper {
    BiquadFilterDetails::CoeffsZ<float>& Map(BiquadFilterDetails::CoeffsZ<float>& out, float, float,
                                             float rate) const override {
      BiquadFilterDetails::CoeffsS<float> s;
      s.B2 = 1;
      s.A0 = 98690.21875f;
      s.A1 = 446.093f;
      s.A2 = 1;
      return BiquadFilterDetails::CoeffsSToZBilinear::Map(out, s, rate);
    }
  };
  // The order fixes the section index: 0 is the peak and 1 the high-pass, as the test below relies
  // on. Each call makes new mappers, whose ownership passes to the caller.
  static PreampFilterZMappers Make() {
    PreampFilterZMappers mappers;
    mappers.push_back(std::make_unique<VolumePeak>());
    mappers.push_back(std::make_unique<HighPass>());
    return mappers;
  }
};

TEST(PreampFilterBank, RecomputesOnKnobsAndRateAndKeepsHistories) {
  Rig<PreampFilters<TestMappers>> rig;
  ASSERT_NE(rig.module->FindChild("Filter0"), nullptr);
  ASSERT_NE(rig.module->FindChild("Filter1"), nullptr);
  auto section = [&](std::size_t i) { return rig.module->Section(i)->GetCoefficients(); };
  BiquadFilterDetails::CoeffsZ<float> expected;
  // 6 dB is 12 * 0.5, so this also pins the default Volume at 0.5.
  FilterPeakDetails::PeakDecibelToCoeffsZ{380.0f, 0.7f, 6.0f}.Map(expected, 44100.0f);
  EXPECT_EQ(section(0).b0, expected.b0);
  const float highPassB0 = section(1).b0;
  rig.Set("Gain", 0.9f);  // nothing reads it
  EXPECT_EQ(section(0).b0, expected.b0);
  // Stored as 1, so the peak must be 12 dB and not 12 * 1.7 = 20.4 dB.
  rig.Set("Volume", 1.7f);
  EXPECT_EQ(rig.Get("Volume"), 1.0f);
  FilterPeakDetails::PeakDecibelToCoeffsZ{380.0f, 0.7f, 12.0f}.Map(expected, 44100.0f);
  EXPECT_EQ(section(0).b0, expected.b0);

  // Puts signal into the histories before the rate changes, so that keeping them can be told from
  // clearing them.
  rig.Run(Noise(200, 6));
  const auto history = rig.module->Section(0)->GetHistory();
  rig.ChangeRate(48000.0f);
  rig.module->Reset();
  // The high-pass reads no knob, so only the new rate can have moved its b0.
  EXPECT_NE(section(1).b0, highPassB0);
  // Same 12 dB peak at the new rate: the knob value must survive the change as well.
  FilterPeakDetails::PeakDecibelToCoeffsZ{380.0f, 0.7f, 12.0f}.Map(expected, 48000.0f);
  EXPECT_EQ(section(0).b0, expected.b0);
  const auto kept = rig.module->Section(0)->GetHistory();
  EXPECT_EQ(kept.x1, history.x1);
  EXPECT_EQ(kept.y2, history.y2);

  // A copy owns a bank of its own.
  PreampFilters<TestMappers> copy(*rig.module);
  EXPECT_EQ(copy.SectionCount(), 2u);
}

}  // namespace
