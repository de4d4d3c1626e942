/*
 * Convolves a stream with a long impulse response without added delay: the first kBlock taps run
 * directly in the time domain, the rest as spectra. SetImpulse and Reserve size the buffers, build
 * the spectra and clear the history. Process puts input into the window, computes the direct part,
 * adds the tail prepared at the end of the previous block, and calls BlockStep when a block is
 * full. The tail starts kBlock taps in, so it needs only input from completed blocks.
 */
#include "engine/dsp/PartitionedConvolver.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define LM_PARTITIONED_WIDE 1
#endif

namespace dsp {

namespace {

#if LM_PARTITIONED_WIDE
bool PartitionedWideSupported() {
  // The kernels below are compiled for AVX2 and FMA whatever the build targets, so they may run
  // only where this holds.
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported;
}

// Eight outputs at a time, each a dot product of the reversed head with its input window; four
// partial sums keep the multiply-adds independent.
__attribute__((target("avx2,fma"))) void PartitionedHeadWide(float* out, const float* head,
                                                             const float* window, int frames) {
  constexpr int kTaps = PartitionedConvolver::kBlock;
  for (int r = 0; r < frames; r += 8) {
    const float* x = window + r + 1;
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    // There is no remainder loop, so kTaps must be a multiple of 4.
    for (int i = 0; i < kTaps; i += 4) {
      a0 = _mm256_fmadd_ps(_mm256_broadcast_ss(head + i), _mm256_loadu_ps(x + i), a0);
      a1 = _mm256_fmadd_ps(_mm256_broadcast_ss(head + i + 1), _mm256_loadu_ps(x + i + 1), a1);
      a2 = _mm256_fmadd_ps(_mm256_broadcast_ss(head + i + 2), _mm256_loadu_ps(x + i + 2), a2);
      a3 = _mm256_fmadd_ps(_mm256_broadcast_ss(head + i + 3), _mm256_loadu_ps(x + i + 3), a3);
    }
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
    if (frames - r >= 8) {
      _mm256_storeu_ps(out + r, sum);
    } else {
      // The surplus lanes come from beyond the current input and are dropped, so nothing is
      // written past out + frames. Their loads reach up to seven floats past the two blocks of the
      // window, which its 16 spare floats cover.
      alignas(32) float lanes[8];
      _mm256_store_ps(lanes, sum);
      std::memcpy(out + r, lanes, sizeof(float) * static_cast<size_t>(frames - r));
    }
  }
}

__attribute__((target("avx2,fma"))) void PartitionedMacWide(float* yr, float* yi, const float* xr,
                                                            const float* xi, const float* hr,
                                                            const float* hi, int bins) {
  // Works in whole groups of eight, so bins must be a multiple of 8; BlockStep passes the padded
  // count.
  for (int b = 0; b < bins; b += 8) {
    const __m256 ar = _mm256_loadu_ps(xr + b), ai = _mm256_loadu_ps(xi + b);
    const __m256 br = _mm256_loadu_ps(hr + b), bi = _mm256_loadu_ps(hi + b);
    __m256 re = _mm256_fmadd_ps(ar, br, _mm256_loadu_ps(yr + b));
    __m256 im = _mm256_fmadd_ps(ar, bi, _mm256_loadu_ps(yi + b));
    re = _mm256_fnmadd_ps(ai, bi, re);
    im = _mm256_fmadd_ps(ai, br, im);
    _mm256_storeu_ps(yr + b, re);
    _mm256_storeu_ps(yi + b, im);
  }
}
#else
bool PartitionedWideSupported() { return false; }
#endif

void PartitionedHeadPlain(float* out, const float* head, const float* window, int frames) {
  for (int r = 0; r < frames; ++r) {
    // Starting one past r lines up the last head entry, which is tap 0, with the sample for output
    // r, one block into the window.
    const float* x = window + r + 1;
    float sum = 0.0f;
    for (int i = 0; i < PartitionedConvolver::kBlock; ++i) sum += head[i] * x[i];
    out[r] = sum;
  }
}

}  // namespace

void PartitionedConvolver::MultiplyAccumulatePlain(float* yr, float* yi, const float* xr,
                                                   const float* xi, const float* hr,
                                                   const float* hi, int bins) {
  for (int b = 0; b < bins; ++b) {
    // A complex product added to y: with x = 1 + 2i and h = 3 + 4i, the real part gains -5 and the
    // imaginary part 10.
    yr[b] += xr[b] * hr[b] - xi[b] * hi[b];
    yi[b] += xr[b] * hi[b] + xi[b] * hr[b];
  }
}

void PartitionedConvolver::MultiplyAccumulateWide(float* yr, float* yi, const float* xr,
                                                  const float* xi, const float* hr, const float* hi,
                                                  int bins) {
#if LM_PARTITIONED_WIDE
  if (PartitionedWideSupported()) return PartitionedMacWide(yr, yi, xr, xi, hr, hi, bins);
#endif
  MultiplyAccumulatePlain(yr, yi, xr, xi, hr, hi, bins);
}

PartitionedConvolver::PartitionedConvolver() : wide_(PartitionedWideSupported()) {
  // A unit impulse as long as the direct convolver's default.
  std::vector<float> unit(1024, 0.0f);
  unit[0] = 1.0f;
  SetImpulse(unit.data(), 1024);
}

// Head picks the wide kernel on wide_ alone, so wide_ must not be set without processor support.
void PartitionedConvolver::SetWideKernels(bool wide) { wide_ = wide && PartitionedWideSupported(); }

// Gets all buffers before touching the old ones, so a failure leaves the convolver as it was. taps
// must be at least taps_, because the current impulse is copied over. The other buffers still need
// BuildSpectra and Reset.
bool PartitionedConvolver::Allocate(int taps) {
  // The blocks needed beyond the head: kBlock taps give 0, kBlock + 1 give 1 and 2 * kBlock + 1
  // give 2.
  const int partitions = std::max(0, (taps - 1) / kBlock);
  AlignedBlockList fresh;
  const auto floats = [](int n) { return static_cast<size_t>(n); };
  float* impulse = fresh.Allocate(floats(taps), 64);
  float* head = fresh.Allocate(floats(kBlock), 64);
  float* tail = fresh.Allocate(floats(std::max(1, partitions) * kSpectrum), 64);
  float* fdl = fresh.Allocate(floats(std::max(1, partitions) * kSpectrum), 64);
  float* window = fresh.Allocate(floats(2 * kBlock + 16), 64);
  float* work = fresh.Allocate(floats(kSize + 16), 64);
  float* sum = fresh.Allocate(floats(kSpectrum), 64);
  float* tailOut = fresh.Allocate(floats(kBlock), 64);
  if (!impulse || !head || !tail || !fdl || !window || !work || !sum || !tailOut) return false;
  if (impulse_) std::memcpy(impulse, impulse_, sizeof(float) * floats(taps_));
  blocks_.Swap(fresh);  // the old buffers go with `fresh`
  impulse_ = impulse;
  head_ = head;
  tail_ = tail;
  fdl_ = fdl;
  window_ = window;
  work_ = work;
  sum_ = sum;
  tailOut_ = tailOut;
  capacity_ = taps;
  return true;
}

// Growing keeps the impulse but clears the history, so a sounding tail is cut; with enough
// capacity nothing changes.
bool PartitionedConvolver::Reserve(int taps) {
  if (taps <= capacity_) return true;
  if (!Allocate(std::max(taps, taps_))) return false;
  BuildSpectra();
  Reset();
  return true;
}

// Returns false with the old impulse still in place if taps is below 1, the transform is not ready
// or memory runs out. Success clears the history.
bool PartitionedConvolver::SetImpulse(const float* impulse, int taps) {
  if (taps < 1 || dft_.Status() != DftStatus::kOk) return false;
  if (taps > capacity_ && !Allocate(taps)) return false;
  std::memcpy(impulse_, impulse, sizeof(float) * static_cast<size_t>(taps));
  taps_ = taps;
  BuildSpectra();
  Reset();
  return true;
}

void PartitionedConvolver::BuildSpectra() {
  const int headTaps = std::min(taps_, kBlock);
  std::fill(head_, head_ + kBlock, 0.0f);
  // Reversed, so that Head can run forward through both the taps and the window.
  for (int j = 0; j < headTaps; ++j) head_[kBlock - 1 - j] = impulse_[j];
  partitions_ = std::max(0, (taps_ - 1) / kBlock);
  for (int k = 0; k < partitions_; ++k) {
    const int first = (k + 1) * kBlock;
    const int count = std::min(kBlock, taps_ - first);
    std::fill(work_, work_ + kSize + 2, 0.0f);
    std::memcpy(work_, impulse_ + first, sizeof(float) * static_cast<size_t>(count));
    dft_.Forward(work_);
    float* re = tail_ + k * kSpectrum;
    float* im = re + kPaddedBins;
    // Zeros the padding bins too, so they add nothing when the kernels run over kPaddedBins.
    std::fill(re, re + kSpectrum, 0.0f);
    for (int b = 0; b < kBins; ++b) {
      re[b] = work_[2 * b];
      im[b] = work_[2 * b + 1];
    }
  }
}

// Uses partitions_ for the length of fdl_, so it has to follow BuildSpectra when the impulse
// changes.
void PartitionedConvolver::Reset() {
  std::fill(window_, window_ + 2 * kBlock + 16, 0.0f);
  std::fill(fdl_, fdl_ + std::max(1, partitions_) * kSpectrum, 0.0f);
  std::fill(tailOut_, tailOut_ + kBlock, 0.0f);
  position_ = 0;
  fdlPosition_ = 0;
}

void PartitionedConvolver::BlockStep() {
  if (partitions_ > 0) {
    std::memcpy(work_, window_, sizeof(float) * kSize);
    dft_.Forward(work_);
    float* xr = fdl_ + fdlPosition_ * kSpectrum;
    float* xi = xr + kPaddedBins;
    for (int b = 0; b < kBins; ++b) {
      xr[b] = work_[2 * b];
      xi[b] = work_[2 * b + 1];
    }
    // Partition k (taps (k + 1) kBlock onward) meets the input spectrum k blocks old.
    std::fill(sum_, sum_ + kSpectrum, 0.0f);
    float* yr = sum_;
    float* yi = sum_ + kPaddedBins;
    for (int k = 0; k < partitions_; ++k) {
      // Adding partitions_ keeps the index from going negative: with 4 partitions, position 1 and
      // k = 3, the slot is 2, written three blocks ago.
      const int slot = (fdlPosition_ - k + partitions_) % partitions_;
      const float* ar = fdl_ + slot * kSpectrum;
      const float* hr = tail_ + k * kSpectrum;
      if (wide_)
        MultiplyAccumulateWide(yr, yi, ar, ar + kPaddedBins, hr, hr + kPaddedBins, kPaddedBins);
      else
        MultiplyAccumulatePlain(yr, yi, ar, ar + kPaddedBins, hr, hr + kPaddedBins, kPaddedBins);
    }
    for (int b = 0; b < kBins; ++b) {
      work_[2 * b] = yr[b];
      work_[2 * b + 1] = yi[b];
    }
    dft_.Backward(work_);
    // Overlap-save: the second half is the linear convolution's.
    std::memcpy(tailOut_, work_ + kBlock, sizeof(float) * kBlock);
    // Moves on only after the sum, since the newest spectrum is needed for partition 0.
    fdlPosition_ = (fdlPosition_ + 1) % partitions_;
  }
  // The finished block becomes the older half of the window, which both Head and the next
  // transform need.
  std::memcpy(window_, window_ + kBlock, sizeof(float) * kBlock);
  position_ = 0;
}

void PartitionedConvolver::Head(float* out, int frames) {
  const float* window = window_ + position_;
#if LM_PARTITIONED_WIDE
  if (wide_) return PartitionedHeadWide(out, head_, window, frames);
#endif
  PartitionedHeadPlain(out, head_, window, frames);
}

void PartitionedConvolver::Process(float* out, const float* in, int frames) {
  while (frames > 0) {
    // Stops at the block's end, because the tail for later samples does not exist until BlockStep
    // has run. position_ stays below kBlock between passes, so n is at least 1.
    const int n = std::min(frames, kBlock - position_);
    // The offset keeps the transforms' and the sums' values out of denormals, as the direct
    // convolver's does.
    float* to = window_ + kBlock + position_;
    // The input is copied before out is written, so out and in may be the same buffer.
    for (int i = 0; i < n; ++i) to[i] = in[i] + 1e-18f;
    Head(out, n);
    const float* tail = tailOut_ + position_;
    for (int i = 0; i < n; ++i) out[i] += tail[i];
    position_ += n;
    if (position_ == kBlock) BlockStep();
    out += n;
    in += n;
    frames -= n;
  }
}

}  // namespace dsp
