// The tube screamer's clipping stage measured on sines (small-signal gain, diode-limited peaks),
// its solver's life cycle (drive changes carry the state, rate changes start from rest, resets
// keep it) and the tone stage's level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/models/stomps/TubeScreamer.h"
#include "engine/models/stomps/tests/SlicingCheck.h"
#include "engine/module/ModuleRunner.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2;
using AudioEngine::VL2::Application::ModuleRunner;
using ScreamerStage = TubeScreamerTraits::NonLinearStage;
using TubeScreamerTraitsDetails::KAlgorithm;
using ScreamerClipper = TubeScreamer<TubeScreamerTraits>::Stage;
using ScreamerModel = TubeScreamer<TubeScreamerTraits>;

// Peak of the output over the last half of `seconds` of a 1 kHz sine.
float ScreamerPeak(ModuleRunner& runner, float amplitude, double seconds = 0.1) {
  const int total = static_cast<int>(44100 * seconds);
  float peak = 0.0f;
  for (int n = 0; n < total; n += 64) {
    for (int k = 0; k < 64; ++k)
      runner.In("In")[k] =
          amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * (n + k) / 44100));
    runner.Run(64);
    if (n < total / 2) continue;
    for (int k = 0; k < 64; ++k) peak = std::max(peak, std::fabs(runner.Out("Out")[k]));
  }
  return peak;
}

const ScreamerStage& ScreamerCurrentStage(ModuleRunner& runner) {
  auto& selector = static_cast<ModuleSelectorBase&>(runner.Get());
  Module* branch = selector.GetCurrentModel();
  if (auto* multi = dynamic_cast<ModuleStructured*>(branch)) branch = multi->FindChild("Module");
  return static_cast<const ScreamerStage&>(*branch);
}

TEST(TubeScreamer, ClippingStageGainAndDiodeLimit) {
  struct Case {
    float drive, amplitude, ratio, tolerance;
  };
  // Oversampled at 44.1 kHz: small-signal gains 9.6 and 86, diode-limited peaks of 0.41.
  for (const Case& c : std::vector<Case>{{0.0f, 0.001f, 9.6f, 0.3f},
                                         {1.0f, 0.001f, 86.0f, 3.0f},
                                         {0.5f, 0.05f, 0.41f / 0.05f, 0.5f},
                                         {1.0f, 0.05f, 0.41f / 0.05f, 0.5f}}) {
    ModuleRunner runner(std::make_unique<ScreamerClipper>());
    runner.Set("Oversample", 1.0f);
    runner.Set("Drive", c.drive);
    EXPECT_NEAR(ScreamerPeak(runner, c.amplitude) / c.amplitude, c.ratio, c.tolerance)
        << c.drive << " " << c.amplitude;
  }
  // The solver's K at both rates, drive 0 and 1.
  ModuleRunner runner(std::make_unique<ScreamerClipper>());
  struct KCase {
    float oversample, drive;
    double k;
  };
  for (const KCase& c : std::vector<KCase>{
           {0, 0, -4.148e4}, {0, 1, -1.584e5}, {1, 0, -2.660e4}, {1, 0.5f, -4.692e4}}) {
    runner.Set("Oversample", c.oversample);
    runner.Set("Drive", c.drive);
    EXPECT_NEAR(ScreamerCurrentStage(runner).Solver()->discrete.k, c.k, 0.002 * std::fabs(c.k));
  }
  // Far beyond the diode curve the spline continues linearly: finite.
  runner.Set("Drive", 1.0f);
  EXPECT_TRUE(std::isfinite(ScreamerPeak(runner, 1e4f, 0.01)));
}

