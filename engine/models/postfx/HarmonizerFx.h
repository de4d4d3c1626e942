#pragma once
// The rack harmonizer: the detector follows the rack's dry input, the engine's stereo process
// makes the voices from (InL + InR) / 2 and mixes them with the dry channels, the dry balance
// linear ("DryPan"), the voices' pans equal-power.
//
// Threads: construction allocates (off the audio thread); SetParameter, SampleRateChanged,
// SelectProcess and Process on the audio thread, allocation-free and lock-free.

#include <cstdint>
#include <string_view>

#include "engine/framework/Module.h"
#include "engine/models/stomps/HarmonizerStomp.h"

namespace AudioEngine::VL2 {

class HarmonizerFx : public ModuleBasic {
 public:
  HarmonizerFx() : ModuleBasic(ModuleInfo("HarmonizerFx", "", 18)) {}
  // A copy has a detector and an engine of its own.
  HarmonizerFx(const HarmonizerFx& other) : ModuleBasic(other) {}

  void CreateInputs() override {
    AddInput(Port("InL", ""), "InL");
    AddInput(Port("InDry", ""), "InDry");
    AddInput(Port("InR", ""), "InR");
  }
  void CreateOutputsBuffered() override {
    const auto frames = static_cast<std::uint32_t>(blockSize_);
    AddBufferedOutput(OutputBuffered(frames, "OutL", ""));
    AddBufferedOutput(OutputBuffered(frames, "OutR", ""));
  }
  void CreateOutputsInPlace() override { CreateOutputsBuffered(); }
  void DeclareParameters() override { HarmonizerCore::Declare(*this, true); }
  void BindPorts() override {
    inL_ = FindInput("InL");
    inR_ = FindInput("InR");
    dry_ = FindInput("InDry");
    outL_ = FindOutput("OutL");
    outR_ = FindOutput("OutR");
  }
  void SetParameter(std::string_view name, float value) override { core_.Set(*this, name, value); }
  void SampleRateChanged() override { core_.SetSampleRate(SampleRate()); }
  void SelectProcess() override {
    ChooseProcess();
    SampleRateChanged();
  }
  void Rest() override { core_.Rest(); }
  void ProcessScalar() override {
    if (!inL_ || !inR_ || !dry_ || !outL_ || !outR_) return;
    const std::uint32_t n = CurrentFrames();
    core_.Engine().MixPair(outL_->GetData(), outR_->GetData(), inL_->GetData(), inR_->GetData(),
                           static_cast<int>(n), dry_->GetData());
  }

  HarmonizerCore& Core() { return core_; }

 private:
  HarmonizerCore core_;
  Input* inL_ = nullptr;
  Input* inR_ = nullptr;
  Input* dry_ = nullptr;
  Output* outL_ = nullptr;
  Output* outR_ = nullptr;
};

}  // namespace AudioEngine::VL2
