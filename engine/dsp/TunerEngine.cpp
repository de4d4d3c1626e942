#include "engine/dsp/TunerEngine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dsp {

// ---------------------------------------------------------------------------------------------
// Autocorrelation

void FFTPrcACFer::ProcessSpectrum(float* s) {
  // The packed first pair (0 Hz, half rate) counts as one complex value.
  s[0] = std::sqrt(s[0] * s[0] + s[1] * s[1]);
  s[1] = 0.0f;
  int k = 2;
#if defined(__SSE2__)
  // Four bins at a time: the squares split into real and imaginary lanes and added in the
  // scalar order; the vector square root rounds as the scalar one does.
  const __m128 zero = _mm_setzero_ps();
  for (; k + 8 <= n_; k += 8) {
    const __m128 a = _mm_loadu_ps(s + k), b = _mm_loadu_ps(s + k + 4);
    const __m128 a2 = _mm_mul_ps(a, a), b2 = _mm_mul_ps(b, b);
    const __m128 re = _mm_shuffle_ps(a2, b2, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a2, b2, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 m = _mm_sqrt_ps(_mm_add_ps(re, im));
    _mm_storeu_ps(s + k, _mm_unpacklo_ps(m, zero));
    _mm_storeu_ps(s + k + 4, _mm_unpackhi_ps(m, zero));
  }
#endif
  for (; k < n_; k += 2) {
    s[k] = std::sqrt(s[k] * s[k] + s[k + 1] * s[k + 1]);
    s[k + 1] = 0.0f;
  }
}

ACFRealTime4::ACFRealTime4() {
  Configure(100);
  SetMinLag(1);
}

void ACFRealTime4::Configure(int a) {
  int n = 1;
  while (n < 2 * a) n <<= 1;
  n = std::max(n, 16);
  n_ = n;
  acfer_ = std::make_unique<FFTPrcACFer>(n);
  stft_ = std::make_unique<SlicedStft>();
  stft_->Configure(n, 1);
  stft_->SetProcessor(acfer_.get());
  maxLag_ = std::min(a - 2, n / 2 - 2);
  weights_.resize(static_cast<size_t>(n / 2));
  for (int i = 0; i < n / 2; ++i)
    weights_[i] =
        static_cast<float>(1.0 / ((1.0 + std::cos(2.0 * std::numbers::pi * i / (1.12 * n))) / 2.0));
  acf_.assign(static_cast<size_t>(n), 0.0f);
  scratch_.assign(static_cast<size_t>(n), 0.0f);
  stft_->Restart();
  lag_ = 100.0f;
  fill_ = 0;
  clarity_ = 0.0f;
}

void ACFRealTime4::Analyse() {
  const float* r = acf_.data();
  energy_ = 2.0f * r[0];
  int best = -1;
  float bestValue = 0.0f;
  const int lo = std::max(1, minLag_);
  // The weighted values once each, then the peaks among them.
  float* weighted = scratch_.data();
  const float* w = weights_.data();
  const int top = std::min(maxLag_ + 1, static_cast<int>(weights_.size()) - 1);
  for (int k = lo - 1; k <= top; ++k) weighted[k] = r[k] * w[k];
  int k = lo;
#if defined(__SSE2__)
  // Four lags at a time find the peaks; each peak is then weighed in order, as below.
  for (; k + 4 <= maxLag_ + 1; k += 4) {
    const __m128 v = _mm_loadu_ps(weighted + k);
    const __m128 peaks = _mm_and_ps(_mm_cmpgt_ps(v, _mm_loadu_ps(weighted + k - 1)),
                                    _mm_cmpgt_ps(v, _mm_loadu_ps(weighted + k + 1)));
    for (unsigned m = static_cast<unsigned>(_mm_movemask_ps(peaks)); m != 0; m &= m - 1) {
      const int peak = k + std::countr_zero(m);
      if (best < 0 || weighted[peak] > bestValue) {
        best = peak;
        bestValue = weighted[peak];
      }
    }
  }
#endif
  for (; k <= maxLag_; ++k) {
    const float v = weighted[k], before = weighted[k - 1], after = weighted[k + 1];
    if (v > before && v > after && (best < 0 || v > bestValue)) {
      best = k;
      bestValue = v;
    }
  }
  if (best < 0 || !(r[0] > 0.0f)) {
    clarity_ = 0.0f;
    return;
  }
  clarity_ = bestValue / r[0];
  const float a = r[best - 1], b = r[best], c = r[best + 1];
  const float den = 2.0f * (a - 2.0f * b + c);
  lag_ = den != 0.0f ? best + (a - c) / den : static_cast<float>(best);
}

void ACFRealTime4::Process(const float* samples, int count, float* lag, float* clarity,
                           float* energy) {
  while (count > 0) {
    const int n = std::min(count, n_ - fill_);
    // The output is the autocorrelation of an earlier frame, sample-synchronous with the fill.
    stft_->Process(acf_.data() + fill_, samples, n);
    fill_ += n;
    samples += n;
    count -= n;
    if (fill_ == n_) {
      Analyse();
      fill_ = 0;
    }
  }
  if (lag) *lag = lag_;
  if (clarity) *clarity = clarity_;
  if (energy) *energy = energy_;
}

// ---------------------------------------------------------------------------------------------
// Period tracker

void IntervalSum::Push(float x) {
  ring_[position_] = x;
  if (++position_ == static_cast<int>(ring_.size())) position_ = 0;
  float s = 0.0f;
  for (float v : ring_) s += v;
  sum_ = s;
}

void IntervalSum::Clear() {
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  position_ = 0;
  sum_ = 0.0f;
}

PeriodTracker::PeriodTracker() {
  for (int length = 2; length <= 12; length += 2) sums_.emplace_back(length);
  smoother_.SetLowpass(1000.0f, 0.5f, 44100.0f);
}

void PeriodTracker::Prime(float x) {
  if (std::fabs(x - expected_) / expected_ > 0.07f) {
    smoother_.ClearState();
    for (int i = 0; i < 64; ++i) {
      float v = x;
      smoother_.Filter(&v, 1);
    }
  }
}

void PeriodTracker::SetExpected(float x) {
  Prime(x);
  expected_ = x;
}

void PeriodTracker::Start(float x) {
  Prime(x);
  expected_ = x;
  result_ = x;
  for (float& k : kept_) k = 0.0f;
  previousT_ = 0.0f;
  counter_ = 0;
  active_ = true;
}

float PeriodTracker::CrossingPosition(float ym1, float y0, float y1, float y2) {
  const double m1 = (y1 - ym1) / 2.0;
  const double p2 = ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
  const double p3 = (y2 - ym1) / 2.0 + 1.5 * (y0 - y1);
  double t;
  if (p3 != 0.0) {
    // Cardano on t^3 + a t^2 + b t + c = 0.
    const double a = p2 / p3, b = m1 / p3, c = y0 / p3;
    const double p = b - a * a / 3.0;
    const double q = 2.0 * a * a * a / 27.0 - a * b / 3.0 + c;
    const double disc = q * q / 4.0 + p * p * p / 27.0;
    if (disc > 0.0) {
      const double s = std::sqrt(disc);
      t = std::cbrt(-q / 2.0 + s) + std::cbrt(-q / 2.0 - s) - a / 3.0;
    } else if (p == 0.0) {
      t = std::cbrt(-q / 2.0) - a / 3.0;
    } else {
      const double r = std::sqrt(-p / 3.0);
      const double arg = std::clamp(-q / 2.0 / (r * r * r), -1.0, 1.0);
      const double theta = std::acos(arg);
      t = 0.0;
      for (int k = 0; k < 3; ++k) {
        const double root =
            2.0 * r * std::cos((theta + 2.0 * std::numbers::pi * k) / 3.0) - a / 3.0;
        if (root >= -0.01 && root <= 1.01) {
          t = root;
          break;
        }
      }
    }
  } else if (p2 != 0.0) {
    double z0 = y0, z1 = y1, z2 = y2;
    // Scaling by the smallest nonzero magnitude keeps tiny signals in range; t is unchanged.
    double smallest = 0.0;
    for (double z : {z0, z1, z2})
      if (z != 0.0 && (smallest == 0.0 || std::fabs(z) < smallest)) smallest = std::fabs(z);
    if (smallest > 0.0) {
      z0 /= smallest;
      z1 /= smallest;
      z2 /= smallest;
    }
    const double a = 0.5 * (z0 + z2) - z1;
    const double b = -1.5 * z0 + 2.0 * z1 - 0.5 * z2;
    if (a == 0.0) {
      t = -z0 / (z1 - z0);
    } else {
      const double root = std::sqrt(std::max(0.0, b * b - 4.0 * a * z0));
      t = (root - b) / (2.0 * a);
      if (t < 0.0) t = (-b - root) / (2.0 * a);
      t = std::min(t, 1.0);
    }
  } else {
    t = -y0 / (double(y1) - y0);
  }
  if (!(t >= 0.0)) t = 0.0;  // also catches NaN
  return static_cast<float>(std::min(t, 1.0));
}

namespace {
inline bool Crosses(float y0, float y1) {
  return (y0 < 0.0f && 0.0f <= y1) || (y0 >= 0.0f && 0.0f > y1);
}
}  // namespace

void PeriodTracker::Cross(float ym1, float y0, float y1, float y2, int counter) {
  const float t = CrossingPosition(ym1, y0, y1, y2);
  const float interval = static_cast<float>(counter) - previousT_ + t;
  previousT_ = t;
  float winner = 0.0f, distance = 0.0f;
  bool first = true;
  for (IntervalSum& s : sums_) {
    s.Push(interval);
    const float d = std::fabs(s.Sum() - expected_);
    if (first || d < distance) {
      winner = s.Sum();
      distance = d;
      first = false;
    }
  }
  if (std::fabs(winner - expected_) / expected_ < 0.06f) result_ = winner;
  smoother_.Filter(&result_, 1);
}

void PeriodTracker::Process(const float* samples, int count) {
  if (!active_) return;
  // Sample i sees y-1, y0, y1, y2 = the samples i - 3 .. i, the first three reaching back into
  // the kept history; a crossing lies between y0 and y1. Past them, the search for the next
  // crossing reads the block alone and keeps nothing but the counter.
  float ym1 = kept_[0], y0 = kept_[1], y1 = kept_[2], y2 = kept_[3];
  int counter = counter_;
  int i = 0;
  for (; i < count && i < 3; ++i) {
    ym1 = y0;
    y0 = y1;
    y1 = y2;
    y2 = samples[i];
    ++counter;
    if (Crosses(y0, y1)) {
      Cross(ym1, y0, y1, y2, counter);
      counter = 0;
    }
  }
  while (i < count) {
    int j = i;
#if defined(__SSE2__)
    // Four candidates at a time, each lane taking Crosses' comparisons (false on not a number).
    const __m128 zero = _mm_setzero_ps();
    for (; j + 4 <= count; j += 4) {
      const __m128 a = _mm_loadu_ps(samples + j - 2), b = _mm_loadu_ps(samples + j - 1);
      const __m128 up = _mm_and_ps(_mm_cmplt_ps(a, zero), _mm_cmple_ps(zero, b));
      const __m128 down = _mm_and_ps(_mm_cmpge_ps(a, zero), _mm_cmpgt_ps(zero, b));
      const int found = _mm_movemask_ps(_mm_or_ps(up, down));
      if (found != 0) {
        j += std::countr_zero(static_cast<unsigned>(found));
        break;
      }
    }
#endif
    while (j < count && !Crosses(samples[j - 2], samples[j - 1])) ++j;
    if (j == count) {
      counter += count - i;
      break;
    }
    Cross(samples[j - 3], samples[j - 2], samples[j - 1], samples[j], counter + j - i + 1);
    counter = 0;
    i = j + 1;
  }
  if (count > 3) {
    ym1 = samples[count - 4];
    y0 = samples[count - 3];
    y1 = samples[count - 2];
    y2 = samples[count - 1];
  }
  kept_[0] = ym1;
  kept_[1] = y0;
  kept_[2] = y1;
  kept_[3] = y2;
  counter_ = counter;
}

// ---------------------------------------------------------------------------------------------
// Detector

namespace tunerdetail {

namespace {
inline float Flushed(float v) { return (std::bit_cast<uint32_t>(v) & 0x7F800000u) == 0 ? 0.0f : v; }

template <int N>
void RunFixed(CHOFilterASO::Section* const* sections, float* data, int frames) {
  CHOFilterASO::Section s[N];
  for (int k = 0; k < N; ++k) s[k] = *sections[k];
  for (int i = 0; i < frames; ++i) {
    float x = data[i];
    for (int k = 0; k < N; ++k) {
      CHOFilterASO::Section& f = s[k];
      const float y = Flushed(f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 + f.na1 * f.y1 + f.na2 * f.y2);
      f.x2 = f.x1;
      f.x1 = x;
      f.y2 = f.y1;
      f.y1 = y;
      x = y;
    }
    data[i] = x;
  }
  for (int k = 0; k < N; ++k) *sections[k] = s[k];
}
#if defined(__SSE2__)
// Four sections in the four lanes of a vector, lane k working on the sample 2k places behind
// lane 0: every step runs one sample through each section with the scalar operations in the
// scalar order, so the bits are the same. A section's input is what the one before it gave two
// steps earlier; the two steps let consecutive samples' chains overlap.
struct SkewedCascade {
  __m128 b0, b1, b2, na1, na2, x1, x2, y1, y2;
  // na1 · y1, taken from the sum before its flush and masked alike: a flushed lane gives +0 where
  // na1 · +0 might give -0, which changes no sum's flushed result (x + -0 is x, and x + +0 differs
  // only for x = -0, which the flush makes +0 as well). It spares the recursion the flush's wait.
  __m128 p1;
  __m128 previous = _mm_setzero_ps(), beforePrevious = _mm_setzero_ps();

  explicit SkewedCascade(CHOFilterASO::Section* const* s)
      : b0(_mm_setr_ps(s[0]->b0, s[1]->b0, s[2]->b0, s[3]->b0)),
        b1(_mm_setr_ps(s[0]->b1, s[1]->b1, s[2]->b1, s[3]->b1)),
        b2(_mm_setr_ps(s[0]->b2, s[1]->b2, s[2]->b2, s[3]->b2)),
        na1(_mm_setr_ps(s[0]->na1, s[1]->na1, s[2]->na1, s[3]->na1)),
        na2(_mm_setr_ps(s[0]->na2, s[1]->na2, s[2]->na2, s[3]->na2)),
        x1(_mm_setr_ps(s[0]->x1, s[1]->x1, s[2]->x1, s[3]->x1)),
        x2(_mm_setr_ps(s[0]->x2, s[1]->x2, s[2]->x2, s[3]->x2)),
        y1(_mm_setr_ps(s[0]->y1, s[1]->y1, s[2]->y1, s[3]->y1)),
        y2(_mm_setr_ps(s[0]->y2, s[1]->y2, s[2]->y2, s[3]->y2)),
        p1(_mm_mul_ps(na1, y1)) {}

  void Store(CHOFilterASO::Section* const* s) const {
    alignas(16) float v[4][4];
    _mm_store_ps(v[0], x1);
    _mm_store_ps(v[1], x2);
    _mm_store_ps(v[2], y1);
    _mm_store_ps(v[3], y2);
    for (int k = 0; k < 4; ++k) {
      s[k]->x1 = v[0][k];
      s[k]->x2 = v[1][k];
      s[k]->y1 = v[2][k];
      s[k]->y2 = v[3][k];
    }
  }

  // One step; lane 0 reads `input`. Returns the four outputs.
  template <bool Masked>
  __m128 Step(float input, __m128 active) {
    // Lane 0 the new sample, lane k the output lane k - 1 gave two steps ago.
    const __m128 shifted = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(beforePrevious), 4));
    const __m128 x = _mm_move_ss(shifted, _mm_set_ss(input));
    const __m128 sum = _mm_add_ps(
        _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, x), _mm_mul_ps(b1, x1)), _mm_mul_ps(b2, x2)), p1),
        _mm_mul_ps(na2, y2));
    // Zeros and denormals become +0, as in the scalar flush: their exponent field alone reads
    // +0, any other's a nonzero number or infinity. Float operations only, so the recursion
    // never waits on a move between the integer and the float units.
    const __m128 exponent = _mm_and_ps(sum, _mm_castsi128_ps(_mm_set1_epi32(0x7F800000)));
    const __m128 normal = _mm_cmpneq_ps(exponent, _mm_setzero_ps());
    const __m128 y = _mm_and_ps(normal, sum);
    const __m128 p = _mm_and_ps(normal, _mm_mul_ps(na1, sum));
    if constexpr (Masked) {
      auto pick = [active](__m128 now, __m128 kept) {
        return _mm_or_ps(_mm_and_ps(active, now), _mm_andnot_ps(active, kept));
      };
      x2 = pick(x1, x2);
      x1 = pick(x, x1);
      y2 = pick(y1, y2);
      y1 = pick(y, y1);
      p1 = pick(p, p1);
    } else {
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      p1 = p;
    }
    beforePrevious = previous;
    previous = y;
    return y;
  }
};

