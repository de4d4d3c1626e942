/*
 * Builds impulse responses from spectra and convolves a stream with one directly in the time
 * domain. ImpulseFromSpectra multiplies the spectra, brings the product to the wanted length and
 * rate by picking or interpolating bins, and transforms it back. DirectConvolver adds a scaled
 * impulse into a ring for each input sample, then reads the output from the ring and clears it
 * behind. Setting an impulse successfully also drops the ringing tail, while Reserve keeps it.
 */
#include "engine/dsp/Convolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/dsp/RealFFT.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#define LM_HAVE_SSE 1
#endif

namespace dsp {

namespace Convolvers {

// Keeps every step-th bin: from 8192 points to 2048, output bin 3 is input bin 12. This holds only
// when both lengths are at the same sample rate and the division is exact, which
// ImpulseFromSpectra checks.
void DecimateSpectrum(const float* P, int fftSize, float* out, int outLength) {
  const int step = fftSize / outLength;
  for (int i = 0; i < outLength / 2; ++i) {
    out[2 * i] = P[2 * i * step];
    out[2 * i + 1] = P[2 * i * step + 1];
  }
}

void InterpolateBins(const float* P, int fftSize, float* out, int outLength, double ratio,
                     int part) {
  const int bins = fftSize / 2;
  // The packed imaginary slot of bin 0 holds the half-rate term; as a neighbour of bin 1 the
  // imaginary part at 0 Hz is 0, as it is for any real signal.
  auto at = [&](int j) { return (j == 0 && part == 1) ? 0.0f : P[2 * j + part]; };
  out[part] = P[part];
  double position = 0.0;
  float last = out[part];
  bool repeating = false;
  for (int i = 1; i < outLength / 2; ++i) {
    position += ratio;
    int j = static_cast<int>(std::floor(position));
    double t = position - j;
    // Below bin 1 the four-point cubic would need a bin before 0, so it runs from bin 1 with a
    // negative t: position 0.5 becomes j = 1, t = -0.5. At the other end j + 2 must stay inside,
    // so from bins - 2 on the last value is repeated.
    if (position < 1.0) {
      j = 1;
      t = position - 1.0;
    }
    if (j >= bins - 2) repeating = true;
    if (!repeating) {
      const double ym1 = at(j - 1), y0 = at(j), y1 = at(j + 1), y2 = at(j + 2);
      const double m1 = (y1 - ym1) / 2.0;
      const double p2 = ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
      const double p3 = 1.5 * (y0 - y1) + 0.5 * (y2 - ym1);
      last = static_cast<float>(y0 + t * (m1 + t * (p2 + t * p3)));
    }
    out[2 * i + part] = last;
  }
}

void ResampleSpectrum(const float* P, int fftSize, float* out, int outLength, double ratio) {
  if (ratio >= 1.0) std::fill(out, out + outLength, 0.0f);
  InterpolateBins(P, fftSize, out, outLength, ratio, 0);
  InterpolateBins(P, fftSize, out, outLength, ratio, 1);
}

void ImpulseFromSpectra(const float* const* spectra, int count, int fftSize, float sourceRate,
                        float* out, int outLength, float targetRate) {
  std::vector<float> P(static_cast<size_t>(fftSize), 0.0f);
  P[0] = 1.0f;
  P[1] = 1.0f;
  for (int k = 1; k < fftSize / 2; ++k) P[2 * k] = 1.0f;
  for (int s = 0; s < count; ++s) {
    const float* r = spectra[s];
    // Slots 0 and 1 are two separate real values, the 0 Hz and half-rate terms, so they multiply
    // apart; the other pairs multiply as complex numbers.
    P[0] *= r[0];
    P[1] *= r[1];
    for (int k = 1; k < fftSize / 2; ++k) {
      const float a = P[2 * k], b = P[2 * k + 1], c = r[2 * k], d = r[2 * k + 1];
      P[2 * k] = a * c - b * d;
      P[2 * k + 1] = a * d + b * c;
    }
  }
  if (sourceRate == targetRate && outLength <= fftSize && fftSize % outLength == 0) {
    DecimateSpectrum(P.data(), fftSize, out, outLength);
  } else {
    // An impulse longer than the measured one at the same rate also takes this road.
    const double ratio = double(fftSize) * targetRate / (double(sourceRate) * outLength);
    // The ratio counts source bins per output bin: 8192 points at 44100 Hz to 2048 at 48000 Hz
    // gives 4.354.
    ResampleSpectrum(P.data(), fftSize, out, outLength, ratio);
  }
  RealFFT::Inverse(out, outLength);
  const float scale = 1.0f / (outLength / 2);
  for (int i = 0; i < outLength; ++i) out[i] *= scale;
}

}  // namespace Convolvers

void MultiplyAddPlain(float* dst, const float* src, int count, float x) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    dst[i] += src[i] * x;
    dst[i + 1] += src[i + 1] * x;
    dst[i + 2] += src[i + 2] * x;
    dst[i + 3] += src[i + 3] * x;
  }
  for (; i < count; ++i) dst[i] += src[i] * x;
}

void MultiplyAddSse(float* dst, const float* src, int count, float x) {
#if LM_HAVE_SSE
  // The aligned loads and stores need dst and src on 16-byte boundaries, and a remainder of count
  // past a multiple of four is dropped, so ProcessPiece rounds its counts up.
  const __m128 v = _mm_set1_ps(x);
  const int groups = count / 4;
  for (int g = 0; g < groups; ++g)
    _mm_store_ps(dst + 4 * g,
                 _mm_add_ps(_mm_load_ps(dst + 4 * g), _mm_mul_ps(_mm_load_ps(src + 4 * g), v)));
#else
  MultiplyAddPlain(dst, src, count & ~3, x);
#endif
}

