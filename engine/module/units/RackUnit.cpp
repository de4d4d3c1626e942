#include "engine/module/units/RackUnit.h"

#include "engine/document/Document.h"
#include "engine/module/units/EngineMain.h"

namespace Vosk::VL2SPM::Engine {

RackModule::RackModule(MAFInterface* facade, const std::string& name, Main* main, int chain)
    : StereoMacroModule(facade, name, main, main->GetDocument().GetRackModule(chain)),
      racks_(main->GetDocument().GetRackModule(chain)) {
  // The document replaces a slot's effect document before this unit hears of the choice: the
  // old slot unit is deleted while its document still exists.
  Track(racks_.SlotGoingAway(), [this](int slot, Document::Module* document) {
    if (slot < 0 || slot >= Document::kRackSlots) return;
    auto& unit = slots_[static_cast<std::size_t>(slot)];
    if (unit && &unit->GetDocument() == document) unit.reset();
  });
  for (int slot = 0; slot < Document::kRackSlots; ++slot) {
    const auto i = static_cast<std::size_t>(slot);
    meters_[i] =
        AddParamStatus("Level_Meter" + std::to_string(slot) + "_" + name, racks_.RackMeter[i]);
    Parameter& model = racks_.Rack[i];
    Track(model.Changed(), [this, slot](Parameter* p) { BuildSlot(slot, *p, true); });
    // Every selector starts "Empty": an empty slot needs nothing sent.
    BuildSlot(slot, model, false);
  }
}

RackModule::~RackModule() {
  UntrackAll();
  for (auto& slot : slots_) slot.reset();
}

void RackModule::BuildSlot(int slot, const Parameter& model, bool sendEmpty) {
  const auto i = static_cast<std::size_t>(slot);
  slots_[i].reset();
  const int value = Truncated(model);
  const char* key = RackEffectKey(value);
  meters_[i]->SetBlocked(key == nullptr);
  const std::string slotName = std::to_string(slot) + "_" + GetName();
  const std::string choice = "Fx_" + slotName;
  if (!key) {
    if (sendEmpty) GetFacade()->SetParameter(choice, "Empty");
    return;
  }
  // The effect first, so the slot unit's values reach its parameters.
  GetFacade()->SetParameter(choice, key);
  if (Document::RackEffect* document = racks_.GetRack(slot))
    slots_[i] = MakeRackSlotUnit(GetFacade(), slotName, GetMain(), *document);
}

void RackModule::Update() {
  StereoMacroModule::Update();
  for (auto& slot : slots_)
    if (slot) slot->Update();
  if (tempoPending_) ApplyTempo();
}

void RackModule::OnTempoChanged() {
  tempoPending_ = true;
  // The locks in the order every thread takes them, only tried: what the slots send is queued
  // under the facade lock, which the audio thread then already holds.
  Vosk::Mutex* lock = GetMain()->GetDocument().GetMutex();
  if (!lock || !lock->TryLock()) return;
  Vosk::Mutex& facade = GetMain()->GetFacade().Lock();
  if (facade.TryLock()) {
    ApplyTempo();
    facade.Unlock();
  }
  lock->Unlock();
}

void RackModule::ApplyTempo() {
  tempoPending_ = false;
  for (auto& slot : slots_)
    if (slot) slot->OnTempoChanged();
}

}  // namespace Vosk::VL2SPM::Engine
