// A short-time Fourier transform whose frame transforms are spread evenly over the samples of
// the following hop, so that every audio block costs about the same.
//
// One instance delivers one transformed frame per N samples with a latency of N + hop; owners
// that want overlap-add sum b staggered instances (the frequency-domain pitch shifter).
#pragma once

#include <vector>

#include "engine/dsp/RealFFT.h"

namespace dsp {

// Called once per frame with the packed spectrum (see RealFFT.h), modified in place.
class FFTProcessor {
 public:
  virtual ~FFTProcessor() = default;
  virtual void ProcessSpectrum(float* spectrum) = 0;
};

class SlicedStft {
 public:
  SlicedStft() = default;
  // Allocates; not for the audio thread.
  void Configure(int frameSize, int overlap);
  void SetProcessor(FFTProcessor* processor) { processor_ = processor; }
  void Restart();
  void Process(float* out, const float* in, int count);

  int FrameSize() const { return n_; }
  int Hop() const { return hop_; }
  int Latency() const { return n_ + hop_; }

 private:
  void RunPiece(float* out, const float* in, int count);
  void AdvanceTransforms();
  void FinishFrame();

  int n_ = 0, overlap_ = 1, hop_ = 0, halfHop_ = 0, fill_ = 0;
  std::vector<float> frames_[2];
  float* filling_ = nullptr;
  float* transformed_ = nullptr;
  SlicedFFT forward_, inverse_;
  bool forwardRunning_ = false, inverseRunning_ = false;
  FFTProcessor* processor_ = nullptr;
  std::vector<float> window_;
};

}  // namespace dsp
