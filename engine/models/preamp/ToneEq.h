#pragma once
// The tone-stack module: a leaf that owns one schematic (a component-level network), exposes the
// knobs "Bass", "Mid" and "Treble" and recomputes the network on every knob set, rate change and
// process selection. The parameters keep the knob positions; the schematic's MapControls turns
// copies of them into pot settings each time they are used.
//
// Reset does nothing: the network state survives a reset of the graph, so an entry that becomes
// current again resumes where it was. The guard noise comes from the engine instance's generator
// (through the environment); a module outside any engine uses a generator of its own.
//
// Thread: everything runs on the thread that runs the module graph.

#include <cstdint>
#include <string_view>

#include "engine/framework/GuardNoise.h"
#include "engine/framework/Module.h"

namespace AudioEngine::VL1 {

template <class Schematic>
class ToneEq : public ModuleBasic {
 public:
  ToneEq() : ModuleBasic(ModuleInfo("ToneEq", "VL1 tone EQ", 0x12)) {}
  ToneEq(const ToneEq& other) : ModuleBasic(other), schematic_(other.schematic_) {}

  void SetParameter(std::string_view name, float value) override {
    ParameterHandler::SetParameter(name, value);
    UpdateCoefficients();
  }
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void SampleRateChanged() override { UpdateCoefficients(); }
  void Reset() override {}
  void Rest() override { schematic_.Rest(); }
  void DeclareParameters() override {
    bass_ = AddParameter(Parameter("Bass", "", 0.0f, 1.0f, 0.5f), "Bass");
    mid_ = AddParameter(Parameter("Mid", "", 0.0f, 1.0f, 0.5f), "Mid");
    treble_ = AddParameter(Parameter("Treble", "", 0.0f, 1.0f, 0.5f), "Treble");
  }
  void SelectProcess() override {
    ChooseProcess();
    UpdateCoefficients();
  }
  void ProcessScalar() override {
    float bass = bass_->GetValue(), mid = mid_->GetValue(), treble = treble_->GetValue();
    schematic_.MapControls(bass, mid, treble);
    schematic_.ProcessSamples(in_->GetData(), out_->GetData(), CurrentFrames(), bass, mid, treble,
                              SampleRate(), Noise());
  }

  Schematic& GetSchematic() { return schematic_; }

 private:
  void UpdateCoefficients() {
    if (!bass_ || !mid_ || !treble_) return;
    float bass = bass_->GetValue(), mid = mid_->GetValue(), treble = treble_->GetValue();
    schematic_.MapControls(bass, mid, treble);
    schematic_.UpdateNetwork(bass, mid, treble, SampleRate());
  }
  AntiDenormalNoiseState& Noise() {
    AntiDenormalNoiseState* engine = environment_ ? environment_->GuardNoise() : nullptr;
    return engine ? *engine : ownNoise_;
  }

  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* bass_ = nullptr;
  ParameterBase* mid_ = nullptr;
  ParameterBase* treble_ = nullptr;
  Schematic schematic_;
  AntiDenormalNoiseState ownNoise_;
};

}  // namespace AudioEngine::VL1