TEST(TubeScreamer, DriveChangesCarryTheStateRateChangesStartFromRestResetsKeepIt) {
  ModuleRunner runner(std::make_unique<ScreamerStage>());
  ScreamerPeak(runner, 0.05f, 0.01);
  const auto& stage = static_cast<const ScreamerStage&>(runner.Get());
  const KAlgorithm* before = stage.Solver();
  const KAlgorithm::State state = before->state;
  const KMethodDetails::Vector2 x = before->CircuitState();
  ASSERT_NE(x.v[1], 0.0f);
  runner.Set("Drive", 0.3f);
  const KAlgorithm* after = stage.Solver();
  EXPECT_NE(after, before);  // the other slot, filled for the new drive
  EXPECT_NE(after->discrete.k, before->discrete.k);
  // The circuit's state, not the discretisation's, carries over.
  EXPECT_NEAR(after->CircuitState().v[0], x.v[0], 1e-6f * std::fabs(x.v[0]));
  EXPECT_NEAR(after->CircuitState().v[1], x.v[1], 1e-6f * std::fabs(x.v[1]));
  EXPECT_EQ(after->state.i1, state.i1);
  EXPECT_EQ(after->state.u1, state.u1);
  // The new slot computes as a stage built for that drive with that state would.
  KAlgorithm fresh;
  fresh.Build(44100.0f, 0.3f);
  fresh.CarryStateFrom(*before);
  for (int k = 0; k < 64; ++k) runner.In("In")[k] = 0.04f * std::sin(0.1f * static_cast<float>(k));
  runner.Run(64);
  std::vector<float> want(64);
  fresh.Run(runner.In("In"), want.data(), 64);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(runner.Out("Out")[k], want[k]);

  runner.Get().Reset();
  EXPECT_EQ(stage.Solver()->state.t.v[1], fresh.state.t.v[1]);
  runner.ChangeRate(48000.0f);
  EXPECT_EQ(stage.Solver()->state.t.v[0], 0.0f);
  EXPECT_EQ(stage.Solver()->state.t.v[1], 0.0f);
  EXPECT_EQ(stage.Solver()->state.i1, 0.0f);
  EXPECT_EQ(runner.Read("Drive"), 0.3f);
}

TEST(TubeScreamer, ToneKeepsTheLowLevelAndLevelZeroEndsInSilence) {
  for (float tone : {0.0f, 0.5f, 1.0f}) {
    ModuleRunner runner(std::make_unique<TubeScreamerTraitsDetails::FilterPost>());
    runner.Set("Tone", tone);
    for (int s = 0; s < 100; ++s) {
      for (int k = 0; k < 64; ++k) runner.In("In")[k] = 0.5f;
      runner.Run(64);
    }
    EXPECT_NEAR(runner.Out("Out")[63], 0.5f * 10.0f / 11.0f, 3e-5f) << tone;
  }
  ModuleRunner runner(std::make_unique<ScreamerModel>());
  EXPECT_EQ(runner.Read("Drive"), 1.0f);
  EXPECT_FLOAT_EQ(runner.Read("Level"), 0.1f);
  ScreamerPeak(runner, 1.0f, 0.05);
  runner.Set("Level", 0.0f);
  EXPECT_GT(ScreamerPeak(runner, 1.0f, 0.002), 0.0f);  // the circuit still rings
  // What stays is the spline's rounding at its zero crossing, some 450 dB down.
  EXPECT_LT(ScreamerPeak(runner, 1.0f, 1.0), 1e-20f);
}

