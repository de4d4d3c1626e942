#pragma once
// The cabinet's time-domain FIR without latency, with all its memory reserved at construction
// for the longest response (2048 taps), so that choosing a new response is a copy: the audio
// thread may choose and process; only construction allocates.
//
// Each input sample, times the response, is scattered into an accumulation ring; output frame i
// already holds input sample i's contribution. The response is kept four times, shifted by 0 to
// 3 samples, so the four-wide kernel always works on aligned groups of four.

#include <span>

#include "engine/dsp/AlignedBlockList.h"

namespace AudioEngine::VL2 {

class CabinetConvolver {
 public:
  static constexpr int kMaxTaps = 2048;
  // Longer blocks run in pieces of this many frames.
  static constexpr int kLargestBlock = 256;

  // Starts with a unit impulse of 1024 taps (the signal passes unchanged). Throws
  // std::bad_alloc when memory runs out.
  CabinetConvolver();
  CabinetConvolver(const CabinetConvolver&) = delete;
  CabinetConvolver& operator=(const CabinetConvolver&) = delete;

  // Copies the response (at most kMaxTaps samples are taken) and clears the history.
  void Choose(std::span<const float> response);
  // true: the four-wide kernel; false: the scalar one.
  void SetFourWide(bool fourWide);
  void Process(float* out, const float* in, int frames);
  void Reset();
  int Taps() const { return taps_; }

 private:
  void ProcessPiece(float* out, const float* in, int frames);

  static constexpr int kCopyLength = 4 * ((kMaxTaps + 6) / 4);

  AlignedBlockList blocks_;
  float* copies_[4] = {};
  float* ring_ = nullptr;
  int taps_ = 0;
  int ringLength_ = 0;
  int ringPosition_ = 0;
  void (*kernel_)(float*, const float*, int, float);
};

}  // namespace AudioEngine::VL2
