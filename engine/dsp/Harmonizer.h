// The harmonizer's common core: up to three voices a scale interval above or below the played
// note, by pitch-synchronous grains. An outside pitch detector reports the input's period; the
// input is cut into grains of two periods under a raised-cosine window; each voice lays the
// newest grain down again at its own period and corrects the fractional part of that period
// with a cubic resampler; the voices are panned and mixed with the dry signal.
//
// An octave up keeps only a tone's even partials: the grains (two periods P of a Hann window)
// laid every P / 2 sample the grain's spectrum at multiples of twice the played frequency f, and
// a window of length 2P is zero at f and 3f away from its centre, so the played partial itself
// adds nothing at 2f (on a pure tone the voice all but cancels). A partial at 2f, 4f ... sounds.
// Two octaves up (grains every P / 4) keeps the partials at 4f, 8f ... alike.
//
// Everything is built by PitchShifterState::Init; the mixing operations run on the audio
// thread and never allocate. The voices are made in whole blocks of the stream (blockSize frames
// counted from Init), one block behind the input, so how the host slices the stream never shows;
// the dry signal goes straight through. Given the detector's input, the engine feeds the detector
// each block just before it renders the voices from it; without it, the owner keeps the detector
// fed.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/dsp/RealTimeEff.h"

namespace dsp {

// The pitch detector that the harmonizer effects own (their own code implements it).
class RealTimePitchDetectorA {
 public:
  virtual ~RealTimePitchDetectorA() = default;
  virtual void Analyse(const float* samples, int count) = 0;
  virtual float GetFrequency() const = 0;  // sample rate / period
  virtual float GetPeriod() const = 0;     // samples
  virtual bool IsPitchValid() const = 0;
};

class SlicingInfo {
 public:
  virtual ~SlicingInfo() = default;
  virtual float Period() = 0;
};

// The detector's period while its pitch is valid, else the last valid one.
class PitchDetectSlicingInfo : public SlicingInfo {
 public:
  explicit PitchDetectSlicingInfo(RealTimePitchDetectorA* detector) : detector_(detector) {}
  float Period() override;
  void SetLast(float period) { last_ = period; }

 private:
  RealTimePitchDetectorA* detector_;
  float last_ = 100.0f;
};

class DiatonicScale {
 public:
  DiatonicScale() { Rebuild(); }
  void SetMode(int mode);
  void SetKey(int key) { key_ = ((key % 12) + 12) % 12; }
  // Semitones from the played note (frequency hz) to the note `steps` scale degrees away.
  float Interval(float hz, int steps) const;
  float Offset(int degree) const { return offsets_[degree]; }
  float Position(int semitone) const { return positions_[semitone]; }
  float Semitones(float position) const;

 private:
  void Rebuild();
  int mode_ = 0;
  int key_ = 0;
  float reference_ = 440.0f;
  static constexpr int kSteps[7] = {2, 2, 1, 2, 2, 2, 1};
  float offsets_[8] = {};     // degree 0..7 (7 = the octave)
  float positions_[12] = {};  // degree position of each semitone above the key
};

class GrainAnalyser {
 public:
  static constexpr int kGrains = 32;
  GrainAnalyser(float lowestHz, float highestRate, float step, int blockSize);
  void SetPeriodSource(SlicingInfo* source) { source_ = source; }
  void Reset();
  // Every sample silent; the grains' places and numbers stay.
  void Silence();
  void Analyse(const float* slice, int n);
  // The newest complete grain, -1 when none is.
  int NewestComplete();
  // Adds grain g from offset o into a work buffer of m samples at position q in [-m, -1]
  // (counted from the buffer's end). Returns the new offset; *finished when the grain is done.
  int AddGrain(float* buffer, int m, int q, int g, int o, bool* finished) const;
  int CurrentGrain() const { return current_; }

 private:
  struct Grain {
    std::vector<float> samples;
    int start = 0;
    int count = 0;
    bool complete = false;
    int number = -1;
  };
  float RingAt(int relative) const;  // relative -1 is the newest sample
  void Append(Grain& g, float v);

