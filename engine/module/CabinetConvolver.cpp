/*
 * Filters by adding each input sample's scaled response into a ring of running sums and then
 * reading the finished sums out. Choose loads the response and sizes the ring; Process cuts a
 * block into pieces, and ProcessPiece scatters, copies out and clears. The ring position and the
 * leftover sums carry the tail from one call to the next, until Reset or Choose wipes them.
 */
#include "engine/module/CabinetConvolver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/dsp/Convolution.h"

namespace AudioEngine::VL2 {

CabinetConvolver::CabinetConvolver() : kernel_(dsp::MultiplyAddPlain) {
  for (float*& copy : copies_) {
    copy = blocks_.Allocate(kCopyLength, 16);
    if (!copy) throw std::bad_alloc();
  }
  // The 4 spare samples take the overrun of the last group: rounding up to fours can write 3
  // samples past ringLength_, and those never reach the output.
  ring_ = blocks_.Allocate(kMaxTaps + kLargestBlock + 4, 16);
  if (!ring_) throw std::bad_alloc();
  float unit[1024] = {1.0f};
  Choose(unit);
}

void CabinetConvolver::Choose(std::span<const float> response) {
  const int taps = static_cast<int>(std::min<std::size_t>(response.size(), kMaxTaps));
  // The copies' tails beyond the old response were zero and stay zero beyond the new one.
  const int clear = 4 * ((std::max(taps, taps_) + 6) / 4);
  for (int s = 0; s < 4; ++s) {
    std::fill(copies_[s], copies_[s] + std::min(clear, kCopyLength), 0.0f);
    if (taps > 0)
      std::memcpy(copies_[s] + s, response.data(), sizeof(float) * static_cast<std::size_t>(taps));
  }
  // An empty response becomes one zero tap, so the output is silence and the ring arithmetic still
  // holds.
  taps_ = std::max(taps, 1);
  // With room for the taps plus a whole piece, the tail of a piece's last frame cannot lap onto
  // its first frames, which are not read out yet.
  ringLength_ = taps_ + kLargestBlock;
  Reset();
}

void CabinetConvolver::SetFourWide(bool fourWide) {
  kernel_ = fourWide ? dsp::MultiplyAddSse : dsp::MultiplyAddPlain;
}

void CabinetConvolver::Reset() {
  std::fill(ring_, ring_ + kMaxTaps + kLargestBlock + 4, 0.0f);
  ringPosition_ = 0;
}

void CabinetConvolver::ProcessPiece(float* out, const float* in, int frames) {
  for (int i = 0; i < frames; ++i) {
    // Keeps the ring out of denormals.
    const float v = in[i] + 1e-18f;
    const int a = (i + ringPosition_) % ringLength_;
    const int s = a % 4;
    const int b = std::min(taps_, ringLength_ - a);
    kernel_(ring_ + a - s, copies_[s], 4 * ((b + s + 3) / 4), v);
    if (taps_ - b > 0) {
      // The taps that did not fit go on from the ring's start, read from the copy whose shift puts
      // tap b on a multiple of four. With 1024 taps the ring has 1280 places; at a = 1275, b is 5,
      // o is 8 and q is 3, and copies_[3][8] is tap 5.
      const int o = (b + 3) & ~3;
      const int q = o - b;
      kernel_(ring_, copies_[q] + o, 4 * ((taps_ - b + 3) / 4), v);
    }
  }
  const int first = std::min(frames, ringLength_ - ringPosition_);
  std::memcpy(out, ring_ + ringPosition_, sizeof(float) * static_cast<std::size_t>(first));
  // Places read out must go back to zero, since later tails add into them.
  std::fill(ring_ + ringPosition_, ring_ + ringPosition_ + first, 0.0f);
  if (frames > first) {
    std::memcpy(out + first, ring_, sizeof(float) * static_cast<std::size_t>(frames - first));
    std::fill(ring_, ring_ + (frames - first), 0.0f);
  }
  ringPosition_ = (ringPosition_ + frames) % ringLength_;
}

void CabinetConvolver::Process(float* out, const float* in, int frames) {
  while (frames > 0) {
    const int n = std::min(frames, kLargestBlock);
    ProcessPiece(out, in, n);
    out += n;
    in += n;
    frames -= n;
  }
}

}  // namespace AudioEngine::VL2