void RunSkewed4(CHOFilterASO::Section* const* sections, float* data, int frames) {
  constexpr int kLag = 6;  // lane 3 is this many steps behind lane 0
  SkewedCascade c(sections);
  const __m128i lanes = _mm_setr_epi32(0, 2, 4, 6);
  const __m128i last = _mm_set1_epi32(frames - 1);
  auto masked = [&](int j) {
    // Lane k is active while its sample j - 2k lies in the block.
    const __m128i index = _mm_sub_epi32(_mm_set1_epi32(j), lanes);
    const __m128i outside =
        _mm_or_si128(_mm_cmplt_epi32(index, _mm_setzero_si128()), _mm_cmpgt_epi32(index, last));
    const __m128 y = c.Step<true>(j < frames ? data[j] : 0.0f,
                                  _mm_castsi128_ps(_mm_xor_si128(outside, _mm_set1_epi32(-1))));
    if (j >= kLag && j - kLag < frames)
      data[j - kLag] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 3, 3)));
  };
  if (frames <= 0) return;
  int j = 0;
  for (; j < kLag; ++j) masked(j);
  // Every lane has a sample of the block from step kLag up to step frames - 1.
  const __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (; j < frames; ++j) {
    const __m128 y = c.Step<false>(data[j], all);
    data[j - kLag] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 3, 3)));
  }
  for (; j < frames + kLag; ++j) masked(j);
  c.Store(sections);
}
#endif
}  // namespace

