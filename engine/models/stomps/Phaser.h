#pragma once
// The phaser stomp: the older mixer library's stereo phaser run on a mono stream (the input on
// both channels, the left output kept), in four fixed voicings, the snaps "1" to "4" chosen by
// "Intensity". "R" sets the speed backwards: the effect's Rate control is 127 - R.
//
// Threads: SetParameter, SampleRateChanged, SelectProcess and Process on the audio thread; the
// two stereo work buffers are made at the first preparation (at initialisation, off the audio
// thread) and never again. The effect's own lock is only tried inside its Process.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/dsp/MixerEffects.h"
#include "engine/framework/Module.h"
#include "engine/framework/ModuleSelector.h"

namespace AudioEngine::VL2 {

// T offers the mixer effects' SendController, UpdateParameters, Process, SetFormat, Start
// (which clears every all-pass stage) and Rest.
template <class T>
class PhaserOn : public ModuleBasic {
 public:
  static constexpr int kRate = 144, kFeedback = 145, kSpread = 146, kBias = 147, kDepth = 148,
                       kStages = 149;

  PhaserOn() : ModuleBasic(ModuleInfo("Phaser", "", 18)) {}
  PhaserOn(const PhaserOn& other) : ModuleBasic(other) {}

  void DeclareParameters() override { AddParameter(Parameter("R", "", 0.0f, 127.0f, 87.0f), "R"); }
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  // "R" reaches the effect as 127 - R of its stored value, so a preset or automation value out
  // of range still sends a control inside 0..127.
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter || std::isnan(value)) return;
    parameter->SetValue(value);
    if (name == "R") Send(kRate, 127.0f - parameter->GetValue());
  }
  void SampleRateChanged() override {
    effect_.SetFormat(2, static_cast<int>(SampleRate()));
    effect_.Start();
  }
  void SelectProcess() override {
    ChooseProcess();
    SampleRateChanged();
    if (work_.empty()) {
      Environment* environment = GetEnvironment();
      const std::uint32_t frames = environment ? environment->MaxSliceSize() : 0;
      workFrames_ = std::max<std::uint32_t>(frames, 64);
      work_.assign(4 * static_cast<std::size_t>(workFrames_), 0.0f);
    }
    if (const ParameterBase* rate = FindParameter("R")) SetParameter("R", rate->GetValue());
  }
  void ProcessScalar() override {
    if (!in_ || !out_ || work_.empty()) return;
    const float* in = in_->GetData();
    float* out = out_->GetData();
    float* stereoIn = work_.data();
    float* stereoOut = work_.data() + 2 * static_cast<std::size_t>(workFrames_);
    const std::uint32_t frames = CurrentFrames();
    for (std::uint32_t done = 0; done < frames;) {
      const std::uint32_t n = std::min(frames - done, workFrames_);
      for (std::uint32_t i = 0; i < n; ++i) stereoIn[2 * i] = stereoIn[2 * i + 1] = in[done + i];
      effect_.Process(stereoOut, stereoIn, static_cast<int>(n));
      for (std::uint32_t i = 0; i < n; ++i) out[done + i] = stereoOut[2 * i];
      done += n;
    }
  }

  void Rest() override { effect_.Rest(); }

  T& Effect() { return effect_; }

 protected:
  void Send(int controller, float value) {
    effect_.SendController(controller, static_cast<int>(value));
    effect_.UpdateParameters();
  }

 private:
  T effect_;
  std::vector<float> work_;  // stereo input, then stereo output, workFrames_ frames each
  std::uint32_t workFrames_ = 0;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

namespace PhaserSnaps {

struct Constants1 {
  static constexpr float kBias = 38.4f, kDepth = 51.2f, kFeedback = 64.0f, kStages = 77.0f;
};
struct Constants2 {
  static constexpr float kBias = 35.84f, kDepth = 57.6f, kFeedback = 104.96f, kStages = 39.0f;
};
struct Constants3 {
  static constexpr float kBias = 35.84f, kDepth = 66.56f, kFeedback = 64.0f, kStages = 39.0f;
};
struct Constants4 {
  static constexpr float kBias = 30.72f, kDepth = 66.56f, kFeedback = 92.16f, kStages = 52.0f;
};

// A voicing: at every preparation, after the phaser's own, the spread 0 and the snap's four
// fixed controls, truncated.
template <class Constants, class T = mixer::CPhaserMXR>
class PhaserSnap : public PhaserOn<T> {
 public:
  PhaserSnap() = default;
  PhaserSnap(const PhaserSnap& other) : PhaserOn<T>(other) {}

  void SelectProcess() override {
    PhaserOn<T>::SelectProcess();
    this->Send(PhaserOn<T>::kSpread, 0.0f);
    this->Send(PhaserOn<T>::kBias, Constants::kBias);
    this->Send(PhaserOn<T>::kDepth, Constants::kDepth);
    this->Send(PhaserOn<T>::kFeedback, Constants::kFeedback);
    this->Send(PhaserOn<T>::kStages, Constants::kStages);
  }
};

// "Intensity": the snaps "1" to "4".
template <class T>
struct SnapSetOn : ModuleCreatorSet {
  SnapSetOn() : ModuleCreatorSet("Intensity") {
    Register<PhaserSnap<Constants1, T>>("1");
    Register<PhaserSnap<Constants2, T>>("2");
    Register<PhaserSnap<Constants3, T>>("3");
    Register<PhaserSnap<Constants4, T>>("4");
  }
};
using SnapSet = SnapSetOn<mixer::CPhaserMXR>;

}  // namespace PhaserSnaps

using Phaser = PhaserOn<mixer::CPhaserMXR>;

}  // namespace AudioEngine::VL2
