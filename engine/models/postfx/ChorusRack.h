#pragma once
// The rack chorus and flanger: a "Mode" selector over two forms of one mono core T.
//   "Stereo": one core per channel ("L", "R"), their LFOs half a period apart; "Mix" is each
//   core's equal-power "Level" (at 0.5 both gains are 0.70711).
//   "Mono": one fully wet core fed (InL + InR) / 2; OutL = Mix x wet + (1 - Mix) x InL and the
//   same on the right (a linear crossfade).
// Both forms offer "Rate", "Shape", "Depth", "Bias", "Mix" (and the flanger's "Feedback"), so a
// switch carries every setting; "Mix" is clamped to 0..1 before its law.
//
// Threads: built off the audio thread; SetParameter (switches included) between slices and
// Process within one, on the audio thread, allocation-free.

#include <string_view>
#include <utility>
#include <vector>

#include "engine/framework/BuildingBlocks.h"
#include "engine/framework/ModuleSelector.h"
#include "engine/framework/ServiceModules.h"
#include "engine/models/stomps/Chorus.h"

namespace AudioEngine::VL2 {

// Links every parameter of `child` but "Level" and "Phase" under its own name: over both channels
// when `both` is set, else to the child alone.
inline void LinkChorusCoreParameters(ModuleStructured& owner, Module& child,
                                     const std::vector<ParameterHandler*>* both) {
  for (const auto& [name, parameter] : child.GetParameters()) {
    if (name == "Level" || name == "Phase" || name == "Process") continue;
    if (both)
      owner.AddMultiLink(ParameterMultiLink(name, *both));
    else
      owner.AddLinked(ParameterLinked(&child, name, name, ""), name);
  }
}

template <class T>
class ChorusStereo : public DualMono<T> {
 public:
  ChorusStereo() = default;
  ChorusStereo(const ChorusStereo& other) : DualMono<T>(other) {}

  void DeclareParameters() override {
    const std::vector<ParameterHandler*> both = CollectEntryPointers(this->children_);
    LinkChorusCoreParameters(*this, *this->FindChild("L"), &both);
    this->AddParameter(Parameter("Mix", "", 0.0f, 1.0f, 0.5f), "Mix");
  }
  // The half-period offset lives in the cores' "Phase" values, so every shape switch restarts
  // the two sweeps in opposition.
  void SelectProcess() override {
    SetParameter("Mix", 0.5f);
    this->FindChild("L")->SetParameter("Phase", 0.0f);
    this->FindChild("R")->SetParameter("Phase", 0.5f);
  }
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = this->FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    if (name != "Mix") return;
    for (const char* side : {"L", "R"})
      this->FindChild(side)->SetParameter("Level", parameter->GetValue());
  }
};

// The mono placement of a mono core: "MixerIn" feeds it (InL + InR) x 0.5 (its gains as the
// owner sets them), and "MixerOutL" / "MixerOutR" mix its output (In1) with each dry channel
// (In2).
template <class Core>
class PostFxMonoFrame : public ModuleStructured {
 public:
  PostFxMonoFrame(const char* moduleName, const char* coreName)
      : ModuleStructured(ModuleInfo(moduleName, "", 0)), coreName_(coreName) {}
  PostFxMonoFrame(const PostFxMonoFrame& other)
      : ModuleStructured(other), coreName_(other.coreName_) {}

  void BuildChildren() override {
    children_.AddCopy("MixerIn", Mixer2());
    children_.AddCopy(coreName_, Core());
    children_.AddCopy("MixerOutL", Mixer2());
    children_.AddCopy("MixerOutR", Mixer2());
  }
  void CreateInputs() override {
    AddInput(Port("InL", ""), "InL");
    AddInput(Port("InR", ""), "InR");
  }
  void CreateOutputs() override {
    AddOutputHierarchic(OutputHierarchic(FindChild("MixerOutL")->FindOutput("Out"), "OutL", ""),
                        "OutL");
    AddOutputHierarchic(OutputHierarchic(FindChild("MixerOutR")->FindOutput("Out"), "OutR", ""),
                        "OutR");
  }
  void ConnectChildren() override {
    Module* in = FindChild("MixerIn");
    Module* core = FindChild(coreName_);
    in->ConnectInput("In1", FindInput("InL"));
    in->ConnectInput("In2", FindInput("InR"));
    core->ConnectInput("In", in->FindOutput("Out"));
    for (const auto& [mixer, input] :
         {std::pair{"MixerOutL", "InL"}, std::pair{"MixerOutR", "InR"}}) {
      FindChild(mixer)->ConnectInput("In1", core->FindOutput("Out"));
      FindChild(mixer)->ConnectInput("In2", FindInput(input));
    }
  }

 protected:
  const char* coreName_;
};

template <class T>
class ChorusFxMono : public PostFxMonoFrame<T> {
 public:
  ChorusFxMono() : PostFxMonoFrame<T>("PostFxMono", "Fx") {}
  ChorusFxMono(const ChorusFxMono& other) : PostFxMonoFrame<T>(other) {}

  void DeclareParameters() override {
    this->AddParameter(Parameter("Mix", "", 0.0f, 1.0f, 0.5f), "Mix");
    LinkChorusCoreParameters(*this, *this->FindChild("Fx"), nullptr);
  }
  // The core runs wet only; "MixerIn" halves each input.
  void SelectProcess() override {
    this->FindChild("MixerIn")->SetParameter("A1", 0.5f);
    this->FindChild("MixerIn")->SetParameter("A2", 0.5f);
    this->FindChild("Fx")->SetParameter("Level", 1.0f);
  }
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = this->FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    if (name != "Mix") return;
    const float mix = parameter->GetValue();
    for (const char* mixer : {"MixerOutL", "MixerOutR"}) {
      this->FindChild(mixer)->SetParameter("A1", mix);
      this->FindChild(mixer)->SetParameter("A2", 1.0f - mix);
    }
  }
};

struct ChorusFxSet : ModuleCreatorSet {
  ChorusFxSet() : ModuleCreatorSet("Mode") {
    Register<ChorusStereo<Chorus<ChorusTraits>>>("Stereo");
    Register<ChorusFxMono<Chorus<ChorusTraits>>>("Mono");
  }
};

struct FlangerFxSet : ModuleCreatorSet {
  FlangerFxSet() : ModuleCreatorSet("Mode") {
    Register<ChorusStereo<Flanger<FlangerTraits>>>("Stereo");
    Register<ChorusFxMono<Flanger<FlangerTraits>>>("Mono");
  }
};

using ChorusFx = ModuleSelector<ChorusFxSet>;
using FlangerFx = ModuleSelector<FlangerFxSet>;

}  // namespace AudioEngine::VL2
