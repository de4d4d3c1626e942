/*
 * Builds the section documents and keeps their dependent parts in step with the parameters.
 * Constructors register parameters by name, then track changes: a stomp or rack choice replaces
 * the slot's child document, a preamp model sets the tone knobs, and shared preferences are copied
 * into local switches. Classes that track something call UntrackAll in their destructors, before
 * the members their listeners use are destroyed. A slot document is announced through
 * SlotGoingAway before it is deleted, so listeners must let go of it during that signal.
 */
#include "engine/document/Sections.h"

#include <tinyxml.h>

#include <cmath>
#include <string>

namespace Vosk::VL2SPM::Document {

using namespace Application::DocView;

namespace {

// Copies the current value at once, then follows later changes in one direction: writing target
// does not alter source. The listener holds target by reference, so the owner must untrack before
// target is destroyed.
void Mirror(Trackable& owner, Parameter& source, Parameter& target) {
  target.SetValue(source.GetValue(), true);
  owner.Track(source.Changed(), [&target](Parameter* p) { target.SetValue(p->GetValue(), true); });
}

// Drops any fraction, so 2.9 selects index 2.
int Choice(const Parameter& p) { return static_cast<int>(std::trunc(p.GetValue())); }

}  // namespace

TunerModule::TunerModule() {
  AddParameter("DisplayOff", DisplayOff, 0.0f, RangeInt(0, 1), ConverterNull(), false);
  AddParameterNorm("Note", Note, 0.0f, RangeInt(0, 11), false);
  AddParameterNorm("Cents", Cents, 0.0f, RangeFloat(-50.0f, 50.0f), false);
  AddParameterNorm("Reference", Reference, 440.0f, RangeFloat(425.0f, 455.0f), false);
  AddParameterNorm("Deviation", Deviation, 0.0f, RangeFloat(-1.0f, 1.0f), false);
  // Bypass is set to 1 while it is still registered; then both inherited names are removed, so
  // they no longer count among this section's parameters.
  Bypass.SetValue(1.0f, true);
  RemoveParameter("Mute");
  RemoveParameter("Bypass");
}

StompWah::StompWah() {
  AddParameterNorm("Wah", Wah, 0.0f, RangeFloatNull(0.0f, 100.0f, 0.0f), true);
  AddParameterNorm("Mode", Mode, 1.0f, RangeInt(0, 1), true);
}

StompOverdrive::StompOverdrive(Preferences& preferences) {
  AddParameterNorm("Drive", Drive, 7.8125f, RangeFloatNull(0.0f, 10.0f, 7.8125f), true);
  AddParameterNorm("Volume", Volume, 2.578125f, RangeFloatNull(0.0f, 10.0f, 2.578125f), true);
  AddParameterNorm("Tone", Tone, 4.125f, RangeFloatNull(0.0f, 10.0f, 4.125f), true);
  // Oversampling is given a range but no name, which keeps it out of the document's named
  // parameters. The range comes first so that Mirror's copy of 0 or 1 falls inside it.
  Oversampling.SetRange(RangeInt(0, 1));
  Mirror(*this, preferences.StompsOversampling, Oversampling);
}

// The shared preferences can outlive this document, which goes when its slot's choice changes; a
// leftover listener would write into a destroyed Oversampling.
StompOverdrive::~StompOverdrive() { UntrackAll(); }

StompModule::StompModule(Preferences& preferences) : preferences_(preferences) {
  for (int slot = 0; slot < kStompSlots; ++slot) {
    AddParameterEnum("Stomp" + std::to_string(slot), Stomp[slot], 0, CountOf(kStompLabels),
                     kStompLabels, true);
    Track(Stomp[slot].Changed(), [this, slot](Parameter*) { OnSlotChoice(slot); });
  }
}

StompModule::~StompModule() {
  // Untracking first stops a choice change from creating a document during teardown. The signal
  // member is still alive for the discards below.
  UntrackAll();
  for (int slot = 0; slot < kStompSlots; ++slot) Discard(slot, std::move(slots_[slot]));
}

Module* StompModule::GetStomp(int slot) const {
  return slot >= 0 && slot < kStompSlots ? slots_[slot].get() : nullptr;
}

void StompModule::OnSlotChoice(int slot) {
  const std::string name = "Stomp" + std::to_string(slot);
  // The old document is set aside and deleted last. Its child name is freed before the new one is
  // added, and when listeners hear SlotGoingAway, GetStomp already returns the replacement or
  // null.
  std::unique_ptr<Module> old = std::move(slots_[slot]);
  if (old) RemoveChild(name);
  const int choice = Choice(Stomp[slot]);
  // Choice 10 builds a wah and 16 an overdrive; for other choices the slot stays null, as the move
  // above left it.
  if (choice == kStompWah) {
    slots_[slot] = std::make_unique<StompWah>();
  } else if (choice == kStompOverdrive) {
    slots_[slot] = std::make_unique<StompOverdrive>(preferences_);
  }
  if (slots_[slot]) AddChild(name, *slots_[slot]);
  Discard(slot, std::move(old));
}

void StompModule::Discard(int slot, std::unique_ptr<Module> document) {
  if (!document) return;
  slotGoingAway_(slot, document.get());
  document.reset();
}

AmpModule::AmpModule(Preferences& preferences) {
  AddParameterNorm("Gain", Gain, 5.0f, RangeFloat(0.0f, 10.0f), true);
  AddParameterNorm("Bass", Bass, 5.0f, RangeFloat(0.0f, 10.0f), true);
  AddParameterNorm("Mid", Mid, 5.0f, RangeFloat(0.0f, 10.0f), true);
  AddParameterNorm("Treble", Treble, 5.0f, RangeFloat(0.0f, 10.0f), true);
  AddParameterNorm("Presence", Presence, 5.0f, RangeFloat(0.0f, 10.0f), true);
  AddParameterNorm("Volume", Volume, 5.0f, RangeFloat(0.0f, 10.0f), true);
  AddParameterNorm("Reverb", Reverb, 1.25f, RangeFloat(0.0f, 10.0f), true);
  AddParameterEnum("PreAmpModel", PreAmpModel, 0, CountOf(kPreAmpLabels), kPreAmpLabels, true);
  AddParameterEnum("EqModel", EqModel, 0, CountOf(kEqLabels), kEqLabels, true);
  AddParameterEnum("PowerAmpModel", PowerAmpModel, 4, CountOf(kPowerAmpLabels), kPowerAmpLabels,
                   true);
  AddParameterNorm("Meter", Meter, 0.0f, RangeFloat(0.0f, 100000.0f), false);
  AddParameterNorm("PreAmpOversampling", PreAmpOversampling, 0.0f, RangeInt(0, 1), false);
  AddParameterNorm("PowerAmpOversampling", PowerAmpOversampling, 0.0f, RangeInt(0, 1), false);
  AddParameterNorm("DSMActive", DSMActive, 1.0f, RangeInt(0, 1), false);
  AddParameterNorm("PreAmpPreGain", PreAmpPreGain, 0.0f, RangeFloat(-40.0f, 40.0f), false);
  AddParameterNorm("PreAmpPostGain", PreAmpPostGain, 0.0f, RangeFloat(-40.0f, 40.0f), false);
  AddParameterNorm("PowerAmpPreGain", PowerAmpPreGain, 0.0f, RangeFloat(-80.0f, 80.0f), false);
  AddParameterNorm("PowerAmpPostGain", PowerAmpPostGain, 0.0f, RangeFloat(-80.0f, 80.0f), false);
  AddParameterNorm("PlateCurrentGain", PlateCurrentGain, 1.0f, RangeFloat(0.0f, 10.0f), false);
  AddParameterNorm("ScreenCurrentGain", ScreenCurrentGain, 1.0f, RangeFloat(0.0f, 10.0f), false);
  AddParameterNorm("Variac", Variac, 1.0f, RangeFloat(0.5f, 1.5f), false);
  EqMatch.SetRange(RangeInt(0, 1));
  PowerAmpMatch.SetRange(RangeInt(0, 1));

  Track(PreAmpModel.Changed(), [this](Parameter*) { ApplyVoicing(); });
  // The model's default was set before the listener existed, so the first voicing is applied by
  // hand. Model 0 replaces the 5.0 defaults above, for example Bass by 7.265625 and Volume by
  // 6.640625.
  ApplyVoicing();
  Mirror(*this, preferences.PreAmpOversampling, PreAmpOversampling);
  Mirror(*this, preferences.PowerAmpOversampling, PowerAmpOversampling);
  Mirror(*this, preferences.DSMActive, DSMActive);
}

AmpModule::~AmpModule() { UntrackAll(); }

void AmpModule::ApplyVoicing() {
  struct Voicing {
    int model;
    float tone[6];  // Gain, Bass, Mid, Treble, Presence, Reverb
    float volume;
  };
  static constexpr Voicing kVoicings[] = {
      {0, {5.0f, 7.265625f, 5.78125f, 6.5625f, 2.734375f, 0.9375f}, 6.640625f},
      {6, {10.0f, 8.4375f, 3.90625f, 3.671875f, 2.96875f, 0.0f}, 5.703125f}};
  const int model = Choice(PreAmpModel);
  // A model without a table row leaves the knobs as they are. Model 6 sets Gain to 10, Bass to
  // 8.4375 and Reverb to 0, overwriting their earlier values.
  for (const Voicing& voicing : kVoicings) {
    if (voicing.model != model) continue;
    Parameter* tone[] = {&Gain, &Bass, &Mid, &Treble, &Presence, &Reverb};
    for (int i = 0; i < 6; ++i) {
      // The order matters: the new range carries the voicing value, and the next line reads it
      // back through GetDefault.
      tone[i]->SetRange(RangeFloatNull(0.0f, 10.0f, voicing.tone[i]));
      tone[i]->SetValue(tone[i]->GetDefault(), true);
    }
    Volume.SetValue(voicing.volume, true);
  }
}

CabModule::CabModule() {
  AddParameterEnum("CabinetModel", CabinetModel, 8, CountOf(kCabinetLabels), kCabinetLabels, true);
  AddParameterEnum("MicModel", MicModel, 2, CountOf(kMicLabels), kMicLabels, true);
  AddParameter("MicAxis", MicAxis, 0.0f, RangeIntNull(0, 1, 0), ConverterNull(), true);
  AddParameter("MicDist", MicDist, 0.0f, RangeIntNull(0, 1, 0), ConverterNull(), true);
  AddParameterNorm("Ambience", Ambience, 0.0f, RangeFloatNull(0.0f, 10.0f, 0.0f), true);
  AddParameter("Update", Update, 1.0f, RangeInt(0, 1), ConverterNull(), true);
  CabinetMatch.SetRange(RangeInt(0, 1));
}

void CabModule::Load(const TiXmlElement& element) {
  Update.SetValue(0.0f, true);
  UnitDoc::Load(element);
  Update.SetValue(1.0f, true);
}

RackModule::RackModule() {
  for (int slot = 0; slot < kRackSlots; ++slot) {
    const std::string name = "Rack" + std::to_string(slot);
    AddParameterEnum(name, Rack[slot], 0, CountOf(kRackLabels), kRackLabels, true);
    Track(Rack[slot].Changed(), [this, slot](Parameter*) { OnSlotChoice(slot); });
  }
  // A separate loop, so the meters are registered after the four rack choices.
  for (int slot = 0; slot < kRackSlots; ++slot) {
    AddParameterNorm("Meter" + std::to_string(slot), RackMeter[slot], 0.0f,
                     RangeFloat(0.0f, 100000.0f), false);
  }
}

RackModule::~RackModule() {
  UntrackAll();
  for (int slot = 0; slot < kRackSlots; ++slot) {
    if (!slots_[slot]) continue;
    slotGoingAway_(slot, slots_[slot].get());
    slots_[slot].reset();
  }
}

RackEffect* RackModule::GetRack(int slot) const {
  return slot >= 0 && slot < kRackSlots ? slots_[slot].get() : nullptr;
}

void RackModule::OnSlotChoice(int slot) {
  const std::string name = "Rack" + std::to_string(slot);
  std::unique_ptr<RackEffect> old = std::move(slots_[slot]);
  if (old) RemoveChild(name);
  slots_[slot] = MakeRackEffect(Choice(Rack[slot]));
  if (slots_[slot]) AddChild(name, *slots_[slot]);
  // old lives until the function returns, so listeners receive a valid document while GetRack
  // already gives its replacement or null.
  if (old) slotGoingAway_(slot, old.get());
}

}  // namespace Vosk::VL2SPM::Document
