/*
 * Turns the cabinet settings of one chain into the convolver's impulse choices and its ambience
 * level. A change of cabinet, microphone, distance or axis runs SelectImpulses, which works out
 * all three impulses afresh from the current document values. The ambience level has a binding of
 * its own, kept in ambience_, which the Enter methods add or remove as the unit changes state; the
 * constructor starts with it bound.
 */
#include "engine/module/units/CabUnit.h"

#include "engine/document/Document.h"
#include "engine/module/units/EngineMain.h"

namespace Vosk::VL2SPM::Engine {

using Application::DocView::AdapterMAF;
using Application::DocView::ConverterLinear;

namespace {

constexpr const char* kMicLabels[] = {"Condenser_87", "Condenser_84", "Condenser_414",
                                      "Dynamic_57",   "Dynamic_421",  "Dynamic_441"};
// Indexed by the document's cabinet number. SelectImpulses completes a prefix with a position such
// as "NearAxis" or with "Imped", so the trailing underscore is part of the label.
constexpr const char* kCabinetPrefixes[] = {
    "Cabinet_1x6_Small_Combo_",      "Cabinet_1x8_Combo_Modern_",
    "Cabinet_1x12_Combo_",           "Cabinet_1x12_Open_Modern_",
    "Cabinet_1x12_Open_Vintage_",    "Cabinet_2x12_Closed_Vintage_",
    "Cabinet_2x12_Open_Vintage_",    "Cabinet_4x10_Closed_Modern_",
    "Cabinet_4x10_Open_Vintage_",    "Cabinet_4x12_Closed_Vintage1_",
    "Cabinet_4x12_Closed_Modern1_",  "Cabinet_4x12_Closed_Modern2_",
    "Cabinet_4x12_Closed_Vintage2_", "Cabinet_1x15_Bass_Vintage_",
    "Cabinet_4x10_tw_Bass_",         "Cabinet_1x12_Bass_"};

}  // namespace

CabModule::CabModule(MAFInterface* facade, const std::string& name, Main* main, int chain)
    : StereoMacroModule(facade, name, main, main->GetDocument().GetCabModule(chain)),
      cab_(main->GetDocument().GetCabModule(chain)) {
  for (Parameter* p : {&cab_.CabinetModel, &cab_.MicDist, &cab_.MicAxis})
    Track(p->Changed(), [this](Parameter*) { SelectImpulses(); });
  SelectImpulses();
  Track(cab_.MicModel.Changed(), [this](Parameter*) { SelectImpulses(); });
  BindAmbience();
  AddParam(PathOf("Update"), cab_.Update);
}

// Cabinet 9, microphone 3, distance 0 and a non-zero axis give "Dynamic_57",
// "Cabinet_4x12_Closed_Vintage1_NearOff" and "Cabinet_4x12_Closed_Vintage1_Imped".
void CabModule::SelectImpulses() {
  const int cab = Truncated(cab_.CabinetModel);
  const int mic = Truncated(cab_.MicModel);
  if ((cab != 8 && cab != 9) || (mic != 2 && mic != 3)) return;
  MAFInterface* facade = GetFacade();
  facade->SetParameter(PathOf("Impulse0"), kMicLabels[mic]);
  const std::string prefix = kCabinetPrefixes[cab];
  const std::string label = prefix + (cab_.MicDist.GetValue() != 0.0f ? "Far" : "Near") +
                            (cab_.MicAxis.GetValue() != 0.0f ? "Off" : "Axis");
  // This impulse and the next are sent as raw values, so each label is first looked up in its own
  // parameter.
  facade->SetParameterRaw(PathOf("Impulse1"),
                          facade->FindParameterValue(PathOf("Impulse1"), label));
  facade->SetParameterRaw(PathOf("Impulse2"),
                          facade->FindParameterValue(PathOf("Impulse2"), prefix + "Imped"));
}

void CabModule::EnterNormal() {
  Module::EnterNormal();
  BindAmbience();
}
void CabModule::EnterMute() {
  Module::EnterMute();
  UnbindAmbience();
}
void CabModule::EnterBypass() {
  Module::EnterBypass();
  UnbindAmbience();
}
void CabModule::EnterStop() {
  Module::EnterStop();
  UnbindAmbience();
}

void CabModule::BindAmbience() {
  // Replaces the kept binding: repeated changes to Normal never leave two bindings sending.
  RemoveAdapter(ambience_);
  ambience_ = AddParamConverted(PathOf("Level_Ambience"), cab_.Ambience,
                                ConverterLinear(cab_.Ambience.GetRange()->GetMin(),
                                                cab_.Ambience.GetRange()->GetMax(), 0.0f, 127.0f));
  // UnbindAmbience has left 0 in the graph, and the document's level has to replace it without
  // waiting for the knob to move.
  static_cast<AdapterMAF*>(ambience_)->Sync();
}

void CabModule::UnbindAmbience() {
  // The binding goes before the 0 is sent; in the other order a document change in between could
  // write the level back.
  RemoveAdapter(ambience_);
  ambience_ = nullptr;
  GetFacade()->SetParameterRaw(PathOf("Level_Ambience"), 0.0f);
}

}  // namespace Vosk::VL2SPM::Engine
