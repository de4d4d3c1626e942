/*
 * Binds the document's input, output and tuner settings to the graph and reads their meters and
 * tuner displays back. Input and Output only set up bindings in their constructors, while
 * TunerModule also tracks two switches and keeps its four status adapters so that bypass can block
 * them. The parameter paths end in the unit's name and must match the module names in the process
 * graph.
 */
#include "engine/module/units/IoUnits.h"

#include "engine/document/Document.h"
#include "engine/module/units/EngineMain.h"

namespace Vosk::VL2SPM::Engine {

using Application::DocView::ConverterdB;

Input::Input(MAFInterface* facade, const std::string& name, Main* main)
    : UnitEngine(facade, name, main) {
  Document::Input& input = main->GetDocument().GetInput();
  // The path is the parameter's name, then the graph module's: with the unit named "Input" this is
  // "Gain" of module "Volume_Input".
  AddParamConverted("Gain_Volume_" + name, input.InputGain, ConverterdB());
  AddParamConverted("Threshold_NoiseGate_" + name, input.GateThreshold, ConverterdB());
  AddParam("Release_NoiseGate_" + name, input.GateRelease);
  AddParamStatus("On_NoiseGate_" + name, input.GateStatus);
  AddParamStatus("Level_Meter_" + name, input.InputLevelMeter);
}

Output::Output(MAFInterface* facade, const std::string& name, Main* main)
    : UnitEngine(facade, name, main) {
  Document::Output& output = main->GetDocument().GetOutput();
  AddParamConverted("Gain_Master_" + name, output.Master, ConverterdB());
  AddParamStatus("Level_MeterL_" + name, output.OutputLevelMeterL);
  AddParamStatus("Level_MeterR_" + name, output.OutputLevelMeterR);
}

TunerModule::TunerModule(MAFInterface* facade, const std::string& name, Main* main)
    : UnitEngine(facade, name, main) {
  Document::TunerModule& tuner = main->GetDocument().GetTunerModule();
  // The four adapters must be set before the first OnBypassSwitch call below, which uses all of
  // them; the pointers have no initial value.
  display_ = AddParamStatus(PathOf("Display"), tuner.DisplayOff);
  note_ = AddParamStatus(PathOf("Note"), tuner.Note);
  cents_ = AddParamStatus(PathOf("Cents"), tuner.Cents);
  deviation_ = AddParamStatus(PathOf("Deviation"), tuner.Deviation);
  Track(tuner.Mute.Changed(), [this](Parameter* p) { OnMuteSwitch(p); });
  Track(tuner.Bypass.Changed(), [this](Parameter* p) { OnBypassSwitch(p); });
  OnMuteSwitch(&tuner.Mute);
  OnBypassSwitch(&tuner.Bypass);
  AddParamConverted("Gain_Volume_PanVolume_" + name, tuner.OutputVolume, ConverterdB());
  AddParam(PathOf("Reference"), tuner.Reference);
}

// Only a value of exactly 1 mutes; any other value selects "On".
void TunerModule::OnMuteSwitch(Parameter* mute) {
  GetFacade()->SetParameter(PathOf("Mute"), mute->GetValue() != 1.0f ? "On" : "Mute");
}

void TunerModule::OnBypassSwitch(Parameter* bypass) {
  const bool on = bypass->GetValue() != 1.0f;
  // At bypass 1 the adapters are blocked before the tuner is switched off, so the document's
  // display values are no longer updated from it.
  for (auto* status : {display_, note_, cents_, deviation_}) status->SetBlocked(!on);
  GetFacade()->SetParameter(PathOf("On"), on ? "On" : "Off");
}

}  // namespace Vosk::VL2SPM::Engine
