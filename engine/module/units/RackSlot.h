#pragma once
// What a rack slot's unit is built on: the base that binds a slot's effect document (its out
// level sits at unity while the effect is bypassed), the note lengths of the tempo-synchronised
// effects, and the converters onto the 0 to 127 scale of the compressor and the rotary speaker.
// The engine's document gives rack slots no effect documents, so the rack unit builds no slot
// unit (RackUnit.h); these are the pieces one is made of.
//
// Threads: as every unit (UnitEngine.h). A tempo-synchronised slot changes its document from the
// audio thread only under a successful try of the document lock (SetFromAudioThread).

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

  // A document change made from the audio thread: applied when the document lock can be had at
  // once, else left for the next call. True when applied.
  bool SetFromAudioThread(Parameter& parameter, float value);

 private:
  void OnRackBypassChanged(Parameter* bypass);

  Application::DocView::AdapterMAFParam* outLevel_ = nullptr;
  Parameter unity_;
};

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
