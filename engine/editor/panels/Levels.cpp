// The tuner's module panel, the lower strip's mini tuner, and the input and output strips.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/editor/panels/Main.h"
#include "engine/editor/panels/Panels.h"

namespace Vosk::VL2SPM::GUI {

namespace {

const char* const kLevelNoteNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                         "F#", "G",  "G#", "A",  "A#", "B"};

// Truncates rather than rounds, so 9.7 still reads "A". A value outside 0 to 11 gives an empty
// text instead of reading past the table.
const char* LevelNoteName(float note) {
  const int n = static_cast<int>(note);
  return n >= 0 && n < 12 ? kLevelNoteNames[n] : "";
}

bool LevelTunerHidden(Document::TunerModule& tuner) {
  return tuner.DisplayOff.GetValue() == 1.0f || tuner.Bypass.GetValue() == 1.0f;
}

// Two below the -60 where MeterDisplay's curve starts, so silence and levels under -60 dB rest
// lower than a signal of exactly -60 dB.
constexpr float kMeterFloor = -62.0f;

// The knob that only shows a value: the range comes from the code, not the layout.
W::Knob* LevelMeter(W::LayoutManager& layout, const char* name) {
  W::Knob* meter = layout.GetKnob(name);
  meter->SetMinValue(kMeterFloor);
  meter->SetMaxValue(0.0f);
  return meter;
}

}  // namespace

// Bends -60..0 dB so that the loud end gets more of the travel. The ends stay put, and k (about
// 6.58) is the power that turns 0.9 into 0.5, which puts -6 dB halfway: 54 / 60 = 0.9 gives 60 *
// 0.5 - 60 = -30. Callers must keep dB at -60 or above, as a negative base with this exponent
// gives NaN.
float MeterDisplay(float dB) {
  static const float k = std::log10(0.5f) / std::log10(0.9f);
  return 60.0f * std::pow((dB + 60.0f) / 60.0f, k) - 60.0f;
}

// Writes a sign and at least two digits: 5 gives "+05", -12 gives "-12". The cast drops the
// fraction towards zero, so -0.7 shows as "+00".
std::string CentsText(float cents) {
  char text[16];
  std::snprintf(text, sizeof text, "%+03d", static_cast<int>(cents));
  return text;
}

TunerModule::TunerModule(Main* main, Widget* root)
    : Module(static_cast<Document::ChainID>(0), Document::ModuleTuner, main, root, "Tuner.xml"),
      tuner_(main->GetDocument()->GetTunerModule()),
      light_(Layout().GetKnob("Light")),
      note_(Layout().GetStaticText("TuneLabel")),
      cents_(Layout().GetStaticText("CentsLabel")),
      reference_(Layout().GetEditText("TuneReference")),
      lamps_{Layout().GetCheckBox("ArrowLeft"), Layout().GetCheckBox("ArrowRight"),
             Layout().GetCheckBox("TunerPointer")} {
  light_->SetMinValue(-50.0f);
  light_->SetMaxValue(50.0f);
  BindCheckBox("BypassSwitch", tuner_.Bypass);
  BindCheckBox("MuteSwitch", tuner_.Mute);
  // Return and loss of focus both enter the text, so an edit counts even without Return; Escape
  // brings back the stored value.
  Track(reference_->focusGained, [this](Widget*) { OnReferenceFocus(); });
  Track(reference_->focusLost, [this](Widget*) { OnReferenceEntered(); });
  Track(reference_->Return, [this](W::EditText*) { OnReferenceEntered(); });
  Track(reference_->Escape, [this](W::EditText*) { OnReferenceCancelled(); });
  // Room for three digits, the point and two decimals, as in "440.00"; a sign or an exponent
  // cannot be typed.
  reference_->SetMaxLength(6);
  reference_->SetAllowedChars("0123456789.");
  ShowReference();
}

void TunerModule::ShowReference() {
  reference_->SetText(Application::DocView::FixedText(tuner_.Reference.GetValue(), 2));
}

// Puts the caret before the last character: in "440.00" it stands between the two final zeros.
void TunerModule::OnReferenceFocus() {
  reference_->CaretToEnd();
  reference_->CaretLeft();
}

