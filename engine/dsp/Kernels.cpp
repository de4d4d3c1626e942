/*
 * Provides the audio sample loops (gain, ramp, add, deinterleave, convert) in a portable form and
 * an SSE form, and picks one form at run time. Callers go through a table of replaceable kernels
 * that starts on the portable loops. SelectKernels reads the processor once per process, swaps the
 * table, fills the noise buffer and then publishes the feature word. An SSE loop handles the whole
 * steps of a buffer and hands the remainder to the portable loop of the same name. Around the
 * kernels sit the debug sink, a shared random state, 16-byte aligned memory and a lock that counts
 * its holds.
 */
#include "engine/dsp/Kernels.h"

#include "platform/cpu/Cpu.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE__)
#include <xmmintrin.h>
#define LM_HAVE_SSE 1
#endif

namespace utils {

// ---------------------------------------------------------------------------------------------
// Generic kernels: groups of 4 samples (or frames), then the rest one at a time.
namespace generic {

// The count is in samples, not frames, and the buffers are interleaved left, right. A group of 4
// therefore holds two whole frames.
void MixAddStereoGains(float* dst, const float* src, float gL, float gR, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    dst[i] += src[i] * gL;
    dst[i + 1] += src[i + 1] * gR;
    dst[i + 2] += src[i + 2] * gL;
    dst[i + 3] += src[i + 3] * gR;
  }
  // The groups stop at a multiple of 4, so the parity of i still tells the channel. With count 6,
  // samples 0 to 3 go in one group, then 4 takes gL and 5 takes gR.
  for (; i < count; ++i) dst[i] += src[i] * ((i & 1) ? gR : gL);
}

// The gain is used before it is stepped: frame 0 gets g and the last frame gets g + (frames - 1) *
// step. With g 0, step 0.25 and 4 frames the gains are 0, 0.25, 0.5 and 0.75. The end value is not
// returned, so a caller that goes on with the ramp must work out g + frames * step itself.
void MixAddRamp(float* dst, const float* src, float g, float step, int frames, int channels) {
  if (channels == 1) {
    for (int i = 0; i < frames; ++i, g += step) dst[i] += src[i] * g;
  } else {
    // Any channel count other than 1 is handled as interleaved stereo. The gain steps once per
    // frame, so both channels of a frame get the same value.
    for (int j = 0; j < frames; ++j, g += step) {
      dst[2 * j] += src[2 * j] * g;
      dst[2 * j + 1] += src[2 * j + 1] * g;
    }
  }
}

// The destination is twice as long as the source. The two must not share memory, since writing
// frame j would overwrite source samples that are still to be read.
void MixAddMonoToStereoRamp(float* dst, const float* src, float g, float step, int frames) {
  for (int j = 0; j < frames; ++j, g += step) {
    const float v = src[j] * g;
    dst[2 * j] += v;
    dst[2 * j + 1] += v;
  }
}

// The moving gain g fades both channels together while gL and gR stay fixed, so the left to right
// balance holds through the fade.
void MixAddRampStereoGains(float* dst, const float* src, float g, float step, int frames, float gL,
                           float gR) {
  for (int j = 0; j < frames; ++j, g += step) {
    dst[2 * j] += src[2 * j] * g * gL;
    dst[2 * j + 1] += src[2 * j + 1] * g * gR;
  }
}

void MixAddMonoToStereoRampGains(float* dst, const float* src, float g, float step, int frames,
                                 float gL, float gR) {
  for (int j = 0; j < frames; ++j, g += step) {
    dst[2 * j] += src[j] * g * gL;
    dst[2 * j + 1] += src[j] * g * gR;
  }
}

void ScaleRamp(float* buf, float g, float step, int frames, int channels) {
  if (channels == 1) {
    for (int i = 0; i < frames; ++i, g += step) buf[i] *= g;
  } else {
    for (int j = 0; j < frames; ++j, g += step) {
      buf[2 * j] *= g;
      buf[2 * j + 1] *= g;
    }
  }
}

// The channels ramp separately, so a pan can move while the level changes. As in the other ramps,
// frame 0 gets the start gains unstepped.
void ScaleRampStereo(float* buf, float gL, float stepL, float gR, float stepR, int frames) {
  for (int j = 0; j < frames; ++j) {
    buf[2 * j] *= gL;
    buf[2 * j + 1] *= gR;
    gL += stepL;
    gR += stepR;
  }
}

void Add(float* dst, const float* src, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    dst[i] += src[i];
    dst[i + 1] += src[i + 1];
    dst[i + 2] += src[i + 2];
    dst[i + 3] += src[i + 3];
  }
  for (; i < count; ++i) dst[i] += src[i];
}

void AddMonoToStereo(float* dst, const float* src, int frames) {
  for (int j = 0; j < frames; ++j) {
    dst[2 * j] += src[j];
    dst[2 * j + 1] += src[j];
  }
}

void MixAddMonoToStereoGains(float* dst, const float* src, int frames, float gL, float gR) {
  for (int j = 0; j < frames; ++j) {
    dst[2 * j] += src[j] * gL;
    dst[2 * j + 1] += src[j] * gR;
  }
}

void LerpToward(float* dst, const float* src, int count, float x) {
  for (int i = 0; i < count; ++i) dst[i] += (src[i] - dst[i]) * x;
}

// The old dst is an input as well as the output, so it must hold valid samples even when wd is 0:
// a NaN there would stay NaN.
void WeightedSum(float* dst, const float* src, int count, float ws, float wd) {
  for (int i = 0; i < count; ++i) dst[i] = src[i] * ws + dst[i] * wd;
}

