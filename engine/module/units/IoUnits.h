#pragma once
// The units outside the chains: the input (input gain, noise gate, input meter), the output
// (master gain, output meters) and the tuner (its display values, its mute and on switches, its
// volume and reference pitch). The tuner has no "Process" state: its document's "Mute" and
// "Bypass" drive the tuner's own switches, and while it is bypassed its display values are not
// read back.
//
// Threads: as every unit (UnitEngine.h).

#include "engine/module/units/UnitEngine.h"

namespace Vosk::VL2SPM::Engine {

class Input : public UnitEngine {
 public:
  Input(MAFInterface* facade, const std::string& name, Main* main);
};

class Output : public UnitEngine {
 public:
  Output(MAFInterface* facade, const std::string& name, Main* main);
};

class TunerModule : public UnitEngine {
 public:
  TunerModule(MAFInterface* facade, const std::string& name, Main* main);

 private:
  void OnMuteSwitch(Parameter* mute);
  void OnBypassSwitch(Parameter* bypass);

  Application::DocView::Adapter* display_;
  Application::DocView::Adapter* note_;
  Application::DocView::Adapter* cents_;
  Application::DocView::Adapter* deviation_;
};

}  // namespace Vosk::VL2SPM::Engine
