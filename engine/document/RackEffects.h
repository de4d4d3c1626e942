#pragma once
// The effect documents of the rack slots, one per rack model (1 to 11 of the rack section's
// "Rack" choices): each holds the knobs of its post effect as the user sees them, saved as the
// slot's child element. Their units (engine/module/units/RackSlot.h) carry them onto the
// effect's own parameters. The delay, the chorus and the flanger also hold a tempo-sync switch
// and a note value.
//
// Threads: as every unit (UnitDoc.h).

#include <memory>

#include "engine/document/Module.h"

namespace Vosk::VL2SPM::Document {

// The rack model numbers, as the section's "Rack" choices list them.
enum RackModel {
  kRackEmpty = 0,
  kRackDigitalFlanger,
  kRackAnalogChorus,
  kRackDigitalChorus,
  kRackRotarySpeaker,
  kRackDigitalDelay,
  kRackDigitalReverb,
  kRackHarmonizer,
  kRackPitchShifter,
  kRackParametricEq,
  kRackTubeCompressor,
  kRackStereoEnhancer,
  kRackModelCount
};

// What every rack effect has besides "Mute" and "Bypass": its output level, a linear factor
// from -15 to +15 dB (default unity), for the effects that have one.
class RackEffect : public Module {
 public:
  explicit RackEffect(bool outLevel);
  Parameter OutLevel;
};

// The tempo-synchronised effects' switch and note value (0 1/8 .. 13 4 beats).
class RackSynced : public RackEffect {
 public:
  RackSynced();
  Parameter Sync;
  Parameter NoteValue;
};

class RackDigitalFlanger : public RackSynced {
 public:
  RackDigitalFlanger();
  Parameter Shape, Rate, Depth, Feedback, Mode, Mix;
};

class RackAnalogChorus : public RackEffect {
 public:
  RackAnalogChorus();
  Parameter Mode, ChorusInt, VibRate, VibDepth, AuralMode;
};

class RackDigitalChorus : public RackSynced {
 public:
  RackDigitalChorus();
  Parameter Shape, Rate, Depth, Mode, Mix;
};

class RackRotarySpeaker : public RackEffect {
 public:
  RackRotarySpeaker();
  Parameter Speed, Drive, Balance, Mix;
};

class RackDigitalDelay : public RackSynced {
 public:
  RackDigitalDelay();
  Parameter Mode, Delay, Feedback, Freq, Level, Q;
};

class RackDigitalReverb : public RackEffect {
 public:
  RackDigitalReverb();
  Parameter Time, Density, Color, Level;
};

class RackHarmonizer : public RackEffect {
 public:
  RackHarmonizer();
  Parameter Key, Scale, DryPan, Mix;
  Parameter VoiceLevel[3], VoicePan[3], VoiceInterval[3];
};

class RackPitchShifter : public RackEffect {
 public:
  RackPitchShifter();
  Parameter Pitch, Fine, Mode, Mix;
};

class RackParametricEq : public RackEffect {
 public:
  RackParametricEq();
  // Bass, Mid, Treble.
  Parameter Gain[3], Frequency[3], Q[3];
};

class RackTubeCompressor : public RackEffect {
 public:
  RackTubeCompressor();
  Parameter Drive, Attack, Release, Ratio;
  Parameter Level;  // the gain reduction read back from the engine; never saved
};

class RackStereoEnhancer : public RackEffect {
 public:
  RackStereoEnhancer();
  Parameter Enhance;
};

// The document of rack model `model`, or null for "Empty" and any other number.
std::unique_ptr<RackEffect> MakeRackEffect(int model);

}  // namespace Vosk::VL2SPM::Document
