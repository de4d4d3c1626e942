#include "engine/dsp/RealFFT.h"
#include "platform/cpu/Cpu.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__)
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
std::atomic<bool> gPlanReady[kMaxLog2 + 1];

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
  const int groupBits = plan.radix2First ? 3 : 2;
  if (bits >= groupBits) {
    plan.groupSize = 1 << groupBits;
    const int rest = bits - groupBits;
    for (uint32_t g = 0; g < static_cast<uint32_t>(complexCount >> groupBits); ++g) {
      uint32_t r = 0;
      for (int b = 0; b < rest; ++b)
        if (g & (1u << b)) r |= 1u << (rest - 1 - b);
      plan.columns.push_back(r);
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
  const int log2 = std::min(
      kMaxLog2, static_cast<int>(std::bit_width(static_cast<unsigned>(std::max(floats, 1) - 1))));
  // Every transform asks for its plan: once one is built, a flag read answers without a call.
  if (gPlanReady[log2].load(std::memory_order_acquire)) return gPlans[log2];
  std::call_once(gPlanOnce[log2], [log2] {
    BuildPlan(gPlans[log2], log2);
    gPlanReady[log2].store(true, std::memory_order_release);
  });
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
  return (plan.radix2First ? floats / 4 : 0) +
         static_cast<int64_t>(plan.passes.size()) * (floats / 2);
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

// The pair kernel's operations on values in registers, with its twiddles loaded once: w holds
// the vectors at t, t + 4, .. t + 20.
inline void Radix4PairRegs(__m128& x0, __m128& x1, __m128& x2, __m128& x3, const __m128* w,
                           __m128 rotate) {
  auto twiddled = [](__m128 x, __m128 re, __m128 im) {
    const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_add_ps(_mm_mul_ps(x, re), _mm_mul_ps(swapped, im));
  };
  const __m128 t1 = twiddled(x1, w[2], w[3]);
  const __m128 t2 = twiddled(x2, w[0], w[1]);
  const __m128 t3 = twiddled(x3, w[4], w[5]);
  const __m128 s0 = _mm_add_ps(x0, t1), d0 = _mm_sub_ps(x0, t1);
  const __m128 s1 = _mm_add_ps(t2, t3);
  __m128 d1 = _mm_sub_ps(t2, t3);
  d1 = _mm_mul_ps(_mm_shuffle_ps(d1, d1, _MM_SHUFFLE(2, 3, 0, 1)), rotate);
  x0 = _mm_add_ps(s0, s1);
  x1 = _mm_add_ps(d0, d1);
  x2 = _mm_sub_ps(s0, s1);
  x3 = _mm_sub_ps(d0, d1);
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
  return _mm256_add_ps(_mm256_mul_ps(x, _mm256_loadu_ps(t)),
                       _mm256_mul_ps(swapped, _mm256_loadu_ps(t + 8)));
}

// Four radix-4 butterflies on values in registers, twiddles at t as Radix4Quads reads them.
__attribute__((target("avx"))) inline void Radix4QuadRegs(__m256& x0, __m256& x1, __m256& x2,
                                                          __m256& x3, const float* t,
                                                          __m256 rotate) {
  const __m256 t1 = TwiddledWide(x1, t + 16);
  const __m256 t2 = TwiddledWide(x2, t);
  const __m256 t3 = TwiddledWide(x3, t + 32);
  const __m256 s0 = _mm256_add_ps(x0, t1), d0 = _mm256_sub_ps(x0, t1);
  const __m256 s1 = _mm256_add_ps(t2, t3);
  __m256 d1 = _mm256_sub_ps(t2, t3);
  d1 = _mm256_mul_ps(_mm256_permute_ps(d1, _MM_SHUFFLE(2, 3, 0, 1)), rotate);
  x0 = _mm256_add_ps(s0, s1);
  x1 = _mm256_add_ps(d0, d1);
  x2 = _mm256_sub_ps(s0, s1);
  x3 = _mm256_sub_ps(d0, d1);
}

// `from` and `to` may be the same buffer (in place) or two that do not overlap.
__attribute__((target("avx"))) void Radix4QuadsFrom(const float* from, float* to, int q,
                                                    const float* t, int quads, float s) {
  const __m256 rotate = _mm256_setr_ps(-s, s, -s, s, -s, s, -s, s);
  for (int k = 0; k < quads; ++k, from += 8, to += 8, t += 48) {
    __m256 x0 = _mm256_loadu_ps(from), x1 = _mm256_loadu_ps(from + q);
    __m256 x2 = _mm256_loadu_ps(from + 2 * q), x3 = _mm256_loadu_ps(from + 3 * q);
    Radix4QuadRegs(x0, x1, x2, x3, t, rotate);
    _mm256_storeu_ps(to, x0);
    _mm256_storeu_ps(to + q, x1);
    _mm256_storeu_ps(to + 2 * q, x2);
    _mm256_storeu_ps(to + 3 * q, x3);
  }
}

// Two successive radix-4 passes, of spans q and 4q floats (twiddles `first` and `second`), over
// `floats` floats: the sixteen values that only each other's butterflies touch stay in registers
// between the passes. Every butterfly is Radix4QuadsFrom's, on the same values: the same bits.
__attribute__((target("avx"))) void Radix4TwoPassesFrom(const float* from, float* to, int q,
                                                        const float* first, const float* second,
                                                        int floats, float s) {
  const __m256 rotate = _mm256_setr_ps(-s, s, -s, s, -s, s, -s, s);
  const size_t span = static_cast<size_t>(q);
  for (size_t base = 0; base < static_cast<size_t>(floats); base += 16 * span) {
    for (size_t m = 0; m < span; m += 8) {
      __m256 v[4][4];  // [b][a]: the value at base + m + a q + 4 b q
      for (size_t b = 0; b < 4; ++b)
        for (size_t a = 0; a < 4; ++a)
          v[b][a] = _mm256_loadu_ps(from + base + m + a * span + 4 * b * span);
      for (size_t b = 0; b < 4; ++b)
        Radix4QuadRegs(v[b][0], v[b][1], v[b][2], v[b][3], first + 6 * m, rotate);
      for (size_t a = 0; a < 4; ++a)
        Radix4QuadRegs(v[0][a], v[1][a], v[2][a], v[3][a], second + 6 * (m + a * span), rotate);
      for (size_t b = 0; b < 4; ++b)
        for (size_t a = 0; a < 4; ++a)
          _mm256_storeu_ps(to + base + m + a * span + 4 * b * span, v[b][a]);
    }
  }
}

inline void Radix4Quads(float* p, int q, const float* t, int quads, float s) {
  Radix4QuadsFrom(p, p, q, t, quads, s);
}

const bool kHasAvx = quillfen::platform::HasCpuFeature(quillfen::platform::CpuFeature::Avx);
#else
constexpr bool kHasAvx = false;
inline void Radix4Quads(float*, int, const float*, int, float) {}
inline void Radix4QuadsFrom(const float*, float*, int, const float*, int, float) {}
inline void Radix4TwoPassesFrom(const float*, float*, int, const float*, const float*, int, float) {
}
#endif

// The radix-2 pass of span 2: each group of two neighbouring complex values becomes their sum
// and difference. Only additions, so any grouping of the lanes gives the same bits.
inline void Radix2Groups(float* p, int64_t groups) {
  int64_t g = 0;
#if defined(__SSE2__)
  for (; g + 2 <= groups; g += 2, p += 8) {
    // As 64-bit lanes: (a0, b0) and (a1, b1) become (a0, a1) and (b0, b1).
    const __m128d v0 = _mm_castps_pd(_mm_loadu_ps(p)), v1 = _mm_castps_pd(_mm_loadu_ps(p + 4));
    const __m128 a = _mm_castpd_ps(_mm_unpacklo_pd(v0, v1)),
                 b = _mm_castpd_ps(_mm_unpackhi_pd(v0, v1));
    const __m128d sum = _mm_castps_pd(_mm_add_ps(a, b)), dif = _mm_castps_pd(_mm_sub_ps(a, b));
    _mm_storeu_ps(p, _mm_castpd_ps(_mm_unpacklo_pd(sum, dif)));
    _mm_storeu_ps(p + 4, _mm_castpd_ps(_mm_unpackhi_pd(sum, dif)));
  }
#endif
  for (; g < groups; ++g, p += 4) {
    const float r = p[2], im = p[3];
    p[2] = p[0] - r;
    p[3] = p[1] - im;
    p[0] += r;
    p[1] += im;
  }
}

// The first radix-4 pass: twiddles 1 and +-i, four neighbouring complex values per butterfly.
#if defined(__SSE__)
// a holds x0, x1 and b holds x2, x3; they become the butterfly's four outputs in order.
inline void Radix4FirstRegs(__m128& a, __m128& b, __m128 rotateLast) {
  const __m128 lo = _mm_movelh_ps(a, b), hi = _mm_movehl_ps(b, a);
  const __m128 sum = _mm_add_ps(lo, hi), dif = _mm_sub_ps(lo, hi);
  const __m128 first = _mm_movelh_ps(sum, dif);  // x0 + x1, x0 - x1
  __m128 second = _mm_movehl_ps(dif, sum);       // x2 + x3, x2 - x3
  second = _mm_mul_ps(_mm_shuffle_ps(second, second, _MM_SHUFFLE(2, 3, 1, 0)), rotateLast);
  a = _mm_add_ps(first, second);
  b = _mm_sub_ps(first, second);
}
#endif

inline void Radix4First(float* p, float s) {
#if defined(__SSE__)
  __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
  Radix4FirstRegs(a, b, _mm_setr_ps(1.0f, 1.0f, -s, s));
  _mm_storeu_ps(p, a);
  _mm_storeu_ps(p + 4, b);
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

#if defined(__SSE2__)
// Two complex values from anywhere as one vector (lo, hi).
inline __m128 LoadTwo(const float* lo, const float* hi) {
  const __m128d low = _mm_load_sd(reinterpret_cast<const double*>(lo));
  return _mm_castpd_ps(_mm_loadh_pd(low, reinterpret_cast<const double*>(hi)));
}

// The radix-2 pass on u = (a0, a1) and v = (b0, b1): (a0 + a1, a0 - a1) and (b0 + b1, b0 - b1),
// the same operations as Radix2Groups.
inline void Radix2Regs(__m128& u, __m128& v) {
  const __m128d x = _mm_castps_pd(u), y = _mm_castps_pd(v);
  const __m128 a = _mm_castpd_ps(_mm_unpacklo_pd(x, y)), b = _mm_castpd_ps(_mm_unpackhi_pd(x, y));
  const __m128d sum = _mm_castps_pd(_mm_add_ps(a, b)), dif = _mm_castps_pd(_mm_sub_ps(a, b));
  u = _mm_castpd_ps(_mm_unpacklo_pd(sum, dif));
  v = _mm_castpd_ps(_mm_unpackhi_pd(sum, dif));
}

constexpr bool kHasFirstStage = true;

// The bit reversal with the first pass or two, out of place from `from` into `to`: for every
// group the same butterflies, on the same values, as the swaps and the passes would do in place.
void FirstStage(const float* from, float* to, const Plan& plan, int sign) {
  const float s = static_cast<float>(sign);
  const uint32_t* columns = plan.columns.data();
  const size_t groups = plan.columns.size();
  const size_t stride = 2 * static_cast<size_t>(plan.floats / 2 / plan.groupSize);  // floats
  if (plan.groupSize == 4) {
    // Inputs in bit-reversed order of the group's four: rows 0, 2, 1, 3.
    const __m128 rotateLast = _mm_setr_ps(1.0f, 1.0f, -s, s);
    for (size_t g = 0; g < groups; ++g, to += 8) {
      const float* c = from + 2 * static_cast<size_t>(columns[g]);
      __m128 a = LoadTwo(c, c + 2 * stride), b = LoadTwo(c + stride, c + 3 * stride);
      Radix4FirstRegs(a, b, rotateLast);
      _mm_storeu_ps(to, a);
      _mm_storeu_ps(to + 4, b);
    }
    return;
  }
  // Groups of eight: rows 0, 4, 2, 6, 1, 5, 3, 7; radix 2 on neighbours, then the radix-4
  // butterfly pair of span 2, whose twiddles are the same for every group.
  const Plan::Pass& pass = plan.passes.front();
  const float* t = plan.twiddles[sign == 1 ? 0 : 1].data() + pass.twiddles;
  __m128 w[6];
  for (int k = 0; k < 6; ++k) w[k] = _mm_loadu_ps(t + 4 * k);
  const __m128 rotate = _mm_setr_ps(-s, s, -s, s);
  for (size_t g = 0; g < groups; ++g, to += 16) {
    const float* c = from + 2 * static_cast<size_t>(columns[g]);
    __m128 x0 = LoadTwo(c, c + 4 * stride), x1 = LoadTwo(c + 2 * stride, c + 6 * stride);
    __m128 x2 = LoadTwo(c + stride, c + 5 * stride), x3 = LoadTwo(c + 3 * stride, c + 7 * stride);
    Radix2Regs(x0, x1);
    Radix2Regs(x2, x3);
    Radix4PairRegs(x0, x1, x2, x3, w, rotate);
    _mm_storeu_ps(to, x0);
    _mm_storeu_ps(to + 4, x1);
    _mm_storeu_ps(to + 8, x2);
    _mm_storeu_ps(to + 12, x3);
  }
}
#else
constexpr bool kHasFirstStage = false;
inline void FirstStage(const float*, float*, const Plan&, int) {}
#endif

#if defined(__x86_64__) && defined(__SSE__)
// Four complex values in each of a, b, c, d become, lane for lane, four vectors each holding the
// j-th complex value of a, b, c and d in turn.
__attribute__((target("avx"))) inline void TransposeComplex(__m256& a, __m256& b, __m256& c,
                                                            __m256& d) {
  const __m256d ab0 = _mm256_unpacklo_pd(_mm256_castps_pd(a), _mm256_castps_pd(b));
  const __m256d ab1 = _mm256_unpackhi_pd(_mm256_castps_pd(a), _mm256_castps_pd(b));
  const __m256d cd0 = _mm256_unpacklo_pd(_mm256_castps_pd(c), _mm256_castps_pd(d));
  const __m256d cd1 = _mm256_unpackhi_pd(_mm256_castps_pd(c), _mm256_castps_pd(d));
  a = _mm256_castpd_ps(_mm256_permute2f128_pd(ab0, cd0, 0x20));
  b = _mm256_castpd_ps(_mm256_permute2f128_pd(ab1, cd1, 0x20));
  c = _mm256_castpd_ps(_mm256_permute2f128_pd(ab0, cd0, 0x31));
  d = _mm256_castpd_ps(_mm256_permute2f128_pd(ab1, cd1, 0x31));
}

// One complex value (re, im) from `at`, in all four lanes.
__attribute__((target("avx"))) inline __m256 BroadcastComplex(const float* at) {
  double bits;
  std::memcpy(&bits, at, sizeof bits);
  return _mm256_castpd_ps(_mm256_set1_pd(bits));
}

// TwiddledWide's operations with the twiddles in registers.
__attribute__((target("avx"))) inline __m256 TwiddledBy(__m256 x, __m256 wr, __m256 wi) {
  const __m256 swapped = _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm256_add_ps(_mm256_mul_ps(x, wr), _mm256_mul_ps(swapped, wi));
}

// FirstStage for four groups a step, each lane a group: the input rows are read four columns at
// a time in order, so the reads stream instead of gathering two complex values per load, and
// each group's butterflies are FirstStage's operations on the same values, hence the same bits.
// Needs at least four columns per row.
__attribute__((target("avx"))) void FirstStageWide(const float* from, float* to, const Plan& plan,
                                                   int sign) {
  const float s = static_cast<float>(sign);
  const uint32_t* groupOf = plan.columns.data();  // the bit reversal is its own inverse
  const size_t columns = plan.columns.size();
  const size_t stride = 2 * columns;  // floats from one input row to the next
  const __m256 rotate = _mm256_setr_ps(-s, s, -s, s, -s, s, -s, s);
  if (plan.groupSize == 4) {
    for (size_t c = 0; c < columns; c += 4) {
      const float* row = from + 2 * c;
      const __m256 r0 = _mm256_loadu_ps(row), r1 = _mm256_loadu_ps(row + stride);
      const __m256 r2 = _mm256_loadu_ps(row + 2 * stride), r3 = _mm256_loadu_ps(row + 3 * stride);
      const __m256 s02 = _mm256_add_ps(r0, r2), d02 = _mm256_sub_ps(r0, r2);
      // FirstStage multiplies this sum by 1, which changes no value.
      const __m256 s13 = _mm256_add_ps(r1, r3);
      const __m256 d13 = _mm256_sub_ps(r1, r3);
      const __m256 turned = _mm256_mul_ps(_mm256_permute_ps(d13, _MM_SHUFFLE(2, 3, 0, 1)), rotate);
      __m256 e0 = _mm256_add_ps(s02, s13), e1 = _mm256_add_ps(d02, turned);
      __m256 e2 = _mm256_sub_ps(s02, s13), e3 = _mm256_sub_ps(d02, turned);
      TransposeComplex(e0, e1, e2, e3);
      _mm256_storeu_ps(to + 8 * groupOf[c], e0);
      _mm256_storeu_ps(to + 8 * groupOf[c + 1], e1);
      _mm256_storeu_ps(to + 8 * groupOf[c + 2], e2);
      _mm256_storeu_ps(to + 8 * groupOf[c + 3], e3);
    }
    return;
  }
  // Radix 2 on rows (0, 4), (2, 6), (1, 5), (3, 7), then the radix-4 butterflies k = 0 and 1 of
  // span 2 on the sums (k = 0) and on the differences (k = 1), with the pair kernel's twiddles.
  const Plan::Pass& pass = plan.passes.front();
  const float* t = plan.twiddles[sign == 1 ? 0 : 1].data() + pass.twiddles;
  __m256 re[2][3], im[2][3];  // [k][power - 1]
  for (int k = 0; k < 2; ++k) {
    for (int power = 0; power < 3; ++power) {
      re[k][power] = BroadcastComplex(t + 8 * power + 2 * k);
      im[k][power] = BroadcastComplex(t + 8 * power + 4 + 2 * k);
    }
  }
  for (size_t c = 0; c < columns; c += 4) {
    const float* row = from + 2 * c;
    __m256 r[8];
    for (size_t k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(row + k * stride);
    // x0..x3 of the pair kernel: (x0, x1) from rows 0, 4 and 2, 6; (x2, x3) from 1, 5 and 3, 7.
    const __m256 x[2][4] = {{_mm256_add_ps(r[0], r[4]), _mm256_add_ps(r[2], r[6]),
                             _mm256_add_ps(r[1], r[5]), _mm256_add_ps(r[3], r[7])},
                            {_mm256_sub_ps(r[0], r[4]), _mm256_sub_ps(r[2], r[6]),
                             _mm256_sub_ps(r[1], r[5]), _mm256_sub_ps(r[3], r[7])}};
    __m256 e[8];  // outputs in the group's order: element 2m + k is output m of butterfly k
    for (int k = 0; k < 2; ++k) {
      const __m256 t1 = TwiddledBy(x[k][1], re[k][1], im[k][1]);
      const __m256 t2 = TwiddledBy(x[k][2], re[k][0], im[k][0]);
      const __m256 t3 = TwiddledBy(x[k][3], re[k][2], im[k][2]);
      const __m256 s0 = _mm256_add_ps(x[k][0], t1), d0 = _mm256_sub_ps(x[k][0], t1);
      const __m256 s1 = _mm256_add_ps(t2, t3);
      __m256 d1 = _mm256_sub_ps(t2, t3);
      d1 = _mm256_mul_ps(_mm256_permute_ps(d1, _MM_SHUFFLE(2, 3, 0, 1)), rotate);
      e[k] = _mm256_add_ps(s0, s1);
      e[2 + k] = _mm256_add_ps(d0, d1);
      e[4 + k] = _mm256_sub_ps(s0, s1);
      e[6 + k] = _mm256_sub_ps(d0, d1);
    }
    TransposeComplex(e[0], e[1], e[2], e[3]);
    TransposeComplex(e[4], e[5], e[6], e[7]);
    for (size_t j = 0; j < 4; ++j) {
      float* out = to + 16 * static_cast<size_t>(groupOf[c + j]);
      _mm256_storeu_ps(out, e[j]);
      _mm256_storeu_ps(out + 8, e[4 + j]);
    }
  }
}
#else
inline void FirstStageWide(const float*, float*, const Plan&, int) {}
#endif

// The largest whole transform whose input copy goes on the stack.
constexpr int kStackFloats = 4096;

// The radix-4 passes after the first stage, each group's butterflies in one run.
void LaterPasses(float* data, const Plan& plan, int sign) {
  const float s = static_cast<float>(sign);
  const int side = sign == 1 ? 0 : 1;
#if defined(__SSE__)
  const __m128 rotate = _mm_setr_ps(-s, s, -s, s);
#else
  const float rotate = s;
#endif
  for (size_t k = 1; k < plan.passes.size(); ++k) {
    const Plan::Pass& pass = plan.passes[k];
    const int q = 2 * pass.quarter;
    const float* table = plan.twiddles[side].data() + pass.twiddles;
    const float* wide = plan.twiddlesWide[side].data() + pass.twiddles;
    for (int base = 0; base < plan.floats; base += 4 * q) {
      float* p = data + base;
      if (kHasAvx) {
        Radix4Quads(p, q, wide, pass.quarter / 4, s);
      } else {
        for (int j = 0; j < pass.quarter / 2; ++j) Radix4Pair(p + 4 * j, q, table + 24 * j, rotate);
      }
    }
  }
}

// A plain vector copy of a multiple of 8 floats: the library's copy may pick a string
// instruction that is slow to start for a few kilobytes.
#if defined(__x86_64__) && defined(__SSE__)
__attribute__((target("avx"))) void CopyWide(float* to, const float* from, int count) {
  for (int k = 0; k < count; k += 16) {
    const __m256 a = _mm256_loadu_ps(from + k), b = _mm256_loadu_ps(from + k + 8);
    _mm256_store_ps(to + k, a);
    _mm256_store_ps(to + k + 8, b);
  }
}
#endif
void CopyFloats(float* to, const float* from, int count) {
#if defined(__x86_64__) && defined(__SSE__)
  if (kHasAvx && count % 16 == 0) return CopyWide(to, from, count);
#endif
  std::memcpy(to, from, sizeof(float) * static_cast<size_t>(count));
}

// A whole complex transform with the first stage fused; false when the size has none.
bool WholeComplex(float* data, const Plan& plan, int sign) {
  if (!kHasFirstStage || plan.columns.empty() || plan.floats > kStackFloats) return false;
  alignas(32) float copy[kStackFloats];
  if (kHasAvx && plan.columns.size() >= 4 && plan.passes.size() > 1) {
    // The first stage leaves the input for the scratch buffer and the last pass brings the
    // result back, so no pass spends its time on a plain copy.
    const size_t passes = plan.passes.size();
    FirstStageWide(data, copy, plan, sign);
    const float s = static_cast<float>(sign);
    const int side = sign == 1 ? 0 : 1;
    const float* wide = plan.twiddlesWide[side].data();
    for (size_t k = 1; k < passes;) {
      const Plan::Pass& pass = plan.passes[k];
      const int q = 2 * pass.quarter;
      if (k + 1 < passes) {
        float* to = k + 2 == passes ? data : copy;
        Radix4TwoPassesFrom(copy, to, q, wide + pass.twiddles, wide + plan.passes[k + 1].twiddles,
                            plan.floats, s);
        k += 2;
      } else {
        for (int base = 0; base < plan.floats; base += 4 * q)
          Radix4QuadsFrom(copy + base, data + base, q, wide + pass.twiddles, pass.quarter / 4, s);
        k += 1;
      }
    }
    return true;
  }
  CopyFloats(copy, data, plan.floats);
  FirstStage(copy, data, plan, sign);
  LaterPasses(data, plan, sign);
  return true;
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
      Radix2Groups(data + ii, groups);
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
          const int steps =
              static_cast<int>(std::min<int64_t>((q - mm) / 4, (budget - done - 1) / 8 + 1));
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

namespace {
#if defined(__x86_64__) && defined(__SSE__)
// Four iterations of the split a step (i .. i + 3), lane for lane the pair loop's operations.
__attribute__((target("avx"))) void SplitQuads(float* d, int n, int i, int steps,
                                               const float* twiddles, float fc1, float fc2) {
  const __m256 vc1 = _mm256_set1_ps(fc1);
  const __m256 vc2 = _mm256_setr_ps(-fc2, fc2, -fc2, fc2, -fc2, fc2, -fc2, fc2);
  // The pair loop multiplies by (1, -1) or (-1, 1) before adding; here the sum or the difference
  // is taken lane by lane instead, which gives the same bits (x - y is x + (-y) exactly) in
  // fewer multiplications. Blend mask 0xAA takes the odd (imaginary) lanes from the second.
  for (int k = 0; k < steps; ++k, i += 4) {
    float* front = d + 2 * i - 2;     // bins i - 1 .. i + 2 of the half-size result
    float* back = d + n - 2 * i - 4;  // bins n/2 - 2 - i .. n/2 + 1 - i, highest first
    const __m256 a = _mm256_loadu_ps(front);
    const __m256 braw = _mm256_loadu_ps(back);
    const __m256 bhalves = _mm256_permute2f128_ps(braw, braw, 1);
    const __m256 b = _mm256_shuffle_ps(bhalves, bhalves, _MM_SHUFFLE(1, 0, 3, 2));
    const __m256 sum = _mm256_add_ps(a, b), dif = _mm256_sub_ps(a, b);
    const __m256 h1 = _mm256_mul_ps(vc1, _mm256_blend_ps(sum, dif, 0xAA));
    const __m256 g = _mm256_blend_ps(dif, sum, 0xAA);
    const __m256 h2 = _mm256_mul_ps(_mm256_shuffle_ps(g, g, _MM_SHUFFLE(2, 3, 0, 1)), vc2);
    const __m256 w = _mm256_loadu_ps(twiddles + 2 * (i - 2));
    const __m256 wr = _mm256_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
    const __m256 wi = _mm256_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
    const __m256 p = _mm256_mul_ps(wr, h2);
    const __m256 q = _mm256_mul_ps(wi, _mm256_shuffle_ps(h2, h2, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256 outFront = _mm256_addsub_ps(_mm256_add_ps(h1, p), q);
    const __m256 outBack =
        _mm256_add_ps(_mm256_blend_ps(_mm256_sub_ps(h1, p), _mm256_sub_ps(p, h1), 0xAA), q);
    _mm256_storeu_ps(front, outFront);
    const __m256 backSwapped = _mm256_shuffle_ps(outBack, outBack, _MM_SHUFFLE(1, 0, 3, 2));
    _mm256_storeu_ps(back, _mm256_permute2f128_ps(backSwapped, backSwapped, 1));
  }
}
#else
inline void SplitQuads(float*, int, int, int, const float*, float, float) {}
#endif
}  // namespace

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
  if (kHasAvx) {
    const int steps = static_cast<int>(std::min<int64_t>((last - i + 1) / 4, budget / 4));
    SplitQuads(d, n, i, steps, twiddles, fc1, fc2);
    i += 4 * steps;
    done += 4 * steps;
  }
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
    const __m128 outBack =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(h1, plusMinus), _mm_mul_ps(p, minusPlus)), q);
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
  if (fftdetail::WholeComplex(data, fftdetail::PlanFor(2 * n), sign)) return;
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
  int k = 0;
#if defined(__SSE__)
  for (const __m128 tiny = _mm_set1_ps(1e-12f); k + 4 <= n_; k += 4)
    _mm_storeu_ps(data + k, _mm_add_ps(_mm_loadu_ps(data + k), tiny));
#endif
  for (; k < n_; ++k) data[k] += 1e-12f;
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
      if (want > butterfliesDone_)
        butterfliesDone_ += butterflies_.Run(data_, want - butterfliesDone_);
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
