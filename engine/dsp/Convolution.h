// Impulse building from stored spectra, and a time-domain FIR without latency.
//
// ImpulseFromSpectra runs when the cabinet, microphone or sample rate changes (it allocates a
// work spectrum); DirectConvolver::Process runs on the audio thread and never allocates.
#pragma once

#include "engine/dsp/AlignedBlockList.h"
#include "engine/dsp/RealTimeEff.h"

namespace dsp {

namespace Convolvers {
// Multiplies `count` packed spectra of fftSize points (measured at sourceRate) and turns the
// product into an impulse of outLength samples at targetRate (outLength a power of two).
void ImpulseFromSpectra(const float* const* spectra, int count, int fftSize, float sourceRate,
                        float* out, int outLength, float targetRate);
// out takes every (fftSize / outLength)-th complex value of the packed spectrum P.
void DecimateSpectrum(const float* P, int fftSize, float* out, int outLength);
void ResampleSpectrum(const float* P, int fftSize, float* out, int outLength, double ratio);
// Catmull-Rom interpolation of one part (stride 2 from `first`) of the packed bins.
void InterpolateBins(const float* P, int fftSize, float* out, int outLength, double ratio,
                     int part);
}  // namespace Convolvers

// dst += src * x. The plain one takes any alignment and count; the SSE one needs 16-byte
// aligned operands and touches only count / 4 whole groups of four.
void MultiplyAddPlain(float* dst, const float* src, int count, float x);
void MultiplyAddSse(float* dst, const float* src, int count, float x);

// Scatters each input sample, times the impulse, into an accumulation ring; output frame i
// already holds input sample i's contribution.
class DirectConvolver : public RealTimeEff {
 public:
  static constexpr int kLargestBlock = 4096;
  DirectConvolver();
  // Allocates; not for the audio thread. Returns false (keeping the old impulse) when memory
  // runs out. An impulse that fits the reservation is copied into it without allocating.
  bool SetImpulse(const float* impulse, int taps);
  // Allocates room for impulses of up to `taps` samples once (not for the audio thread), so that
  // SetImpulse of any impulse that fits may run on the audio thread. Keeps the current impulse;
  // false when memory runs out.
  bool Reserve(int taps);
  void SetKernelRoutine(bool sse);
  // Any frame count; longer blocks run in pieces of the largest block.
  void Process(float* out, const float* in, int frames) override;
  void Reset() override;
  int Taps() const { return taps_; }

 private:
  void ProcessPiece(float* out, const float* in, int frames);

  AlignedBlockList blocks_;
  int largestBlock_ = kLargestBlock;
  float* copies_[4] = {};
  int taps_ = 0;
  int reserved_ = 0;  // 0: buffers are sized for the current impulse only
  float* ring_ = nullptr;
  int ringLength_ = 0;
  int ringPosition_ = 0;
  void (*kernel_)(float*, const float*, int, float) = MultiplyAddPlain;
};

}  // namespace dsp
