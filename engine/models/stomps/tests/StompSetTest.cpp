#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/models/stomps/EqGraphic.h"
#include "engine/models/stomps/StompSet.h"
#include "engine/models/stomps/Volume.h"
#include "engine/module/ModuleRunner.h"
#include "engine/models/stomps/tests/SineLevel.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2::Application;

// Every parameter name of a module, in name order.
std::vector<std::string> ParameterNames(const Module& module) {
  std::vector<std::string> names;
  for (const auto& [name, parameter] : module.GetParameters()) names.push_back(name);
  return names;
}

TEST(StompSet, HoldsTheTwentyTwoKeysInOrder) {
  const StompSet set;
  std::vector<std::string> keys;
  for (const auto& entry : set) keys.push_back(entry.name);
  EXPECT_EQ(
      keys,
      (std::vector<std::string>{
          "Empty",          "FuzzFace",  "Dynacomp",        "ChorusCE1", "PhaserMxr", "Compressor",
          "EnvelopeFilter", "LfoFilter", "HarmonizerStomp", "Chorus",    "Flanger",   "Crusher",
          "EqGraphic",      "Wah",       "Volume",          "Delay",     "PolyPS",    "Overdrive",
          "TubeScreamer",   "BossOC2",   "MemoryMan",       "Tremolo"}));
  EXPECT_EQ(set.ParameterName(), "Stomp");
}

TEST(StompArray, EmptySlotsPassTheSignalAndParametersFollowEachSwitch) {
  ModuleRunner runner(std::make_unique<StompArray>());
  auto& array = static_cast<StompArray&>(runner.Get());
  EXPECT_EQ(ParameterNames(array),
            (std::vector<std::string>{"Process", "Process_0", "Process_1", "Process_2", "Process_3",
                                      "Process_4", "Process_5", "Stomp_0", "Stomp_1", "Stomp_2",
                                      "Stomp_3", "Stomp_4", "Stomp_5"}));
  for (int k = 0; k < 64; ++k) runner.In("In")[k] = std::sin(0.37f * static_cast<float>(k)) / 3;
  runner.Run(64);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(runner.Out("Out")[k], runner.In("In")[k]) << k;
  // Every slot's dry input is the array's, not the slot before.
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(array.FindChild(std::to_string(k))->FindInput("InDry")->GetData(),
              array.FindInput("InDry")->GetData());

  runner.Set("Stomp_2", 14.0f);  // "Volume"
  EXPECT_NE(array.FindParameter("Volume_2"), nullptr);
  EXPECT_NE(array.FindParameter("Scale_2"), nullptr);
  runner.Set("Stomp_2", 12.6f);  // "EqGraphic": fractions pick their integer part
  EXPECT_EQ(array.FindParameter("Volume_2"), nullptr);
  EXPECT_EQ(array.FindParameter("Scale_2"), nullptr);
  ASSERT_NE(array.FindParameter("100_2"), nullptr);
  runner.Set("100_2", 9.0f);
  runner.Set("Q_2", 3.0f);
  runner.Set("Stomp_2", 14.0f);
  runner.Set("Volume_2", -20.0f);
  runner.Set("Stomp_2", 12.0f);
  // The equaliser's knobs are as it left them; the pedal's are kept for its return.
  EXPECT_EQ(runner.Read("100_2"), 9.0f);
  EXPECT_EQ(runner.Read("Q_2"), 3.0f);
  runner.Set("Stomp_2", 40.0f);  // clamped: "Tremolo"
  EXPECT_EQ(runner.Read("Stomp_2"), 21.0f);
  runner.Set("Stomp_2", 14.0f);
  EXPECT_EQ(runner.Read("Volume_2"), -20.0f);
  const std::vector<std::string> names = ParameterNames(array);
  EXPECT_EQ(names.size(), 15u);  // the thirteen above plus "Volume_2" and "Scale_2"
}

