/*
 * Streams sines and noise through a pitch shifter, alone and inside its stereo rack, and judges
 * the output by exact samples, dominant frequency or bounds. A ModuleRunner owns the module, takes
 * knobs by name and cuts the signal into slices of 64. Casts reach into the running module for the
 * shift ratio, so the knobs have to be set before it is read.
 */
#include "engine/models/postfx/PolyPSRack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "engine/module/ModuleRunner.h"
#include "engine/module/ModuleVL2.h"
#include "engine/models/stomps/tests/SlicingCheck.h"
#include "engine/models/stomps/tests/ToneProbe.h"

namespace {

using namespace AudioEngine::VL2;
using AudioEngine::VL2::Application::ModuleRunner;
using AudioEngine::VL2::Application::ModuleVL2;

// The phase is worked out from the index in double for each frame, so no rounding error builds up
// along the signal.
std::vector<float> PolyPSSine(double hz, double rate, int frames) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    x[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * i / rate));
  return x;
}

TEST(PolyPS, MixEndsTranspositionLawAndClampedKnobs) {
  const auto x = PolyPSSine(440.0, 44100.0, 16384);
  {
    ModuleRunner runner(std::make_unique<ModuleVL2<PolyPS>>());
    runner.Set("Pitch", 12.0f);
    // At "Mix" 0 the input comes through bit for bit and undelayed, even with "Pitch" at 12.
    runner.Set("Mix", 0.0f);
    const auto out = runner.Stream({{"In", x}}, {64}).at("Out");
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(out[i], x[i]) << i;
  }
  ModuleRunner runner(std::make_unique<ModuleVL2<PolyPS>>());
  auto& model = static_cast<PolyPS&>(runner.Get());
  runner.Set("Pitch", -30.0f);
  runner.Set("Fine", 75.0f);
  EXPECT_EQ(runner.Read("Pitch"), -24.0f);
  EXPECT_EQ(runner.Read("Fine"), 50.0f);
  // Semitones plus cents over 100, both after clamping: -24 + 50 / 100 = -23.5, a ratio of about
  // 0.257.
  EXPECT_FLOAT_EQ(model.Transposition(), -23.5f);
  EXPECT_NEAR(model.Shifter().Shifter().Ratio(), std::exp2(-23.5 / 12.0), 1e-6);

  // "Pitch" 12 alone: a 440 Hz sine comes out at 880 Hz.
  runner.Set("Fine", 0.0f);
  runner.Set("Pitch", 12.0f);
  runner.Set("Mix", 1.0f);
  auto out = runner.Stream({{"In", x}}, {64}).at("Out");
  out.erase(out.begin(), out.begin() + 4096);  // past the shifter's latency
  EXPECT_EQ(StompTest::DominantOf(out, {220.0, 440.0, 660.0, 880.0, 1320.0}, 44100.0), 880.0);
  // A NaN leaves the transposition where it was.
  runner.Set("Pitch", std::nanf(""));
  EXPECT_FLOAT_EQ(model.Transposition(), 12.0f);
}

TEST(PolyPS, SplitKeepsTheMonoSumLeftAndTakesOverTheStereoKnobs) {
  ModuleRunner runner(std::make_unique<ModuleVL2<PolyPSRack>>());
  runner.Set("Pitch", 7.0f);
  runner.Set("Mix", 1.0f);
  runner.Set("Mode", 1.0f);  // "Split"
  EXPECT_EQ(runner.Read("Pitch"), 7.0f);
  auto& selector = static_cast<PolyPSRack&>(runner.Get());
  // The casts are unchecked, so the model is looked up only after "Mode" has switched to the split
  // form.
  auto* split = static_cast<PolyPSSplit*>(selector.GetCurrentModel());
  auto* shifter = static_cast<PolyPS*>(split->FindChild("PolyPS"));
  EXPECT_NEAR(shifter->Shifter().Shifter().Ratio(), std::exp2(7.0 / 12.0), 1e-6);
  const auto x = PolyPSSine(330.0, 44100.0, 16384);
  const auto out = runner.Stream({{"InL", x}, {"InR", x}}, {64});
  // Both inputs carry x, so their average is x itself and the left side can be compared exactly,
  // even at "Mix" 1.
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(out.at("OutL")[i], x[i]) << i;
  auto right = out.at("OutR");
  right.erase(right.begin(), right.begin() + 4096);
  // Seven semitones up: 330 * 1.4983 is about 494.4 Hz. The same double goes into the candidate
  // list, so the exact compare can hold.
  const double fifth = 330.0 * std::exp2(7.0 / 12.0);
  EXPECT_EQ(StompTest::DominantOf(right, {330.0, fifth, 660.0}, 44100.0), fifth);
}

TEST(PolyPS, NoiseAtTheExtremesStaysFiniteAtEveryRate) {
  std::mt19937 generator(8);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  // Each extreme once, at one rate each: ten seconds through two shifters is the costliest run.
  for (const auto& [rate, pitch] : {std::pair{44100.0f, -24.0f}, std::pair{96000.0f, 24.0f}}) {
    {
      ModuleRunner runner(std::make_unique<ModuleVL2<PolyPSRack>>(), rate);
      runner.Set("Pitch", pitch);
      runner.Set("Fine", 50.0f);
      runner.Set("Mix", 1.0f);
      std::vector<float> l(static_cast<size_t>(rate) * 10), r(l.size());
      for (size_t i = 0; i < l.size(); ++i) l[i] = uniform(generator), r[i] = uniform(generator);
      const auto out = runner.Stream({{"InL", l}, {"InR", r}}, {64});
      // The input stays within 1, so a limit of 100 catches a runaway without fixing a level.
      for (const char* side : {"OutL", "OutR"})
        for (float y : out.at(side)) ASSERT_TRUE(std::isfinite(y) && std::fabs(y) < 100.0f);
    }
  }
}

// The shifter works in hops of its own, so how the signal is cut into slices does not show.
TEST(PolyPS, SlicingDoesNotShow) {
  StompTest::ExpectSlicingInvariance<PolyPS>({{"Pitch", 5.0f}, {"Fine", -20.0f}}, {"In"}, "Out",
                                             1e-5f);
}

// (The rack's forms are this shifter behind frame-by-frame mixing.)
TEST(PolyPS, SameOutputWhateverTheSlicing) {
  // At 0.6 both the dry and the shifted signal reach the output, so a slice edge that upset either
  // would show.
  StompTest::ExpectSameOutputWhateverTheSlicing<PolyPS>({{"Pitch", -7.0f}, {"Mix", 0.6f}}, {"In"},
                                                        {"Out"});
}

}  // namespace
