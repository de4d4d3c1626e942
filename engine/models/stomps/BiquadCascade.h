#pragma once
// Up to eight biquad sections in series, run as one pipeline. The four-wide routine keeps one
// section per SSE lane (two registers) and advances every section by one sample per step:
// section k works on sample t - k, fed with what section k - 1 produced one step earlier, so the
// sections' recurrences overlap instead of running one after the other. The scalar routine runs
// section after section over the slice. Both compute each section's sample with the same
// operations in the same order, so their outputs agree bit for bit.
//
// Each sample is y = flush(b0 x + ((b1 x1 + b2 x2) - (a1 y1 + a2 y2))). A section whose
// numerator equals its denominator (a peaking band at 0 dB: b0 = 1, b1 = a1, b2 = a2) with a
// settled history (x1 = y1, x2 = y2) adds an exact zero, so it passes its input bit for bit;
// after a move to 0 dB its leftover ringing decays until the history settles by itself, without
// a jump.
//
// Threads: one thread at a time (the audio thread). No allocation.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/models/stomps/BiquadFilter.h"

namespace AudioEngine {

class BiquadCascade {
 public:
  static constexpr std::size_t kMaxSections = 8;
  using Coefficients = BiquadFilterDetails::CoeffsZ<float>;

  // 1 to kMaxSections sections (clamped), each an exact pass with a cleared history.
  explicit BiquadCascade(std::size_t sections);

  std::size_t Sections() const { return sections_; }
  // The history stays, so a change acts from the next sample. A section out of range is ignored.
  void SetCoefficients(std::size_t section, const Coefficients& coefficients);
  Coefficients GetCoefficients(std::size_t section) const;
  void ClearHistory();

  // `in` and `out` may be the same buffer.
  void RunScalar(const float* in, float* out, std::uint32_t frames);
  void RunSse(const float* in, float* out, std::uint32_t frames);

  struct Lanes {
    alignas(16) std::array<float, kMaxSections> b0, b1, b2, a1, a2;
    alignas(16) std::array<float, kMaxSections> x1, x2, y1, y2;
  };

 private:
  std::size_t sections_;
  Lanes lanes_;
};

}  // namespace AudioEngine