// The indexed lookup must give the solver exactly what a search of the sheared knots gives: the
// stage run over a slice is compared bit for bit with the same recursion written out over the
// spline's own bisection, on a signal that sweeps the whole curve and beyond its ends. The
// regrouped recursion must also stay within rounding of the circuit's plain form, x(n) = t(n) +
// Cd i(n), t(n) = Ad x(n-1) + Bd w(n) + Cd i(n-1), evaluated here in double precision.
TEST(TubeScreamer, ClippingStageMatchesTheSearchedSplineAndThePlainRecursion) {
  for (const float drive : {0.0f, 0.37f, 1.0f}) {
    KAlgorithm stage;
    stage.Build(48000.0f, drive);
    KAlgorithm::State reference;
    double x0 = 0.0, x1 = 0.0, plainU1 = 0.0, plainI1 = 0.0, worst = 0.0, peak = 0.0;
    std::vector<float> in(4096), out(in.size());
    for (std::size_t k = 0; k < in.size(); ++k) {
      const float t = static_cast<float>(k);
      in[k] = (k < 3000 ? 0.4f : 40.0f) * std::sin(0.013f * t) * std::sin(0.0011f * t + 0.3f);
    }
    stage.RunReference(in.data(), out.data(), static_cast<std::uint32_t>(in.size()));
    const KMethodDetails::Discrete2& s = stage.discrete;
    for (std::size_t k = 0; k < in.size(); ++k) {
      const float u = in[k], w = u + reference.u1;
      const float t0 =
          (s.ad.m[0] * reference.t.v[0] + s.ad.m[1] * reference.t.v[1] + s.bd.v[0] * w) +
          stage.g.v[0] * reference.i1;
      const float t1 =
          (s.ad.m[2] * reference.t.v[0] + s.ad.m[3] * reference.t.v[1] + s.bd.v[1] * w) +
          stage.g.v[1] * reference.i1;
      const float i = stage.spline.Evaluate(t1);
      reference.t.v[0] = (t0 + 1e-18f) - 1e-18f;
      reference.t.v[1] = (t1 + 1e-18f) - 1e-18f;
      reference.u1 = u;
      reference.i1 = i;
      ASSERT_EQ(out[k], u + (t1 + s.cd.v[1] * i)) << "drive " << drive << " sample " << k;

      const double plainW = u + plainU1;
      const double p0 = s.ad.m[0] * x0 + s.ad.m[1] * x1 + s.bd.v[0] * plainW + s.cd.v[0] * plainI1;
      const double p1 = s.ad.m[2] * x0 + s.ad.m[3] * x1 + s.bd.v[1] * plainW + s.cd.v[1] * plainI1;
      const double plainI = stage.spline.Evaluate(static_cast<float>(p1));
      x0 = p0 + s.cd.v[0] * plainI;
      x1 = p1 + s.cd.v[1] * plainI;
      plainU1 = u;
      plainI1 = plainI;
      worst = std::max(worst, std::fabs(out[k] - (u + x1)));
      peak = std::max(peak, std::fabs(u + x1));
    }
    // The plain form in single precision itself strays up to 1.6e-5 of the peak from this.
    EXPECT_LT(worst, 2e-5 * peak) << "drive " << drive;
  }
}

// The slice's scalar recursion (first state and input terms ahead, one scalar loop-carried
// path, the guard once a slice) against the step-by-step reference: within rounding of it, with
// plain and with fused arithmetic, at every drive and rate, whatever the slice lengths.
TEST(TubeScreamer, ScalarRecursionIsTheStepByStepSolverToRounding) {
  std::vector<float> in(6000);
  for (std::size_t k = 0; k < in.size(); ++k) {
    const float t = static_cast<float>(k);
    in[k] = (k < 3000 ? 0.4f : 40.0f) * std::sin(0.013f * t) * std::sin(0.0011f * t + 0.3f);
  }
  // Then plucked notes over hiss, as the level stage and the input filter hand them on.
  const std::vector<float> plucks = StompTest::PluckedToneOverNoise(48000.0f, 12000, 3);
  for (const float v : plucks) in.push_back(2.0f * v);
  for (const float rate : {44100.0f, 48000.0f, 192000.0f}) {
    for (const float drive : {0.0f, 0.37f, 1.0f}) {
      KAlgorithm reference;
      reference.Build(rate, drive);
      ASSERT_TRUE(reference.Triangular()) << rate << " " << drive;
      ASSERT_EQ(reference.g.v[0], 0.0f) << rate << " " << drive;
      std::vector<float> want(in.size());
      reference.RunReference(in.data(), want.data(), static_cast<std::uint32_t>(in.size()));
      float peak = 0.0f;
      for (float v : want) peak = std::max(peak, std::fabs(v));
      for (const bool fused : {false, true}) {
        KAlgorithm stage;
        stage.Build(rate, drive);
        stage.SetFused(fused);
        std::vector<float> got(in.size());
        const std::uint32_t cuts[] = {64, 1, 17, 256, 3, 130};
        for (std::size_t at = 0, c = 0; at < in.size(); ++c) {
          const auto n =
              static_cast<std::uint32_t>(std::min<std::size_t>(cuts[c % 6], in.size() - at));
          stage.Run(in.data() + at, got.data() + at, n);
          at += n;
        }
        float worst = 0.0f;
        for (std::size_t k = 0; k < in.size(); ++k)
          worst = std::max(worst, std::fabs(got[k] - want[k]));
        // As the single-precision plain form strays from the double one (see above).
        EXPECT_LE(worst, 2e-5f * peak) << rate << " " << drive << " fused " << fused;
      }
    }
  }
}

