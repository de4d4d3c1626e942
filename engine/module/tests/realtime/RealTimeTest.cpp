// The graph modules on the audio thread: over blocks that ramp parameters, switch a selector
// (through a model that lacks a queued name), change router modes, mute and bypass sections and
// change the cabinet's length and response, the audio thread allocates nothing, waits for no
// lock and calls no file function.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/module/Cabinet.h"
#include "engine/module/tests/EngineGraph.h"

namespace {

using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;
using Vosk::VL2SPM::Engine::EngineFacade;

TEST(RealTime, RampsSwitchesMutesAndBypassesAllocateNothing) {
  EngineFacade facade(EngineGraph::MakeHost());
  std::vector<float> in(64), out(64);
  for (std::size_t k = 0; k < in.size(); ++k) in[k] = 0.3f * static_cast<float>(k % 7) - 0.9f;
  auto blocks = [&](int count) {
    const float* ins[1] = {in.data()};
    float* outs[1] = {out.data()};
    for (int k = 0; k < count; ++k) facade.Process(ins, outs, 64);
  };
  blocks(4);  // set-up settles: not counted
  auto* root = dynamic_cast<AudioEngine::ModuleStructured*>(facade.Host().Root());
  ASSERT_NE(root, nullptr);
  auto* cabinet = dynamic_cast<AudioEngine::VL2::CabinetConvolverModule*>(root->FindChild("Cab"));
  ASSERT_NE(cabinet, nullptr);

  // Each step queues its changes from this thread, then a fresh audio thread runs the blocks
  // that apply them. A change with a label goes by label, the others by value.
  struct Change {
    const char* path;
    const char* label;
    float value;
  };
  const std::vector<std::vector<Change>> steps = {
      {{"Mode_Split", "Split", 0}, {"Mode_Join", "Add", 0}},
      {{"Model_Sel", "C", 0}, {"Gain_Volume", nullptr, 12}, {"Threshold_Gate", nullptr, -80}},
      {{"Model_Sel", "B", 0}},
      {{"Drive_Sel", nullptr, 0.5f}},  // absent in "B": dropped and noted
      {{"Process_Gate", "Mute", 0}, {"Process_Stomps", "Bypass", 0}, {"Drive_Sel", nullptr, 1.5f}},
      {{"Process_Gate", "Normal", 0}, {"Process_Stomps", "MuteIn", 0}, {"Model_Sel", "A", 0}},
      {{"Mode_Join", "Thru1", 0}, {"Process_Stomps", "Stop", 0}},
      {{"Points_Cab", nullptr, 2048}, {"Impulse1_Cab", nullptr, 30}},
      {{"Impulse0_Cab", "Dynamic_57", 0}, {"Depth_Cab", nullptr, 0}, {"Process_Cab", "Bypass", 0}},
      {{"Process_Cab", "Normal", 0}, {"Points_Cab", nullptr, 700}},
  };
  AudioThreadCounts total;
  for (const auto& step : steps) {
    for (const Change& change : step) {
      if (change.label)
        facade.SetParameter(change.path, change.label);
      else
        facade.SetParameterRaw(change.path, change.value);
    }
    // A new bank comes from the worker; the blocks flow until it is swapped in (or a minute).
    const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] {
      blocks(120);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (cabinet->SwapPending() && std::chrono::steady_clock::now() < deadline) blocks(1);
    });
    EXPECT_FALSE(cabinet->SwapPending());
    total.allocations += counts.allocations;
    total.locks += counts.locks;
    total.fileCalls += counts.fileCalls;
  }
  EXPECT_EQ(total.allocations, 0u);
  EXPECT_EQ(total.locks, 0u);
  EXPECT_EQ(total.fileCalls, 0u);

  EXPECT_EQ(facade.GetParameter("Model_Sel"), 0.0f);
  EXPECT_EQ(facade.GetParameter("Mode_Join"), 1.0f);
  EXPECT_EQ(facade.GetParameter("Gain_Volume"), 12.0f);
  EXPECT_EQ(cabinet->Bank()->Length(), 512);
  EXPECT_EQ(cabinet->Convolver().Taps(), 512);
  EXPECT_EQ(cabinet->ChosenSlot(), AudioEngine::VL2::CabinetBank::SlotFor(69, 30, false));
  std::vector<std::string> dropped;
  facade.TakeDroppedNames([&](std::string_view name) { dropped.emplace_back(name); });
  EXPECT_EQ(dropped, std::vector<std::string>{"Drive_Sel"});
  EXPECT_GT(facade.GetParameter("Level_Meter"), 0.0f);
}

// Host blocks with NaN and infinities: the entry plays them as silence, counts the blocks for the
// log, and the whole graph runs on, all without allocating, waiting or touching a file.
TEST(RealTime, NonFiniteHostInputAllocatesNothing) {
  EngineFacade facade(EngineGraph::MakeHost());
  std::vector<float> in(64), out(64);
  const float* ins[1] = {in.data()};
  float* outs[1] = {out.data()};
  facade.Process(ins, outs, 64);
  bool finite = true;
  const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] {
    for (int block = 0; block < 40; ++block) {
      for (std::size_t k = 0; k < in.size(); ++k)
        in[k] = k % 3 == 0   ? std::numeric_limits<float>::quiet_NaN()
                : k % 3 == 1 ? std::numeric_limits<float>::infinity()
                             : 0.5f * static_cast<float>(block % 5) - 1.0f;
      facade.Process(ins, outs, 64);
      for (float y : out) finite &= std::isfinite(y);
    }
  });
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.fileCalls, 0u);
  EXPECT_TRUE(finite);
  int notes = 0;
  facade.TakeNonFiniteInputNote([&](std::string_view) { ++notes; });
  EXPECT_EQ(notes, 1);
}

}  // namespace
