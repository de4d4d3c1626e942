#include "engine/models/stomps/TubeScreamer.h"

#include "engine/models/stomps/FlushSubnormal.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace AudioEngine::VL2::TubeScreamerTraitsDetails {

void FilterPre::UpdateCoefficients() {
  const float rate = SampleRate();
  if (rate <= 0.0f) return;
  FilterZeroPoleDetails::CoeffsS<float> s;
  s.N0 = 0.0f;
  s.N1 = 1.0f;
  s.D0 = 2.0f * Constants::kPi * 15.91f;
  s.D1 = 1.0f;
  Coefficients z;
  SetCoefficients(FilterZeroPoleDetails::CoeffsSToZBilinear::Map(z, s, rate));
}

void FilterPost::UpdateCoefficients() {
  const float rate = SampleRate();
  if (!tone_ || rate <= 0.0f) return;
  const float t = tone_->GetValue();
  BiquadFilterDetails::CoeffsS<float> s;
  s.B0 = 10000.0f;
  s.B1 = 2.684f + 41.8f * t - 44.0f * t * t;
  s.A0 = 11000.0f;
  s.A1 = 2.7324f + 50.6f * t - 48.4f * t * t;
  s.A2 = 0.00010648f + 0.00968f * t * (1.0f - t);
  Coefficients z;
  SetCoefficients(BiquadFilterDetails::CoeffsSToZBilinear::Map(z, s, rate));
}

const DiodeCurve& Diodes() {
  static const DiodeCurve curve = [] {
    DiodeCurve built;
    const auto f = [](float v) { return 2.55e-9f * (std::exp(21.978022f * v) - 1.0f); };
    for (std::size_t k = 0; k < kDiodeKnots; ++k) {
      const float v = static_cast<float>(2 * k) * 0.005f - 1.0f;
      built.v[k] = v;
      built.i[k] = f(v) - f(-v);
    }
    return built;
  }();
  return curve;
}