void ScaleStereo(float* buf, float gL, float gR, int count) {
  for (int i = 0; i < count; ++i) buf[i] *= (i & 1) ? gR : gL;
}

void CopyScaledStereo(float* dst, const float* src, float gL, float gR, int count) {
  for (int i = 0; i < count; ++i) dst[i] = src[i] * ((i & 1) ? gR : gL);
}

// lr holds two separate channel pointers, while count is in interleaved samples. Each channel
// receives count / 2 values, and an odd last sample has no partner and is left out by the loop
// test.
void DeinterleaveAdd(float* const* lr, const float* src, float gL, float gR, int count) {
  float* left = lr[0];
  float* right = lr[1];
  for (int j = 0; 2 * j + 1 < count; ++j) {
    left[j] += src[2 * j] * gL;
    right[j] += src[2 * j + 1] * gR;
  }
}

// Same walk as DeinterleaveAdd, but it overwrites the channels, so their former content does not
// matter.
void DeinterleaveScaled(float* const* lr, const float* src, float gL, float gR, int count) {
  float* left = lr[0];
  float* right = lr[1];
  for (int j = 0; 2 * j + 1 < count; ++j) {
    left[j] = src[2 * j] * gL;
    right[j] = src[2 * j + 1] * gR;
  }
}

// On entry dst holds 32-bit integers in the storage of floats, and on return it holds real floats.
// Running it twice over the same buffer would read float bits as integers.
void MixIntToFloat(float* dst, const int32_t* src, int count, float gA, float gB) {
  // Folding the division by 32768 into the gains leaves one multiplication per input. With src
  // 16384, an integer -8192 in dst, gA 1 and gB 0.5, the result is 0.5 - 0.125 = 0.375.
  const float a = gA / 32768.0f;
  const float b = gB / 32768.0f;
  for (int i = 0; i < count; ++i) {
    // The bits must be taken as they are. A numeric cast would convert the float value that those
    // bits happen to spell.
    const int32_t d = std::bit_cast<int32_t>(dst[i]);
    dst[i] = static_cast<float>(src[i]) * a + static_cast<float>(d) * b;
  }
}

void IntToFloat(float* dst, const int32_t* src, int count) {
  for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) * (1.0f / 32768.0f);
}

// dst may be the same pointer as a or b, because each element is read before it is written. A
// shifted overlap would read results already stored.
void Subtract(float* dst, const float* a, const float* b, int count) {
  for (int i = 0; i < count; ++i) dst[i] = a[i] - b[i];
}

void Multiply(float* dst, const float* a, const float* b, int count) {
  for (int i = 0; i < count; ++i) dst[i] = a[i] * b[i];
}

// There is one gain per frame, so gains has half as many values as src.
void MultiplyStereoByMono(float* dst, const float* src, const float* gains, int frames) {
  for (int j = 0; j < frames; ++j) {
    dst[2 * j] = src[2 * j] * gains[j];
    dst[2 * j + 1] = src[2 * j + 1] * gains[j];
  }
}

// An input of 0 gives 1 and an input of 3 gives 0.25. An input of -1 has no finite result.
void ReciprocalOnePlus(float* buf, int count) {
  for (int i = 0; i < count; ++i) buf[i] = 1.0f / (1.0f + buf[i]);
}

}  // namespace generic

const KernelSet& GenericKernels() {
  // The entries are matched to the KernelSet fields by position, so this list must follow the
  // order of the struct. Some neighbours share a signature, such as Subtract and Multiply, and the
  // compiler would accept them swapped.
  static const KernelSet set = {
      generic::MixAddStereoGains,
      generic::MixAddRamp,
      generic::MixAddMonoToStereoRamp,
      generic::MixAddRampStereoGains,
      generic::MixAddMonoToStereoRampGains,
      generic::ScaleRamp,
      generic::ScaleRampStereo,
      generic::Add,
      generic::AddMonoToStereo,
      generic::MixAddMonoToStereoGains,
      generic::LerpToward,
      generic::WeightedSum,
      generic::ScaleStereo,
      generic::CopyScaledStereo,
      generic::DeinterleaveAdd,
      generic::DeinterleaveScaled,
      generic::MixIntToFloat,
      generic::IntToFloat,
      generic::Subtract,
      generic::Multiply,
      generic::MultiplyStereoByMono,
      generic::ReciprocalOnePlus,
  };
  return set;
}

// ---------------------------------------------------------------------------------------------
// SSE kernels: aligned 4-float vectors, 8 samples (or 4 stereo frames) a step; the rest of a
// count that is not a whole number of steps goes through the generic code.
#if LM_HAVE_SSE
namespace sse {

// The load and the store both need a 16-byte aligned address and fault on any other. Buffers given
// to the SSE kernels must therefore start on such a boundary, apart from the few read or written
// with unaligned calls. The loops advance by whole vectors, which keeps the alignment.
inline __m128 Ld(const float* p) { return _mm_load_ps(p); }
inline void St(float* p, __m128 v) { _mm_store_ps(p, v); }
inline void Prefetch(const float* p) {
  // Asks for data 8 floats ahead, which is the next step of the loop. A prefetch is a hint and
  // does not fault when the address lies past the end of src.
  _mm_prefetch(reinterpret_cast<const char*>(p + 8), _MM_HINT_T0);
}

void MixAddStereoGains(float* dst, const float* src, float gL, float gR, int count) {
  const __m128 g = _mm_setr_ps(gL, gR, gL, gR);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    Prefetch(src + i);
    St(dst + i, _mm_add_ps(Ld(dst + i), _mm_mul_ps(Ld(src + i), g)));
    St(dst + i + 4, _mm_add_ps(Ld(dst + i + 4), _mm_mul_ps(Ld(src + i + 4), g)));
  }
  // i is a multiple of 8 here, so the remainder starts on a left sample and the portable loop can
  // count its parity from 0 again. When nothing is left, the count is 0 and the call does nothing.
  generic::MixAddStereoGains(dst + i, src + i, gL, gR, count - i);
}

