// The library's own in-place real FFT (radix-4 with a radix-2 pass where needed), cut into
// resumable stages.
//
// Packing of n real samples (n a power of two, at least 4): element 0 is the real value at
// 0 Hz, element 1 the real value at half the sample rate, elements 2k and 2k + 1 the real and
// imaginary part of bin k (k = 1 .. n/2 - 1). The forward transform uses the kernel
// e^(+2 pi i j k / n) without scaling; the inverse uses e^(-2 pi i j k / n) and returns n/2
// times the signal, so callers scale by 2/n. Every twiddle factor comes from a table made once per
// size, so the stages resume exactly where they stopped and a transform cut into any number of
// pieces gives the same bits as a whole one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsp {

namespace fftdetail {

// Everything a transform of one size reads and never writes, built once per size thread-safely;
// the first use of a size allocates (set-up, not the audio thread).
//
// The complex transform of `floats` floats (n/2 complex values) is a bit-reversal permutation
// followed by butterfly passes: one radix-2 pass of span 2 when log2(n/2) is odd, then radix-4
// passes, each doing the work of two radix-2 passes (spans L and 2L) with three twiddle products
// per butterfly instead of four.
struct Plan {
  struct Pass {
    int quarter = 1;      // L: complex values from one butterfly input to the next
    size_t twiddles = 0;  // offset of the pass's twiddle vectors
  };
  int floats = 0;
  bool radix2First = false;
  // The swaps of the bit-reversal permutation as (lower, higher) float offsets, in increasing
  // order of the lower one.
  std::vector<uint32_t> swaps;
  std::vector<Pass> passes;  // radix-4 passes in order
  // Per pass and per pair of butterflies (k, k + 1), for w^k, w^2k and w^3k in turn: the real
  // parts (each twice) and the imaginary parts with alternating sign, ready for a complex product
  // on interleaved values. Index 0 for sign +1, 1 for sign -1.
  std::vector<float> twiddles[2];
  // The same twiddles for four butterflies (k .. k + 3, k a multiple of 4) at a time, at the same
  // offsets: the real parts of the four, then the imaginary parts, for each power in turn.
  std::vector<float> twiddlesWide[2];
  // Whole transforms gather the bit reversal together with the first pass (radix 4) or the
  // first two (radix 2, then radix 4) out of place: group g of `groupSize` neighbouring complex
  // values reads its inputs at complex index columns[g] and onward in steps of complex count /
  // groupSize, in bit-reversed order. The reversal is its own inverse, so columns[c] is also the
  // group that reads column c. Empty when the size has no such stage.
  std::vector<uint32_t> columns;
  int groupSize = 0;
  // The real split's twiddles (re, im) for i = 2 .. floats/4, from the double-precision
  // recurrence, for direction 1 (index 0) and -1 (index 1).
  std::vector<float> split[2];
};
const Plan& PlanFor(int floats);

// Bit-reversal permutation of n/2 complex values, resumable per float position.
struct BitReversal {
  int n = 0;  // floats
  int i = 0;
  size_t next = 0;  // the first swap not yet made
  const Plan* plan = nullptr;
  void Begin(int floats);
  bool Done() const { return i >= n; }
  void Run(float* data, int64_t positions);  // advances i by up to `positions`
};

// Butterfly passes over n/2 complex values, resumable. Work is counted in radix-2 butterflies
// (a radix-4 butterfly counts 4); a run may overshoot its budget by less than one step of 8.
struct Butterflies {
  int n = 0;  // floats
  int sign = 1;
  int pass = 0, i = 0, m = 0;
  int passCount = 0;
  const Plan* plan = nullptr;
  void Begin(int floats, int sign);
  bool Done() const { return pass >= passCount; }
  int64_t Run(float* data, int64_t butterflies);  // returns the butterflies done
  static int64_t Total(int floats);
};

// The split of the half-size complex result into the real spectrum, resumable per iteration.
struct RealSplit {
  int n = 0;
  int i = 2;
  float c1 = 0.5f, c2 = -0.5f;
  const float* twiddles = nullptr;
  void Begin(int floats, int direction);
  bool Done() const { return i > (n >> 2); }
  int64_t Run(float* data, int64_t iterations);
  static void Pack(float* data, int direction);  // the 0 Hz and half-rate terms
};

}  // namespace fftdetail

namespace RealFFT {
// In-place complex FFT of n complex values (interleaved re, im); sign is the exponent's sign.
void ComplexTransform(float* data, int n, int sign);
// Real FFT of n floats; direction 1 forward, -1 inverse.
void Transform(float* data, int n, int direction);
inline void Forward(float* data, int n) { Transform(data, n, 1); }
inline void Inverse(float* data, int n) { Transform(data, n, -1); }
}  // namespace RealFFT

// The real FFT in stages that stop and resume, so that one frame's transform can be spread
// evenly over the audio blocks of the following hop. Advance takes the cumulative progress
// (0 .. N) and returns true once the whole transform is complete.
class SlicedFFT {
 public:
  SlicedFFT() { Configure(16, 1); }
  void Configure(int n, int direction);
  void Start(float* data);
  bool Advance(int progress);
  int Size() const { return n_; }

 private:
  enum Stage { BitReverse, ButterflySetup, ButterflyRun, Split, Packing, Finished };
  bool RunStage(Stage s, int progress);

  int n_ = 16;
  int direction_ = 1;
  Stage order_[5] = {};
  int stageIndex_ = 0;
  int bitShare_ = 0, splitShare_ = 0, butterflyShare_ = 0;
  int64_t butterflyTotal_ = 0, butterfliesDone_ = 0, splitDone_ = 0;
  float* data_ = nullptr;
  fftdetail::BitReversal bits_;
  fftdetail::Butterflies butterflies_;
  fftdetail::RealSplit split_;
};

}  // namespace dsp