namespace {

#if defined(__x86_64__)
bool TubeScreamerHasFma() {
  static const bool has = __builtin_cpu_supports("fma");
  return has;
}
#else
bool TubeScreamerHasFma() { return false; }
#endif

// a b + c, fused or not.
template <bool kFused>
[[gnu::always_inline]] inline float TubeScreamerMultiplyAdd(float a, float b, float c) {
  if constexpr (kFused) return __builtin_fmaf(a, b, c);
  return a * b + c;
}

// The first sample of a slice with feedback cubics, fused: the first state and the diode voltage
// from the last slice's (w is the sample plus the last one, i1 the last current). Each later
// lookup also gives the next sample's diode voltage, so only the first one is computed apart.
[[gnu::always_inline]] inline void TubeScreamerFirstStep(KAlgorithm& k, float w, float i1,
                                                         float& t0, float& t1) {
  constexpr float kGuard = 1e-18f;
  const KMethodDetails::Discrete2& s = k.discrete;
  const float ahead = __builtin_fmaf(s.ad.m[2], t0, s.bd.v[1] * w);
  t0 = (__builtin_fmaf(s.ad.m[0], t0, s.bd.v[0] * w) + kGuard) - kGuard;
  if (k.state.chained) {
    float next;
    k.lookup.EvaluateFeedback(k.spline, t1, ahead, next);
    t1 = next;
  } else {
    t1 = __builtin_fmaf(k.g.v[1], i1, __builtin_fmaf(s.ad.m[3], t1, ahead));
  }
}

// The scalar recursion over a slice (see KAlgorithm::Run). The first state, the input's share
// of the diode voltage and the output are computed in the same loop as the diode voltage: they
// hang off its path, so the processor overlaps their chains (the first state's is a third as
// long) with it rather than running them one after another.
template <bool kFused>
[[gnu::always_inline]] inline void TubeScreamerRecursion(KAlgorithm& k, const float* in, float* out,
                                                         std::uint32_t n) {
  constexpr float kGuard = 1e-18f;
  const KMethodDetails::Discrete2& s = k.discrete;
  const float ad0 = s.ad.m[0], ad2 = s.ad.m[2], ad3 = s.ad.m[3];
  const float bd0 = s.bd.v[0], bd1 = s.bd.v[1], g1 = k.g.v[1], cd1 = s.cd.v[1];
  float t0 = k.state.t.v[0], t1 = k.state.t.v[1], u1 = k.state.u1, i1 = k.state.i1;
  if constexpr (kFused) {
    if (n > 0 && k.feedback) {
      // The diode voltage of the first sample as below; then each lookup also gives the next
      // sample's, its input terms taken a sample ahead (see SplineShearedLookup::BuildFeedback).
      // A state this loop left (its current the lookup's own of its diode voltage) continues as
      // within a slice, so the output does not depend on where slices are cut.
      float u = in[0];
      const float w = u + u1;
      // Fused multiply-adds written out, so that the compiler contracts nothing differently here
      // than in the loop.
      TubeScreamerFirstStep(k, w, i1, t0, t1);
      for (std::uint32_t j = 0; j + 1 < n; ++j) {
        const float uNext = in[j + 1], wNext = uNext + u;
        const float aheadNext = __builtin_fmaf(ad2, t0, bd1 * wNext);
        t0 = (__builtin_fmaf(ad0, t0, bd0 * wNext) + kGuard) - kGuard;
        float next;
        i1 = k.lookup.EvaluateFeedback(k.spline, t1, aheadNext, next);
        out[j] = u + __builtin_fmaf(cd1, i1, t1);
        t1 = next;
        u = uNext;
      }
      i1 = k.lookup.EvaluateWith<true, true>(k.spline, t1);
      out[n - 1] = u + __builtin_fmaf(cd1, i1, t1);
      k.state.t.v[0] = t0;
      k.state.t.v[1] = (t1 + kGuard) - kGuard;
      k.state.u1 = u;
      k.state.i1 = i1;
      k.state.chained = true;
      return;
    }
  }
  for (std::uint32_t j = 0; j < n; ++j) {
    const float u = in[j], w = u + u1;
    const float ahead = ad2 * t0 + bd1 * w;
    t0 = ((ad0 * t0 + bd0 * w) + kGuard) - kGuard;
    u1 = u;
    // The loop-carried path: diode voltage, lookup, next diode voltage.
    t1 = TubeScreamerMultiplyAdd<kFused>(g1, i1, TubeScreamerMultiplyAdd<kFused>(ad3, t1, ahead));
    i1 = k.lookup.EvaluateWith<kFused, true>(k.spline, t1);
    out[j] = u + TubeScreamerMultiplyAdd<kFused>(cd1, i1, t1);
  }
  k.state.t.v[0] = t0;
  k.state.t.v[1] = (t1 + kGuard) - kGuard;
  k.state.u1 = u1;
  k.state.i1 = i1;
}

#if defined(__x86_64__)
__attribute__((target("fma"))) void TubeScreamerRecursionFused(KAlgorithm& k, const float* in,
                                                               float* out, std::uint32_t n) {
  TubeScreamerRecursion<true>(k, in, out, n);
}
#else
void TubeScreamerRecursionFused(KAlgorithm& k, const float* in, float* out, std::uint32_t n) {
  TubeScreamerRecursion<false>(k, in, out, n);
}
#endif

void TubeScreamerRecursionPlain(KAlgorithm& k, const float* in, float* out, std::uint32_t n) {
  TubeScreamerRecursion<false>(k, in, out, n);
}

// The input and tone filters by fused multiply-adds (only ever called where the processor has
// them).
#if defined(__x86_64__)
__attribute__((target("fma"))) void TubeScreamerPreFused(FilterPre& filter, const float* in,
                                                         float* out, std::uint32_t n) {
  filter.RunFused(in, out, n);
}
__attribute__((target("fma"))) void TubeScreamerPostFused(FilterPost& filter, const float* in,
                                                          float* out, std::uint32_t n) {
  filter.RunFused(in, out, n);
}
#else
void TubeScreamerPreFused(FilterPre& filter, const float* in, float* out, std::uint32_t n) {
  filter.Run(in, out, n);
}
void TubeScreamerPostFused(FilterPost& filter, const float* in, float* out, std::uint32_t n) {
  filter.Run(in, out, n);
}
#endif

// The chain's loop (see RunChainFused): each stage's step is its fused pass's, the gains' are
// ScaleFlushed's. The clipping stage runs as its fused recursion with feedback cubics does, the
// input filter's output one sample ahead of it.
#if defined(__x86_64__)
__attribute__((target("fma")))
#endif
void TubeScreamerChain(ChainFused& chain, const float* in, float* out, std::uint32_t n) {
  constexpr float kGuard = 1e-18f;
  KAlgorithm& k = *chain.solver;
  const KMethodDetails::Discrete2& s = k.discrete;
  const float ad0 = s.ad.m[0], ad2 = s.ad.m[2];
  const float bd0 = s.bd.v[0], bd1 = s.bd.v[1], cd1 = s.cd.v[1];
  const float level = FlushSubnormal(chain.level), volume = FlushSubnormal(chain.volume);
  const FilterPre::Coefficients pc = chain.pre->GetCoefficients();
  const FilterPost::Coefficients qc = chain.post->GetCoefficients();
  float px1 = chain.pre->PreviousInput(), py1 = chain.pre->PreviousOutput();
  const FilterPost::History history = chain.post->GetHistory();
  float qx1 = history.x1, qx2 = history.x2, qy1 = history.y1, qy2 = history.y2;
  const auto pre = [&](float x) __attribute__((always_inline)) {
    const float a = FlushSubnormal(x) * level;
    const float y =
        FlushSubnormal(__builtin_fmaf(-pc.a1, py1, __builtin_fmaf(pc.b1, px1, pc.b0 * a)));
    px1 = a;
    py1 = y;
    return y;
  };
  const auto post = [&](float x) __attribute__((always_inline)) {
    const float ahead = __builtin_fmaf(
        -qc.a2, qy2, __builtin_fmaf(qc.b2, qx2, __builtin_fmaf(qc.b1, qx1, qc.b0 * x)));
    const float y = FlushSubnormal(__builtin_fmaf(-qc.a1, qy1, ahead));
    qx2 = qx1;
    qx1 = x;
    qy2 = qy1;
    qy1 = y;
    return FlushSubnormal(y) * volume;
  };
  float t0 = k.state.t.v[0], t1 = k.state.t.v[1], i1 = k.state.i1;
  // As TubeScreamerRecursion<true> with feedback cubics, its input the input filter's output.
  float u = pre(in[0]);
  const float first[2] = {u, 0.0f};
  const float w = u + k.state.u1;
  TubeScreamerFirstStep(k, w, i1, t0, t1);
  const SplineShearedLookup::FeedbackCells cells = k.lookup.GetFeedbackCells();
  // One sample but the last: its output, and the next sample's diode voltage.
  const auto step = [&](const float* x, float* y) __attribute__((always_inline)) {
    const float uNext = pre(*x), wNext = uNext + u;
    const float aheadNext = __builtin_fmaf(ad2, t0, bd1 * wNext);
    t0 = (__builtin_fmaf(ad0, t0, bd0 * wNext) + kGuard) - kGuard;
    float next;
    i1 = k.lookup.EvaluateFeedback<true>(cells, k.spline, t1, aheadNext, next);
    const float stage = u + __builtin_fmaf(cd1, i1, t1);
    *y = post(stage);
    t1 = next;
    u = uNext;
    return stage;
  };
  float stage0 = 0.0f, post0 = 0.0f;
  if (n > 1) {
    stage0 = step(in + 1, out);
    post0 = qy1;
  }
  // Two samples a turn: the values that move from one sample to the next then change registers
  // in turn instead of being copied back at the end of each.
  const float* x = in + 2;
  float* y = out + 1;
  const float* const xEnd = in + n;
  for (; x + 1 < xEnd; x += 2, y += 2) {
    step(x, y);
    step(x + 1, y + 1);
  }
  if (x < xEnd) step(x, y);
  i1 = k.lookup.EvaluateWith<true, true>(k.spline, t1);
  const float stage = u + __builtin_fmaf(cd1, i1, t1);
  out[n - 1] = post(stage);
  if (n == 1) {
    stage0 = stage;
    post0 = qy1;
  }
  k.state.t.v[0] = t0;
  k.state.t.v[1] = (t1 + kGuard) - kGuard;
  k.state.u1 = u;
  k.state.i1 = i1;
  k.state.chained = true;
  chain.pre->SetHistory(px1, py1);
  chain.post->SetHistory({qx1, qx2, qy1, qy2});
  // The first frames the children's run would check: each stage's and the volume's.
  std::uint32_t carried = 0;
  for (const float v : {first[0], stage0, post0, out[0]})
    carried |= (std::bit_cast<std::uint32_t>(v) & 0x7f800000u) + 0x00800000u;
  chain.firstFramesFinite = (carried & 0x80000000u) == 0;
}

}  // namespace

