#pragma once
// A leaf of logic-level blocks (latches, edge dividers): it reads an input as true only when it
// equals the input-true level exactly and writes only its two output levels. The four levels are
// fixed when the block is built, so one block serves circuits of different logic families (an
// octave divider swinging -1 .. +1, a gate swinging 0 .. 1).
//
// Threads: the levels never change after construction; reading them is safe anywhere.

#include "engine/framework/Module.h"

namespace AudioEngine {

struct LogicLevels {
  float inputFalse = 0.0f, inputTrue = 1.0f, outputLow = 0.0f, outputHigh = 1.0f;
};

class ModuleLogic : public ModuleBasic {
 public:
  ModuleLogic(const ModuleInfo& info, const LogicLevels& levels)
      : ModuleBasic(info), levels_(levels) {}
  ModuleLogic(const ModuleLogic& other) : ModuleBasic(other), levels_(other.levels_) {}

  const LogicLevels& Levels() const { return levels_; }
  // Anything but the input-true level exactly (NaN included) is false.
  bool IsTrue(float input) const { return input == levels_.inputTrue; }

 private:
  const LogicLevels levels_;
};

}  // namespace AudioEngine
