#pragma once
// The tuner module: passes "In" to "Out" (fading it to silence while muted), runs the tuner
// engine's pitch detection on the input and publishes its result as read-only parameters
// ("Display", "Cents", "Note", "Deviation") that the tuner unit reads after each block.
//
// Threads: SetParameter and Process run on the engine's audio thread; SampleRateChanged runs
// under the engine's lock, never during a slice. The module holds no lock.

#include <string_view>

#include "engine/dsp/TunerEngine.h"
#include "engine/framework/Module.h"

namespace AudioEngine::VL2 {

class Tuner : public ModuleBasic {
 public:
  Tuner() : ModuleBasic(ModuleInfo("Tuner", "", 18)) {}
  Tuner(const Tuner& other) : ModuleBasic(other) {}

  void SetParameter(std::string_view name, float value) override;
  void BindPorts() override;
  void SampleRateChanged() override;
  void DeclareParameters() override;
  void SelectProcess() override;
  void CreateOutputsBuffered() override;
  void ProcessScalar() override;

  const dsp::TunerEngine& Engine() const { return engine_; }

 private:
  dsp::TunerEngine engine_;
  bool publishing_ = true;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* display_ = nullptr;
  ParameterBase* cents_ = nullptr;
  ParameterBase* note_ = nullptr;
  ParameterBase* deviation_ = nullptr;
};

}  // namespace AudioEngine::VL2
