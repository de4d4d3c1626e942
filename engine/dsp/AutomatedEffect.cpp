/*
 * Turns controller events into parameter targets and cuts the audio into control periods. Events
 * write only targets and the tempo, under targetsLock_; Process moves the current values toward
 * them when a period starts, calls UpdateParameters if anything moved, then hands the piece to
 * ProcessBlock. The extra entry at params_[count_] carries the tempo in frames and goes through
 * the same loop. SetFormat puts the period clock back to 0, and from there it runs on across
 * calls.
 */
#include "engine/dsp/AutomatedEffect.h"

#include <algorithm>
#include <cmath>

namespace mixer {

namespace {
struct Hold {
  explicit Hold(utils::CMutex& m) : mutex(m) { mutex.Lock(); }
  ~Hold() { mutex.Unlock(); }
  utils::CMutex& mutex;
};
}  // namespace

CAutomatedEffect::CAutomatedEffect(IEffectOwner* owner, const EffectDescriptor* descriptor,
                                   int context)
    : owner_(owner), context_(context), descriptor_(descriptor) {
  if (descriptor) {
    inputChannels_ = descriptor->inputChannels;
    outputChannels_ = descriptor->outputChannels;
    count_ = descriptor->parameterCount;
    params_.resize(static_cast<size_t>(count_ + 1));
    for (int i = 0; i < count_; ++i) {
      Parameter& p = params_[i];
      p.current = p.target = descriptor->defaults[i] / 128.0f;
      p.ramp = descriptor->rampRates[i];
      p.controller = descriptor->controllers[i];
      p.changed = true;
    }
  } else {
    params_.resize(1);
  }
  Parameter& tempo = params_[count_];
  // One beat in frames at the default rate and tempo: 44100 / (120 / 60) = 22050. The negative
  // ramp makes this entry jump to a new target.
  tempo.current = tempo.target = 22050.0f;
  tempo.ramp = -1.0f;
}

void CAutomatedEffect::MarkAllChanged() {
  for (Parameter& p : params_) p.changed = true;
}

int CAutomatedEffect::Report(int controller, float value, float display) {
  if (owner_) owner_->ParameterChanged(this, controller, static_cast<int>(value * 128.0f), display);
  return static_cast<int>(display * 1000.0f);
}

void CAutomatedEffect::SetFormat(int channels, int sampleRate) {
  outputChannels_ = channels;
  sampleRate_ = static_cast<float>(sampleRate);
  periodPosition_ = 0;
  SetInputChannels(channels);
  Hold hold(targetsLock_);
  params_[count_].target = sampleRate_ / (tempo_ / 60.0f);
}

void CAutomatedEffect::SetTempo(float bpm) {
  Hold hold(targetsLock_);
  tempo_ = bpm;
  params_[count_].target = sampleRate_ / (bpm / 60.0f) / 2.0f;
}

int CAutomatedEffect::SendController(int controller, int value) {
  ControllerEvent e;
  e.status = 0xB0;
  e.data1 = static_cast<uint8_t>(controller);
  e.data2 = static_cast<uint8_t>(std::clamp(value, 0, 127));
  return ProcessEvent(e);
}

int CAutomatedEffect::ProcessEvent(const ControllerEvent& event) {
  int controller = -1;
  float value = 0.0f;
  {
    Hold hold(targetsLock_);
    const int kind = event.status >> 4;
    if (kind == 0xB) {
      // With bit 2 of the context set, controller 1 moves parameter 0 whatever controller that
      // parameter is listed under, and the change is passed on under the listed number.
      if (event.data1 == 1 && (context_ & 2) && count_ > 0) {
        params_[0].target = event.data2 / 128.0f;
        controller = params_[0].controller;
        value = params_[0].target;
      } else {
        for (int i = 0; i < count_; ++i)
          if (params_[i].controller == event.data1) {
            params_[i].target = event.data2 / 128.0f;
            controller = event.data1;
            value = params_[i].target;
            break;
          }
      }
    } else if (kind == 0x1 && (context_ & 1)) {
      // data1 = 64 and data2 = 60 give (0.5 + 60) * 2 = 121 bpm. A tempo of 0 leaves the target
      // alone, as the division would have no finite result.
      tempo_ = (event.data1 / 128.0f + event.data2) * 2.0f;
      if (tempo_ > 0) params_[count_].target = sampleRate_ / (tempo_ / 60.0f);
    }
  }
  // A tempo event or an unmatched controller ends here. The lock went with the scope above, so the
  // effect's own handler runs without making the audio thread's TryLock fail.
  if (controller < 0) return kNoController;
  return SetParameterByController(controller, value);
}

int CAutomatedEffect::ProcessEvents(const ControllerEvent* events, int count) {
  for (int i = 0; i < count; ++i) ProcessEvent(events[i]);
  return 0;
}

int CAutomatedEffect::Process(float* out, const float* in, int frames) {
  // Set-up holds the lock only while it rebuilds or clears the state processing reads; the
  // audio thread never waits for that and plays the block silent, as a restart would sound.
  if (!lock_.TryLock()) {
    std::fill(out, out + static_cast<size_t>(frames) * outputChannels_, 0.0f);
    periodPosition_ = (periodPosition_ + frames) % kControlPeriod;
    return frames;
  }
  struct Release {
    utils::CMutex& mutex;
    ~Release() { mutex.Unlock(); }
  } release{lock_};
  for (int done = 0; done < frames;) {
    // Starting at position 48, a call of 100 frames is cut into 16, 64 and 20, and the next call
    // starts at position 20.
    const int n = std::min(kControlPeriod - periodPosition_, frames - done);
    // A ramp moves by a whole period's worth at the period's start. While a controller change
    // holds the targets, this period keeps the settings it has.
    if (periodPosition_ == 0 && targetsLock_.TryLock()) {
      bool any = false;
      for (Parameter& p : params_) {
        if (p.current != p.target) {
          if (p.ramp > 0.0f) {
            // With a ramp of 0.001 the step is 0.064: from 0.5 toward 0.6 the value goes to 0.564,
            // then lands on 0.6 because the rest is within one step. Landing on the target itself
            // lets the comparison above end the glide.
            const float step = kControlPeriod * p.ramp;
            const float diff = p.target - p.current;
            p.current = std::fabs(diff) <= step ? p.target : p.current + (diff > 0 ? step : -step);
          } else {
            p.current = p.target;
          }
          p.changed = true;
          any = true;
        } else {
          p.changed = false;
        }
      }
      if (any) UpdateParameters();
      targetsLock_.Unlock();
    }
    ProcessBlock(out + static_cast<size_t>(done) * outputChannels_,
                 in + static_cast<size_t>(done) * inputChannels_, n);
    periodPosition_ = (periodPosition_ + n) % kControlPeriod;
    done += n;
  }
  return frames;
}

}  // namespace mixer