void RunCascade(CHOFilterASO::Section* const* sections, int count, float* data, int frames) {
  switch (count) {
    case 0:
      return;
    case 1:
      return RunFixed<1>(sections, data, frames);
    case 2:
      return RunFixed<2>(sections, data, frames);
    case 3:
      return RunFixed<3>(sections, data, frames);
#if defined(__SSE2__)
    case 4:
      return RunSkewed4(sections, data, frames);
#else
    case 4:
      return RunFixed<4>(sections, data, frames);
#endif
    default:
      RunFixed<4>(sections, data, frames);
      RunCascade(sections + 4, count - 4, data, frames);
  }
}

}  // namespace tunerdetail

namespace tunerdetail {

void BlockDelay::Configure(int delay, int maxBlock) {
  delay_ = std::max(0, delay);
  ring_.assign(static_cast<size_t>(delay_ + std::max(1, maxBlock)), 0.0f);
  write_ = 0;
}

void BlockDelay::Process(float* out, const float* in, int count) {
  const int length = static_cast<int>(ring_.size());
  float* ring = ring_.data();
  // Copies `n` samples between a flat run and the ring from `at` on, wrapping once if needed.
  auto runs = [&](int at, int n, auto copy) {
    const int first = std::min(n, length - at);
    copy(at, 0, first);
    if (n > first) copy(0, first, n - first);
  };
  while (count > 0) {
    const int n = std::min(count, length - delay_);
    runs(write_, n, [&](int r, int k, int m) { std::copy(in + k, in + k + m, ring + r); });
    int read = write_ - delay_;
    if (read < 0) read += length;
    runs(read, n, [&](int r, int k, int m) { std::copy(ring + r, ring + r + m, out + k); });
    write_ = (write_ + n) % length;
    in += n;
    out += n;
    count -= n;
  }
}

}  // namespace tunerdetail

