// Shifts the pitch of a whole (polyphonic) signal by a fixed interval with a phase vocoder:
// b staggered sliced transforms of N points cut the signal into overlapping Hann frames, each
// frame's bins become magnitudes and true frequencies, a magnitude/frequency processor moves
// them by the pitch ratio, and the frames are turned back and overlap-added.
//
// Latency N + N / b (1280 samples for the pitch shifter's 1024 and 4). Construction allocates;
// Process runs on the audio thread and never allocates.
#pragma once

#include <memory>
#include <vector>

#include "engine/dsp/RealTimeEff.h"
#include "engine/dsp/SlicedStft.h"

namespace dsp {

class MagnFreqProcessor {
 public:
  virtual ~MagnFreqProcessor() = default;
  virtual void Process(float* outMagnitudes, float* outFrequencies, const float* inMagnitudes,
                       const float* inFrequencies) = 0;
  // True when bins are moved: the synthesis then locks the phases around each spectral peak.
  virtual bool MovesBins() const { return false; }
};

class MFPolyPS : public MagnFreqProcessor {
 public:
  explicit MFPolyPS(int bins = 512) : bins_(bins) {}
  void SetShift(float semitones);
  void Process(float* outMagnitudes, float* outFrequencies, const float* inMagnitudes,
               const float* inFrequencies) override;
  bool MovesBins() const override { return ratio_ != 1.0f; }
  float Ratio() const { return ratio_; }
  float Level() const { return level_; }

 private:
  int bins_;
  float ratio_ = 1.0f;
  float level_ = 1.0f;
};

class FFTProcessorThruMF : public FFTProcessor {
 public:
  FFTProcessorThruMF(int frameSize, int overlap, float rate);
  void SetVoiceProcessor(MagnFreqProcessor* processor) { processor_ = processor; }
  void SetSampleRate(float rate) { binWidth_ = rate / static_cast<float>(n_); }
  void ProcessSpectrum(float* spectrum) override;

 private:
  int n_;
  std::vector<float> inMagnitudes_, inFrequencies_, outMagnitudes_, outFrequencies_;
  void LockPhases();
  std::vector<double> lastPhase_, runningPhase_;
  float expected_;
  float binWidth_;
  int overlap_;
  MagnFreqProcessor* processor_ = nullptr;
};

class FDAlgo : public RealTimeEff {
 public:
  FDAlgo(int frameSize, int overlap);
  void SetVoiceProcessor(MagnFreqProcessor* processor) { spectrum_->SetVoiceProcessor(processor); }
  // Any frame count, in place or not; the work runs in pieces of at most one hop.
  void Process(float* out, const float* in, int frames) override;
  void SetSampleRate(float rate) override { spectrum_->SetSampleRate(rate); }
  void Reset() override { Flush(); }
  void Flush();
  int Latency() const { return n_ + hop_; }

 private:
  int n_;
  int hop_;
  std::unique_ptr<FFTProcessorThruMF> spectrum_;
  std::vector<std::unique_ptr<SlicedStft>> transforms_;
  std::vector<float> scratch_, input_;
  int overlap_;
};

class FDPolyPS : public FDAlgo {
 public:
  FDPolyPS();
  MFPolyPS& Shifter() { return *shifter_; }
  void SetShift(float semitones) { shifter_->SetShift(semitones); }

 private:
  std::unique_ptr<MFPolyPS> shifter_;
};

}  // namespace dsp