bool RunChainFused(ChainFused& chain, const float* in, float* out, std::uint32_t n) {
  KAlgorithm* k = chain.solver;
  if (n == 0 || !k || !k->triangular || !k->fused || !k->feedback || !TubeScreamerHasFma() ||
      !chain.pre || !chain.post)
    return false;
  TubeScreamerChain(chain, in, out, n);
  return true;
}

void FilterPre::ProcessScalar() {
  if (TubeScreamerHasFma())
    return TubeScreamerPreFused(*this, InputData(), OutputData(), CurrentFrames());
  Run(InputData(), OutputData(), CurrentFrames());
}

void FilterPost::ProcessScalar() {
  if (TubeScreamerHasFma())
    return TubeScreamerPostFused(*this, InputData(), OutputData(), CurrentFrames());
  Run(InputData(), OutputData(), CurrentFrames());
}

KAlgorithm::KAlgorithm()
    : spline(kDiodeKnots),
      lookup(kDiodeKnots, kDiodeCells, true, true),
      fused(TubeScreamerHasFma()) {}

void KAlgorithm::SetFused(bool on) { fused = on && TubeScreamerHasFma(); }

void KAlgorithm::Run(const float* in, float* out, std::uint32_t n) {
  if (!triangular) return RunReference(in, out, n);
  if (fused) return TubeScreamerRecursionFused(*this, in, out, n);
  TubeScreamerRecursionPlain(*this, in, out, n);
}

