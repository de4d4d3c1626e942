// The amp unit's spring reverb: band-limits the signal, gives it a presence bump and sends it
// through four parallel feedback combs whose decay follows one time parameter. The output is
// the reverberated signal only. Set-up (SetFormat) allocates; Process does not.
#pragma once

#include <memory>
#include <vector>

#include "engine/dsp/AmpSim.h"
#include "engine/dsp/RealTimeEff.h"

namespace dsp {

// A circular delay line with a power-of-two buffer, run as an all-pass or a feedback comb.
class CircularDelay {
 public:
  void SetChannels(int channels) { channels_ = channels < 2 ? 1 : 2; }
  void SetLength(int n);  // allocates when the capacity does not exceed n
  void SetGain(float gain) { gain_ = gain; }
  void Reset();  // also makes later SetLength calls clear the line
  void SetClearOnResize(bool on) { clearOnResize_ = on; }
  void AllPass(float* out, const float* in, int frames);
  void CombReplace(float* out, const float* in, int frames);
  void CombAdd(float* out, const float* in, int frames);
  int Length() const { return length_; }
  int Capacity() const { return capacity_; }
  float Gain() const { return gain_; }

 private:
  template <bool kAdd>
  void Comb(float* out, const float* in, int frames);
  int channels_ = 1;
  std::vector<float> buffer_[2];
  int length_ = 0;
  int capacity_ = 0;
  int write_ = 0, read_ = 0;
  bool clearOnResize_ = false;
  float gain_ = 0.0f;
};

class IVLSpringReverbSim {
 public:
  virtual void Release() = 0;
  virtual void SetFormat(int channels, int sampleRate) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SetTime(float seconds) = 0;
  virtual int Process(float* out, const float* in, int frames) = 0;

 protected:
  ~IVLSpringReverbSim() = default;
};

class CVLSpringReverbSim : public virtual utils::CObject, public virtual IVLSpringReverbSim {
 public:
  static constexpr int kBlock = 128;
  CVLSpringReverbSim();
  ~CVLSpringReverbSim() override;
  void Release() override;
  void SetFormat(int channels, int sampleRate) override;
  void Start() override;
  void Stop() override { active_ = false; }
  void SetTime(float seconds) override;
  // Any frame count; longer blocks run in pieces of 128.
  int Process(float* out, const float* in, int frames) override;

  const CircularDelay& Comb(int k) const { return combs_[k]; }

 private:
  void ComputeGains();
  bool active_ = true;
  float sampleRate_ = 44100.0f;
  std::vector<float> scratch_;
  CIIR eq_;
  int lengths_[4] = {};
  std::unique_ptr<utils::BiquadFilter> bandPass_;
  CircularDelay lines_[2];
  CircularDelay combs_[4];
  float time_ = 2.6f;
};

IVLSpringReverbSim* CreateSpringReverbSim();

}  // namespace dsp
