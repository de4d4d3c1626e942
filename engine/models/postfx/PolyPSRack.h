#pragma once
// The rack's pitch shifter in two forms under "Mode": "Stereo", one shifter per channel under
// one set of knobs, and "Split", the mono sum dry on the left and shifted on the right. A switch
// carries the knobs to the other form.
//
// Threads: as PolyPS: built off the audio thread, set and run on it.

#include "engine/framework/BuildingBlocks.h"
#include "engine/framework/ModuleSelector.h"
#include "engine/framework/ServiceModules.h"
#include "engine/models/postfx/PostFxModels.h"
#include "engine/models/stomps/PolyPS.h"

namespace AudioEngine::VL2 {

// "Mixer" makes (InL + InR) / 2, which goes out on the left and through "PolyPS" on the right.
class PolyPSSplit : public ModuleStructured {
 public:
  PolyPSSplit() : ModuleStructured(ModuleInfo("PolyPSSplit", "", 0)) {}
  PolyPSSplit(const PolyPSSplit& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("Mixer", Mixer2());
    children_.AddCopy("PolyPS", PolyPS());
  }
  void CreateInputs() override {
    AddInput(Port("InL", ""), "InL");
    AddInput(Port("InR", ""), "InR");
  }
  void CreateOutputs() override {
    AddOutputHierarchic(OutputHierarchic(FindChild("Mixer")->FindOutput("Out"), "OutL", ""),
                        "OutL");
    AddOutputHierarchic(OutputHierarchic(FindChild("PolyPS")->FindOutput("Out"), "OutR", ""),
                        "OutR");
  }
  void ConnectChildren() override {
    Module* mixer = FindChild("Mixer");
    mixer->ConnectInput("In1", FindInput("InL"));
    mixer->ConnectInput("In2", FindInput("InR"));
    FindChild("PolyPS")->ConnectInput("In", mixer->FindOutput("Out"));
  }
  void DeclareParameters() override { LinkParameters("PolyPS"); }
  void SelectProcess() override {
    ModuleStructured::SelectProcess();
    Module* mixer = FindChild("Mixer");
    mixer->SetParameter("A1", 0.5f);
    mixer->SetParameter("A2", 0.5f);
  }
};

struct PolyPSSet : ModuleCreatorSet {
  PolyPSSet() : ModuleCreatorSet("Mode") {
    Register<ModuleDualMono<PolyPS, ModuleDualMonoDetails::LinkParameter>>("Stereo");
    Register<PolyPSSplit>("Split");
  }
};

using PolyPSRack = ModuleSelector<PolyPSSet>;

}  // namespace AudioEngine::VL2
