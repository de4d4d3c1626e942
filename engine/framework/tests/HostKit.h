#pragma once
// A small engine for the module-host tests: one "Knobs" leaf between the root's "In" and "Out".

#include <memory>

#include "engine/framework/EngineFacade.h"
#include "engine/framework/ModuleHost.h"
#include "engine/framework/ModuleSelector.h"

namespace HostKit {

using namespace AudioEngine;

// out = Level x in. "Mode" is discrete (A..D), "Hold" carries flag 1, "Now" flag 4.
class Knobs : public ModuleBasic {
 public:
  Knobs() : ModuleBasic(ModuleInfo("Knobs", "", 0)) {}
  Knobs(const Knobs& other) : ModuleBasic(other) {}
  void DeclareParameters() override {
    AddParameter(Parameter("Level", "", 0.0f, 1.0f, 0.0f), "Level");
    ParameterBase::States modes;
    for (const char* m : {"A", "B", "C", "D"}) modes.Add(m);
    AddParameter(Parameter("Mode", "", modes, "A"), "Mode");
    AddParameter(Parameter("Hold", "", 0.0f, 1.0f, 0.0f, 1), "Hold");
    AddParameter(Parameter("Now", "", 0.0f, 1.0f, 0.0f, 4), "Now");
  }
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
    level_ = FindParameter("Level");
  }
  void Reset() override { ++resets; }
  void ProcessScalar() override {
    const float g = level_->GetValue();
    const float* x = in_->GetData();
    float* y = out_->GetData();
    for (std::uint32_t k = 0; k < CurrentFrames(); ++k) y[k] = g * x[k];
  }
  int resets = 0;

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* level_ = nullptr;
};

struct Creators : ModuleCreatorSet {
  Creators() { Register<Knobs>("Knobs"); }
};

inline ProcessGraphRecord OneKnobGraph() {
  ProcessGraphRecord graph;
  graph.modules = {{"Knobs", "K"}};
  graph.inputLinks.emplace("In", ProcessGraphRecord::PortLink{"K", "In"});
  graph.outputLinks["Out"] = {"K", "Out"};
  return graph;
}

using Host = ModuleHost<Creators>;

inline Knobs& KnobsOf(ModuleHostCore& host) {
  return static_cast<Knobs&>(*static_cast<ModuleStructured*>(host.Root())->FindChild("K"));
}

// Runs one mono block of `frames` frames of ones.
inline void RunBlock(ModuleHostCore& host, std::uint32_t frames = 64) {
  std::vector<float> in(frames, 1.0f), out(frames);
  const float* ins[1] = {in.data()};
  float* outs[1] = {out.data()};
  host.Run(ins, outs, frames);
}

}  // namespace HostKit
