/*
 * Sets up the knobs of the rack effects: names, defaults, ranges and choice labels. Construction
 * runs from the base outwards, so a tempo-synced effect registers OutLevel, then Sync and
 * NoteValue, then its own knobs. MakeRackEffect turns a model number into a new document holding
 * the defaults, which the caller owns. RackModule calls it when a slot's choice changes and adds
 * the result as a child under the slot's name.
 */
#include "engine/document/RackEffects.h"

#include <cmath>
#include <string>

#include "engine/document/Sections.h"

namespace Vosk::VL2SPM::Document {

using namespace Application::DocView;

namespace {

// The enum defaults below are indexes into these tables, so reordering a table changes what a
// default selects.
constexpr const char* kRackShapes[] = {"Sine", "Triangle", "Square"};
constexpr const char* kRackStereoModes[] = {"Mono", "Stereo"};
constexpr const char* kRackChorusModes[] = {"Vibrato", "Chorus"};
constexpr const char* kRackDelayModes[] = {"Stereo", "LR", "Mono", "LCR", "Double"};
constexpr const char* kRackPitchModes[] = {"Split", "Stereo"};
// The list is not sorted by length, so indexes cannot be compared as durations: index 2 is 1/6,
// shorter than the 1/4 at index 1. The default, index 7, is "1".
constexpr const char* kRackNotes[] = {"1/8", "1/4", "1/6", "3/8", "1/2", "1/3", "3/4",
                                      "1",   "2/3", "3/2", "2",   "4/3", "3",   "4"};
// These words become part of parameter names such as Gain_Bass, so changing one renames three
// parameters. Their order has to match kFrequencies.
constexpr const char* kRackBands[] = {"Bass", "Mid", "Treble"};

// +-15 dB as a linear factor, like the sections' output volume.
RangeFloat RackLevelRange() { return RangeFloat(std::pow(10.0f, -0.75f), std::pow(10.0f, 0.75f)); }

}  // namespace

RackEffect::RackEffect(bool outLevel) {
  // Without the flag the OutLevel member still exists but is not registered under a name. The
  // range runs from about 0.178 to 5.623, since 10^(15/20) = 5.623.
  if (outLevel) AddParameterNorm("OutLevel", OutLevel, 1.0f, RackLevelRange(), true);
}

RackSynced::RackSynced() : RackEffect(true) {
  AddParameterNorm("Sync", Sync, 0.0f, RangeInt(0, 1), true);
  AddParameterEnum("NoteValue", NoteValue, 7, CountOf(kRackNotes), kRackNotes, true);
}

RackDigitalFlanger::RackDigitalFlanger() {
  AddParameterEnum("Shape", Shape, 0, CountOf(kRackShapes), kRackShapes, true);
  AddParameterNorm("Rate", Rate, 1.0f, RangeFloat(0.1f, 20.0f), true);
  AddParameterNorm("Depth", Depth, 22.5f, RangeFloat(0.0f, 100.0f), true);
  AddParameterNorm("Feedback", Feedback, 0.0f, RangeFloat(-100.0f, 100.0f), true);
  AddParameterEnum("Mode", Mode, 1, CountOf(kRackStereoModes), kRackStereoModes, true);
  AddParameterNorm("Mix", Mix, 50.0f, RangeFloat(0.0f, 100.0f), true);
}

RackAnalogChorus::RackAnalogChorus() : RackEffect(true) {
  // Both enum defaults here are index 1 but read different tables: Mode starts at "Chorus",
  // AuralMode at "Stereo".
  AddParameterEnum("Mode", Mode, 1, CountOf(kRackChorusModes), kRackChorusModes, true);
  AddParameterNorm("ChorusInt", ChorusInt, 5.0f, RangeFloat(0.0f, 10.0f), true);
  AddParameterNorm("VibRate", VibRate, 5.0f, RangeFloat(0.0f, 10.0f), true);
  AddParameterNorm("VibDepth", VibDepth, 5.0f, RangeFloat(0.0f, 10.0f), true);
  AddParameterEnum("AuralMode", AuralMode, 1, CountOf(kRackStereoModes), kRackStereoModes, true);
}

RackDigitalChorus::RackDigitalChorus() {
  AddParameterEnum("Shape", Shape, 0, CountOf(kRackShapes), kRackShapes, true);
  AddParameterNorm("Rate", Rate, 1.0f, RangeFloat(0.1f, 20.0f), true);
  AddParameterNorm("Depth", Depth, 25.0f, RangeFloat(0.0f, 100.0f), true);
  AddParameterEnum("Mode", Mode, 1, CountOf(kRackStereoModes), kRackStereoModes, true);
  AddParameterNorm("Mix", Mix, 50.0f, RangeFloat(0.0f, 100.0f), true);
}

// Speed's default is position 64 of its scale: 2^(64/32) / 2 = 2 rotations per second.
RackRotarySpeaker::RackRotarySpeaker() : RackEffect(true) {
  // Rotations per second: 0.5 to 2^(127/32) / 2, the span of the effect's 0 to 127 scale.
  AddParameterNorm("Speed", Speed, 2.0f, RangeFloat(0.5f, 7.8f), true);
  AddParameterNorm("Drive", Drive, 5.0f, RangeFloat(0.0f, 10.0f), true);
  AddParameterNorm("Balance", Balance, 5.0f, RangeFloat(0.0f, 10.0f), true);
  AddParameterNorm("Mix", Mix, 100.0f, RangeFloat(0.0f, 100.0f), true);
}

RackDigitalDelay::RackDigitalDelay() {
  // Index 0 is "Stereo" in this table but "Mono" in kRackStereoModes, so the Mode numbers of two
  // effects are not interchangeable.
  AddParameterEnum("Mode", Mode, 0, CountOf(kRackDelayModes), kRackDelayModes, true);
  AddParameterNorm("Delay", Delay, 400.0f, RangeFloat(1.0f, 2000.0f), true);
  AddParameterNorm("Feedback", Feedback, 30.0f, RangeFloat(0.0f, 100.0f), true);
  AddParameterNorm("Freq", Freq, 5000.0f, RangeFloat(20.0f, 20000.0f), true);
  AddParameterNorm("Level", Level, 30.0f, RangeFloat(0.0f, 100.0f), true);
  AddParameterNorm("Q", Q, 1.0f, RangeFloat(0.5f, 20.0f), true);
}

RackDigitalReverb::RackDigitalReverb() : RackEffect(true) {
  AddParameterNorm("Time", Time, 31.5f, RangeFloat(0.0f, 100.0f), true);
  AddParameterNorm("Density", Density, 50.0f, RangeFloat(0.0f, 100.0f), true);
  AddParameterNorm("Color", Color, 50.0f, RangeFloat(0.0f, 100.0f), true);
  AddParameterNorm("Level", Level, 50.0f, RangeFloat(0.0f, 100.0f), true);
}

// Passes false, so no OutLevel is registered; the voices have levels of their own.
RackHarmonizer::RackHarmonizer() : RackEffect(false) {
  AddParameterNorm("Key", Key, 0.0f, RangeInt(0, 11), true);
  AddParameterNorm("Scale", Scale, 0.0f, RangeInt(0, 6), true);
  AddParameterNorm("DryPan", DryPan, 50.0f, RangeFloat(0.0f, 100.0f), true);
  AddParameterNorm("Mix", Mix, 50.0f, RangeFloat(0.0f, 100.0f), true);
  // One voice a third above sounds by default; the others wait at a fifth and an octave below.
  constexpr float kLevels[] = {100.0f, 0.0f, 0.0f}, kIntervals[] = {2.0f, 4.0f, -7.0f};
  // Arrays count from 0 and names from 1: v = 0 registers Voice1Level, Voice1Pan and
  // Voice1Interval with 100, 50 and 2. Intervals count scale steps, so 2 is a third, 4 a fifth and
  // -7 an octave down.
  for (int v = 0; v < 3; ++v) {
    const std::string voice = "Voice" + std::to_string(v + 1);
    AddParameterNorm(voice + "Level", VoiceLevel[v], kLevels[v], RangeFloat(0.0f, 100.0f), true);
    AddParameterNorm(voice + "Pan", VoicePan[v], 50.0f, RangeFloat(0.0f, 100.0f), true);
    AddParameterNorm(voice + "Interval", VoiceInterval[v], kIntervals[v], RangeInt(-7, 7), true);
  }
}

RackPitchShifter::RackPitchShifter() : RackEffect(true) {
  AddParameterNorm("Pitch", Pitch, 0.0f, RangeInt(-24, 24), true);
  AddParameterNorm("Fine", Fine, 0.0f, RangeFloat(-50.0f, 50.0f), true);
  AddParameterEnum("Mode", Mode, 1, CountOf(kRackPitchModes), kRackPitchModes, true);
  AddParameterNorm("Mix", Mix, 50.0f, RangeFloat(0.0f, 100.0f), true);
}

RackParametricEq::RackParametricEq() : RackEffect(true) {
  constexpr float kFrequencies[] = {100.0f, 1000.0f, 5000.0f};
  // b picks the same band in the names, the arrays and the default frequencies: b = 1 registers
  // Gain_Mid, Frequency_Mid at 1000 and Q_Mid.
  for (int b = 0; b < 3; ++b) {
    const std::string band = kRackBands[b];
    // +-20 dB as a linear factor.
    AddParameterNorm("Gain_" + band, Gain[b], 1.0f, RangeFloat(0.1f, 10.0f), true);
    AddParameterNorm("Frequency_" + band, Frequency[b], kFrequencies[b],
                     RangeFloat(20.0f, 20000.0f), true);
    AddParameterNorm("Q_" + band, Q[b], 1.0f, RangeFloat(0.1f, 25.0f), true);
  }
}

RackTubeCompressor::RackTubeCompressor() : RackEffect(true) {
  // Each range spans the effect's 0 to 127 scale through the unit's converter.
  AddParameterNorm("Drive", Drive, 1.0f, RackLevelRange(), true);
  // The defaults of Attack, Release and Ratio lie near position 64 of that scale on a straight
  // line: for Ratio, 1.5 + 64/127 x 3.175 = 3.1.
  AddParameterNorm("Attack", Attack, 47.5f, RangeFloat(12.0f, 82.5f), true);
  AddParameterNorm("Release", Release, 741.0f, RangeFloat(30.0f, 1441.0f), true);
  AddParameterNorm("Ratio", Ratio, 3.1f, RangeFloat(1.5f, 4.675f), true);
  AddParameterNorm("Level", Level, 0.0f, RangeFloat(0.0f, 100000.0f), false);
}

RackStereoEnhancer::RackStereoEnhancer() : RackEffect(false) {
  AddParameterNorm("Enhance", Enhance, 0.5f, RangeFloat(0.0f, 1.0f), true);
}

// The model numbers must stay in step with kRackLabels in Sections.h, because a slot's choice
// index is passed in unchanged: choice 5, "DigitalDelay", has to equal kRackDigitalDelay.
std::unique_ptr<RackEffect> MakeRackEffect(int model) {
  switch (model) {
    case kRackDigitalFlanger:
      return std::make_unique<RackDigitalFlanger>();
    case kRackAnalogChorus:
      return std::make_unique<RackAnalogChorus>();
    case kRackDigitalChorus:
      return std::make_unique<RackDigitalChorus>();
    case kRackRotarySpeaker:
      return std::make_unique<RackRotarySpeaker>();
    case kRackDigitalDelay:
      return std::make_unique<RackDigitalDelay>();
    case kRackDigitalReverb:
      return std::make_unique<RackDigitalReverb>();
    case kRackHarmonizer:
      return std::make_unique<RackHarmonizer>();
    case kRackPitchShifter:
      return std::make_unique<RackPitchShifter>();
    case kRackParametricEq:
      return std::make_unique<RackParametricEq>();
    case kRackTubeCompressor:
      return std::make_unique<RackTubeCompressor>();
    case kRackStereoEnhancer:
      return std::make_unique<RackStereoEnhancer>();
    // Covers kRackEmpty as well as numbers out of range; RackModule stores the null as an empty
    // slot.
    default:
      return nullptr;
  }
}

}  // namespace Vosk::VL2SPM::Document
