#pragma once
// The rack CE-1: an "AuralMode" selector over two placements of the wet-only CE-1 core.
//   "Mono" (default): the core fed (InL + InR) / 2; each output 0.5 x wet + 0.5 x its input.
//   "Stereo": the core on InL alone gives OutL; OutR is InR itself, untouched.
// Both offer the core's "VibRate", "ChorusInt", "VibDepth" and "Mode", so a switch carries them.
//
// Threads: built off the audio thread; SetParameter (switches included) between slices and
// Process within one, on the audio thread, allocation-free.

#include "engine/framework/ModuleSelector.h"
#include "engine/framework/ServiceModules.h"
#include "engine/models/postfx/ChorusRack.h"
#include "engine/models/stomps/ChorusCE1.h"

namespace AudioEngine::VL2 {

template <class Core>
class ChorusCE1FxMono : public PostFxMonoFrame<Core> {
 public:
  ChorusCE1FxMono() : PostFxMonoFrame<Core>("ChorusCE1FxMono", "Chorus") {}
  ChorusCE1FxMono(const ChorusCE1FxMono& other) : PostFxMonoFrame<Core>(other) {}

  void DeclareParameters() override { this->LinkParameters("Chorus"); }
  // Every mixer halves both of its inputs, from set-up on.
  void SelectProcess() override {
    for (const char* mixer : {"MixerIn", "MixerOutL", "MixerOutR"}) {
      this->FindChild(mixer)->SetParameter("A1", 0.5f);
      this->FindChild(mixer)->SetParameter("A2", 0.5f);
    }
  }
};

template <class Core>
class ChorusCE1Stereo : public ModuleStructured {
 public:
  ChorusCE1Stereo() : ModuleStructured(ModuleInfo("ChorusCE1Stereo", "", 0)) {}
  ChorusCE1Stereo(const ChorusCE1Stereo& other) : ModuleStructured(other) {}

  void BuildChildren() override { children_.AddCopy("Chorus", Core()); }
  void CreateInputs() override {
    AddInput(Port("InL", ""), "InL");
    AddInput(Port("InR", ""), "InR");
  }
  void CreateOutputs() override {
    AddOutputHierarchic(OutputHierarchic(FindChild("Chorus")->FindOutput("Out"), "OutL", ""),
                        "OutL");
    AddOutputHierarchic(OutputHierarchic(FindInput("InR"), "OutR", ""), "OutR");
  }
  void ConnectChildren() override { FindChild("Chorus")->ConnectInput("In", FindInput("InL")); }
  void DeclareParameters() override { LinkParameters("Chorus"); }
};

struct ChorusCE1FxSet : ModuleCreatorSet {
  ChorusCE1FxSet() : ModuleCreatorSet("AuralMode") {
    Register<ChorusCE1FxMono<ChorusCE1<ChorusCE1Traits>>>("Mono");
    Register<ChorusCE1Stereo<ChorusCE1<ChorusCE1Traits>>>("Stereo");
  }
};

using ChorusCE1Fx = ModuleSelector<ChorusCE1FxSet>;

}  // namespace AudioEngine::VL2
