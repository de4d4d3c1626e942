#pragma once
// A composite whose kind runs its children itself: the circuit models that step several small
// modules sample by sample (an envelope follower's two filters, a switch's two solvers, a comb's
// delay and filter) keep their children for parameters, rates and resets, but call their
// arithmetic directly instead of having the framework wire and process them as a graph.
//
// So its own Process is the kind's (there is no default that would run the children once more),
// it wires no children (a kind that wants some wiring overrides ConnectChildren), Reset and
// SampleRateChanged go to every child in child order as in any composite, and Dump lists only
// its own ports, as its children's ports carry no signal of the graph.
//
// Threads: as ModuleStructured; Process on the audio thread.

#include <ostream>
#include <string>

#include "engine/framework/Module.h"

namespace AudioEngine {

class ModuleExplicit : public ModuleStructured {
 public:
  using ModuleStructured::ModuleStructured;

  void Process() override = 0;
  void ConnectChildren() override {}
  void Reset() override { ModuleStructured::Reset(); }
  // One line per input, then per output: prefix "_" name ",0x" buffer address.
  void Dump(std::ostream& stream, const std::string& prefix) override {
    DumpPorts(stream, prefix, true);
    DumpPorts(stream, prefix, false);
  }
};

}  // namespace AudioEngine