TunerDetector::TunerDetector() : work_(kMaxBlock, 0.0f) {
  acf_.SetMinLag(5);
  SetSampleRate(44100.0f);
}

void TunerDetector::SetSampleRate(float rate) {
  sampleRate_ = rate;
  highPass_.SetHighpass(4.0f, 0.5f, rate);
  lowPass_.SetFormat(1, rate);
  lowPass_.SetCutoff(800.0f);
  acf_.Configure(static_cast<int>(rate * 0.035714287f));
  found_ = false;
  highPass_.ClearState();
  lowPass_.Reset();
  delay_.Configure(4 * acf_.FrameSize(), kMaxBlock);
  tracking_ = false;
  tracker_.Stop();
  counter_ = 0;
  if (acf_.FrameSize() == 8192) {
    if (rate == 96000.0f) {
      clarityA_ = 20.0f;
      clarityB_ = 45.0f;
    } else {
      clarityA_ = 18.0f;
      clarityB_ = 40.0f;
    }
  } else if (acf_.FrameSize() == 4096) {
    clarityA_ = 15.0f;
    clarityB_ = 42.0f;
  }
}

bool TunerDetector::Process(const float* samples, int count) {
  count = std::min(count, kMaxBlock);
  float* w = work_.data();
  const float gain = std::pow(10.0f, 30.0f / 20.0f);
  for (int i = 0; i < count; ++i) w[i] = samples[i] * gain;
  CHOFilterASO::Section* cascade[8] = {&highPass_};
  const int sections = 1 + std::min(lowPass_.SectionCount(), 7);
  for (int k = 1; k < sections; ++k) cascade[k] = &lowPass_.GetSection(k - 1);
  tunerdetail::RunCascade(cascade, sections, w, count);

  float lag = 100.0f, clarity = 0.0f, energy = 0.0f;
  acf_.Process(w, count, &lag, &clarity, &energy);
  const float adjusted = clarity / (1.0f - std::exp((clarityA_ - sampleRate_ / lag) / clarityB_));

  if (tracking_) {
    if (energy < std::pow(10.0f, -22.0f / 20.0f)) {
      tracking_ = false;
      tracker_.Stop();
    }
    counter_ += count;
  } else if (adjusted > 0.8f && energy > 0.09f) {
    tracking_ = true;
    counter_ = 0;
    tracker_.Start(lag);
  }

  // The tracker must see the signal the analysed frames came from.
  delay_.Process(w, w, count);

  if (!tracking_ || counter_ <= 5000) {
    found_ = false;
  } else {
    tracker_.SetExpected(lag);
    tracker_.Process(w, count);
    frequency_ = sampleRate_ / tracker_.Result();
    found_ = true;
  }
  return found_;
}

