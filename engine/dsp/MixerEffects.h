// The mixer library's dynamic and filter effects: stereo compressor, channel strip with
// leveller, resonant cutoff (LFO or envelope sweep), analog-modelled phaser and rotary
// speaker. All on the automated-effect base: parameters arrive as controller messages and
// glide once per control period of the stream, where the effects' own modulation steps too.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "engine/dsp/AutomatedEffect.h"
#include "engine/dsp/UtilityFilters.h"

namespace mixer {

// ------------------------------------------------------------------------------------------------

class StereoCompressor : public CAutomatedEffect {
 public:
  struct Channel {
    double fs = 44100, C1 = 1.6e-6, C2 = 4.7e-6, R1 = 12499.999720603228, R3 = 20000, R2 = 300000;
    double ratio = 3, ratioLevel = 0, invRatio = 0, level = 0;
    double f1[5] = {}, f2[5] = {};  // b0, b1, b2, a1, a2
    double release1 = 0, release2 = 0;
    double Ea = 0, Eb = 0;
    double h1[4] = {}, h2[4] = {};  // x1, x2, y1, y2
    double sx1 = 0, sy1 = 0, sb0 = 1, sb1 = 0, sa1 = 0;
    float gains[1024] = {};
    void DesignNetwork();
    void SetShelf(double dB);
    void SetRatio(double r);
    void SetLevel(double linear);
    void Clear();
    void Process(float* out, const float* in, int count);
  };

  explicit StereoCompressor(IEffectOwner* owner = nullptr);
  void UpdateParameters() override;
  int SetParameterByController(int controller, float value) override;
  int ProcessBlock(float* out, const float* in, int frames) override;
  void SetFormat(int channels, int sampleRate) override;
  void Start() override;
  float GetMeterValue(int index) override;
  void CopyMeter(float* destination, int count) const;
  static const EffectDescriptor& Descriptor();
  const Channel& GetChannel(int i) const { return channels_[i]; }
  float SideGain() const { return sideGain_; }

 private:
  void RunMidSide(float* out, const float* in, int frames);
  Channel channels_[2];
  float drive_ = 0, sideGain_ = 0.5f, spread_ = 0;
};

// ------------------------------------------------------------------------------------------------

class TChannelEffect2 : public CAutomatedEffect {
 public:
  explicit TChannelEffect2(IEffectOwner* owner = nullptr);
  void UpdateParameters() override;
  int SetParameterByController(int controller, float value) override;
  int ProcessBlock(float* out, const float* in, int frames) override;
  void SetFormat(int channels, int sampleRate) override;
  void SetInputChannels(int channels) override;
  void Start() override;
  void Stop() override {}
  static const EffectDescriptor& Descriptor();
  float LevellerGain() const { return leveller_.gain; }
  float MakeUp() const { return leveller_.makeUp; }

 private:
  struct Leveller {
    int channels = 2;
    int rate = 44100;
    std::unique_ptr<utils::BilinFilter> filter;
    std::vector<float> buffer;
    float sensitivity = 1, makeUp = 1, gain = 1, attack = 0, release = 0;
    void SetFormat(int channels, int rate);
    void Process(float* out, const float* in, int frames);
  };
  void DesignShelves();
  void DesignMid();
  std::vector<float> levelled_, scratch_;
  std::unique_ptr<utils::BiquadFilter> shelves_, mid_;
  Leveller leveller_;
  float high_ = 0, low_ = 0, midGain_ = 0, midFreq_ = 1760;
  bool levellerOn_ = false;
  float outGain_ = 1;
};

// ------------------------------------------------------------------------------------------------

class TResonantCutoff : public CAutomatedEffect {
 public:
  // context bit 2 (value 4): the envelope of the input sweeps the cutoff instead of the LFO.
  TResonantCutoff(IEffectOwner* owner = nullptr, int context = 0, int variant = 0);
  void UpdateParameters() override;
  int SetParameterByController(int controller, float value) override;
  int ProcessBlock(float* out, const float* in, int frames) override;
  void SetFormat(int channels, int sampleRate) override;
  void SetInputChannels(int channels) override;
  void Start() override;
  void Stop() override {}
  void Rest() override;
  static const EffectDescriptor& Descriptor();

  float Cutoff() const { return cutoff_; }
  float Q() const { return q_; }
  int Poles() const { return poles_; }
  int Type() const { return type_; }
  float Base() const { return base_; }
  float Depth() const { return depth_; }
  float Rate() const { return rate_; }
  float LfoIncrement() const { return lfoIncrement_; }
  static float FastExp2(float octaves);

 private:
  void Design();
  float LfoStep();
  void RestartLfo();
  std::vector<float> scratch_;
  float lfoPhase_ = 0, lfoIncrement_ = 0, lfoOutput_ = -1;
  std::unique_ptr<utils::BilinFilter> onePole_;
  std::unique_ptr<utils::BiquadFilter> biquad1_, biquad2_;
  int poles_ = 2, type_ = 0;
  float cutoff_ = 1000, q_ = 1;
  std::unique_ptr<utils::LevelDetect> detector_;
  float base_ = 1000, depth_ = 0, rate_ = 60, envelope_ = 0, envIn_, envFeedback_;
  float periodPeak_ = 0;  // the input's peak so far in this control period (the detector's mode)
};

// ------------------------------------------------------------------------------------------------

class CAnalogLFO {
 public:
  virtual ~CAnalogLFO() = default;
  void SetTiming(float R);  // rise and fall lengths for resistance R
  void Voltage();
  void Advance(int samples);
  void PlaceAt(double cycles);  // cycle count and position within the cycle
  float R = 250000, C = 1e-5f, A = 9, voltage = 0;
  double cycles = 0;
  int rise = 1, fall = 1, position = 0, rate = 44100;
};

class CPhaseStage : public utils::BiquadFilter {
 public:
  CPhaseStage() { SetFormat(1, 44100); }
  void Design(float resistance);
  // The design another stage made, as Design would make it here.
  void TakeDesign(const CPhaseStage& other);
  void Reset() override;
  // The filter's history {x1, x2, y1, y2}: the phaser runs its stages in a loop of its own, in
  // double from stage to stage, so no rounding to float sits on the loop's long path.
  double* History() { return history_; }
  const double* History() const { return history_; }
  float designedFor = 0;
  float C = 5e-8f;
  int rate = 44100;

