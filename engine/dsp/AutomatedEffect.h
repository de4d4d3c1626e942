// The base of the mixer library's effects: a static descriptor with named parameters, a
// parameter array whose values glide toward their targets once per control period, controller
// messages that set parameters, a lock around processing and set-up, another around the
// controller targets, and a start/stop switch.
//
// Control periods are 64 frames of the stream counted from the last SetFormat, whatever the
// calls that carry them: Process cuts a call at the periods' edges, moves the parameters at the
// start of each period only, and an effect steps its own modulation (LFOs, envelopes, rotors)
// there too (PeriodPosition() is 0). So the same frames see the same control values however the
// host slices the stream, and a host slicing by 64 hears what it did when every call was one
// period.
//
// Threads: Process runs on the audio thread and holds the effect's lock (lock_) for the whole
// call, having only tried it: while set-up holds it the block is silent. Controller events and SetTempo (the thread that changes parameters) take only the
// targets' lock (targetsLock_) while they write a target or the tempo; Process merely tries
// that lock at the start of each control period, and while a change holds it the period runs on
// the values it has and the change follows a period later. So neither side ever waits for the
// other. Set-up (SetFormat, Start, Stop) runs while the engine is locked and takes the
// effect's lock where it rebuilds what processing reads (the reverbs); it allocates nothing
// after construction except where an effect says so. UpdateParameters runs inside Process
// under the effect's lock; the wrappers also call it after SendController on the control
// thread, with the engine locked.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/dsp/Kernels.h"

namespace mixer {

constexpr int kChunk = 128;
// The frames between two control steps: ProcessBlock never gets more, nor crosses a period's edge.
constexpr int kControlPeriod = 64;
constexpr int kNoController = static_cast<int>(0x80000002u);

struct ControllerEvent {
  int32_t time = 0;
  uint8_t reserved = 0;
  uint8_t status = 0;  // 0xB0: controller change; high nibble 0x1: tempo
  uint8_t data1 = 0;   // controller number, or the tempo's fraction x 128
  uint8_t data2 = 0;   // controller value 0..127, or the tempo's integer part
};
static_assert(sizeof(ControllerEvent) == 8);

struct EffectDescriptor {
  int size = 112;
  int id;
  char name[68];
  int category;
  int inputChannels;
  int outputChannels;
  int parameterCount;
  const int* defaults;  // controller units 0..128
  const char* const* names;
  const int* controllers;
  const float* rampRates;  // per frame; -1 jumps
  const char* const* units;
};

class IMIDIObject {
 public:
  virtual int ProcessEvent(const ControllerEvent& event) = 0;
  virtual int ProcessEvents(const ControllerEvent* events, int count) = 0;
  virtual ~IMIDIObject() = default;
};

class CMIDIObject : public IMIDIObject {
 public:
  int ProcessEvent(const ControllerEvent&) override { return 0; }
  int ProcessEvents(const ControllerEvent*, int) override { return 0; }
};

// Optional listener for parameter changes (no user in the engine).
class IEffectOwner {
 public:
  virtual void ParameterChanged(IMIDIObject* effect, int controller, int value, float display) = 0;

 protected:
  ~IEffectOwner() = default;
};

class IAutomatedEffect {
 public:
  virtual void Release() = 0;
  virtual void UpdateParameters() = 0;
  virtual int SetParameterByController(int controller, float value) = 0;
  virtual int ProcessBlock(float* out, const float* in, int frames) = 0;
  virtual int Process(float* out, const float* in, int frames) = 0;
  virtual void SetFormat(int channels, int sampleRate) = 0;
  virtual void SetInputChannels(int channels) = 0;
  virtual const EffectDescriptor* GetDescriptor() const = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual float GetMeterValue(int index) = 0;
  virtual int GetContext() const = 0;
  virtual void SetTempo(float bpm) = 0;
  virtual int SendController(int controller, int value) = 0;

 protected:
  ~IAutomatedEffect() = default;
};

class CAutomatedEffect : public IAutomatedEffect, public CMIDIObject {
 public:
  struct Parameter {
    float current = 0, target = 0, ramp = -1;
    int controller = -1;
    bool changed = true;
  };

  CAutomatedEffect(IEffectOwner* owner, const EffectDescriptor* descriptor, int context);
  ~CAutomatedEffect() override = default;

  void Release() override { delete this; }
  void UpdateParameters() override {}
  int SetParameterByController(int controller, float value) override { return 0; }
  int ProcessBlock(float* out, const float* in, int frames) override { return 0; }
  // Any frame count: cut at the control periods' edges, parameters advanced at each period's start.
  int Process(float* out, const float* in, int frames) override;
  void SetFormat(int channels, int sampleRate) override;
  void SetInputChannels(int channels) override { inputChannels_ = channels; }
  const EffectDescriptor* GetDescriptor() const override { return descriptor_; }
  void Start() override {}
  void Stop() override {}
  // Back to rest after a non-finite value reached the effect: every signal memory cleared, the
  // clocks that no signal feeds (LFOs, the control period) left running. An effect whose Start
  // restarts no clock rests by it.
  virtual void Rest() { Start(); }
  float GetMeterValue(int index) override { return 0.0f; }
  int GetContext() const override { return context_; }
  void SetTempo(float bpm) override;
  int SendController(int controller, int value) override;

  int ProcessEvent(const ControllerEvent& event) override;
  int ProcessEvents(const ControllerEvent* events, int count) override;

  const Parameter& Param(int i) const { return params_[i]; }
  int ParameterCount() const { return count_; }
  bool Running() const { return running_; }
  float SampleRate() const { return sampleRate_; }
  float Tempo() const { return tempo_; }

 protected:
  void MarkAllChanged();
  // Tells the owner (if any) about a change and returns the display value x 1000.
  int Report(int controller, float value, float display);
  float Value(int i) const { return params_[i].current; }
  bool Changed(int i) const { return params_[i].changed; }
  // Frames of the current control period already processed: 0 when ProcessBlock starts a period.
  int PeriodPosition() const { return periodPosition_; }

  IEffectOwner* owner_;
  float sampleRate_ = 44100.0f;
  float tempo_ = 120.0f;
  int outputChannels_ = 2, inputChannels_ = 2;
  int count_ = 0;
  std::vector<Parameter> params_;  // count_ + 1: the last is the tempo entry
  // Processing and set-up (format, start, stop): set-up runs while the engine is locked, so the
  // audio thread never finds this one held.
  utils::CMutex lock_;
  // Controller targets and the tempo. The audio thread only tries it: when a controller change
  // holds it, the chunk runs on the settings it already has and the change follows a chunk later.
  utils::CMutex targetsLock_;
  bool running_ = false;
  int context_ = 0;
  int periodPosition_ = 0;  // audio thread (and set-up, while the engine is locked)
  const EffectDescriptor* descriptor_;
};

}  // namespace mixer