  float step_;
  float readPosition_ = 0.0f;
  float nextBoundary_ = 0.0f;
  int current_ = 1;
  float halfLength_ = 100.0f;
  std::vector<Grain> grains_;
  int capacity_;
  int blockSize_;
  std::vector<float> ring_;
  int ringPosition_ = 0;
  SlicingInfo* source_ = nullptr;
};

class GrainResampler {
 public:
  explicit GrainResampler(int blockSize);
  void Reset();
  // The samples held silent; the read position stays.
  void Silence() { std::fill(buffer_.begin(), buffer_.end(), 0.0f); }
  void SetStep(double step) { step_ = step; }
  // Source samples needed to produce n outputs.
  int Need(int n) const;
  void Process(float* out, int n, const float* in, int m);

 private:
  std::vector<float> buffer_;
  double readPosition_ = 1.0;
  int fill_ = 1;
  double step_ = 1.0;
};

class GrainVoice {
 public:
  GrainVoice(GrainAnalyser* analyser, int blockSize);
  void SetPeriod(float period);
  void Render(float* out, int n);
  int OutputPeriod() const { return period_; }
  // The resampler's samples silent; the schedule stays, reading grains the analyser silenced.
  void Rest() { resampler_.Silence(); }

 private:
  struct Entry {
    int grain = 0;
    int offset = 0;
    bool finished = false;
  };
  int mark_ = 0;
  int period_ = 200;
  GrainAnalyser* analyser_;
  GrainResampler resampler_;
  std::vector<float> work_;
  Entry schedule_[256];
  int first_ = 0, last_ = -1;
};

class PitchShifterState {
 public:
  static constexpr int kMaxVoices = 3;
  PitchShifterState() = default;
  ~PitchShifterState() { Destroy(); }
  void Init(int voices, RealTimePitchDetectorA* detector, int blockSize = 64);
  void Destroy();

  void SetMix(float mix) { mix_ = mix; }
  void SetKey(int key) { scale_.SetKey(key); }
  void SetScale(int mode) { scale_.SetMode(mode); }
  void SetVoiceInterval(int voice, int steps);
  void SetVoiceLevel(int voice, float level);
  void SetVoicePan(int voice, float pan);
  void SetDryPan(float pan) { dryPan_ = pan; }

  // Any frame count; out may be in. detectorIn (null: the owner feeds the detector) is the signal
  // the pitch is detected on.
  void MixPair(float* outL, float* outR, const float* inL, const float* inR, int frames,
               const float* detectorIn = nullptr);
  void MixVoice(float* out, const float* in, int frames, const float* detectorIn = nullptr);
  // Every sample memory back to silence (the delay, the grains, the voices, the block being
  // gathered and the one playing); the settings and the clocks (the block, the grains' places,
  // the voices' schedules) stay, so the voices run on as after silence. The detector is the
  // owner's. Allocates nothing.
  void Rest();

  const DiatonicScale& Scale() const { return scale_; }
  float VoiceGainLeft(int v) const { return voices_[v].gainL; }
  float VoiceGainRight(int v) const { return voices_[v].gainR; }

 private:
  struct Voice {
    std::unique_ptr<GrainVoice> voice;
    int interval = 2;
    float level = 0.0f;
    float pan = 0.5f;
    float gainL = 0.70710677f, gainR = 0.70710677f;
  };
  void Render(const float* mono, int n);
  // Takes one frame of the block being gathered (and of the detector's input); renders the
  // voices when the block is whole.
  void Gather(float mono, const float* detectorIn, int i);

  int blockSize_ = 64;
  RealTimePitchDetectorA* detector_ = nullptr;
  std::unique_ptr<Delayer> delayer_;
  std::unique_ptr<PitchDetectSlicingInfo> slicing_;
  std::unique_ptr<GrainAnalyser> analyser_;
  DiatonicScale scale_;
  int voiceCount_ = 0;
  Voice voices_[kMaxVoices];
  float mix_ = 0.5f, dryPan_ = 0.5f;
  // sumL_ and sumR_ hold the voices of the last whole block, played while the next one gathers in
  // mono_ (and detectorBlock_); fill_ frames of it so far.
  std::vector<float> sumL_, sumR_, scratch_, mono_, detectorBlock_;
  int fill_ = 0;
};

}  // namespace dsp