void TunerModule::OnReferenceEntered() {
  // Read as the C library reads in the "C" locale, whatever the process's locale says.
  const std::string& text = reference_->GetText();
  float value = 0.0f;
  // Empty text or a lone point fails to parse and becomes 0, which the range test below turns
  // away. Parsing stops at the first character that does not fit, so "441.5." counts as 441.5.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) value = 0;
  if (value >= 425.0f && value <= 455.0f) tuner_.Reference.SetValue(value, true);
  // Runs for accepted and refused entries alike: after 500 the field goes back to the value still
  // stored.
  ShowReference();
}

void TunerModule::OnReferenceCancelled() { ShowReference(); }

void TunerModule::Update() {
  Widget* shown[] = {light_, note_, cents_, lamps_[0], lamps_[1], lamps_[2]};
  if (LevelTunerHidden(tuner_)) {
    for (Widget* w : shown) w->Hide();
    return;
  }
  const float d = tuner_.Deviation.GetValue();
  light_->SetValue(d * 50.0f);
  // 0.04 of deviation is 2 units on the light's -50..50 scale. Both arrows and the pointer light
  // together when in tune and go dark together otherwise.
  const bool inTune = d >= -0.04f && d <= 0.04f;
  for (W::CheckBox* lamp : lamps_) lamp->SetChecked(inTune);
  note_->SetText(LevelNoteName(tuner_.Note.GetValue()));
  cents_->SetText(CentsText(tuner_.Cents.GetValue()));
  for (Widget* w : shown) w->Show();
}

MiniTuner::MiniTuner(Main* main, Widget* parent, Clock clock)
    : Panel(main, parent, "MiniTuner.xml"),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      tuner_(main->GetDocument()->GetTunerModule()),
      light_(Layout().GetKnob("Light")),
      note_(Layout().GetStaticText("TuneLabel")),
      pointer_(Layout().GetCheckBox("TunerPointer")) {
  light_->SetMinValue(-50.0f);
  light_->SetMaxValue(50.0f);
  // Units the light may move in a second: twice its range of 100, so 200, and a sweep from end to
  // end takes half a second.
  rate_ = (light_->GetMaxValue() - light_->GetMinValue()) * 2.0f;
  // Without a starting time the first Update would count from the clock's epoch and jump straight
  // to the target.
  lastTick_ = Now();
}

// Seconds as double, because Update subtracts two of them: at 100000 s a float could only step by
// about 0.008 s.
double MiniTuner::Now() const {
  return std::chrono::duration<double>(clock_().time_since_epoch()).count();
}

void MiniTuner::Update() {
  const double t = Now();
  Widget* shown[] = {light_, note_, pointer_};
  if (LevelTunerHidden(tuner_)) {
    for (Widget* w : shown) w->Hide();
  } else {
    const float target = tuner_.Cents.GetValue();
    // 0.05 s after the last tick the step is 10 units, so a light at 0 with its target at 25 goes
    // to 10, 20, 25. The min and max below stop it at the target however long the gap was.
    const auto step = static_cast<float>((t - lastTick_) * rate_);
    if (target > shown_)
      shown_ = std::min(shown_ + step, target);
    else
      shown_ = std::max(shown_ - step, target);
    light_->SetValue(shown_);
    // Follows the gliding light, not the raw cents, so the pointer lights only once the light
    // itself is within 2 of the centre.
    pointer_->SetChecked(shown_ >= -2.0f && shown_ <= 2.0f);
    note_->SetText(LevelNoteName(tuner_.Note.GetValue()));
    for (Widget* w : shown) w->Show();
  }
  // Also while hidden, so the time spent hidden is never glided through at once.
  lastTick_ = t;
}

Input::Input(Main* main, Widget* parent, W::StaticText* readout)
    : Panel(main, parent, "Input.xml"), input_(main->GetDocument()->GetInput()) {
  BindKnob("InputKnob", input_.InputGain);
  BindKnob("GateThresholdKnob", input_.GateThreshold);
  BindKnob("GateReleaseKnob", input_.GateRelease);
  meter_ = LevelMeter(Layout(), "InMeter");
  // Without a readout the knobs still work; only their value texts are left out.
  if (readout != nullptr) {
    AddStaticTextValuedB(readout, input_.InputGain, 1);
    AddStaticTextValuedB(readout, input_.GateThreshold, 1);
    AddStaticTextValue(readout, input_.GateRelease, 1, "ms");
  }
  gateLed_ = Layout().GetCheckBox("GateLed");
}

