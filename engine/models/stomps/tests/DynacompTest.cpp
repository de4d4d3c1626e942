// The dynacomp: rest without a click, gain against "Sensitivity" and level, the output filter's
// volume law, and a rate change that leaves the model as one built at the new rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/framework/CompressorCurves.h"
#include "engine/models/stomps/Dynacomp.h"
#include "engine/module/ModuleRunner.h"
#include "engine/models/stomps/tests/SineLevel.h"
#include "engine/models/stomps/tests/SlicingCheck.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2;
using AudioEngine::VL2::Application::ModuleRunner;

// RMS of the output over the last half of `seconds` of a 1 kHz sine.
double DynacompRms(ModuleRunner& runner, float amplitude, double seconds) {
  double sum = 0;
  int count = 0;
  const int total = static_cast<int>(44100 * seconds);
  for (int n = 0; n < total; n += 64) {
    for (int k = 0; k < 64; ++k)
      runner.In("In")[k] =
          amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * (n + k) / 44100));
    runner.Run(64);
    if (n < total / 2) continue;
    for (int k = 0; k < 64; ++k, ++count)
      sum += double(runner.Out("Out")[k]) * runner.Out("Out")[k];
  }
  return std::sqrt(sum / count);
}

TEST(Dynacomp, SilenceSettlesToZeroWithoutAClick) {
  ModuleRunner runner(std::make_unique<Dynacomp>());
  float first = 0.0f, last = 0.0f;
  for (int s = 0; s < 700; ++s) {
    std::fill_n(runner.In("In"), 64, 0.0f);
    runner.Run(64);
    for (int k = 0; k < 64; ++k) first = std::max(first, std::fabs(runner.Out("Out")[k]));
    if (s == 0) {
      EXPECT_LT(first, 1e-5f);
    }
    last = std::fabs(runner.Out("Out")[63]);
  }
  EXPECT_LT(first, 1e-3f);
  EXPECT_LT(last, 1e-5f);
  const auto& section = static_cast<const DynacompCompSection&>(
      *static_cast<Dynacomp&>(runner.Get()).FindChild("Compressor"));
  EXPECT_NEAR(section.Envelope(), 8.9926f, 2e-3f);  // rest voltage at "Sensitivity" 0
}

TEST(Dynacomp, SensitivityRaisesTheGainAndLoudInputIsCompressed) {
  auto rms = [](float sensitivity, float amplitude) {
    ModuleRunner runner(std::make_unique<Dynacomp>());
    runner.Set("Sensitivity_Compressor", sensitivity);
    return DynacompRms(runner, amplitude, 0.4);
  };
  const double low = rms(0.0f, 0.01f), high = rms(1.0f, 0.01f);
  EXPECT_GT(high, 2.0 * low);
  // Ten times the input gives much less than ten times the output.
  EXPECT_LT(rms(1.0f, 0.1f) / high, 5.0);
  EXPECT_GT(rms(1.0f, 0.1f), high);
  // Beyond the last clipper table point the bound continues with its end slope.
  const auto& bound = DynacompCompSectionTraitsDetails::ClipperPosBounds();
  EXPECT_NEAR(bound.Evaluate(0.002) - bound.Evaluate(0.0015), 4854.0 * 0.0005, 1e-6);
}