// ---------------------------------------------------------------------------------------------
// Engine

TunerEngine::TunerEngine() {
  deviationSmoother_.Reset();
  deviationSmoother_.SetLowpass(100.0f, 0.5f, 44100.0f);
  fader_ = std::make_unique<AutoFader>(100.0f);
  fader_->SetFormat(44100.0f, 1);
}

void TunerEngine::SetSampleRate(float rate) {
  sampleRate_ = rate;
  detector_.SetSampleRate(rate);
  fader_->SetFormat(rate, 1);
}

void TunerEngine::ApplyMuteRule() {
  if (mute_ && !bypass_) {
    if (!faded_) fader_->FadeOut();
    faded_ = true;
  } else if (faded_) {
    fader_->FadeIn();
    faded_ = false;
  }
}

void TunerEngine::SetBypass(bool bypass) {
  bypass_ = bypass;
  if (bypass) result_.valid = 0;
  ApplyMuteRule();
}

void TunerEngine::SetMute(bool mute) {
  mute_ = mute;
  ApplyMuteRule();
}

void TunerEngine::NoteFromFrequency(float hz, float reference, int* note, int* octave, int* cents) {
  const float f = std::max(hz, 1.0f);
  float diff = static_cast<float>(std::log(double(f)) - std::log(double(reference)));
  if ((std::bit_cast<uint32_t>(diff) & 0x7F800000u) == 0) diff = 0.0f;
  const double s = 12.0 * diff / std::numbers::ln2;
  const double r = std::round(s);  // halves away from zero
  if (cents) *cents = static_cast<int>(std::trunc((s - r) * 100.0));
  const int k = static_cast<int>(r) + 117;
  if (octave) *octave = k / 12 - 6;
  if (note) *note = k % 12;
}

void TunerEngine::Process(float* out, const float* in, int frames) {
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, TunerDetector::kMaxBlock);
    const float* piece = in + done;
    if (bypass_) {
      result_.valid = 0;
    } else if (detector_.Process(piece, n)) {
      result_.valid = 1;
      NoteFromFrequency(detector_.Frequency(), reference_, &result_.note, &result_.octave,
                        &result_.cents);
      float d = static_cast<float>(result_.cents) * 0.02f;
      deviationSmoother_.Filter(&d, 1);
      result_.deviation = std::clamp(d, -1.0f, 1.0f);
    } else {
      result_.valid = 0;
    }
    fader_->Process(out + done, piece, n);
    done += n;
  }
}

}  // namespace dsp
