/*
 * Checks the effect rack from the outside in: the list of effects, one slot on its own, four slots
 * in series, then the equalizer and the enhancer. Tests set knobs by name through a ModuleRunner,
 * fill the input buffers, run slices of 64 frames and compare the output with values worked out in
 * the test. In the full rack a name ends in its slot number, as in "Gain_Mid_2"; a lone element
 * takes the bare name. The rack test reuses one runner throughout, so its steps build on the
 * settings made before them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "engine/models/postfx/PostFxSet.h"
#include "engine/module/ModuleRunner.h"
#include "engine/models/stomps/tests/SineLevel.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2::Application;

// Wraps one effect the way a rack slot does, but with no selector around it, so its knobs need no
// slot suffix.
template <class T>
using Element = ModuleArrayElement<PostFxVL2<T, 15>>;
using EqChannel = VL2::EqParametric<VL2::EqParametricTraits<float>>;
using EqDual = ModuleDualMono<EqChannel, ModuleDualMonoDetails::LinkParameter>;

// Left and right get different waves, so swapped or summed channels would show. The offset lets a
// caller continue both waves over several slices.
void FillStereo(ModuleRunner& runner, int offset, float left, float right) {
  for (int k = 0; k < 64; ++k) {
    runner.In("InL")[k] = left * std::sin(0.05f * static_cast<float>(k + offset));
    runner.In("InR")[k] = right * std::cos(0.07f * static_cast<float>(k + offset));
  }
}

TEST(PostFxSet, HoldsTheTwelveKeysInOrder) {
  const PostFxSet set;
  std::vector<std::string> keys;
  for (const auto& entry : set) keys.push_back(entry.name);
  // The position in this list is the value "Fx" takes: 3 runs "Rotary" and 11 "Reverb". Moving an
  // entry would change which effect a stored value selects.
  EXPECT_EQ(keys, (std::vector<std::string>{"Empty", "EqParametric", "PolyPS", "Rotary",
                                            "Compressor", "Harmonizer", "Flanger", "Enhancer",
                                            "ChorusCE1", "Chorus", "Delay", "Reverb"}));
  EXPECT_EQ(set.ParameterName(), "Fx");
}

TEST(RackSlot, EmptyPassesAndOutLevelScalesBothChannels) {
  struct Case {
    float outLevel;
    float gain;
  };
  // The gain is 10^(dB / 20), so 15 gives 5.6234. A level of 20 is held at 15 and gives the same
  // gain.
  for (const Case& c :
       std::vector<Case>{{0, 1}, {15, 5.623413f}, {-15, 0.1778279f}, {20, 5.623413f}}) {
    ModuleRunner runner(std::make_unique<Element<EmptyStereo>>());
    runner.Set("OutLevel", c.outLevel);
    FillStereo(runner, 0, 0.8f, -0.6f);
    runner.Run(64);
    for (int k = 0; k < 64; ++k) {
      // At 0 dB closeness is not enough: the samples have to be the very same.
      if (c.outLevel == 0) {
        ASSERT_EQ(runner.Out("OutL")[k], runner.In("InL")[k]) << k;
        ASSERT_EQ(runner.Out("OutR")[k], runner.In("InR")[k]) << k;
      }
      ASSERT_NEAR(runner.Out("OutL")[k], c.gain * runner.In("InL")[k], 1e-5f) << c.outLevel;
      ASSERT_NEAR(runner.Out("OutR")[k], c.gain * runner.In("InR")[k], 1e-5f) << c.outLevel;
    }
  }
}

TEST(Rack, SwitchesOnTheStoredValueAndSlotsMultiplyTheirLevels) {
  ModuleRunner runner(std::make_unique<PostFxRack>());
  auto& rack = static_cast<PostFxRack&>(runner.Get());
  const float levels[4] = {3, -6, 9, -1.5f};
  for (int k = 0; k < 4; ++k) runner.Set("OutLevel_" + std::to_string(k), levels[k]);
  FillStereo(runner, 0, 0.5f, 0.25f);
  runner.Run(64);
  double product = 1;
  for (int slot = 0; slot < 4; ++slot) {
    // The slots run in series, so each output carries the levels of all slots up to it: 3, -3, 6
    // and 4.5 dB in total, or gains of about 1.41, 0.71, 2.00 and 1.68. This holds while no slot
    // has an effect selected that alters the signal.
    product *= std::pow(10.0, levels[slot] / 20.0);
    const float* out = rack.FindChild(std::to_string(slot))->FindOutput("OutL")->GetData();
    for (int k = 0; k < 64; ++k) ASSERT_NEAR(out[k], product * runner.In("InL")[k], 1e-5) << slot;
  }

  runner.Set("Fx_1", 11.0f);
  EXPECT_EQ(runner.Read("Fx_1"), 11.0f);
  runner.Set("Fx_1", 3.0f);  // "Rotary"
  runner.Set("OutLevel_1", -2.0f);
  runner.Set("Fx_1", 11.0f);
  EXPECT_EQ(runner.Read("OutLevel_1"), 0.0f);  // "Reverb" has its own, not the slot's last
  runner.Set("Fx_1", 11.4f);
  EXPECT_EQ(runner.Read("Fx_1"), 11.0f);
  runner.Set("Fx_1", 3.0f);
  // Each effect keeps its own level while another one runs: "Rotary" comes back with the -2 it was
  // given before the switch to "Reverb".
  EXPECT_EQ(runner.Read("OutLevel_1"), -2.0f);
  auto* slot = static_cast<ModuleSelectorBase*>(rack.FindChild("1"));
  runner.Set("Fx_1", -3.0f);
  EXPECT_EQ(slot->RunningIndex(), 0u);
  // The fraction is dropped, not rounded: 2.7 runs entry 2, and the negative value above ran entry
  // 0.
  runner.Set("Fx_1", 2.7f);
  EXPECT_EQ(slot->RunningIndex(), 2u);

  // An EQ knob set on the slot reaches both channels.
  runner.Set("Fx_2", 1.0f);
  ASSERT_NE(rack.FindParameter("Gain_Mid_2"), nullptr);
  runner.Set("Gain_Mid_2", 12.0f);
  runner.Set("Frequency_Mid_2", 500.0f);
  // The way down is slot, running element, "Fx", then one equalizer per channel. The casts are
  // unchecked, so the lookup has to follow the switch to the equalizer.
  Module* fx = static_cast<ModuleStructured*>(
                   static_cast<ModuleSelectorBase*>(rack.FindChild("2"))->GetCurrentModel())
                   ->FindChild("Fx");
  auto* dual = static_cast<ModuleStructured*>(fx);
  for (const char* channel : {"L", "R"}) {
    Module* eq = dual->FindChild(channel);
    EXPECT_EQ(eq->FindParameter("Gain_Mid")->GetValue(), 12.0f) << channel;
    EXPECT_EQ(eq->FindParameter("Frequency_Mid")->GetValue(), 500.0f) << channel;
    // The bass band was never set, so a knob that spilled over into another band would show here.
    EXPECT_EQ(eq->FindParameter("Gain_Bass")->GetValue(), 0.0f) << channel;
  }
}

TEST(Rack, UndeclaredNamesAndNaNChangeNothingInElementsAndDualMonos) {
  ModuleRunner runner(std::make_unique<Element<EqDual>>());
  auto& element = static_cast<Element<EqDual>&>(runner.Get());
  runner.Set("Gain_Bass", 6.0f);
  runner.Set("OutLevel", -3.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const char* name : {"Gain_Bass", "OutLevel", "Process"}) runner.Set(name, nan);
  runner.Set("Rate", 3.0f);  // a stale knob of another effect
  auto* dual = static_cast<ModuleStructured*>(element.FindChild("Fx"));
  // Goes past the element straight to the dual mono. "Gain" is only the start of declared names
  // such as "Gain_Bass" and must not match them.
  dual->SetParameter("Gain", 1.0f);
  dual->SetParameter("Gain_Bass", nan);
  EXPECT_EQ(runner.Read("Gain_Bass"), 6.0f);
  EXPECT_EQ(runner.Read("OutLevel"), -3.0f);
  EXPECT_EQ(runner.Read("Process"), 0.0f);
  // The right channel is read as well, since the linked knobs have to hold the old value on both
  // sides.
  EXPECT_EQ(dual->FindChild("R")->FindParameter("Gain_Bass")->GetValue(), 6.0f);
  // An undeclared name reads as 0, so the 3 set above was not kept under it.
  EXPECT_EQ(runner.Read("Rate"), 0.0f);
}

TEST(EqParametric, BandsMatchTheirSettingsAndCancel) {
  struct Case {
    double rate;
    float frequency;
    float q;
    float gain;
  };
  for (const Case& c :
       std::vector<Case>{{44100, 1000, 1, 20}, {48000, 250, 4, -12}, {96000, 6000, 0.7f, 7}}) {
    ModuleRunner runner(std::make_unique<EqChannel>(), static_cast<float>(c.rate));
    runner.Set("Frequency_Mid", c.frequency);
    runner.Set("Q_Mid", c.q);
    runner.Set("Gain_Mid", c.gain);
    // At its centre frequency a band gives its full gain whatever its Q, so the setting itself is
    // the expected level.
    EXPECT_NEAR(StompTest::SineGainDb(runner, c.frequency, c.rate), c.gain, 0.05) << c.frequency;
    // The same band cut in "Treble" undoes it at every frequency.
    runner.Set("Frequency_Treble", c.frequency);
    // The cut cancels the boost away from the centre only if the Q matches too.
    runner.Set("Q_Treble", c.q);
    runner.Set("Gain_Treble", -c.gain);
    // The factor 1.0 turns the float into a double, as the list needs a single type. The highest
    // probe, 3 * 6000 = 18000 Hz, is still below half of its 96000 Hz rate.
    for (double f : {100.0, 0.5 * c.frequency, 1.0 * c.frequency, 3.0 * c.frequency})
      EXPECT_NEAR(StompTest::SineGainDb(runner, f, c.rate), 0.0, 0.01)
          << c.frequency << " at " << f;
  }
  {
    // Flat bands pass their input bit for bit, wherever they sit and however narrow.
    ModuleRunner runner(std::make_unique<EqChannel>(), 48000.0f);
    runner.Set("Frequency_Bass", 80.0f);
    runner.Set("Q_Bass", 0.1f);
    runner.Set("Frequency_Mid", 900.0f);
    runner.Set("Q_Mid", 25.0f);
    runner.Set("Frequency_Treble", 7000.0f);
    // The phase runs on over eight slices, so filter state carried across an edge would show as
    // well.
    for (int slice = 0; slice < 8; ++slice) {
      for (int k = 0; k < 64; ++k)
        runner.In("In")[k] = std::sin(0.21f * static_cast<float>(64 * slice + k)) * 0.8f;
      runner.Run(64);
      for (int k = 0; k < 64; ++k) ASSERT_EQ(runner.Out("Out")[k], runner.In("In")[k]) << k;
    }
  }
  ModuleRunner runner(std::make_unique<EqChannel>());
  // Values outside the range stop at its ends: Q at 0.1 from below, the frequency at 20000 from
  // above.
  runner.Set("Q_Mid", 0.05f);
  runner.Set("Frequency_Treble", 30000.0f);
  EXPECT_EQ(runner.Read("Q_Mid"), 0.1f);
  EXPECT_EQ(runner.Read("Frequency_Treble"), 20000.0f);
}

TEST(Enhancer, WidthLaw) {
  using Fx = Element<VL2::Enhancer<VL2::EnhancerTraits>>;
  struct Case {
    float enhance;
    float left, right;
    float outL, outR;
  };
  const float root = 0.70710678f;
  // With e for "Enhance", the outputs are sqrt(2(1 - e)) * (l + r) / 2, minus e(r - l) on the left
  // and plus it on the right. At 0.5 this gives back the input; at 1 only the difference is left,
  // so 0.5 and 0 become 0.5 and -0.5. The values 1.5 and -1 act as 1 and 0.
  for (const Case& c : std::vector<Case>{{0.5f, 0.3f, -0.7f, 0.3f, -0.7f},
                                         {0.0f, 1.0f, 0.0f, root, root},
                                         {1.0f, 0.4f, 0.4f, 0.0f, 0.0f},
                                         {1.5f, 0.4f, 0.4f, 0.0f, 0.0f},
                                         {1.0f, 0.5f, 0.0f, 0.5f, -0.5f},
                                         {-1.0f, 1.0f, 0.0f, root, root}}) {
    ModuleRunner runner(std::make_unique<Fx>());
    runner.Set("Enhance", c.enhance);
    std::fill_n(runner.In("InL"), 64, c.left);
    std::fill_n(runner.In("InR"), 64, c.right);
    runner.Run(64);
    EXPECT_NEAR(runner.Out("OutL")[7], c.outL, 1e-6f) << c.enhance;
    EXPECT_NEAR(runner.Out("OutR")[7], c.outR, 1e-6f) << c.enhance;
    // Without the clamp, 1.5 would take the root of 2 * (1 - 1.5) = -1, which is NaN.
    EXPECT_TRUE(std::isfinite(runner.Out("OutL")[7]));
  }
}

// The enhancer's one pass against the network of mixers and inverters it stands for, computed
// here stage by stage with each stage's products and sums flushed: bit for bit, also where a
// channel is subnormal or the difference is a few units of the smallest normal.
TEST(Enhancer, MatchesItsMixerNetworkBitForBit) {
  using Fx = Element<VL2::Enhancer<VL2::EnhancerTraits>>;
  // Keeps normal numbers only; subnormals become 0, as they do in arithmetic that flushes them.
  auto flush = [](float x) { return std::fpclassify(x) == FP_NORMAL ? x : 0.0f; };
  auto mix = [&](float a1, float in1, float a2, float in2) {
    return flush(flush(a1 * in1) + flush(a2 * in2));
  };
  // About 1.18e-38, so the 1e-39 and 1e-40 in the frames are subnormal while 2 and 3 times this
  // value are not.
  const float smallest = std::numeric_limits<float>::min();
  const std::vector<std::pair<float, float>> frames = {
      {0.3f, -0.7f}, {1e-39f, 2 * smallest}, {3 * smallest, -1e-39f}, {-0.25f, 1e-40f},
      {0.9f, 0.9f},  {smallest, 0.0f},       {-1.0f, 1.0f},           {0.1f, 0.1000001f}};
  for (const float enhance : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
    ModuleRunner runner(std::make_unique<Fx>());
    runner.Set("Enhance", enhance);
    for (std::size_t k = 0; k < 64; ++k) {
      runner.In("InL")[k] = frames[k % frames.size()].first;
      runner.In("InR")[k] = frames[k % frames.size()].second;
    }
    runner.Run(64);
    const float a = std::sqrt(2.0f * (1.0f - enhance));
    for (std::size_t k = 0; k < 64; ++k) {
      const auto [l, r] = frames[k % frames.size()];
      const float sum = mix(0.5f, l, 0.5f, r);
      // The left channel is flushed before it is inverted. For the frame 1e-39 and 2 * smallest it
      // counts as 0, and the difference is the right channel alone.
      const float difference = mix(1.0f, flush(l) * -1.0f, 1.0f, r);
      const float inverted = flush(difference) * -1.0f;
      // The left side takes the inverted difference and the right side the plain one. The order of
      // the operations matters, because the compare allows no rounding difference.
      ASSERT_EQ(runner.Out("OutL")[k], mix(a, sum, enhance, inverted)) << enhance << " " << k;
      ASSERT_EQ(runner.Out("OutR")[k], mix(a, sum, enhance, difference)) << enhance << " " << k;
    }
  }
}

}  // namespace
