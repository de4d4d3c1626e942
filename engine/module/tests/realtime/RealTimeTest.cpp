// The graph modules on the audio thread: over blocks that ramp parameters, switch a selector
// (through a model that lacks a queued name), change router modes, mute and bypass sections,
// the audio thread allocates nothing, waits for no lock and calls no file function.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/realtime/AudioThreadProbe.h"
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
  };
  AudioThreadCounts total;
  for (const auto& step : steps) {
    for (const Change& change : step) {
      if (change.label)
        facade.SetParameter(change.path, change.label);
      else
        facade.SetParameterRaw(change.path, change.value);
    }
    const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] { blocks(120); });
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
  std::vector<std::string> dropped;
  facade.TakeDroppedNames([&](std::string_view name) { dropped.emplace_back(name); });
  EXPECT_EQ(dropped, std::vector<std::string>{"Drive_Sel"});
  EXPECT_GT(facade.GetParameter("Level_Meter"), 0.0f);
}

}  // namespace
