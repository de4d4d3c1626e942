#pragma once
// The unit of one chain's amp section. It serves the edition's two amps: preamp model 0 (with
// tone stack 0 and power amp 4) and preamp model 6 (tone stack 6, power amp 2); another model
// choice sends nothing and the engine keeps its previous one. The knobs "Gain" and "Volume" are
// bound per preamp model, and the amp sets the "Depth" (impedance response) of the cabinets it
// feeds, by the chain preset, from the power-amp set's constant table of model values.
//
// Threads: as every unit (UnitEngine.h); the depth is read from a constant table, never from the
// graph, so it is safe on any thread.

#include "engine/module/units/UnitEngine.h"

namespace Vosk::VL2SPM::Engine {

class AmpModule : public MacroModule {
 public:
  AmpModule(MAFInterface* facade, const std::string& name, const std::string& cabA,
            const std::string& cabB, Main* main, int chain);

 private:
  void OnPreAmpModelChanged(Parameter* model);
  void BindCleanKnobs();
  void BindLeadKnobs();
  void UpdateCabinetDepth(Parameter* model);

  Document::AmpModule& amp_;
  int chain_;
  std::string cabA_, cabB_;
  Application::DocView::Adapter* gain_ = nullptr;
  Application::DocView::Adapter* volume_ = nullptr;
};

// The value of a power-amp model's named state as the amp units send it for the cabinets'
// "Depth": the power-amp set's constant model value, 0 for a key it does not know.
float GetPowerAmpModelValue(const std::string& unit, const std::string& key);

}  // namespace Vosk::VL2SPM::Engine
