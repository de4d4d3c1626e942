#pragma once
// The one allocator of sample storage for both buffer families: 64-byte aligned blocks, so the
// SIMD loops and the FFT plans can rely on aligned vectors at the start of every buffer.

#include <cstddef>
#include <cstdint>

namespace TDSP {

constexpr size_t kSampleAlignment = 64;

// count floats, aligned; null when the memory is not there (never throws).
float* AllocateSamples(size_t count);
void FreeSamples(float* samples);

// Smallest multiple of 4 not below size: the capacity rule of every buffer.
inline uint32_t RoundUpToFour(uint32_t size) { return (size + 3u) & ~3u; }

}  // namespace TDSP
