/*
 * Checks the phaser, a selector over four snaps in which Intensity picks the snap and R sets the
 * rate backwards. With the recording effect in each snap, the tests read the control values sent
 * and the frames processed; with the real one, they stream noise and silence and vary the slicing.
 */
#include "engine/models/stomps/Phaser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/module/ModuleRunner.h"
#include "engine/module/ModuleVL2.h"
#include "engine/models/stomps/tests/RecordingMixerEffect.h"
#include "engine/models/stomps/tests/SlicingCheck.h"
#include "engine/models/stomps/tests/ToneProbe.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2;
using AudioEngine::VL2::Application::ModuleRunner;
using AudioEngine::VL2::Application::ModuleVL2;
using StompTest::RecordingMixerEffect;

using PhaserFakeSelector = ModuleSelector<PhaserSnaps::SnapSetOn<RecordingMixerEffect>>;
using PhaserSelector = ModuleSelector<PhaserSnaps::SnapSet>;

// Reaches any snap by index, chosen or not, which lets a test inspect all four without switching.
// Both casts are unchecked, so the runner must hold a PhaserFakeSelector; one built on
// PhaserSelector would be undefined behaviour.
RecordingMixerEffect& PhaserSnapEffect(ModuleRunner& runner, std::size_t snap) {
  auto& selector = static_cast<PhaserFakeSelector&>(runner.Get());
  return static_cast<PhaserOn<RecordingMixerEffect>*>(selector.BuiltModel(snap))->Effect();
}

TEST(Phaser, EachSnapSendsItsTabledControlsAndRateIsBackwards) {
  ModuleRunner runner(std::make_unique<ModuleVL2<PhaserFakeSelector>>());
  EXPECT_EQ(runner.Read("Intensity"), 0.0f);
  EXPECT_EQ(runner.Read("R"), 87.0f);
  struct Case {
    int spread, bias, depth, feedback, stages;
  };
  // One row per snap in the order of Case's fields; these are sent as controls 146, 147, 148, 145
  // and 149.
  const Case snaps[] = {
      {0, 38, 51, 64, 77}, {0, 35, 57, 104, 39}, {0, 35, 66, 64, 39}, {0, 30, 66, 92, 52}};
  for (std::size_t k = 0; k < 4; ++k) {
    const RecordingMixerEffect& effect = PhaserSnapEffect(runner, k);
    EXPECT_EQ(effect.channels, 2);
    EXPECT_EQ(effect.Last(146), snaps[k].spread) << k;
    EXPECT_EQ(effect.Last(147), snaps[k].bias) << k;
    EXPECT_EQ(effect.Last(148), snaps[k].depth) << k;
    EXPECT_EQ(effect.Last(145), snaps[k].feedback) << k;
    EXPECT_EQ(effect.Last(149), snaps[k].stages) << k;
  }
  EXPECT_EQ(PhaserSnapEffect(runner, 0).Last(144), 40);  // 127 - 87

  struct RateCase {
    float r;
    int rate;
  };
  // R is clamped, subtracted from 127 and only then truncated: 63.5 gives 63.5 and so 63, where
  // truncating first would give 64. 200 counts as 127 and gives 0.
  for (const RateCase& c : {RateCase{127, 0}, RateCase{0, 127}, RateCase{63.5f, 63},
                            RateCase{200, 0}, RateCase{-5, 127}}) {
    runner.Set("R", c.r);
    EXPECT_EQ(PhaserSnapEffect(runner, 0).Last(144), c.rate) << c.r;
  }
  const std::size_t before = PhaserSnapEffect(runner, 0).sent.size();
  runner.Set("R", std::numeric_limits<float>::quiet_NaN());
  // The log is not emptied here, so an unchanged length shows that the NaN pushed nothing.
  EXPECT_EQ(PhaserSnapEffect(runner, 0).sent.size(), before);

  // A switch carries "R" to the snap chosen.
  runner.Set("R", 27.0f);
  runner.Set("Intensity", 2.0f);
  // 127 - 27 = 100. R was set while snap 0 was chosen, so snap 2 can only have this value through
  // the switch.
  EXPECT_EQ(PhaserSnapEffect(runner, 2).Last(144), 100);
}

TEST(Phaser, MonoInputReachesBothChannelsAndTheLeftComesOut) {
  ModuleRunner runner(std::make_unique<ModuleVL2<PhaserFakeSelector>>());
  for (int k = 0; k < 64; ++k) runner.In("In")[k] = 0.01f * static_cast<float>(k);
  runner.Run(64);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(runner.Out("Out")[k], 0.01f * static_cast<float>(k));
  // A short slice after a full one: the effect must be given just the 4 frames asked for, 64 + 4 =
  // 68 in all.
  runner.Run(4);
  EXPECT_EQ(PhaserSnapEffect(runner, 0).processed, 68);
}

TEST(Phaser, SilenceAfterClearedStagesIsSilentAndNoiseStaysFinite) {
  for (float rate : {44100.0f, 96000.0f}) {
    for (float intensity : {0.0f, 3.0f}) {
      ModuleRunner runner(std::make_unique<ModuleVL2<PhaserSelector>>(), rate);
      runner.Set("Intensity", intensity);
      // Pairs the first snap with the fastest rate (R 0) and the last with the slowest (R 127).
      runner.Set("R", intensity == 0.0f ? 0.0f : 127.0f);
      const auto out =
          runner.Stream({{"In", StompTest::Noise(static_cast<int>(rate) * 10, 17)}}, {64});
      double power = 0;
      for (float y : out.at("Out")) {
        ASSERT_TRUE(std::isfinite(y) && std::fabs(y) < 100.0f);
        power += double(y) * y;
      }
      // An output of plain zeros would pass the bounds above, so some power is required as well.
      EXPECT_GT(power, 0.0);
      // The rate is the same as before, yet the call must still clear the state; any remains of
      // the noise would break the exact zeros below.
      runner.ChangeRate(rate);  // clears the stages
      const auto silent = runner.Stream({{"In", std::vector<float>(4096, 0.0f)}}, {64});
      for (float y : silent.at("Out")) ASSERT_EQ(y, 0.0f);
    }
  }
}

// The LFO and the control ramps move on the stream's frames, not on the calls that carry them.
TEST(Phaser, SameOutputWhateverTheSlicing) {
  for (const StompTest::Knobs& knobs :
       {StompTest::Knobs{{"R", 127}}, StompTest::Knobs{{"Intensity", 1}, {"R", 90}},
        StompTest::Knobs{{"Intensity", 3}, {"R", 20}}})
    StompTest::ExpectSameOutputWhateverTheSlicing<PhaserSelector>(knobs, {"In"}, {"Out"});
}

}  // namespace
