#pragma once
// The unit of one chain's cabinet section: the document's cabinet, microphone, distance and
// axis become the convolver's three impulse choices (served for cabinets 8 and 9 with
// microphones 2 and 3; any other combination sends nothing), and the ambience level follows the
// document only while the section is in Normal (0 in every other state). Exactly one ambience
// binding exists at any time, however often the state changes.
//
// Threads: as every unit (UnitEngine.h).

#include "engine/module/units/UnitEngine.h"

namespace Vosk::VL2SPM::Engine {

class CabModule : public StereoMacroModule {
 public:
  CabModule(MAFInterface* facade, const std::string& name, Main* main, int chain);

  void EnterNormal() override;
  void EnterMute() override;
  void EnterBypass() override;
  void EnterStop() override;

 private:
  void SelectImpulses();
  void BindAmbience();
  void UnbindAmbience();

  Document::CabModule& cab_;
  Application::DocView::Adapter* ambience_ = nullptr;
};

}  // namespace Vosk::VL2SPM::Engine
