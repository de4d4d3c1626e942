// The tuner: passes the guitar signal through (or fades it out while muted) and finds the
// played note. A frame-based autocorrelation gives a period estimate and a clarity; a
// start/stop rule decides when a note is present; a zero-crossing period tracker refines the
// period before it becomes note, octave, cents and a needle deviation.
//
// Everything runs on the audio thread inside the engine's lock; set-up (SetSampleRate)
// allocates and runs while the engine is locked, never during a block.
#pragma once

#include <memory>
#include <vector>

#include "engine/dsp/RealTimeEff.h"
#include "engine/dsp/SlicedStft.h"

namespace dsp {

// Replaces every bin by its magnitude: the inverse transform of the result, divided by N, is
// the frame's autocorrelation as the tuner reads it.
class FFTPrcACFer : public FFTProcessor {
 public:
  explicit FFTPrcACFer(int frameSize) : n_(frameSize) {}
  void ProcessSpectrum(float* spectrum) override;

 private:
  int n_;
};

class ACFRealTime4 {
 public:
  ACFRealTime4();
  virtual ~ACFRealTime4() = default;
  virtual int ValueCount() const { return 3; }
  void SetMinLag(int lag) { minLag_ = lag; }
  // a: the longest period in samples. Allocates.
  void Configure(int longestPeriod);
  void Process(const float* samples, int count, float* lag, float* clarity, float* energy);
  int FrameSize() const { return n_; }
  int MaxLag() const { return maxLag_; }

 private:
  void Analyse();

  float lag_ = 100.0f, clarity_ = 0.0f, energy_ = 0.0f;
  int n_ = 0, minLag_ = 1, maxLag_ = 0;
  std::vector<float> acf_;
  int fill_ = 0;
  std::unique_ptr<FFTPrcACFer> acfer_;
  std::unique_ptr<SlicedStft> stft_;
  std::vector<float> weights_;
  std::vector<float> scratch_;
};

class IntervalSum {
 public:
  explicit IntervalSum(int length) : ring_(static_cast<size_t>(length), 0.0f) {}
  void Push(float x);
  float Sum() const { return sum_; }
  void Clear();

 private:
  int position_ = 0;
  float sum_ = 0.0f;
  std::vector<float> ring_;
};

// Refines a period estimate from the zero crossings of the (delayed) signal.
class PeriodTracker {
 public:
  PeriodTracker();
  void Start(float period);
  void Stop() { active_ = false; }
  void SetExpected(float period);
  void Process(const float* samples, int count);
  float Result() const { return result_; }
  bool Active() const { return active_; }
  // Where, in [0, 1], the zero between y0 and y1 lies on the cubic through four samples.
  static float CrossingPosition(float ym1, float y0, float y1, float y2);

 private:
  void Prime(float period);
  // One crossing between y0 and y1, counter samples after the one before.
  void Cross(float ym1, float y0, float y1, float y2, int counter);

  bool active_ = false;
  std::vector<IntervalSum> sums_;
  CHOFilterASO::Section smoother_;
  float kept_[4] = {};  // y-1, y0, y1, y2 (newest last)
  float previousT_ = 0.0f;
  int counter_ = 0;
  float expected_ = 100.0f;
  float result_ = 100.0f;
};

namespace tunerdetail {
// Runs `count` second-order sections over `data` in place, sample by sample: the same operations
// in the same order as one section after another over the block, so the result is the same to the
// bit, but the sections' recursions overlap instead of each waiting on its own.
void RunCascade(CHOFilterASO::Section* const* sections, int count, float* data, int frames);
}  // namespace tunerdetail

namespace tunerdetail {
// A fixed delay of whole blocks of at most `maxBlock` samples, in place or not: each block is
// copied into the ring, then the block `delay` samples older is copied out, in runs.
class BlockDelay {
 public:
  // Allocates; clears the history.
  void Configure(int delay, int maxBlock);
  void Process(float* out, const float* in, int count);

 private:
  std::vector<float> ring_;
  int delay_ = 0;
  int write_ = 0;
};
}  // namespace tunerdetail

class TunerDetector {
 public:
  static constexpr int kMaxBlock = 4096;
  TunerDetector();
  void SetSampleRate(float rate);
  bool Process(const float* samples, int count);
  bool IsFound() const { return found_; }
  float Frequency() const { return frequency_; }
  int FrameSize() const { return acf_.FrameSize(); }
  float ClarityA() const { return clarityA_; }
  float ClarityB() const { return clarityB_; }
  bool Tracking() const { return tracking_; }

 private:
  float sampleRate_ = 44100.0f;
  bool found_ = false;
  float frequency_ = 0.0f;
  CHOFilterASO::Section highPass_;
  CHOFilterASO lowPass_{6};
  ACFRealTime4 acf_;
  tunerdetail::BlockDelay delay_;
  PeriodTracker tracker_;
  bool tracking_ = false;
  std::vector<float> work_;
  float clarityA_ = 15.0f, clarityB_ = 42.0f;
  // Samples since tracking started; one per detector (the engine has one tuner).
  int counter_ = 0;
};

struct TunerResult {
  int32_t valid = 0;  // only the low byte counts: 1 while a note is shown
  int32_t cents = 0;
  int32_t note = 0;  // 0 = C .. 9 = A .. 11 = B
  int32_t octave = 1;
  float deviation = 0.0f;  // [-1, 1]
};

class TunerEngine {
 public:
  TunerEngine();
  void SetSampleRate(float rate);
  void SetReference(float hz) { reference_ = hz; }
  void SetBypass(bool bypass);
  void SetMute(bool mute);
  // frames: any count; the detector sees pieces of at most 4096.
  void Process(float* out, const float* in, int frames);
  void GetResult(TunerResult* out) const { *out = result_; }
  static void NoteFromFrequency(float hz, float reference, int* note, int* octave, int* cents);

  const TunerDetector& Detector() const { return detector_; }

 private:
  void ApplyMuteRule();

  bool bypass_ = false;
  bool faded_ = false;
  TunerDetector detector_;
  std::unique_ptr<AutoFader> fader_;
  TunerResult result_;
  float reference_ = 440.0f;
  float sampleRate_ = 44100.0f;
  CHOFilterASO::Section deviationSmoother_;
  bool mute_ = false;
};

}  // namespace dsp
