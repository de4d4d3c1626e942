#include "engine/dsp/SlicedStft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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
  if (overlap_ == 1) {
    for (int i = 0; i < n_; ++i) transformed_[i] *= scale;
  } else {
    for (int i = 0; i < n_; ++i) transformed_[i] *= scale * window_[i];
  }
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

void SlicedStft::RunPiece(float* out, const float* in, int count) {
  // Read before write: with overlap 1 the output comes from the slot about to be refilled.
  for (int k = 0; k < count; ++k) {
    const int f = fill_ + k;
    const float y = f < hop_ ? filling_[n_ - hop_ + f] : transformed_[f - hop_];
    filling_[f] = in[k] * window_[f];
    out[k] = y;
  }
  fill_ += count;
}

void SlicedStft::Process(float* out, const float* in, int count) {
  while (count > 0) {
    // Pieces end at the half hop, the hop and the frame end, where the transforms must have
    // reached their milestones.
    int boundary = n_;
    if (fill_ < halfHop_) boundary = halfHop_;
    else if (fill_ < hop_) boundary = hop_;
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