void MixAddRamp(float* dst, const float* src, float g, float step, int frames, int channels) {
  int j = 0;
  if (channels == 1) {
    // The four lanes hold the gains of four successive frames, so one vector step has to move
    // every lane by 4 * step. The loop does this twice per pass, once for each half of the 8
    // samples.
    __m128 gv = _mm_setr_ps(g, g + step, g + 2 * step, g + 3 * step);
    const __m128 inc = _mm_set1_ps(4 * step);
    for (; j + 8 <= frames; j += 8) {
      St(dst + j, _mm_add_ps(Ld(dst + j), _mm_mul_ps(Ld(src + j), gv)));
      gv = _mm_add_ps(gv, inc);
      St(dst + j + 4, _mm_add_ps(Ld(dst + j + 4), _mm_mul_ps(Ld(src + j + 4), gv)));
      gv = _mm_add_ps(gv, inc);
    }
    // The remainder restarts the ramp at frame j from the original g. For 11 frames the loop
    // covers 8 and the last 3 begin at g + 8 * step.
    generic::MixAddRamp(dst + j, src + j, g + step * j, step, frames - j, 1);
  } else {
    // Each gain appears twice because a vector holds two interleaved frames. g0 serves frames 0
    // and 1 of a step and g1 serves frames 2 and 3, and both then move on by four frames.
    __m128 g0 = _mm_setr_ps(g, g, g + step, g + step);
    __m128 g1 = _mm_setr_ps(g + 2 * step, g + 2 * step, g + 3 * step, g + 3 * step);
    const __m128 inc = _mm_set1_ps(4 * step);
    for (; j + 4 <= frames; j += 4) {
      float* d = dst + 2 * j;
      const float* s = src + 2 * j;
      St(d, _mm_add_ps(Ld(d), _mm_mul_ps(Ld(s), g0)));
      St(d + 4, _mm_add_ps(Ld(d + 4), _mm_mul_ps(Ld(s + 4), g1)));
      g0 = _mm_add_ps(g0, inc);
      g1 = _mm_add_ps(g1, inc);
    }
    generic::MixAddRamp(dst + 2 * j, src + 2 * j, g + step * j, step, frames - j, 2);
  }
}

// Mono source to stereo: 8 source frames a step.
void MixAddMonoToStereoRampGains(float* dst, const float* src, float g, float step, int frames,
                                 float gL, float gR) {
  // The fixed channel gains are kept in a vector of their own, since after widening each vector
  // holds left, right, left, right.
  const __m128 lr = _mm_setr_ps(gL, gR, gL, gR);
  __m128 gv = _mm_setr_ps(g, g + step, g + 2 * step, g + 3 * step);
  const __m128 inc = _mm_set1_ps(4 * step);
  int j = 0;
  for (; j + 8 <= frames; j += 8) {
    // Each half reads 4 mono samples and writes 8 stereo ones. The destination offset is therefore
    // twice the source offset, and gv steps once per half.
    for (int h = 0; h < 2; ++h) {
      // The ramp is applied while the samples are still mono, so one multiplication serves both
      // channels before the unpacking doubles them.
      const __m128 s = _mm_mul_ps(Ld(src + j + 4 * h), gv);
      const __m128 lo = _mm_unpacklo_ps(s, s);  // s0 s0 s1 s1
      const __m128 hi = _mm_unpackhi_ps(s, s);  // s2 s2 s3 s3
      float* d = dst + 2 * (j + 4 * h);
      St(d, _mm_add_ps(Ld(d), _mm_mul_ps(lo, lr)));
      St(d + 4, _mm_add_ps(Ld(d + 4), _mm_mul_ps(hi, lr)));
      gv = _mm_add_ps(gv, inc);
    }
  }
  generic::MixAddMonoToStereoRampGains(dst + 2 * j, src + j, g + step * j, step, frames - j, gL,
                                       gR);
}

void MixAddMonoToStereoRamp(float* dst, const float* src, float g, float step, int frames) {
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 gv = _mm_setr_ps(g, g + step, g + 2 * step, g + 3 * step);
  const __m128 inc = _mm_set1_ps(4 * step);
  int j = 0;
  for (; j + 8 <= frames; j += 8) {
    for (int h = 0; h < 2; ++h) {
      const __m128 s = _mm_mul_ps(Ld(src + j + 4 * h), gv);
      float* d = dst + 2 * (j + 4 * h);
      St(d, _mm_add_ps(Ld(d), _mm_mul_ps(_mm_unpacklo_ps(s, s), one)));
      St(d + 4, _mm_add_ps(Ld(d + 4), _mm_mul_ps(_mm_unpackhi_ps(s, s), one)));
      gv = _mm_add_ps(gv, inc);
    }
  }
  generic::MixAddMonoToStereoRamp(dst + 2 * j, src + j, g + step * j, step, frames - j);
}

