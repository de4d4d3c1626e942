#pragma once
// The input section's noise gate. Once per slice the peak of the input decides whether the gate
// is open (peak above the threshold, or within the hold time since it last was) or closing; the
// gain then moves sample by sample towards 1 (attack) or down to the floor (release). "On" is
// written by the gate: "On" while it attenuates (gain at most 0.5), "Off" while it passes.
//
// Threads: SetParameter and Process on the engine's audio thread.

#include <cstdint>

#include "engine/framework/Module.h"
#include "engine/module/ModuleVL2.h"

namespace AudioEngine::VL2 {

struct NoiseGateTraits {};

// What the gate derives from its parameters and the sample rate for one slice.
struct NoiseGateCoefficients {
  float attackStep;     // 1 - 10^(-2 / (Attack ms x fs / 1000))
  float releaseFactor;  // 10^(-2 / (Release ms x fs / 1000))
  float holdFrames;     // Hold ms x fs / 1000
  float threshold;      // 10^(Threshold dB / 20)
  float floor;          // 10^(Range dB / 20)
};

template <class Traits>
class NoiseGate : public ModuleBasic {
 public:
  NoiseGate() : ModuleBasic(ModuleInfo("NoiseGate", "", 18)) {}
  NoiseGate(const NoiseGate& other) : ModuleBasic(other) {}

  void DeclareParameters() override;
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  // A fresh selection starts closed-and-holding: gain 0, hold counter 0.
  void SelectProcess() override {
    ChooseProcess();
    gain_ = 0.0f;
    hold_ = 0.0f;
  }
  void ProcessScalar() override;

  NoiseGateCoefficients Coefficients();
  float GainNow() const { return gain_; }
  float HoldCounter() const { return hold_; }

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* threshold_ = nullptr;
  ParameterBase* attack_ = nullptr;
  ParameterBase* holdTime_ = nullptr;
  ParameterBase* release_ = nullptr;
  ParameterBase* range_ = nullptr;
  ParameterBase* on_ = nullptr;
  float onValue_ = 1.0f;
  float offValue_ = 0.0f;
  float gain_ = 0.0f;
  float hold_ = 0.0f;
};

extern template class NoiseGate<NoiseGateTraits>;

namespace Application {
using NoiseGateModule = ModuleVL2<NoiseGate<NoiseGateTraits>>;
}

}  // namespace AudioEngine::VL2
