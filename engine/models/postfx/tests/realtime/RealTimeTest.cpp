// Every stomp and rack key, switched between slices in every slot, with knobs set on the way: the
// audio thread allocates nothing and waits for no lock, in the switching slices and after them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/models/postfx/PostFxSet.h"
#include "engine/models/stomps/StompSet.h"
#include "engine/module/ModuleRunner.h"

namespace {

using namespace AudioEngine::VL2::Application;
using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;

struct Plan {
  const char* choice;  // the slot's choice parameter
  int slots;
  int keys;
  const char* input;
};

AudioThreadCounts RunThroughEveryKey(ModuleRunner& runner, const Plan& plan) {
  for (int k = 0; k < 64; ++k) runner.In(plan.input)[k] = 0.01f * static_cast<float>(k % 9);
  // Names are made here: the audio thread only looks them up.
  std::vector<std::string> choices, processes, levels;
  for (int slot = 0; slot < plan.slots; ++slot) {
    choices.push_back(std::string(plan.choice) + "_" + std::to_string(slot));
    processes.push_back("Process_" + std::to_string(slot));
    levels.push_back("OutLevel_" + std::to_string(slot));
  }
  runner.Run(64);
  return AudioThreadProbe::CountOnNewThread([&] {
    for (int key = 0; key < plan.keys; ++key) {
      for (int slot = 0; slot < plan.slots; ++slot) {
        runner.Set(choices[slot], static_cast<float>((key + slot) % plan.keys));
        runner.Set(processes[slot], static_cast<float>(key % 3));
        runner.Set(levels[slot], -1.0f);
        runner.Run(64);
      }
      runner.Run(64);
    }
  });
}

TEST(RealTime, EveryStompAndRackKeySwitchesWithoutAllocating) {
  ModuleRunner stomps(std::make_unique<StompArray>());
  const AudioThreadCounts stompCounts = RunThroughEveryKey(stomps, {"Stomp", 6, 22, "In"});
  EXPECT_EQ(stompCounts.allocations, 0u);
  EXPECT_EQ(stompCounts.locks, 0u);
  EXPECT_EQ(stompCounts.fileCalls, 0u);

  ModuleRunner rack(std::make_unique<PostFxRack>());
  const AudioThreadCounts rackCounts = RunThroughEveryKey(rack, {"Fx", 4, 12, "InL"});
  EXPECT_EQ(rackCounts.allocations, 0u);
  EXPECT_EQ(rackCounts.locks, 0u);
  EXPECT_EQ(rackCounts.fileCalls, 0u);
}

}  // namespace
