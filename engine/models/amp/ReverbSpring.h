#pragma once
// The amp unit's spring reverb stage: Out = Level x spring(In) + In. The stage holds the core
// "Reverb" (the engine's spring simulation) and the two-input mixer "Mixer"; its one parameter
// "Level" (0 to 0.2) drives the mixer's "A1" unclamped and, at exactly 0, stops the simulation
// so the stage costs only the mixer pass. Leaving 0 starts the simulation from silence; changes
// between non-zero levels only rescale the tail. Reset leaves the tail sounding.
//
// Threads: initialisation and rate changes (which set the simulation up again and allocate) by
// the thread that builds the graph; SetParameter and Process on the audio thread, allocating
// nothing.

#include <memory>
#include <string_view>

#include "engine/dsp/SpringReverb.h"
#include "engine/framework/Module.h"

namespace AudioEngine::VL2 {

namespace ReverbSpringDetails {

struct SpringSimulationRelease {
  void operator()(dsp::IVLSpringReverbSim* simulation) const {
    if (simulation) simulation->Release();
  }
};

// The core: runs the simulation over each slice. "Time" (0 to 2.6 s) sets the decay, passed to
// the simulation unclamped; "Mute" ("On" = 0, "Off" = 1) stops or starts it.
class ReverbSpring : public ModuleBasic {
 public:
  ReverbSpring() : ModuleBasic(ModuleInfo("ReverbSpring", "", 18)) {}
  ReverbSpring(const ReverbSpring&) = delete;

  void DeclareParameters() override;
  void SetParameter(std::string_view name, float value) override;
  void SampleRateChanged() override;
  void SelectProcess() override;
  void BindPorts() override;
  void ProcessScalar() override;
  // The combs feed back: a non-finite sample would circle in them for good. A running spring
  // starts again from silence; a stopped one is started afresh whenever it is switched on.
  void Rest() override;

  const dsp::IVLSpringReverbSim* Simulation() const { return simulation_.get(); }

 private:
  float StateValue(std::string_view state) const;
  // Starts (afresh, from silence) or stops the simulation.
  void SetRunning(bool running);

  std::unique_ptr<dsp::IVLSpringReverbSim, SpringSimulationRelease> simulation_;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  bool running_ = false;
};

}  // namespace ReverbSpringDetails

class ReverbSpring : public ModuleStructured {
 public:
  ReverbSpring() : ModuleStructured(ModuleInfo("ReverbSpring", "", 0)) {}
  ReverbSpring(const ReverbSpring& other) : ModuleStructured(other) {}

  void BuildChildren() override;
  void ConnectChildren() override;
  void DeclareParameters() override;
  void SelectProcess() override { SetParameter("Level", 0.0f); }
  void SetParameter(std::string_view name, float value) override;

  bool Muted() const { return muted_; }

 private:
  bool muted_ = false;
};

}  // namespace AudioEngine::VL2
