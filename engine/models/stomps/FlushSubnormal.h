#pragma once
// The engine's denormal rule: a sample whose exponent field is zero (zero or subnormal) becomes
// +0. Tested on the bits, so it holds whatever the host's floating-point mode is.

#include <bit>
#include <cstdint>

namespace AudioEngine {

inline float FlushSubnormal(float value) {
  return (std::bit_cast<std::uint32_t>(value) & 0x7F800000u) ? value : 0.0f;
}

inline double FlushSubnormal(double value) {
  return (std::bit_cast<std::uint64_t>(value) & 0x7FF0000000000000ull) ? value : 0.0;
}

}  // namespace AudioEngine