void MixAddRampStereoGains(float* dst, const float* src, float g, float step, int frames, float gL,
                           float gR) {
  const __m128 lr = _mm_setr_ps(gL, gR, gL, gR);
  __m128 g0 = _mm_setr_ps(g, g, g + step, g + step);
  __m128 g1 = _mm_setr_ps(g + 2 * step, g + 2 * step, g + 3 * step, g + 3 * step);
  const __m128 inc = _mm_set1_ps(4 * step);
  int j = 0;
  for (; j + 4 <= frames; j += 4) {
    float* d = dst + 2 * j;
    const float* s = src + 2 * j;
    St(d, _mm_add_ps(Ld(d), _mm_mul_ps(_mm_mul_ps(Ld(s), g0), lr)));
    // The product is formed in the same order as in the portable loop: sample by ramp first, then
    // by channel gain.
    St(d + 4, _mm_add_ps(Ld(d + 4), _mm_mul_ps(_mm_mul_ps(Ld(s + 4), g1), lr)));
    g0 = _mm_add_ps(g0, inc);
    g1 = _mm_add_ps(g1, inc);
  }
  generic::MixAddRampStereoGains(dst + 2 * j, src + 2 * j, g + step * j, step, frames - j, gL, gR);
}

void ScaleRamp(float* buf, float g, float step, int frames, int channels) {
  int j = 0;
  if (channels == 1) {
    __m128 gv = _mm_setr_ps(g, g + step, g + 2 * step, g + 3 * step);
    const __m128 inc = _mm_set1_ps(4 * step);
    for (; j + 8 <= frames; j += 8) {
      St(buf + j, _mm_mul_ps(Ld(buf + j), gv));
      gv = _mm_add_ps(gv, inc);
      St(buf + j + 4, _mm_mul_ps(Ld(buf + j + 4), gv));
      gv = _mm_add_ps(gv, inc);
    }
    generic::ScaleRamp(buf + j, g + step * j, step, frames - j, 1);
  } else {
    __m128 g0 = _mm_setr_ps(g, g, g + step, g + step);
    __m128 g1 = _mm_setr_ps(g + 2 * step, g + 2 * step, g + 3 * step, g + 3 * step);
    const __m128 inc = _mm_set1_ps(4 * step);
    for (; j + 4 <= frames; j += 4) {
      float* d = buf + 2 * j;
      St(d, _mm_mul_ps(Ld(d), g0));
      St(d + 4, _mm_mul_ps(Ld(d + 4), g1));
      g0 = _mm_add_ps(g0, inc);
      g1 = _mm_add_ps(g1, inc);
    }
    generic::ScaleRamp(buf + 2 * j, g + step * j, step, frames - j, 2);
  }
}

void ScaleRampStereo(float* buf, float gL, float stepL, float gR, float stepR, int frames) {
  // The lanes alternate left and right, so each vector carries both ramps for two frames. The
  // increment alternates the same way, or one channel would drift with the other's slope.
  __m128 g0 = _mm_setr_ps(gL, gR, gL + stepL, gR + stepR);
  __m128 g1 = _mm_setr_ps(gL + 2 * stepL, gR + 2 * stepR, gL + 3 * stepL, gR + 3 * stepR);
  const __m128 inc = _mm_setr_ps(4 * stepL, 4 * stepR, 4 * stepL, 4 * stepR);
  int j = 0;
  for (; j + 4 <= frames; j += 4) {
    float* d = buf + 2 * j;
    St(d, _mm_mul_ps(Ld(d), g0));
    St(d + 4, _mm_mul_ps(Ld(d + 4), g1));
    g0 = _mm_add_ps(g0, inc);
    g1 = _mm_add_ps(g1, inc);
  }
  generic::ScaleRampStereo(buf + 2 * j, gL + stepL * j, stepL, gR + stepR * j, stepR, frames - j);
}

void Add(float* dst, const float* src, int count) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    Prefetch(src + i);
    St(dst + i, _mm_add_ps(Ld(dst + i), Ld(src + i)));
    St(dst + i + 4, _mm_add_ps(Ld(dst + i + 4), Ld(src + i + 4)));
  }
  generic::Add(dst + i, src + i, count - i);
}

void AddMonoToStereo(float* dst, const float* src, int frames) {
  int j = 0;
  for (; j + 8 <= frames; j += 8) {
    for (int h = 0; h < 2; ++h) {
      const __m128 s = Ld(src + j + 4 * h);
      float* d = dst + 2 * (j + 4 * h);
      St(d, _mm_add_ps(Ld(d), _mm_unpacklo_ps(s, s)));
      St(d + 4, _mm_add_ps(Ld(d + 4), _mm_unpackhi_ps(s, s)));
    }
  }
  generic::AddMonoToStereo(dst + 2 * j, src + j, frames - j);
}

void MixAddMonoToStereoGains(float* dst, const float* src, int frames, float gL, float gR) {
  const __m128 lr = _mm_setr_ps(gL, gR, gL, gR);
  int j = 0;
  for (; j + 8 <= frames; j += 8) {
    for (int h = 0; h < 2; ++h) {
      const __m128 s = Ld(src + j + 4 * h);
      float* d = dst + 2 * (j + 4 * h);
      St(d, _mm_add_ps(Ld(d), _mm_mul_ps(_mm_unpacklo_ps(s, s), lr)));
      St(d + 4, _mm_add_ps(Ld(d + 4), _mm_mul_ps(_mm_unpackhi_ps(s, s), lr)));
    }
  }
  generic::MixAddMonoToStereoGains(dst + 2 * j, src + j, frames - j, gL, gR);
}

void LerpToward(float* dst, const float* src, int count, float x) {
  const __m128 xv = _mm_set1_ps(x);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    for (int h = 0; h < 8; h += 4) {
      // The old value is loaded once and used for both the difference and the sum, before the
      // store replaces it.
      const __m128 d = Ld(dst + i + h);
      St(dst + i + h, _mm_add_ps(d, _mm_mul_ps(_mm_sub_ps(Ld(src + i + h), d), xv)));
    }
  }
  generic::LerpToward(dst + i, src + i, count - i, x);
}

