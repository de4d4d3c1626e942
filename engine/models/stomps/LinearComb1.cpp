#include "engine/models/stomps/LinearComb1.h"

#include <emmintrin.h>

namespace AudioEngine {

void LinearComb1Ramp(float* y, const float* x, std::uint32_t n, float offset, float from,
                     float step) {
  for (std::uint32_t i = 0; i < n; ++i)
    y[i] = offset + (from + step * static_cast<float>(i + 1)) * x[i];
}

// The sample index converts exactly (slices are far shorter than 2^24 frames), so each lane
// rounds as the plain loop does.
void LinearComb1RampSse(float* y, const float* x, std::uint32_t n, float offset, float from,
                        float step) {
  const __m128 o4 = _mm_set1_ps(offset);
  const __m128 from4 = _mm_set1_ps(from);
  const __m128 step4 = _mm_set1_ps(step);
  __m128i index = _mm_setr_epi32(1, 2, 3, 4);
  const __m128i four = _mm_set1_epi32(4);
  std::uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 gain = _mm_add_ps(from4, _mm_mul_ps(step4, _mm_cvtepi32_ps(index)));
    _mm_storeu_ps(y + i, _mm_add_ps(o4, _mm_mul_ps(gain, _mm_loadu_ps(x + i))));
    index = _mm_add_epi32(index, four);
  }
  for (; i < n; ++i) y[i] = offset + (from + step * static_cast<float>(i + 1)) * x[i];
}

}  // namespace AudioEngine
