/*
 * Sizes, aligns and frees the blocks that hold samples.
 */
#include "dsp/TAlignedStorage.h"

#include <cstdlib>

namespace TDSP {

float* AllocateSamples(size_t count) {
    if (count == 0) count = 1;
    size_t bytes = count * sizeof(float);
    // Dividing back exposes a product that wrapped.
    if (bytes / sizeof(float) != count) return nullptr;
    // aligned_alloc is given whole multiples of 64: 100 floats, 400 bytes, become 448.
    bytes = (bytes + kSampleAlignment - 1) & ~(kSampleAlignment - 1);
    return static_cast<float*>(std::aligned_alloc(kSampleAlignment, bytes));
}

void FreeSamples(float* samples) { std::free(samples); }

}  // namespace TDSP