void WeightedSum(float* dst, const float* src, int count, float ws, float wd) {
  const __m128 a = _mm_set1_ps(ws);
  const __m128 b = _mm_set1_ps(wd);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    for (int h = 0; h < 8; h += 4)
      St(dst + i + h, _mm_add_ps(_mm_mul_ps(Ld(src + i + h), a), _mm_mul_ps(Ld(dst + i + h), b)));
  }
  generic::WeightedSum(dst + i, src + i, count - i, ws, wd);
}

void ScaleStereo(float* buf, float gL, float gR, int count) {
  const __m128 g = _mm_setr_ps(gL, gR, gL, gR);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    St(buf + i, _mm_mul_ps(Ld(buf + i), g));
    St(buf + i + 4, _mm_mul_ps(Ld(buf + i + 4), g));
  }
  generic::ScaleStereo(buf + i, gL, gR, count - i);
}

void CopyScaledStereo(float* dst, const float* src, float gL, float gR, int count) {
  const __m128 g = _mm_setr_ps(gL, gR, gL, gR);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    St(dst + i, _mm_mul_ps(Ld(src + i), g));
    St(dst + i + 4, _mm_mul_ps(Ld(src + i + 4), g));
  }
  generic::CopyScaledStereo(dst + i, src + i, gL, gR, count - i);
}

// 8 source samples (4 frames) a step; the mono outputs are written with unaligned stores since
// frame j of the source lands at index j / 2 of each channel.
template <bool kAdd>
void Deinterleave(float* const* lr, const float* src, float gL, float gR, int count) {
  float* left = lr[0];
  float* right = lr[1];
  const __m128 vl = _mm_set1_ps(gL);
  const __m128 vr = _mm_set1_ps(gR);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128 a = Ld(src + i);
    const __m128 b = Ld(src + i + 4);
    // With a as L0 R0 L1 R1 and b as L2 R2 L3 R3, this shuffle picks the even lanes and gives L0
    // L1 L2 L3. The next one picks the odd lanes for the right channel.
    const __m128 l = _mm_mul_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), vl);
    const __m128 r = _mm_mul_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), vr);
    float* ld = left + i / 2;
    float* rd = right + i / 2;
    if constexpr (kAdd) {
      _mm_storeu_ps(ld, _mm_add_ps(_mm_loadu_ps(ld), l));
      _mm_storeu_ps(rd, _mm_add_ps(_mm_loadu_ps(rd), r));
    } else {
      _mm_storeu_ps(ld, l);
      _mm_storeu_ps(rd, r);
    }
  }
  // The portable functions take an array of channel pointers, so the advanced pair is rebuilt
  // here. Each channel has moved half as far as the source: with count 10, the last frame is read
  // at src + 8 and lands at index 4.
  float* rest[2] = {left + i / 2, right + i / 2};
  if constexpr (kAdd)
    generic::DeinterleaveAdd(rest, src + i, gL, gR, count - i);
  else
    generic::DeinterleaveScaled(rest, src + i, gL, gR, count - i);
}
void DeinterleaveAdd(float* const* lr, const float* src, float gL, float gR, int count) {
  Deinterleave<true>(lr, src, gL, gR, count);
}
void DeinterleaveScaled(float* const* lr, const float* src, float gL, float gR, int count) {
  Deinterleave<false>(lr, src, gL, gR, count);
}

void MixIntToFloat(float* dst, const int32_t* src, int count, float gA, float gB) {
  const __m128 a = _mm_set1_ps(gA / 32768.0f);
  const __m128 b = _mm_set1_ps(gB / 32768.0f);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    for (int h = 0; h < 8; h += 4) {
      const __m128 s =
          _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(src + i + h)));
      // dst is loaded as integers, just as the portable loop reinterprets it, and is then
      // overwritten with floats. A vector must be read before its own store, and the remainder
      // from i onward is still integers when the portable loop takes over.
      const __m128 d =
          _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(dst + i + h)));
      St(dst + i + h, _mm_add_ps(_mm_mul_ps(s, a), _mm_mul_ps(d, b)));
    }
  }
  generic::MixIntToFloat(dst + i, src + i, count - i, gA, gB);
}

void IntToFloat(float* dst, const int32_t* src, int count) {
  const __m128 k = _mm_set1_ps(1.0f / 32768.0f);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    for (int h = 0; h < 8; h += 4)
      St(dst + i + h,
         _mm_mul_ps(_mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(src + i + h))),
                    k));
  }
  generic::IntToFloat(dst + i, src + i, count - i);
}

void Subtract(float* dst, const float* a, const float* b, int count) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    St(dst + i, _mm_sub_ps(Ld(a + i), Ld(b + i)));
    St(dst + i + 4, _mm_sub_ps(Ld(a + i + 4), Ld(b + i + 4)));
  }
  generic::Subtract(dst + i, a + i, b + i, count - i);
}

void Multiply(float* dst, const float* a, const float* b, int count) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    St(dst + i, _mm_mul_ps(Ld(a + i), Ld(b + i)));
    St(dst + i + 4, _mm_mul_ps(Ld(a + i + 4), Ld(b + i + 4)));
  }
  generic::Multiply(dst + i, a + i, b + i, count - i);
}

