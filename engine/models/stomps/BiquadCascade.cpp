/*
 * Filters a float signal through a chain of second-order sections, either one section after
 * another over the whole slice or with four sections per SSE register, each one sample behind the
 * section before it. Both ways evaluate the same expression in the same grouping and share the
 * coefficients and history in lanes_, indexed by section. Each loads the history at the start of a
 * slice and writes it back at the end, so consecutive slices continue the signal without added
 * delay.
 */
#include "engine/models/stomps/BiquadCascade.h"

#include <emmintrin.h>

#include <algorithm>

#include "engine/models/stomps/FlushSubnormal.h"

namespace AudioEngine {

namespace {

// The engine's denormal rule on four lanes: a lane whose exponent bits are all zero becomes +0.
inline __m128 CascadeFlush4(__m128 v) {
  // Zeros and subnormals have an all-zero exponent, and the inverted mask clears their sign bit as
  // well, so -0 becomes +0. Normal values, infinities and NaNs pass unchanged.
  const __m128i exponent =
      _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(static_cast<int>(0x7F800000u)));
  const __m128i zero = _mm_cmpeq_epi32(exponent, _mm_setzero_si128());
  return _mm_andnot_ps(_mm_castsi128_ps(zero), v);
}

// Each mask lane must be all ones or all zeros, since the choice is made bit by bit.
inline __m128 CascadeSelect(__m128 mask, __m128 fresh, __m128 old) {
  return _mm_or_ps(_mm_and_ps(mask, fresh), _mm_andnot_ps(mask, old));
}

// The registers of V groups of four sections.
template <std::size_t V>
struct CascadeRegisters {
  __m128 b0[V], b1[V], b2[V], a1[V], a2[V];
  __m128 x1[V], x2[V], y1[V], y2[V];

  // The aligned loads need 16-byte aligned arrays with at least 4 * V entries. Five sections use
  // two groups and so load eight entries.
  explicit CascadeRegisters(const BiquadCascade::Lanes& l) {
    for (std::size_t v = 0; v < V; ++v) {
      b0[v] = _mm_load_ps(l.b0.data() + 4 * v);
      b1[v] = _mm_load_ps(l.b1.data() + 4 * v);
      b2[v] = _mm_load_ps(l.b2.data() + 4 * v);
      a1[v] = _mm_load_ps(l.a1.data() + 4 * v);
      a2[v] = _mm_load_ps(l.a2.data() + 4 * v);
      x1[v] = _mm_load_ps(l.x1.data() + 4 * v);
      x2[v] = _mm_load_ps(l.x2.data() + 4 * v);
      y1[v] = _mm_load_ps(l.y1.data() + 4 * v);
      y2[v] = _mm_load_ps(l.y2.data() + 4 * v);
    }
  }
  void Store(BiquadCascade::Lanes& l) const {
    for (std::size_t v = 0; v < V; ++v) {
      _mm_store_ps(l.x1.data() + 4 * v, x1[v]);
      _mm_store_ps(l.x2.data() + 4 * v, x2[v]);
      _mm_store_ps(l.y1.data() + 4 * v, y1[v]);
      _mm_store_ps(l.y2.data() + 4 * v, y2[v]);
    }
  }

  // One step: section 0 takes x, section k the last output of section k - 1. Only the sections
  // that `mask` marks take the step (all of them when Masked is false).
  template <bool Masked>
  void Step(float x, const __m128* mask) {
    __m128 in[V];
    // The lanes become {x, y1 of section 0, y1 of section 1, y1 of section 2}. For the second
    // group, lane 0 comes from section 3. Both inputs are formed before the loop below overwrites
    // y1; otherwise section 4 would receive an output one sample too new.
    in[0] = _mm_move_ss(_mm_shuffle_ps(y1[0], y1[0], _MM_SHUFFLE(2, 1, 0, 0)), _mm_set_ss(x));
    if constexpr (V == 2)
      in[1] = _mm_move_ss(_mm_shuffle_ps(y1[1], y1[1], _MM_SHUFFLE(2, 1, 0, 0)),
                          _mm_shuffle_ps(y1[0], y1[0], _MM_SHUFFLE(3, 3, 3, 3)));
    for (std::size_t v = 0; v < V; ++v) {
      const __m128 feedForward = _mm_add_ps(_mm_mul_ps(b1[v], x1[v]), _mm_mul_ps(b2[v], x2[v]));
      const __m128 feedBack = _mm_add_ps(_mm_mul_ps(a1[v], y1[v]), _mm_mul_ps(a2[v], y2[v]));
      const __m128 y =
          CascadeFlush4(_mm_add_ps(_mm_mul_ps(b0[v], in[v]), _mm_sub_ps(feedForward, feedBack)));
      if constexpr (Masked) {
        // The older value is moved before the newer one is replaced; in the other order x2 and y2
        // would receive the current sample.
        x2[v] = CascadeSelect(mask[v], x1[v], x2[v]);
        x1[v] = CascadeSelect(mask[v], in[v], x1[v]);
        y2[v] = CascadeSelect(mask[v], y1[v], y2[v]);
        y1[v] = CascadeSelect(mask[v], y, y1[v]);
      } else {
        x2[v] = x1[v];
        x1[v] = in[v];
        y2[v] = y1[v];
        y1[v] = y;
      }
    }
  }

  template <std::size_t Lane>
  float Last() const {
    const __m128 v = y1[Lane / 4];
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(Lane % 4, Lane % 4, Lane % 4, Lane % 4)));
  }
};

