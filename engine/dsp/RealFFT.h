// The library's own in-place radix-2 real FFT, cut into resumable stages.
//
// Packing of n real samples (n a power of two, at least 4): element 0 is the real value at
// 0 Hz, element 1 the real value at half the sample rate, elements 2k and 2k + 1 the real and
// imaginary part of bin k (k = 1 .. n/2 - 1). The forward transform uses the kernel
// e^(+2 pi i j k / n) without scaling; the inverse uses e^(-2 pi i j k / n) and returns n/2
// times the signal, so callers scale by 2/n. Twiddle factors follow a recurrence in double
// precision, as the stages must resume exactly where they stopped.
#pragma once

#include <cstdint>

namespace dsp {

namespace fftdetail {

// Bit-reversal permutation of n/2 complex values, resumable per float position.
struct BitReversal {
  int n = 0;  // floats
  int i = 0, j = 0;
  void Begin(int floats) { n = floats; i = j = 0; }
  bool Done() const { return i >= n; }
  void Run(float* data, int64_t positions);  // advances i by up to `positions`
};

// Twiddle factors of every butterfly pass for a complex transform of `floats` floats, sign +1:
// pass of span m (floats) holds e^(+2 pi i k / m) for k < m/2 at offset m - 2 (floats). Built
// once per size, thread-safely; the first use of a size allocates (set-up, not the audio thread).
const float* TwiddleTable(int floats);

// Butterfly passes of doubling span over n/2 complex values, resumable per butterfly. Within a
// pass the butterflies are independent, so they run group by group over contiguous memory.
struct Butterflies {
  int n = 0;  // floats
  int sign = 1;
  int mmax = 2, m = 0, i = 0;
  const float* table = nullptr;
  void Begin(int floats, int sign, const float* twiddles);
  bool Done() const { return mmax >= n; }
  int64_t Run(float* data, int64_t butterflies);  // returns the butterflies done
  static int64_t Total(int floats);
};

// The split of the half-size complex result into the real spectrum, resumable per iteration.
struct RealSplit {
  int n = 0;
  int i = 2;
  double c1 = 0.5, c2 = -0.5, wr = 0, wi = 0, wpr = 0, wpi = 0;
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
  const float* twiddles_ = nullptr;
  fftdetail::RealSplit split_;
};

}  // namespace dsp
