// Every stomp and rack key, switched between slices in every slot, with knobs set on the way: the
// audio thread allocates nothing and waits for no lock, in the switching slices and after them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/framework/EngineFacade.h"
#include "engine/framework/ModuleHost.h"
#include "engine/models/stomps/PitchDetector.h"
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

// Every knob of every model in slot 0, swept to both ends, past them, to NaN and back between
// slices, then the first slices after a rate change there and back: none of it allocates or takes
// a lock on the audio thread (the older mixer effects' own locks are only tried). The rate change
// itself is made off the audio thread, under the facade's lock, and may size delay memory.
AudioThreadCounts SweepEveryKnob(ModuleRunner& runner, const Plan& plan) {
  AudioThreadCounts total;
  const std::string choice = std::string(plan.choice) + "_0";
  for (int key = 0; key < plan.keys; ++key) {
    runner.Set(choice, static_cast<float>(key));
    std::vector<std::string> names;  // made here: the audio thread only looks them up
    for (const auto& [name, parameter] : runner.Get().GetParameters())
      if (name.size() > 2 && name.ends_with("_0") && name != choice && !name.starts_with("Process"))
        names.push_back(name);
    for (int k = 0; k < 64; ++k) runner.In(plan.input)[k] = 0.3f * static_cast<float>(k % 5 - 2);
    runner.Run(64);
    AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] {
      for (float value :
           {-1e6f, 1e6f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 64.0f}) {
        for (const std::string& name : names) runner.Set(name, value);
        runner.Run(64);
        runner.Run(4);
      }
    });
    for (float rate : {96000.0f, 44100.0f}) {
      runner.ChangeRate(rate);
      const AudioThreadCounts after = AudioThreadProbe::CountOnNewThread([&] { runner.Run(64); });
      counts.allocations += after.allocations;
      counts.locks += after.locks;
    }
    EXPECT_EQ(counts.allocations, 0u) << plan.choice << " " << key;
    EXPECT_EQ(counts.locks, 0u) << plan.choice << " " << key;
    total.allocations += counts.allocations;
    total.locks += counts.locks;
  }
  return total;
}

TEST(RealTime, KnobSweepsAndRateChangesOnEveryModelAllocateNothing) {
  ModuleRunner stomps(std::make_unique<StompArray>());
  SweepEveryKnob(stomps, {"Stomp", 6, 22, "In"});
  ModuleRunner rack(std::make_unique<PostFxRack>());
  SweepEveryKnob(rack, {"Fx", 4, 12, "InL"});
}

// Plans for both rates exist from construction: a rate change only chooses among them, and the
// analysis slices (every analyzer's transforms included) and a failure's one text count nothing.
TEST(RealTime, PitchDetectorSlicesAndRateChangesAllocateNothing) {
  struct Sink {
    static void Count(const char*, void* context) { ++*static_cast<int*>(context); }
  };
  int texts = 0;
  utils::SetDebugSink(&Sink::Count, &texts);
  AudioEngine::VL2::MultiPDWrapper detector;
  AudioEngine::VL2::MultiPDWrapper failing([](int n) -> std::unique_ptr<dsp::RealDft> {
    return std::make_unique<dsp::RealDft>(n + 1);  // odd: no plan, every transform fails
  });
  std::vector<float> sine(96000);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = 0.5f * std::sin(0.0314f * i);
  const int created = texts;
  const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] {
    for (float rate : {96000.0f, 44100.0f, 48000.0f, 96000.0f}) {
      detector.SetSampleRate(rate);
      failing.SetSampleRate(rate);
      for (size_t offset = 0; offset + 64 <= sine.size() / 2; offset += 64) {
        detector.Analyse(sine.data() + offset, 64);
        failing.Analyse(sine.data() + offset, 64);
      }
    }
  });
  utils::SetDebugSink(nullptr, nullptr);
  EXPECT_TRUE(detector.IsPitchValid());
  EXPECT_EQ(texts, created + 1);
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.fileCalls, 0u);
}

// The engine's registry with both sets, as the engine's start-up registers them.
struct EffectCreators : RegistryCreators {
  EffectCreators() : RegistryCreators(Registry()) {}
  static const ModuleRegistry& Registry() {
    static const ModuleRegistry registry = [] {
      ModuleRegistry filled = EngineRegistry();
      RegisterStompModels(filled);
      RegisterPostFxModels(filled);
      return filled;
    }();
    return registry;
  }
};