TEST(Dynacomp, VolumeAndRateChange) {
  for (const auto& [volume, gainDb] :
       std::vector<std::pair<float, double>>{{1.0f, 0.0}, {0.5f, -6.0206}}) {
    ModuleRunner runner(std::make_unique<DynacompTraitsDetails::FilterOut>());
    runner.Set("Volume", volume);
    EXPECT_NEAR(StompTest::SineGainDb(runner, 5000.0, 44100.0), gainDb, 0.02) << volume;
    EXPECT_NEAR(StompTest::SineGainDb(runner, 50.0, 44100.0), gainDb - 3.01, 0.05) << volume;
  }
  {
    ModuleRunner runner(std::make_unique<Dynacomp>());
    runner.Set("Volume_FilterOut", 0.0f);
    EXPECT_EQ(DynacompRms(runner, 0.5f, 0.05), 0.0);
  }
  // After a change to 48 kHz the model computes as one built at 48 kHz.
  ModuleRunner changed(std::make_unique<Dynacomp>());
  ModuleRunner built(std::make_unique<Dynacomp>(), 48000.0f);
  changed.ChangeRate(48000.0f);
  const auto& section = static_cast<const DynacompCompSection&>(
      *static_cast<Dynacomp&>(changed.Get()).FindChild("Compressor"));
  EXPECT_NEAR(section.DetectorA().K(), -1040.6f, 0.1f);
  for (int s = 0; s < 200; ++s) {
    for (int k = 0; k < 64; ++k) {
      const float x = 0.3f * std::sin(0.07f * static_cast<float>(s * 64 + k));
      changed.In("In")[k] = x;
      built.In("In")[k] = x;
    }
    changed.Run(64);
    built.Run(64);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(changed.Out("Out")[k], built.Out("Out")[k]) << s;
  }
}

// The section's inline lookup of the compressor curves must give the library's value bit for
// bit: on and one float either side of every point, between points, and beyond both ends.
TEST(Dynacomp, InlineCurveLookupIsTheLibrarysValue) {
  using DynacompCompSectionTraitsDetails::DynacompGridValue;
  const AudioMath::SplineCubicDouble* splines[] = {
      &DynacompCompSectionTraitsDetails::ClipperPosBounds(),
      &DynacompCompSectionTraitsDetails::ClipperNegBounds(),
      &DynacompCompSectionTraitsDetails::ROnFunctionBounds()};
  // The two clipper curves share their grid, so one segment search serves both; the
  // on-resistance curve lies on another.
  EXPECT_TRUE(DynacompCompSectionTraitsDetails::DynacompSameGrid(*splines[0], *splines[1]));
  EXPECT_FALSE(DynacompCompSectionTraitsDetails::DynacompSameGrid(*splines[0], *splines[2]));
  for (const AudioMath::SplineCubicDouble* spline : splines) {
    ASSERT_TRUE(spline->Uniform());
    const auto& p = spline->Curve().points;
    std::vector<double> probes = {std::nan(""), -1e9, 1e9, 0.0};
    for (std::size_t k = 0; k < p.size(); ++k) {
      probes.push_back(p[k].x);
      probes.push_back(std::nextafter(p[k].x, -1e300));
      probes.push_back(std::nextafter(p[k].x, 1e300));
      // Single-precision inputs, as the section feeds them.
      probes.push_back(static_cast<float>(p[k].x));
      if (k + 1 < p.size()) probes.push_back(0.3 * p[k].x + 0.7 * p[k + 1].x);
    }
    for (double x : probes) {
      const double want = spline->Evaluate(x), got = DynacompGridValue(*spline, x);
      ASSERT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << x;
    }
  }
}

// The envelope's step with one division gives the four-division form's value to rounding, over
// the on-resistances the curve spans (conducting to open), envelopes from rest to the supply and
// the rates the engine runs at.
TEST(Dynacomp, EnvelopeStepWithOneDivisionIsTheReferenceToRounding) {
  using DynacompCompSectionTraitsDetails::DynacompEnvelopeStep;
  using DynacompCompSectionTraitsDetails::DynacompEnvelopeStepReference;
  const float capacitance = 1e-5f,
              k = 1.0f / (150000.0f * 1e-5f) + 1.0f / (300.0f * 1e-5f * 27000.0f);
  const float drive = 2.0f * 1.2f * 3.7f + 2.0f * 9.0f * 0.67f;
  for (float rate : {22050.0f, 48000.0f, 192000.0f}) {
    const float fs2 = 2.0f * rate;
    const double below = static_cast<double>(fs2) - k, above = static_cast<double>(fs2) + k;
    for (double r1 : {101.0, 3e3, 1e5, 1e7, 1.6e10})
      for (double r2 : {101.0, 4.7e4, 2e6, 1.6e10})
        for (float y : {0.0f, 1.2f, 4.0f, 8.9f}) {
          const float want = DynacompEnvelopeStepReference(y, r1, r2, capacitance, drive, fs2, k);
          const float got = DynacompEnvelopeStep(y, r1, r2, capacitance, drive, below, above);
          EXPECT_NEAR(got, want, 4e-6f * std::max(1.0f, std::fabs(want)))
              << rate << " " << r1 << " " << r2 << " " << y;
        }
  }
}

