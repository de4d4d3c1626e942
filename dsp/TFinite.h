#pragma once
// Checks for samples that are not finite (NaN, infinities). A recursive filter, a delay line or a
// reverb that takes in one such sample holds it for good, so the places where samples enter the
// program (the device's input) and the effects' outputs check every block. The checks look at
// the exponent bits only, so they vectorise and cost about one pass of integer operations.
#include <cstdint>
#include <cstring>

namespace TDSP {

inline bool AllFinite(const float* a, uint32_t n) {
    uint32_t bad = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, a + i, sizeof bits);
        bad |= uint32_t((bits & 0x7f800000u) == 0x7f800000u);
    }
    return bad == 0;
}

// Replaces every sample that is not finite by 0; answers how many there were.
inline uint32_t ZeroNonFinite(float* a, uint32_t n) {
    if (AllFinite(a, n)) return 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, a + i, sizeof bits);
        if ((bits & 0x7f800000u) == 0x7f800000u) {
            a[i] = 0.0f;
            ++count;
        }
    }
    return count;
}

}  // namespace TDSP
