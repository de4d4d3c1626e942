#pragma once
// The rack slots: a rack element (the effect in its process-state wrapper, then one output level
// per channel), the set of 12 keyed rack effects in a fixed order (a key's position is the value
// of the slot's "Fx"), the slot's selector and the chain's rack of four slots. Keys whose effect
// is not built yet hold the stereo pass-through, so positions and switching stay as stored
// documents expect.
//
// Threads: built off the audio thread; SetParameter (switches included) and Process on it. A
// switch allocates nothing: every element and every table of links exists from set-up on.

#include <string_view>

#include "engine/framework/BuildingBlocks.h"
#include "engine/framework/ModuleSelector.h"
#include "engine/module/GainPan.h"
#include "engine/module/ModuleRegistry.h"
#include "engine/module/ModuleVL2.h"
#include "engine/models/postfx/PostFxModels.h"

namespace AudioEngine::VL2::Application {

// "Fx" (the effect T with "Process"), then "LevelL" and "LevelR" on its outputs; the effect's
// parameters appear under their own names, then "OutLevel" (-15 to 15 dB) sets both levels.
template <class T, int Range>
class PostFxVL2 : public ModuleStructured {
 public:
  PostFxVL2() : ModuleStructured(ModuleInfo("PostFxVL2", "", 0)) {}
  PostFxVL2(const PostFxVL2& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("Fx", ModuleVL2<T>());
    children_.AddCopy("LevelL", Gain<Range>());
    children_.AddCopy("LevelR", Gain<Range>());
  }
  void CreateInputs() override {
    for (const auto& [name, input] : FindChild("Fx")->GetInputs())
      AddInput(Port(input->GetName(), input->GetDescription()), name);
  }
  void CreateOutputs() override {
    AddOutputHierarchic(OutputHierarchic(FindChild("LevelL")->FindOutput("Out"), "OutL", ""),
                        "OutL");
    AddOutputHierarchic(OutputHierarchic(FindChild("LevelR")->FindOutput("Out"), "OutR", ""),
                        "OutR");
  }
  void ConnectChildren() override {
    Module* fx = FindChild("Fx");
    for (const auto& [name, input] : fx->GetInputs()) fx->ConnectInput(name, FindInput(name));
    FindChild("LevelL")->ConnectInput("In", fx->FindOutput("OutL"));
    FindChild("LevelR")->ConnectInput("In", fx->FindOutput("OutR"));
  }
  void DeclareParameters() override {
    LinkParameters("Fx");
    AddParameter(
        Parameter("OutLevel", "", -static_cast<float>(Range), static_cast<float>(Range), 0.0f),
        "OutLevel");
  }
  // An undeclared name changes nothing.
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    if (name != "OutLevel") return;
    FindChild("LevelL")->SetParameter("Gain", parameter->GetValue());
    FindChild("LevelR")->SetParameter("Gain", parameter->GetValue());
  }
};

struct PostFxSet : ModuleCreatorSet {
  PostFxSet();
};

using PostFxSelector = ModuleSelectorNotUniform<PostFxSet>;
using PostFxRack = PostFxArrayOf<PostFxSelector>;

// "PostFx": the rack in the engine's registry, and the set of one slot.
void RegisterPostFxModels(ModuleRegistry& registry);

}  // namespace AudioEngine::VL2::Application