// Runs the array's slot 1 on a steady input through the "Process" states.
TEST(StompArray, ProcessStatesOfASlot) {
  struct Case {
    const char* what;
    float stomp;     // the model in slot 1
    float process;   // the state of slot 1
    float expected;  // the output for an input of 0.5, after the states settle
  };
  const std::vector<Case> cases = {
      {"Mute gives exact zeros", 14, 2, 0.0f},
      {"Bypass passes the input", 14, 1, 0.5f},
      {"Stop on an empty slot still passes", 0, 4, 0.5f},
      {"a value naming no state keeps Normal", 14, 5, 0.25f},
      {"fractions truncate: 2.7 is Mute", 14, 2.7f, 0.0f},
  };
  for (const Case& c : cases) {
    ModuleRunner runner(std::make_unique<StompArray>());
    runner.Set("Stomp_1", c.stomp);
    runner.Set("Volume_1", -6.0206f);
    runner.Set("Process_1", c.process);
    for (int slice = 0; slice < 400; ++slice) {
      std::fill_n(runner.In("In"), 64, 0.5f);
      runner.Run(64);
    }
    EXPECT_NEAR(runner.Out("Out")[63], c.expected, 1e-5f) << c.what;
    if (c.expected == 0.0f) {
      EXPECT_EQ(runner.Out("Out")[63], 0.0f) << c.what;
    }
    if (c.process == 5) {
      EXPECT_EQ(runner.Read("Process_1"), 0.0f) << c.what;
    }
  }
}

// Slot 1 holds the stomp delay (echoes only, 10 ms apart, halving); an impulse goes in, then
// one slice under the state in question, then silence under Normal. Each state's output is the
// undisturbed run's, moved, cut or silenced as the state says, bit for bit.
class StompSlotDelay {
 public:
  StompSlotDelay() : runner_(std::make_unique<StompArray>()) {
    runner_.Set("Stomp_1", 15.0f);  // "Delay"
    runner_.Set("Delay_1", 10.0f);
    runner_.Set("Feedback_1", 0.5f);
    runner_.Set("Level_1", 1.0f);
    runner_.Set("Freq_1", 20000.0f);
    for (int slice = 0; slice < 200; ++slice) Slice(0.0f);  // the delay's glide settles
  }
  const float* Slice(float impulse, float rest = 0.0f) {
    std::fill_n(runner_.In("In"), 64, rest);
    runner_.In("In")[0] = impulse;
    runner_.In("InDry")[0] = impulse;
    runner_.Run(64);
    return runner_.Out("Out");
  }
  // The impulse, one slice with `input` under `process`, then `slices` of silence.
  std::vector<float> Run(float process, float input, int slices) {
    Slice(1.0f);
    runner_.Set("Process_1", process);
    const float* y = Slice(0.0f, input);
    std::vector<float> out(y, y + 64);
    runner_.Set("Process_1", 0.0f);
    for (int k = 0; k < slices; ++k) {
      y = Slice(0.0f);
      out.insert(out.end(), y, y + 64);
    }
    return out;
  }
  ModuleRunner& Runner() { return runner_; }
  Module& Slot() { return *static_cast<StompArray&>(runner_.Get()).FindChild("1"); }

 private:
  ModuleRunner runner_;
};

TEST(StompArray, ProcessStatesOnADelayInASlot) {
  const std::vector<float> normal = StompSlotDelay().Run(0.0f, 0.0f, 60);
  double energy = 0;
  for (float y : normal) energy += static_cast<double>(y) * y;
  ASSERT_GT(energy, 0.1);  // the echoes are there to be moved, cut or kept

  // "MuteIn" with a loud input: the repeats already in the line die away as before and
  // nothing of the new input gets in.
  EXPECT_EQ(StompSlotDelay().Run(3.0f, 0.9f, 60), normal);

  // "Mute": exact zeros, and the model stands still: afterwards it goes on one slice late.
  const std::vector<float> muted = StompSlotDelay().Run(2.0f, 0.9f, 61);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(muted[k], 0.0f) << k;
  EXPECT_TRUE(std::equal(normal.begin(), normal.end(), muted.begin() + 64));

  // "Bypass" resets the composite delay: no echo comes back after it.
  const std::vector<float> bypassed = StompSlotDelay().Run(1.0f, 0.0f, 60);
  for (std::size_t k = 64; k < bypassed.size(); ++k) ASSERT_EQ(bypassed[k], 0.0f) << k;

  // Choosing the model the slot already holds resets nothing.
  StompSlotDelay again;
  again.Slice(1.0f);
  again.Runner().Set("Stomp_1", 15.0f);
  std::vector<float> kept;
  for (int k = 0; k < 61; ++k) {
    const float* y = again.Slice(0.0f);
    kept.insert(kept.end(), y, y + 64);
  }
  EXPECT_EQ(kept, normal);

  // "Stop" leaves the slot's output as the last slice left it, whatever comes in.
  StompSlotDelay stopped;
  stopped.Slice(1.0f);
  for (int k = 0; k < 7; ++k) stopped.Slice(0.0f);  // the first echo is in this slice
  const float* out = stopped.Slot().FindOutput("Out")->GetData();
  const std::vector<float> last(out, out + 64);
  ASSERT_NE(last, std::vector<float>(64, 0.0f));
  stopped.Runner().Set("Process_1", 4.0f);
  stopped.Slice(0.7f, 0.3f);
  EXPECT_EQ(std::vector<float>(out, out + 64), last);
}

