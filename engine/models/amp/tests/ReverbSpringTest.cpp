// The spring reverb stage: dry at level 0, a spring started from silence when the level leaves
// 0, a running tail rescaled by later levels, the mixer driven by the unclamped level, and the
// combs silent again after a burst of non-finite input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/dsp/SpringReverb.h"
#include "engine/models/amp/ReverbSpring.h"
#include "engine/models/amp/tests/AmpRig.h"
#include "engine/module/tests/BurstSignals.h"
#include "engine/module/ModuleRunner.h"

namespace {

using namespace AmpTest;

// The simulation as the stage sets it up: at the rate, decay 2.6 s, started afresh.
struct ReferenceSpring {
  explicit ReferenceSpring(int rate) : simulation(dsp::CreateSpringReverbSim()) {
    simulation->SetFormat(1, rate);
    simulation->SetTime(2.6f);
    simulation->Start();
  }
  ~ReferenceSpring() { simulation->Release(); }
  std::vector<float> Run(const std::vector<float>& in) {
    std::vector<float> out(in.size());
    for (std::size_t at = 0; at < in.size(); at += 64) {
      const int n = static_cast<int>(std::min<std::size_t>(64, in.size() - at));
      simulation->Process(out.data() + at, in.data() + at, n);
    }
    return out;
  }
  dsp::IVLSpringReverbSim* simulation;
};

void ExpectMix(const std::vector<float>& out, const std::vector<float>& dry,
               const std::vector<float>& wet, float level, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    ASSERT_NEAR(out[i], level * wet[i] + dry[i], 1e-5f * (1.0f + std::fabs(wet[i]))) << i;
}

TEST(ReverbSpring, LevelZeroIsDryAndLeavingZeroStartsTheSpringFromSilence) {
  Rig<ReverbSpring> rig;
  EXPECT_TRUE(rig.module->Muted());
  const std::vector<float> first = Noise(3000, 4, 0.5f);
  EXPECT_EQ(rig.Run(first, {64, 12, 40}), first);

  rig.Set("Level", 0.1f);
  EXPECT_FALSE(rig.module->Muted());
  const std::vector<float> in = Sine(440, 44100, 8192, 0.5);
  const std::vector<float> out = rig.Run(in);
  ReferenceSpring spring(44100);
  const std::vector<float> wet = spring.Run(in);
  ExpectMix(out, in, wet, 0.1f, 0, in.size());
  double energy = 0;
  for (float v : wet) energy += double(v) * v;
  EXPECT_GT(energy, 1.0);  // the spring really sounds
}

TEST(ReverbSpring, ALowerLevelRescalesTheRunningTailWithoutARestart) {
  Rig<ReverbSpring> rig(48000.0f);
  rig.Set("Level", 0.2f);
  std::vector<float> in = Sine(300, 48000, 4096, 0.5);
  in.resize(12288, 0.0f);
  ReferenceSpring spring(48000);
  const std::vector<float> wet = spring.Run(in);
  const std::vector<float> head(in.begin(), in.begin() + 4096);
  const std::vector<float> tail(in.begin() + 4096, in.end());
  std::vector<float> out = rig.Run(head);
  rig.Set("Level", 0.05f);
  const std::vector<float> rest = rig.Run(tail);
  out.insert(out.end(), rest.begin(), rest.end());
  ExpectMix(out, in, wet, 0.2f, 0, 4096);
  ExpectMix(out, in, wet, 0.05f, 4096, in.size());
  // The tail goes on after the input stops.
  EXPECT_GT(std::fabs(out[8000]) + std::fabs(out[8001]) + std::fabs(out[8002]), 1e-4f);
}

TEST(ReverbSpring, LevelIsClampedButTheMixerTakesItAsPassed) {
  Rig<ReverbSpring> rig;
  rig.Set("Level", 0.5f);
  EXPECT_FLOAT_EQ(rig.Get("Level"), 0.2f);
  AudioEngine::Module* mixer = rig.module->FindChild("Mixer");
  EXPECT_FLOAT_EQ(mixer->FindParameter("A1")->GetValue(), 0.5f);
  EXPECT_FLOAT_EQ(mixer->FindParameter("A2")->GetValue(), 1.0f);

  // Back to 0 stops the simulation at once: the stage is dry again.
  rig.Run(Noise(1024, 2, 0.5f));
  rig.Set("Level", 0.0f);
  const std::vector<float> noise = Noise(512, 5, 0.5f);
  EXPECT_EQ(rig.Run(noise), noise);
}

// The combs feed back: a burst of non-finite input would circle in them for good, and whatever
// holds the stage would rest it again after every slice. After the burst a running spring sounds
// as one that heard silence instead, bit for bit; a muted one was never touched and stays dry.
TEST(ReverbSpring, ABurstOfNonFiniteInputLeavesTheCombsSilent) {
  const std::vector<float> note = Sine(300, 48000, 48000, 0.5);
  const auto [hurt, spared, back] = BurstSignals::After(note);
  for (float level : {0.2f, 0.0f}) {
    std::vector<float> outs[2];
    for (int k = 0; k < 2; ++k) {
      AudioEngine::VL2::Application::ModuleRunner runner(std::make_unique<ReverbSpring>(),
                                                         48000.0f);
      runner.Set("Level", level);
      outs[k] = runner.Stream({{"In", k == 0 ? hurt : spared}}, {64}).at("Out");
    }
    const std::vector<float> after(outs[0].begin() + static_cast<std::ptrdiff_t>(back),
                                   outs[0].end());
    EXPECT_TRUE(BitEqual(
        after,
        std::vector<float>(outs[1].begin() + static_cast<std::ptrdiff_t>(back), outs[1].end())))
        << "level " << level;
    if (level == 0.0f) {
      EXPECT_TRUE(BitEqual(after, note));
    }
  }
}

}  // namespace
