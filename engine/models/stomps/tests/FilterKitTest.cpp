/*
 * Checks the conversion from s-domain prototypes to z-domain filter coefficients, then the filter
 * modules that run on them. The mapper tests compare coefficients with fixed numbers or with each
 * other, and evaluate the frequency response straight from the coefficients, without processing
 * audio. The module tests stream samples through a host or call the filter directly, and compare
 * with a recurrence written out in the test. A small low-pass subclass counts its own coefficient
 * updates, so that the test can tell when a knob or rate change triggered one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

#include "engine/framework/tests/TestKit.h"
#include "engine/models/stomps/BiquadFilter.h"
#include "engine/models/stomps/FilterPeak.h"
#include "engine/models/stomps/FilterVariable.h"
#include "engine/models/stomps/FilterZeroPole.h"

namespace {

using namespace AudioEngine;
using BiquadFilterDetails::CoeffsS;
using BiquadFilterDetails::CoeffsSToZBilinear;
using BiquadFilterDetails::CoeffsZ;

// |H(e^jw)| of a biquad, in dB.
double BiquadDb(const CoeffsZ<float>& c, double frequency, double rate) {
  // With the negative angle, z here stands for the unit delay e^-jw, so the coefficients multiply
  // its rising powers directly.
  const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * frequency / rate);
  const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
  const auto h = (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
  return 20.0 * std::log10(std::abs(h));
}

TEST(Bilinear, ReferenceSectionsAt44100) {
  struct Case {
    const char* what;
    CoeffsZ<float> got;
    CoeffsZ<float> expected;
  };
  CoeffsZ<float> peak, highPass;
  FilterPeakDetails::PeakDecibelToCoeffsZ{380.0f, 0.7f, 3.0f}.Map(peak, 44100.0f);
  CoeffsS<float> s;
  s.B0 = 0;
  s.B1 = 0;
  s.B2 = 100;
  // A0 is about 314.15 squared, which puts the corner near 50 Hz. With K = 2 * 44100 = 88200, b0 =
  // 100 K² / (K² + 446.093 K + 98690) = 99.4955, the expected value below.
  s.A0 = 98690.21875f;
  s.A1 = 446.093f;
  s.A2 = 1;
  CoeffsSToZBilinear::Map(highPass, s, 44100.0f);
  const Case cases[] = {
      {"peak 380 Hz", peak, {1.01535f, -1.92275f, 0.910218f, -1.92275f, 0.925571f}},
      {"high-pass x100", highPass, {99.4955f, -198.991f, 99.4955f, -1.98989f, 0.989936f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float* got = &c.got.b0;
    const float* expected = &c.expected.b0;
    // The bound is mostly relative because the coefficients differ widely in size: about 1.2e-3
    // for -198.991, but 7.5e-6 for 0.910218.
    for (int i = 0; i < 5; ++i)
      EXPECT_NEAR(got[i], expected[i], 6e-6 * std::fabs(expected[i]) + 2e-6) << i;
  }
  // The bilinear transform gives a peak the same middle term above and below, so exact equality is
  // required here.
  EXPECT_EQ(peak.b1, peak.a1);
}

TEST(Bilinear, FlatPeakAndFirstOrderPrototypes) {
  CoeffsZ<float> flat;
  FilterPeakDetails::PeakDecibelToCoeffsZ{380.0f, 0.7f, 0.0f}.Map(flat, 44100.0f);
  // At 0 dB numerator and denominator coincide, which leaves b0 at the normalised 1.
  EXPECT_NEAR(flat.b0, 1.0f, 1e-6f);
  EXPECT_NEAR(flat.b2, flat.a2, 1e-6f);
  EXPECT_EQ(flat.b1, flat.a1);
  for (double f : {50.0, 380.0, 5000.0}) EXPECT_NEAR(BiquadDb(flat, f, 44100), 0.0, 1e-3);

  // A first-order low-pass through both mappers: the biquad mapper gives the first-order
  // section itself, without a pole and a zero at z = -1 that would cancel only to rounding.
  CoeffsS<float> s;
  // The prototype is 6000 / (s + 6000); the test relies on the terms it leaves unassigned being
  // zero.
  s.B0 = 6000;
  s.A0 = 6000;
  s.A1 = 1;
  CoeffsZ<float> second;
  CoeffsSToZBilinear::Map(second, s, 48000.0f);
  FilterZeroPoleDetails::CoeffsZ<float> first;
  FilterZeroPoleDetails::CoeffsSToZBilinear::Map(first, {6000.0f, 0.0f, 6000.0f, 1.0f}, 48000.0f);
  EXPECT_EQ(second.b2, 0.0f);
  EXPECT_EQ(second.a2, 0.0f);
  EXPECT_NEAR(second.b0, first.b0, 1e-6f);
  EXPECT_NEAR(second.b1, first.b1, 1e-6f);
  EXPECT_NEAR(second.a1, first.a1, 1e-6f);
  for (double f : {20.0, 1000.0, 6000.0, 20000.0}) {
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / 48000.0);
    const double h = std::abs((static_cast<double>(first.b0) + static_cast<double>(first.b1) * z) /
                              (1.0 + static_cast<double>(first.a1) * z));
    EXPECT_NEAR(BiquadDb(second, f, 48000), 20 * std::log10(h), 1e-4) << f;
  }
}

TEST(Peak, LinearGainIsSymmetricInBoostAndCut) {
  // Powers of two make 1 / g exact, so the cut is the true reciprocal of the boost.
  for (float g : {0.125f, 0.5f, 2.0f, 8.0f}) {
    CoeffsZ<float> boost, cut;
    FilterPeakDetails::PeakToCoeffsZ{400.0f, 1.0f, g}.Map(boost, 44100.0f);
    FilterPeakDetails::PeakToCoeffsZ{400.0f, 1.0f, 1.0f / g}.Map(cut, 44100.0f);
    for (double f : {100.0, 400.0, 1600.0})
      EXPECT_NEAR(BiquadDb(boost, f, 44100), -BiquadDb(cut, f, 44100), 1e-3) << g << " " << f;
    EXPECT_NEAR(BiquadDb(boost, 400, 44100), 20 * std::log10(g), 1e-3);
  }
}

// A variable low-pass: its "Corner" knob sets a first-order prototype.
class CornerLowPass : public FilterVariable<ZeroPole> {
 public:
  void DeclareParameters() override {
    AddParameter(Parameter("Corner", "", 10.0f, 20000.0f, 1000.0f), "Corner");
  }
  // Maps w / (s + w), which has unity gain at DC, with w = 2 pi times the knob: about 6283 at 1000
  // Hz. The sample rate is read on each call, so the same code serves knob and rate changes.
  void UpdateCoefficients() override {
    const float w = 2.0f * Constants::kPi * FindParameter("Corner")->GetValue();
    FilterZeroPoleDetails::CoeffsZ<float> z;
    SetCoefficients(
        FilterZeroPoleDetails::CoeffsSToZBilinear::Map(z, {w, 0.0f, w, 1.0f}, SampleRate()));
    ++updates;
  }
  int updates = 0;
};

TEST(FilterModules, BiquadMatchesItsRecurrenceWhateverTheSlicingAndFlushesSubnormals) {
  std::vector<float> input(1000);
  std::uint32_t seed = 7;
  // The shift keeps 24 bits, which a float holds exactly; dividing by 2^23 and subtracting 1 gives
  // values from -1 up to but not including 1.
  for (float& x : input)
    x = static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 8388608.0f - 1.0f;
  CoeffsZ<float> c{0.2f, 0.3f, 0.1f, -0.6f, 0.2f};
  std::vector<float> reference(input.size());
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (std::size_t n = 0; n < input.size(); ++n) {
    const float y = c.b0 * input[n] + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
    // The older slots must be filled first, or x2 and y2 would receive the current sample.
    x2 = x1, x1 = input[n], y2 = y1, y1 = y;
    reference[n] = y;
  }
  for (auto blocks : {std::vector<std::uint32_t>{64}, {4, 8, 60}, {1, 3, 17}}) {
    auto filter = std::make_unique<Biquad>();
    // The pointer is taken before the move, which leaves the unique_ptr empty.
    Biquad* raw = filter.get();
    TestKit::Host host(std::move(filter));
    raw->SetCoefficients(c);
    const std::vector<float> got = host.Stream(input, blocks);
    // The host hands audio back 4 frames late.
    for (std::size_t n = 4; n < input.size(); ++n) ASSERT_EQ(got[n], reference[n - 4]) << n;
  }
  // Without the host there is no delay, so outputs compare index for index; splitting at 500 shows
  // that the history carries over between calls.
  Biquad direct;
  direct.SetCoefficients(c);
  std::vector<float> out(input.size());
  direct.Run(input.data(), out.data(), 500);
  direct.Run(input.data() + 500, out.data() + 500, 500);
  EXPECT_EQ(out, reference);

  Biquad decay;
  // This is y[n] = x[n] + 0.5 y[n-1], so the output halves on each silent sample. From 1e-30 the
  // 27th halving gives about 7.5e-39, below the smallest normal float; unflushed, the value would
  // still be nonzero after 40.
  decay.SetCoefficients({1.0f, 0.0f, 0.0f, -0.5f, 0.0f});
  float sample = 1e-30f, y = 0;
  decay.Run(&sample, &y, 1);
  sample = 0;
  for (int i = 0; i < 40; ++i) {
    decay.Run(&sample, &y, 1);
    EXPECT_TRUE(y == 0.0f || std::fpclassify(y) == FP_NORMAL) << i;
  }
  EXPECT_EQ(y, 0.0f);
}

TEST(FilterModules, VariableFilterRecomputesOnEverySetAndRateChangeAndKeepsState) {
  auto made = std::make_unique<CornerLowPass>();
  CornerLowPass* filter = made.get();
  TestKit::Host host(std::move(made), 44100.0f);
  // Startup may compute the coefficients more than once, so later counts are measured from this
  // baseline.
  const int afterStart = filter->updates;
  EXPECT_GE(afterStart, 1);
  const auto at44 = filter->GetCoefficients();
  host.Root().SetParameter("Corner", 1000.0f);  // same value still recomputes
  EXPECT_EQ(filter->updates, afterStart + 1);
  // At 1000 Hz and 44.1 kHz the error shrinks by about 0.867 per sample, so 256 ones settle the
  // filter at 1.
  std::vector<float> ones(256, 1.0f);
  auto out = host.Stream(ones, {64});
  // The new rate is stored before the notification, so that the recomputation reads 96000; b0
  // drops from about 0.067 to 0.032.
  host.SetSampleRateValue(96000.0f);
  host.Root().SampleRateChanged();
  EXPECT_NE(filter->GetCoefficients().b0, at44.b0);
  filter->Reset();
  // DC through a unity-gain low-pass: the state carries on at 1 across the rate change and reset.
  auto more = host.Stream(ones, {64});
  EXPECT_NEAR(more.front(), 1.0f, 1e-3f);
}

}  // namespace
