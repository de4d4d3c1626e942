/*
 * Connects widgets to Parameters and builds the widgets of a view from its layout document. A
 * Parameter's change signal leads to the adapter's Refresh, which updates the widget, while a
 * widget's own signal leads to a handler that writes the Parameter with notification. Knob, slider
 * and check box work in both directions and use two flags to stop a change from echoing back. Text
 * adapters only display, and the menu and step button only write. UnitGUI looks widgets up by name
 * in its layout and hands each new adapter to the base view, which owns it.
 */
#include "engine/document/gui/UnitGUI.h"

#include <cmath>
#include <locale>
#include <sstream>

#include <tinyxml.h>

namespace Vosk::Application::DocView {

std::string FixedText(double value, int decimals) {
  std::ostringstream out;
  // The classic locale must be set before the number is written, since a stream otherwise starts
  // with the global locale and could write 7,5 or group thousands.
  out.imbue(std::locale::classic());
  out.setf(std::ios::fixed, std::ios::floatfield);
  // A negative digit count is taken as zero, so 7.6 then reads "8".
  out.precision(decimals < 0 ? 0 : decimals);
  out << value;
  return out.str();
}

AdapterGUI::AdapterGUI(Parameter& parameter) : Adapter(parameter) {
  // Refresh is virtual, so this one connection serves every subclass. Those that do not override
  // it, the menu and the step button, get the empty base version and do not follow the Parameter.
  Track(parameter.Changed(), [this](Parameter*) { Refresh(); });
}

AdapterStaticTextValue::AdapterStaticTextValue(StaticText* text, Parameter& parameter, int decimals,
                                               const std::string& unit)
    : AdapterGUI(parameter), text_(text), decimals_(decimals), unit_(unit) {}

// With two decimals and the unit "ms", 7.5 reads "7.50ms". The constructor writes no text, so the
// label keeps what it had until the first change or an explicit Refresh.
void AdapterStaticTextValue::Refresh() {
  if (IsBlocked()) return;
  text_->SetText(FixedText(GetParameter()->GetValue(), decimals_) + unit_);
}

AdapterStaticTextValuedB::AdapterStaticTextValuedB(StaticText* text, Parameter& parameter,
                                                   int decimals)
    : AdapterGUI(parameter), text_(text), decimals_(decimals) {}

void AdapterStaticTextValuedB::Refresh() {
  if (IsBlocked()) return;
  const float value = GetParameter()->GetValue();
  // The logarithm has no finite value at zero and none at all below it, so anything under 1e-10,
  // which is -200 dB, gets a fixed text.
  if (value < 1e-10f) {
    text_->SetText("-Inf");
    return;
  }
  // The value is a linear gain: 0.5 gives 20 * log10(0.5) = -6.02, shown as "-6.0dB" with one
  // decimal.
  text_->SetText(FixedText(20.0 * std::log10(value), decimals_) + "dB");
}

AdapterStaticTextValuePan::AdapterStaticTextValuePan(StaticText* text, Parameter& parameter,
                                                     float scale, int decimals)
    : AdapterGUI(parameter), text_(text), scale_(scale), decimals_(decimals) {}

void AdapterStaticTextValuePan::Refresh() {
  if (IsBlocked()) return;
  const Parameter& p = *GetParameter();
  const float min = p.GetRange()->GetMin(), max = p.GetRange()->GetMax();
  // Maps the Parameter's range onto -scale to +scale, so the range must have some width. With a
  // range of 0 to 1 and a scale of 50, 0.75 gives 0.75 * 100 - 50 = 25, shown as "25.0R", and 0.25
  // gives -25, shown as "25.0L".
  const float e = (p.GetValue() - min) * scale_ * 2.0f / (max - min) - scale_;
  if (e == 0.0f)
    text_->SetText("C");
  else if (e > 0.0f)
    text_->SetText(FixedText(e, decimals_) + "R");
  else
    text_->SetText(FixedText(0.0f - e, decimals_) + "L");
}

AdapterMenu::AdapterMenu(Menu* menu, Parameter& parameter) : AdapterGUI(parameter), menu_(menu) {
  Track(menu->Selection, [this](Menu* m, int index) { OnSelection(m, index); });
}

void AdapterMenu::OnSelection(Menu* menu, int index) {
  if (IsBlocked()) return;
  const auto& items = menu->Items();
  // An index the menu does not hold chooses nothing.
  if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return;
  // The Parameter receives the value stored in the item, not the item's position, so items can be
  // reordered without changing what they select.
  GetParameter()->SetValue(static_cast<float>(items[static_cast<std::size_t>(index)].value), true);
}

// The knob works on the normalized scale of 0 to 1, whatever the Parameter's own range. Its signal
// is connected last, so setting the limits and the starting value here cannot write back into the
// Parameter.
AdapterKnob::AdapterKnob(Knob* knob, Parameter& parameter) : AdapterGUI(parameter), knob_(knob) {
  knob->SetMinValue(0.0f);
  knob->SetMaxValue(1.0f);
  knob->SetDefaultValue(parameter.GetDefaultNormalized());
  knob->SetValue(parameter.GetNormalized());
  Track(knob->ValueChanged, [this](Knob*, float v) { OnValue(v); });
}

// Does nothing while OnValue is writing, because that change came from the knob itself. Otherwise
// the flag set around SetValue makes OnValue ignore the signal the knob sends in reply, so a
// converted and rounded value is not written back over the exact one.
void AdapterKnob::Refresh() {
  if (IsBlocked() || updatingParameter_) return;
  refreshingWidget_ = true;
  knob_->SetValue(GetParameter()->GetNormalized());
  refreshingWidget_ = false;
}

// The mirror of Refresh: the Parameter notifies its listeners inside SetNormalized, and the flag
// keeps this adapter's own Refresh from moving the knob during the user's change.
void AdapterKnob::OnValue(float value) {
  if (IsBlocked() || refreshingWidget_) return;
  updatingParameter_ = true;
  GetParameter()->SetNormalized(value, true);
  updatingParameter_ = false;
}

// Follows the knob's order: limits, default and value first, and the signal connection last.
AdapterSlider::AdapterSlider(Slider* slider, Parameter& parameter)
    : AdapterGUI(parameter), slider_(slider) {
  slider->SetMinValue(0.0f);
  slider->SetMaxValue(1.0f);
  slider->SetDefaultValue(parameter.GetDefaultNormalized());
  slider->SetValue(parameter.GetNormalized());
  Track(slider->ValueChanged, [this](Slider*, float v) { OnValue(v); });
}

// Uses the same pair of flags as the knob, so a change made on either side crosses over once.
void AdapterSlider::Refresh() {
  if (IsBlocked() || updatingParameter_) return;
  refreshingWidget_ = true;
  slider_->SetValue(GetParameter()->GetNormalized());
  refreshingWidget_ = false;
}

void AdapterSlider::OnValue(float value) {
  if (IsBlocked() || refreshingWidget_) return;
  updatingParameter_ = true;
  GetParameter()->SetNormalized(value, true);
  updatingParameter_ = false;
}

AdapterCheckBox::AdapterCheckBox(CheckBox* box, Parameter& parameter)
    : AdapterGUI(parameter), box_(box) {
  box->SetChecked(parameter.GetValue() != 0.0f);
  Track(box->Toggled, [this](CheckBox*, bool b) { OnToggled(b); });
}

// Any normalized value other than zero shows as checked, while OnToggled writes only the two ends,
// 0 and 1.
void AdapterCheckBox::Refresh() {
  if (IsBlocked() || updatingParameter_) return;
  refreshingWidget_ = true;
  box_->SetChecked(GetParameter()->GetNormalized() != 0.0f);
  refreshingWidget_ = false;
}

void AdapterCheckBox::OnToggled(bool checked) {
  if (IsBlocked() || refreshingWidget_) return;
  updatingParameter_ = true;
  GetParameter()->SetNormalized(checked ? 1.0f : 0.0f, true);
  updatingParameter_ = false;
}

AdapterButtonInc::AdapterButtonInc(AbstractButton* button, Parameter& parameter, float step)
    : AdapterGUI(parameter), button_(button), step_(step) {
  Track(button->Clicked, [this](AbstractButton*, const GUI::BasicPoint<int>&) {
    if (IsBlocked()) return;
    Parameter& p = *GetParameter();
    // The sum is not checked here; limiting it is left to SetValue. At 3 in a range of 0 to 3, a
    // step of 1 changes nothing and notifies nobody. A negative step counts down.
    p.SetValue(p.GetValue() + step_, true);
  });
}

AdapterStaticText::AdapterStaticText(StaticText* text, Parameter& parameter,
                                     const std::map<int, std::string>& texts)
    : AdapterGUI(parameter), text_(text), texts_(texts) {
  // Shows the right text from the start, unlike the number read-outs. A virtual call made here
  // reaches this class's own Refresh, which needs the text and table already stored by the
  // initializers.
  Refresh();
}

void AdapterStaticText::Refresh() {
  if (IsBlocked()) return;
  // A value without an entry shows nothing; the lookup does not grow the table, so a refresh
  // from the audio thread never allocates.
  const auto found = texts_.find(static_cast<int>(GetParameter()->GetValue()));
  // The cast above drops the fraction, so 1.7 finds the entry for 1.
  text_->SetText(found != texts_.end() ? found->second : std::string());
}

// Both early returns leave the layout null, which Layout() turns into lookups that throw. They
// come before a document is held, so each successful Acquire is matched by the Release at the end,
// after the layout has been built.
UnitGUI::UnitGUI(GUI::Widget* parent, Res::CachedProvider* provider, const std::string& layoutName)
    : provider_(provider), layoutName_(layoutName) {
  if (provider == nullptr) return;
  TiXmlDocument* document = provider->Documents().Acquire(layoutName);
  if (document == nullptr) return;
  layout_ = new LayoutManager(document, parent, &provider->Images(), &provider->Fonts());
  provider->Documents().Release(document);
}

UnitGUI::~UnitGUI() {
  // The adapters belong to the base class, whose destructor runs after this body, so an adapter's
  // destructor must not count on the layout still being there.
  delete layout_;
  layout_ = nullptr;
}

LayoutManager& UnitGUI::Layout() const {
  // One empty manager is shared by all views without a layout, which lets the Bind methods fail by
  // exception instead of following a null pointer.
  static LayoutManager empty(nullptr, nullptr, nullptr, nullptr);
  return layout_ != nullptr ? *layout_ : empty;
}

AdapterKnob* UnitGUI::BindKnob(const std::string& name, Parameter& parameter) {
  // The lookup throws before the adapter is constructed, so a failed bind adds nothing to the
  // view. The other Bind methods follow the same pattern.
  return Keep(new AdapterKnob(Layout().GetKnob(name), parameter));
}

AdapterSlider* UnitGUI::BindSlider(const std::string& name, Parameter& parameter) {
  return Keep(new AdapterSlider(Layout().GetSlider(name), parameter));
}

AdapterCheckBox* UnitGUI::BindCheckBox(const std::string& name, Parameter& parameter) {
  return Keep(new AdapterCheckBox(Layout().GetCheckBox(name), parameter));
}

AdapterButtonInc* UnitGUI::BindButtonInc(const std::string& name, Parameter& parameter,
                                         float step) {
  return Keep(new AdapterButtonInc(Layout().GetButton(name), parameter, step));
}

AdapterStaticText* UnitGUI::BindStaticText(const std::string& name, Parameter& parameter,
                                           const std::map<int, std::string>& texts) {
  return Keep(new AdapterStaticText(Layout().GetStaticText(name), parameter, texts));
}

AdapterMenu* UnitGUI::BindMenu(const std::string& name, Parameter& parameter) {
  return Keep(new AdapterMenu(Layout().GetMenu(name), parameter));
}

// Takes the widget directly, as the methods below do, so it needs no layout and cannot fail on a
// name.
AdapterMenu* UnitGUI::AddMenuAdapter(Menu* menu, Parameter& parameter) {
  return Keep(new AdapterMenu(menu, parameter));
}

AdapterStaticTextValue* UnitGUI::AddStaticTextValue(StaticText* text, Parameter& parameter,
                                                    int decimals, const std::string& unit) {
  return Keep(new AdapterStaticTextValue(text, parameter, decimals, unit));
}

AdapterStaticTextValuedB* UnitGUI::AddStaticTextValuedB(StaticText* text, Parameter& parameter,
                                                        int decimals) {
  return Keep(new AdapterStaticTextValuedB(text, parameter, decimals));
}

AdapterStaticTextValuePan* UnitGUI::AddStaticTextValuePan(StaticText* text, Parameter& parameter,
                                                          float scale, int decimals) {
  return Keep(new AdapterStaticTextValuePan(text, parameter, scale, decimals));
}

}  // namespace Vosk::Application::DocView