// A cubic in powers of the distance to a segment's right knot, as the fused solver reads it.
struct ExpandedCubic {
  float xRight, y, c1, c2, c3;
  float At(float x, float e = 0.0f) const {
    const float d = xRight - x;
    return std::fma(d * d, std::fma(d, c3, c2), std::fma(d, c1, y + e));
  }
};
// Segment i's cubic of the diode current and of a x + g i, their coefficients from double.
ExpandedCubic CurrentCubic(const AudioMath::SplineCubic& spline, std::size_t i) {
  const AudioMath::SplineCubic::Row& row = spline.GetRow(i);
  const double r = row.r;
  return {spline.KnotX(i + 1), spline.KnotY(i + 1), static_cast<float>(row.c * r),
          static_cast<float>(row.b * r * r), static_cast<float>(row.a * r * r * r)};
}
ExpandedCubic FeedbackCubic(const AudioMath::SplineCubic& spline, std::size_t i, float a, float g) {
  const AudioMath::SplineCubic::Row& row = spline.GetRow(i);
  const double ga = g, aa = a, r = row.r;
  const float xRight = spline.KnotX(i + 1);
  return {xRight, static_cast<float>(ga * spline.KnotY(i + 1) + aa * xRight),
          static_cast<float>(ga * row.c * r - aa), static_cast<float>(ga * row.b * r * r),
          static_cast<float>(ga * row.a * r * r * r)};
}

// The fused recursion written out sample by sample, each diode voltage's segment found by the
// spline's bisection and read from that segment's expanded cubics: the stage must give exactly
// this, whichever of its lookup's cells serve a sample (the table of the voltage's sign, or the
// walk's cells near 0 and where a knot shares the cell), and wherever the slices are cut. With
// the tests against the step-by-step solver above, this pins the fused output to the plain
// circuit's within rounding and to nothing that depends on how the cells are laid out.
TEST(TubeScreamer, FusedRecursionIsTheSegmentsExpandedCubicsWrittenOut) {
  std::vector<float> in(6000);
  for (std::size_t k = 0; k < in.size(); ++k) {
    const float t = static_cast<float>(k);
    in[k] = (k < 3000 ? 0.4f : 40.0f) * std::sin(0.013f * t) * std::sin(0.0011f * t + 0.3f);
  }
  for (const float v : StompTest::PluckedToneOverNoise(48000.0f, 12000, 5)) in.push_back(2.0f * v);
  constexpr float kGuard = 1e-18f;
  const auto guard = [](float v) { return (v + kGuard) - kGuard; };
  for (const float rate : {44100.0f, 48000.0f, 192000.0f}) {
    for (const float drive : {0.0f, 0.37f, 1.0f}) {
      KAlgorithm stage;
      stage.Build(rate, drive);
      if (!stage.fused) GTEST_SKIP() << "no fused multiply-adds here";
      ASSERT_TRUE(stage.feedback) << rate << " " << drive;
      const std::uint32_t cuts[] = {64, 1, 17, 256, 3, 130};
      std::vector<float> got(in.size());
      std::vector<bool> sliceStart(in.size(), false);
      for (std::size_t at = 0, c = 0; at < in.size(); ++c) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::size_t>(cuts[c % 6], in.size() - at));
        sliceStart[at] = true;
        stage.Run(in.data() + at, got.data() + at, n);
        at += n;
      }
      const AudioMath::SplineCubic& spline = stage.spline;
      const KMethodDetails::Discrete2& s = stage.discrete;
      const float ad0 = s.ad.m[0], ad2 = s.ad.m[2], ad3 = s.ad.m[3], bd0 = s.bd.v[0];
      const float bd1 = s.bd.v[1], g1 = stage.g.v[1], cd1 = s.cd.v[1];
      const float xMin = spline.GetRange().xMin, xMax = spline.GetRange().xMax;
      const auto inside = [&](float x) { return x > xMin && x < xMax; };
      const auto current = [&](float x) {
        if (!inside(x)) return spline.Evaluate(x);
        return CurrentCubic(spline, static_cast<std::size_t>(spline.FindSegment(x))).At(x);
      };
      float t0 = 0.0f, t1 = 0.0f, u1 = 0.0f;
      for (std::size_t k = 0; k < in.size(); ++k) {
        const float u = in[k], w = u + u1;
        const float ahead = std::fma(ad2, t0, bd1 * w);
        t0 = guard(std::fma(ad0, t0, bd0 * w));
        if (k == 0) {
          t1 = std::fma(g1, 0.0f, std::fma(ad3, t1, ahead));
        } else {
          // A slice ends with the voltage's guard; the next continues from the guarded value.
          const float x = sliceStart[k] ? guard(t1) : t1;
          t1 = inside(x)
                   ? FeedbackCubic(spline, static_cast<std::size_t>(spline.FindSegment(x)), ad3, g1)
                         .At(x, ahead)
                   : std::fma(g1, spline.Evaluate(x), std::fma(ad3, x, ahead));
        }
        const float want = u + std::fma(cd1, current(t1), t1);
        ASSERT_EQ(got[k], want) << rate << " " << drive << " sample " << k;
        u1 = u;
      }
    }
  }
}

