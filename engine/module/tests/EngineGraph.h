#pragma once
// A small engine graph from the registry's keys, for the real-time and the two-thread tests:
// gate, a 1-to-2 router, the stomp array on one branch and a three-model selector on the other,
// a 2-to-1 router joining them, a gain and a meter; beside the output, a cabinet fed by the gain,
// so that its bank hand-over runs in every engine.

#include <memory>

#include "engine/framework/EngineFacade.h"
#include "engine/framework/ModuleHost.h"
#include "engine/module/ModuleRegistry.h"

namespace EngineGraph {

using namespace AudioEngine;

// out = Factor x Drive x in (Drive 1 when the model lacks it); model "B" has no "Drive". Has a
// dry input, unread, like every slot model, and counts its resets.
template <int Factor, bool WithDrive>
class Model : public ModuleBasic {
 public:
  Model() : ModuleBasic(ModuleInfo("Model", "", 0)) {}
  Model(const Model& other) : ModuleBasic(other) {}
  void DeclareParameters() override {
    if (WithDrive) AddParameter(Parameter("Drive", "", 0.0f, 2.0f, 1.0f), "Drive");
    AddParameter(Parameter("Tone", "", 0.0f, 1.0f, 0.5f), "Tone");
    drive_ = FindParameter("Drive");
  }
  void CreateInputs() override {
    AddInput(Port("In", ""), "In");
    AddInput(Port("InDry", ""), "InDry");
  }
  void Reset() override { ++resets; }
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void ProcessScalar() override {
    const float g = static_cast<float>(Factor) * (drive_ ? drive_->GetValue() : 1.0f);
    for (std::uint32_t k = 0; k < CurrentFrames(); ++k) out_->GetData()[k] = g * in_->GetData()[k];
  }
  int resets = 0;

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* drive_ = nullptr;
};

struct ModelSet : ModuleCreatorSet {
  ModelSet() {
    Register<Model<1, true>>("A");
    Register<Model<2, false>>("B");
    Register<Model<3, true>>("C");
  }
};

inline ProcessGraphRecord Graph() {
  ProcessGraphRecord graph;
  graph.modules = {{"NoiseGate", "Gate"}, {"Router1to2Mono", "Split"}, {"Stomps", "Stomps"},
                   {"TestModels", "Sel"}, {"Router2to1Mono", "Join"},  {"Gain", "Volume"},
                   {"LedMeter", "Meter"}, {"Convolver", "Cab"}};
  graph.inputLinks.emplace("In", ProcessGraphRecord::PortLink{"Gate", "In"});
  graph.connections = {{"Gate", "Out", "Split", "In"},     {"Split", "Out1", "Stomps", "In"},
                       {"Gate", "Out", "Stomps", "InDry"}, {"Split", "Out2", "Sel", "In"},
                       {"Stomps", "Out", "Join", "In1"},   {"Sel", "Out", "Join", "In2"},
                       {"Join", "Out", "Volume", "In"},    {"Volume", "Out", "Meter", "In"},
                       {"Volume", "Out", "Cab", "In"}};
  graph.outputLinks["Out"] = {"Volume", "Out"};
  return graph;
}

// The registry's creators, with the test selector added before the first engine is built.
struct Creators : VL2::Application::RegistryCreators {
  Creators() : RegistryCreators(Registry()) {}
  static const VL2::Application::ModuleRegistry& Registry() {
    static const VL2::Application::ModuleRegistry registry = [] {
      VL2::Application::ModuleRegistry filled = VL2::Application::EngineRegistry();
      filled.Add<ModuleSelector<ModelSet>>("TestModels");
      return filled;
    }();
    return registry;
  }
};

inline std::unique_ptr<ModuleHostCore> MakeHost() {
  return std::make_unique<ModuleHost<Creators>>(Graph());
}

}  // namespace EngineGraph