 private:
  double history_[4] = {};
};

class CPhaserMXR : public CAutomatedEffect {
 public:
  static constexpr int kStages = 10;
  static constexpr float kMaxFeedback = 0.984375f;  // 2 (127 / 128 - 0.5)
  explicit CPhaserMXR(IEffectOwner* owner = nullptr, int context = 0);
  void UpdateParameters() override;
  int SetParameterByController(int controller, float value) override;
  int ProcessBlock(float* out, const float* in, int frames) override;
  void SetFormat(int channels, int sampleRate) override;
  void Start() override;
  void Stop() override {}
  void Rest() override;
  static const EffectDescriptor& Descriptor();

  int ActiveStages() const { return active_; }
  float Feedback() const { return feedback_; }
  float StageResistance(int channel) const { return resistance_[channel]; }
  const CAnalogLFO& Lfo(int channel) const { return lfo_[channel]; }
  const CPhaseStage& Stage(int channel, int k) const { return stages_[channel][k]; }
  static float ResistanceFor(float voltage, float depth, float bias, float supply);
  // The plain multiplies and adds in place of the fused multiply-adds (the two differ by
  // double rounding alone), for tests.
  void UsePlainArithmetic(bool on) { plain_ = on; }
  // A stage's output as the stages pass it on: rounded to the nearest float, kept in double.
  static double RoundedToFloat(double v);

 private:
  void StepLfo(int c);
  template <int Channels, bool kFused>
  [[gnu::always_inline]] inline void RunChannels(const float* const* input, float* const* wet,
                                                 int frames, int position);
  template <int Channels, bool kFused, int Stages>
  [[gnu::always_inline]] inline void RunStages(const float* const* input, float* const* wet,
                                               int frames, int position);
  template <int Channels, bool kFused>
  [[gnu::always_inline]] inline void RunAny(const float* const* input, float* const* wet,
                                            int frames);
  template <int Channels>
  bool HistoriesChained() const;
  // The same with fused multiply-adds, where the processor has them.
  template <int Channels>
  void RunChannelsFused(const float* const* input, float* const* wet, int frames);
  template <int Channels>
  void Run(const float* const* input, float* const* wet, int frames);
  double last_[2] = {0, 0};  // each channel's last wet sample, fed back
  float feedback_ = 0, R_ = 250000, V_ = 9, spread_ = 0, bias_ = 0, depth_ = 0.22f;
  float resistance_[2] = {100, 100};
  std::vector<float> inL_, inR_, wetL_, wetR_;
  CAnalogLFO lfo_[2];
  CPhaseStage stages_[2][kStages];
  int active_ = 2;
  bool fused_ = false;  // the processor has fused multiply-adds
  bool plain_ = false;
};

// ------------------------------------------------------------------------------------------------

class TLeslie : public CAutomatedEffect {
 public:
  explicit TLeslie(IEffectOwner* owner = nullptr, int context = 0);
  void UpdateParameters() override;
  int SetParameterByController(int controller, float value) override;
  int ProcessBlock(float* out, const float* in, int frames) override;
  void SetFormat(int channels, int sampleRate) override;
  void Start() override;
  void Rest() override;
  void Stop() override {}
  static const EffectDescriptor& Descriptor();

  // Rotor speeds in Hz.
  double DrumHz() const;
  double HornHz() const;
  double DrumTargetHz() const;
  double HornTargetHz() const;
  float DriveGain() const { return drive_; }
  float ClipLevel() const { return clipLevel_; }
  // For tests: the drum and horn lines, D1, H1, D0, H0 for k = 0..3.
  const std::vector<float>& Line(int k) const { return *std::array{&d1_, &h1_, &d0_, &h0_}[k]; }

 private:
  // A delay or gain on its way from one control period's aim to the next.
  struct Glide {
    float value = 0, step = 0;
  };
  void Rotor(int& speed, int& phase, int target, int up, int down, int frames);
  void StepRotors();
  std::vector<float> s0_, s1_, s2_;
  std::vector<float> d1_, h1_, d0_, h0_;  // interleaved stereo lines with history in front
  std::unique_ptr<utils::FastClipper> clipper_;
  std::unique_ptr<utils::BiquadFilter> hornLow_, hornHigh_, drumLow_, drumRes_;
  std::unique_ptr<utils::BilinFilter> baffle_;
  float drive_ = 1, hornLevel_ = 0.25f, drumLevel_ = 0.75f, clipLevel_ = 1;
  int drumUp_ = 0, drumDown_ = 0, drumSpeed_ = 0, drumPhase_ = 0, drumTarget_ = 0;
  int hornUp_ = 0, hornDown_ = 0, hornSpeed_ = 0, hornPhase_ = 0, hornTarget_ = 0;
  float hornDelay_[2] = {}, drumDelay_[2] = {}, hornGain_[2] = {1, 1};  // this period's aims
  Glide drumGlide_[2], hornGlide_[2], gainGlide_[2];
};

}  // namespace mixer