// The input and tone filters run by fused multiply-adds where the processor has them. Against
// the recurrence in double precision on the same coefficients, the fused form strays no further
// than the plain one does (within 1.5 times, which its own rounding allows), and from the plain
// one by under 3e-5 of the peak (-90 dB; the tone filter's poles lie close to 1 at high rates,
// where both forms' rounding is largest), on plucked notes over hiss, at the tone's ends and
// middle and at two rates, whatever the slice lengths.
TEST(TubeScreamer, FusedFiltersAreThePlainOnesToRounding) {
  for (const float rate : {44100.0f, 96000.0f}) {
    const std::vector<float> in = StompTest::PluckedToneOverNoise(rate, 20000, 7);
    for (const float tone : {-1.0f, 0.0f, 0.5f, 1.0f}) {  // -1: the input filter
      std::vector<float> outs[2];
      std::vector<double> exact;
      for (int fused = 0; fused < 2; ++fused) {
        std::unique_ptr<Module> module;
        if (tone < 0)
          module = std::make_unique<TubeScreamerTraitsDetails::FilterPre>();
        else
          module = std::make_unique<TubeScreamerTraitsDetails::FilterPost>();
        ModuleRunner runner(std::move(module), rate);
        if (tone >= 0) runner.Set("Tone", tone);
        if (fused == 0) {
          // b0..b2, a1, a2 of either filter, in double.
          double b[3] = {0, 0, 0}, a[2] = {0, 0};
          if (tone < 0) {
            const auto c =
                static_cast<TubeScreamerTraitsDetails::FilterPre&>(runner.Get()).GetCoefficients();
            b[0] = c.b0, b[1] = c.b1, a[0] = c.a1;
          } else {
            const auto c =
                static_cast<TubeScreamerTraitsDetails::FilterPost&>(runner.Get()).GetCoefficients();
            b[0] = c.b0, b[1] = c.b1, b[2] = c.b2, a[0] = c.a1, a[1] = c.a2;
          }
          double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
          for (const float v : in) {
            const double y = b[0] * v + b[1] * x1 + b[2] * x2 - a[0] * y1 - a[1] * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = y;
            exact.push_back(y);
          }
        }
        const std::uint32_t cuts[] = {64, 1, 17, 40, 3, 63};
        for (std::size_t at = 0, c = 0; at < in.size(); ++c) {
          const auto n =
              static_cast<std::uint32_t>(std::min<std::size_t>(cuts[c % 6], in.size() - at));
          float out[64];
          if (tone < 0) {
            auto& filter = static_cast<TubeScreamerTraitsDetails::FilterPre&>(runner.Get());
            fused ? filter.RunFused(in.data() + at, out, n) : filter.Run(in.data() + at, out, n);
          } else {
            auto& filter = static_cast<TubeScreamerTraitsDetails::FilterPost&>(runner.Get());
            fused ? filter.RunFused(in.data() + at, out, n) : filter.Run(in.data() + at, out, n);
          }
          outs[fused].insert(outs[fused].end(), out, out + n);
          at += n;
        }
      }
      double peak = 0, apart = 0, plainError = 0, fusedError = 0;
      for (std::size_t k = 0; k < in.size(); ++k) {
        peak = std::max(peak, std::fabs(exact[k]));
        apart = std::max(apart, std::fabs(double(outs[1][k]) - outs[0][k]));
        plainError = std::max(plainError, std::fabs(outs[0][k] - exact[k]));
        fusedError = std::max(fusedError, std::fabs(outs[1][k] - exact[k]));
      }
      EXPECT_GT(peak, 0.1) << rate << " " << tone;
      EXPECT_LE(fusedError, 1.5 * plainError + 1e-7 * peak) << rate << " " << tone;
      EXPECT_LE(apart, 3e-5 * peak) << rate << " " << tone;
    }
  }
}

}  // namespace

