// The section shell's "Process" states on a leaf (the noise gate) and a composite (an array),
// the arrays' wiring, and the selector rules the slots rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "engine/framework/ModuleSelector.h"
#include "engine/module/Arrays.h"
#include "engine/module/ModuleRunner.h"
#include "engine/module/NoiseGate.h"
#include "engine/module/tests/EngineGraph.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2::Application;

template <int Factor>
using Scale = EngineGraph::Model<Factor, true>;

struct ScaleSet : ModuleCreatorSet {
  ScaleSet() {
    Register<Scale<1>>("One");
    Register<Scale<5>>("Two");  // replaced below: the later creator stays, last
    Register<Scale<3>>("Three");
    Register<Scale<2>>("Two");
  }
};
using ScaleSelector = ModuleSelector<ScaleSet>;
using ScaleArray = ModuleVL2<ModuleArrayVL2<ScaleSelector, 3>>;

TEST(Selector, ChoicesSwitchOnTheStoredClampedValueAndCarryValues) {
  ModuleRunner runner(std::make_unique<ScaleSelector>());
  auto& selector = static_cast<ScaleSelector&>(runner.Get());
  const ParameterBase* choice = selector.FindParameter("Model");
  EXPECT_EQ(*choice->GetStates().Find("Two"), 2.0f);  // re-registered: last
  EXPECT_EQ(*choice->GetStates().Find("Three"), 1.0f);
  runner.Set("Drive", 1.5f);
  struct Case {
    float value;
    std::size_t index;
    float gain;
  };
  for (const Case& c :
       {Case{2.9f, 2, 2.0f}, Case{-3.0f, 0, 1.0f}, Case{40.0f, 2, 2.0f}, Case{1.0f, 1, 3.0f}}) {
    runner.Set("Model", c.value);
    EXPECT_EQ(selector.CurrentIndex(), c.index) << c.value;
    std::fill_n(runner.In("In"), 64, 1.0f);
    runner.Run(64);
    EXPECT_EQ(runner.Out("Out")[0], c.gain * 1.5f) << c.value;
    EXPECT_EQ(runner.Read("Drive"), 1.5f) << c.value;
  }
  EXPECT_EQ(runner.Read("Model"), 1.0f);
  // The same truncation again changes and resets nothing.
  auto& three = static_cast<Scale<3>&>(*selector.GetCurrentModel());
  const int resets = three.resets;
  runner.Set("Model", 1.8f);
  EXPECT_EQ(selector.GetCurrentModel(), &three);
  EXPECT_EQ(three.resets, resets);
}

// A model that counts the notifications a selector passes on to it.
template <int Factor>
class Counted : public Scale<Factor> {
 public:
  void SampleRateChanged() override {
    ++rateChanges;
    Scale<Factor>::SampleRateChanged();
  }
  void Notify() override { ++notices; }
  int rateChanges = 0;
  int notices = 0;
};
struct CountedSet : ModuleCreatorSet {
  CountedSet() {
    Register<Counted<1>>("On");
    Register<Counted<4>>("Off");
  }
};

