#include "engine/dsp/RealFFT.h"

#include <algorithm>
#include <cmath>
#include <limits>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#include <mutex>
#include <vector>
#include <numbers>
#include <utility>

namespace dsp {
namespace fftdetail {

void BitReversal::Run(float* data, int64_t positions) {
  const int64_t end = std::min<int64_t>(n, i + positions);
  const int half = n >> 1;
  while (i < end) {
    if (j > i) {
      std::swap(data[j], data[i]);
      std::swap(data[j + 1], data[i + 1]);
    }
    int m = half;
    while (m >= 2 && j >= m) {
      j -= m;
      m >>= 1;
    }
    j += m;
    i += 2;
  }
}

namespace {
constexpr int kMaxLog2 = 30;
std::once_flag gTableOnce[kMaxLog2 + 1];
std::vector<float> gTables[kMaxLog2 + 1];
}  // namespace

const float* TwiddleTable(int floats) {
  int log2 = 0;
  while ((1 << log2) < floats && log2 < kMaxLog2) ++log2;
  std::call_once(gTableOnce[log2], [log2] {
    const int n = 1 << log2;
    std::vector<float>& t = gTables[log2];
    t.assign(static_cast<size_t>(std::max(2, n)), 0.0f);
    for (int span = 2; span < n; span <<= 1) {
      float* w = t.data() + (span - 2);
      for (int k = 0; k < span / 2; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / span;
        w[2 * k] = static_cast<float>(std::cos(angle));
        w[2 * k + 1] = static_cast<float>(std::sin(angle));
      }
    }
  });
  return gTables[log2].data();
}

void Butterflies::Begin(int floats, int s, const float* twiddles) {
  n = floats;
  sign = s;
  mmax = 2;
  m = 0;
  i = 0;
  table = twiddles;
}

int64_t Butterflies::Total(int floats) {
  int passes = 0;
  for (int span = 2; span < floats; span <<= 1) ++passes;
  return static_cast<int64_t>(passes) * (floats / 4);
}

int64_t Butterflies::Run(float* data, int64_t budget) {
  int64_t done = 0;
  while (mmax < n && done < budget) {
    const int istep = mmax << 1;
    if (mmax == 2 && m == 0) {
      // The first pass multiplies by 1: sums and differences of neighbours (the same values
      // the general loop gives).
      const int64_t groups = std::min<int64_t>((n - i) / 4, budget - done);
      float* p = data + i;
      for (int64_t g = 0; g < groups; ++g, p += 4) {
        const float r = p[2], im = p[3];
        p[2] = p[0] - r;
        p[3] = p[1] - im;
        p[0] += r;
        p[1] += im;
      }
      i += static_cast<int>(groups) * 4;
      done += groups;
      if (i >= n) {
        mmax = istep;
        i = 0;
      }
      continue;
    }
    const float* w = table + (mmax - 2);
    const float s = static_cast<float>(sign);
    while (i < n && done < budget) {
      const int count = static_cast<int>(std::min<int64_t>((mmax - m) / 2, budget - done));
      float* lo = data + i;
      float* hi = data + i + mmax;
      const int end = m + 2 * count;
      int mm = m;
#if defined(__SSE__)
      // Two butterflies a step; the same products and sums as the scalar loop, so the results
      // are identical.
      const __m128 signs = _mm_setr_ps(1.0f, s, 1.0f, s);
      const __m128 flip = _mm_setr_ps(-1.0f, 1.0f, -1.0f, 1.0f);
      for (; mm + 4 <= end; mm += 4) {
        const __m128 wv = _mm_mul_ps(_mm_loadu_ps(w + mm), signs);
        const __m128 h = _mm_loadu_ps(hi + mm);
        const __m128 l = _mm_loadu_ps(lo + mm);
        const __m128 wre = _mm_shuffle_ps(wv, wv, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 wim = _mm_shuffle_ps(wv, wv, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 hswap = _mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 t = _mm_add_ps(_mm_mul_ps(wre, h), _mm_mul_ps(_mm_mul_ps(wim, hswap), flip));
        _mm_storeu_ps(hi + mm, _mm_sub_ps(l, t));
        _mm_storeu_ps(lo + mm, _mm_add_ps(l, t));
      }
#endif
      for (; mm < end; mm += 2) {
        const float wr = w[mm], wi = s * w[mm + 1];
        const float tempr = wr * hi[mm] - wi * hi[mm + 1];
        const float tempi = wr * hi[mm + 1] + wi * hi[mm];
        hi[mm] = lo[mm] - tempr;
        hi[mm + 1] = lo[mm + 1] - tempi;
        lo[mm] += tempr;
        lo[mm + 1] += tempi;
      }
      m = end;
      done += count;
      if (m >= mmax) {
        m = 0;
        i += istep;
      }
    }
    if (i >= n) {
      mmax = istep;
      i = 0;
      m = 0;
    }
  }
  return done;
}

void RealSplit::Begin(int floats, int direction) {
  n = floats;
  i = 2;
  c1 = 0.5;
  double theta = std::numbers::pi / static_cast<double>(n >> 1);
  if (direction == 1) {
    c2 = -0.5;
  } else {
    c2 = 0.5;
    theta = -theta;
  }
  const double wtemp = std::sin(0.5 * theta);
  wpr = -2.0 * wtemp * wtemp;
  wpi = std::sin(theta);
  wr = 1.0 + wpr;
  wi = wpi;
}

int64_t RealSplit::Run(float* d, int64_t budget) {
  int64_t done = 0;
  const int last = n >> 2;
  const float fc1 = static_cast<float>(c1), fc2 = static_cast<float>(c2);
  while (i <= last && done < budget) {
    const int i1 = 2 * i - 2, i2 = i1 + 1, i3 = n + 2 - 2 * i, i4 = i3 + 1;
    const float h1r = fc1 * (d[i1] + d[i3]);
    const float h1i = fc1 * (d[i2] - d[i4]);
    const float h2r = -fc2 * (d[i2] + d[i4]);
    const float h2i = fc2 * (d[i1] - d[i3]);
    const float fwr = static_cast<float>(wr), fwi = static_cast<float>(wi);
    d[i1] = h1r + fwr * h2r - fwi * h2i;
    d[i2] = h1i + fwr * h2i + fwi * h2r;
    d[i3] = h1r - fwr * h2r + fwi * h2i;
    d[i4] = -h1i + fwr * h2i + fwi * h2r;
    const double wtemp = wr;
    wr = wtemp * wpr - wi * wpi + wr;
    wi = wi * wpr + wtemp * wpi + wi;
    ++i;
    ++done;
  }
  return done;
}

void RealSplit::Pack(float* d, int direction) {
  const float h0 = d[0], h1 = d[1];
  if (direction == 1) {
    d[0] = h0 + h1;
    d[1] = h0 - h1;
  } else {
    d[0] = 0.5f * (h0 + h1);
    d[1] = 0.5f * (h0 - h1);
  }
}

}  // namespace fftdetail

namespace RealFFT {

void ComplexTransform(float* data, int n, int sign) {
  fftdetail::BitReversal bits;
  bits.Begin(2 * n);
  bits.Run(data, std::numeric_limits<int64_t>::max());
  fftdetail::Butterflies b;
  b.Begin(2 * n, sign, fftdetail::TwiddleTable(2 * n));
  b.Run(data, std::numeric_limits<int64_t>::max());
}

void Transform(float* data, int n, int direction) {
  constexpr int64_t kAll = std::numeric_limits<int64_t>::max();
  fftdetail::RealSplit split;
  split.Begin(n, direction);
  if (direction == 1) {
    ComplexTransform(data, n >> 1, 1);
    split.Run(data, kAll);
    fftdetail::RealSplit::Pack(data, 1);
  } else {
    split.Run(data, kAll);
    fftdetail::RealSplit::Pack(data, -1);
    ComplexTransform(data, n >> 1, -1);
  }
}

}  // namespace RealFFT

// ---------------------------------------------------------------------------------------------

void SlicedFFT::Configure(int n, int direction) {
  n_ = n;
  direction_ = direction;
  if (direction == 1) {
    const Stage order[5] = {BitReverse, ButterflySetup, ButterflyRun, Split, Packing};
    std::copy(order, order + 5, order_);
  } else {
    const Stage order[5] = {Split, Packing, BitReverse, ButterflySetup, ButterflyRun};
    std::copy(order, order + 5, order_);
  }
  bitShare_ = static_cast<int>(0.087 * n);
  splitShare_ = static_cast<int>(0.088 * n);
  butterflyShare_ = n - bitShare_ - splitShare_;
  butterflyTotal_ = fftdetail::Butterflies::Total(n);
  twiddles_ = fftdetail::TwiddleTable(n);
  stageIndex_ = 5;
  data_ = nullptr;
}

void SlicedFFT::Start(float* data) {
  data_ = data;
  // Keeps an all-zero frame from producing exact zeros that later decay into denormals.
  for (int k = 0; k < n_; ++k) data[k] += 1e-12f;
  stageIndex_ = 0;
  butterfliesDone_ = 0;
  splitDone_ = 0;
  bits_.Begin(n_);
  split_.Begin(n_, direction_);
}

namespace {
// Work to have done after `progress` units of a stage's share.
int64_t WorkFor(int progress, int start, int share, int64_t total) {
  if (share <= 0 || progress >= start + share) return total;
  if (progress <= start) return 0;
  return static_cast<int64_t>(progress - start) * total / share;
}
}  // namespace

bool SlicedFFT::RunStage(Stage s, int progress) {
  // Where each stage's share of progress starts, in the configured order.
  const bool fwd = direction_ == 1;
  const int bitStart = fwd ? 0 : splitShare_;
  const int flyStart = bitStart + bitShare_;
  const int splitStart = fwd ? n_ - splitShare_ : 0;
  switch (s) {
    case BitReverse: {
      const int64_t want = WorkFor(progress, bitStart, bitShare_, n_);
      if (want > bits_.i) bits_.Run(data_, want - bits_.i);
      return bits_.Done();
    }
    case ButterflySetup:
      butterflies_.Begin(n_, direction_, twiddles_);
      return true;
    case ButterflyRun: {
      const int64_t want = WorkFor(progress, flyStart, butterflyShare_, butterflyTotal_);
      if (want > butterfliesDone_) butterfliesDone_ += butterflies_.Run(data_, want - butterfliesDone_);
      if (progress >= n_ && !butterflies_.Done())
        butterfliesDone_ += butterflies_.Run(data_, std::numeric_limits<int64_t>::max());
      return butterflies_.Done();
    }
    case Split: {
      const int64_t total = n_ / 4;
      const int64_t want = WorkFor(progress, splitStart, splitShare_, total);
      if (want > splitDone_) splitDone_ += split_.Run(data_, want - splitDone_);
      if (progress >= n_ && !split_.Done()) split_.Run(data_, std::numeric_limits<int64_t>::max());
      return split_.Done();
    }
    case Packing:
      fftdetail::RealSplit::Pack(data_, direction_);
      return true;
    case Finished:
      return true;
  }
  return true;
}

bool SlicedFFT::Advance(int progress) {
  if (!data_) return true;
  while (stageIndex_ < 5) {
    if (!RunStage(order_[stageIndex_], progress)) return false;
    ++stageIndex_;
  }
  return true;
}

}  // namespace dsp
