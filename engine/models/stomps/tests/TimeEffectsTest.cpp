/*
 * Runs the LFOs, tremolo, delay, chorus, flanger, CE-1 chorus and memory-man through ModuleRunner
 * and compares the results with values worked out by hand or by a small reference model. A typical
 * test builds a module, sets parameters by name, pushes 64-frame slices with Collect or Stream,
 * then checks samples or reads a child module's parameters and buffers through Child. A runner
 * carries phase, smoothing and delay-line contents from one call to the next, so the order of Set,
 * Run and the checks is part of what is tested. Sample indices assume 44100 Hz unless a test
 * changes the rate. Tests of slice invariance and finite output hand a factory to the shared
 * checks, since those build their own modules.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/models/stomps/Chorus.h"
#include "engine/models/stomps/ChorusCE1.h"
#include "engine/models/stomps/DelayCore.h"
#include "engine/models/stomps/Lfo.h"
#include "engine/models/stomps/MemoryMan.h"
#include "engine/models/stomps/Tremolo.h"
#include "engine/module/ModuleRunner.h"
#include "engine/module/ModuleVL2.h"
#include "engine/models/stomps/tests/SineLevel.h"
#include "engine/models/stomps/tests/TimeEffectChecks.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2::Application;

using StompDelay = ModuleArrayElement<ModuleVL2<VL2::Delay<VL2::DelayTraitsBase<2000>>>>;
using StompTremolo = ModuleArrayElement<ModuleVL2<VL2::Tremolo<VL2::TremoloTraits>>>;
using Smoother = LatchParameterSmooth<VL2::DelayTraitsBase<2000>::DelayParameter, 25>;
using LfoSet = ModuleSelector<VL2::FlangerLfos>;
using StompCE1 = ModuleArrayElement<ModuleVL2<VL2::ChorusCE1Mono<VL2::ChorusCE1MonoTraits>>>;
using CE1Core = VL2::ChorusCE1<VL2::ChorusCE1Traits>;
using StompMemoryMan = ModuleArrayElement<ModuleVL2<VL2::MemoryMan<VL2::MemoryManTraits>>>;
using MemoryManLine = DelayLinePcrControlled<25, 500>;
using StompChorus = ModuleArrayElement<ModuleVL2<VL2::Chorus<VL2::ChorusTraits>>>;
using StompFlanger = ModuleArrayElement<ModuleVL2<VL2::Flanger<VL2::FlangerTraits>>>;

// The output of `runner` over `frames` frames of what its inputs hold, in 64-frame slices.
std::vector<float> Collect(ModuleRunner& runner, int frames, const char* out = "Out") {
  // Runs whole slices and trims only the returned copy, so the module may advance further than
  // `frames`: 44100 frames take 690 slices, which is 44160 frames. A test that counts on the
  // module's exact position afterwards needs a multiple of 64.
  std::vector<float> y;
  for (int n = 0; n < frames; n += 64) {
    runner.Run(64);
    y.insert(y.end(), runner.Out(out), runner.Out(out) + 64);
  }
  y.resize(static_cast<std::size_t>(frames));
  return y;
}

// The cast is unchecked: the runner's module must be a ModuleStructured. Callers use the result
// without a null test, so `name` must be an existing child. The pointer refers into the runner's
// module and must not outlive it.
Module* Child(ModuleRunner& runner, const char* name) {
  // The element is the core itself with its wrapper's additions.
  return static_cast<ModuleStructured&>(runner.Get()).FindChild(name);
}

// ---------------------------------------------------------------------------------------------
// LFOs

TEST(Lfo, WaveformsStartWhereThePeriodSaysAndKeepTheirRate) {
  {
    // With nothing set the period is one second. 44160 frames are 690 whole slices, just enough to
    // include index 44100, where the wave is back at its start.
    ModuleRunner runner(std::make_unique<LfoTriangle>());
    const std::vector<float> y = Collect(runner, 44160);
    EXPECT_EQ(y[0], -1.0f);
    // The triangle climbs from -1 to 1 in half a period, 2 / 22050 = 4 / 44100 per sample, and
    // falls at the same slope afterwards. The indices cover both halves.
    for (int k : {1, 100, 11025, 30000})
      EXPECT_NEAR(y[k] - y[k - 1], k <= 22050 ? 4.0f / 44100 : -4.0f / 44100, 1e-5f) << k;
    EXPECT_NEAR(y[22050], 1.0f, 1e-3f);
    // The float phase drifts by a few thousandths of a period over a second.
    EXPECT_NEAR(y[44100], -1.0f, 5e-3f);
  }
  {
    // A quarter of the one-second period is 11025 samples, where the sine peaks. 11072 is the
    // first multiple of 64 that includes it.
    ModuleRunner runner(std::make_unique<LfoSine>());
    const std::vector<float> y = Collect(runner, 11072);
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_NEAR(y[11025], 1.0f, 1e-6f);
  }
  {
    // "Phase" jumps at once; "Rate" 0 holds the output.
    ModuleRunner runner(std::make_unique<LfoTriangle>());
    // Moves the phase off its start first, so that the next check tells setting from adding. Added
    // to 64 / 44100, a phase of 0.5 would give about 0.994 instead of exactly 1.
    runner.Run(64);
    runner.Set("Phase", 0.5f);
    EXPECT_EQ(Collect(runner, 64)[0], 1.0f);
    runner.Set("Rate", 0.0f);
    const std::vector<float> held = Collect(runner, 256);
    EXPECT_TRUE(std::all_of(held.begin(), held.end(), [&](float v) { return v == held[0]; }));
  }
  {
    // A rate change keeps the period in seconds: the increment halves, the range stays.
    ModuleRunner runner(std::make_unique<LfoTriangle>());
    // The maximum of "Rate" is 44100 at the default sample rate too, so it must not follow the
    // change to 88200. One second is now 88200 samples, which moves the peak from index 22050 to
    // 44100.
    auto& lfo = static_cast<LfoTriangle&>(runner.Get());
    runner.ChangeRate(88200.0f);
    EXPECT_FLOAT_EQ(lfo.Increment(), 1.0f / 88200);
    EXPECT_EQ(lfo.FindParameter("Rate")->GetMaximum(), 44100.0f);
    const std::vector<float> y = Collect(runner, 88200 + 64);
    EXPECT_NEAR(y[44100], 1.0f, 5e-3f);
    EXPECT_NEAR(y[88200], -1.0f, 5e-3f);
  }
}

// Separates three kinds of bad input: NaN leaves the stored value alone, a name the module does
// not have is ignored, and a finite value out of range is still accepted in limited form, as 1e9
// becoming 44100 shows.
TEST(Lfo, BadValuesAndUnknownNamesChangeNothing) {
  ModuleRunner runner(std::make_unique<LfoSine>());
  runner.Set("Rate", 7.0f);
  runner.Set("Phase", 0.25f);
  for (const char* name : {"Rate", "Phase"})
    runner.Set(name, std::numeric_limits<float>::quiet_NaN());
  runner.Set("Depth", 3.0f);
  EXPECT_EQ(runner.Read("Rate"), 7.0f);
  EXPECT_EQ(runner.Read("Phase"), 0.25f);
  runner.Set("Rate", 1e9f);
  EXPECT_EQ(runner.Read("Rate"), 44100.0f);
  // -2 is a whole number of periods, so the sine starts at 0 whether the value is limited to 0 or
  // wrapped.
  runner.Set("Phase", -2.0f);
  EXPECT_EQ(Collect(runner, 64)[0], 0.0f);
}

// At 5 Hz a period is 8820 samples. The triangle first runs 3008 frames, about 0.34 of a period;
// if the sine took over that running phase it would start near 0.84 instead of 0. The sine's
// spacing also proves that "Rate" reached it although it was set while the triangle was selected.
TEST(Lfo, ShapeSwitchStartsTheNewWaveAtPhaseWithTheRateCarried) {
  ModuleRunner runner(std::make_unique<LfoSet>());
  runner.Set("Rate", 5.0f);
  Collect(runner, 3000);  // the triangle runs on
  runner.Set("Shape", 1.0f);
  const std::vector<float> y = Collect(runner, 8820);
  for (int k : {0, 500, 2205, 4410, 7000})
    EXPECT_NEAR(y[k], std::sin(2 * std::numbers::pi * 5.0 * k / 44100), 2e-4) << k;

  // "Phase" set before a switch stays with the new wave.
  runner.Set("Phase", 0.5f);
  // At phase 0.5 the triangle is at its top and the sine at 0, so a first sample of exactly 1
  // shows both the new shape and the kept phase.
  runner.Set("Shape", 0.0f);
  EXPECT_EQ(Collect(runner, 64)[0], 1.0f);
}

// Checks the table and the spline through it separately, so a failure tells whether the data or
// the interpolation is off.
TEST(Lfo, SplineCurvesPassTheirTellingPoints) {
  struct Point {
    int index;
    float value;
  };
  // The square's table as the flanger's period describes it (phase = index / 334).
  const std::vector<Point> square = {
      {0, -1.0f},      {5, -0.85584f},  {10, -0.59118f},  {20, -0.00189f},  {30, 0.59643f},
      {33, 0.77606f},  {34, 0.83289f},  {36, 0.90818f},   {40, 0.97228f},   {50, 0.99861f},
      {60, 0.99993f},  {80, 1.0f},      {120, 1.0f},      {166, 1.0f},      {167, 1.00026f},
      {168, 0.99182f}, {187, 0.00189f}, {200, -0.77638f}, {220, -0.99943f}, {250, -1.0f},
      {300, -1.0f},    {334, -1.0f}};
  // 335 points make 334 intervals, so index i sits at argument i / 334 and the last point at
  // exactly 1. A table of another length would shift the expected points.
  ASSERT_EQ(SquareLfoCurve().size(), 335u);
  const LfoFunctions::Spline<float, float> squareWave(SquareLfoCurve());
  for (const Point& p : square) {
    EXPECT_NEAR(SquareLfoCurve()[p.index], p.value, 1e-3f) << p.index;
    EXPECT_NEAR(squareWave(static_cast<float>(p.index) / 334.0f), p.value, 1e-3f) << p.index;
  }
  // Between the points the spline overshoots by less than a thousandth.
  float top = 0, bottom = 0;
  // 10001 arguments put about 30 probes in each table interval, enough to see the spline swing
  // past its points near the steep edges.
  for (int k = 0; k <= 10000; ++k) {
    const float v = squareWave(static_cast<float>(k) / 10000.0f);
    top = std::max(top, v);
    bottom = std::min(bottom, v);
  }
  EXPECT_LT(top, 1.001f);
  EXPECT_GT(bottom, -1.001f);

  // The tremolo's curve: its minimum at both ends, its maximum 1 at 0.78.
  const LfoFunctions::Spline<float, float> tremolo(TremoloLfoCurve());
  // Equal values at 0 and 1 let the phase wrap without a jump in gain.
  EXPECT_FLOAT_EQ(tremolo(0.0f), 0.171827f);
  EXPECT_FLOAT_EQ(tremolo(1.0f), 0.171827f);
  EXPECT_NEAR(tremolo(0.5f), 0.96851f, 1e-6f);
  EXPECT_NEAR(tremolo(0.78f), 1.0f, 1e-6f);
}

// ---------------------------------------------------------------------------------------------
// Tremolo

TEST(Tremolo, GainFollowsTheCurveAtDepthAndIsOneAtDepthZero) {
  struct Case {
    float phase;
    float gain;
  };
  // The phase goes straight to the LFO before the first slice, so frame 0 reads the curve at
  // exactly that phase. "Depth" starts at 1, which applies the curve in full: at phase 0 an input
  // of 0.5 comes out as 0.0859.
  for (const Case& c : {Case{0.0f, 0.171827f}, Case{0.5f, 0.96851f}, Case{0.78f, 1.0f}}) {
    ModuleRunner runner(std::make_unique<StompTremolo>());
    Child(runner, "Lfo")->SetParameter("Phase", c.phase);
    std::fill(runner.In("In"), runner.In("In") + 64, 0.5f);
    runner.Run(64);
    EXPECT_NEAR(runner.Out("Out")[0], 0.5f * c.gain, 1e-5f) << c.phase;
  }
  // Compared without tolerance: at depth 0 the gain has to be exactly 1 from the first frame, with
  // no fade from the starting depth of 1.
  ModuleRunner runner(std::make_unique<StompTremolo>());
  runner.Set("Depth", 0.0f);
  const std::vector<float> x = StompTest::Noise(4096, 3);
  const auto out = runner.Stream({{"In", x}}, {64});
  EXPECT_EQ(out.at("Out"), x);
}

TEST(Tremolo, PeriodFollowsRateAndBadValuesChangeNothing) {
  ModuleRunner runner(std::make_unique<StompTremolo>());
  EXPECT_EQ(runner.Read("Rate"), 3.0f);
  std::fill(runner.In("In"), runner.In("In") + 64, 1.0f);
  // At 3 Hz the phase wraps at 14700, 29400 and 44100. The extra 1000 frames keep the third
  // minimum inside the buffer together with its right neighbour; the minimum at frame 0 is not
  // counted because the search starts at 1.
  const std::vector<float> gain = Collect(runner, 3 * 14700 + 1000);
  // The gain's minimum sits at each wrap of the phase.
  std::vector<int> wraps;
  // `<=` on the left and `<` on the right report a flat bottom once, at its last sample. The limit
  // 0.175 lies just above the curve's minimum of 0.171827 and drops small dips elsewhere.
  for (int k = 1; k + 1 < static_cast<int>(gain.size()); ++k)
    if (gain[k] <= gain[k - 1] && gain[k] < gain[k + 1] && gain[k] < 0.175f) wraps.push_back(k);
  ASSERT_GE(wraps.size(), 3u);
  EXPECT_NEAR(wraps[1] - wraps[0], 14700, 3);
  EXPECT_NEAR(wraps[2] - wraps[1], 14700, 3);

  runner.Set("Rate", std::numeric_limits<float>::quiet_NaN());
  runner.Set("Depth", std::numeric_limits<float>::quiet_NaN());
  runner.Set("Feedback", 1.0f);
  EXPECT_EQ(runner.Read("Rate"), 3.0f);
  EXPECT_EQ(runner.Read("Depth"), 1.0f);
  // A depth beyond its range acts as 1: the gain never turns negative.
  runner.Set("Depth", 4.0f);
  // 14700 frames are one full period at 3 Hz, so the lowest gain is included wherever the phase
  // stands now.
  const std::vector<float> after = Collect(runner, 14700);
  EXPECT_GE(*std::min_element(after.begin(), after.end()), 0.1718f);
  // "Rate" 0 is below the range and acts as 0.5 Hz.
  runner.Set("Rate", 0.0f);
  EXPECT_EQ(runner.Read("Rate"), 0.5f);
}

// ---------------------------------------------------------------------------------------------
// Delay core and combs

TEST(DelaySmoother, StepReachesHalfIn42msAnd95In119msWithoutOvershoot) {
  // The expected times fit a critically damped second-order step with a time constant of 25 ms: it
  // reaches half after 1.678 x 25 = 42 ms and 95 % after 4.744 x 25 = 119 ms.
  ModuleRunner runner(std::make_unique<Smoother>());
  runner.Set("Delay", 100.0f);
  const std::vector<float> y = Collect(runner, 44100);
  // Gives the time in ms of the first sample at or above `level`. If the level is never reached,
  // find_if returns the end, which reads as 1000 ms and fails the tolerance.
  auto reach = [&](float level) {
    return static_cast<double>(
               std::find_if(y.begin(), y.end(), [&](float v) { return v >= level; }) - y.begin()) /
           44.1;
  };
  EXPECT_NEAR(reach(50.0f), 42.0, 1.0);
  EXPECT_NEAR(reach(95.0f), 119.0, 1.0);
  EXPECT_LE(*std::max_element(y.begin(), y.end()), 100.0f);
  EXPECT_NEAR(y.back(), 100.0f, 1e-3f);
  runner.Set("Delay", 2500.0f);
  EXPECT_EQ(runner.Read("Delay"), 2000.0f);
}

// An impulse after the delay time has settled; returns what follows it.
std::vector<float> EchoesOfImpulse(ModuleRunner& runner, int frames) {
  // Silence for a second lets the delay time settle and old signal leave the line; otherwise the
  // echo positions would still be moving. The impulse sits in the first frame of a slice, so index
  // 0 of the result is the impulse itself. `frames` must be at least 64.
  std::fill(runner.In("In"), runner.In("In") + 64, 0.0f);
  Collect(runner, 44100);
  runner.In("In")[0] = 1.0f;
  runner.Run(64);
  std::vector<float> y(runner.Out("Out"), runner.Out("Out") + 64);
  // The input buffer keeps its contents between slices, so without this the impulse would repeat
  // every 64 frames.
  runner.In("In")[0] = 0.0f;
  const std::vector<float> rest = Collect(runner, frames - 64);
  y.insert(y.end(), rest.begin(), rest.end());
  return y;
}

// The loop feeds back the previous output sample, so a round trip takes D + 1 samples while the
// first echo comes after D. With D = 4410 the echoes start at 4410, 8821, 13232 and 17643.
TEST(DelayCore, EchoesComeEveryDPlusOneSamplesHalvingWithFeedbackHalf) {
  struct Case {
    float feedback;
    int echoes;
  };
  for (const Case& c : {Case{0.5f, 4}, Case{0.0f, 1}}) {
    ModuleRunner runner(std::make_unique<StompDelay>());
    runner.Set("Delay", 100.0f);
    runner.Set("Feedback", c.feedback);
    // Full level leaves only the delayed signal; a remaining dry impulse at index 0 would fail the
    // silence check below. The high "Freq" keeps the loop filter's response short enough for each
    // echo to fit its 128-sample window.
    runner.Set("Level", 1.0f);
    runner.Set("Freq", 20000.0f);
    const int d = 4410;
    // The fourth echo starts at 17643 and its window ends at 17771, inside the 17836 frames
    // collected.
    const std::vector<float> y = EchoesOfImpulse(runner, 4 * (d + 1) + 192);
    // Echo k starts exactly at k D + k - 1 and has passed the loop low pass k times: its first
    // sample is b0^k g^(k-1), its sum (the low pass is unity at DC) g^(k-1).
    const float b0 = y[d];
    EXPECT_GT(b0, 0.5f);
    std::vector<bool> echo(y.size(), false);
    // Four windows are checked in both cases. With feedback 0 the later ones expect a gain of 0,
    // so an echo that should not exist fails there; with 0.5 the gains are 1, 0.5, 0.25 and 0.125.
    for (int k = 1; k <= 4; ++k) {
      const int at = k * d + k - 1;
      const float gain = k <= c.echoes ? std::pow(0.5f, static_cast<float>(k - 1)) : 0.0f;
      float sum = 0;
      for (int j = at; j < at + 128; ++j) {
        sum += y[j];
        echo[j] = true;
      }
      EXPECT_NEAR(sum, gain, 0.005f) << "echo " << k << " feedback " << c.feedback;
      EXPECT_NEAR(y[at], std::pow(b0, static_cast<float>(k)) * gain, 1e-3f) << k;
    }
    // Outside the four windows the output must be silent, which catches misplaced echoes that the
    // sums above would miss.
    for (std::size_t j = 0; j < y.size(); ++j) {
      if (!echo[j]) {
        ASSERT_NEAR(y[j], 0.0f, 1e-5f) << j;
      }
    }
  }
}

// The second run starts with the echoes of the first still in the line, so equality there shows
// that level 0 shuts out stored signal as well. It also shows that -0.5 does not raise the dry
// gain above 1.
TEST(DelayCore, LevelZeroPassesTheInputBitForBitInEveryState) {
  ModuleRunner runner(std::make_unique<StompDelay>());
  runner.Set("Delay", 300.0f);
  runner.Set("Feedback", 0.8f);
  const std::vector<float> x = StompTest::Noise(44100 / 64 * 64, 11);
  EXPECT_EQ(runner.Stream({{"In", x}}, {64}).at("Out"), x);
  // Level is clamped before its gains are made: beyond the ends it acts as the nearest end.
  runner.Set("Level", -0.5f);
  EXPECT_EQ(runner.Stream({{"In", x}}, {64}).at("Out"), x);
  runner.Set("Level", 1.5f);
  EXPECT_EQ(runner.Read("Level"), 1.0f);
}

// Fills the line and settles the glide before bypassing, so leftovers would be audible: with
// feedback 0.5 the old noise would return as soon as the reads reached it.
TEST(DelayCore, BypassResetsSoNormalStartsFromASilentLineAndAGlideFromZero) {
  ModuleRunner runner(std::make_unique<StompDelay>());
  runner.Set("Delay", 500.0f);
  runner.Set("Level", 1.0f);
  runner.Set("Feedback", 0.5f);
  const std::vector<float> x = StompTest::Noise(44100, 5);
  runner.Stream({{"In", x}}, {64});
  runner.Set("Process", 1.0f);  // "Bypass"
  const std::vector<float> shortNoise(x.begin(), x.begin() + 640);
  EXPECT_EQ(runner.Stream({{"In", shortNoise}}, {64}).at("Out"), shortNoise);
  runner.Set("Process", 0.0f);
  // Nothing of the old noise comes back while the delay time glides up through where it sat,
  // not even the tail the loop filter held.
  const std::vector<float> y =
      runner.Stream({{"In", std::vector<float>(44100, 0.0f)}}, {64}).at("Out");
  for (std::size_t k = 0; k < y.size(); ++k) ASSERT_EQ(y[k], 0.0f) << k;

  // Once more, watching the delay time: it starts near 0 ms and rises.
  runner.Set("Process", 1.0f);
  runner.Set("Process", 0.0f);
  runner.Run(64);
  const float* glide = Child(runner, "DelayValue")->FindOutput("Out")->GetData();
  EXPECT_LT(glide[0], 0.01f);
  EXPECT_GT(glide[63], glide[0]);
}

// The values are read only after the NaNs and the unknown names have been sent, so an effect of
// one parameter on another would show as well.
TEST(DelayCore, BadValuesAndUnknownNamesChangeNothing) {
  ModuleRunner runner(std::make_unique<StompDelay>());
  const std::vector<std::pair<const char*, float>> set = {
      {"Delay", 250}, {"Feedback", 0.3f}, {"Q", 2}, {"Freq", 3000}, {"Level", 0.4f}};
  for (const auto& [name, value] : set) runner.Set(name, value);
  for (const auto& [name, value] : set) runner.Set(name, std::numeric_limits<float>::quiet_NaN());
  runner.Set("Rate", 5.0f);
  runner.Set("Dry", 0.0f);
  for (const auto& [name, value] : set) EXPECT_EQ(runner.Read(name), value) << name;
  runner.Set("Delay", 2500.0f);
  EXPECT_EQ(runner.Read("Delay"), 2000.0f);
}

// Setting the longest delay has to be safe at the line's very end. At 44100 Hz, 2000 ms are 88200
// samples, and the line holds one more so that the oldest one can still be read.
TEST(DelayCore, LongestDelayReadsInsideItsLine) {
  ModuleRunner runner(std::make_unique<StompDelay>());
  runner.Set("Delay", 2000.0f);
  runner.Set("Level", 1.0f);
  // Walks down from the core to the innermost delay module. The casts are unchecked, so the child
  // names and the types named here have to change together with the model.
  auto* comb = static_cast<ModuleStructured*>(Child(runner, "FilterComb"));
  auto* line = static_cast<ModuleStructured*>(comb->FindChild("DelayLine"));
  auto* delay = static_cast<DelayLineVariable<DelayLineVariableTraits>*>(line->FindChild("Delay"));
  EXPECT_EQ(delay->Length(), 88201u);
  // Three seconds: the smoother settles on the maximum and the reads sit at the line's end.
  const std::vector<float> x = StompTest::Noise(3 * 44100 / 64 * 64, 2);
  const std::vector<float> y = runner.Stream({{"In", x}}, {64}).at("Out");
  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); }));
  // The same `delay` pointer is used afterwards: the change resizes the line inside the existing
  // module, to 2 x 48000 + 1.
  runner.ChangeRate(48000.0f);
  EXPECT_EQ(delay->Length(), 96001u);
}

// A plain comb at a constant delay, against y[n] = interp(v, n - D), v[n] = x[n] + g y[n - 1].
std::vector<float> PlainCombReference(const std::vector<float>& x, double d, double g) {
  // Computes the expected output sample by sample in double. `previous` holds y[n - 1], which
  // gives the loop its extra sample of delay. For d = 2.205 and n = 10 the read position is 7.795,
  // so the output is 0.205 v[7] + 0.795 v[8]. `d` must be above 0: the read touches v[whole + 1],
  // and only negative indices are guarded, reading as silence.
  std::vector<double> v(x.size());
  std::vector<float> y(x.size());
  double previous = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    v[n] = x[n] + g * previous;
    const double at = static_cast<double>(n) - d;
    const auto whole = static_cast<long>(std::floor(at));
    const double f = at - static_cast<double>(whole);
    auto sample = [&](long i) { return i >= 0 ? v[static_cast<std::size_t>(i)] : 0.0; };
    previous = (1 - f) * sample(whole) + f * sample(whole + 1);
    y[n] = static_cast<float>(previous);
  }
  return y;
}

TEST(PlainComb, RecirculatesSampleBySampleAndNegativeFeedbackAlternates) {
  struct Case {
    float feedback;
    float delayMs;
    std::vector<std::uint32_t> slices;
  };
  // The loops are shorter than their slices: 1 ms is 44.1 samples against 64, and 0.05 ms is 2.205
  // against 4. Feedback taken from the slice before would arrive too late and miss the reference.
  for (const Case& c : {Case{-0.9f, 1.0f, {64}}, Case{0.5f, 0.05f, {4}}, Case{-0.7f, 0.05f, {4}}}) {
    ModuleRunner runner(std::make_unique<FilterCombPlain>(100.0f));
    runner.Set("Feedback", c.feedback);
    std::vector<float> x(2048, 0.0f);
    // The lone impulse leaves room for two echoes, near 47 and 92, before the sine starts at 100.
    // That is why the sign check below stops at the second echo.
    x[3] = 1.0f;
    for (std::size_t k = 100; k < x.size(); ++k) x[k] = 0.3f * std::sin(0.05f * k);
    const auto out =
        runner.Stream({{"In", x}, {"InDelay", std::vector<float>(x.size(), c.delayMs)}}, c.slices);
    const double d = static_cast<double>(44100.0f * 0.001f * c.delayMs);
    const std::vector<float> expected = PlainCombReference(x, d, c.feedback);
    for (std::size_t n = 0; n < x.size(); ++n)
      ASSERT_NEAR(out.at("Out")[n], expected[n], 1e-4f) << n << " feedback " << c.feedback;
    if (c.delayMs == 1.0f) {
      // 44.1 samples: echo k of the impulse lands near 3 + k x 45.1 - 1, every other one inverted.
      for (int k = 1; k <= 2; ++k) {
        // The fractional delay spreads an echo over neighbouring samples, so two are added. The
        // first has not been through the feedback and sums to about 1; the second has been through
        // it once and sums to about -0.9.
        const int at = 3 + static_cast<int>(k * (d + 1)) - 1;
        const float sign = k % 2 ? 1.0f : -1.0f;
        EXPECT_GT(sign * (out.at("Out")[at] + out.at("Out")[at + 1]), 0.5f) << k;
      }
    }
  }
}

TEST(DelayCore, SliceInvariantAndFiniteOnFullScaleNoise) {
  const StompTest::MakeModule make = [] { return std::make_unique<StompDelay>(); };
  // 0.05 ms is 2.2 samples at 44100 Hz and 4.8 at 96 kHz, so the delay is far shorter than most
  // slices used. Settling and tolerance keep their defaults: the outputs must agree exactly from
  // the first frame.
  StompTest::ExpectSliceInvariant(
      make, {{"Delay", 0.05f}, {"Feedback", 0.9f}, {"Level", 0.7f}, {"Freq", 5000}}, {"In"});
  StompTest::ExpectSliceInvariant(make, {{"Delay", 37.0f}, {"Feedback", 0.6f}, {"Level", 1}},
                                  {"In"});
  // The loops give 16 rows. The ten-second run applies a row 21 times, so the full set is visited.
  // Delay is the innermost loop, so the target jumps between 0 and 2000 ms with every row and the
  // glide is seldom at rest.
  std::vector<StompTest::Settings> corners;
  for (float feedback : {0.0f, 1.0f})
    for (float q : {0.5f, 20.0f})
      for (float freq : {20.0f, 20000.0f})
        for (float delay : {0.0f, 2000.0f})
          corners.push_back({{"Feedback", feedback},
                             {"Q", q},
                             {"Freq", freq},
                             {"Delay", delay},
                             {"Level", delay > 0 ? 1.0f : 0.0f}});
  StompTest::ExpectFiniteOnNoise(make, corners, {"In"});
}

TEST(Tremolo, SliceInvariantAndFiniteOnFullScaleNoise) {
  const StompTest::MakeModule make = [] { return std::make_unique<StompTremolo>(); };
  StompTest::ExpectSliceInvariant(make, {{"Rate", 7.3f}, {"Depth", 0.8f}}, {"In"});
  StompTest::ExpectFiniteOnNoise(
      make,
      {{{"Rate", 0.5f}, {"Depth", 0}}, {{"Rate", 10}, {"Depth", 1}}, {{"Rate", 10}, {"Depth", 0}}},
      {"In"});
}

// ---------------------------------------------------------------------------------------------
// Chorus and flanger

TEST(Chorus, FixedDelayInterpolatesAndLevelIsAnEqualPowerLaw) {
  const std::vector<float> x = StompTest::Noise(4096, 21);
  // 12 ms at 44100 Hz is 529.2 samples: 0.8 of the 529-sample and 0.2 of the 530-sample delay.
  auto at = [&](std::size_t n, std::size_t back) { return n < back ? 0.0f : x[n - back]; };
  auto delayed = [&](std::size_t n) { return 0.8f * at(n, 529) + 0.2f * at(n, 530); };
  struct Case {
    float level;  // as set
    float wet, dry;
  };
  // Equal power means that the squares of the two gains add up to 1: at level 0.5, 0.70711 squared
  // twice. The last two cases show levels past the ends acting as 1 and 0.
  for (const Case& c : {Case{1, 1, 0}, Case{0.5f, 0.70711f, 0.70711f}, Case{0, 0, 1},
                        Case{1.5f, 1, 0}, Case{-0.5f, 0, 1}}) {
    ModuleRunner runner(std::make_unique<StompChorus>());
    runner.Set("Depth", 0.0f);
    runner.Set("Bias", 12.0f);
    runner.Set("Level", c.level);
    const std::vector<float> y = runner.Stream({{"In", x}}, {64}).at("Out");
    for (std::size_t n = 0; n < x.size(); ++n)
      ASSERT_NEAR(y[n], c.wet * delayed(n) + c.dry * x[n], 1e-4f) << n << " level " << c.level;
    // At level 0 and below the result has to be exact, not merely close: the wet gain must be a
    // true 0 and the dry gain a true 1.
    if (c.level <= 0) {
      EXPECT_EQ(y, x);
    }
  }
  // As its slot creates it: the refresh applied "Level" 0.5, so a steady input comes out
  // 2 x 0.70711 as loud, whatever the sweep.
  ModuleRunner runner(std::make_unique<StompChorus>());
  // A constant input looks the same at any delay, so once the line has filled the two gains simply
  // add: 0.5 x (0.70711 + 0.70711) = 0.7071. Only the last sample is checked, because the line
  // starts empty.
  std::fill(runner.In("In"), runner.In("In") + 64, 0.5f);
  const std::vector<float> y = Collect(runner, 4096);
  EXPECT_NEAR(y.back(), 0.5f * 1.41421f, 1e-4f);
}

TEST(Chorus, TriangleSweepsBiasPlusMinusDepthAndPhaseSurvivesAShapeChange) {
  ModuleRunner runner(std::make_unique<StompChorus>());
  runner.Set("Depth", 4.0f);
  runner.Set("Bias", 12.0f);
  Module* lfo = Child(runner, "Lfo");
  // This pointer is taken once and read after later slices, as the rescaler keeps its buffer. The
  // selector's output is looked up anew each time below, because it moves with the shape.
  const float* sweep = Child(runner, "LfoRescaler")->FindOutput("Out")->GetData();
  // Past the depth's fade-in: the second period runs from 8 ms up to 16 ms and back.
  Collect(runner, 44096);
  // The starting values lie outside the expected range of 12 - 4 to 12 + 4 ms, so the first slice
  // replaces both.
  float low = 100, high = 0;
  for (int n = 0; n < 44100; n += 64) {
    runner.Run(64);
    low = std::min(low, *std::min_element(sweep, sweep + 64));
    high = std::max(high, *std::max_element(sweep, sweep + 64));
  }
  EXPECT_NEAR(low, 8.0f, 0.01f);
  EXPECT_NEAR(high, 16.0f, 0.01f);

  // The selector's output follows the current shape's buffer.
  auto wave = [&] { return lfo->FindOutput("Out")->GetData(); };
  runner.Set("Phase", 0.5f);
  // A phase of 0.5 is the triangle's peak. The sine selected next starts from this stored 0.5, not
  // from where the triangle had run to, and so does the triangle when it returns.
  runner.Run(64);
  EXPECT_EQ(wave()[0], 1.0f);
  runner.Set("Shape", 1.0f);  // the sine, from phase 0.5: 0, then falling
  runner.Run(64);
  EXPECT_NEAR(wave()[0], 0.0f, 1e-6f);
  EXPECT_LT(wave()[10], 0.0f);
  runner.Set("Shape", 0.0f);
  runner.Run(64);
  EXPECT_EQ(wave()[0], 1.0f);
}

TEST(Flanger, CombResonancesSitEvery1083HzAndNegativeFeedbackMovesThemHalfWay) {
  // 0.9 ms is 39.69 samples, plus the one sample of the comb's feedback: 44100 / 40.69 Hz.
  const double spacing = 44100.0 / (44100.0f * 0.001f * 0.9f + 1.0);
  // Guards the arithmetic of `spacing` itself, since the probe frequencies below are multiples of
  // it.
  EXPECT_NEAR(spacing, 1083.8, 0.1);
  struct Case {
    float feedback;
    double peakAt, dipAt;  // in spacings
  };
  // With positive feedback a loop pass returns in phase at whole multiples of the spacing, 2 x
  // 1083.8 = 2168 Hz, and in opposition half way to the next, at 2710 Hz. A negative sign swaps
  // the two, so the same frequencies trade places.
  for (const Case& c : {Case{0.9f, 2.0, 2.5}, Case{-0.9f, 2.5, 2.0}}) {
    ModuleRunner runner(std::make_unique<StompFlanger>());
    runner.Set("Depth", 0.0f);
    runner.Set("Bias", 0.9f);
    runner.Set("Feedback", c.feedback);
    runner.Set("Level", 1.0f);
    const double peak = StompTest::SineGainDb(runner, c.peakAt * spacing, 44100);
    const double dip = StompTest::SineGainDb(runner, c.dipAt * spacing, 44100);
    // 1 / (1 - 0.9) is +20 dB, 1 / (1 + 0.9) is -5.6 dB; the interpolation softens both a bit.
    EXPECT_GT(peak, 15.0) << c.feedback;
    EXPECT_LT(dip, -4.0) << c.feedback;
  }
  // No delay at all: the frame just written comes back.
  ModuleRunner runner(std::make_unique<StompFlanger>());
  // "Feedback" stays at its starting value here. Exact equality needs a read of the frame written
  // in the same step and a loop that adds nothing.
  runner.Set("Depth", 0.0f);
  runner.Set("Bias", 0.0f);
  runner.Set("Level", 1.0f);
  const std::vector<float> x = StompTest::Noise(1024, 8);
  EXPECT_EQ(runner.Stream({{"In", x}}, {64}).at("Out"), x);
}

TEST(Chorus, BadValuesAndUnknownNamesChangeNothing) {
  ModuleRunner runner(std::make_unique<StompFlanger>());
  const std::vector<std::pair<const char*, float>> set = {
      {"Rate", 3},         {"Depth", 0.5f}, {"Bias", 0.4f},  {"Level", 0.3f},
      {"Feedback", -0.5f}, {"Shape", 2},    {"Phase", 0.25f}};
  for (const auto& [name, value] : set) runner.Set(name, value);
  for (const auto& [name, value] : set) runner.Set(name, std::numeric_limits<float>::quiet_NaN());
  runner.Set("Delay", 5.0f);
  runner.Set("Dry", 0.0f);
  for (const auto& [name, value] : set) EXPECT_EQ(runner.Read(name), value) << name;
  runner.Set("Rate", 100.0f);
  EXPECT_EQ(runner.Read("Rate"), 20.0f);
  // "Bias" below "Depth" asks for negative delays: the reads stay at the newest sample.
  runner.Set("Bias", 0.0f);
  runner.Set("Depth", 0.89f);
  runner.Set("Feedback", 1.0f);
  const std::vector<float> x = StompTest::Noise(44100, 4);
  const std::vector<float> y = runner.Stream({{"In", x}}, {64}).at("Out");
  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); }));
}

TEST(Chorus, StompChorusAndFlangerAreSliceInvariantAndFiniteOnNoise) {
  const std::vector<StompTest::MakeModule> makes = {
      [] { return std::make_unique<StompChorus>(); },
      [] { return std::make_unique<StompFlanger>(); }};
  for (const auto& make : makes) {
    // The depth fades in by slice, so the first 0.2 s are left out: at 44100 Hz the comparison
    // covers frames 8820 to 17600.
    StompTest::ExpectSliceInvariant(
        make, {{"Rate", 3.7f}, {"Shape", 2}, {"Level", 0.6f}, {"Feedback", 0.8f}}, {"In"}, 0.4, 0.2,
        1e-5f);
    // Six rows pair each shape with two extremes. At 0 the sweep stands still at 12 ms with
    // feedback -1; at 1 it has depth 4 around a bias of 0, so half of the requested delays are
    // negative.
    std::vector<StompTest::Settings> corners;
    for (float shape : {0.0f, 1.0f, 2.0f})
      for (float extreme : {0.0f, 1.0f})
        corners.push_back({{"Shape", shape},
                           {"Rate", extreme ? 20.0f : 0.1f},
                           {"Depth", extreme * 4},
                           {"Bias", (1 - extreme) * 12},
                           {"Level", extreme},
                           {"Feedback", extreme ? 1.0f : -1.0f}});
    StompTest::ExpectFiniteOnNoise(make, corners, {"In"});
  }
}

// ---------------------------------------------------------------------------------------------
// CE-1 chorus

// Lowest and highest control voltage and the samples between the two latest minima, over
// `frames` frames after `settle` frames.
struct CE1Sweep {
  float low, high;
  // 0 when fewer than two minima were seen, which fails any comparison with a real period.
  int period;
};
// `u` points at the rescaler's buffer, which each slice overwrites, so it is copied after every
// Run. `frames` must be long enough to contain two minima; the period is taken from the last two,
// furthest from the start-up.
CE1Sweep MeasureCE1Sweep(ModuleRunner& runner, int settle, int frames) {
  auto& core = static_cast<ModuleStructured&>(runner.Get());
  const float* u = core.FindChild("Rescaler")->FindOutput("Out")->GetData();
  Collect(runner, settle);
  std::vector<float> v;
  for (int n = 0; n < frames; n += 64) {
    runner.Run(64);
    v.insert(v.end(), u, u + 64);
  }
  std::vector<int> minima;
  for (std::size_t k = 1; k + 1 < v.size(); ++k)
    if (v[k] <= v[k - 1] && v[k] < v[k + 1]) minima.push_back(static_cast<int>(k));
  const int period = minima.size() >= 2 ? minima.back() - minima[minima.size() - 2] : 0;
  return {*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), period};
}

TEST(ChorusCE1, ChorusIntensitySetsTheRateAtOneDepthAndTheCurveMapsVoltsToDelay) {
  struct Case {
    float intensity;
    int period;  // samples at 44100 Hz
  };
  // The intensity maps to 1, 2 and 3 Hz, so 44100 / 3 = 14700 samples at full. The voltage limits
  // are the same for the three cases: only the speed changes, around a centre of 4.4694 V with a
  // swing of 6.598 V.
  for (const Case& c : {Case{0, 44100}, Case{0.5f, 22050}, Case{1, 14700}}) {
    ModuleRunner runner(std::make_unique<CE1Core>());
    runner.Set("ChorusInt", c.intensity);
    const CE1Sweep sweep = MeasureCE1Sweep(runner, 22016, 2 * 44100 + 256);
    EXPECT_NEAR(sweep.low, -2.1286f, 2e-3f) << c.intensity;
    EXPECT_NEAR(sweep.high, 11.0674f, 2e-3f) << c.intensity;
    // The float phase of a slow LFO gains a few hundredths of a percent per period.
    EXPECT_NEAR(sweep.period, c.period, c.period / 1000) << c.intensity;
  }
  const auto curve = VL2::ChorusCE1TraitsDetails::VoltageToDelay();
  // Above 0 V the values lie on a line of 0.12642 ms per volt: 1.137778 + 11.0674 x 0.12642 =
  // 2.537. Extended below 0 V that line would give 0.869 ms at -2.1286 V, but 1.101 is expected,
  // so the curve flattens there.
  EXPECT_NEAR(curve->Evaluate(0.0), 1.137778, 1e-6);
  EXPECT_NEAR(curve->Evaluate(11.25), 2.56, 1e-6);
  EXPECT_NEAR(curve->Evaluate(-2.1286), 1.101, 2e-3);
  EXPECT_NEAR(curve->Evaluate(11.0674), 2.537, 2e-3);
}

TEST(ChorusCE1, VibratoKnobsWaitForVibratoModeAndChorusKnobsForChorusMode) {
  ModuleRunner runner(std::make_unique<CE1Core>());
  auto& core = static_cast<ModuleStructured&>(runner.Get());
  Module* rescaler = core.FindChild("Rescaler");
  Module* lfo = core.FindChild("Lfo");
  // The core starts in chorus mode, so these two settings are stored without touching the LFO or
  // the rescaler. Switching "Mode" then applies the stored knobs: 12.5 Hz, and a depth of 0.3
  // scaling both swing and offset. "ChorusInt" behaves the same way in the other direction.
  runner.Set("VibRate", 1.0f);
  runner.Set("VibDepth", 0.3f);
  EXPECT_FLOAT_EQ(lfo->FindParameter("Rate")->GetValue(), 2.0f);
  EXPECT_NEAR(rescaler->FindParameter("Scale")->GetValue(), 6.598004f, 1e-5f);
  runner.Set("Mode", 1.0f);
  EXPECT_FLOAT_EQ(lfo->FindParameter("Rate")->GetValue(), 12.5f);
  EXPECT_NEAR(rescaler->FindParameter("Scale")->GetValue(), 0.3f * 2.5f * 0.5998186f, 1e-6f);
  EXPECT_NEAR(rescaler->FindParameter("Offset")->GetValue(), 0.3f * 4.469380f, 1e-5f);
  runner.Set("ChorusInt", 1.0f);
  EXPECT_FLOAT_EQ(lfo->FindParameter("Rate")->GetValue(), 12.5f);
  runner.Set("Mode", 0.0f);
  EXPECT_FLOAT_EQ(lfo->FindParameter("Rate")->GetValue(), 3.0f);

  // Bad values change nothing; "VibDepth" 0 in vibrato holds 1.137778 ms (50.18 samples).
  for (const char* name : {"VibRate", "ChorusInt", "VibDepth", "Mode"})
    runner.Set(name, std::numeric_limits<float>::quiet_NaN());
  runner.Set("Rate", 9.0f);
  EXPECT_EQ(runner.Read("ChorusInt"), 1.0f);
  EXPECT_EQ(runner.Read("Mode"), 0.0f);
  // Zero depth makes both scale and offset 0, so the curve is read at 0 V. The 8192 frames let the
  // smoothed change die away before the delay is checked.
  runner.Set("Mode", 1.0f);
  runner.Set("VibDepth", 0.0f);
  const float* delay = core.FindChild("V2T")->FindOutput("Out")->GetData();
  Collect(runner, 8192);
  for (int k = 0; k < 64; ++k) ASSERT_NEAR(delay[k], 1.137778f, 1e-5f) << k;
}

TEST(ChorusCE1, StompGainLiftsBothPathsAndTheMixIsHalfAndHalf) {
  const std::vector<float> x = StompTest::Noise(8192, 41, 0.1f);
  std::vector<float> reference;
  // 15 dB is a factor of 10^(15 / 20) = 5.623413. The comparison runs over the full signal, so it
  // covers frames where the delayed half is mixed in; a gain on one path alone would break the
  // ratio there.
  for (float gain : {0.0f, 15.0f}) {
    ModuleRunner runner(std::make_unique<StompCE1>());
    runner.Set("Gain", gain);
    const std::vector<float> y = runner.Stream({{"In", x}}, {64}).at("Out");
    if (reference.empty()) {
      reference = y;
      // Before the shortest delay (1.09 ms, 48 samples) only the dry half is heard.
      for (int k = 0; k < 40; ++k) ASSERT_FLOAT_EQ(y[k], 0.5f * x[k]) << k;
      continue;
    }
    for (std::size_t k = 0; k < y.size(); ++k)
      ASSERT_NEAR(y[k], 5.623413f * reference[k], 1e-5f) << k;
  }
}

TEST(ChorusCE1, StompIsSliceInvariantAndFiniteOnNoise) {
  const StompTest::MakeModule make = [] { return std::make_unique<StompCE1>(); };
  // Both modes are compared, as they drive the rescaler differently. The first 0.25 s are skipped
  // while the depth settles, leaving 0.15 s to compare.
  for (float mode : {0.0f, 1.0f})
    StompTest::ExpectSliceInvariant(make, {{"Mode", mode}, {"ChorusInt", 0.8f}, {"VibRate", 0.3f}},
                                    {"In"}, 0.4, 0.25, 1e-5f);
  // "VibDepth" runs against the other knobs, so the fastest vibrato comes with no depth and the
  // slowest with full depth.
  std::vector<StompTest::Settings> corners;
  for (float mode : {0.0f, 1.0f})
    for (float extreme : {0.0f, 1.0f})
      corners.push_back({{"Mode", mode},
                         {"ChorusInt", extreme},
                         {"VibRate", extreme},
                         {"VibDepth", 1 - extreme},
                         {"Gain", extreme ? 15.0f : -15.0f}});
  StompTest::ExpectFiniteOnNoise(make, corners, {"In"});
}

// ---------------------------------------------------------------------------------------------
// Memory-man

MemoryManLine& MemoryManDelayLine(ModuleRunner& runner) {
  // The cast is unchecked, so the alias's range of 25 to 500 has to stay the same as the model's
  // own delay line.
  return *static_cast<MemoryManLine*>(Child(runner, "DelayLine"));
}

TEST(MemoryMan, RatioLawsAtTheirTellingPoints) {
  const VL2::MemoryManRatio ratio;
  struct Case {
    double volts, knob, expected, tolerance;
  };
  // At -9.1 V the ratio is 1 at the knob positions tried, so modulation only ever shortens the
  // delay from there. The last case repeats the volts and the result of knob 1 with knob 2, which
  // shows that the knob is limited to 1.
  for (const Case& c : {Case{-9.1, 0, 1, 1e-6}, Case{-9.1, 0.5, 1, 1e-9}, Case{-9.1, 1, 1, 1e-9},
                        Case{-9.1, 0.3, 1, 1e-6}, Case{-7.42, 0, 0.9708, 1e-4},
                        Case{-7.42, 1, 0.8839, 1e-4}, Case{-8.5, 0.5, 0.9402823, 1e-7},
                        Case{-8.5, 1, 0.8806695, 1e-7}, Case{-7.42, 2, 0.8839, 1e-4}}) {
    EXPECT_NEAR(ratio(c.volts, c.knob), c.expected, c.tolerance) << c.volts << " " << c.knob;
  }
  // Above -9.1 V every law stays below 1, so the read never passes the line's end.
  for (double v = -9.1; v < 12; v += 0.05)
    for (double knob : {0.0, 0.25, 0.5, 0.75, 1.0}) ASSERT_LE(ratio(v, knob), 1.0 + 1e-9) << v;
}

TEST(MemoryMan, EchoSitsAtTheDelayAndADelayChangeGlidesOverTheNewLength) {
  ModuleRunner runner(std::make_unique<StompMemoryMan>());
  EXPECT_EQ(runner.Read("Mode"), 0.0f);
  EXPECT_EQ(runner.Read("Depth"), 0.0f);
  MemoryManLine& line = MemoryManDelayLine(runner);
  EXPECT_FLOAT_EQ(line.CurrentDelay(), 22050.0f);

  // 500 -> 250 ms: from 22050 to 11025 samples, one sample per sample.
  runner.Set("Delay", 250.0f);
  // 5504 frames are 86 whole slices, so the delay can be read at an exact point of the glide.
  // After two such runs 17 samples remain; the next slice covers them and must stop at 11025
  // instead of running on to 10978.
  Collect(runner, 5504);
  EXPECT_FLOAT_EQ(line.CurrentDelay(), 22050.0f - 5504.0f);
  Collect(runner, 5504);
  EXPECT_FLOAT_EQ(line.CurrentDelay(), 22050.0f - 11008.0f);
  Collect(runner, 64);
  EXPECT_FLOAT_EQ(line.CurrentDelay(), 11025.0f);

  // With "Depth" 0 the echo starts exactly 11025 samples after an impulse.
  runner.Set("BlendLevel", 1.0f);
  runner.Set("Feedback", 0.0f);
  std::vector<float> x(11025 + 512, 0.0f);
  x[0] = 1.0f;
  // Two delay lengths of silence clear the line, so the exact zeros checked before the echo cannot
  // be disturbed by earlier signal.
  Collect(runner, 22050);  // the line empties
  const std::vector<float> y = runner.Stream({{"In", x}}, {64}).at("Out");
  for (int k = 0; k < 11025; ++k) ASSERT_EQ(y[k], 0.0f) << k;
  EXPECT_GT(y[11025], 0.0f);
  float sum = 0;
  for (std::size_t k = 11025; k < y.size(); ++k) sum += y[k];
  EXPECT_NEAR(sum, 1.0f, 0.01f);  // the anti-alias low pass is unity at DC
}

TEST(MemoryMan, KnobLawsModeAndBlend) {
  ModuleRunner runner(std::make_unique<StompMemoryMan>());
  // The knob position is (delay - 25) / 475: 262.5 ms gives 0.5. 600 ms is limited to 500 first
  // and so gives 1.
  for (const auto& [delay, knob] : std::vector<std::pair<float, float>>{
           {25.0f, 0.0f}, {262.5f, 0.5f}, {500.0f, 1.0f}, {600.0f, 1.0f}}) {
    runner.Set("Delay", delay);
    EXPECT_FLOAT_EQ(runner.Read("DelayKnob"), knob) << delay;
  }
  // The knob alone moves no delay time.
  const float before = MemoryManDelayLine(runner).CurrentDelay();
  // The link runs one way: "Delay" moves the knob, but the knob does not move "Delay". One slice
  // is run so that a glide, if one had started, would show.
  runner.Set("DelayKnob", 0.2f);
  Collect(runner, 64);
  EXPECT_FLOAT_EQ(MemoryManDelayLine(runner).CurrentDelay(), before);

  Module* lfo = Child(runner, "Lfo");
  runner.Set("Mode", 1.0f);
  EXPECT_EQ(lfo->FindParameter("Rate")->GetValue(), 5.0f);
  runner.Set("Mode", 0.0f);
  EXPECT_EQ(lfo->FindParameter("Rate")->GetValue(), 1.0f);

  // "BlendLevel" 0: "InputLevel" times the input, whatever the echoes do.
  runner.Set("BlendLevel", 0.0f);
  // With no blend the output must equal a single float multiplication exactly, even with full
  // depth and echoes running in the line.
  runner.Set("InputLevel", 0.6f);
  runner.Set("Depth", 1.0f);
  const std::vector<float> x = StompTest::Noise(8192, 61);
  const std::vector<float> y = runner.Stream({{"In", x}}, {64}).at("Out");
  for (std::size_t k = 0; k < x.size(); ++k) ASSERT_EQ(y[k], 0.6f * x[k]) << k;

  for (const char* name : {"Delay", "Mode", "Depth", "Feedback", "BlendLevel"})
    runner.Set(name, std::numeric_limits<float>::quiet_NaN());
  runner.Set("Rate", 3.0f);
  EXPECT_EQ(runner.Read("Mode"), 0.0f);
  EXPECT_EQ(runner.Read("Depth"), 1.0f);
  EXPECT_EQ(runner.Read("BlendLevel"), 0.0f);
}

TEST(MemoryMan, ModeAndDelaySurviveARateChangeAndANewProcessSelection) {
  ModuleRunner runner(std::make_unique<StompMemoryMan>());
  runner.Set("Mode", 1.0f);
  runner.Set("Delay", 300.0f);
  // The glide from 22050 to 13230 samples takes 8820 frames, so it is long finished before the
  // rate changes.
  Collect(runner, 44100);
  runner.ChangeRate(48000.0f);
  EXPECT_EQ(runner.Read("Mode"), 1.0f);
  EXPECT_EQ(runner.Read("Delay"), 300.0f);
  EXPECT_EQ(Child(runner, "Lfo")->FindParameter("Rate")->GetValue(), 5.0f);
  // No slice has run since the rate change, so 300 ms must already stand at 0.3 x 48000 = 14400
  // samples without a new glide. The line's length follows its maximum of 500 ms: 24000 + 1.
  EXPECT_FLOAT_EQ(MemoryManDelayLine(runner).CurrentDelay(), 14400.0f);
  EXPECT_EQ(MemoryManDelayLine(runner).Length(), 24001u);
  // Selecting the process again must not put the LFO back to the 1 Hz of mode 0 while "Mode" still
  // reads 1.
  runner.Get().SelectProcess();
  EXPECT_EQ(Child(runner, "Lfo")->FindParameter("Rate")->GetValue(), 5.0f);
  EXPECT_EQ(runner.Read("Mode"), 1.0f);
}

TEST(MemoryMan, SliceInvariantAndFiniteOnNoise) {
  const StompTest::MakeModule make = [] { return std::make_unique<StompMemoryMan>(); };
  StompTest::ExpectSliceInvariant(
      make, {{"Delay", 25}, {"Depth", 1}, {"Mode", 1}, {"Feedback", 0.9f}, {"DelayKnob", 0.3f}},
      {"In"});
  // The delay goes from 500 to 25 ms between the second and third row. That glide takes 20948
  // frames, just inside the 22016 a row lasts, so the shortest delay is reached before the next
  // change. The loop gain is 1 except in the row with both extremes at 1, where it is 0.
  std::vector<StompTest::Settings> corners;
  for (float extreme : {0.0f, 1.0f})
    for (float mode : {0.0f, 1.0f})
      corners.push_back({{"Delay", extreme ? 25.0f : 500.0f},
                         {"Depth", extreme},
                         {"Mode", mode},
                         {"Feedback", 1.0f - extreme * mode},
                         {"InputLevel", 1},
                         {"BlendLevel", extreme}});
  StompTest::ExpectFiniteOnNoise(make, corners, {"In"});
}

}  // namespace
