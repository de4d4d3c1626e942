#pragma once
// The unit of one chain's stomp section (six slots in series) and its slot units. A slot's
// model choice picks the slot selector's model (the edition's "Wah" and "Overdrive"; any other
// choice empties the slot) and builds a slot unit that binds the slot's stomp document. A slot
// unit goes away with its document, before anything could reach the document after it is freed.
//
// Threads: as every unit (UnitEngine.h).

#include <array>
#include <memory>

#include "engine/module/units/UnitEngine.h"

namespace Vosk::VL2SPM::Engine {

class StompBox : public Module {
 public:
  StompBox(MAFInterface* facade, const std::string& slotName, Main* main,
           Document::Module& document);
};

class StompWah : public StompBox {
 public:
  StompWah(MAFInterface* facade, const std::string& slotName, Main* main,
           Document::StompWah& document);
};

class StompOverdrive : public StompBox {
 public:
  StompOverdrive(MAFInterface* facade, const std::string& slotName, Main* main,
                 Document::StompOverdrive& document);
};

class StompModule : public MacroModule {
 public:
  StompModule(MAFInterface* facade, const std::string& name, Main* main, int chain);
  ~StompModule() override;

  void OnTempoChanged() override;
  StompBox* GetSlot(int slot) const { return slots_[static_cast<std::size_t>(slot)].get(); }

 private:
  void BuildSlot(int slot, Parameter& model);

  Document::StompModule& stomps_;
  [[maybe_unused]] int chain_;  // the slot units a later edition builds take it
  std::array<std::unique_ptr<StompBox>, Document::kStompSlots> slots_;
};

}  // namespace Vosk::VL2SPM::Engine