// The input stage's own tanh against the maths library's in double, rounded to float: within one
// unit in the last place over the whole range of inputs (small ones, where tanh is its argument,
// the knee, and the clamp where it is 1), with the input's sign; a non-finite input gives what
// tanhf gives.
TEST(Dynacomp, InputStageTanhIsTheLibrarysToOneUnitInTheLastPlace) {
  using DynacompCompSectionTraitsDetails::DynacompInputStage;
  const double drive = 0.1 / (2.0 * static_cast<double>(0.026f));
  std::vector<float> inputs = {0.0f, -0.0f, 1e-30f, 1e-12f, -3e-7f, 4.9f, -4.95f, 5.0f, 1e4f};
  for (float x = 1e-6f; x < 30.0f; x *= 1.0007f) {
    inputs.push_back(x);
    inputs.push_back(-x);
  }
  for (float in : inputs) {
    const auto want = static_cast<float>(std::tanh(static_cast<double>(in) * drive));
    const float got = DynacompInputStage(in);
    ASSERT_LE(std::fabs(got - want), std::fabs(std::nextafter(want, 2.0f) - want)) << in;
    ASSERT_EQ(std::signbit(got), std::signbit(in)) << in;
  }
  EXPECT_EQ(DynacompInputStage(std::numeric_limits<float>::infinity()), 1.0f);
  EXPECT_EQ(DynacompInputStage(-std::numeric_limits<float>::infinity()), -1.0f);
  EXPECT_TRUE(std::isnan(DynacompInputStage(std::nanf(""))));
  // The runs, one sample, two, or as many as the processor's vectors hold at a time, give each
  // sample's value bit for bit, NaN and the infinities included, for an odd count too, and for
  // every count up to two of the widest runs (each narrower run finishes a wider one's rest).
  inputs.push_back(std::numeric_limits<float>::infinity());
  inputs.push_back(-std::numeric_limits<float>::infinity());
  inputs.push_back(std::nanf(""));
  inputs.push_back(-1e-40f);
  if (inputs.size() % 2 == 0) inputs.push_back(0.3f);
  std::vector<float> one(inputs.size()), two(inputs.size()), widest(inputs.size());
  DynacompCompSectionTraitsDetails::DynacompInputStageRun(
      inputs.data(), one.data(), static_cast<std::uint32_t>(inputs.size()));
  DynacompCompSectionTraitsDetails::DynacompInputStageRunWide(
      inputs.data(), two.data(), static_cast<std::uint32_t>(inputs.size()));
  DynacompCompSectionTraitsDetails::DynacompInputStageRunWidest(
      inputs.data(), widest.data(), static_cast<std::uint32_t>(inputs.size()));
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const float want = DynacompInputStage(inputs[k]);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(one[k]), std::bit_cast<std::uint32_t>(want)) << k;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(two[k]), std::bit_cast<std::uint32_t>(want)) << k;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(widest[k]), std::bit_cast<std::uint32_t>(want)) << k;
  }
  const std::size_t tail = inputs.size() - 16;  // the non-finite inputs lie in the last few
  for (std::uint32_t count = 1; count <= 16; ++count) {
    std::vector<float> out(count);
    DynacompCompSectionTraitsDetails::DynacompInputStageRunWidest(inputs.data() + tail, out.data(),
                                                                  count);
    for (std::uint32_t k = 0; k < count; ++k)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(out[k]),
                std::bit_cast<std::uint32_t>(DynacompInputStage(inputs[tail + k])))
          << count << " " << k;
  }
}