TEST(StompArray, UndeclaredNamesAndNaNChangeNothing) {
  ModuleRunner runner(std::make_unique<StompArray>());
  runner.Set("Stomp_3", 14.0f);
  runner.Set("Volume_3", -12.0f);
  Module* slot = static_cast<StompArray&>(runner.Get()).FindChild("3");
  // A stale knob from a preset, on the array and on the slot itself.
  runner.Set("Drive_3", 0.7f);
  slot->SetParameter("Drive", 0.7f);
  slot->SetParameter("Stomp_9", 3.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  runner.Set("Volume_3", nan);
  slot->SetParameter("Stomp", nan);
  runner.Set("Process_3", nan);
  EXPECT_EQ(runner.Read("Volume_3"), -12.0f);
  EXPECT_EQ(runner.Read("Stomp_3"), 14.0f);
  EXPECT_EQ(runner.Read("Process_3"), 0.0f);
  EXPECT_EQ(slot->FindParameter("Drive"), nullptr);
}

TEST(VolumePedal, GainLawAndSmoothing) {
  struct Case {
    float volume;
    float taper;
    float gain;
  };
  for (const Case& c :
       std::vector<Case>{{-6.0206f, 1, 0.5f}, {-120, 1, 1e-6f}, {-120, 20, 0.501187f}, {0, 1, 1}}) {
    ModuleRunner runner(
        std::make_unique<ModuleArrayElement<ModuleVL2<VL2::Volume<VL2::VolumeTraits>>>>());
    runner.Set("Volume", c.volume);
    runner.Set("Scale", c.taper);
    for (int slice = 0; slice < 400; ++slice) {
      std::fill_n(runner.In("In"), 64, 1.0f);
      runner.Run(64);
    }
    EXPECT_NEAR(runner.Out("Out")[63], c.gain, c.gain * 1e-4f) << c.volume << " " << c.taper;
  }

  // A jump from 0 dB to -120 dB falls without a step and is about 63 % of the way in 7 ms.
  ModuleRunner runner(
      std::make_unique<ModuleArrayElement<ModuleVL2<VL2::Volume<VL2::VolumeTraits>>>>());
  for (int slice = 0; slice < 400; ++slice) {
    std::fill_n(runner.In("In"), 64, 1.0f);
    runner.Run(64);
  }
  runner.Set("Volume", -120.0f);
  std::vector<float> fall;
  for (int slice = 0; slice < 20; ++slice) {
    std::fill_n(runner.In("In"), 64, 1.0f);
    runner.Run(64);
    fall.insert(fall.end(), runner.Out("Out"), runner.Out("Out") + 64);
  }
  float previous = 1.0f, largestStep = 0.0f;
  for (float y : fall) {
    EXPECT_LE(y, previous + 1e-7f);
    largestStep = std::max(largestStep, previous - y);
    previous = y;
  }
  EXPECT_LT(largestStep, 0.01f);
  const float at7ms = fall[static_cast<std::size_t>(0.007 * 44100)];
  EXPECT_NEAR(1.0f - at7ms, 0.63f, 0.06f);
}

TEST(EqGraphic, IdentityBandsLevelAndRateChange) {
  using Eq = ModuleArrayElement<ModuleVL2<VL2::EqGraphicVL2<VL2::EqGraphicVL2Traits<float>>>>;
  {
    ModuleRunner runner(std::make_unique<Eq>());
    for (int k = 0; k < 64; ++k) runner.In("In")[k] = std::sin(0.11f * static_cast<float>(k));
    runner.Run(64);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(runner.Out("Out")[k], runner.In("In")[k]) << k;
    runner.Set("800", 25.0f);
    EXPECT_EQ(runner.Read("800"), 20.0f);
  }
  struct Case {
    const char* name;
    float value;
    double frequency;
    double gainDb;
  };
  for (const float rate : {44100.0f, 96000.0f}) {
    for (const Case& c : std::vector<Case>{{"100", 12, 100, 12},
                                           {"3200", -9, 3200, -9},
                                           {"Level", 15, 1000, 15},
                                           {"Level", -15, 1000, -15},
                                           {"Level", 20, 1000, 15}}) {
      ModuleRunner runner(std::make_unique<Eq>(), 48000.0f);
      runner.Set(c.name, c.value);
      runner.ChangeRate(rate);  // the bands stay on their frequencies
      // The neighbouring bands add a little at a band's centre; the level acts alone.
      const double tolerance = std::string(c.name) == "Level" ? 0.01 : 0.3;
      EXPECT_NEAR(StompTest::SineGainDb(runner, c.frequency, rate), c.gainDb, tolerance)
          << c.name << " " << rate;
    }
  }
}

// The shared "Q" reaches every band through one multi-link; NaN through it, names the equaliser
// does not declare (a band's own "Frequency" included) and a stale slot suffix change nothing:
// the output stays the untouched twin's, bit for bit.
TEST(EqGraphic, MultiLinkedQAndUndeclaredNamesIgnoreBadInput) {
  using Eq = ModuleArrayElement<ModuleVL2<VL2::EqGraphicVL2<VL2::EqGraphicVL2Traits<float>>>>;
  ModuleRunner twin(std::make_unique<Eq>()), poked(std::make_unique<Eq>());
  for (ModuleRunner* runner : {&twin, &poked}) {
    runner->Set("Q", 3.0f);
    runner->Set("400", 12.0f);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  poked.Set("Q", nan);
  poked.Set("400", nan);
  poked.Set("Frequency", 5000.0f);
  poked.Set("Q_3", 0.5f);
  poked.Set("Gain", 0.2f);
  EXPECT_EQ(poked.Read("Q"), 3.0f);
  EXPECT_EQ(poked.Read("400"), 12.0f);
  for (int slice = 0; slice < 16; ++slice) {
    for (ModuleRunner* runner : {&twin, &poked})
      for (int k = 0; k < 64; ++k)
        runner->In("In")[k] = std::sin(0.05f * static_cast<float>(64 * slice + k));
    twin.Run(64);
    poked.Run(64);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(poked.Out("Out")[k], twin.Out("Out")[k]) << k;
  }
}

// The bands' pipeline carries its state across slices of any length, shorter than the pipeline
// included.
TEST(EqGraphic, SlicingDoesNotShow) {
  using Eq = VL2::EqGraphicVL2<VL2::EqGraphicVL2Traits<float>>;
  ModuleRunner::Signals in = {{"In", std::vector<float>(3000)}};
  for (std::size_t k = 0; k < 3000; ++k)
    in["In"][k] = 0.5f * std::sin(0.013f * static_cast<float>(k * k % 7919));
  std::vector<float> first;
  for (const auto& slices : std::vector<std::vector<std::uint32_t>>{{64}, {4}, {5, 17, 1, 33, 3}}) {
    ModuleRunner runner(std::make_unique<Eq>(), 48000.0f);
    const char* bands[] = {"100", "200", "400", "800", "1600", "3200", "6400"};
    for (int k = 0; k < 7; ++k) runner.Set(bands[k], k % 2 ? -7.0f : 9.0f);
    runner.Set("Q", 2.5f);
    const std::vector<float> out = runner.Stream(in, slices).at("Out");
    if (first.empty()) first = out;
    ASSERT_EQ(out, first) << slices.size();
  }
}

}  // namespace
