#pragma once
// The routing of the two chains: the document's chain preset (0 to 7) sets the "Mode" of the
// nine router joints of the graph and stops or restarts chain B's amp and cabinet units. It keeps
// no preset of its own; every change of the document's "Preset" applies the whole row again.
//
// Threads: runs on the thread that changes the document's "Preset", and once when built.

#include <array>
#include <string>

#include "engine/module/units/UnitEngine.h"

namespace Vosk::VL2SPM::Engine {

class Chain : public UnitEngine {
 public:
  Chain(Document::Chain& routing, Main* main, MAFInterface* facade);
  ~Chain() override;

  void BuildRouting(Parameter* preset);

 private:
  std::array<std::string, 9> joints_;
};

}  // namespace Vosk::VL2SPM::Engine
