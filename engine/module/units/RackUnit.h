#pragma once
// The unit of one chain's rack section: four post-effect slots with a meter after each. It binds
// the section's volume, pan and state and the four slot meters, and for each slot whose model
// choice names an effect it puts that effect into the slot's selector and builds the slot unit
// that binds the slot's effect document (RackSlot.h). A change of the choice does the same again;
// the old slot unit goes away with its document, before anything could reach the document after
// it is freed. A slot's meter is read back only while its choice names an effect.
//
// Threads: as every unit (UnitEngine.h). A tempo change reaches the slot units under the
// document and facade locks: both tried at once on the audio thread, else applied after the next
// block (Update runs under both).

#include <array>
#include <memory>

#include "engine/document/Sections.h"
#include "engine/module/units/RackSlot.h"
#include "engine/module/units/UnitEngine.h"

namespace Vosk::VL2SPM::Engine {

class RackModule : public StereoMacroModule {
 public:
  RackModule(MAFInterface* facade, const std::string& name, Main* main, int chain);
  ~RackModule() override;

  void Update() override;
  void OnTempoChanged() override;
  Rack* GetSlot(int slot) const { return slots_[static_cast<std::size_t>(slot)].get(); }

 private:
  void BuildSlot(int slot, const Parameter& model, bool sendEmpty);
  void ApplyTempo();

  Document::RackModule& racks_;
  std::array<Application::DocView::Adapter*, Document::kRackSlots> meters_{};
  std::array<std::unique_ptr<Rack>, Document::kRackSlots> slots_;
  bool tempoPending_ = false;  // audio thread only
};

}  // namespace Vosk::VL2SPM::Engine
