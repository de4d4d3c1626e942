/*
 * Fills the stomp slots of one chain according to the model choices in the document. A choice runs
 * through BuildSlot, which drops the old slot unit, sets the slot's selector in the engine and
 * then creates the unit that binds the stomp's parameters. The document announces a slot's
 * departing stomp beforehand, and the unit bound to it is deleted at that point. Tempo changes are
 * handed on to the units present.
 */
#include "engine/module/units/StompUnits.h"

#include "engine/document/Document.h"
#include "engine/module/units/EngineMain.h"

namespace Vosk::VL2SPM::Engine {

using Application::DocView::ConverterNorm;

namespace {
// Numbers the engine's stomp selector takes for the two models. They are separate from the
// document's model numbers, which BuildSlot compares against.
constexpr float kWahModel = 13.0f;
constexpr float kOverdriveModel = 17.0f;

// Maps the parameter's own range onto 0 to 1; the range is read when the binding is made.
ConverterNorm NormOf(const Parameter& p) {
  return ConverterNorm(p.GetRange()->GetMin(), p.GetRange()->GetMax());
}
}  // namespace

StompBox::StompBox(MAFInterface* facade, const std::string& slotName, Main* main,
                   Document::Module& document)
    : Module(facade, slotName, main, document) {}

StompWah::StompWah(MAFInterface* facade, const std::string& slotName, Main* main,
                   Document::StompWah& document)
    : StompBox(facade, slotName, main, document) {
  AddParam(PathOf("Auto"), document.Mode);
  AddParamConverted(PathOf("Wah"), document.Wah, NormOf(document.Wah));
}

StompOverdrive::StompOverdrive(MAFInterface* facade, const std::string& slotName, Main* main,
                               Document::StompOverdrive& document)
    : StompBox(facade, slotName, main, document) {
  AddParamConverted(PathOf("Drive"), document.Drive, NormOf(document.Drive));
  AddParamConverted(PathOf("Volume"), document.Volume, NormOf(document.Volume));
  AddParamConverted(PathOf("Tone"), document.Tone, NormOf(document.Tone));
  AddParam(PathOf("Oversample"), document.Oversampling);
}

StompModule::StompModule(MAFInterface* facade, const std::string& name, Main* main, int chain)
    : MacroModule(facade, name, main, main->GetDocument().GetStompModule(chain)),
      stomps_(main->GetDocument().GetStompModule(chain)),
      chain_(chain) {
  // The document replaces a slot's stomp document before this unit hears of the choice: the old
  // slot unit is deleted while its document still exists.
  Track(stomps_.SlotGoingAway(), [this](int slot, Document::Module* document) {
    if (slot < 0 || slot >= Document::kStompSlots) return;
    auto& unit = slots_[static_cast<std::size_t>(slot)];
    // The comparison spares a unit that is bound to some other document than the one going away.
    if (unit && &unit->GetDocument() == document) unit.reset();
  });
  for (int slot = 0; slot < Document::kStompSlots; ++slot) {
    Parameter& model = stomps_.Stomp[static_cast<std::size_t>(slot)];
    Track(model.Changed(), [this, slot](Parameter* p) { BuildSlot(slot, *p); });
    // The first build sends the selector for an empty slot as well, so the engine's choice agrees
    // with the document from the start.
    BuildSlot(slot, model);
  }
}

StompModule::~StompModule() {
  // The handlers capture this object and reach into the slots, so they are removed before the slot
  // units are deleted.
  UntrackAll();
  for (auto& slot : slots_) slot.reset();
}

void StompModule::OnTempoChanged() {
  for (auto& slot : slots_)
    if (slot) slot->OnTempoChanged();
}

void StompModule::BuildSlot(int slot, Parameter& model) {
  auto& unit = slots_[static_cast<std::size_t>(slot)];
  // The old unit goes first, before the selector changes, so its bindings are gone by the time the
  // slot holds another model.
  unit.reset();
  const std::string slotName = std::to_string(slot) + "_" + GetName();
  const std::string choice = "Stomp_" + slotName;
  Document::Module* document = stomps_.GetStomp(slot);
  const int value = Truncated(model);
  if (value == Document::kStompWah) {
    // The selector is set before the unit is made, so that the values the unit sends reach the new
    // model's parameters. If the document is not of the matching class, the model is still chosen
    // but the slot has no unit.
    GetFacade()->SetParameterRaw(choice, kWahModel);
    if (auto* wah = dynamic_cast<Document::StompWah*>(document))
      unit = std::make_unique<StompWah>(GetFacade(), slotName, GetMain(), *wah);
  } else if (value == Document::kStompOverdrive) {
    GetFacade()->SetParameterRaw(choice, kOverdriveModel);
    if (auto* overdrive = dynamic_cast<Document::StompOverdrive*>(document))
      unit = std::make_unique<StompOverdrive>(GetFacade(), slotName, GetMain(), *overdrive);
  } else {
    // Any other model number empties the slot: the selector goes to 0 and no unit is made.
    GetFacade()->SetParameterRaw(choice, 0.0f);
  }
}

}  // namespace Vosk::VL2SPM::Engine
