/*
 * Binds the amp settings of one chain in the document to parameters of the signal graph. The
 * constructor sets up the fixed bindings first, then tracks the preamp model, the power-amp model
 * and the chain preset, and last runs both handlers once so that the graph gets the document's
 * current values. After that a preamp model change swaps the knob bindings held in gain_ and
 * volume_, while a power-amp or preset change sends the cabinets' depth again.
 */
#include "engine/module/units/AmpUnit.h"

#include "engine/document/Document.h"
#include "engine/models/amp/PowerAmpSet.h"
#include "engine/module/units/EngineMain.h"

namespace Vosk::VL2SPM::Engine {

using Application::DocView::ConverterLinear;
using Application::DocView::ConverterNorm;
using Application::DocView::ConverterPowNorm;

namespace {

// Indexed by the document's power-amp model number: UpdateCabinetDepth reads entries 2 and 4, so a
// key inserted before them would fetch another amp's depth.
constexpr const char* kPowerAmpKeys[] = {
    "FenderTwin",     "VoxAC30", "MarshallJcm800-50W", "MarshallJcm800-100W",
    "FenderTwin-50W", "Supro",   "SolidState"};
constexpr const char* kDsmLabels[] = {"Level0", "Level1"};

float RangeMin(const Parameter& p) { return p.GetRange()->GetMin(); }
float RangeMax(const Parameter& p) { return p.GetRange()->GetMax(); }

}  // namespace

float GetPowerAmpModelValue(const std::string&, const std::string& key) {
  return AudioEngine::VL2::Application::PowerAmpSet::ModelValue(key).value_or(0.0f);
}

AmpModule::AmpModule(MAFInterface* facade, const std::string& name, const std::string& cabA,
                     const std::string& cabB, Main* main, int chain)
    : MacroModule(facade, name, main, main->GetDocument().GetAmpModule(chain)),
      amp_(main->GetDocument().GetAmpModule(chain)),
      chain_(chain),
      cabA_(cabA),
      cabB_(cabB) {
  auto bix = [this, facade](const std::string& path, Parameter& p, int d1, int e1, int d2, int e2) {
    AddAdapter(new AdapterBIX(path, p, facade, d1, e1, d2, e2));
  };
  auto trim = [this, facade](const std::string& path, Parameter& trimming, Parameter& model, int m1,
                             int m2) {
    AddAdapter(new AdapterTrimmingBIX(path, trimming, model, facade, m1, m2));
  };
  // Each call gives two pairs, a document value followed by its engine value: preamp model 0 goes
  // with engine model 3, and 6 with 7.
  bix(PathOf("Model_Preamp"), amp_.PreAmpModel, 0, 3, 6, 7);
  bix(PathOf("EqModel_Preamp"), amp_.EqModel, 0, 3, 6, 1);
  bix(PathOf("Amp_Power"), amp_.PowerAmpModel, 4, 4, 2, 2);
  // The last two numbers repeat the document values of the model pairs above, 0 and 6 for the
  // preamp, 4 and 2 for the power amp, so the two groups must change together.
  trim(PathOf("GainPre_Preamp"), amp_.PreAmpPreGain, amp_.PreAmpModel, 0, 6);
  trim(PathOf("GainPost_Preamp"), amp_.PreAmpPostGain, amp_.PreAmpModel, 0, 6);
  trim(PathOf("GainPre_Power"), amp_.PowerAmpPreGain, amp_.PowerAmpModel, 4, 2);
  trim(PathOf("GainPost_Power"), amp_.PowerAmpPostGain, amp_.PowerAmpModel, 4, 2);
  trim(PathOf("PlateCurrentGain_Power"), amp_.PlateCurrentGain, amp_.PowerAmpModel, 4, 2);
  trim(PathOf("ScreenCurrentGain_Power"), amp_.ScreenCurrentGain, amp_.PowerAmpModel, 4, 2);
  trim(PathOf("Variac_Power"), amp_.Variac, amp_.PowerAmpModel, 4, 2);
  for (auto [knob, path] : {std::pair{&amp_.Bass, "Bass_Preamp"},
                            {&amp_.Mid, "Mid_Preamp"},
                            {&amp_.Treble, "Treble_Preamp"},
                            {&amp_.Presence, "Presence_Preamp"}})
    AddParamConverted(PathOf(path), *knob, ConverterNorm(RangeMin(*knob), RangeMax(*knob)));
  // The knob's whole range is mapped onto 0 to 0.2, so its middle sends 0.1.
  AddParamConverted(PathOf("Level_Reverb"), amp_.Reverb,
                    ConverterLinear(RangeMin(amp_.Reverb), RangeMax(amp_.Reverb), 0.0f, 0.2f));
  AddParamStatus(PathOf("Level_Meter"), amp_.Meter);
  AddParam(PathOf("Oversample_Preamp"), amp_.PreAmpOversampling);
  AddParam(PathOf("Oversample_Power"), amp_.PowerAmpOversampling);
  // The 2 is the length of kDsmLabels and must change with it.
  AddParamEnum(PathOf("DSM_Power"), amp_.DSMActive, kDsmLabels, 2);

  Track(amp_.PreAmpModel.Changed(), [this](Parameter* p) { OnPreAmpModelChanged(p); });
  Track(amp_.PowerAmpModel.Changed(), [this](Parameter* p) { UpdateCabinetDepth(p); });
  // The preset decides which amp sets cabinet B's depth, so it is sent again even though the model
  // is the same. The callback's own argument is the preset, hence the model is passed explicitly.
  Track(main->GetDocument().GetChain().Preset.Changed(),
        [this](Parameter*) { UpdateCabinetDepth(&amp_.PowerAmpModel); });
  OnPreAmpModelChanged(&amp_.PreAmpModel);
  UpdateCabinetDepth(&amp_.PowerAmpModel);
}

// Values other than 0 and 6 leave the present knob bindings in place; a unit built with such a
// value has neither knob bound until the model becomes 0 or 6.
void AmpModule::OnPreAmpModelChanged(Parameter* model) {
  const int value = Truncated(*model);
  if (value == 0)
    BindCleanKnobs();
  else if (value == 6)
    BindLeadKnobs();
}

// Gain has no binding with this preamp: gain_ is cleared so that a later removal does not use a
// stale pointer, and the preamp's volume gets a fixed 0.5.
void AmpModule::BindCleanKnobs() {
  RemoveAdapter(gain_);
  RemoveAdapter(volume_);
  gain_ = nullptr;
  volume_ = AddParamConverted(PathOf("Volume_Power"), amp_.Volume,
                              ConverterNorm(RangeMin(amp_.Volume), RangeMax(amp_.Volume)));
  GetFacade()->SetParameterRaw(PathOf("Volume_Preamp"), 0.5f);
}

// Volume keeps its path here but gets another converter, so the old binding must go first;
// otherwise two adapters would send different values to one parameter.
void AmpModule::BindLeadKnobs() {
  RemoveAdapter(gain_);
  RemoveAdapter(volume_);
  gain_ = AddParamConverted(PathOf("Gain_Preamp"), amp_.Gain,
                            ConverterNorm(RangeMin(amp_.Gain), RangeMax(amp_.Gain)));
  volume_ = AddParamConverted(PathOf("Volume_Power"), amp_.Volume,
                              ConverterPowNorm(0.5f, RangeMin(amp_.Volume), RangeMax(amp_.Volume)));
}

void AmpModule::UpdateCabinetDepth(Parameter* model) {
  const int value = Truncated(*model);
  // Also keeps the index below inside kPowerAmpKeys.
  if (value != 4 && value != 2) return;
  const float depth = GetPowerAmpModelValue(GetName(), kPowerAmpKeys[value]);
  const int preset = Truncated(GetMain()->GetDocument().GetChain().Preset);
  // Amp A sets cabinet B as well under presets 2 and 4, where Chain disables amp B but keeps
  // cabinet B running. After a change from preset 2 to 3, amp B's unit sends that depth instead.
  // Under 0 and 7 neither amp writes it, as cabinet B is disabled.
  if (chain_ == Document::ChainA) {
    GetFacade()->SetParameterRaw("Depth_" + cabA_, depth);
    if (preset == 2 || preset == 4) GetFacade()->SetParameterRaw("Depth_" + cabB_, depth);
  } else if (preset == 1 || preset == 3 || preset == 5 || preset == 6) {
    GetFacade()->SetParameterRaw("Depth_" + cabB_, depth);
  }
}

}  // namespace Vosk::VL2SPM::Engine