// The section in double precision throughout: the same circuit, curves and detector table, the
// detectors' sheared splines solved in double, the envelope's step in its textbook form. With
// `roundState`, every node value (the clipper's input and outputs, the detectors' voltages and
// currents, envelope and bias current) is rounded to float as it is made: the model's own
// response to the rounding that holding its values in float brings, which sets what "to rounding" means for
// a loop whose feedback carries each rounding on. It starts at the rest of "Sensitivity" 0, as
// the section does, built before the knob is set.
class DynacompDoubleSection {
 public:
  DynacompDoubleSection(double rate, double sensitivity, bool roundState)
      : rate_(rate), r_((1.0 - sensitivity) * 500000.0 + 27000.0), round_(roundState) {
    const double twice = 2.0 * rate, g = 1.0 / (twice + 100.0);
    ad_ = g * (twice - 100.0);
    bd_ = g * 100.0;
    cd_ = g * 1e8;
    k_ = -cd_;
    using DynacompCompSectionTraitsDetails::kDetectorCount;
    AudioMath::CurveDouble curve;
    for (std::size_t j = 0; j < kDetectorCount; ++j) {
      const double v =
          static_cast<float>(-1.0 + 2.0 * static_cast<double>(j) / (kDetectorCount - 1));
      const double i = DynacompCompSectionTraitsDetails::DetectorTable()[j];
      curve.points.push_back({R(v - R(k_) * i), i});
    }
    detector_ = std::make_unique<AudioMath::SplineCubicDouble>(curve);
    const double r0 = 527000.0;
    x_ = (9.0 - 1.2) / (r0 + 150000.0);
    y_ = (9.0 * 300.0 * r0 + 1.2 * 150000.0) / (150000.0 + 300.0 * r0);
    a_ = {2.142, 0.0, 0.0};
    b_ = {6.864, 0.0, 0.0};
  }

  std::vector<float> Run(const std::vector<float>& in) {
    using namespace DynacompCompSectionTraitsDetails;
    const double k1 = 1.0 / (150000.0 * 1e-5), k2 = 1.0 / (300.0 * 1e-5 * r_);
    const double fs2 = 2.0 * rate_, drive = 2.0 * 1.2 * k2 + 2.0 * 9.0 * k1;
    std::vector<float> out;
    for (float sample : in) {
      const double c = R(x_ * R(std::tanh(sample * (0.1 / (2.0 * 0.026)))));
      const double vP = R(ClipperPosBounds().Evaluate(c)), vN = R(ClipperNegBounds().Evaluate(c));
      out.push_back(static_cast<float>(vP));
      const double pB = R(Step(b_, vN)), pA = R(Step(a_, vP));
      const double r1 = ROnFunctionBounds().Evaluate(pA), r2 = ROnFunctionBounds().Evaluate(pB);
      const double pole = -(k1 + k2 + 1.0 / (1e-5 * (r1 * r2 / (r1 + r2))));
      y_ = (drive + y_ * (fs2 + pole)) / (fs2 - pole);
      x_ = std::max(0.0, (y_ - 1.2) / r_);
      if (round_)
        for (double* v : {&x_, &y_, &a_.v, &a_.u1, &a_.i1, &b_.v, &b_.u1, &b_.i1})
          *v = static_cast<float>(*v);
    }
    return out;
  }

 private:
  struct Detector {
    double v, u1, i1;
  };
  double Step(Detector& d, double u) const {
    const double h = R((u + d.u1) * bd_ + ad_ * d.v + cd_ * d.i1), q = R(u - h);
    const double i = R(detector_->Evaluate(q));
    d = {R(i * cd_ + h), u, i};
    return k_ * i + q;
  }