void KAlgorithm::Build(float sampleRate, float drive) {
  system = {};
  system.a.m[0] = -4526.935f;
  system.a.m[2] = -4171881.5f;
  system.a.m[3] = -1.0f / ((500000.0f * drive + 51000.0f) * 5.1e-11f);
  system.b = {{4526.935f, 4171881.5f}};
  system.c = {{0.0f, static_cast<float>(-1.0 / 5.1e-11)}};
  system.d = {{0.0f, 1.0f}};
  // c I - A is lower triangular with a positive diagonal for every drive and rate: never
  // singular, and K < 0 keeps the sheared knots ascending.
  KMethodDetails::Discretise(system, sampleRate, discrete);
  // The discretisation of a lower-triangular system is lower triangular: what the inversion's
  // pivoting leaves above the diagonal and in Cd's first row (1e-17, 1e-12 at some rates) is
  // rounding, and zero lets the solver run as one scalar recursion.
  triangular = system.a.m[1] == 0.0f && system.c.v[0] == 0.0f;
  if (triangular) {
    discrete.ad.m[1] = 0.0f;
    discrete.cd.v[0] = 0.0f;
  }
  const KMethodDetails::Matrix2& ad = discrete.ad;
  const KMethodDetails::Vector2& cd = discrete.cd;
  for (int row = 0; row < 2; ++row)
    g.v[row] = static_cast<float>(static_cast<double>(ad.At(row, 0)) * cd.v[0] +
                                  static_cast<double>(ad.At(row, 1)) * cd.v[1] + cd.v[row]);
  const DiodeCurve& diodes = Diodes();
  spline.Build(diodes.v.data(), diodes.i.data(), kDiodeKnots, AudioMath::SplineKnots::kArbitrary,
               discrete.k);
  lookup.Build(spline);
  feedback = lookup.BuildFeedback(discrete.ad.m[3], g.v[1]);
  state.chained = false;
}

}  // namespace AudioEngine::VL2::TubeScreamerTraitsDetails
