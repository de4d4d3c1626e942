// The process graph and the factory: the root holds the 37 modules in signal-flow order, every
// input port is fed exactly once, and with chain preset 0 the signal runs through stomp A, stomp
// B, amp A, cab A, rack A and rack B (silencing any one of them silences the output, silencing
// chain B's amp or cabinet does not).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/framework/ModuleHost.h"
#include "engine/module/units/ModuleCreators.h"
#include "engine/module/units/ProcessGraph.h"
#include "engine/module/units/tests/EngineRig.h"

namespace {

using AudioEngine::ModuleStructured;
using AudioEngine::VL2::Application::ModuleCreators;

const std::vector<std::pair<std::string, std::string>> kModules = {
    {"Gain", "Volume_Input"},
    {"LedMeter", "Meter_Input"},
    {"NoiseGate", "NoiseGate_Input"},
    {"Tuner", "Tuner"},
    {"Gain", "Volume_PanVolume_Tuner"},
    {"Router1to2Mono", "MainSplitter"},
    {"Stomps", "StompModuleA"},
    {"Gain", "Volume_PanVolume_StompModuleA"},
    {"Router1to2Mono", "StompSplitter"},
    {"Router2to1Mono", "StompAdder"},
    {"Stomps", "StompModuleB"},
    {"Gain", "Volume_PanVolume_StompModuleB"},
    {"Router2to2Mono", "AdderSplitter1"},
    {"Amp", "AmpModuleA"},
    {"VuMeter", "Meter_AmpModuleA"},
    {"Gain", "Volume_PanVolume_AmpModuleA"},
    {"Amp", "AmpModuleB"},
    {"VuMeter", "Meter_AmpModuleB"},
    {"Gain", "Volume_PanVolume_AmpModuleB"},
    {"Router2to2Mono", "AdderSplitter2"},
    {"Convolver", "CabModuleA"},
    {"Ambience", "Ambience_CabModuleA"},
    {"PanVolume", "PanVolume_CabModuleA"},
    {"Convolver", "CabModuleB"},
    {"Ambience", "Ambience_CabModuleB"},
    {"PanVolume", "PanVolume_CabModuleB"},
    {"Router2to2Stereo", "AdderSplitter3"},
    {"PostFx", "RackModuleA"},
    {"PanVolume", "PanVolume_RackModuleA"},
    {"Router1to2Stereo", "RackSplitter"},
    {"Router2to1Stereo", "RackAdder"},
    {"PostFx", "RackModuleB"},
    {"PanVolume", "PanVolume_RackModuleB"},
    {"Router2to1Stereo", "MainAdder"},
    {"GainStereo", "Master_Output"},
    {"LedMeter", "MeterL_Output"},
    {"LedMeter", "MeterR_Output"}};

TEST(ProcessGraph, RootHoldsTheModulesInOrderEachInputFedOnce) {
  const AudioEngine::ProcessGraphRecord record = Vosk::VL2SPM::Engine::MakeProcessGraph();
  ASSERT_EQ(record.modules.size(), kModules.size());
  for (std::size_t i = 0; i < kModules.size(); ++i) {
    EXPECT_EQ(record.modules[i].factoryKey, kModules[i].first) << i;
    EXPECT_EQ(record.modules[i].name, kModules[i].second) << i;
  }
  EXPECT_EQ(record.connections.size(), 58u);
  EXPECT_EQ(record.inputLinks.count("In"), 5u);
  EXPECT_EQ(record.inputLinks.begin()->second.child, "Volume_Input");

  EngineTest::Rig rig;
  auto* root = dynamic_cast<ModuleStructured*>(rig.engine.GetFacade().Host().Root());
  ASSERT_NE(root, nullptr);
  std::vector<std::string> names;
  for (const auto& child : root->GetChildren()) names.push_back(child.name);
  ASSERT_EQ(names.size(), 37u);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], kModules[i].second);

  // Every input port of every module appears exactly once as a destination, and no
  // destination names a port the module lacks.
  std::map<std::pair<std::string, std::string>, int> fed;
  for (const auto& c : record.connections) ++fed[{c.destinationModule, c.destinationInput}];
  for (const auto& [name, link] : record.inputLinks) ++fed[{link.child, link.port}];
  std::set<std::pair<std::string, std::string>> ports;
  for (const auto& child : root->GetChildren())
    for (const auto& [port, input] : child.object->GetInputs()) {
      ports.insert(std::make_pair(child.name, port));
      EXPECT_EQ(fed[std::make_pair(child.name, port)], 1) << child.name << "." << port;
    }
  for (const auto& [port, count] : fed)
    EXPECT_TRUE(ports.count(port)) << port.first << "." << port.second;
}

TEST(ModuleFactory, HoldsTheKeysInOrderAndAKeyAddedAgainMovesLast) {
  ModuleCreators creators;
  std::vector<std::string> keys;
  for (const auto& entry : creators) keys.push_back(entry.name);
  ASSERT_EQ(keys.size(), 24u);
  EXPECT_EQ(keys[0], "Gain");
  EXPECT_EQ(keys[6], "Amp");
  EXPECT_EQ(keys[23], "Router2to2Stereo");
  EXPECT_TRUE(creators.AddFromRegistry("Gain"));
  keys.clear();
  for (const auto& entry : creators) keys.push_back(entry.name);
  ASSERT_EQ(keys.size(), 24u);
  EXPECT_EQ(keys.back(), "Gain");
  EXPECT_EQ(keys.front(), "PanVolume");
  EXPECT_FALSE(creators.AddFromRegistry("NoSuchKey"));
  EXPECT_EQ(creators.Count(), 24u);
}

TEST(ProcessGraph, PresetZeroRunsStompsAmpCabAndRacksOfBothChainsInSeries) {
  EngineTest::Rig rig;
  // The amp's spring reverb rings for seconds after its input stops: out of the way here.
  rig.engine.GetFacade().SetParameterRaw("Level_Reverb_AmpModuleA", 0.0f);
  // What the amps make of silence (their models are never perfectly quiet) is the floor.
  const float floor = EngineTest::Rms(rig.Run(0.3f, 0.0f));
  const float open = EngineTest::Rms(rig.Run(0.3f));
  ASSERT_GT(open, 1e-3f);
  ASSERT_GT(EngineTest::Rms(rig.lastRight), 1e-3f);
  // Mute each section in turn: those on the path silence the output, chain B's amp and cabinet
  // (stopped by the preset) change nothing.
  const std::vector<std::pair<std::string, bool>> sections = {
      {"StompModuleA", true}, {"StompModuleB", true}, {"AmpModuleA", true},  {"CabModuleA", true},
      {"RackModuleA", true},  {"RackModuleB", true},  {"AmpModuleB", false}, {"CabModuleB", false}};
  for (const auto& [section, onPath] : sections) {
    auto& facade = rig.engine.GetFacade();
    facade.SetParameter("Process_" + section, "Mute");
    const float muted = EngineTest::Rms(rig.Run(0.3f));
    if (onPath)
      EXPECT_LT(muted, floor + open * 1e-3f) << section;
    else
      EXPECT_GT(muted, open * 0.5f) << section;
    facade.SetParameter("Process_" + section, section.back() == 'B' && !onPath ? "Stop" : "Normal");
    rig.Run(0.3f);
  }
}

}  // namespace