// A rate change and the further notification reach every model, current or not, so one switched
// in later is ready; after a switch the selector's input feeds only the new model, the old one
// is no longer processed, and the port dump shows the new model under its key.
TEST(Selector, NotesReachEveryModelAndOnlyTheCurrentOneIsWiredRunAndDumped) {
  ModuleRunner runner(std::make_unique<ModuleSelector<CountedSet>>());
  auto& selector = static_cast<ModuleSelector<CountedSet>&>(runner.Get());
  auto& on = static_cast<Counted<1>&>(*selector.Model(0));
  auto& off = static_cast<Counted<4>&>(*selector.Model(1));
  const int onRates = on.rateChanges, offRates = off.rateChanges;
  runner.ChangeRate(96000.0f);
  selector.Notify();
  EXPECT_EQ(on.rateChanges, onRates + 1);
  EXPECT_EQ(off.rateChanges, offRates + 1);
  EXPECT_EQ(on.notices, 1);
  EXPECT_EQ(off.notices, 1);

  std::fill_n(runner.In("In"), 64, 1.0f);
  runner.Run(64);
  runner.Set("Model", 1.0f);
  selector.SelectProcess();  // the selector has no routine of its own: nothing changes
  ASSERT_EQ(selector.GetCurrentModel(), &off);
  EXPECT_EQ(off.FindInput("In")->GetData(), selector.FindInput("In")->GetData());
  std::fill_n(runner.In("In"), 64, 0.5f);
  runner.Run(64);
  EXPECT_EQ(runner.Out("Out")[0], 2.0f);
  EXPECT_EQ(on.FindOutput("Out")->GetData()[0], 1.0f) << "the old model ran no further slice";

  std::ostringstream text;
  selector.Dump(text, "P");
  const std::string dump = text.str();
  const auto at = [&](const char* line) { return dump.find(line); };
  ASSERT_NE(at("P_In,0x"), std::string::npos) << dump;
  ASSERT_NE(at("P_Off_In,0x"), std::string::npos) << dump;
  ASSERT_NE(at("P_Out,0x"), std::string::npos) << dump;
  EXPECT_LT(at("P_In,0x"), at("P_Off_In,0x"));
  EXPECT_LT(at("P_Off_Out,0x"), at("P_Out,0x"));
  EXPECT_EQ(at("P_On_"), std::string::npos);
}

// A model that cannot be made, as one whose memory runs out at construction.
class Unbuildable : public Scale<1> {
 public:
  Unbuildable() { throw std::runtime_error("no room for the model"); }
};
struct BrokenSet : ModuleCreatorSet {
  BrokenSet() {
    Register<Scale<1>>("A");
    Register<Unbuildable>("B");
  }
};
struct BrokenCreators : RegistryCreators {
  BrokenCreators() : RegistryCreators(Registry()) {}
  static const ModuleRegistry& Registry() {
    static const ModuleRegistry registry = [] {
      ModuleRegistry filled = EngineRegistry();
      filled.Add<ModuleSelector<BrokenSet>>("TestModels");
      return filled;
    }();
    return registry;
  }
};

// Every model is made when the graph is built, so a model that cannot be made fails the build,
// on the building thread, with its own reason; nothing half-built is left to process.
TEST(Selector, AModelThatCannotBeMadeFailsTheBuildWithItsReason) {
  for (int where = 0; where < 2; ++where) {
    SCOPED_TRACE(where ? "in an engine graph" : "alone");
    try {
      if (where)
        ModuleHost<BrokenCreators> host(EngineGraph::Graph());
      else
        ModuleRunner runner(std::make_unique<ModuleSelector<BrokenSet>>());
      ADD_FAILURE() << "built";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "no room for the model");
    }
  }
}

TEST(Shell, ProcessStatesOnALeafAndValuesNamingNoStateChangeNothing) {
  ModuleRunner runner(std::make_unique<NoiseGateModule>());
  auto& gate = static_cast<NoiseGateModule&>(runner.Get());
  float* in = runner.In("In");
  std::fill_n(in, 64, 0.25f);
  runner.Set("Process", 1.7f);
  EXPECT_EQ(gate.Routine(), ProcessState::kBypass);
  runner.Run(64);
  EXPECT_EQ(runner.Out("Out")[17], 0.25f);
  for (float nothing : {7.0f, 5.0f, -1.0f}) {
    runner.Set("Process", nothing);
    EXPECT_EQ(runner.Read("Process"), 1.7f) << nothing;
    EXPECT_EQ(gate.Routine(), ProcessState::kBypass) << nothing;
  }
  gate.SelectProcess();  // a re-initialisation applies the stored value: still Bypass, not Stop
  EXPECT_EQ(gate.Routine(), ProcessState::kBypass);

  runner.Set("Process", 2.0f);
  runner.Run(64);
  EXPECT_EQ(runner.Out("Out")[17], 0.0f);

  runner.Set("Process", 0.0f);
  for (int k = 0; k < 10; ++k) runner.Run(64);
  std::vector<float> last(runner.Out("Out"), runner.Out("Out") + 64);
  runner.Set("Process", 4.0f);  // Stop after Normal: the buffered output keeps its last slice
  std::fill_n(in, 64, 0.9f);
  runner.Run(64);
  EXPECT_EQ(std::vector<float>(runner.Out("Out"), runner.Out("Out") + 64), last);

  runner.Set("Process", 3.0f);  // MuteIn silences what the input reads
  runner.Run(64);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(in[k], 0.0f);
}

