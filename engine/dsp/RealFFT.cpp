#include "engine/dsp/RealFFT.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <mutex>
#include <vector>
#include <numbers>
#include <utility>

namespace dsp {
namespace fftdetail {

namespace {
constexpr int kMaxLog2 = 30;
std::once_flag gPlanOnce[kMaxLog2 + 1];
Plan gPlans[kMaxLog2 + 1];

void BuildPlan(Plan& plan, int log2) {
  const int floats = 1 << log2;
  const int complexCount = floats / 2;
  plan.floats = floats;
  int bits = 0;
  while ((1 << bits) < complexCount) ++bits;
  for (int c = 0; c < complexCount; ++c) {
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b)
      if (c & (1 << b)) r |= 1u << (bits - 1 - b);
    if (r > static_cast<uint32_t>(c)) plan.swaps.insert(plan.swaps.end(), {2u * c, 2u * r});
  }
  plan.radix2First = (bits & 1) != 0;
  for (int quarter = plan.radix2First ? 2 : 1; 4 * quarter <= complexCount; quarter *= 4) {
    Plan::Pass pass;
    pass.quarter = quarter;
    pass.twiddles = plan.twiddles[0].size();
    plan.passes.push_back(pass);
    if (quarter < 2) continue;  // the first radix-4 pass multiplies by 1 and +-i only
    for (int side = 0; side < 2; ++side) {
      const double sign = side == 0 ? 1.0 : -1.0;
      std::vector<float>& t = plan.twiddles[side];
      for (int k = 0; k < quarter; k += 2) {
        for (int power = 1; power <= 3; ++power) {
          float re[2], im[2];
          for (int h = 0; h < 2; ++h) {
            const double angle = sign * 2.0 * std::numbers::pi * power * (k + h) / (4.0 * quarter);
            re[h] = static_cast<float>(std::cos(angle));
            im[h] = static_cast<float>(std::sin(angle));
          }
          t.insert(t.end(), {re[0], re[0], re[1], re[1], -im[0], im[0], -im[1], im[1]});
        }
      }
    }
  }
  for (int side = 0; side < 2; ++side) {
    const std::vector<float>& t = plan.twiddles[side];
    std::vector<float>& wide = plan.twiddlesWide[side];
    wide.resize(t.size());
    // Pairs of pairs within each pass: the records of (k, k + 1) and (k + 2, k + 3), 24 floats
    // each, become one 48-float record. Passes with fewer than four butterflies keep none.
    for (const Plan::Pass& pass : plan.passes) {
      if (pass.quarter < 4) continue;
      const std::size_t end = pass.twiddles + 12 * static_cast<std::size_t>(pass.quarter);
      for (std::size_t a = pass.twiddles; a + 48 <= end; a += 48) {
        for (std::size_t power = 0; power < 3; ++power) {
          for (std::size_t part = 0; part < 2; ++part) {
            const float* from = t.data() + a + 8 * power + 4 * part;
            float* to = wide.data() + a + 16 * power + 8 * part;
            std::copy(from, from + 4, to);
            std::copy(from + 24, from + 28, to + 4);
          }
        }
      }
    }
  }
  // The split's twiddles: the recurrence the stages always used, in double precision.
  for (int side = 0; side < 2; ++side) {
    double theta = std::numbers::pi / static_cast<double>(floats >> 1);
    if (side == 1) theta = -theta;
    const double wtemp0 = std::sin(0.5 * theta);
    const double wpr = -2.0 * wtemp0 * wtemp0;
    const double wpi = std::sin(theta);
    double wr = 1.0 + wpr, wi = wpi;
    std::vector<float>& t = plan.split[side];
    for (int i = 2; i <= (floats >> 2); ++i) {
      t.push_back(static_cast<float>(wr));
      t.push_back(static_cast<float>(wi));
      const double wtemp = wr;
      wr = wtemp * wpr - wi * wpi + wr;
      wi = wi * wpr + wtemp * wpi + wi;
    }
  }
}

#if defined(__SSE__)
// Complex product of two interleaved complex values by twiddles laid out as (re, re) and
// (-im, im) pairs.
inline __m128 Twiddled(__m128 x, const float* t) {
  const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_add_ps(_mm_mul_ps(x, _mm_loadu_ps(t)), _mm_mul_ps(swapped, _mm_loadu_ps(t + 4)));
}
#endif

#if !defined(__SSE__)
// Multiplies one complex value by sign x i.
inline void RotateScalar(float& re, float& im, float s) {
  const float r = re;
  re = -s * im;
  im = s * r;
}
#endif
}  // namespace

const Plan& PlanFor(int floats) {
  int log2 = 0;
  while ((1 << log2) < floats && log2 < kMaxLog2) ++log2;
  std::call_once(gPlanOnce[log2], [log2] { BuildPlan(gPlans[log2], log2); });
  return gPlans[log2];
}

void BitReversal::Begin(int floats) {
  n = floats;
  i = 0;
  next = 0;
  plan = &PlanFor(floats);
}

void BitReversal::Run(float* data, int64_t positions) {
  const int64_t end = std::min<int64_t>(n, i + positions);
  // Positions are counted in floats; only the positions that start a swap do any work.
  const uint32_t* swaps = plan->swaps.data();
  const size_t count = plan->swaps.size();
  while (next < count && swaps[next] < end) {
    uint64_t a, b;
    float* lo = data + swaps[next];
    float* hi = data + swaps[next + 1];
    std::memcpy(&a, lo, sizeof a);
    std::memcpy(&b, hi, sizeof b);
    std::memcpy(lo, &b, sizeof b);
    std::memcpy(hi, &a, sizeof a);
    next += 2;
  }
  // Whole complex values only: an odd budget still ends on a pair boundary.
  i = static_cast<int>(std::min<int64_t>(n, (end + 1) & ~int64_t{1}));
}

void Butterflies::Begin(int floats, int s) {
  n = floats;
  sign = s;
  pass = i = m = 0;
  plan = &PlanFor(floats);
  passCount = (plan->radix2First ? 1 : 0) + static_cast<int>(plan->passes.size());
}

int64_t Butterflies::Total(int floats) {
  const Plan& plan = PlanFor(floats);
  return (plan.radix2First ? floats / 4 : 0) + static_cast<int64_t>(plan.passes.size()) * (floats / 2);
}

namespace {
#if defined(__SSE__)
// One radix-4 butterfly pair (k, k + 1) on interleaved complex values q floats apart, twiddles
// w^k, w^2k, w^3k at t, t + 8, t + 16.
inline void Radix4Pair(float* p, int q, const float* t, __m128 rotate) {
  const __m128 x0 = _mm_loadu_ps(p);
  const __m128 t1 = Twiddled(_mm_loadu_ps(p + q), t + 8);
  const __m128 t2 = Twiddled(_mm_loadu_ps(p + 2 * q), t);
  const __m128 t3 = Twiddled(_mm_loadu_ps(p + 3 * q), t + 16);
  const __m128 s0 = _mm_add_ps(x0, t1), d0 = _mm_sub_ps(x0, t1);
  const __m128 s1 = _mm_add_ps(t2, t3);
  __m128 d1 = _mm_sub_ps(t2, t3);
  d1 = _mm_mul_ps(_mm_shuffle_ps(d1, d1, _MM_SHUFFLE(2, 3, 0, 1)), rotate);
  _mm_storeu_ps(p, _mm_add_ps(s0, s1));
  _mm_storeu_ps(p + q, _mm_add_ps(d0, d1));
  _mm_storeu_ps(p + 2 * q, _mm_sub_ps(s0, s1));
  _mm_storeu_ps(p + 3 * q, _mm_sub_ps(d0, d1));
}
#else
inline void Radix4Pair(float* p, int q, const float* t, float s) {
  for (int h = 0; h < 2; ++h) {
    float* e = p + 2 * h;
    auto twiddled = [&](const float* x, const float* w, float& re, float& im) {
      re = x[0] * w[2 * h] + x[1] * w[4 + 2 * h];
      im = x[1] * w[2 * h + 1] + x[0] * w[4 + 2 * h + 1];
    };
    float t1r, t1i, t2r, t2i, t3r, t3i;
    twiddled(e + q, t + 8, t1r, t1i);
    twiddled(e + 2 * q, t, t2r, t2i);
    twiddled(e + 3 * q, t + 16, t3r, t3i);
    const float s0r = e[0] + t1r, s0i = e[1] + t1i, d0r = e[0] - t1r, d0i = e[1] - t1i;
    const float s1r = t2r + t3r, s1i = t2i + t3i;
    float d1r = t2r - t3r, d1i = t2i - t3i;
    RotateScalar(d1r, d1i, s);
    e[0] = s0r + s1r;
    e[1] = s0i + s1i;
    e[q] = d0r + d1r;
    e[q + 1] = d0i + d1i;
    e[2 * q] = s0r - s1r;
    e[2 * q + 1] = s0i - s1i;
    e[3 * q] = d0r - d1r;
    e[3 * q + 1] = d0i - d1i;
  }
}
#endif

#if defined(__x86_64__) && defined(__SSE__)
// Four butterflies a step with the pair kernel's operations, lane for lane, so the bits are the
// same whichever kernel runs a butterfly (no fused multiply-add: a run cut anywhere may mix them).
__attribute__((target("avx"))) inline __m256 TwiddledWide(__m256 x, const float* t) {
  const __m256 swapped = _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm256_add_ps(_mm256_mul_ps(x, _mm256_loadu_ps(t)), _mm256_mul_ps(swapped, _mm256_loadu_ps(t + 8)));
}

__attribute__((target("avx"))) void Radix4Quads(float* p, int q, const float* t, int quads, float s) {
  const __m256 rotate = _mm256_setr_ps(-s, s, -s, s, -s, s, -s, s);
  for (int k = 0; k < quads; ++k, p += 8, t += 48) {
    const __m256 x0 = _mm256_loadu_ps(p);
    const __m256 t1 = TwiddledWide(_mm256_loadu_ps(p + q), t + 16);
    const __m256 t2 = TwiddledWide(_mm256_loadu_ps(p + 2 * q), t);
    const __m256 t3 = TwiddledWide(_mm256_loadu_ps(p + 3 * q), t + 32);
    const __m256 s0 = _mm256_add_ps(x0, t1), d0 = _mm256_sub_ps(x0, t1);
    const __m256 s1 = _mm256_add_ps(t2, t3);
    __m256 d1 = _mm256_sub_ps(t2, t3);
    d1 = _mm256_mul_ps(_mm256_permute_ps(d1, _MM_SHUFFLE(2, 3, 0, 1)), rotate);
    _mm256_storeu_ps(p, _mm256_add_ps(s0, s1));
    _mm256_storeu_ps(p + q, _mm256_add_ps(d0, d1));
    _mm256_storeu_ps(p + 2 * q, _mm256_sub_ps(s0, s1));
    _mm256_storeu_ps(p + 3 * q, _mm256_sub_ps(d0, d1));
  }
}

const bool kHasAvx = __builtin_cpu_supports("avx");
#else
constexpr bool kHasAvx = false;
inline void Radix4Quads(float*, int, const float*, int, float) {}
#endif

// The first radix-4 pass: twiddles 1 and +-i, four neighbouring complex values per butterfly.
inline void Radix4First(float* p, float s) {
#if defined(__SSE__)
  const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
  const __m128 lo = _mm_movelh_ps(a, b), hi = _mm_movehl_ps(b, a);
  const __m128 sum = _mm_add_ps(lo, hi), dif = _mm_sub_ps(lo, hi);
  const __m128 first = _mm_movelh_ps(sum, dif);  // x0 + x1, x0 - x1
  __m128 second = _mm_movehl_ps(dif, sum);       // x2 + x3, x2 - x3
  second = _mm_mul_ps(_mm_shuffle_ps(second, second, _MM_SHUFFLE(2, 3, 1, 0)), _mm_setr_ps(1.0f, 1.0f, -s, s));
  _mm_storeu_ps(p, _mm_add_ps(first, second));
  _mm_storeu_ps(p + 4, _mm_sub_ps(first, second));
#else
  const float s0r = p[0] + p[2], s0i = p[1] + p[3], d0r = p[0] - p[2], d0i = p[1] - p[3];
  const float s1r = p[4] + p[6], s1i = p[5] + p[7];
  float d1r = p[4] - p[6], d1i = p[5] - p[7];
  RotateScalar(d1r, d1i, s);
  p[0] = s0r + s1r;
  p[1] = s0i + s1i;
  p[2] = d0r + d1r;
  p[3] = d0i + d1i;
  p[4] = s0r - s1r;
  p[5] = s0i - s1i;
  p[6] = d0r - d1r;
  p[7] = d0i - d1i;
#endif
}
}  // namespace

int64_t Butterflies::Run(float* data, int64_t budget) {
  // The position lives in locals: the vector stores may alias anything, members included.
  int64_t done = 0;
  int ii = i, mm = m;
  const float s = static_cast<float>(sign);
#if defined(__SSE__)
  const __m128 rotate = _mm_setr_ps(-s, s, -s, s);
#else
  const float rotate = s;
#endif
  while (pass < passCount && done < budget) {
    if (plan->radix2First && pass == 0) {
      // Span 2 multiplies by 1: sums and differences of neighbours.
      const int64_t groups = std::min<int64_t>((n - ii) / 4, budget - done);
      float* p = data + ii;
      for (int64_t g = 0; g < groups; ++g, p += 4) {
        const float r = p[2], im = p[3];
        p[2] = p[0] - r;
        p[3] = p[1] - im;
        p[0] += r;
        p[1] += im;
      }
      ii += static_cast<int>(groups) * 4;
      done += groups;
    } else {
      const Plan::Pass& P = plan->passes[static_cast<size_t>(pass - (plan->radix2First ? 1 : 0))];
      const int q = 2 * P.quarter;  // floats from one butterfly input to the next
      if (P.quarter == 1) {
        const int64_t groups = std::min<int64_t>((n - ii) / 8, (budget - done - 1) / 4 + 1);
        float* p = data + ii;
        for (int64_t g = 0; g < groups; ++g, p += 8) Radix4First(p, s);
        ii += static_cast<int>(groups) * 8;
        done += 4 * groups;
      } else {
        const float* table = plan->twiddles[sign == 1 ? 0 : 1].data() + P.twiddles;
        const float* wide = plan->twiddlesWide[sign == 1 ? 0 : 1].data() + P.twiddles;
        while (ii < n && done < budget) {
          // Butterfly pairs left in this group, as far as the budget reaches.
          const int steps = static_cast<int>(std::min<int64_t>((q - mm) / 4, (budget - done - 1) / 8 + 1));
          float* p = data + ii + mm;
          const float* t = table + 6 * mm;
          int k = 0;
          if (kHasAvx && q >= 8) {
            // A pair that starts at an odd index (after a cut) goes alone, then pairs of pairs.
            if ((mm & 4) != 0 && steps > 0) {
              Radix4Pair(p, q, t, rotate);
              ++k, p += 4, t += 24;
            }
            const int quads = (steps - k) / 2;
            Radix4Quads(p, q, wide + (t - table), quads, s);
            k += 2 * quads, p += 8 * quads, t += 48 * quads;
          }
          for (; k < steps; ++k, p += 4, t += 24) Radix4Pair(p, q, t, rotate);
          mm += 4 * steps;
          done += 8 * steps;
          if (mm >= q) {
            mm = 0;
            ii += 4 * q;
          }
        }
      }
    }
    if (ii >= n) {
      ++pass;
      ii = 0;
      mm = 0;
    }
  }
  i = ii;
  m = mm;
  return done;
}

void RealSplit::Begin(int floats, int direction) {
  n = floats;
  i = 2;
  c1 = 0.5f;
  c2 = direction == 1 ? -0.5f : 0.5f;
  twiddles = PlanFor(floats).split[direction == 1 ? 0 : 1].data();
}

int64_t RealSplit::Run(float* d, int64_t budget) {
  int64_t done = 0;
  const int last = n >> 2;
  const float fc1 = c1, fc2 = c2;
#if defined(__SSE__)
  // Two iterations a step with the scalar loop's operations in the scalar loop's order, so any
  // cut of the work gives the same bits.
  const __m128 vc1 = _mm_set1_ps(fc1);
  const __m128 vc2 = _mm_setr_ps(-fc2, fc2, -fc2, fc2);
  const __m128 plusMinus = _mm_setr_ps(1.0f, -1.0f, 1.0f, -1.0f);
  const __m128 minusPlus = _mm_setr_ps(-1.0f, 1.0f, -1.0f, 1.0f);
  while (i + 1 <= last && done + 2 <= budget) {
    float* front = d + 2 * i - 2;  // bins i - 1 and i of the half-size result
    float* back = d + n - 2 * i;   // bins n/2 - i and n/2 + 1 - i
    const __m128 a = _mm_loadu_ps(front);
    const __m128 braw = _mm_loadu_ps(back);
    const __m128 b = _mm_shuffle_ps(braw, braw, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128 h1 = _mm_mul_ps(vc1, _mm_add_ps(a, _mm_mul_ps(b, plusMinus)));
    const __m128 g = _mm_add_ps(a, _mm_mul_ps(b, minusPlus));
    const __m128 h2 = _mm_mul_ps(_mm_shuffle_ps(g, g, _MM_SHUFFLE(2, 3, 0, 1)), vc2);
    const __m128 w = _mm_loadu_ps(twiddles + 2 * (i - 2));
    const __m128 wr = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 wi = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 p = _mm_mul_ps(wr, h2);
    const __m128 q = _mm_mul_ps(wi, _mm_shuffle_ps(h2, h2, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128 outFront = _mm_add_ps(_mm_add_ps(h1, p), _mm_mul_ps(q, minusPlus));
    const __m128 outBack = _mm_add_ps(_mm_add_ps(_mm_mul_ps(h1, plusMinus), _mm_mul_ps(p, minusPlus)), q);
    _mm_storeu_ps(front, outFront);
    _mm_storeu_ps(back, _mm_shuffle_ps(outBack, outBack, _MM_SHUFFLE(1, 0, 3, 2)));
    i += 2;
    done += 2;
  }
#endif
  while (i <= last && done < budget) {
    const int i1 = 2 * i - 2, i2 = i1 + 1, i3 = n + 2 - 2 * i, i4 = i3 + 1;
    const float h1r = fc1 * (d[i1] + d[i3]);
    const float h1i = fc1 * (d[i2] - d[i4]);
    const float h2r = -fc2 * (d[i2] + d[i4]);
    const float h2i = fc2 * (d[i1] - d[i3]);
    const float fwr = twiddles[2 * (i - 2)], fwi = twiddles[2 * (i - 2) + 1];
    d[i1] = h1r + fwr * h2r - fwi * h2i;
    d[i2] = h1i + fwr * h2i + fwi * h2r;
    d[i3] = h1r - fwr * h2r + fwi * h2i;
    d[i4] = -h1i + fwr * h2i + fwi * h2r;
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
  b.Begin(2 * n, sign);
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
  fftdetail::PlanFor(n);  // built here, never on the audio thread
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
      butterflies_.Begin(n_, direction_);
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