DirectConvolver::DirectConvolver() {
  std::vector<float> unit(1024, 0.0f);
  unit[0] = 1.0f;
  SetImpulse(unit.data(), 1024);
}

// Copy s holds the impulse shifted by s floats, one for each ring offset modulo 4. Up to reserved_
// taps the buffers are reused; beyond that new ones are built first and swapped in only when all
// exist, so a false return leaves the old impulse in place.
bool DirectConvolver::SetImpulse(const float* impulse, int taps) {
  if (taps < 1) return false;
  if (taps <= reserved_) {
    // The copies' tails past the old impulse are zero; past the new one they must be too.
    for (int s = 0; s < 4; ++s) {
      std::fill(copies_[s], copies_[s] + 4 * ((std::max(taps, taps_) + s + 3) / 4), 0.0f);
      std::memcpy(copies_[s] + s, impulse, sizeof(float) * static_cast<size_t>(taps));
    }
    taps_ = taps;
    ringLength_ = taps + largestBlock_;
    Reset();
    return true;
  }
  AlignedBlockList fresh;
  float* copies[4];
  for (int s = 0; s < 4; ++s) {
    const int length = 4 * ((taps + s + 3) / 4);
    copies[s] = fresh.Allocate(static_cast<size_t>(length), 16);
    if (!copies[s]) return false;
    std::memcpy(copies[s] + s, impulse, sizeof(float) * static_cast<size_t>(taps));
  }
  // The three spare floats take what the kernel writes past the ring's end, as it works in whole
  // groups of four.
  float* ring = fresh.Allocate(static_cast<size_t>(taps + largestBlock_ + 3), 16);
  if (!ring) return false;
  // Swap the new buffers in and free the old ones.
  blocks_.Swap(fresh);  // the old buffers go with `fresh`
  for (int s = 0; s < 4; ++s) copies_[s] = copies[s];
  ring_ = ring;
  taps_ = taps;
  ringLength_ = taps + largestBlock_;
  reserved_ = 0;
  Reset();
  return true;
}

bool DirectConvolver::Reserve(int taps) {
  if (taps <= reserved_) return true;
  const int size = std::max(taps, taps_);
  AlignedBlockList fresh;
  float* copies[4];
  for (int s = 0; s < 4; ++s) {
    copies[s] = fresh.Allocate(static_cast<size_t>(4 * ((size + s + 3) / 4)), 16);
    if (!copies[s]) return false;
    std::memcpy(copies[s] + s, copies_[s] + s, sizeof(float) * static_cast<size_t>(taps_));
  }
  float* ring = fresh.Allocate(static_cast<size_t>(size + largestBlock_ + 3), 16);
  if (!ring) return false;
  std::memcpy(ring, ring_, sizeof(float) * static_cast<size_t>(ringLength_ + 3));
  blocks_.Swap(fresh);  // the old buffers go with `fresh`
  for (int s = 0; s < 4; ++s) copies_[s] = copies[s];
  ring_ = ring;
  reserved_ = size;
  return true;
}

void DirectConvolver::SetKernelRoutine(bool sse) {
  kernel_ = sse ? MultiplyAddSse : MultiplyAddPlain;
}

void DirectConvolver::Reset() {
  std::fill(ring_, ring_ + ringLength_ + 3, 0.0f);
  ringPosition_ = 0;
}

void DirectConvolver::ProcessPiece(float* out, const float* in, int frames) {
  for (int i = 0; i < frames; ++i) {
    // Keeps the ring out of denormals.
    const float v = in[i] + 1e-18f;
    const int a = (i + ringPosition_) % ringLength_;
    const int s = a % 4;
    const int b = std::min(taps_, ringLength_ - a);
    // For a = 6, s is 2: writing starts at the aligned ring offset 4, and copies_[2] has its first
    // tap two floats in, so it lands on 6.
    kernel_(ring_ + a - s, copies_[s], 4 * ((b + s + 3) / 4), v);
    if (taps_ - b > 0) {
      // The taps that wrap begin at tap b. With b = 5, o is 8 and q is 3, so copies_[3] + 8 is
      // aligned and holds tap 5.
      const int o = (b + 3) & ~3;
      const int q = o - b;
      kernel_(ring_, copies_[q] + o, 4 * ((taps_ - b + 3) / 4), v);
    }
  }
  const int first = std::min(frames, ringLength_ - ringPosition_);
  std::memcpy(out, ring_ + ringPosition_, sizeof(float) * static_cast<size_t>(first));
  // Slots that were read must be zero again, because later samples add into them when the ring
  // comes round.
  std::fill(ring_ + ringPosition_, ring_ + ringPosition_ + first, 0.0f);
  if (frames > first) {
    std::memcpy(out + first, ring_, sizeof(float) * static_cast<size_t>(frames - first));
    std::fill(ring_, ring_ + (frames - first), 0.0f);
  }
  ringPosition_ = (ringPosition_ + frames) % ringLength_;
}

void DirectConvolver::Process(float* out, const float* in, int frames) {
  while (frames > 0) {
    const int n = std::min(frames, largestBlock_);
    ProcessPiece(out, in, n);
    out += n;
    in += n;
    frames -= n;
  }
}

}  // namespace dsp
