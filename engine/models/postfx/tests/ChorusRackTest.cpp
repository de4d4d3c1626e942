/*
 * Runs the rack chorus, flanger and CE1 elements through a ModuleRunner and checks both the audio
 * and the values that reach the modules inside. Each element holds a selector with a stereo and a
 * mono form; knobs are set on the element and must reach whichever form is current. The form knob
 * is "Mode" for chorus and flanger, where 0 is stereo, but "AuralMode" for the CE1, where 0 is
 * mono and "Mode" is a separate knob. Tests that look inside a form fetch it after the switch,
 * because a reference taken earlier still points at the form that was left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/models/postfx/ChorusCE1Rack.h"
#include "engine/models/postfx/ChorusRack.h"
#include "engine/models/postfx/PostFxSet.h"
#include "engine/module/ModuleRunner.h"
#include "engine/models/stomps/tests/TimeEffectChecks.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2::Application;

using RackChorus = ModuleArrayElement<PostFxVL2<VL2::ChorusFx, 15>>;
using RackFlanger = ModuleArrayElement<PostFxVL2<VL2::FlangerFx, 15>>;
using RackCE1 = ModuleArrayElement<PostFxVL2<VL2::ChorusCE1Fx, 15>>;

// The current form of a rack chorus or flanger element.
ModuleStructured& CurrentForm(ModuleRunner& runner) {
  // The casts are unchecked, so this works only for elements whose "Fx" child is a selector. The
  // result is the form selected at the time of the call.
  auto& element = static_cast<ModuleStructured&>(runner.Get());
  auto* selector = static_cast<ModuleSelectorBase*>(element.FindChild("Fx"));
  return *static_cast<ModuleStructured*>(selector->GetCurrentModel());
}

// With "Depth" 3 the two sweeps are 12 + d and 12 - d, with d between -3 and 3. Their sum
// therefore stays at 24 while their difference peaks at 15 - 9 = 6.
TEST(RackChorus, StereoSweepsRunInOppositionAlsoAfterAShapeChange) {
  ModuleRunner runner(std::make_unique<RackChorus>());
  runner.Set("Depth", 3.0f);
  runner.Set("Rate", 2.0f);
  ModuleStructured& stereo = CurrentForm(runner);
  auto sweep = [&](const char* side) {
    auto* core = static_cast<ModuleStructured*>(stereo.FindChild(side));
    return core->FindChild("LfoRescaler")->FindOutput("Out")->GetData();
  };
  for (float shape : {0.0f, 1.0f}) {
    // The shape changes on the running element, so the second pass also proves that the switch
    // does not push the two sides out of opposition.
    runner.Set("Shape", shape);
    // Past the depth's fade-in, left and right mirror each other about "Bias".
    for (int n = 0; n < 22050; n += 64) runner.Run(64);
    float spread = 0;
    // At 2 Hz and 44.1 kHz one cycle takes 22050 frames; 345 runs of 64 cover 22080, so the widest
    // point of the sweep is certain to be met.
    for (int n = 0; n < 22050; n += 64) {
      runner.Run(64);
      for (int k = 0; k < 64; ++k) {
        ASSERT_NEAR(sweep("L")[k] + sweep("R")[k], 24.0f, 2e-3f) << shape;
        spread = std::max(spread, std::fabs(sweep("L")[k] - sweep("R")[k]));
      }
    }
    EXPECT_NEAR(spread, 6.0f, 0.01f) << shape;
  }
}

TEST(RackChorus, MixLawsOfBothFormsAndTheModeSwitch) {
  // Different seeds keep the sides distinct, so swapped or mixed channels would fail the
  // comparisons below.
  const std::vector<float> left = StompTest::Noise(8192, 31), right = StompTest::Noise(8192, 32);
  struct Case {
    int mode;
    float mix;
    bool identity;
  };
  // "Mix" 0 and anything below it give the inputs bit for bit in both forms.
  for (const Case& c : {Case{0, 0, true}, Case{1, 0, true}, Case{0, -0.5f, true},
                        Case{1, -0.5f, true}, Case{0, 1.5f, false}, Case{1, 1.5f, false}}) {
    ModuleRunner runner(std::make_unique<RackFlanger>());
    runner.Set("Mode", static_cast<float>(c.mode));
    // Feedback is well up, so the identity cases show that the wet path adds nothing even when it
    // has plenty to add.
    runner.Set("Feedback", 0.7f);
    runner.Set("Mix", c.mix);
    const ModuleRunner::Signals out = runner.Stream({{"InL", left}, {"InR", right}}, {64});
    if (c.identity) {
      EXPECT_EQ(out.at("OutL"), left) << c.mode;
      EXPECT_EQ(out.at("OutR"), right) << c.mode;
    } else {
      // 1.5 is clamped to 1. The law at that end is not compared here, only that the output stays
      // finite.
      EXPECT_EQ(runner.Read("Mix"), 1.0f);
      for (const auto& [name, signal] : out)
        EXPECT_TRUE(std::all_of(signal.begin(), signal.end(), [](float v) {
          return std::isfinite(v);
        })) << name;
    }
  }

  // Set on the stereo form, carried to the mono one: 5 Hz, wet 0.8 and dry 0.2 (its linear law),
  // and a line that starts silent.
  ModuleRunner runner(std::make_unique<RackChorus>());
  runner.Set("Rate", 5.0f);
  runner.Set("Mix", 0.8f);
  // Noise runs through the stereo form first, so the silent start checked below belongs to the
  // newly selected mono form and is not just an unused element.
  runner.Stream({{"InL", left}, {"InR", right}}, {64});
  runner.Set("Mode", 1.0f);
  EXPECT_EQ(runner.Read("Rate"), 5.0f);
  EXPECT_EQ(runner.Read("Mix"), 0.8f);
  ModuleStructured& mono = CurrentForm(runner);
  // Reads the module inside the mono form: the element could report 5 Hz while the inner parameter
  // had missed the carry-over.
  EXPECT_EQ(mono.FindChild("Fx")->FindParameter("Rate")->GetValue(), 5.0f);
  const ModuleRunner::Signals out = runner.Stream({{"InL", left}, {"InR", right}}, {64});
  // Within the first 11 ms (the shortest delay) the wet path is still silent.
  for (int k = 0; k < 480; ++k) {
    ASSERT_FLOAT_EQ(out.at("OutL")[k], 0.2f * left[k]) << k;
    ASSERT_FLOAT_EQ(out.at("OutR")[k], 0.2f * right[k]) << k;
  }
  // Later both sides carry the same wet signal: OutL - 0.2 InL = OutR - 0.2 InR.
  for (int k = 1000; k < 8192; ++k)
    ASSERT_NEAR(out.at("OutL")[k] - 0.2f * left[k], out.at("OutR")[k] - 0.2f * right[k], 1e-5f);
}

TEST(RackChorus, FlangerFeedbackReachesEveryCoreOfEachForm) {
  ModuleRunner runner(std::make_unique<RackFlanger>());
  runner.Set("Feedback", -0.6f);
  for (const char* side : {"L", "R"}) {
    auto* core = static_cast<ModuleStructured*>(CurrentForm(runner).FindChild(side));
    EXPECT_EQ(core->FindParameter("Feedback")->GetValue(), -0.6f) << side;
  }
  // The mono form has a single core, named "Fx" in place of "L" and "R", and it must take over the
  // feedback set while stereo was current.
  runner.Set("Mode", 1.0f);
  EXPECT_EQ(CurrentForm(runner).FindChild("Fx")->FindParameter("Feedback")->GetValue(), -0.6f);
  runner.Set("Level", 0.3f);  // not a rack knob
  runner.Set("Phase", 0.3f);
  // Setting names the rack does not have must leave its real knobs alone; "Mix" still reads 0.5.
  EXPECT_EQ(runner.Read("Mix"), 0.5f);
  // NaN is ignored, not clamped, so the last good value stays.
  runner.Set("Feedback", std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(runner.Read("Feedback"), -0.6f);
}

TEST(RackChorus, BothFormsAreSliceInvariantAndFiniteOnNoise) {
  const std::vector<StompTest::MakeModule> makes = {[] { return std::make_unique<RackChorus>(); },
                                                    [] { return std::make_unique<RackFlanger>(); }};
  for (const auto& make : makes) {
    for (float mode : {0.0f, 1.0f}) {
      StompTest::ExpectSliceInvariant(
          make, {{"Mode", mode}, {"Rate", 4.1f}, {"Shape", 2}, {"Mix", 0.7f}, {"Feedback", 0.8f}},
          {"InL", "InR"}, 0.4, 0.2, 1e-5f);
      // Six corners per form: three shapes at two extremes. The high one pairs "Depth" 4 with
      // "Bias" 0, so a sweep centred on the bias reaches for values below zero, at full mix and
      // feedback 1.
      std::vector<StompTest::Settings> corners;
      for (float shape : {0.0f, 1.0f, 2.0f})
        for (float extreme : {0.0f, 1.0f})
          corners.push_back({{"Mode", mode},
                             {"Shape", shape},
                             {"Rate", extreme ? 20.0f : 0.1f},
                             {"Depth", extreme * 4},
                             {"Bias", (1 - extreme) * 12},
                             {"Mix", extreme},
                             {"Feedback", extreme ? 1.0f : -1.0f}});
      StompTest::ExpectFiniteOnNoise(make, corners, {"InL", "InR"});
    }
  }
}

TEST(RackCE1, StereoPassesTheRightSideMonoHalvesAndKnobsCarryAcrossTheSwitch) {
  const std::vector<float> left = StompTest::Noise(8192, 51), right = StompTest::Noise(8192, 52);
  {
    // "Mono" with silent inputs is silent.
    ModuleRunner runner(std::make_unique<RackCE1>());
    const std::vector<float> silence(8192, 0.0f);
    const ModuleRunner::Signals out = runner.Stream({{"InL", silence}, {"InR", silence}}, {64});
    EXPECT_EQ(out.at("OutL"), silence);
    EXPECT_EQ(out.at("OutR"), silence);
  }
  // A new runner starts in "Mono"; the noise streamed before the switch gives the element a past
  // that the stereo form must not play back.
  ModuleRunner runner(std::make_unique<RackCE1>());
  runner.Set("ChorusInt", 1.0f);
  runner.Stream({{"InL", left}, {"InR", right}}, {64});
  runner.Set("AuralMode", 1.0f);  // "Stereo"
  EXPECT_EQ(runner.Read("ChorusInt"), 1.0f);
  ModuleStructured& stereo = CurrentForm(runner);
  auto* core = static_cast<ModuleStructured*>(stereo.FindChild("Chorus"));
  // "ChorusInt" 1 corresponds to an LFO rate of 3 and 0 to a rate of 1, so the inner rate shows
  // whether the knob reached the form.
  EXPECT_FLOAT_EQ(core->FindChild("Lfo")->FindParameter("Rate")->GetValue(), 3.0f);
  const ModuleRunner::Signals out = runner.Stream({{"InL", left}, {"InR", right}}, {64});
  EXPECT_EQ(out.at("OutR"), right);
  // Its line starts silent: nothing comes out before the shortest delay.
  for (int k = 0; k < 40; ++k) ASSERT_EQ(out.at("OutL")[k], 0.0f) << k;
  // Without this check an output that stayed silent for good would pass the loop above.
  EXPECT_GT(std::fabs(out.at("OutL")[4000]), 0.0f);
  // A value changed in "Stereo" goes back with the next switch.
  runner.Set("ChorusInt", 0.0f);
  runner.Set("AuralMode", 0.0f);
  EXPECT_FLOAT_EQ(static_cast<ModuleStructured*>(CurrentForm(runner).FindChild("Chorus"))
                      ->FindChild("Lfo")
                      ->FindParameter("Rate")
                      ->GetValue(),
                  1.0f);
  // "Mono" with a silent right input: OutR is half the core's output, OutL adds half of InL.
  const ModuleRunner::Signals mono =
      runner.Stream({{"InL", left}, {"InR", std::vector<float>(8192, 0.0f)}}, {64});
  // The core's half cancels in the difference, so the check holds whatever the delay line still
  // contains: for InL = 0.4, OutL lies 0.2 above OutR.
  for (int k = 0; k < 8192; ++k)
    ASSERT_NEAR(mono.at("OutL")[k] - 0.5f * left[k], mono.at("OutR")[k], 1e-6f) << k;
}

TEST(RackCE1, BothFormsAreSliceInvariantAndFiniteOnNoise) {
  const StompTest::MakeModule make = [] { return std::make_unique<RackCE1>(); };
  for (float form : {0.0f, 1.0f}) {
    StompTest::ExpectSliceInvariant(make, {{"AuralMode", form}, {"Mode", 1}, {"VibRate", 0.9f}},
                                    {"InL", "InR"}, 0.4, 0.25, 1e-5f);
    // Four corners per form; "VibDepth" runs against "VibRate", so full depth meets the lowest
    // rate and zero depth the highest.
    std::vector<StompTest::Settings> corners;
    for (float mode : {0.0f, 1.0f})
      for (float extreme : {0.0f, 1.0f})
        corners.push_back({{"AuralMode", form},
                           {"Mode", mode},
                           {"ChorusInt", extreme},
                           {"VibRate", extreme},
                           {"VibDepth", 1 - extreme}});
    StompTest::ExpectFiniteOnNoise(make, corners, {"InL", "InR"});
  }
}

}  // namespace