void MultiplyStereoByMono(float* dst, const float* src, const float* gains, int frames) {
  int j = 0;
  for (; j + 4 <= frames; j += 4) {
    // The gains advance by 4 floats per pass while the samples advance by 8. They are loaded
    // unaligned, so only dst and src need the 16-byte boundary.
    const __m128 g = _mm_loadu_ps(gains + j);
    St(dst + 2 * j, _mm_mul_ps(Ld(src + 2 * j), _mm_unpacklo_ps(g, g)));
    St(dst + 2 * j + 4, _mm_mul_ps(Ld(src + 2 * j + 4), _mm_unpackhi_ps(g, g)));
  }
  generic::MultiplyStereoByMono(dst + 2 * j, src + 2 * j, gains + j, frames - j);
}

void ReciprocalOnePlus(float* buf, int count) {
  const __m128 one = _mm_set1_ps(1.0f);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    // This instruction gives an estimate of the reciprocal, good to about 12 bits, whereas the
    // remainder is divided in full. Results can therefore differ slightly between the two parts of
    // a buffer and between the two kernel sets.
    St(buf + i, _mm_rcp_ps(_mm_add_ps(Ld(buf + i), one)));
    St(buf + i + 4, _mm_rcp_ps(_mm_add_ps(Ld(buf + i + 4), one)));
  }
  generic::ReciprocalOnePlus(buf + i, count - i);
}

}  // namespace sse

const KernelSet& SseKernels() {
  // Same positional order as in GenericKernels. The two lists have to change together when a
  // kernel is added.
  static const KernelSet set = {
      sse::MixAddStereoGains,
      sse::MixAddRamp,
      sse::MixAddMonoToStereoRamp,
      sse::MixAddRampStereoGains,
      sse::MixAddMonoToStereoRampGains,
      sse::ScaleRamp,
      sse::ScaleRampStereo,
      sse::Add,
      sse::AddMonoToStereo,
      sse::MixAddMonoToStereoGains,
      sse::LerpToward,
      sse::WeightedSum,
      sse::ScaleStereo,
      sse::CopyScaledStereo,
      sse::DeinterleaveAdd,
      sse::DeinterleaveScaled,
      sse::MixIntToFloat,
      sse::IntToFloat,
      sse::Subtract,
      sse::Multiply,
      sse::MultiplyStereoByMono,
      sse::ReciprocalOnePlus,
  };
  return set;
}
bool SseCompiled() { return true; }
#else
// Without SSE in the build, both selectors return the same set, so callers need no conditional
// code of their own.
const KernelSet& SseKernels() { return GenericKernels(); }
bool SseCompiled() { return false; }
#endif

// ---------------------------------------------------------------------------------------------
// The table. It starts on the generic kernels, so that nothing calls through a null pointer
// even before a selection.
Kernel<MixAddStereoGainsFn> MixAddStereoGains{generic::MixAddStereoGains};
Kernel<MixAddRampFn> MixAddRamp{generic::MixAddRamp};
Kernel<MixAddMonoToStereoRampFn> MixAddMonoToStereoRamp{generic::MixAddMonoToStereoRamp};
Kernel<MixAddRampStereoGainsFn> MixAddRampStereoGains{generic::MixAddRampStereoGains};
Kernel<MixAddRampStereoGainsFn> MixAddMonoToStereoRampGains{generic::MixAddMonoToStereoRampGains};
Kernel<ScaleRampFn> ScaleRamp{generic::ScaleRamp};
Kernel<ScaleRampStereoFn> ScaleRampStereo{generic::ScaleRampStereo};
Kernel<AddFn> Add{generic::Add};
Kernel<AddMonoToStereoFn> AddMonoToStereo{generic::AddMonoToStereo};
Kernel<MixAddMonoToStereoGainsFn> MixAddMonoToStereoGains{generic::MixAddMonoToStereoGains};
Kernel<LerpTowardFn> LerpToward{generic::LerpToward};
Kernel<WeightedSumFn> WeightedSum{generic::WeightedSum};
Kernel<ScaleStereoFn> ScaleStereo{generic::ScaleStereo};
Kernel<CopyScaledStereoFn> CopyScaledStereo{generic::CopyScaledStereo};
Kernel<DeinterleaveFn> DeinterleaveAdd{generic::DeinterleaveAdd};
Kernel<DeinterleaveFn> DeinterleaveScaled{generic::DeinterleaveScaled};
Kernel<MixIntToFloatFn> MixIntToFloat{generic::MixIntToFloat};
Kernel<IntToFloatFn> IntToFloat{generic::IntToFloat};
Kernel<BinaryFn> Subtract{generic::Subtract};
Kernel<BinaryFn> Multiply{generic::Multiply};
Kernel<MultiplyStereoByMonoFn> MultiplyStereoByMono{generic::MultiplyStereoByMono};
Kernel<ReciprocalOnePlusFn> ReciprocalOnePlus{generic::ReciprocalOnePlus};
// Stays on the portable loop, which works on single floats and so puts no 16-byte demand on its
// buffers.
Kernel<AddFn> AddAnyCount{generic::Add};

