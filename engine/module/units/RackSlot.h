#pragma once
// The units of the rack slots: the base that binds a slot's effect document (its out level sits
// at unity while the effect is bypassed), the note lengths of the tempo-synchronised effects,
// the converters onto the 0 to 127 scale of the compressor and the rotary speaker, and one unit
// per rack model that carries its effect document onto the parameters of the post effect in the
// slot (the rack unit, RackUnit.h, puts that effect into the slot first).
//
// Threads: as every unit (UnitEngine.h). OnTempoChanged runs under the document lock: the rack
// unit calls it on the audio thread only once a try of that lock succeeds (else after the next
// block, from Update), and the units' own sync handlers on the thread that changes the document.

#include <initializer_list>
#include <memory>
#include <string>

#include "engine/document/RackEffects.h"
#include "engine/document/UnitView.h"
#include "engine/module/units/UnitEngine.h"

namespace Vosk::VL2SPM::Engine {

// The length in milliseconds of note `index` (0 1/8, 1 1/4, 2 1/6, 3 3/8, 4 1/2, 5 1/3, 6 3/4,
// 7 1, 8 2/3, 9 3/2, 10 2, 11 4/3, 12 3, 13 4 beats) at `tempo` beats per minute; 0 for any other
// index or a tempo that is not positive.
float NoteLengthMs(int index, float tempo);

class Rack : public Module {
 public:
  Rack(MAFInterface* facade, const std::string& slotName, Main* main, Document::Module& effect);

  // The adapter of the effect's out level: re-sent when bypass ends, held at unity (0 dB) while
  // it lasts. The level sent when the adapter was made stands until the first change of bypass.
  void BindOutLevel(Application::DocView::AdapterMAFParam* adapter);

 protected:
  // The bindings of the table every effect unit makes: "list" sends the engine number at the
  // document's index, "value" the document value, "norm" the value onto 0 to 1 over its range,
  // "linear" onto low to high, "dB" a factor in decibels; "out" makes it the out level.
  void List(const char* name, Parameter& p, std::initializer_list<float> numbers);
  void Value(const char* name, Parameter& p);
  void Norm(const std::string& name, Parameter& p);
  void Linear(const std::string& name, Parameter& p, float low, float high);
  Application::DocView::Adapter* Decibels(const std::string& name, Parameter& p);
  void Out(Parameter& outLevel);
  // For the synchronised effects: OnTempoChanged again when the switch or the note changes.
  void FollowSync(Document::RackSynced& document);
  // The note length at the engine's tempo when the switch is on, else 0.
  float SyncedLengthMs(const Document::RackSynced& document) const;

 private:
  void OnRackBypassChanged(Parameter* bypass);

  Application::DocView::AdapterMAFParam* outLevel_ = nullptr;
  Parameter unity_;
};

class RackDigitalFlanger : public Rack {
 public:
  RackDigitalFlanger(MAFInterface* facade, const std::string& slotName, Main* main,
                     Document::RackDigitalFlanger& document);
  // Synchronised: one sweep per note.
  void OnTempoChanged() override;

 private:
  Document::RackDigitalFlanger& document_;
};

class RackAnalogChorus : public Rack {
 public:
  RackAnalogChorus(MAFInterface* facade, const std::string& slotName, Main* main,
                   Document::RackAnalogChorus& document);
};

class RackDigitalChorus : public Rack {
 public:
  RackDigitalChorus(MAFInterface* facade, const std::string& slotName, Main* main,
                    Document::RackDigitalChorus& document);
  // Synchronised: one sweep per note.
  void OnTempoChanged() override;

 private:
  Document::RackDigitalChorus& document_;
};

class RackRotarySpeaker : public Rack {
 public:
  RackRotarySpeaker(MAFInterface* facade, const std::string& slotName, Main* main,
                    Document::RackRotarySpeaker& document);
};

class RackDigitalDelay : public Rack {
 public:
  RackDigitalDelay(MAFInterface* facade, const std::string& slotName, Main* main,
                   Document::RackDigitalDelay& document);
  // Synchronised: the delay time is the note's length.
  void OnTempoChanged() override;

 private:
  Document::RackDigitalDelay& document_;
};

class RackDigitalReverb : public Rack {
 public:
  RackDigitalReverb(MAFInterface* facade, const std::string& slotName, Main* main,
                    Document::RackDigitalReverb& document);
};

class RackHarmonizer : public Rack {
 public:
  RackHarmonizer(MAFInterface* facade, const std::string& slotName, Main* main,
                 Document::RackHarmonizer& document);
};

class RackPitchShifter : public Rack {
 public:
  RackPitchShifter(MAFInterface* facade, const std::string& slotName, Main* main,
                   Document::RackPitchShifter& document);
};

class RackParametricEq : public Rack {
 public:
  RackParametricEq(MAFInterface* facade, const std::string& slotName, Main* main,
                   Document::RackParametricEq& document);
};

class RackTubeCompressor : public Rack {
 public:
  RackTubeCompressor(MAFInterface* facade, const std::string& slotName, Main* main,
                     Document::RackTubeCompressor& document);
};

class RackStereoEnhancer : public Rack {
 public:
  RackStereoEnhancer(MAFInterface* facade, const std::string& slotName, Main* main,
                     Document::RackStereoEnhancer& document);
};

// The unit of `document` (its class gives the model), or null for a document of no rack model.
std::unique_ptr<Rack> MakeRackSlotUnit(MAFInterface* facade, const std::string& slotName,
                                       Main* main, Document::RackEffect& document);

// The post-effects' key that a rack model's slot holds ("Flanger" for "DigitalFlanger" ...), or
// null for "Empty" and any other number.
const char* RackEffectKey(int model);

// Document values onto the 0 to 127 scale (ValueToOuter) and back.
class DriveConverter : public Application::DocView::Converter {
 public:
  std::unique_ptr<Converter> Clone() const override { return std::make_unique<DriveConverter>(); }
  float OuterToValue(float outer) const override;
  float ValueToOuter(float value) const override;
};
class AttackConverter : public Application::DocView::Converter {
 public:
  std::unique_ptr<Converter> Clone() const override { return std::make_unique<AttackConverter>(); }
  float OuterToValue(float outer) const override { return outer / 1.8f + 12.0f; }
  float ValueToOuter(float value) const override { return (value - 12.0f) * 1.8f; }
};
class ReleaseConverter : public Application::DocView::Converter {
 public:
  std::unique_ptr<Converter> Clone() const override { return std::make_unique<ReleaseConverter>(); }
  float OuterToValue(float outer) const override { return (outer / 90.0f + 0.03f) * 1000.0f; }
  float ValueToOuter(float value) const override { return (value * 0.001f - 0.03f) * 90.0f; }
};
class RatioConverter : public Application::DocView::Converter {
 public:
  std::unique_ptr<Converter> Clone() const override { return std::make_unique<RatioConverter>(); }
  float OuterToValue(float outer) const override { return outer * 0.025f + 1.5f; }
  float ValueToOuter(float value) const override { return (value - 1.5f) * 40.0f; }
};
class SpeedConverter : public Application::DocView::Converter {
 public:
  std::unique_ptr<Converter> Clone() const override { return std::make_unique<SpeedConverter>(); }
  float OuterToValue(float outer) const override;
  float ValueToOuter(float value) const override;
};

}  // namespace Vosk::VL2SPM::Engine
