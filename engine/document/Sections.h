#pragma once
// The section documents of the two chains: tuner, stomp, amp, cabinet and rack sections, the
// stomp documents of the wah and the overdrive. Their saved parameters are the record format of
// preset and state texts.
//
// Threads: as every unit (UnitDoc.h). A stomp or rack slot's document is created and deleted by the
// change of its choice, on the thread that changes it, under the document lock.

#include <array>
#include <memory>

#include "engine/document/Module.h"
#include "engine/document/Preferences.h"
#include "engine/document/RackEffects.h"

namespace Vosk::VL2SPM::Document {

inline constexpr int kStompSlots = 6;
inline constexpr int kRackSlots = 4;

inline constexpr const char* kStompLabels[] = {
    "Empty",        "Lushwave",   "Swirlon",        "Pulse-Vane",  "Chorus",    "Flanger",
    "Rebounder",    "Delay",      "EnvelopeFilter", "LFOFilter",   "Wah",       "Subdrop",
    "PitchShifter", "Chordling",  "GritHollow",     "Greenhowler", "Overdrive", "Crusher",
    "Squashy",      "Compressor", "GraphicEQ",      "Volume"};
inline constexpr int kStompWah = 10;
inline constexpr int kStompOverdrive = 16;

inline constexpr const char* kPreAmpLabels[] = {
    "AmericanTubeClean1", "AmericanTubeClean2", "ModernTubeLead",   "AmericanTubeVintage",
    "TubeVintageCombo",   "BritishTube30TB",    "BritishTubeLead1", "BritishTubeLead2",
    "ModernHiGain",       "SolidStateClean",    "SolidStateFuzz",   "SolidStateLead",
    "THDBiValve",         "BassPreAmp"};
inline constexpr const char* kEqLabels[] = {
    "AmericanTubeClean1", "AmericanTubeClean2", "ModernTubeLead",   "AmericanTubeVintage",
    "TubeVintageCombo",   "BritishTube30TB",    "BritishTubeLead1", "BritishTubeLead2",
    "TubeLead",           "SolidStateClean",    "THDBiValve",       "BassPreampEq"};
inline constexpr const char* kPowerAmpLabels[] = {
    "100W6L6", "ClassAEL84", "50WEL34", "100WEL34", "50W6L6", "SingleEndedCLA", "SolidState"};
inline constexpr const char* kCabinetLabels[] = {
    "1x6 Small Combo",      "1x8 Combo Modern",     "1x12 Combo",          "1x12 Open Modern",
    "1x12 Open Vintage",    "2x12 Closed Vintage",  "2x12 Open Vintage",   "4x10 Closed Modern",
    "4x10 Open Vintage",    "4x12 Closed Vintage1", "4x12 Closed Modern1", "4x12 Closed Modern2",
    "4x12 Closed Vintage2", "1x15 Bass Vintage",    "4x10+tw Bass",        "1x12 Bass"};
inline constexpr const char* kMicLabels[] = {"Condenser 87", "Condenser 84", "Condenser 414",
                                             "Dynamic 57",   "Dynamic 421",  "Dynamic 441"};
inline constexpr const char* kRackLabels[] = {"Empty",         "DigitalFlanger", "AnalogChorus",
                                              "DigitalChorus", "RotarySpeaker",  "DigitalDelay",
                                              "DigitalReverb", "Harmonizer",     "PitchShifter",
                                              "ParametricEq",  "TubeCompressor", "StereoEnhancer"};

template <typename T, std::size_t N>
constexpr int CountOf(const T (&)[N]) {
  return static_cast<int>(N);
}

class TunerModule : public MacroModule {
 public:
  TunerModule();
  Parameter DisplayOff;
  Parameter Note;
  Parameter Cents;
  Parameter Reference;
  Parameter Deviation;
};

class StompWah : public Module {
 public:
  StompWah();
  Parameter Wah;
  Parameter Mode;
};

class StompOverdrive : public Module {
 public:
  explicit StompOverdrive(Preferences& preferences);
  ~StompOverdrive() override;
  Parameter Drive;
  Parameter Volume;
  Parameter Tone;
  Parameter Oversampling;  // follows the "StompsOversampling" preference; never saved
};

class StompModule : public MacroModule {
 public:
  explicit StompModule(Preferences& preferences);
  ~StompModule() override;

  // Slot i's document (a StompWah or a StompOverdrive), or null.
  Module* GetStomp(int slot) const;

  // Emitted with (slot, document) while a slot's document still exists, right before it is
  // deleted: listeners bound to its parameters unbind here.
  Signal<void(int, Module*)>& SlotGoingAway() { return slotGoingAway_; }

  std::array<Parameter, kStompSlots> Stomp;

 private:
  void OnSlotChoice(int slot);
  void Discard(int slot, std::unique_ptr<Module> document);

  Preferences& preferences_;
  std::array<std::unique_ptr<Module>, kStompSlots> slots_;
  Signal<void(int, Module*)> slotGoingAway_;
};

class AmpModule : public MacroModule {
 public:
  explicit AmpModule(Preferences& preferences);
  ~AmpModule() override;

  Parameter Gain, Bass, Mid, Treble, Presence, Volume, Reverb;
  Parameter PreAmpModel, EqModel, PowerAmpModel;
  Parameter Meter;
  Parameter PreAmpOversampling, PowerAmpOversampling, DSMActive;
  Parameter PreAmpPreGain, PreAmpPostGain, PowerAmpPreGain, PowerAmpPostGain;
  Parameter PlateCurrentGain, ScreenCurrentGain, Variac;
  // Match switches, set by the match manager and the amp panel; never saved.
  Parameter EqMatch, PowerAmpMatch;

 private:
  void ApplyVoicing();
};

class CabModule : public StereoMacroModule {
 public:
  CabModule();

  using Module::Load;
  // "Update" goes to 0 for the whole load and back to 1 after it, so the engine's convolver
  // takes the section's new cabinet and microphone in one update.
  void Load(const TiXmlElement& element) override;

  Parameter CabinetModel, MicModel, MicAxis, MicDist, Ambience, Update;
  Parameter CabinetMatch;  // never saved
};

// A slot's model choice (1 to 11) gives the slot an effect document of that model (a child
// "Rack" i, saved with the section); any other choice leaves it without one.
class RackModule : public StereoMacroModule {
 public:
  RackModule();
  ~RackModule() override;

  // Slot i's effect document, or null.
  RackEffect* GetRack(int slot) const;

  // Emitted with (slot, document) while a slot's document still exists, right before it is
  // deleted: listeners bound to its parameters unbind here.
  Signal<void(int, Module*)>& SlotGoingAway() { return slotGoingAway_; }

  std::array<Parameter, kRackSlots> Rack;
  std::array<Parameter, kRackSlots> RackMeter;  // saved as nothing; "Meter0".."Meter3"

 private:
  void OnSlotChoice(int slot);

  std::array<std::unique_ptr<RackEffect>, kRackSlots> slots_;
  Signal<void(int, Module*)> slotGoingAway_;
};

}  // namespace Vosk::VL2SPM::Document
