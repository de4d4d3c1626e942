/*
 * Carries a rack effect's document values onto the engine parameters of the slot that holds the
 * effect. MakeRackSlotUnit picks the unit by the document's class, and the unit's constructor
 * makes its bindings through the small helpers of the base, which differ only in how they scale a
 * value. From then on a document change reaches the engine through its binding. The
 * tempo-synchronised units work one step earlier: they write a rate or a delay time into their own
 * document and let the binding send it. The base also watches bypass for units that bound an out
 * level.
 */
#include "engine/module/units/RackSlot.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/document/Document.h"
#include "engine/module/units/EngineMain.h"

namespace Vosk::VL2SPM::Engine {

float NoteLengthMs(int index, float tempo) {
  // Lengths in beats, not in bars: index 3 is 3/8 of a beat, so at 120 beats per minute, 500 ms a
  // beat, it lasts 187.5 ms. The position is the note number stored in the document, so reordering
  // the table changes the meaning of stored values.
  static constexpr float kBeats[] = {1.0f / 8, 1.0f / 4, 1.0f / 6, 3.0f / 8, 1.0f / 2,
                                     1.0f / 3, 3.0f / 4, 1.0f,     2.0f / 3, 3.0f / 2,
                                     2.0f,     4.0f / 3, 3.0f,     4.0f};
  // Written as a negated comparison so that a NaN tempo is refused as well as zero and negative
  // ones. The 0 returned means "no length", and the callers then leave their parameter alone.
  if (index < 0 || index >= static_cast<int>(std::size(kBeats)) || !(tempo > 0.0f)) return 0.0f;
  return kBeats[index] * 60000.0f / tempo;
}

Rack::Rack(MAFInterface* facade, const std::string& slotName, Main* main, Document::Module& effect)
    : Module(facade, slotName, main, effect) {
  // A factor of 1 is 0 dB. This parameter stands in for the out level while the effect is
  // bypassed, so the document's own level is left untouched.
  unity_.SetValue(1.0f, false);
}

// Each call adds another bypass handler, so a unit binds one out level, once, from its
// constructor.
void Rack::BindOutLevel(Application::DocView::AdapterMAFParam* adapter) {
  outLevel_ = adapter;
  Track(GetDocument().Bypass.Changed(), [this](Parameter* p) { OnRackBypassChanged(p); });
}

void Rack::OnRackBypassChanged(Parameter* bypass) {
  if (!outLevel_) return;
  if (bypass->GetValue() == 1.0f) {
    // Unity goes out before the adapter is blocked; in the other order the block would hold it
    // back too.
    outLevel_->OnParameter(&unity_);
    outLevel_->SetBlocked(true);
  } else {
    outLevel_->SetBlocked(false);
    // The level may have moved while the adapter was blocked, so the present value is sent again,
    // and only after the block is lifted.
    outLevel_->OnParameter(outLevel_->GetParameter());
  }
}

// The position in the list is the document's index and the number there is what the engine gets:
// with {1, 0, 2}, index 0 sends 1, index 1 sends 0 and index 2 sends 2.
void Rack::List(const char* name, Parameter& p, std::initializer_list<float> numbers) {
  const std::vector<float> table(numbers);
  AddParamEnumArray(PathOf(name), p, table.data(), static_cast<unsigned>(table.size()));
}

void Rack::Value(const char* name, Parameter& p) { AddParam(PathOf(name), p); }

// The range is read once, when the binding is made, so the parameter needs its final range by
// then. Over a range of 0 to 100, a value of 25 is sent as 0.25.
void Rack::Norm(const std::string& name, Parameter& p) {
  AddParamConverted(
      PathOf(name), p,
      Application::DocView::ConverterNorm(p.GetRange()->GetMin(), p.GetRange()->GetMax()));
}

// The ends of the parameter's range land on low and high: with -1 to 1 the middle of the range
// sends 0. The range is read here once, as in Norm.
void Rack::Linear(const std::string& name, Parameter& p, float low, float high) {
  AddParamConverted(PathOf(name), p,
                    Application::DocView::ConverterLinear(p.GetRange()->GetMin(),
                                                          p.GetRange()->GetMax(), low, high));
}

Application::DocView::Adapter* Rack::Decibels(const std::string& name, Parameter& p) {
  return AddParamConverted(PathOf(name), p, Application::DocView::ConverterdB());
}

void Rack::Out(Parameter& outLevel) {
  // The cast holds only while Decibels returns an adapter of this type; a change to what it
  // creates has to be matched here.
  BindOutLevel(static_cast<Application::DocView::AdapterMAFParam*>(Decibels("OutLevel", outLevel)));
}

// Both handlers end in the virtual OnTempoChanged, so a tempo change, the switch and a new note
// value share one calculation in the unit.
void Rack::FollowSync(Document::RackSynced& document) {
  Track(document.Sync.Changed(), [this](Parameter*) { OnTempoChanged(); });
  Track(document.NoteValue.Changed(), [this](Parameter*) { OnTempoChanged(); });
}

float Rack::SyncedLengthMs(const Document::RackSynced& document) const {
  // Zero stands for every case without a usable length: switch off, no main, no positive tempo or
  // an unknown note number.
  if (document.Sync.GetValue() != 1.0f || !GetMain()) return 0.0f;
  return NoteLengthMs(Truncated(document.NoteValue), GetMain()->GetTempo());
}

// Effect units: the bindings in the order the engine receives them. The list tables are the
// effects' engine numbers in the documents' list order: shapes Triangle 0, Sine 1, Square 2;
// modes Stereo 0, Mono 1; delay modes Stereo 0, Mono 1, Double 2, LR 3, LCR 4; the chorus's
// Chorus 0, Vibrato 1; the pitch shifter's Stereo 0, Split 1.

RackDigitalFlanger::RackDigitalFlanger(MAFInterface* facade, const std::string& slotName,
                                       Main* main, Document::RackDigitalFlanger& document)
    : Rack(facade, slotName, main, document), document_(document) {
  List("Shape", document.Shape, {1, 0, 2});
  Value("Rate", document.Rate);
  Linear("Depth", document.Depth, 0.0f, 0.89f);
  Linear("Feedback", document.Feedback, -1.0f, 1.0f);
  List("Mode", document.Mode, {1, 0});
  Norm("Mix", document.Mix);
  Out(document.OutLevel);
  FollowSync(document);
}

void RackDigitalFlanger::OnTempoChanged() {
  const float length = SyncedLengthMs(document_);
  // Milliseconds per sweep become sweeps per second: a one-beat note at 120 beats per minute lasts
  // 500 ms and gives a rate of 2. The result goes into the document, and the Rate binding takes it
  // to the engine.
  if (length > 0.0f) document_.Rate.SetValue(1000.0f / length, true);
}

RackAnalogChorus::RackAnalogChorus(MAFInterface* facade, const std::string& slotName, Main* main,
                                   Document::RackAnalogChorus& document)
    : Rack(facade, slotName, main, document) {
  List("Mode", document.Mode, {1, 0});
  Norm("ChorusInt", document.ChorusInt);
  Norm("VibRate", document.VibRate);
  Norm("VibDepth", document.VibDepth);
  Value("AuralMode", document.AuralMode);
  Out(document.OutLevel);
}

RackDigitalChorus::RackDigitalChorus(MAFInterface* facade, const std::string& slotName, Main* main,
                                     Document::RackDigitalChorus& document)
    : Rack(facade, slotName, main, document), document_(document) {
  List("Shape", document.Shape, {1, 0, 2});
  Value("Rate", document.Rate);
  // The engine's depth scale differs from the flanger's: the top of the range sends 4 here and
  // 0.89 there.
  Linear("Depth", document.Depth, 0.0f, 4.0f);
  List("Mode", document.Mode, {1, 0});
  Norm("Mix", document.Mix);
  Out(document.OutLevel);
  FollowSync(document);
}

void RackDigitalChorus::OnTempoChanged() {
  const float length = SyncedLengthMs(document_);
  if (length > 0.0f) document_.Rate.SetValue(1000.0f / length, true);
}

RackRotarySpeaker::RackRotarySpeaker(MAFInterface* facade, const std::string& slotName, Main* main,
                                     Document::RackRotarySpeaker& document)
    : Rack(facade, slotName, main, document) {
  AddParamConverted(PathOf("Speed"), document.Speed, SpeedConverter());
  Linear("Drive", document.Drive, 0.0f, 127.0f);
  Linear("Balance", document.Balance, 0.0f, 127.0f);
  Norm("Mix", document.Mix);
  Out(document.OutLevel);
}

RackDigitalDelay::RackDigitalDelay(MAFInterface* facade, const std::string& slotName, Main* main,
                                   Document::RackDigitalDelay& document)
    : Rack(facade, slotName, main, document), document_(document) {
  // Document order against engine numbers: index 0 is Stereo, 1 is LR, 2 is Mono, 3 is LCR and 4
  // is Double.
  List("Mode", document.Mode, {0, 3, 1, 4, 2});
  Value("Delay", document.Delay);
  Norm("Feedback", document.Feedback);
  Value("Freq", document.Freq);
  Norm("Level", document.Level);
  Out(document.OutLevel);
  Value("Q", document.Q);
  FollowSync(document);
}

void RackDigitalDelay::OnTempoChanged() {
  // Without a tempo there is no note length: the delay keeps its time rather than collapsing.
  const float length = SyncedLengthMs(document_);
  // The length is used as it is, with no turn into a rate: a two-beat note at 120 beats per minute
  // sets 1000 ms.
  if (length > 0.0f) document_.Delay.SetValue(length, true);
}

RackDigitalReverb::RackDigitalReverb(MAFInterface* facade, const std::string& slotName, Main* main,
                                     Document::RackDigitalReverb& document)
    : Rack(facade, slotName, main, document) {
  Linear("Time", document.Time, 0.0f, 127.0f);
  Linear("Density", document.Density, 0.0f, 127.0f);
  Linear("Color", document.Color, 0.0f, 127.0f);
  Linear("Level", document.Level, 0.0f, 127.0f);
  Out(document.OutLevel);
}

// No out level is bound here, so the base's bypass handling does nothing for this unit.
RackHarmonizer::RackHarmonizer(MAFInterface* facade, const std::string& slotName, Main* main,
                               Document::RackHarmonizer& document)
    : Rack(facade, slotName, main, document) {
  Value("Key", document.Key);
  Value("Scale", document.Scale);
  Norm("DryPan", document.DryPan);
  Norm("Mix", document.Mix);
  for (int v = 0; v < 3; ++v) {
    // Engine names count voices from 1 while the document arrays count from 0: element 0 is bound
    // as Voice1Level, Voice1Pan and Voice1Interval.
    const std::string voice = "Voice" + std::to_string(v + 1);
    Norm(voice + "Level", document.VoiceLevel[v]);
    Norm(voice + "Pan", document.VoicePan[v]);
    Linear(voice + "Interval", document.VoiceInterval[v], -7.0f, 7.0f);
  }
}

RackPitchShifter::RackPitchShifter(MAFInterface* facade, const std::string& slotName, Main* main,
                                   Document::RackPitchShifter& document)
    : Rack(facade, slotName, main, document) {
  Value("Pitch", document.Pitch);
  Value("Fine", document.Fine);
  List("Mode", document.Mode, {1, 0});
  Norm("Mix", document.Mix);
  Out(document.OutLevel);
}

RackParametricEq::RackParametricEq(MAFInterface* facade, const std::string& slotName, Main* main,
                                   Document::RackParametricEq& document)
    : Rack(facade, slotName, main, document) {
  // The order has to match the document's Gain, Frequency and Q arrays, since the loop index picks
  // both the name and the element.
  static constexpr const char* kBands[] = {"Bass", "Mid", "Treble"};
  for (int b = 0; b < 3; ++b) {
    const std::string band = kBands[b];
    Decibels("Gain_" + band, document.Gain[b]);
    AddParam(PathOf("Frequency_" + band), document.Frequency[b]);
    AddParam(PathOf("Q_" + band), document.Q[b]);
  }
  Out(document.OutLevel);
}

RackTubeCompressor::RackTubeCompressor(MAFInterface* facade, const std::string& slotName,
                                       Main* main, Document::RackTubeCompressor& document)
    : Rack(facade, slotName, main, document) {
  AddParamConverted(PathOf("Drive"), document.Drive, DriveConverter());
  AddParamConverted(PathOf("Attack"), document.Attack, AttackConverter());
  AddParamConverted(PathOf("Release"), document.Release, ReleaseConverter());
  AddParamConverted(PathOf("Ratio"), document.Ratio, RatioConverter());
  Out(document.OutLevel);
  // Unlike the bindings above, this one is a status: the level is read back from the engine into
  // the document.
  AddParamStatus(PathOf("Level"), document.Level);
}

RackStereoEnhancer::RackStereoEnhancer(MAFInterface* facade, const std::string& slotName,
                                       Main* main, Document::RackStereoEnhancer& document)
    : Rack(facade, slotName, main, document) {
  Value("Enhance", document.Enhance);
}

namespace {

template <class Unit, class Effect>
std::unique_ptr<Rack> RackSlotUnitOf(MAFInterface* facade, const std::string& slotName, Main* main,
                                     Document::RackEffect& document) {
  // The cast is the test for the model: a document of another class yields null and the search
  // goes on. The unit may keep a reference to the document, so the document has to outlive it.
  auto* effect = dynamic_cast<Effect*>(&document);
  return effect ? std::make_unique<Unit>(facade, slotName, main, *effect) : nullptr;
}

}  // namespace

std::unique_ptr<Rack> MakeRackSlotUnit(MAFInterface* facade, const std::string& slotName,
                                       Main* main, Document::RackEffect& document) {
  using Maker =
      std::unique_ptr<Rack> (*)(MAFInterface*, const std::string&, Main*, Document::RackEffect&);
  // The first match wins, so an effect class derived from another one listed here would have to
  // stand before it. A new model needs an entry here and a key in RackEffectKey.
  static constexpr Maker kMakers[] = {
      RackSlotUnitOf<RackDigitalFlanger, Document::RackDigitalFlanger>,
      RackSlotUnitOf<RackAnalogChorus, Document::RackAnalogChorus>,
      RackSlotUnitOf<RackDigitalChorus, Document::RackDigitalChorus>,
      RackSlotUnitOf<RackRotarySpeaker, Document::RackRotarySpeaker>,
      RackSlotUnitOf<RackDigitalDelay, Document::RackDigitalDelay>,
      RackSlotUnitOf<RackDigitalReverb, Document::RackDigitalReverb>,
      RackSlotUnitOf<RackHarmonizer, Document::RackHarmonizer>,
      RackSlotUnitOf<RackPitchShifter, Document::RackPitchShifter>,
      RackSlotUnitOf<RackParametricEq, Document::RackParametricEq>,
      RackSlotUnitOf<RackTubeCompressor, Document::RackTubeCompressor>,
      RackSlotUnitOf<RackStereoEnhancer, Document::RackStereoEnhancer>};
  for (Maker make : kMakers)
    if (auto unit = make(facade, slotName, main, document)) return unit;
  return nullptr;
}

const char* RackEffectKey(int model) {
  // Keys stand in the order of the document's model numbers, from the flanger to the enhancer
  // without gaps, because the model's distance from the first one is the index.
  static constexpr const char* kKeys[] = {"Flanger",      "ChorusCE1",  "Chorus",     "Rotary",
                                          "Delay",        "Reverb",     "Harmonizer", "PolyPS",
                                          "EqParametric", "Compressor", "Enhancer"};
  if (model < Document::kRackDigitalFlanger || model > Document::kRackStereoEnhancer)
    return nullptr;
  return kKeys[model - Document::kRackDigitalFlanger];
}

float DriveConverter::ValueToOuter(float value) const {
  // The factor is turned into decibels, and -15 to +15 dB is spread over 0 to 127: a factor of 1
  // is 0 dB and gives 63.5. The clamp also catches a factor of 0, whose logarithm is minus
  // infinity, and returns 0.
  return std::clamp((20.0f * std::log10(value) + 15.0f) * 127.0f / 30.0f, 0.0f, 127.0f);
}

float DriveConverter::OuterToValue(float outer) const {
  // The inverse inside the clamped range: 0 gives -15 dB, a factor of about 0.178, and 127 gives
  // +15 dB, about 5.62.
  return std::pow(10.0f, (outer * 30.0f / 127.0f - 15.0f) * 0.05f);
}

// Each doubling of the speed adds 32 steps: 0.5 gives 0, 1 gives 32 and 2 gives 64.
float SpeedConverter::ValueToOuter(float value) const { return std::log2(2.0f * value) * 32.0f; }

float SpeedConverter::OuterToValue(float outer) const { return std::exp2(outer / 32.0f) * 0.5f; }

}  // namespace Vosk::VL2SPM::Engine
