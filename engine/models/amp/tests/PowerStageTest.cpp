// The solid-state power amp and the power stage's two selectors: the clip law, the choice by
// the stored value, knob values carried across model and oversampling changes, and the model
// values the amp binding reads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/models/amp/tests/AmpRig.h"

namespace {

using namespace AmpTest;
using AudioEngine::VL2::Application::PowerAmpSolidState;

// Drives the solid-state model alone, then the bare selector, then the selector behind an
// oversampling switch. Each test builds its own rig, sets knobs by name, runs sample vectors and
// compares the output, the stored values or the running model's state. The supply-voltage checks
// first run a loud sine, so that a reset can be told from an undisturbed model. Pointers to
// running models are held across switches to show whether the instance changed.
constexpr float kSolidStateClip = 0.7943282f;

TEST(PowerAmpSolidState, ClipsAtMinusTwoDecibelsAfterItsGains) {
  Rig<PowerAmpSolidState> rig;
  // Minus two decibels as a linear factor: 10^(-2/20) = 0.7943282.
  EXPECT_FLOAT_EQ(PowerAmpSolidState::ClipLevel(), kSolidStateClip);
  const std::vector<float> noise = Noise(512, 3, 2.0f);
  const std::vector<float> out = rig.Run(noise, {64, 7, 33});
  // The input itself is clamped for the expected value, so this also pins the default gains and
  // volume at unity.
  for (std::size_t i = 0; i < noise.size(); ++i)
    ASSERT_FLOAT_EQ(out[i], std::clamp(noise[i], -kSolidStateClip, kSolidStateClip)) << i;

  struct Case {
    float gainPre, gainPost, volume, in, expected;
  };
  // Gains are in decibels, volume is linear: +6 dB takes 0.5 to about 0.998, past the clip, while
  // -6 dB is the factor 0.5011872.
  const Case cases[] = {
      {6.0f, 0.0f, 1.0f, 0.5f, kSolidStateClip},  // pushed into the clip
      {0.0f, 0.0f, 1.0f, 0.5f, 0.5f},
      {0.0f, 0.0f, 0.5f, 0.5f, 0.25f},
      {0.0f, -6.0f, 1.0f, -0.5f, -0.5f * 0.5011872f},
      {0.0f, 0.0f, 1.0f, -3.0f, -kSolidStateClip},
  };
  for (const Case& c : cases) {
    // The rig is shared by all rows and keeps its knobs, so each row sets all three.
    rig.Set("GainPre", c.gainPre);
    rig.Set("GainPost", c.gainPost);
    rig.Set("Volume", c.volume);
    // One sample per row: the new gain must hold in full from the first sample, so a ramp towards
    // it would fail.
    EXPECT_NEAR(rig.Run({c.in}).front(), c.expected, 1e-6f) << c.gainPre << " " << c.in;
  }
}

TEST(PowerAmpSolidState, SubnormalInputGivesPositiveZeroAndTheTubeKnobsAreInert) {
  Rig<PowerAmpSolidState> rig;
  const float subnormal = -std::numeric_limits<float>::denorm_min() * 5;
  const float out = rig.Run({subnormal}).front();
  EXPECT_EQ(out, 0.0f);
  // -0.0f compares equal to 0.0f, so only the sign bit shows that the negative input left no
  // negative zero.
  EXPECT_FALSE(std::signbit(out));

  const std::vector<float> noise = Noise(256, 9, 1.5f);
  const std::vector<float> before = rig.Run(noise);
  rig.Set("Variac", 1.5f);
  rig.Set("PlateCurrentGain", 10.0f);
  rig.Set("ScreenCurrentGain", 0.0f);
  rig.Set("DSM", 0.0f);
  EXPECT_EQ(rig.Get("Variac"), 1.5f);
  EXPECT_EQ(rig.Get("DSM"), 0.0f);
  // The knobs store their values, yet the output must match exactly, both below the clip and in
  // it, as the noise reaches past 0.794.
  EXPECT_EQ(rig.Run(noise), before);
}

TEST(PowerAmpSolidState, GainsFollowTheValuePassedNotTheClampedOne) {
  Rig<PowerAmpSolidState> rig;
  rig.Set("Volume", 2.0f);  // stored as 1, applied as 2
  EXPECT_EQ(rig.Get("Volume"), 1.0f);
  // 0.25 x 2 = 0.5 stays under the clip level, so the clip cannot mask the result; the stored
  // volume of 1 would give 0.25.
  EXPECT_NEAR(rig.Run({0.25f}).front(), 0.5f, 1e-7f);
}

TEST(PowerAmpSelector, SetHoldsSevenModelsAndTheirModelValues) {
  Rig<PowerAmpSelector> rig;
  // The order matters: a key's position is the "Amp" value that selects it, so reordering the set
  // changes what a stored value means.
  const std::vector<std::string> keys = {"SolidState", "MarshallJcm800-100W", "MarshallJcm800-50W",
                                         "FenderTwin", "FenderTwin-50W",      "VoxAC30",
                                         "Supro"};
  std::vector<std::string> got;
  for (const auto& entry : rig.module->GetSet()) got.push_back(entry.name);
  EXPECT_EQ(got, keys);
  EXPECT_EQ(rig.module->ModelCount(), 7u);
  EXPECT_EQ(rig.module->BuiltModels(), 7u);
  const ParameterBase* amp = rig.module->FindParameter("Amp");
  ASSERT_NE(amp, nullptr);
  EXPECT_EQ(amp->GetMaximum(), 6.0f);
  EXPECT_EQ(amp->GetDefault(), 0.0f);
  for (const std::string& key : keys) {
    const float expected = key == "VoxAC30" || key == "Supro" ? 1.0f : 0.0f;
    ASSERT_TRUE(PowerAmpSet::ModelValue(key).has_value()) << key;
    EXPECT_EQ(*PowerAmpSet::ModelValue(key), expected) << key;
  }
  // An unknown key gives no value instead of 0, which is a valid model value.
  EXPECT_FALSE(PowerAmpSet::ModelValue("Bypass").has_value());

  Rig<PowerAmpSelectorOversampled> stage;
  EXPECT_EQ(stage.module->ModelCount(), 2u);
  // The outer stage offers the tube knobs too, even while "Amp" is at its default, the solid-state
  // model.
  for (const char* name : {"Oversample", "Amp", "Volume", "GainPre", "GainPost", "Variac",
                           "PlateCurrentGain", "ScreenCurrentGain", "DSM"})
    EXPECT_NE(stage.module->FindParameter(name), nullptr) << name;
}

TEST(PowerAmpSelector, SwitchesOnTheStoredTruncatedChoice) {
  Rig<PowerAmpSelectorOversampled> rig;
  auto key = [&] { return rig.module->CurrentPowerAmps().CurrentKey(); };
  EXPECT_EQ(key(), "SolidState");
  // Index 5 is "VoxAC30"; rounding 5.7 would pick 6, "Supro".
  rig.Set("Amp", 5.7f);
  EXPECT_EQ(key(), "VoxAC30");

  // 5.2 truncates to the current index: the model keeps running undisturbed (no reset).
  rig.Set("DSM", 1.0f);
  const std::vector<float> burst = Sine(220, 44100, 2048, 0.8);
  rig.Run(burst);
  // The cast is unchecked: it relies on "DSM" being 1, set above, for the running level to have
  // this type.
  auto* level = static_cast<PowerAmpLevel1Body*>(RunningLevel(*RunningModel(*rig.module)));
  const float sagged = level->PlateSupply();
  // The burst must have moved the supply off 310, or the equality below could hold even after a
  // reset.
  ASSERT_NE(sagged, 310.0f);
  AudioEngine::Module* running = RunningModel(*rig.module);
  rig.Set("Amp", 5.2f);
  EXPECT_EQ(RunningModel(*rig.module), running);
  EXPECT_EQ(level->PlateSupply(), sagged);

  rig.Set("Amp", 7.0f);
  EXPECT_EQ(rig.Get("Amp"), 6.0f);
  EXPECT_EQ(key(), "Supro");
  rig.Set("Amp", -1.0f);
  EXPECT_EQ(rig.Get("Amp"), 0.0f);
  EXPECT_EQ(key(), "SolidState");
}

TEST(PowerAmpSelector, KnobsSurviveModelAndOversamplingChanges) {
  Rig<PowerAmpSelectorOversampled> rig;
  rig.Set("Volume", 0.3f);
  rig.Set("GainPre", 4.0f);
  rig.Set("Amp", 3.0f);
  EXPECT_EQ(rig.module->CurrentPowerAmps().CurrentKey(), "FenderTwin");
  EXPECT_EQ(rig.Get("Volume"), 0.3f);
  // The running model is asked as well, since the selector could report 0.3 while the model still
  // played at its default.
  EXPECT_EQ(RunningModel(*rig.module)->FindParameter("Volume")->GetValue(), 0.3f);
  EXPECT_EQ(rig.Get("GainPre"), 4.0f);

  rig.Set("Oversample", 1.0f);
  EXPECT_EQ(rig.module->CurrentKey(), "On");
  // "Amp" has to carry over like any knob, or the raised-rate side would start on its own default
  // model.
  EXPECT_EQ(rig.module->CurrentPowerAmps().CurrentKey(), "FenderTwin");
  EXPECT_EQ(rig.Get("Volume"), 0.3f);
  EXPECT_EQ(rig.Get("GainPre"), 4.0f);
  EXPECT_EQ(RunningModel(*rig.module)->FindParameter("Volume")->GetValue(), 0.3f);
}

TEST(PowerAmpSelector, OversamplingOffReturnsToTheBaseRateInstanceReset) {
  Rig<PowerAmpSelectorOversampled> rig;
  rig.Set("Amp", 6.0f);
  rig.Set("DSM", 1.0f);
  AudioEngine::Module* base = RunningModel(*rig.module);
  rig.Run(Sine(110, 44100, 4096, 1.0));
  // This pointer is read again after two switches, so the base-rate instance must outlive them.
  auto* level = static_cast<PowerAmpLevel1Body*>(RunningLevel(*base));
  ASSERT_NE(level->PlateSupply(), 300.0f);

  rig.Set("Oversample", 1.0f);
  AudioEngine::Module* raised = RunningModel(*rig.module);
  EXPECT_NE(raised, base);
  EXPECT_EQ(rig.module->CurrentPowerAmps().CurrentKey(), "Supro");
  EXPECT_EQ(raised->FindParameter("DSM")->GetValue(), 1.0f);

  // Back at the base rate: the same instance, reset (the host state is normal running).
  rig.Set("Oversample", 0.0f);
  EXPECT_EQ(RunningModel(*rig.module), base);
  EXPECT_EQ(level->PlateSupply(), 300.0f);
  EXPECT_EQ(level->ScreenSupply(), 270.0f);
}

TEST(PowerAmpSelector, OversampledStageRunsTheModelAtTwiceTheRate) {
  // A 1 kHz tone through the solid-state model at unity: the half-band pair passes it within a
  // fraction of a decibel, and the model inside sees twice the rate.
  Rig<PowerAmpSelectorOversampled> rig(48000.0f);
  rig.Set("Oversample", 1.0f);
  rig.Set("Volume", 0.5f);
  const double db =
      MeasureDb([&](const std::vector<float>& in) { return rig.Run(in); }, 1000, 48000);
  // Half volume is 20 x log10(0.5) = -6.02 dB; the 0.1 dB tolerance leaves room for the filters'
  // loss.
  EXPECT_NEAR(db, 20 * std::log10(0.5), 0.1);
  // The model changes while oversampling is already on, so the newly chosen one must have the
  // doubled rate too: 2 x 48000 = 96000.
  rig.Set("Amp", 1.0f);
  auto* level = static_cast<AudioEngine::ModuleBasic*>(RunningLevel(*RunningModel(*rig.module)));
  EXPECT_EQ(level->SampleRate(), 96000.0f);
}

}  // namespace
