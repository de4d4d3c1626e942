/*
 * Checks the filters, delay line, mixers and gains against values worked out independently: a
 * double-precision analog response, hand-computed difference equations, a log of written samples,
 * or a scalar twin of an SSE loop. Modules run inside a ModuleRunner, which owns them: a test sets
 * knobs, fills the input buffers, calls Run for a 64-frame slice and reads the output, which the
 * next Run overwrites. History carries over between slices, and several tests depend on that. The
 * kernel comparisons bypass the runner and work on plain vectors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "engine/framework/ServiceModules.h"
#include "engine/models/stomps/FilterPeak.h"
#include "engine/models/stomps/FilterZeroPole.h"
#include "engine/models/stomps/GainLinear.h"
#include "engine/models/stomps/LinearComb1.h"
#include "engine/module/GainPan.h"
#include "engine/module/ModuleRunner.h"
#include "engine/models/stomps/tests/SineLevel.h"

namespace {

using namespace AudioEngine;
using AudioEngine::VL2::Application::ModuleRunner;
using LowPass = FilterLP2<FilterLP2Traits<float>>;

// |H| in dB of an s-plane prototype (numerator and denominator from s^0 up) mapped by the
// bilinear transform with k = 2 fs, all in double.
double BilinearReferenceDb(const std::vector<double>& num, const std::vector<double>& den,
                           double frequency, double rate) {
  const double omega = 2.0 * std::numbers::pi * frequency / rate;
  const std::complex<double> z = std::polar(1.0, omega);
  // On the unit circle this equals j 2 fs tan(omega / 2). The frequency must stay below half the
  // rate, since at z = -1 the divisor vanishes.
  const std::complex<double> s = 2.0 * rate * (z - 1.0) / (z + 1.0);
  auto poly = [&](const std::vector<double>& c) {
    std::complex<double> sum = 0, power = 1;
    for (double coefficient : c) {
      sum += coefficient * power;
      power *= s;
    }
    return sum;
  };
  return 20.0 * std::log10(std::abs(poly(num) / poly(den)));
}

TEST(FilterKit, DesignsMatchADoubleBilinearReferenceOnSteadySines) {
  struct Case {
    const char* type;
    double frequency;
    double q;
  };
  const std::vector<Case> cases = {{"peak", 300, 0.7},    {"peak", 2500, 4},
                                   {"lowpass", 800, 0.7}, {"lowpass", 3000, 4},
                                   {"zeropole", 500, 0},  {"zeropole", 4000, 0}};
  for (const double rate : {44100.0, 48000.0, 96000.0}) {
    for (const Case& c : cases) {
      std::unique_ptr<Module> module;
      std::vector<double> num, den;
      const std::string type = c.type;
      if (type == "peak") {
        module = std::make_unique<FilterPeak<FilterPeakTraits<float>>>();
        // Prewarped so that the bilinear map puts the centre exactly at the asked frequency: 2500
        // Hz at 48 kHz gives w of about 15850 rad/s instead of 2 pi 2500 = 15708.
        const double w = 2 * rate *
                         std::tan(static_cast<double>(static_cast<float>(std::numbers::pi)) *
                                  c.frequency / rate);
        const double gain = std::pow(10.0, 9.0 / 20.0);
        // At s = jw the w * w and s^2 terms cancel in both polynomials, leaving exactly the gain,
        // 9 dB or about 2.82; far from the centre the ratio tends to 1.
        num = {w * w, gain * w / c.q, 1};
        den = {w * w, w / c.q, 1};
      } else if (type == "lowpass") {
        module = std::make_unique<LowPass>();
        const double w = 2 * rate * std::tan(std::numbers::pi * c.frequency / rate);
        num = {w * w, 0, 0};
        den = {w * w, w / c.q, 1};
      } else {
        // A first-order shelf: the design a model would set, here by its coefficients.
        auto filter = std::make_unique<FilterZeroPole<FilterZeroPoleDetails::CoeffsZ<float>>>();
        // (s + 4 wc) / (s + wc) has gain 4, about 12 dB, at DC and 1 at high frequencies. There is
        // no prewarping here, so the mapped corner sits a little low (4000 Hz lands near 3897 Hz
        // at 44.1 kHz), and the reference shifts with it.
        num = {2 * std::numbers::pi * c.frequency * 4, 1};
        den = {2 * std::numbers::pi * c.frequency, 1};
        FilterZeroPoleDetails::CoeffsS<float> s;
        s.N0 = static_cast<float>(num[0]);
        s.N1 = 1;
        s.D0 = static_cast<float>(den[0]);
        s.D1 = 1;
        FilterZeroPoleDetails::CoeffsZ<float> z;
        // These coefficients hold for this rate only, so each rate maps its own. They are set
        // before the move below, which leaves the local pointer null.
        filter->SetCoefficients(
            FilterZeroPoleDetails::CoeffsSToZBilinear::Map(z, s, static_cast<float>(rate)));
        module = std::move(filter);
      }
      ModuleRunner runner(std::move(module), static_cast<float>(rate));
      if (type == "peak") {
        runner.Set("Frequency", static_cast<float>(c.frequency));
        runner.Set("Q", static_cast<float>(c.q));
        runner.Set("Gain", 9.0f);
      } else if (type == "lowpass") {
        runner.Set("Freq", static_cast<float>(c.frequency));
        runner.Set("Q", static_cast<float>(c.q));
      }
      // The highest probe is 8 kHz, well under half of the lowest rate, where the reference is
      // still finite.
      for (const double probe : {0.5 * c.frequency, c.frequency, 2.0 * c.frequency}) {
        EXPECT_NEAR(StompTest::SineGainDb(runner, probe, rate),
                    BilinearReferenceDb(num, den, probe, rate), 0.05)
            << c.type << " " << c.frequency << " at " << probe << " Hz, " << rate;
      }
    }
  }
}

TEST(FilterKit, LowPassCoefficientsResonanceSilenceAndChangesWithoutReset) {
  ModuleRunner runner(std::make_unique<LowPass>());
  auto& filter = static_cast<LowPass&>(runner.Get());
  const auto c = filter.Coefficients();
  // The DC gain of these defaults is one: with b2 equal to b0, the numerator sums to 0.0189216 and
  // 1 + a1 + a2 to 0.0189217.
  EXPECT_NEAR(c.b0, 0.0047304f, 2e-7f);
  EXPECT_NEAR(c.b1, 0.0094608f, 2e-7f);
  EXPECT_NEAR(c.a1, -1.8484969f, 2e-7f);
  EXPECT_NEAR(c.a2, 0.8674186f, 2e-7f);
  runner.Set("Q", 4.0f);
  // A second-order low-pass has gain Q at its corner, so Q = 4 reads 12.04 dB. "Freq" is left at
  // its default, which this probe takes to be 1 kHz.
  EXPECT_NEAR(StompTest::SineGainDb(runner, 1000, 44100), 20 * std::log10(4.0), 0.05);

  // Loud, then silence: the tail ends in exact +0, not subnormals.
  for (int slice = 0; slice < 3; ++slice) {
    std::fill_n(runner.In("In"), 64, slice % 2 ? -1.0f : 1.0f);
    runner.Run(64);
  }
  for (int slice = 0; slice < 2000; ++slice) {
    std::fill_n(runner.In("In"), 64, 0.0f);
    runner.Run(64);
  }
  for (int k = 0; k < 64; ++k) {
    const float y = runner.Out("Out")[k];
    ASSERT_EQ(y, 0.0f);
    // Negative zero compares equal to 0.0f, so the sign needs a check of its own.
    ASSERT_FALSE(std::signbit(y));
  }

  // A "Freq" change between slices acts from the next sample on the kept history.
  ModuleRunner changed(std::make_unique<LowPass>());
  auto& second = static_cast<LowPass&>(changed.Get());
  std::vector<float> x(128);
  for (int k = 0; k < 128; ++k) x[k] = std::sin(0.2f * static_cast<float>(k));
  std::copy_n(x.begin(), 64, changed.In("In"));
  changed.Run(64);
  // Saved before the next Run overwrites the buffer; index 1 is the newest output, index 0 the one
  // before it.
  const float lastOut[2] = {changed.Out("Out")[62], changed.Out("Out")[63]};
  changed.Set("Freq", 4000.0f);
  const auto d = second.Coefficients();
  std::copy_n(x.begin() + 64, 64, changed.In("In"));
  changed.Run(64);
  // One direct-form step by hand across the slice boundary. If the change had cleared the history,
  // only d.b0 * x[64] would remain.
  const float expected =
      d.b0 * x[64] + d.b1 * x[63] + d.b2 * x[62] - d.a1 * lastOut[1] - d.a2 * lastOut[0];
  EXPECT_FLOAT_EQ(changed.Out("Out")[0], expected);
}

TEST(DelayLineVariable, ReadsInterpolatedClampedAndClearedByReset) {
  using Line = DelayLineVariable<DelayLineVariableTraits>;
  ModuleRunner runner(std::make_unique<Line>(10.0f));
  auto& line = static_cast<Line&>(runner.Get());
  // 10 ms at 44.1 kHz is 441 samples, plus one for the newest, so the oldest readable sample lies
  // 441 back.
  EXPECT_EQ(line.Length(), 442u);
  const double perMs = 44.1;
  std::vector<float> written;
  auto slice = [&](float delayMs) {
    for (int k = 0; k < 64; ++k) {
      // The phase counts samples written so far, so the sine runs on across slices; the index into
      // the log is also the sample's time.
      const float v = std::sin(0.031f * static_cast<float>(written.size())) + 0.001f * k;
      runner.In("In")[k] = v;
      runner.In("InDelay")[k] = delayMs;
      written.push_back(v);
    }
    runner.Run(64);
  };
  struct Case {
    const char* what;
    float delayMs;
    double samples;  // what the read should be
  };
  const std::vector<Case> cases = {{"zero is the identity", 0.0f, 0.0},
                                   {"2.5 samples", static_cast<float>(2.5 / perMs), 2.5},
                                   {"1 ms is 44.1 samples", 1.0f, 44.1},
                                   {"negative reads the newest", -3.0f, 0.0},
                                   {"beyond the line reads its oldest", 50.0f, 441.0}};
  for (const Case& c : cases) {
    // Ten slices are 640 samples, more than the line holds. Even the deepest read from the last
    // slice, 441 samples back plus its neighbour, stays inside the log.
    for (int k = 0; k < 10; ++k) slice(c.delayMs);
    const std::size_t n = written.size();
    for (int k = 0; k < 64; ++k) {
      const std::size_t at = n - 64 + k;
      const auto whole = static_cast<std::size_t>(c.samples);
      const double fraction = c.samples - static_cast<double>(whole);
      // Linear interpolation between neighbours: 44.1 samples takes 0.9 of the sample 44 back and
      // 0.1 of the one 45 back.
      const double expected =
          (1 - fraction) * written[at - whole] + fraction * written[at - whole - 1];
      ASSERT_NEAR(runner.Out("Out")[k], expected, 2e-5) << c.what << " " << k;
    }
  }
  // After Reset, silence until the new samples reach a read 100 samples back.
  line.Reset();
  for (int k = 0; k < 64; ++k) {
    runner.In("In")[k] = 1.0f;
    runner.In("InDelay")[k] = static_cast<float>(100 / perMs);
  }
  runner.Run(64);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(runner.Out("Out")[k], 0.0f);
  // Runs again on the same input buffers. Sample k now reads position 64 + k - 100 since the
  // reset: k = 35 falls just before the first new sample, k = 37 just after it.
  runner.Run(64);
  EXPECT_EQ(runner.Out("Out")[35], 0.0f);
  EXPECT_NEAR(runner.Out("Out")[37], 1.0f, 1e-5f);
}

TEST(LinearMixers, DefaultsDenormalsAndFourWideKernelsMatchThePlainLoopsBitForBit) {
  ModuleRunner runner(std::make_unique<Mixer2>());
  // The smallest normal float. Half of it is subnormal, yet the two halves add up to a normal
  // number, so the zero expected at sample 5 shows that each product is flushed, not merely the
  // sum.
  const float tiny = std::numeric_limits<float>::min();
  for (int k = 0; k < 64; ++k) {
    runner.In("In1")[k] = k == 5 ? tiny : 0.3f * static_cast<float>(k);
    runner.In("In2")[k] = k == 5 ? tiny : -0.1f * static_cast<float>(k);
  }
  // Copied before Run, so the expected values don't rely on the input buffers surviving it.
  const std::vector<float> in1(runner.In("In1"), runner.In("In1") + 64);
  const std::vector<float> in2(runner.In("In2"), runner.In("In2") + 64);
  runner.Run(64);
  for (int k = 0; k < 64; ++k) {
    if (k == 5) {
      ASSERT_EQ(runner.Out("Out")[k], 0.0f);  // the products would be subnormal
      continue;
    }
    ASSERT_FLOAT_EQ(runner.Out("Out")[k], 0.5f * in1[k] + 0.5f * in2[k]) << k;
  }

  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  // Lengths 1 and 3 never fill a group of four, 4, 64 and 4096 divide evenly, and 63 and 4099
  // leave three samples over.
  for (const std::uint32_t n : {1u, 3u, 4u, 63u, 64u, 4096u, 4099u}) {
    std::vector<float> a(n), b(n), plain(n), wide(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      // Periods 17 and 13 share no factor with 4, so over a long run the subnormals visit every
      // lane. Both inputs are subnormal together first at i = 122, which only the two longest
      // lengths reach.
      a[i] = i % 17 == 3 ? 1e-39f : sample(random);
      b[i] = i % 13 == 5 ? -1e-40f : sample(random);
    }
    // The tiny second gain makes subnormal products from ordinary inputs too, wherever b is below
    // about 0.12 in magnitude.
    MixFlushedScalar(plain.data(), a.data(), b.data(), n, 0.37f, 1e-37f);
    MixFlushedSse(wide.data(), a.data(), b.data(), n, 0.37f, 1e-37f);
    // Comparing bytes also tells +0 from -0, which a float comparison would not.
    ASSERT_EQ(std::memcmp(plain.data(), wide.data(), n * sizeof(float)), 0) << "mix " << n;
    ScaleFlushed(plain.data(), a.data(), n, 0.177828f);
    ScaleFlushedSse(wide.data(), a.data(), n, 0.177828f);
    ASSERT_EQ(std::memcmp(plain.data(), wide.data(), n * sizeof(float)), 0) << "scale " << n;
    // In place, as the gains and mixers run on their input's buffer.
    std::vector<float> inPlace = a;
    MixFlushedSse(inPlace.data(), inPlace.data(), b.data(), n, 0.37f, 1e-37f);
    // Computed afresh because the scale check has overwritten the plain buffer.
    MixFlushedScalar(plain.data(), a.data(), b.data(), n, 0.37f, 1e-37f);
    ASSERT_EQ(std::memcmp(plain.data(), inPlace.data(), n * sizeof(float)), 0) << n;
    // The smoothed stage's ramp, a fall across the slice, out of place and in place.
    LinearComb1Ramp(plain.data(), a.data(), n, 0.25f, 0.9f, -0.8f / static_cast<float>(n));
    // From 0.9, n steps of -0.8 / n end at 0.1; for n = 4 each step is -0.2.
    LinearComb1RampSse(wide.data(), a.data(), n, 0.25f, 0.9f, -0.8f / static_cast<float>(n));
    ASSERT_EQ(std::memcmp(plain.data(), wide.data(), n * sizeof(float)), 0) << "ramp " << n;
    // The mix above wrote over this copy, so it is restored first.
    inPlace = a;
    LinearComb1RampSse(inPlace.data(), inPlace.data(), n, 0.25f, 0.9f,
                       -0.8f / static_cast<float>(n));
    ASSERT_EQ(std::memcmp(plain.data(), inPlace.data(), n * sizeof(float)), 0) << "ramp " << n;
  }
}

// The range given to the linear gain below. Its default matters: the first run leaves "Gain" unset
// and expects -0.75 * 0.1 = -0.075.
struct BlocksUnitRange {
  static constexpr float kMinimum = 0.0f, kMaximum = 1.0f, kDefault = 0.1f;
};

TEST(Gains, DecibelAndLinearStages) {
  using VL2::Application::Gain;
  ModuleRunner decibel(std::make_unique<Gain<15>>());
  decibel.Set("Gain", -15.0f);
  std::fill_n(decibel.In("In"), 64, 1.0f);
  decibel.In("In")[9] = 1e-39f;
  decibel.Run(64);
  EXPECT_NEAR(decibel.Out("Out")[0], 0.177828f, 1e-6f);
  EXPECT_EQ(decibel.Out("Out")[9], 0.0f);
  // The input still holds ones from the first run. Unity must be exact, and from the first sample,
  // so the new gain may not ramp in.
  decibel.Set("Gain", 0.0f);
  decibel.Run(64);
  EXPECT_EQ(decibel.Out("Out")[0], 1.0f);

  // Qualified because the using declaration above makes plain Gain mean the decibel stage.
  ModuleRunner linear(std::make_unique<AudioEngine::Gain<BlocksUnitRange>>());
  std::fill_n(linear.In("In"), 64, -0.75f);
  linear.Run(64);
  EXPECT_FLOAT_EQ(linear.Out("Out")[3], -0.075f);
  linear.Set("Gain", 0.0f);
  linear.Run(64);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(linear.Out("Out")[k], 0.0f);
}

}  // namespace
