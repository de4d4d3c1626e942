#pragma once
// The harmonizers' pitch detector: four autocorrelation analyzers of different frame lengths
// (each the inverse DFT of its frame's magnitude spectrum), an onset detector and a peak-interval
// tracker feed a small state machine that reports one period in samples and whether it is valid.
//
// Threads: construction makes every analyzer, window, buffer and DFT plan for both sets of frame
// lengths (rates up to 48 kHz and above) and so allocates: off the audio thread. SetSampleRate
// picks a set and clears it, Process analyses; both on the audio thread, allocation-free and
// lock-free. A failing transform writes its text to the debug sink once per kind of failure.

#include <cstdint>
#include <memory>

#include "engine/dsp/AlignedBlockList.h"
#include "engine/dsp/Harmonizer.h"
#include "engine/dsp/RealDft.h"
#include "engine/dsp/RealTimeEff.h"

namespace AudioEngine::VL2 {

// Builds the DFT of one length; a test may hand in one that fails.
using PitchDftFactory = std::unique_ptr<dsp::RealDft> (*)(int n);

// The failure texts already written, one flag per kind, shared by a detector's analyzers.
struct PitchDftFailures {
  bool create = false, commit = false, compute = false;
  // From construction (any thread but the audio thread).
  void ReportStatus(dsp::DftStatus status);
  // From the audio thread.
  void ReportCompute();
};

class PitchFrameAnalyzer {
 public:
  static constexpr int kLowestLag = 20;
  PitchFrameAnalyzer(int n, int hop, PitchDftFactory factory, PitchDftFailures* failures);
  PitchFrameAnalyzer(const PitchFrameAnalyzer&) = delete;
  PitchFrameAnalyzer& operator=(const PitchFrameAnalyzer&) = delete;

  // Empties the frame and sets the results to their initial values.
  void Clear();
  // As Clear, but the frame's fill (its clock) stays: the next analysis comes when it would have.
  void Rest();
  void Feed(const float* samples, int count);

  int Size() const { return n_; }
  int Hop() const { return hop_; }
  float Clarity() const { return clarity_; }
  float Lag() const { return lag_; }
  float Level() const { return level_; }
  float Correlation() const { return correlation_; }

 private:
  void Analyse();
  void PickPeak(const float* r);
  void RefineLag();
  float TwoPeriodCorrelation(int lag) const;

  int n_, hop_, fill_ = 0;
  float clarity_ = 0.0f, lag_ = 2.0f, level_ = 1e-6f, correlation_ = 0.0f;
  AlignedBlockList blocks_;
  float* frame_ = nullptr;   // n + 2 floats, the newest n samples
  float* work_ = nullptr;    // n + 2 floats, the transform's buffer
  float* window_ = nullptr;  // n floats, periodic Hann
  std::unique_ptr<dsp::RealDft> dft_;
  PitchDftFailures* failures_;
};

class PitchOnsetDetector {
 public:
  PitchOnsetDetector();
  void SetSampleRate(float rate);
  void Process(const float* in, int n);  // n at most kBlock
  bool Onset() const { return onset_; }
  // The envelope, its filter and the state machine as constructed; the rate's holds stay.
  void Rest();
  static constexpr int kBlock = 4096;

 private:
  bool onset_ = false, falling_ = false;
  float envelope_ = 0.0f, previous_ = 0.0f, beforePrevious_ = 0.0f, candidate_ = 0.0f;
  int holdCounter_ = 0, holdA_ = 0, onsetTimer_ = 0, holdB_ = 0, state_ = 0;
  float upper_, lower_;
  dsp::CHOFilterASO::Section highPass_;
  float filtered_[kBlock] = {};
  float envelopes_[kBlock] = {};
};

class PitchPeakIntervalTracker {
 public:
  PitchPeakIntervalTracker();
  void SetSampleRate(float rate);
  void Process(const float* in, int n);  // n at most PitchOnsetDetector::kBlock
  // Filters, peaks and the note state as constructed; the rate's timeout stays.
  void Rest();
  bool Found() const { return found_; }
  float Period() const { return period_; }

 private:
  void Evaluate();
  void StartNote(float db);

  static constexpr float kFirstPeriod = 100.0f;
  float period_ = kFirstPeriod;
  bool found_ = false;
  float largest_ = 0.0f;
  int largestPosition_ = 0, halfWave_ = 0;
  float timeout_ = 882.0f;
  dsp::CHOFilterASO::Section highPass_, lowPass_;
  float copy_[PitchOnsetDetector::kBlock] = {};
  int lastPeak_ = -1, reference_ = 0, noteState_ = 0;
  float upperBound_ = 0.0f, lowerBound_ = 0.0f;
};

class MultiPitchDetector {
 public:
  static constexpr int kAnalyzers = 4;
  static constexpr float kLowestFrequency = 65.0f;
  explicit MultiPitchDetector(PitchDftFactory factory = nullptr);

  // Rates of 0 or below (and NaN) are refused; the stored rate again changes nothing.
  void SetSampleRate(float rate);
  // Any count of frames, in pieces of at most 4096; a negative count is refused.
  void Process(const float* in, int frames);
  // Back to what SetSampleRate leaves: the filters, the current analyzers, the onset detector and
  // the interval tracker empty, no pitch. Every stage feeds back on itself (the filters, the
  // envelopes, the frames), so a non-finite sample would stay in them for good. Audio thread;
  // allocates nothing.
  void Rest();

  float GetPeriod() const { return period_; }
  float GetFrequency() const { return sampleRate_ / period_; }
  bool IsPitchValid() const { return state_ == 2 || state_ == 3; }
  float SampleRate() const { return sampleRate_; }
  int State() const { return state_; }
  // The analyzers of the current rate, in list order.
  const PitchFrameAnalyzer& Analyzer(int k) const { return *current_[k]; }

 private:
  void ProcessBlock(const float* in, int n);

  dsp::CHOFilterASO lowPass_{4};
  dsp::CHOFilterASO::Section highPass_;
  float work_[PitchOnsetDetector::kBlock] = {};
  PitchDftFailures failures_;
  // Both sets exist from construction; a rate change only chooses one.
  std::unique_ptr<PitchFrameAnalyzer> upTo48k_[kAnalyzers], above48k_[kAnalyzers];
  PitchFrameAnalyzer** current_ = nullptr;
  PitchFrameAnalyzer* currentList_[kAnalyzers] = {};
  PitchOnsetDetector onset_;
  PitchPeakIntervalTracker tracker_;
  float longestPeriod_ = 0.0f, period_ = 0.0f, sampleRate_ = 0.0f;
  int state_ = 0, sinceOnset_ = 0, sinceInterval_ = 0, intervalTimeout_ = 0;
};

// The detector behind the harmonizers' pitch-detector interface.
class MultiPDWrapper : public dsp::RealTimePitchDetectorA {
 public:
  explicit MultiPDWrapper(PitchDftFactory factory = nullptr) : detector_(factory) {
    detector_.SetSampleRate(44100.0f);
  }
  void SetSampleRate(float rate) { detector_.SetSampleRate(rate); }
  void Analyse(const float* samples, int count) override { detector_.Process(samples, count); }
  float GetFrequency() const override { return detector_.GetFrequency(); }
  float GetPeriod() const override { return detector_.GetPeriod(); }
  bool IsPitchValid() const override { return detector_.IsPitchValid(); }
  void Rest() { detector_.Rest(); }
  const MultiPitchDetector& Detector() const { return detector_; }

 private:
  MultiPitchDetector detector_;
};

}  // namespace AudioEngine::VL2
