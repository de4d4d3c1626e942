#include "engine/models/stomps/LinearComb1.h"

#include <emmintrin.h>

#include "engine/framework/PlainLoop.h"

namespace AudioEngine {

LM_PLAIN_FUNCTION void LinearComb1Ramp(float* y, const float* x, std::uint32_t n, float offset,
                                       float from, float step) {
  LM_PLAIN_LOOP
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
  const __m128i four = _mm_set1_epi32(4);
  auto ramp = [&](std::uint32_t at, __m128i index) {
    const __m128 gain = _mm_add_ps(from4, _mm_mul_ps(step4, _mm_cvtepi32_ps(index)));
    _mm_storeu_ps(y + at, _mm_add_ps(o4, _mm_mul_ps(gain, _mm_loadu_ps(x + at))));
  };
  // Four groups a pass; each group's indices come from the pass's first by integer adds.
  __m128i index = _mm_setr_epi32(1, 2, 3, 4);
  std::uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i index4 = _mm_add_epi32(index, four);
    const __m128i index8 = _mm_add_epi32(index4, four);
    const __m128i index12 = _mm_add_epi32(index8, four);
    ramp(i, index);
    ramp(i + 4, index4);
    ramp(i + 8, index8);
    ramp(i + 12, index12);
    index = _mm_add_epi32(index12, four);
  }
  for (; i + 4 <= n; i += 4) {
    ramp(i, index);
    index = _mm_add_epi32(index, four);
  }
  for (; i < n; ++i) y[i] = offset + (from + step * static_cast<float>(i + 1)) * x[i];
}

}  // namespace AudioEngine