namespace {

// The whole chain in one loop against its children run one after another: bit for bit, at the
// knobs' ends and middles, at two rates, whatever the slice lengths (the clipping stage's state
// carried over a cut as within a slice), through a drive change, a switch to "Oversample" on and
// back (the children's run takes over and hands back), and after a burst of NaN and infinities
// both come back to the same finite output.
TEST(TubeScreamer, ChainInOneLoopIsTheChildrenOneAfterAnother) {
  struct Knobs {
    float level, drive, tone, volume;
  };
  for (const float rate : {44100.0f, 96000.0f})
    for (const Knobs knobs : {Knobs{1.0f, 0.5f, 0.5f, 0.5f}, Knobs{0.1f, 0.0f, 0.0f, 1.0f},
                              Knobs{1.0f, 1.0f, 1.0f, 0.3f}}) {
      std::vector<float> in = StompTest::PluckedToneOverNoise(rate, static_cast<int>(rate / 2), 5);
      const std::size_t burst = in.size() / 2;
      for (std::size_t k = 0; k < 24; ++k)
        in[burst + k] = k % 3 == 0 ? std::nanf("") : (k % 3 == 1 ? 1.0f / 0.0f : -1.0f / 0.0f);
      std::vector<float> outs[2];
      for (int p = 0; p < 2; ++p) {
        auto model = std::make_unique<ScreamerModel>();
        model->SetChainFused(p == 1);
        ModuleRunner runner(std::move(model), rate);
        runner.Set("Level", knobs.level);
        runner.Set("Drive", knobs.drive);
        runner.Set("Tone", knobs.tone);
        runner.Set("Volume", knobs.volume);
        runner.Set("Oversample", 0.0f);
        const std::uint32_t cuts[] = {64, 1, 17, 40, 3, 63, 2};
        for (std::size_t at = 0, c = 0; at < in.size(); ++c) {
          if (c == 40) runner.Set("Drive", 1.0f - knobs.drive);
          if (c == 60) runner.Set("Oversample", 1.0f);
          if (c == 80) runner.Set("Oversample", 0.0f);
          const auto n =
              static_cast<std::uint32_t>(std::min<std::size_t>(cuts[c % 7], in.size() - at));
          std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), n, runner.In("In"));
          runner.Run(n);
          outs[p].insert(outs[p].end(), runner.Out("Out"), runner.Out("Out") + n);
          at += n;
        }
      }
      float peak = 0.0f;
      for (std::size_t k = 0; k < in.size(); ++k) {
        const float a = outs[0][k], b = outs[1][k];
        ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b)))
            << rate << " " << knobs.drive << " at " << k << ": " << a << " " << b;
        if (k < burst) peak = std::max(peak, std::fabs(a));
      }
      EXPECT_GT(peak, 0.01f);
      EXPECT_TRUE(std::isfinite(outs[1].back()));
    }
}

}  // namespace
