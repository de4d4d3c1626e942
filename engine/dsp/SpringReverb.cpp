/*
 * Turns a signal into its reverberated tail by filtering it into a scratch block and summing four
 * recirculating delay lines fed from that block. SetFormat fixes the delay lengths from the sample
 * rate, and the feedback gains follow from those lengths and the decay time, so either change
 * recomputes them. Start clears all the history and must follow the sizing, because resetting a
 * line that has no buffer moves no positions.
 */
#include "engine/dsp/SpringReverb.h"

#include <algorithm>
#include <cmath>

namespace dsp {

void CircularDelay::SetLength(int n) {
  n = std::max(0, n);
  // The capacity must exceed n, not just equal it: with n equal to the capacity the masked write
  // position would fall back onto the read position. A length of 1309 gets 2048 slots, and so does
  // 1024.
  if (capacity_ <= n) {
    int capacity = 1;
    while (capacity <= n) capacity <<= 1;
    capacity_ = capacity;
    buffer_[0].assign(static_cast<size_t>(capacity), 0.0f);
    buffer_[1].assign(channels_ == 2 ? static_cast<size_t>(capacity) : 0u, 0.0f);
  }
  length_ = n;
  if (clearOnResize_) {
    for (int c = 0; c < channels_; ++c)
      if (!buffer_[c].empty()) std::fill(buffer_[c].begin(), buffer_[c].begin() + n, 0.0f);
    // Writing starts n slots ahead of reading, which is the delay. Slots from n on need no
    // clearing, since each is written before the read position gets there.
    write_ = n & (capacity_ - 1);
    read_ = 0;
  }
}

void CircularDelay::Reset() {
  clearOnResize_ = true;
  if (capacity_ == 0) return;
  if (channels_ == 2 && buffer_[1].size() != buffer_[0].size()) buffer_[1].assign(buffer_[0].size(), 0.0f);
  for (int c = 0; c < channels_; ++c) std::fill(buffer_[c].begin(), buffer_[c].begin() + length_, 0.0f);
  write_ = length_ & (capacity_ - 1);
  read_ = 0;
}

void CircularDelay::AllPass(float* out, const float* in, int frames) {
  if (capacity_ == 0) return;
  const int mask = capacity_ - 1;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels_; ++c) {
      float* buf = buffer_[c].data();
      const float x = in[i * channels_ + c];
      const float d = buf[read_];
      buf[write_] = d * gain_ + x;
      out[i * channels_ + c] = d - x * gain_;
    }
    read_ = (read_ + 1) & mask;
    write_ = (write_ + 1) & mask;
  }
}

template <bool kAdd>
void CircularDelay::Comb(float* out, const float* in, int frames) {
  if (capacity_ == 0) return;
  const int mask = capacity_ - 1;
  float* buf = buffer_[0].data();
  for (int i = 0; i < frames; ++i) {
    const float d = FlushDenormal(buf[read_]);
    buf[read_] = d;
    if constexpr (kAdd)
      out[i] += d;
    else
      out[i] = d;
    // The input is read after out[i] has been written, so out and in must be different buffers.
    buf[write_] = FlushDenormal(d * gain_ + in[i]);
    read_ = (read_ + 1) & mask;
    write_ = (write_ + 1) & mask;
  }
}

void CircularDelay::CombReplace(float* out, const float* in, int frames) { Comb<false>(out, in, frames); }
void CircularDelay::CombAdd(float* out, const float* in, int frames) { Comb<true>(out, in, frames); }

// ------------------------------------------------------------------------------------------------

CVLSpringReverbSim::CVLSpringReverbSim() : scratch_(kBlock, 0.0f), bandPass_(utils::CreateBiquadFilter()) {
  if (!bandPass_) throw std::bad_alloc();
  eq_.Reset();
  // Usable before the first SetFormat: the spring at 44100 Hz.
  SetFormat(1, 44100);
  // Until a line is told to clear on resize, SetLength leaves both positions at 0, which would
  // delay by the whole capacity; the resets in here set them apart.
  Start();
}

CVLSpringReverbSim::~CVLSpringReverbSim() = default;

void CVLSpringReverbSim::Release() { delete this; }

void CVLSpringReverbSim::SetFormat(int channels, int sampleRate) {
  sampleRate_ = static_cast<float>(sampleRate);
  for (auto& c : combs_) c.SetChannels(1);
  for (auto& l : lines_) l.SetChannels(1);
  bandPass_->SetFormat(channels, sampleRate);
  bandPass_->DesignBilinear(0, 34556.5f, 0, 1, 34556.5f, 177642400.0f);
  eq_.SetSampleRate(sampleRate);
  eq_.SetPeaking(700, 0.3, 8);
  const float rate = sampleRate_;
  lengths_[0] = static_cast<int>(rate * 0.0297f);
  lengths_[1] = static_cast<int>(rate * 0.033f);
  lengths_[2] = static_cast<int>(rate * 0.0411f);
  lengths_[3] = static_cast<int>(rate * 0.0437f);
  for (int k = 0; k < 4; ++k) combs_[k].SetLength(lengths_[k]);
  lines_[0].SetLength(static_cast<int>(rate * 0.005f));
  lines_[1].SetLength(static_cast<int>(rate * 0.0017f));
  lines_[0].SetGain(0.7f);
  lines_[1].SetGain(0.7f);
  ComputeGains();
}

void CVLSpringReverbSim::ComputeGains() {
  // One trip round a comb takes lengths_[k] samples, so this gain brings the tail down to 0.001
  // (-60 dB) after time_ seconds. At 44100 Hz and 2.6 s, 1309 samples give 0.001^(1309/114660),
  // about 0.924.
  for (int k = 0; k < 4; ++k)
    combs_[k].SetGain(static_cast<float>(std::pow(0.001, lengths_[k] / (double(time_) * sampleRate_))));
}

void CVLSpringReverbSim::SetTime(float seconds) {
  time_ = std::max(seconds, 1e-3f);  // a zero time would divide by zero
  ComputeGains();
}

void CVLSpringReverbSim::Start() {
  active_ = true;
  bandPass_->Reset();
  eq_.Reset();
  for (auto& c : combs_) c.Reset();
  for (auto& l : lines_) l.Reset();
}

int CVLSpringReverbSim::Process(float* out, const float* in, int frames) {
  for (int done = 0; done < frames;) {
    const int n = std::min(kBlock, frames - done);
    float* o = out + done;
    if (!active_) {
      std::fill(o, o + n, 0.0f);
    } else {
      float* s = scratch_.data();
      // The combs read the scratch block, so out may be the same buffer as in.
      bandPass_->Process(s, in + done, n);
      eq_.Process(s, n);
      combs_[0].CombReplace(o, s, n);
      for (int k = 1; k < 4; ++k) combs_[k].CombAdd(o, s, n);
      FlushDenormals(o, n);
    }
    done += n;
  }
  return frames;
}

// The caller owns the result and ends it with Release, as the interface's destructor is protected.
IVLSpringReverbSim* CreateSpringReverbSim() {
  auto* p = new (std::nothrow) CVLSpringReverbSim();
  if (!p) return nullptr;
  p->SetUserData(static_cast<utils::CObject*>(p));
  return p;
}

}  // namespace dsp
