// A long FIR without latency at a fraction of the time-domain cost: the first kBlock taps run in
// the time domain, sample by sample; the rest are cut into partitions of kBlock taps whose
// spectra multiply the spectra of the last input blocks (uniformly partitioned overlap-save).
// Each completed input block yields the tail's contribution to the next block, so a call of any
// length, cut anywhere, gives the same output as the direct convolver to within float rounding.
//
// Threads: construction, Reserve and a SetImpulse that does not fit the reservation allocate
// (the transform's plans are made under the planner's lock): set-up only. Process, Reset and a
// SetImpulse that fits the reservation allocate nothing and may run on the audio thread.
#pragma once

#include "engine/dsp/AlignedBlockList.h"
#include "engine/dsp/RealDft.h"
#include "engine/dsp/RealTimeEff.h"

namespace dsp {

class PartitionedConvolver : public RealTimeEff {
 public:
  static constexpr int kBlock = 64;
  PartitionedConvolver();
  PartitionedConvolver(const PartitionedConvolver&) = delete;
  PartitionedConvolver& operator=(const PartitionedConvolver&) = delete;

  // Returns false (keeping the old impulse) when memory runs out. An impulse that fits the
  // reservation is taken without allocating.
  bool SetImpulse(const float* impulse, int taps);
  // Room for impulses of up to `taps` samples, made once; keeps the current impulse.
  bool Reserve(int taps);
  // Wide: the AVX2/FMA loops where the processor has them (the default); otherwise the plain
  // loops, which are the reference the wide ones are tested against.
  void SetWideKernels(bool wide);
  bool WideKernels() const { return wide_; }
  void Process(float* out, const float* in, int frames) override;
  void Reset() override;
  int Taps() const { return taps_; }

  // One complex bin range of a multiply-accumulate in split form, as the block step runs it:
  // (yr, yi) += (xr, xi) * (hr, hi) over `bins` (a multiple of 8). Public for the tests.
  static void MultiplyAccumulatePlain(float* yr, float* yi, const float* xr, const float* xi,
                                      const float* hr, const float* hi, int bins);
  static void MultiplyAccumulateWide(float* yr, float* yi, const float* xr, const float* xi,
                                     const float* hr, const float* hi, int bins);

 private:
  static constexpr int kSize = 2 * kBlock;  // transform length
  static constexpr int kBins = kBlock + 1;  // bins of a real transform of kSize
  static constexpr int kPaddedBins = (kBins + 7) / 8 * 8;
  static constexpr int kSpectrum = 2 * kPaddedBins;  // split re, im of one spectrum

  bool Allocate(int taps);
  void BuildSpectra();
  void Head(float* out, int frames);
  void BlockStep();

  RealDft dft_{kSize};
  AlignedBlockList blocks_;
  int taps_ = 0;
  int capacity_ = 0;  // the longest impulse the buffers hold
  float* impulse_ = nullptr;
  int partitions_ = 0;  // tail partitions of the current impulse
  // The head's taps in reverse order, so each output is a dot product over the input window.
  float* head_ = nullptr;
  // The tail partitions' spectra (split form, scaled for the inverse), then as many input
  // spectra, the newest at fdlPosition_.
  float* tail_ = nullptr;
  float* fdl_ = nullptr;
  int fdlPosition_ = 0;
  float* window_ = nullptr;   // the last block and the block being filled, plus padding
  float* work_ = nullptr;     // the transform's buffer (kSize + 2 floats)
  float* sum_ = nullptr;      // the accumulated spectrum
  float* tailOut_ = nullptr;  // the tail's contribution to the block being filled
  int position_ = 0;          // frames of the block being filled
  bool wide_ = false;
};

}  // namespace dsp
