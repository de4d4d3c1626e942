#include "engine/module/units/RackUnit.h"

#include "engine/document/Document.h"
#include "engine/module/units/EngineMain.h"

namespace Vosk::VL2SPM::Engine {

RackModule::RackModule(MAFInterface* facade, const std::string& name, Main* main, int chain)
    : StereoMacroModule(facade, name, main, main->GetDocument().GetRackModule(chain)),
      chain_(chain) {
  Document::RackModule& rack = main->GetDocument().GetRackModule(chain);
  for (int slot = 0; slot < Document::kRackSlots; ++slot) {
    const auto i = static_cast<std::size_t>(slot);
    meters_[i] =
        AddParamStatus("Level_Meter" + std::to_string(slot) + "_" + name, rack.RackMeter[i]);
    BuildSlot(slot, rack.Rack[i]);
  }
}

void RackModule::BuildSlot(int slot, const Parameter& model) {
  const int value = Truncated(model);
  // A slot without an effect document has nothing a unit could bind: it stays without one.
  meters_[static_cast<std::size_t>(slot)]->SetBlocked(value == 0);
}

}  // namespace Vosk::VL2SPM::Engine
