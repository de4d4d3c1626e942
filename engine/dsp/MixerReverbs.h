// The mixer library's plate reverb (four input diffusers and a figure-eight tank of modulated
// all-passes and delays) and room reverb (two recirculating lines with nested all-pass
// sections). Both run interleaved stereo in chunks of at most 128 frames.
#pragma once

#include <memory>
#include <vector>

#include "engine/dsp/AutomatedEffect.h"
#include "engine/dsp/SpringReverb.h"
#include "engine/dsp/UtilityFilters.h"

namespace mixer {

class TPlateReverb : public CAutomatedEffect {
 public:
  // A power of two, so that positions wrap with the mask kTank - 1. At 44100 Hz it holds about
  // 0.74 s.
  static constexpr int kTank = 32768;
  explicit TPlateReverb(IEffectOwner* owner = nullptr);
  void UpdateParameters() override;
  int SetParameterByController(int controller, float value) override;
  int ProcessBlock(float* out, const float* in, int frames) override;
  void SetFormat(int channels, int sampleRate) override;
  void Start() override;
  void Rest() override;
  void Stop() override;
  static const EffectDescriptor& Descriptor();

  int InputAllPassLength(int k) const { return diffusers_[k].Length(); }
  float DecayTime() const { return time_; }
  bool Small() const { return small_ == 1; }

 private:
  // The capital names the buffer, A to D for tank_[0] to tank_[3]. With it, w and r mark the write
  // and read ends of the all-pass, t the end that feeds the next buffer, and a digit an output
  // tap. The tables in Layout depend on this order.
  enum {
    Aw,
    Ar,
    Bw,
    Br,
    Cw,
    Cr,
    Dw,
    Dr,
    At,
    Bt,
    Ct,
    Dt,
    A1,
    A2,
    A3,
    B1,
    B2,
    B3,
    B4,
    C1,
    C2,
    C3,
    D1,
    D2,
    D3,
    D4,
    kPositions
  };
  void Layout();
  std::vector<float> scratch_;
  std::vector<float> tank_[4];
  dsp::CircularDelay diffusers_[4];
  int pos_[kPositions] = {};
  float dampA_ = 0, dampC_ = 0;
  float p_ = 0.5f, q_ = 0.5f;
  float time_ = 1.0f, decay_ = 0.5f, density_ = 0.5f, level_ = 0.0f;
  // 1 for small, 0 for large; -1 makes the first update store a choice.
  int small_ = -1;
  // Direction 1 lengthens the A and C all-passes, 0 shortens them.
  int direction_ = 0, steps_ = 16, samples_ = 0;
  std::unique_ptr<utils::BilinFilter> highPass_;
};

class TRoomReverb : public CAutomatedEffect {
 public:
  // A power of two, for masking.
  static constexpr int kLine = 16384;
  explicit TRoomReverb(IEffectOwner* owner = nullptr);
  void UpdateParameters() override;
  int SetParameterByController(int controller, float value) override;
  int ProcessBlock(float* out, const float* in, int frames) override;
  void SetFormat(int channels, int sampleRate) override;
  void Start() override;
  // Leaves the lines as they are; Start clears them.
  void Stop() override { running_ = false; }
  // Called when Level changes. A derived class can set wet_ and dry_ its own way, but during this
  // class's constructor this version runs.
  virtual void UpdateMix();
  static const EffectDescriptor& Descriptor();

  float LoopGain() const { return loopGain_; }
  // For tests: the kLine samples of line 0 (left) or 1 (right).
  const float* LineSamples(int k) const { return lines_[k].data.data(); }
  void LoopCoefficients(float g[3]) const {
    g[0] = g0_;
    g[1] = g1_;
    g[2] = g2_;
  }

 protected:
  float level_ = 0.5f;
  float wet_ = 0.0f, dry_ = 1.0f;

 private:
  // One side's loop: F is the feedback read, W the write, and X[p], Y[p] and G[p] are the input
  // end, output end and gain of all-pass section p.
  struct Line {
    std::vector<float> data;
    int F = 0, W = 0;
    int X[5] = {}, Y[5] = {};
    float G[5] = {};
    float s1 = 0, s2 = 0;
  };
  void Layout();
  std::vector<float> scratch_;
  Line lines_[2];
  float g0_ = 0, g1_ = 0, g2_ = 0, loopGain_ = 0;
  float time_ = 0.1f, density_ = 0.5f, w_ = 69113.0f, size_ = 0.01f;
};

}  // namespace mixer