// Step t moves section k to sample t - k; the first S - 1 steps and the last S - 1 steps leave
// the sections outside the slice as they were.
template <std::size_t S>
void CascadeRunSse(BiquadCascade::Lanes& lanes, const float* in, float* out, std::uint32_t frames) {
  // The section count is rounded up to whole groups. Step fills the inputs of one or two groups,
  // so this serves up to eight sections.
  constexpr std::size_t V = (S + 3) / 4;
  constexpr std::uint32_t kLead = S - 1;
  CascadeRegisters<V> r(lanes);
  const std::uint32_t end = frames + kLead;
  // Section k takes part when sample t - k lies in the slice and k < S. With S = 3 and 4 frames,
  // step 1 runs sections 0 and 1, steps 2 and 3 run all three, step 4 runs sections 1 and 2, and
  // step 5 only section 2.
  auto masked = [&](std::uint32_t t) {
    __m128 mask[V];
    const __m128i step = _mm_set1_epi32(static_cast<int>(t));
    const __m128i count = _mm_set1_epi32(static_cast<int>(frames));
    for (std::size_t v = 0; v < V; ++v) {
      const int k = static_cast<int>(4 * v);
      const __m128i section = _mm_setr_epi32(k, k + 1, k + 2, k + 3);
      const __m128i sample = _mm_sub_epi32(step, section);
      const __m128i valid =
          _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(sample, _mm_set1_epi32(-1)),
                                      _mm_cmpgt_epi32(count, sample)),
                        _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(S)), section));
      mask[v] = _mm_castsi128_ps(valid);
    }
    r.template Step<true>(t < frames ? in[t] : 0.0f, mask);
    if (t >= kLead) out[t - kLead] = r.template Last<S - 1>();
  };
  std::uint32_t t = 0;
  // If the slice is shorter than the lead, the unmasked loop is skipped and every step is masked:
  // four sections and one frame take steps 0 to 3, and the last writes out[0].
  for (; t < kLead && t < end; ++t) masked(t);
  for (; t < frames; ++t) {
    // Unused lanes of the last group also step here, but their results are never read as output.
    // in[t] is read before out[t - kLead] is written, so `in` and `out` may be the same buffer.
    r.template Step<false>(in[t], nullptr);
    out[t - kLead] = r.template Last<S - 1>();
  }
  for (; t < end; ++t) masked(t);
  // By now each section has consumed exactly `frames` samples, so the stored histories all refer
  // to the end of the slice.
  r.Store(lanes);
}

// Turns the run-time count into a template argument: index S stands for S + 1 sections, and the
// constructor's clamp ensures that exactly one comparison matches.
template <std::size_t... S>
void CascadeDispatch(std::size_t sections, BiquadCascade::Lanes& lanes, const float* in, float* out,
                     std::uint32_t frames, std::index_sequence<S...>) {
  ((sections == S + 1 ? CascadeRunSse<S + 1>(lanes, in, out, frames) : void()), ...);
}

}  // namespace

BiquadCascade::BiquadCascade(std::size_t sections)
    : sections_(std::clamp<std::size_t>(sections, 1, kMaxSections)) {
  // With b0 = 1 and the other coefficients 0, a section passes its input through until
  // coefficients are set.
  lanes_.b0.fill(1.0f);
  for (auto* lane : {&lanes_.b1, &lanes_.b2, &lanes_.a1, &lanes_.a2}) lane->fill(0.0f);
  ClearHistory();
}

// Sections outside the chain are ignored. The history is kept, so new coefficients act on the
// running signal.
void BiquadCascade::SetCoefficients(std::size_t section, const Coefficients& c) {
  if (section >= sections_) return;
  lanes_.b0[section] = c.b0;
  lanes_.b1[section] = c.b1;
  lanes_.b2[section] = c.b2;
  lanes_.a1[section] = c.a1;
  lanes_.a2[section] = c.a2;
}

BiquadCascade::Coefficients BiquadCascade::GetCoefficients(std::size_t section) const {
  // The index is limited to the array and not to sections_, so an unused section reports its
  // pass-through values.
  const std::size_t k = std::min(section, kMaxSections - 1);
  return {lanes_.b0[k], lanes_.b1[k], lanes_.b2[k], lanes_.a1[k], lanes_.a2[k]};
}

void BiquadCascade::ClearHistory() {
  for (auto* lane : {&lanes_.x1, &lanes_.x2, &lanes_.y1, &lanes_.y2}) lane->fill(0.0f);
}

void BiquadCascade::RunScalar(const float* in, float* out, std::uint32_t frames) {
  Lanes& l = lanes_;
  for (std::size_t k = 0; k < sections_; ++k) {
    // The first section reads the input; later ones rework `out` in place, which is possible
    // because each sample is read before it is overwritten.
    const float* source = k == 0 ? in : out;
    const float b0 = l.b0[k], b1 = l.b1[k], b2 = l.b2[k], a1 = l.a1[k], a2 = l.a2[k];
    float x1 = l.x1[k], x2 = l.x2[k], y1 = l.y1[k], y2 = l.y2[k];
    for (std::uint32_t n = 0; n < frames; ++n) {
      const float x = source[n];
      // The grouping mirrors CascadeRegisters::Step; regrouping the terms here could change the
      // rounding and make the two paths differ.
      const float y = FlushSubnormal(b0 * x + ((b1 * x1 + b2 * x2) - (a1 * y1 + a2 * y2)));
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      out[n] = y;
    }
    l.x1[k] = x1;
    l.x2[k] = x2;
    l.y1[k] = y1;
    l.y2[k] = y2;
  }
}

void BiquadCascade::RunSse(const float* in, float* out, std::uint32_t frames) {
  if (frames == 0) return;
  CascadeDispatch(sections_, lanes_, in, out, frames, std::make_index_sequence<kMaxSections>());
}

}  // namespace AudioEngine