namespace {

// Copies a whole set into the table, one entry at a time. A kernel added to KernelSet also needs a
// line here, or its table entry stays on the portable version.
void Install(const KernelSet& k) {
  MixAddStereoGains.set(k.mixAddStereoGains);
  MixAddRamp.set(k.mixAddRamp);
  MixAddMonoToStereoRamp.set(k.mixAddMonoToStereoRamp);
  MixAddRampStereoGains.set(k.mixAddRampStereoGains);
  MixAddMonoToStereoRampGains.set(k.mixAddMonoToStereoRampGains);
  ScaleRamp.set(k.scaleRamp);
  ScaleRampStereo.set(k.scaleRampStereo);
  Add.set(k.add);
  AddMonoToStereo.set(k.addMonoToStereo);
  MixAddMonoToStereoGains.set(k.mixAddMonoToStereoGains);
  LerpToward.set(k.lerpToward);
  WeightedSum.set(k.weightedSum);
  ScaleStereo.set(k.scaleStereo);
  CopyScaledStereo.set(k.copyScaledStereo);
  DeinterleaveAdd.set(k.deinterleaveAdd);
  DeinterleaveScaled.set(k.deinterleaveScaled);
  MixIntToFloat.set(k.mixIntToFloat);
  IntToFloat.set(k.intToFloat);
  Subtract.set(k.subtract);
  Multiply.set(k.multiply);
  MultiplyStereoByMono.set(k.multiplyStereoByMono);
  ReciprocalOnePlus.set(k.reciprocalOnePlus);
  // Does not come from the set, so selecting SSE leaves this entry without an alignment rule.
  AddAnyCount.set(generic::Add);
}

// Reads 0 until SelectKernels has run. A word of 0 can also be a real result, so it does not prove
// that no selection was made.
std::atomic<uint32_t> gFeatures{0};
std::once_flag gSelectOnce;

struct SinkSlot {
  std::mutex mutex;
  DebugSink sink = nullptr;
  void* context = nullptr;
};
// The slot is built on first use, so the sink can be set or called during static initialisation of
// other code.
SinkSlot& Sink() {
  static SinkSlot slot;
  return slot;
}

// 516 slots: 512 plus room to start the used part on a 16-byte boundary, as the table always
// has been; the used part is the first 512 values from that boundary.
alignas(16) float gNoiseSlots[kNoiseSize + 4];

}  // namespace

// ---------------------------------------------------------------------------------------------
// Processor test.

CpuInfo ReadCpuInfo() {
  using quillfen::platform::Cpuid;
  CpuInfo info;
  quillfen::platform::CpuidRegisters r;
  if (Cpuid(0, r)) {
    // The processor returns the 12 characters of its name in the order EBX, EDX, ECX, not in
    // register order. The terminator is needed because FeaturesFromCpuInfo compares the name as a
    // C string.
    std::memcpy(info.vendor + 0, &r.ebx, 4);
    std::memcpy(info.vendor + 4, &r.edx, 4);
    std::memcpy(info.vendor + 8, &r.ecx, 4);
    info.vendor[12] = 0;
    // EAX of leaf 0 is the highest basic leaf, so leaf 1 is read only when the processor offers
    // it. The test must come first, as the second call overwrites r.
    if (r.eax >= 1 && Cpuid(1, r)) {
      info.signature = r.eax;
      info.features = r.edx;
    }
  }
  // The extended range has its own highest leaf, and leaf 0x80000001 is asked for only when that
  // limit reaches it.
  if (Cpuid(0x80000000u, r)) info.maxExtendedLeaf = r.eax;
  if (info.maxExtendedLeaf > 0x80000000u && Cpuid(0x80000001u, r)) info.extendedFeatures = r.edx;
  return info;
}

// Nothing is queried from the system: the answer is whatever the default values of OsVersion say.
OsVersion CurrentOsVersion() { return OsVersion{}; }

// A pure function of its arguments, so a processor and system can be tried out without running on
// them. The SSE bit is looked at in the Intel branch only, and the words of the other branches do
// not depend on it.
uint32_t FeaturesFromCpuInfo(const CpuInfo& cpu, const OsVersion& os, uint32_t disableMask) {
  // The family sits in bits 8 to 11 of the signature: 0x673 gives 6.
  const bool family6 = ((cpu.signature >> 8) & 0xF) == 6;
  const bool mmx = (cpu.features >> 23) & 1;
  const bool sse = (cpu.features >> 25) & 1;
  uint32_t word = 0;
  if (std::strcmp(cpu.vendor, "GenuineIntel") == 0) {
    if (sse) {
      // SSE registers need the operating system to save them on a thread switch, so the processor
      // bit alone is not enough. The test accepts NT from major version 5 and 9x from 4.10. The
      // two words that follow differ in bit 0x80 alone.
      const bool osSavesSse = (os.platform == OsVersion::WindowsNT && os.major >= 5) ||
                              (os.platform == OsVersion::Windows9x &&
                               (os.major > 4 || (os.major == 4 && os.minor >= 10)));
      word = osSavesSse ? 0xB1 : 0x31;
    } else {
      word = kFeatureIntel | (family6 ? kFeatureFamily6 : 0) | (mmx ? kFeatureMmx : 0);
    }
  } else if (std::strcmp(cpu.vendor, "AuthenticAMD") == 0) {
    if (cpu.maxExtendedLeaf > 0x80000000u && ((cpu.extendedFeatures >> 31) & 1))
      word = 0x52;
    else
      word = mmx ? 0x12 : 0x02;
  } else if (std::strcmp(cpu.vendor, "CyrixInstead") == 0) {
    word = mmx ? 0x13 : 0x03;
  } else {
    word = mmx ? 0x10 : 0;
  }
  // The mask is applied last, so it can clear a bit from any branch but can never set one.
  return word & ~disableMask;
}

uint32_t GetProcessorFeatures(uint32_t disableMask) {
  uint32_t word = FeaturesFromCpuInfo(ReadCpuInfo(), CurrentOsVersion(), disableMask);
  // Never promise SSE to a build that has no SSE kernels.
  if (!SseCompiled()) word &= ~kFeatureSse;
  return word;
}

uint32_t ProcessorFeatures() { return gFeatures.load(std::memory_order_acquire); }

