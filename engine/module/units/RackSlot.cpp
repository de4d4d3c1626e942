#include "engine/module/units/RackSlot.h"

#include <algorithm>
#include <cmath>

#include "engine/document/Document.h"
#include "engine/module/units/EngineMain.h"

namespace Vosk::VL2SPM::Engine {

float NoteLengthMs(int index, float tempo) {
  static constexpr float kBeats[] = {1.0f / 8, 1.0f / 4, 1.0f / 6, 3.0f / 8, 1.0f / 2,
                                     1.0f / 3, 3.0f / 4, 1.0f,     2.0f / 3, 3.0f / 2,
                                     2.0f,     4.0f / 3, 3.0f,     4.0f};
  if (index < 0 || index >= static_cast<int>(std::size(kBeats)) || !(tempo > 0.0f)) return 0.0f;
  return kBeats[index] * 60000.0f / tempo;
}

Rack::Rack(MAFInterface* facade, const std::string& slotName, Main* main, Document::Module& effect)
    : Module(facade, slotName, main, effect) {
  unity_.SetValue(1.0f, false);
}

void Rack::BindOutLevel(Application::DocView::AdapterMAFParam* adapter) {
  outLevel_ = adapter;
  Track(GetDocument().Bypass.Changed(), [this](Parameter* p) { OnRackBypassChanged(p); });
}

void Rack::OnRackBypassChanged(Parameter* bypass) {
  if (!outLevel_) return;
  if (bypass->GetValue() == 1.0f) {
    outLevel_->OnParameter(&unity_);
    outLevel_->SetBlocked(true);
  } else {
    outLevel_->SetBlocked(false);
    outLevel_->OnParameter(outLevel_->GetParameter());
  }
}

bool Rack::SetFromAudioThread(Parameter& parameter, float value) {
  Vosk::Mutex* lock = GetMain() ? GetMain()->GetDocument().GetMutex() : nullptr;
  if (!lock || !lock->TryLock()) return false;
  parameter.SetValue(value, true);
  lock->Unlock();
  return true;
}

float DriveConverter::ValueToOuter(float value) const {
  return std::clamp((20.0f * std::log10(value) + 15.0f) * 127.0f / 30.0f, 0.0f, 127.0f);
}

float DriveConverter::OuterToValue(float outer) const {
  return std::pow(10.0f, (outer * 30.0f / 127.0f - 15.0f) * 0.05f);
}

float SpeedConverter::ValueToOuter(float value) const { return std::log2(2.0f * value) * 32.0f; }

float SpeedConverter::OuterToValue(float outer) const { return std::exp2(outer / 32.0f) * 0.5f; }

}  // namespace Vosk::VL2SPM::Engine
