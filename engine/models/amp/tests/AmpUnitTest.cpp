// The amp unit: its children and composed parameter names, defaults that pass the input through
// the solid-state clip, the reverb level, power-stage links, the preamp gain on whichever preamp
// runs, the reverb tail through a reset and the "Process" bypass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/models/amp/tests/AmpRig.h"

namespace {

using namespace AmpTest;

TEST(AmpUnit, DefaultsPassTheInputClippedByTheSolidStateAmp) {
  Rig<AmpUnit> rig;
  std::vector<std::string> children;
  for (const auto& entry : rig.module->GetChildren()) children.push_back(entry.name);
  EXPECT_EQ(children, (std::vector<std::string>{"Preamp", "Reverb", "Power"}));
  for (const char* name :
       {"Model_Preamp", "Gain_Preamp", "Volume_Preamp", "Oversample_Preamp", "Level_Reverb",
        "Oversample_Power", "Amp_Power", "Volume_Power", "GainPre_Power", "GainPost_Power",
        "Variac_Power", "PlateCurrentGain_Power", "ScreenCurrentGain_Power", "DSM_Power",
        "Process"})
    EXPECT_NE(rig.module->FindParameter(name), nullptr) << name;
  EXPECT_EQ(rig.Get("Volume_Power"), 1.0f);
  EXPECT_EQ(rig.Get("DSM_Power"), 1.0f);

  const std::vector<float> in = Noise(1000, 21, 1.6f);
  const std::vector<float> out = rig.Run(in, {64, 4, 28});
  // The Bypass preamp's trims round in the last place; the clip itself is exact.
  for (std::size_t i = 0; i < in.size(); ++i)
    ASSERT_NEAR(out[i], std::clamp(in[i], -0.7943282f, 0.7943282f), 1e-6f) << i;
}

TEST(AmpUnit, PowerLinksReachTheRunningStage) {
  Rig<AmpUnit> rig;
  auto& stage = *static_cast<PowerAmpSelectorOversampled*>(rig.module->FindChild("Power"));
  rig.Set("Volume_Power", 0.4f);
  rig.Set("Amp_Power", 5.0f);
  EXPECT_EQ(stage.CurrentPowerAmps().CurrentKey(), "VoxAC30");
  EXPECT_EQ(rig.Get("Volume_Power"), 0.4f);
  EXPECT_EQ(rig.Get("Amp_Power"), 5.0f);
  rig.Set("Oversample_Power", 1.0f);
  EXPECT_EQ(stage.CurrentKey(), "On");
  EXPECT_EQ(stage.CurrentPowerAmps().CurrentKey(), "VoxAC30");
  EXPECT_EQ(rig.Get("Volume_Power"), 0.4f);
  rig.Set("DSM_Power", 0.0f);
  EXPECT_EQ(RunningLevel(*RunningModel(stage))->Info().name, "PowerAmpL0");
  rig.Set("Level_Reverb", 0.1f);
  EXPECT_FLOAT_EQ(rig.module->FindChild("Reverb")->FindParameter("Level")->GetValue(), 0.1f);
}

TEST(AmpUnit, PreampKnobsActOnWhicheverPreampRuns) {
  Rig<AmpUnit> rig;
  rig.Set("GainPre_Power", -60.0f);  // keep the power stage out of its clip
  const std::vector<float> in = Sine(500, 44100, 8192, 0.05);
  auto& preamps = *static_cast<AudioEngine::ModuleSelectorBase*>(rig.module->FindChild("Preamp"));
  for (float model : {1.0f, 2.0f, 4.0f}) {
    rig.Set("Model_Preamp", model);
    // These models read "Volume" of their two filter knobs; "Gain" must reach them all the same.
    rig.Set("Gain_Preamp", 0.1f + model / 10);
    EXPECT_EQ(preamps.GetCurrentModel()->FindParameter("Gain")->GetValue(), 0.1f + model / 10);
    rig.Set("Volume_Preamp", 0.1f);
    rig.module->Reset();
    const std::vector<float> low = rig.Run(in);
    rig.Set("Volume_Preamp", 0.9f);
    EXPECT_EQ(preamps.GetCurrentModel()->FindParameter("Volume")->GetValue(), 0.9f) << model;
    rig.module->Reset();
    const std::vector<float> high = rig.Run(in);
    // The two settings shape the steady tone differently.
    double difference = 0, level = 0;
    for (std::size_t i = 4096; i < in.size(); ++i) {
      difference += (double(high[i]) - low[i]) * (double(high[i]) - low[i]);
      level += double(low[i]) * low[i];
    }
    EXPECT_GT(difference, 0.01 * level) << model;
  }
}

TEST(AmpUnit, ResetKeepsTheReverbTailAndBypassResetsTheChildrenOnce) {
  Rig<AmpUnit> rig;
  rig.Set("Level_Reverb", 0.2f);
  std::vector<float> burst = Sine(330, 44100, 4096, 0.5);
  rig.Run(burst);
  rig.module->Reset();
  const std::vector<float> after = rig.Run(std::vector<float>(2048, 0.0f));
  double tail = 0;
  for (float v : after) tail += std::fabs(v);
  EXPECT_GT(tail, 0.1);

  // Bypass: the Level1 supply of the running power amp goes back to its initial state once,
  // and the input passes untouched.
  rig.Set("Level_Reverb", 0.0f);
  rig.Set("Amp_Power", 1.0f);
  rig.Set("DSM_Power", 1.0f);
  rig.Run(Sine(100, 44100, 8192, 1.0));
  auto& stage = *static_cast<PowerAmpSelectorOversampled*>(rig.module->FindChild("Power"));
  auto* level = static_cast<PowerAmpLevel1Body*>(RunningLevel(*RunningModel(stage)));
  ASSERT_NE(level->PlateSupply(), 470.0f);
  rig.Set("Process", 1.0f);
  EXPECT_EQ(level->PlateSupply(), 470.0f);
  EXPECT_EQ(level->ScreenSupply(), 468.0f);
  const std::vector<float> in = Noise(300, 8, 3.0f);
  EXPECT_EQ(rig.Run(in), in);
}

}  // namespace
