#pragma once
// The ambience: a short room reverberation after each chain's cabinet. Reverb<R> drives a mixer
// reverberator R like a MIDI device (each parameter is a controller number with a value from 0
// to 127) over interleaved stereo work buffers; ReverbAmbience is its room instance with the
// ambience's own settings.
//
// Threads: everything runs on the engine's audio thread, SampleRateChanged and SelectProcess
// under the engine's lock between blocks. The reverberator guards its own processing.

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>

#include "engine/dsp/MixerReverbs.h"
#include "engine/framework/Module.h"

namespace mixer {

// The room reverberator with the ambience's mix law: wet 0.3 x level, dry 1 - 0.3 x level.
class RoomReverbVL2 : public TRoomReverb {
 public:
  RoomReverbVL2() : TRoomReverb(nullptr) {}
  void UpdateMix() override;
  float Wet() const { return wet_; }
  float Dry() const { return dry_; }
};

}  // namespace mixer

namespace AudioEngine::VL2 {

// R offers: SendController(controller, value), UpdateParameters(), Stop(), Start() (clears the
// memories and starts), SetFormat(channels, rate) and Process(out, in, frames) on interleaved
// stereo.
template <class R>
class Reverb : public ModuleBasic {
 public:
  struct Control {
    const char* name;
    float templateDefault;
    int controller;
  };
  static constexpr Control kControls[5] = {{"Time", 40.0f, 89},
                                           {"Density", 64.0f, 102},
                                           {"Level", 64.0f, 104},
                                           {"Color", 64.0f, 90},
                                           {"Size", 16.0f, 103}};

  Reverb() : ModuleBasic(ModuleInfo("Reverb", "", 18)) {}
  Reverb(const Reverb& other) : ModuleBasic(other), defaults_(other.defaults_) {}

  void SetParameter(std::string_view name, float value) override {
    ParameterHandler::SetParameter(name, value);
    const ParameterBase* stored = FindParameter(name);
    if (!stored) return;
    const float level = stored->GetValue();
    for (const Control& control : kControls) {
      if (name != control.name) continue;
      reverb_.SendController(control.controller, static_cast<int>(level));
      reverb_.UpdateParameters();
    }
    if (name == "Level") {
      if (level == 0.0f) {
        if (!idle_) {
          idle_ = true;
          reverb_.Stop();
        }
      } else if (idle_) {
        // Waking up clears the memories, so no old tail is heard.
        idle_ = false;
        reverb_.Stop();
        reverb_.Start();
      }
    }
  }
  void BindPorts() override {
    inL_ = FindInput("InL");
    inR_ = FindInput("InR");
    outL_ = FindOutput("OutL");
    outR_ = FindOutput("OutR");
  }
  void SampleRateChanged() override {
    reverb_.Stop();
    // The format sets two output channels as well.
    reverb_.SetFormat(2, static_cast<int>(SampleRate()));
    reverb_.Start();
  }
  void Reset() override {
    reverb_.Stop();
    reverb_.Start();
  }
  void Rest() override { reverb_.Rest(); }
  void CreateInputs() override {
    AddInput(Port("InL", ""), "InL");
    AddInput(Port("InR", ""), "InR");
  }
  void DeclareParameters() override {
    for (std::size_t k = 0; k < std::size(kControls); ++k)
      AddParameter(Parameter(kControls[k].name, "", 0.0f, 127.0f, defaults_[k]), kControls[k].name);
  }
  void SelectProcess() override {
    ChooseProcess();
    SampleRateChanged();
    if (!dryBuffer_) {
      const std::size_t floats = 2 * static_cast<std::size_t>(blockSize_ > 0 ? blockSize_ : 1);
      dryBuffer_ = std::make_unique<float[]>(floats);
      wetBuffer_ = std::make_unique<float[]>(floats);
      bufferFrames_ = blockSize_;
    }
  }
  void CreateOutputsBuffered() override {
    AddBufferedOutput(OutputBuffered(static_cast<std::uint32_t>(blockSize_), "OutL", ""));
    AddBufferedOutput(OutputBuffered(static_cast<std::uint32_t>(blockSize_), "OutR", ""));
  }
  void ProcessScalar() override {
    const float* inL = inL_->GetData();
    const float* inR = inR_->GetData();
    float* outL = outL_->GetData();
    float* outR = outR_->GetData();
    // The work buffers keep the block size they were made with.
    const int frames = std::min(static_cast<int>(CurrentFrames()), bufferFrames_);
    if (idle_) {
      std::copy(inL, inL + frames, outL);
      std::copy(inR, inR + frames, outR);
      return;
    }
    float* dry = dryBuffer_.get();
    float* wet = wetBuffer_.get();
    for (int i = 0; i < frames; ++i) {
      dry[2 * i] = inL[i];
      dry[2 * i + 1] = inR[i];
    }
    reverb_.Process(wet, dry, frames);
    for (int i = 0; i < frames; ++i) {
      outL[i] = wet[2 * i];
      outR[i] = wet[2 * i + 1];
    }
  }

  R& Reverberator() { return reverb_; }
  bool Idle() const { return idle_; }

 protected:
  // Defaults in the order of kControls.
  explicit Reverb(const std::array<float, 5>& defaults) : Reverb() { defaults_ = defaults; }

  std::array<float, 5> defaults_ = {kControls[0].templateDefault, kControls[1].templateDefault,
                                    kControls[2].templateDefault, kControls[3].templateDefault,
                                    kControls[4].templateDefault};
  R reverb_;
  bool idle_ = false;
  std::unique_ptr<float[]> dryBuffer_;
  std::unique_ptr<float[]> wetBuffer_;
  int bufferFrames_ = 0;
  Input* inL_ = nullptr;
  Input* inR_ = nullptr;
  Output* outL_ = nullptr;
  Output* outR_ = nullptr;
};

// Registered under "Ambience": the room reverberator with a shorter time than the template's.
// Its own settings are also its parameters' defaults, so the graph's reset of every parameter to
// its default after set-up keeps them.
class ReverbAmbience : public Reverb<mixer::RoomReverbVL2> {
 public:
  static constexpr std::array<float, 5> kSettings = {30.0f, 64.0f, 64.0f, 64.0f, 16.0f};
  ReverbAmbience() : Reverb(kSettings) {}
  ReverbAmbience(const ReverbAmbience& other) : Reverb(other) {}
  void SelectProcess() override;
};

extern template class Reverb<mixer::RoomReverbVL2>;

}  // namespace AudioEngine::VL2
