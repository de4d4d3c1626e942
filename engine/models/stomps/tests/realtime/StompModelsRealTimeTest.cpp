// Knob sweeps, tube-screamer "Drive" sweeps and oversampling switches on every stomp model, on
// the audio thread: no allocation, no lock wait, no file call, in the changing slices and after.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/models/stomps/BossOc2.h"
#include "engine/models/stomps/Crusher.h"
#include "engine/models/stomps/Dynacomp.h"
#include "engine/models/stomps/FuzzFace.h"
#include "engine/models/stomps/Overdrive.h"
#include "engine/models/stomps/StompSet.h"
#include "engine/models/stomps/TubeScreamer.h"
#include "engine/models/stomps/Wah.h"
#include "engine/module/ModuleRunner.h"

namespace {

using namespace AudioEngine;
using AudioEngine::VL2::Application::ModuleRunner;
using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;

struct RealTimeKnob {
  std::string name;
  float minimum, maximum;
};

// Feeds a ramp into "In", runs one slice on the calling thread, then sweeps the knobs on a new
// thread and returns what the probe counted there.
AudioThreadCounts SweepEveryKnob(ModuleRunner& runner) {
  // Names and ranges are read here: the audio thread only looks them up.
  std::vector<RealTimeKnob> knobs;
  for (const auto& [name, parameter] : runner.Get().GetParameters())
    knobs.push_back({name, parameter->GetMinimum(), parameter->GetMaximum()});
  for (int k = 0; k < 64; ++k) runner.In("In")[k] = 0.3f * static_cast<float>((k % 11) - 5) / 5;
  // This slice stays outside the count, so work a model does only in its first slice is not
  // charged to the sweep.
  runner.Run(64);
  return AudioThreadProbe::CountOnNewThread([&] {
    for (int step = 0; step <= 16; ++step) {
      // Steps 0 to 8 climb from 0 to 1, then step 9 drops straight back to 0, so each swept knob
      // also makes a full-range jump.
      const float share = static_cast<float>(step % 9) / 8.0f;
      for (const RealTimeKnob& knob : knobs) {
        if (knob.name == "Process") continue;
        runner.Set(knob.name, knob.minimum + share * (knob.maximum - knob.minimum));
        // Odd steps run 64 frames and even ones 16, so knob changes are followed by both long and
        // short slices.
        runner.Run(step % 2 ? 64 : 16);
      }
      runner.Run(64);
    }
  });
}

TEST(StompRealTime, KnobSweepsAndOversamplingSwitchesAllocateNothing) {
  std::vector<std::unique_ptr<Module>> models;
  models.push_back(std::make_unique<VL2::Overdrive>());
  models.push_back(std::make_unique<VL2::TubeScreamer<VL2::TubeScreamerTraits>>());
  models.push_back(std::make_unique<VL2::Crusher>());
  models.push_back(std::make_unique<VL2::BossOc2<VL2::BossOc2Traits>>());
  models.push_back(std::make_unique<VL2::Dynacomp>());
  models.push_back(std::make_unique<VL2::FuzzFace<VL2::FuzzFaceTraits<float>>>());
  models.push_back(std::make_unique<VL1::Wah<VL1::WahTraits>>());
  for (auto& model : models) {
    // Taken before the move below, which leaves model null.
    const std::string name = model->Info().name;
    ModuleRunner runner(std::move(model));
    const AudioThreadCounts counts = SweepEveryKnob(runner);
    // EXPECT rather than ASSERT, so one failing model does not keep the later ones from being
    // checked.
    EXPECT_EQ(counts.allocations, 0u) << name;
    EXPECT_EQ(counts.locks, 0u) << name;
    EXPECT_EQ(counts.fileCalls, 0u) << name;
  }
}

TEST(StompRealTime, TubeScreamerDriveSweepInsideTheStompArray) {
  ModuleRunner runner(std::make_unique<VL2::Application::StompArray>());
  // Selected before the counted thread starts, so switching the slot to this model is not counted.
  runner.Set("Stomp_1", 18.0f);  // "TubeScreamer"
  for (int k = 0; k < 64; ++k) runner.In("In")[k] = 0.5f * static_cast<float>((k % 7) - 3) / 3;
  runner.Run(64);
  const std::string drive = "Drive_1", oversample = "Oversample_1";
  const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] {
    for (int step = 0; step < 200; ++step) {
      // Over 200 steps the drive climbs from 0 to 1 four times: step 49 gives 1 and step 50 falls
      // back to 0.
      runner.Set(drive, static_cast<float>(step % 50) / 49.0f);
      // Steps 0, 40, 80, 120 and 160 set 0, 1, 0, 1 and 0, so the switch flips while the drive is
      // moving.
      if (step % 40 == 0) runner.Set(oversample, static_cast<float>((step / 40) % 2));
      runner.Run(64);
    }
  });
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.fileCalls, 0u);
}

}  // namespace
