/*
 * Copies audio blocks for the pass-through modules and does the mixing and scaling arithmetic for
 * gains and mixers. The modules look up their ports by name in BindPorts, so that has to run
 * before ProcessScalar uses the pointers. The kernels hold no state: LinearComb2 hands them its
 * buffers and gains for one slice, and the SSE mixer finishes its last samples in the scalar one.
 */
#include "engine/framework/ServiceModules.h"

#include <cstring>

#include <immintrin.h>

#include "engine/framework/PlainLoop.h"

namespace AudioEngine {

void Empty::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void Empty::ProcessScalar() {
  const std::uint32_t n = CurrentFrames();
  float* out = out_->GetData();
  const float* in = in_->GetData();
  // When Out shares In's buffer the pointers are equal and no copy is made; memmove also allows a
  // partial overlap.
  if (n && out != in) std::memmove(out, in, n * sizeof(float));
}

void EmptyStereo::CreateInputs() {
  AddInput(Port("InL", ""), "InL");
  AddInput(Port("InR", ""), "InR");
}
void EmptyStereo::CreateOutputsBuffered() {
  const auto frames = static_cast<std::uint32_t>(blockSize_);
  AddBufferedOutput(OutputBuffered(frames, "OutL", ""));
  AddBufferedOutput(OutputBuffered(frames, "OutR", ""));
}
void EmptyStereo::BindPorts() {
  inL_ = FindInput("InL");
  inR_ = FindInput("InR");
  outL_ = FindOutput("OutL");
  outR_ = FindOutput("OutR");
}
void EmptyStereo::ProcessScalar() {
  const std::uint32_t n = CurrentFrames();
  if (n == 0) return;
  std::memmove(outL_->GetData(), inL_->GetData(), n * sizeof(float));
  std::memmove(outR_->GetData(), inR_->GetData(), n * sizeof(float));
}

namespace {

float ServiceFlush(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // Infinity and NaN have all exponent bits set, so they pass unchanged; 1e-39f and -0.0f both
  // become +0.
  return (bits & 0x7f800000u) == 0 ? 0.0f : x;
}

__m128 ServiceFlush4(__m128 x) {
  const __m128i exponent = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7f800000));
  const __m128i zeroExponent = _mm_cmpeq_epi32(exponent, _mm_setzero_si128());
  // A lane whose exponent is zero has an all-ones mask, which clears it to +0; the other lanes
  // keep their bits.
  return _mm_andnot_ps(_mm_castsi128_ps(zeroExponent), x);
}

}  // namespace

LM_PLAIN_FUNCTION void MixFlushedScalar(float* out, const float* in1, const float* in2,
                                        std::uint32_t n, float a1, float a2) {
  LM_PLAIN_LOOP
  for (std::uint32_t i = 0; i < n; ++i)
    out[i] = ServiceFlush(ServiceFlush(a1 * in1[i]) + ServiceFlush(a2 * in2[i]));
}

void MixFlushedSse(float* out, const float* in1, const float* in2, std::uint32_t n, float a1,
                   float a2) {
  const __m128 g1 = _mm_set1_ps(a1);
  const __m128 g2 = _mm_set1_ps(a2);
  // Both inputs are loaded before the store, so out may equal in1 or in2, but a buffer shifted by
  // a few samples would read values already overwritten.
  auto mix = [&](std::uint32_t at) {
    const __m128 p1 = ServiceFlush4(_mm_mul_ps(g1, _mm_loadu_ps(in1 + at)));
    const __m128 p2 = ServiceFlush4(_mm_mul_ps(g2, _mm_loadu_ps(in2 + at)));
    _mm_storeu_ps(out + at, ServiceFlush4(_mm_add_ps(p1, p2)));
  };
  // Four groups a pass, so the loop's own count and branch are spread over sixteen samples.
  std::uint32_t i = 0;
  // For n = 23 this runs once, the loop of four once at i = 16, and the scalar call mixes the last
  // 3 samples from i = 20.
  for (; i + 16 <= n; i += 16) {
    mix(i);
    mix(i + 4);
    mix(i + 8);
    mix(i + 12);
  }
  for (; i + 4 <= n; i += 4) mix(i);
  MixFlushedScalar(out + i, in1 + i, in2 + i, n - i, a1, a2);
}

void ScaleFlushedSse(float* out, const float* in, std::uint32_t n, float gain) {
  // The gain is flushed once for the whole block; the products are stored as they come, unlike in
  // the mixer.
  const float g = ServiceFlush(gain);
  const __m128 g4 = _mm_set1_ps(g);
  auto scale = [&](std::uint32_t at) {
    _mm_storeu_ps(out + at, _mm_mul_ps(ServiceFlush4(_mm_loadu_ps(in + at)), g4));
  };
  std::uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    scale(i);
    scale(i + 4);
    scale(i + 8);
    scale(i + 12);
  }
  for (; i + 4 <= n; i += 4) scale(i);
  for (; i < n; ++i) out[i] = ServiceFlush(in[i]) * g;
}

}  // namespace AudioEngine