// Only the first call's mask counts, and a later call with another mask changes nothing.
// Concurrent first calls wait until the selection has finished.
void SelectKernels(uint32_t disableMask) {
  // The first engine of the process decides; later engines keep the table and the noise that
  // running audio threads may be reading.
  std::call_once(gSelectOnce, [disableMask] {
    const uint32_t word = GetProcessorFeatures(disableMask);
    Install((word & kFeatureSse) ? SseKernels() : GenericKernels());
    FillDenormalNoise();
    // Stored last with release order, so a thread that reads this word through ProcessorFeatures
    // also sees the finished table and noise.
    gFeatures.store(word, std::memory_order_release);
  });
  // Runs on every call, not just the first, and reports the stored choice rather than the mask
  // passed in.
  DebugOutput((ProcessorFeatures() & kFeatureSse) ? "Katmai Optimizaions\n"
                                                  : "Blend Optimizaions\n");
}

namespace {
// The audio thread's view of the sink, kept beside the locked one.
std::atomic<DebugSink> gAudioSink{nullptr};
std::atomic<void*> gAudioSinkContext{nullptr};
}  // namespace

void SetDebugSink(DebugSink sink, void* context) {
  std::lock_guard<std::mutex> lock(Sink().mutex);
  Sink().sink = sink;
  Sink().context = context;
  // The context goes in before the sink, so an audio thread that sees the new sink does not pair
  // it with an older context.
  gAudioSinkContext.store(context, std::memory_order_release);
  gAudioSink.store(sink, std::memory_order_release);
}

// Takes no lock, so the audio thread cannot be held up by a thread inside DebugOutput. The sink
// can thus be entered from both paths at once and has to cope with that.
void DebugOutputFromAudioThread(const char* text) {
  const DebugSink sink = gAudioSink.load(std::memory_order_acquire);
  if (sink) sink(text, gAudioSinkContext.load(std::memory_order_acquire));
}

void DebugOutput(const char* text) {
  std::lock_guard<std::mutex> lock(Sink().mutex);
  // The sink runs with the lock held, so it must not call DebugOutput or SetDebugSink itself: the
  // mutex is not recursive and the thread would block on its own lock.
  if (Sink().sink) Sink().sink(text, Sink().context);
}

// ---------------------------------------------------------------------------------------------
// Random state and noise.

std::atomic<uint32_t> RandomState{0};

uint32_t NextRandom() {
  uint32_t old = RandomState.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    // Unsigned arithmetic wraps at 32 bits, which is the modulus the generator relies on. From
    // state 0 the first result is 12345.
    next = old * 1103515245u + 12345u;
  } while (!RandomState.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return next;
}

void FillDenormalNoise() {
  for (float& slot : gNoiseSlots) {
    // Keeping 30 bits and scaling by 2 to the power -29 gives a value from 0 to just under 2.
    // Taking 1 off centres it: r 0 gives -1e-20 and r 536870912 gives 0. The size is far above the
    // smallest normal float, yet too small to alter a sample near full scale.
    const uint32_t r = NextRandom() & 0x3FFFFFFFu;
    slot = static_cast<float>((static_cast<double>(r) * (1.0 / 536870912.0) - 1.0) * 1e-20);
  }
}

// The buffer is all zeros until FillDenormalNoise has run. Callers may use kNoiseSize values from
// this pointer.
const float* DenormalNoise() { return gNoiseSlots; }

void AddDenormalNoise(float* buffer, int count) {
  for (int done = 0; done < count; done += kNoiseSize) {
    // Long buffers reuse the noise from its start. With a noise length of 512, a count of 1200 is
    // done as 512, 512 and 176.
    const int n = count - done < kNoiseSize ? count - done : kNoiseSize;
    // Goes through the selected Add, so once SSE is in use the buffer must be 16-byte aligned.
    Add(buffer + done, gNoiseSlots, n);
  }
}

// ---------------------------------------------------------------------------------------------

void* AlignedNew(std::size_t size) {
  // aligned_alloc expects a size that is a multiple of the alignment, so 20 becomes 32. A size of
  // 0 is raised to 16 below so that it still yields a real block.
  const std::size_t rounded = (size + 15) & ~std::size_t{15};
  void* block = std::aligned_alloc(16, rounded ? rounded : 16);
  // The padding is cleared too, so a vector that reads past the requested size but within the
  // block finds zeros. A failed allocation comes back as null, which the caller must check.
  if (block) std::memset(block, 0, rounded ? rounded : 16);
  return block;
}

// Frees the memory only and runs no destructors. A null pointer is accepted.
void AlignedDelete(void* block) { std::free(block); }

// An uncontended lock is taken by a try alone, so a holder on the audio thread (a knob's control
// change, a reset between slices) never enters the blocking call unless another thread holds it.
void CMutex::Lock() {
  if (!mutex_.try_lock()) mutex_.lock();
  // The count is raised after the mutex is taken, so the mutex itself guards it.
  ++count_;
}

bool CMutex::TryLock() {
  // A failed try leaves count_ untouched, since it belongs to whichever thread holds the mutex.
  if (!mutex_.try_lock()) return false;
  ++count_;
  return true;
}

void CMutex::Unlock() {
  // Must come before the unlock: afterwards another thread may own the mutex and be changing the
  // count.
  --count_;
  mutex_.unlock();
}

int CMutex::ReleaseAll() {
  // Saved before the loop runs the count down. This is the number to hand to Reacquire later.
  const int held = count_;
  while (count_ > 0) {
    --count_;
    mutex_.unlock();
  }
  return held;
}

void CMutex::Reacquire(int count) {
  // Locks repeatedly from one thread, so it relies on a mutex that its owner can take again.
  for (int i = 0; i < count; ++i) mutex_.lock();
  // Sets the count outright instead of adding to it, so it fits only after a ReleaseAll: levels
  // already held would drop out of the count.
  count_ = count;
}

}  // namespace utils