void Input::Update() {
  const float level = input_.InputLevelMeter.GetValue();
  // Amplitude to dB: 1.0 is 0 dB and 0.5 about -6 dB. Zero has no finite logarithm and goes
  // straight to the floor.
  const float dB = level > 0.0f ? 20.0f * std::log10(level) : kMeterFloor;
  meter_->SetValue(dB < -60.0f ? kMeterFloor : MeterDisplay(dB));
  gateLed_->SetChecked(input_.GateStatus.GetValue() != 0.0f);
}

Output::Output(Main* main, Widget* parent, W::StaticText* readout)
    : Panel(main, parent, "Output.xml"),
      output_(main->GetDocument()->GetOutput()),
      readout_(readout) {
  BindKnob("MasterKnob", output_.Master);
  Track(main->selectionChanged, [this](int chain, int module) { OnSelection(chain, module); });
  // The signal only tells of later changes, so the present selection is applied by hand. This
  // relies on readout_ being set already.
  OnSelection(main->GetSelectedChain(), main->GetSelectedModule());
  meter_ = LevelMeter(Layout(), "OutMeter");
  if (readout_ != nullptr) AddStaticTextValuedB(readout_, output_.Master, 1);
  clipLed_ = Layout().GetCheckBox("ClipLed");
  Track(Layout().GetButton("ClipButton")->Clicked,
        [this](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) { OnClipReset(); });
}

void Output::OnSelection(int chain, int module) {
  // The old bindings go first, or the one volume knob would stay tied to the module just left.
  // Clearing the pointers keeps a later selection from removing the same adapter twice.
  for (Application::DocView::Adapter** a : {&panKnob_, &volumeKnob_, &panText_, &volumeText_}) {
    RemoveAdapter(*a);
    *a = nullptr;
  }
  if (module == 0) return;
  Document::Module& m = GetDocumentMain().GetModule(chain, module);
  auto* macro = dynamic_cast<Document::MacroModule*>(&m);
  if (macro == nullptr) return;
  volumeKnob_ = BindKnob("VolumeKnob", macro->OutputVolume);
  if (readout_ != nullptr) volumeText_ = AddStaticTextValuedB(readout_, macro->OutputVolume, 1);
  // Pan needs both one of these two modules and the stereo type; otherwise just the volume stays
  // bound.
  if (module != Document::ModuleCabinet && module != Document::ModuleRack) return;
  auto* stereo = dynamic_cast<Document::StereoMacroModule*>(&m);
  if (stereo == nullptr) return;
  panKnob_ = BindKnob("PanKnob", stereo->OutputPan);
  if (readout_ != nullptr) panText_ = AddStaticTextValuePan(readout_, stereo->OutputPan, 50.0f, 1);
}

void Output::OnClipReset() { clipLed_->SetChecked(false); }

void Output::Update() {
  const float l = output_.OutputLevelMeterL.GetValue();
  const float r = output_.OutputLevelMeterR.GetValue();
  const float dBL = l == 0.0f ? -60.0f : 20.0f * std::log10(l);
  const float dBR = r == 0.0f ? -60.0f : 20.0f * std::log10(r);
  // The meter shows the mean of both sides. When both are silent the logarithm is minus infinity,
  // which fails the next test and lands on the floor.
  const float m = 20.0f * std::log10((l + r) / 2.0f);
  meter_->SetValue(m >= -60.0f ? MeterDisplay(m) : kMeterFloor);
  // Each side is judged alone: 1.2 left and 0 right is +1.6 dB and lights the lamp, though the
  // mean reads -4.4 dB. Quieter ticks leave it lit until OnClipReset.
  if (std::max(dBL, dBR) > 0.0f) clipLed_->SetChecked(true);
}

}  // namespace Vosk::VL2SPM::GUI
