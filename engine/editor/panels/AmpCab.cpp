/*
 * Builds the amp and cabinet panels of one chain and ties their widgets to the document's
 * parameters. Each constructor reads the current model number from the document, turns it into a
 * layout file name for the base class, and then looks up and binds the widgets of that layout. The
 * amp panel settles once, while it is built, which knobs take the disabled look, and Update later
 * feeds its meter. The cabinet panel works out its pictures again whenever a parameter they depend
 * on changes. Model numbers count from zero and match positions in the label lists, so reordering
 * a list means changing the switches too.
 */
#include <cmath>

#include "engine/editor/panels/Main.h"
#include "engine/editor/panels/Panels.h"

namespace Vosk::VL2SPM::GUI {

// The position of a label is the pre-amp model number that AmpLayoutFile and the AmpModule
// constructor test: "THD BiValve" is number 12 and gets AmpTHD.xml.
const std::vector<std::string>& PreAmpModelLabels() {
  static const std::vector<std::string> labels = {"American Tube Clean 1", "American Tube Clean 2",
                                                  "Modern Tube Lead",      "American Tube Vintage",
                                                  "Tube Vintage Combo",    "British Tube 30TB",
                                                  "British Tube Lead 1",   "British Tube Lead 2",
                                                  "Modern Hi Gain",        "Solid State Clean",
                                                  "Solid State Fuzz",      "Solid State Lead",
                                                  "THD BiValve",           "Bass PreAmp"};
  return labels;
}

// Numbered separately from the pre-amp list: "THD BiValve" is 10 here but 12 there, so a number
// from one list must not be used with the other.
const std::vector<std::string>& EqModelLabels() {
  static const std::vector<std::string> labels = {
      "American Tube Clean 1", "American Tube Clean 2", "Modern Tube Lead",
      "American Tube Vintage", "Tube Vintage Combo",    "British Tube 30TB",
      "British Tube Lead 1",   "British Tube Lead 2",   "Tube Lead",
      "Solid State Clean",     "THD BiValve",           "Bass EQ"};
  return labels;
}

const std::vector<std::string>& PowerAmpModelLabels() {
  static const std::vector<std::string> labels = {
      "100W 6L6", "Class A EL84",       "50W EL34",   "100W EL34",
      "50W 6L6",  "Single Ended Cl. A", "Solid State"};
  return labels;
}

// CabLayoutFile and CabPicturesFor take these positions as their cabinet number c, so a label
// inserted in the middle would shift the layout and speaker picture of those after it.
const std::vector<std::string>& CabinetModelLabels() {
  static const std::vector<std::string> labels = {
      "1x6 Small Combo",      "1x8 Combo Modern",     "1x12 Combo",          "1x12 Open Modern",
      "1x12 Open Vintage",    "2x12 Closed Vintage",  "2x12 Open Vintage",   "4x10 Closed Modern",
      "4x10 Open Vintage",    "4x12 Closed Vintage1", "4x12 Closed Modern1", "4x12 Closed Modern2",
      "4x12 Closed Vintage2", "1x15 Bass Vintage",    "4x10+tw Bass",        "1x12 Bass"};
  return labels;
}

const std::vector<std::string>& MicModelLabels() {
  static const std::vector<std::string> labels = {"Condenser 87", "Condenser 84", "Condenser 414",
                                                  "Dynamic 57",   "Dynamic 421",  "Dynamic 441"};
  return labels;
}

// Models without a case of their own, 8 to 11 and 13, share the standard layout, and so does a
// number outside the list.
std::string AmpLayoutFile(int m) {
  switch (m) {
    case 0:
    case 1:
      return "AmpFender.xml";
    case 2:
      return "AmpMesa.xml";
    case 3:
      return "AmpBassman.xml";
    case 4:
      return "AmpSupro.xml";
    case 5:
      return "AmpVox.xml";
    case 6:
    case 7:
      return "AmpMarshall.xml";
    case 12:
      return "AmpTHD.xml";
    default:
      return "AmpStandard.xml";
  }
}

// Cabinets 3 and 13 to 15 fall to the standard layout, as does a number outside the list.
std::string CabLayoutFile(int c) {
  switch (c) {
    case 0:
    case 4:
    case 8:
      return "CabSReverb.xml";
    case 1:
    case 11:
      return "CabMesa.xml";
    case 2:
    case 5:
    case 7:
    case 9:
    case 10:
    case 12:
      return "CabMarshall.xml";
    case 6:
      return "CabVox.xml";
    default:
      return "CabStandard.xml";
  }
}

// Starts from the small-cabinet picture and replaces speaker state and microphone position
// together for larger ones, so the microphone stays matched to its speaker. Cabinet 9 with
// microphone 3 and both switches on gives speaker state 2, microphone state 0 + 6 = 6, and
// position 545 + 50 = 595 by 310.
CabPictures CabPicturesFor(int c, int m, bool micAxis, bool micDist) {
  CabPictures p{0, 0, 385, 200};
  if (c == 5 || c == 6) {
    p = {1, 0, 535, 200};
  } else if ((c >= 7 && c <= 12) || c == 14) {
    p = {2, 0, 545, 310};
  }
  // The picture states hold the last three microphones first, so model 0 maps to state 3 and model
  // 3 to state 0. A model outside 0 to 5 would overrun the table and takes state 0 instead.
  static const unsigned kMicStates[6] = {3, 4, 5, 0, 1, 2};
  p.micState = (m >= 0 && m < 6) ? kMicStates[m] : 0;
  // The distance switch selects a second set of six pictures, states 6 to 11, so it has to be
  // added after the table lookup.
  if (micDist) p.micState += 6;
  if (micAxis) p.micX += 50;
  return p;
}

// The layout name is worked out before doc_ exists, because the base class is constructed first;
// that is why it goes through main instead of doc_. The choice is made once: nothing in this class
// loads another layout when the pre-amp model changes later.
AmpModule::AmpModule(Document::ChainID chain, Main* main, Widget* root)
    : Module(chain, Document::ModuleAmp, main, root,
             AmpLayoutFile(static_cast<int>(
                 main->GetDocument()->GetAmpModule(chain).PreAmpModel.GetValue()))),
      meter_(nullptr),
      doc_(main->GetDocument()->GetAmpModule(chain)) {
  BindCheckBox("BypassSwitch", doc_.Bypass);
  BindCheckBox("BypassLed", doc_.Bypass);
  BindCheckBox("EqMatchSwitch", doc_.EqMatch);
  BindCheckBox("EqMatchLed", doc_.EqMatch);
  BindCheckBox("PowerAmpMatchSwitch", doc_.PowerAmpMatch);
  BindCheckBox("PowerAmpMatchLed", doc_.PowerAmpMatch);
  BindKnob("GainKnob", doc_.Gain);
  BindKnob("BassKnob", doc_.Bass);
  BindKnob("MidKnob", doc_.Mid);
  BindKnob("TrebleKnob", doc_.Treble);
  BindKnob("PresenceKnob", doc_.Presence);
  BindKnob("ReverbKnob", doc_.Reverb);
  BindKnob("VolumeKnob", doc_.Volume);
  // The tubes share the Volume parameter with the volume knob, so they are one more view of it and
  // hold no value of their own.
  for (const char* tube : {"Tube1", "Tube2", "Tube3", "Tube4"}) BindKnob(tube, doc_.Volume);
  BindCheckBox("Grid", main->AmpGrid(chain));
  meter_ = Layout().GetKnob("Meter");
  // The range is in decibels, matching what Update computes.
  meter_->SetMinValue(-25.0f);
  meter_->SetMaxValue(0.0f);
  // The value text is optional; without it the knobs still work and only the readout is left out.
  if (W::StaticText* text = main->GetSelectedValueText()) {
    for (Parameter* p : {&doc_.Gain, &doc_.Bass, &doc_.Mid, &doc_.Treble, &doc_.Presence,
                         &doc_.Reverb, &doc_.Volume})
      AddStaticTextValue(text, *p, 1, "");
  }
  AddModelSelector(doc_.PreAmpModel, "Pre", PreAmpModelLabels());
  AddModelSelector(doc_.EqModel, "Eq", EqModelLabels());
  AddModelSelector(doc_.PowerAmpModel, "PowerAmp", PowerAmpModelLabels());

  const int m = static_cast<int>(doc_.PreAmpModel.GetValue());
  // For these models the live gain knob gives way to its disabled twin. Model 6 is not among them,
  // although the block below hides its gain as well.
  const bool fixedGain = m == 0 || m == 1 || m == 3 || m == 4 || m == 5 || m == 9 || m == 12;
  W::Knob* gain = Layout().GetKnob("GainKnob");
  W::Knob* gainDisabled = Layout().GetKnob("GainDisabledKnob");
  if (fixedGain) {
    gain->Hide();
    gainDisabled->Show();
  } else {
    gain->Show();
    gainDisabled->Hide();
  }
  // Has to follow the gain choice above: for model 6 that choice has just shown the live gain
  // knob, and the loop here hides it again. Volume is not in the loop and stays adjustable.
  if (m == 0 || m == 6) {
    // These models voice the tone controls themselves: the knobs show the fixed values in the
    // disabled look.
    BindKnob("GainDisabledKnob", doc_.Gain);
    BindKnob("BassDisabledKnob", doc_.Bass);
    BindKnob("MidDisabledKnob", doc_.Mid);
    BindKnob("TrebleDisabledKnob", doc_.Treble);
    BindKnob("ReverbDisabledKnob", doc_.Reverb);
    BindKnob("PresenceDisabledKnob", doc_.Presence);
    for (const std::string name : {"Gain", "Bass", "Mid", "Treble", "Presence", "Reverb"}) {
      Layout().GetKnob(name + "Knob")->Hide();
      Layout().GetKnob(name + "DisabledKnob")->Show();
    }
  }
}

void AmpModule::Update() {
  const float x = doc_.Meter.GetValue();
  meter_->SetValue(20.0f * std::log10(x));
}

// As in the amp panel, the layout is fixed at construction from the document's current model,
// while the speaker and microphone pictures keep following the parameters afterwards.
CabModule::CabModule(Document::ChainID chain, Main* main, Widget* root)
    : Module(chain, Document::ModuleCabinet, main, root,
             CabLayoutFile(static_cast<int>(
                 main->GetDocument()->GetCabModule(chain).CabinetModel.GetValue()))),
      doc_(main->GetDocument()->GetCabModule(chain)),
      speaker_(nullptr),
      mic_(nullptr) {
  Layout().GetCheckBox("MicAxisSwitch")->Disable();
  Layout().GetCheckBox("MicDistSwitch")->Disable();
  Layout().GetSlider("AmbienceSlider")->Disable();
  BindCheckBox("BypassSwitch", doc_.Bypass);
  BindCheckBox("BypassLed", doc_.Bypass);
  BindCheckBox("CabinetMatchSwitch", doc_.CabinetMatch);
  BindCheckBox("CabinetMatchLed", doc_.CabinetMatch);
  BindCheckBox("MicAxisSwitch", doc_.MicAxis);
  BindCheckBox("MicDistSwitch", doc_.MicDist);
  BindSlider("AmbienceSlider", doc_.Ambience);
  BindCheckBox("Grid", main->CabGrid(chain));
  // These four are exactly the inputs of CabPicturesFor; a new input there needs tracking here, or
  // the pictures would go stale.
  for (Parameter* p : {&doc_.CabinetModel, &doc_.MicModel, &doc_.MicAxis, &doc_.MicDist})
    Track(p->Changed(), [this](Parameter*) { UpdatePictures(); });
  AddModelSelector(doc_.CabinetModel, "Cabinet", CabinetModelLabels());
  AddModelSelector(doc_.MicModel, "Mic", MicModelLabels());
  speaker_ = Layout().GetMultiStateButton("Speaker");
  mic_ = Layout().GetMultiStateButton("Mic");
  // Shows the current state once, since the handlers above run only on a change.
  UpdatePictures();
  if (W::StaticText* text = main->GetSelectedValueText())
    AddStaticTextValue(text, doc_.Ambience, 2, "");
}

// The handlers are registered before the two buttons are looked up, so the null test covers a
// change that arrives in between; the constructor's own call then catches up.
void CabModule::UpdatePictures() {
  if (speaker_ == nullptr || mic_ == nullptr) return;
  const CabPictures p = CabPicturesFor(
      static_cast<int>(doc_.CabinetModel.GetValue()), static_cast<int>(doc_.MicModel.GetValue()),
      doc_.MicAxis.GetValue() != 0.0f, doc_.MicDist.GetValue() != 0.0f);
  speaker_->SetState(p.speakerState);
  mic_->SetState(p.micState);
  mic_->SetPosition({p.micX, p.micY});
}

}  // namespace Vosk::VL2SPM::GUI
