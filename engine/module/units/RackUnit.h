#pragma once
// The unit of one chain's rack section: four post-effect slots with a meter after each. It binds
// the section's volume, pan and state and the four slot meters. The document never gives a rack
// slot an effect document, so no slot carries a unit of its own: a slot's meter is read back only
// while its model choice at construction named an effect, and the rack never sends a model choice
// (every slot keeps its first effect, "Empty").
//
// Threads: as every unit (UnitEngine.h).

#include <array>

#include "engine/document/Sections.h"
#include "engine/module/units/UnitEngine.h"

namespace Vosk::VL2SPM::Engine {

class RackModule : public StereoMacroModule {
 public:
  RackModule(MAFInterface* facade, const std::string& name, Main* main, int chain);

 private:
  void BuildSlot(int slot, const Parameter& model);

  [[maybe_unused]] int chain_;  // the slot units a later edition builds take it
  std::array<Application::DocView::Adapter*, Document::kRackSlots> meters_{};
};

}  // namespace Vosk::VL2SPM::Engine