  double R(double v) const { return round_ ? static_cast<float>(v) : v; }
  double rate_, r_;
  bool round_;
  double ad_, bd_, cd_, k_;
  std::unique_ptr<AudioMath::SplineCubicDouble> detector_;
  double x_, y_;
  Detector a_, b_;
};

// A float loop rounds each node value several times over (each operation, its curves'
// coefficients), and the envelope's feedback carries every rounding on: each loop may leave the
// double model by this many times what rounding the node values alone moves it by.
constexpr double kDynacompRoundings = 16.0;

// The section's fast loop (the curves read inline, their segments' corrections as branches)
// against the reference loop, on a plucked tone over hiss loud enough to compress hard, at the
// knob's ends and middle and at two rates, in host slices of 1 to 64 frames: bit for bit in plain
// arithmetic. The reference loop and the fused form (expanded cubics, fused multiply-adds, its
// envelope's step rearranged around one division) each against the double model, within
// rounding as the model itself propagates it.
TEST(Dynacomp, FastLoopIsTheReferenceBitForBitAndEachLoopTheDoubleModelToRounding) {
  for (const float rate : {44100.0f, 96000.0f}) {
    std::vector<float> in = StompTest::PluckedToneOverNoise(rate, static_cast<int>(rate), 11);
    for (float& v : in) v *= 3.0f;
    for (const float sensitivity : {0.0f, 0.5f, 1.0f}) {
      // The reference, the plain fast loop, the fused one.
      std::vector<float> outs[3];
      for (int p = 0; p < 3; ++p) {
        ModuleRunner runner(std::make_unique<DynacompCompSection>(), rate);
        runner.Set("Sensitivity", sensitivity);
        auto& section = static_cast<DynacompCompSection&>(runner.Get());
        section.UseReference(p == 0);
        section.SetFused(p == 2);
        if (p == 2 && !section.Fused()) {  // no fused multiply-adds here
          outs[2] = outs[1];
          break;
        }
        const std::uint32_t cuts[] = {64, 1, 17, 40, 3, 63};
        for (std::size_t at = 0, c = 0; at < in.size(); ++c) {
          const auto n =
              static_cast<std::uint32_t>(std::min<std::size_t>(cuts[c % 6], in.size() - at));
          std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), n, runner.In("In"));
          runner.Run(n);
          outs[p].insert(outs[p].end(), runner.Out("Out"), runner.Out("Out") + n);
          at += n;
        }
      }
      // The double model's answer and what rounding its node values to float moves it by.
      const std::vector<float> exact = DynacompDoubleSection(rate, sensitivity, false).Run(in);
      const std::vector<float> rounded = DynacompDoubleSection(rate, sensitivity, true).Run(in);
      double peak = 0.0, moved = 0.0, worst[3] = {0.0, 0.0, 0.0};
      for (std::size_t k = 0; k < in.size(); ++k) {
        ASSERT_EQ(outs[1][k], outs[0][k]) << rate << " " << sensitivity << " at " << k;
        peak = std::max(peak, std::fabs(double(exact[k])));
        moved = std::max(moved, std::fabs(double(rounded[k]) - exact[k]));
        for (int p = 0; p < 3; ++p)
          worst[p] = std::max(worst[p], std::fabs(double(outs[p][k]) - exact[k]));
      }
      EXPECT_GT(peak, 0.5);
      // The rounding alone must show (else the bound below says nothing) and stay rounding.
      EXPECT_GT(moved, 0.0);
      EXPECT_LT(moved, 1e-4 * peak);
      for (int p : {0, 2})
        EXPECT_LE(worst[p], kDynacompRoundings * moved)
            << (p == 0 ? "plain" : "fused") << " " << rate << " " << sensitivity;
    }
  }
}

}  // namespace
