#include "engine/framework/ModuleSelector.h"

#include <gtest/gtest.h>

#include "engine/framework/BuildingBlocks.h"
#include "engine/framework/ModuleHost.h"
#include "engine/framework/tests/HostKit.h"

namespace {

using namespace AudioEngine;

// A model that scales by its own factor and counts resets; K names its kind in its parameters.
template <int Factor, bool Different = false>
class Model : public ModuleBasic {
 public:
  Model() : ModuleBasic(ModuleInfo("Model", "", 0)) {}
  Model(const Model& other) : ModuleBasic(other) {}
  void DeclareParameters() override {
    AddParameter(Parameter(Different ? "Depth" : "Drive", "", 0.0f, 10.0f, 1.0f),
                 Different ? "Depth" : "Drive");
    AddParameter(Parameter("Tone", "", 0.0f, 1.0f, 0.5f), "Tone");
  }
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void Reset() override { ++resets; }
  void ProcessScalar() override {
    for (std::uint32_t k = 0; k < CurrentFrames(); ++k)
      out_->GetData()[k] = Factor * in_->GetData()[k];
  }
  int resets = 0;

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

struct UniformSet : ModuleCreatorSet {
  UniformSet() {
    Register<Model<1>>("One");
    Register<Model<2>>("Two");
    Register<Model<3>>("Three");
  }
};
struct FxSet : ModuleCreatorSet {
  FxSet() : ModuleCreatorSet("Fx") {
    Register<Model<1>>("Clean");
    Register<Model<5, true>>("Wet");
  }
};

struct RootCreators : ModuleCreatorSet {
  RootCreators() {
    Register<ModuleSelector<UniformSet>>("Uniform");
    Register<ModuleSelectorNotUniform<FxSet>>("Fx");
    Register<HostKit::Knobs>("Knobs");
  }
};

ProcessGraphRecord SelectorGraph() {
  ProcessGraphRecord graph;
  graph.modules = {{"Uniform", "Amp"}, {"Fx", "Rack"}};
  graph.inputLinks.emplace("In", ProcessGraphRecord::PortLink{"Amp", "In"});
  graph.connections = {{"Amp", "Out", "Rack", "In"}};
  graph.outputLinks["Out"] = {"Rack", "Out"};
  return graph;
}

struct Rig {
  Rig() : host(SelectorGraph()) {}
  ModuleHost<RootCreators> host;
  ModuleSet<RootCreators>& root() { return host.RootSet(); }
  ModuleSelector<UniformSet>& amp() {
    return static_cast<ModuleSelector<UniformSet>&>(*root().FindChild("Amp"));
  }
  ModuleSelector<FxSet>& rack() {
    return static_cast<ModuleSelector<FxSet>&>(*root().FindChild("Rack"));
  }
  float Out(float in) {
    std::vector<float> input(68, in), output(68);
    const float* ins[1] = {input.data()};
    float* outs[1] = {output.data()};
    host.Run(ins, outs, 68);
    return output.back();
  }
};

TEST(Selectors, StartOnTheFirstModelWithKeysAsStates) {
  Rig rig;
  const ParameterBase* choice = rig.amp().FindParameter("Model");
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->GetValue(), 0.0f);
  EXPECT_EQ(rig.amp().GetCurrentModel(), rig.amp().Model(0));
  EXPECT_EQ(*choice->GetStates().Find("One"), 0.0f);
  EXPECT_EQ(*choice->GetStates().Find("Two"), 1.0f);
  EXPECT_EQ(*choice->GetStates().Find("Three"), 2.0f);
  EXPECT_EQ(choice->GetMaximum(), 2.0f);
  EXPECT_EQ(rig.rack().FindParameter("Fx")->GetFlags(), 2);
  EXPECT_EQ(choice->GetFlags(), 0);
  EXPECT_EQ(rig.Out(1.0f), 1.0f);
}

TEST(Selectors, AChoiceValueSelectsByItsIntegerPartClampedToTheLastModel) {
  Rig rig;
  struct Case {
    float value;
    std::size_t model;
    float gain;
  };
  for (const Case& c : {Case{2.7f, 2, 3.0f}, Case{2.2f, 2, 3.0f}, Case{1.0f, 1, 2.0f},
                        Case{9.0f, 2, 3.0f}, Case{-4.0f, 0, 1.0f}}) {
    rig.root().SetParameter("Model_Amp", c.value);
    EXPECT_EQ(rig.amp().GetCurrentModel(), rig.amp().Model(c.model)) << c.value;
    EXPECT_EQ(rig.Out(1.0f), c.gain) << c.value;
  }
}

TEST(Selectors, UniformSelectorsCarryValuesAndResetTheNewModelWhenRunning) {
  Rig rig;
  rig.root().SetParameter("Drive_Amp", 7.0f);
  rig.root().SetParameter("Tone_Amp", 0.25f);
  auto& two = static_cast<Model<2>&>(*rig.amp().Model(1));
  const int resets = two.resets;
  rig.root().SetParameter("Model_Amp", 1.0f);
  EXPECT_EQ(two.FindParameter("Drive")->GetValue(), 7.0f);
  EXPECT_EQ(two.FindParameter("Tone")->GetValue(), 0.25f);
  EXPECT_EQ(rig.root().FindParameter("Drive_Amp")->GetValue(), 7.0f);
  EXPECT_EQ(two.resets, resets + 1);

  // Inside a transaction (state 2) the switch leaves the reset to the host.
  auto& three = static_cast<Model<3>&>(*rig.amp().Model(2));
  const int threeResets = three.resets;
  rig.host.SetState(kHostIdle);
  rig.root().SetParameter("Model_Amp", 2.0f);
  EXPECT_EQ(three.resets, threeResets);
  rig.host.SetState(kHostNormal);
}

TEST(Selectors, NonUniformSelectorsDropValuesAndTheRootRelinks) {
  Rig rig;
  EXPECT_NE(rig.root().FindParameter("Drive_Rack"), nullptr);
  rig.root().SetParameter("Tone_Rack", 0.9f);
  rig.root().SetParameter("Fx_Rack", 1.0f);
  EXPECT_EQ(rig.root().FindParameter("Drive_Rack"), nullptr);  // no link of the old model left
  ASSERT_NE(rig.root().FindParameter("Depth_Rack"), nullptr);
  EXPECT_EQ(rig.root().FindParameter("Tone_Rack")->GetValue(), 0.5f);  // not carried
  EXPECT_EQ(rig.root().FindParameter("Fx_Rack")->GetValue(), 1.0f);
  EXPECT_NE(rig.root().FindParameter("Drive_Amp"), nullptr);  // other children relinked too
  EXPECT_EQ(rig.Out(1.0f), 5.0f);

  EXPECT_EQ(rig.rack().GetParameterCount(), 3);  // the choice and the new model's two
  EXPECT_NE(rig.rack().FindParameter("Fx"), nullptr);
}

// A root holding a non-uniform selector beside an array of them: the array's relink makes the
// root relink in full, after which the selector's switches still re-point the fresh links.
struct MixedRootCreators : ModuleCreatorSet {
  MixedRootCreators() {
    Register<ModuleSelectorNotUniform<FxSet>>("Fx");
    Register<VL2::Application::PostFxArrayOf<ModuleSelectorNotUniform<FxSet>>>("FxArray");
  }
};

TEST(Selectors, SwitchesFollowAfterTheRootRelinksInFull) {
  ProcessGraphRecord graph = SelectorGraph();
  graph.modules = {{"Fx", "Rack"}, {"FxArray", "Array"}};
  graph.inputLinks.emplace("In", ProcessGraphRecord::PortLink{"Rack", "In"});
  graph.connections.clear();
  ModuleHost<MixedRootCreators> host(graph);
  ModuleSet<MixedRootCreators>& root = host.RootSet();
  root.SetParameter("Fx_Rack", 1.0f);
  root.SetParameter("Depth_Rack", 3.0f);
  root.SetParameter("Fx_0_Array", 1.0f);  // the array and the root follow the slot's switch
  ASSERT_NE(root.FindParameter("Depth_0_Array"), nullptr);
  EXPECT_EQ(root.FindParameter("Drive_0_Array"), nullptr);
  ASSERT_NE(root.FindParameter("Depth_Rack"), nullptr);
  EXPECT_EQ(root.FindParameter("Depth_Rack")->GetValue(), 3.0f);
  const std::int32_t count = root.GetParameterCount();

  for (int round = 0; round < 2; ++round) {
    root.SetParameter("Fx_Rack", 0.0f);
    EXPECT_EQ(root.FindParameter("Depth_Rack"), nullptr) << round;
    ASSERT_NE(root.FindParameter("Drive_Rack"), nullptr) << round;
    root.SetParameter("Drive_Rack", 4.0f);
    EXPECT_EQ(root.FindParameter("Drive_Rack")->GetValue(), 4.0f) << round;
    root.SetParameter("Fx_Rack", 1.0f);
    EXPECT_EQ(root.FindParameter("Drive_Rack"), nullptr) << round;
    ASSERT_NE(root.FindParameter("Depth_Rack"), nullptr) << round;
    EXPECT_EQ(root.FindParameter("Depth_Rack")->GetValue(), 3.0f) << round;  // its model's own
    EXPECT_EQ(root.FindParameter("Fx_Rack")->GetValue(), 1.0f) << round;
  }
  EXPECT_NE(root.FindParameter("Depth_0_Array"), nullptr);
  EXPECT_EQ(root.GetParameterCount(), count);  // nothing left over or doubled
}

TEST(ModuleSets, ARepeatedModuleNameKeepsTheLastMadeAtTheEnd) {
  ProcessGraphRecord graph = SelectorGraph();
  graph.modules = {{"Knobs", "A"}, {"Uniform", "B"}, {"Fx", "A"}, {"NoSuchKey", "C"}};
  graph.inputLinks.clear();
  graph.outputLinks.clear();
  graph.connections.clear();
  ModuleHost<RootCreators> host(graph);
  const auto& children = host.RootSet().GetChildren();
  ASSERT_EQ(children.Count(), 2u);
  EXPECT_EQ(children.begin()->name, "B");
  EXPECT_EQ(children.Back()->GetName(), "A");
  EXPECT_NE(dynamic_cast<ModuleSelectorBase*>(children.Back()), nullptr);
}

TEST(ModuleSets, DataBlocksAreLinkedLikeParameters) {
  struct Blocky : HostKit::Knobs {
    void DeclareParameters() override {
      HostKit::Knobs::DeclareParameters();
      struct Table : DataBlockBase {
        void Set(std::intptr_t v) override { value = v; }
        std::intptr_t Get() const override { return value; }
        const std::string& GetName() const override { return name; }
        const std::string& GetDescription() const override { return name; }
        std::intptr_t value = 0;
        std::string name = "Table";
      };
      AddDataBlock(std::make_unique<Table>(), "Table");
    }
  };
  struct Creators : ModuleCreatorSet {
    Creators() { Register<Blocky>("Blocky"); }
  };
  ProcessGraphRecord graph;
  graph.modules = {{"Blocky", "Cab"}};
  ModuleHost<Creators> host(graph);
  host.RootSet().SetDataBlock("Table_Cab", 17);
  EXPECT_EQ(host.RootSet().FindChild("Cab")->FindDataBlock("Table")->Get(), 17);
  EXPECT_EQ(host.DataBlockName("Table_Cab"), "Table_Cab");
}

// A ramp finds its parameter once and keeps it while the root's table stays as it is; a switch
// that relinks the root between two steps sends the rest of the ramp to the new model. (A change
// queued behind a ramp would finish it at once, so the switches here are set directly.)
TEST(ParameterQueue, ARampFollowsTheRootWhenASwitchRelinksIt) {
  Rig rig;
  ModuleHostDetails::ParameterChanges& changes = rig.host.Changes();
  changes.Push("Tone_Rack", 1.0f);
  rig.Out(1.0f);
  rig.Out(1.0f);
  const float halfway = rig.rack().Model(0)->FindParameter("Tone")->GetValue();
  ASSERT_GT(halfway, 0.5f);
  rig.root().SetParameter("Fx_Rack", 1.0f);  // between two steps
  for (int i = 0; i < 80; ++i) rig.Out(1.0f);
  EXPECT_EQ(changes.QueuedCount(), 0u);
  EXPECT_EQ(rig.rack().Model(1)->FindParameter("Tone")->GetValue(), 1.0f);
  EXPECT_LT(rig.rack().Model(0)->FindParameter("Tone")->GetValue(), 1.0f);
  EXPECT_EQ(rig.Out(1.0f), 5.0f);
}

// The same when the root relinks in full: every link the ramp could remember is freed and made
// again, and the ramp goes on through the new one.
TEST(ParameterQueue, ARampGoesOnThroughTheNewLinksWhenTheRootRelinksInFull) {
  Rig rig;
  rig.host.Changes().Push("Drive_Amp", 10.0f);
  rig.Out(1.0f);
  rig.Out(1.0f);
  const ParameterBase* before = rig.root().FindParameter("Drive_Amp");
  ASSERT_LT(before->GetValue(), 10.0f);
  rig.root().ParametersChanged();  // no selector switched: the full relink
  for (int i = 0; i < 80; ++i) rig.Out(1.0f);
  EXPECT_EQ(rig.host.Changes().QueuedCount(), 0u);
  EXPECT_EQ(rig.amp().GetCurrentModel()->FindParameter("Drive")->GetValue(), 10.0f);
}

}  // namespace