// Through the facade and the root: the root follows each slot's switch in its own tables.
TEST(RealTime, SwitchesQueuedThroughTheRootAllocateNothing) {
  AudioEngine::ProcessGraphRecord graph;
  graph.modules = {{"Stomps", "Stomps"}, {"PostFx", "Rack"}};
  graph.inputLinks.emplace("In", AudioEngine::ProcessGraphRecord::PortLink{"Stomps", "In"});
  graph.connections = {{"Stomps", "Out", "Rack", "InL"}, {"Stomps", "Out", "Rack", "InR"}};
  graph.outputLinks["Out"] = {"Rack", "OutL"};
  Vosk::VL2SPM::Engine::EngineFacade facade(
      std::make_unique<AudioEngine::ModuleHost<EffectCreators>>(graph));
  std::vector<float> in(64, 0.25f), out(64);
  const float* ins[1] = {in.data()};
  float* outs[1] = {out.data()};
  auto blocks = [&](int count) {
    for (int k = 0; k < count; ++k) facade.Process(ins, outs, 64);
  };
  blocks(4);
  AudioThreadCounts total;
  auto count = [&] {
    const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] { blocks(3); });
    total.allocations += counts.allocations;
    total.locks += counts.locks;
  };
  for (int key = 0; key < 22; ++key) {
    facade.SetParameterRaw("Stomp_" + std::to_string(key % 6) + "_Stomps", static_cast<float>(key));
    facade.SetParameterRaw("Fx_" + std::to_string(key % 4) + "_Rack", static_cast<float>(key % 12));
    count();
  }
  // Knobs that only the switched-in models have are reachable from the root.
  facade.SetParameterRaw("Stomp_2_Stomps", 14.0f);
  count();
  facade.SetParameterRaw("Volume_2_Stomps", -6.0206f);
  facade.SetParameterRaw("Enhance_3_Rack", 0.0f);
  count();
  blocks(40);  // the host ramps knob changes over several blocks
  EXPECT_FLOAT_EQ(facade.GetParameter("Volume_2_Stomps"), -6.0206f);
  EXPECT_FLOAT_EQ(facade.GetParameter("Enhance_3_Rack"), 0.0f);
  EXPECT_EQ(total.allocations, 0u);
  EXPECT_EQ(total.locks, 0u);
}

// The time-based effects: mode and shape switches, "Delay" sweeps and knob sweeps between slices
// touch no allocator and no lock; their memory is made at set-up.
TEST(RealTime, TimeEffectSwitchesAndKnobSweepsAllocateNothing) {
  using Knobs = std::vector<std::pair<const char*, float>>;
  struct Model {
    const char* set;  // the slot's choice parameter
    float key;
    const char* input;
    Knobs knobs;     // name and top of its sweep
    Knobs switches;  // name and number of states
  };
  const Knobs delay = {{"Delay", 2000}, {"Feedback", 1}, {"Freq", 20000}, {"Q", 20}, {"Level", 1}};
  const Knobs chorus = {{"Rate", 20}, {"Depth", 4}, {"Bias", 12}};
  const Knobs ce1 = {{"VibRate", 1}, {"ChorusInt", 1}, {"VibDepth", 1}};
  const std::vector<Model> models = {
      {"Stomp", 15, "In", delay, {}},
      {"Stomp", 21, "In", {{"Rate", 10}, {"Depth", 1}}, {}},
      {"Stomp", 9, "In", chorus, {{"Shape", 3}}},
      {"Stomp", 10, "In", {{"Feedback", 1}, {"Depth", 0.89f}}, {{"Shape", 3}}},
      {"Stomp", 3, "In", ce1, {{"Mode", 2}}},
      {"Stomp",
       20,
       "In",
       {{"Delay", 500}, {"Depth", 1}, {"Feedback", 1}, {"BlendLevel", 1}},
       {{"Mode", 2}}},
      {"Fx", 10, "InL", delay, {{"Mode", 5}}},
      {"Fx", 9, "InL", chorus, {{"Mode", 2}, {"Shape", 3}}},
      {"Fx", 6, "InL", {{"Feedback", 1}, {"Depth", 0.89f}}, {{"Mode", 2}, {"Shape", 3}}},
      {"Fx", 8, "InL", ce1, {{"AuralMode", 2}, {"Mode", 2}}},
  };
  for (const Model& model : models) {
    const bool rack = std::string(model.set) == "Fx";
    ModuleRunner runner(rack
                            ? std::unique_ptr<AudioEngine::Module>(std::make_unique<PostFxRack>())
                            : std::unique_ptr<AudioEngine::Module>(std::make_unique<StompArray>()));
    for (int k = 0; k < 64; ++k) runner.In(model.input)[k] = 0.3f * static_cast<float>(k % 7 - 3);
    runner.Set(std::string(model.set) + "_0", model.key);
    // Names are made here: the audio thread only looks them up.
    std::vector<std::string> knobs, switches;
    for (const auto& [name, top] : model.knobs) knobs.push_back(std::string(name) + "_0");
    for (const auto& [name, count] : model.switches) switches.push_back(std::string(name) + "_0");
    const std::string process = "Process_0";
    runner.Run(64);
    const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] {
      for (int step = 0; step <= 40; ++step) {
        const float x = static_cast<float>(step % 11) / 10.0f;
        for (std::size_t i = 0; i < knobs.size(); ++i)
          runner.Set(knobs[i], x * model.knobs[i].second);
        for (std::size_t i = 0; i < switches.size(); ++i)
          runner.Set(switches[i],
                     static_cast<float>((step + i) % static_cast<int>(model.switches[i].second)));
        if (step % 13 == 12) runner.Set(process, static_cast<float>(step % 2));
        runner.Run(64);
        runner.Run(32);
      }
    });
    // The sweeps reached the model: its knobs hold the last step's values (0.7 of the top).
    for (std::size_t i = 0; i < knobs.size(); ++i)
      EXPECT_FLOAT_EQ(runner.Read(knobs[i]), 0.7f * model.knobs[i].second) << knobs[i];
    EXPECT_EQ(counts.allocations, 0u) << model.set << " " << model.key;
    EXPECT_EQ(counts.locks, 0u) << model.set << " " << model.key;
    EXPECT_EQ(counts.fileCalls, 0u) << model.set << " " << model.key;
  }
}

}  // namespace