TEST(Arrays, BypassCopiesInputsToOutputsAndResetsTheSlotsOnce) {
  ModuleRunner runner(std::make_unique<ScaleArray>());
  auto& array = static_cast<ScaleArray&>(runner.Get());
  for (const char* slot : {"0", "1", "2"}) runner.Set(std::string("Model_") + slot, 1.0f);
  std::fill_n(runner.In("In"), 64, 0.5f);
  runner.Run(64);
  EXPECT_EQ(runner.Out("Out")[0], 0.5f * 27.0f);
  auto resets = [&] {
    int total = 0;
    for (const auto& entry : array.GetChildren())
      total += static_cast<Scale<3>&>(*static_cast<ScaleSelector&>(*entry.object).GetCurrentModel())
                   .resets;
    return total;
  };
  const int before = resets();
  runner.Set("Process", 1.0f);
  runner.Set("Process", 1.5f);
  EXPECT_EQ(resets(), before + 3);
  runner.Run(64);
  EXPECT_EQ(runner.Out("Out")[0], 0.5f);
}

template <class Array>
void ExpectDryRule(Array& array, const char* signalIn, const char* signalOut, int slots) {
  for (int k = 1; k < slots; ++k) {
    Module* slot = array.FindChild(std::to_string(k));
    Module* previous = array.FindChild(std::to_string(k - 1));
    EXPECT_EQ(slot->FindInput("InDry")->GetData(), array.FindInput("InDry")->GetData()) << k;
    EXPECT_EQ(slot->FindInput(signalIn)->GetData(), previous->FindOutput(signalOut)->GetData())
        << k;
  }
  Module* first = array.FindChild("0");
  EXPECT_EQ(first->FindInput("InDry")->GetData(), array.FindInput("InDry")->GetData());
  EXPECT_EQ(first->FindInput(signalIn)->GetData(), array.FindInput(signalIn)->GetData());
}

TEST(Arrays, EverySlotReadsTheArraysDryInputAndEmptySlotsPassTheSignal) {
  ModuleRunner stomps(std::make_unique<Stomps>());
  auto& stompArray = static_cast<Stomps&>(stomps.Get());
  EXPECT_EQ(stompArray.GetChildren().Count(), 6u);
  ExpectDryRule(stompArray, "In", "Out", 6);
  for (int k = 0; k < 64; ++k) stomps.In("In")[k] = std::sin(0.3f * static_cast<float>(k));
  stomps.Run(64);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(stomps.Out("Out")[k], stomps.In("In")[k]);

  ModuleRunner rack(std::make_unique<PostFxArray>());
  auto& rackArray = static_cast<PostFxArray&>(rack.Get());
  ExpectDryRule(rackArray, "InL", "OutL", 4);
  ExpectDryRule(rackArray, "InR", "OutR", 4);
  EXPECT_EQ(rackArray.FindChild("Meter2")->FindInput("InL")->GetData(),
            rackArray.FindChild("2")->FindOutput("OutL")->GetData());
  std::fill_n(rack.In("InL"), 64, 0.5f);
  std::fill_n(rack.In("InR"), 64, -0.25f);
  rack.Run(64);
  EXPECT_EQ(rack.Out("OutL")[5], 0.5f);
  EXPECT_EQ(rack.Out("OutR")[5], -0.25f);
  EXPECT_NEAR(rack.Read("Level_Meter2"), 0.125f, 1e-7f);
}

}  // namespace
