#include "engine/dsp/SlicedStft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace dsp {

void SlicedStft::Configure(int frameSize, int overlap) {
  n_ = frameSize;
  overlap_ = std::max(1, overlap);
  hop_ = n_ / overlap_;
  halfHop_ = hop_ / 2;
  frames_[0].assign(static_cast<size_t>(n_), 0.0f);
  frames_[1].assign(static_cast<size_t>(n_), 0.0f);
  window_.resize(static_cast<size_t>(n_));
  for (int i = 0; i < n_; ++i)
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n_));
  forward_.Configure(n_, 1);
  inverse_.Configure(n_, -1);
  Restart();
}

void SlicedStft::Restart() {
  std::fill(frames_[0].begin(), frames_[0].end(), 0.0f);
  std::fill(frames_[1].begin(), frames_[1].end(), 0.0f);
  filling_ = frames_[0].data();
  transformed_ = frames_[1].data();
  fill_ = 0;
  forwardRunning_ = inverseRunning_ = false;
}

void SlicedStft::FinishFrame() {
  inverseRunning_ = false;
  const float scale = 1.0f / static_cast<float>(n_);
  int i = 0;
#if defined(__SSE__)
  // Frame sizes are multiples of 4.
  const __m128 s = _mm_set1_ps(scale);
  for (; i + 4 <= n_; i += 4) {
    const __m128 g = overlap_ == 1 ? s : _mm_mul_ps(s, _mm_loadu_ps(window_.data() + i));
    _mm_storeu_ps(transformed_ + i, _mm_mul_ps(_mm_loadu_ps(transformed_ + i), g));
  }
#endif
  for (; i < n_; ++i) transformed_[i] *= overlap_ == 1 ? scale : scale * window_[i];
}

void SlicedStft::AdvanceTransforms() {
  if (forwardRunning_) {
    // The forward transform reaches N at the half hop.
    const int progress = fill_ >= halfHop_ ? n_ : fill_ * overlap_ * 2;
    if (forward_.Advance(progress)) {
      forwardRunning_ = false;
      if (processor_) processor_->ProcessSpectrum(transformed_);
      inverse_.Start(transformed_);
      inverseRunning_ = true;
    }
  }
  if (inverseRunning_ && fill_ > halfHop_) {
    const int progress = fill_ >= hop_ ? n_ : (fill_ - halfHop_) * overlap_ * 2;
    if (inverse_.Advance(progress)) FinishFrame();
  }
}

namespace {
// out[k] = from[k] and to[k] = in[k] * window[k], every read before the write of the same k (with
// overlap 1 `from` and `to` are the same slots). `out` and `in` are the same or apart.
void Exchange(float* out, const float* in, const float* from, float* to, const float* window,
              int count) {
  int k = 0;
#if defined(__SSE__)
  for (; k + 4 <= count; k += 4) {
    const __m128 y = _mm_loadu_ps(from + k);
    const __m128 x = _mm_mul_ps(_mm_loadu_ps(in + k), _mm_loadu_ps(window + k));
    _mm_storeu_ps(to + k, x);
    _mm_storeu_ps(out + k, y);
  }
#endif
  for (; k < count; ++k) {
    const float y = from[k];
    to[k] = in[k] * window[k];
    out[k] = y;
  }
}
}  // namespace

void SlicedStft::RunPiece(float* out, const float* in, int count) {
  // Before the hop the output comes from the end of the frame being refilled, after it from the
  // transformed frame.
  const int early = std::clamp(hop_ - fill_, 0, count);
  Exchange(out, in, filling_ + n_ - hop_ + fill_, filling_ + fill_, window_.data() + fill_, early);
  const int f = fill_ + early;
  Exchange(out + early, in + early, transformed_ + (f - hop_), filling_ + f, window_.data() + f,
           count - early);
  fill_ += count;
}

void SlicedStft::Process(float* out, const float* in, int count) {
  while (count > 0) {
    // Pieces end at the half hop, the hop and the frame end, where the transforms must have
    // reached their milestones.
    int boundary = n_;
    if (fill_ < halfHop_)
      boundary = halfHop_;
    else if (fill_ < hop_)
      boundary = hop_;
    const int n = std::min(count, boundary - fill_);
    RunPiece(out, in, n);
    AdvanceTransforms();
    if (fill_ == n_) {
      std::swap(filling_, transformed_);
      fill_ = 0;
      forward_.Start(transformed_);
      forwardRunning_ = true;
      inverseRunning_ = false;
      AdvanceTransforms();
    }
    out += n;
    in += n;
    count -= n;
  }
}

}  // namespace dsp
