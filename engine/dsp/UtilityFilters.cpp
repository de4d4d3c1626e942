/*
 * Filters, meters and clips interleaved mono or stereo float audio. A filter is given its channel
 * count and sample rate first, because the design methods turn analogue parameters in radians per
 * second into digital coefficients using the stored rate; processing then carries a short
 * per-channel history from block to block until a reset. Level detectors and clippers keep no
 * signal history. The KATMAI classes do the same jobs with SSE vectors where they were compiled
 * in, falling back to scalar code for leftovers or unaligned buffers. The factories at the end
 * pick between plain and KATMAI classes from the processor's features at run time.
 */
#include "engine/dsp/UtilityFilters.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/dsp/Kernels.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#define LM_HAVE_SSE 1
#endif

namespace utils {

// ---------------------------------------------------------------------------------------------
// BiquadFilter

void BiquadFilter::SetFormat(int channels, int sampleRate) {
  channels_ = channels;
  sampleRate_ = static_cast<float>(sampleRate);
}

void BiquadFilter::Reset() {
  for (float& s : state_) s = 0.0f;
}

// Coefficients are normalised so that the current output has weight 1. The feedback terms a1 and
// a2 are subtracted in Process, so a caller supplying its own values must follow that sign.
void BiquadFilter::SetCoefficients(float b0, float b1, float b2, float a1, float a2) {
  b0_ = b0;
  b1_ = b1;
  b2_ = b2;
  a1_ = a1;
  a2_ = a2;
}

void BiquadFilter::StoreDesign(double b0, double b1, double b2, double a1, double a2) {
  SetCoefficients(float(b0), float(b1), float(b2), float(a1), float(a2));
}

void BiquadFilter::Coefficients(float c[5]) const {
  c[0] = b0_;
  c[1] = b1_;
  c[2] = b2_;
  c[3] = a1_;
  c[4] = a2_;
}

// Maps (a s² + b s + c) / (d s² + e s + f) to the z-plane by substituting s = K (1 - z⁻¹) / (1 +
// z⁻¹) with K twice the sample rate. SetFormat must therefore come first, and a rate change needs
// a new design. N is the denominator's constant term and must not be zero.
void BiquadFilter::DesignBilinear(float a, float b, float c, float d, float e, float f) {
  const double K = 2.0 * sampleRate_, K2 = K * K;
  const double N = K2 * d + K * e + f;
  StoreDesign((K2 * a + K * b + c) / N, 2.0 * (c - K2 * a) / N, (K2 * a - K * b + c) / N,
              2.0 * (f - K2 * d) / N, (K2 * d - K * e + f) / N);
}

// Unity gain at DC, with w in radians per second. The frequency is not prewarped, so high corners
// land lower than asked: 10 kHz at a 44.1 kHz rate gives w / K = 0.712, and the corner falls at
// 44100 / π · atan(0.712), about 8.69 kHz.
void BiquadFilter::DesignLowPass(float w, float damping) {
  const double K = 2.0 * sampleRate_, K2 = K * K, W = w, W2 = W * W;
  const double N = K2 + W2 + K * W * damping;
  StoreDesign(W2 / N, 2.0 * W2 / N, W2 / N, 2.0 * (W2 - K2) / N, (K2 + W2 - K * W * damping) / N);
}

// Shares the low-pass denominator; only the numerator becomes s², which gives zero gain at DC and
// unity at half the sample rate.
void BiquadFilter::DesignHighPass(float w, float damping) {
  const double K = 2.0 * sampleRate_, K2 = K * K, W = w, W2 = W * W;
  const double N = K2 + W2 + K * W * damping;
  StoreDesign(K2 / N, -2.0 * K2 / N, K2 / N, 2.0 * (W2 - K2) / N, (K2 + W2 - K * W * damping) / N);
}

// The numerator is s · w · damping, equal to the denominator's middle term, so the gain at the
// centre is 1 whatever the damping. A larger damping widens the band.
void BiquadFilter::DesignBandPass(float w, float damping) {
  const double K = 2.0 * sampleRate_, K2 = K * K, W = w, W2 = W * W;
  const double N = K2 + W2 + K * W * damping;
  const double g = K * W * damping / N;
  StoreDesign(g, 0.0, -g, 2.0 * (W2 - K2) / N, (K2 + W2 - K * W * damping) / N);
}

// Arguments are positive corner frequencies in radians per second: the roots sit at -z1, -z2, -p1
// and -p2. G scales the gain at DC to 1, which is why neither zero may be 0.
void BiquadFilter::DesignPoleZero(float z1, float z2, float p1, float p2) {
  const double K = 2.0 * sampleRate_, K2 = K * K;
  const double Z1 = z1, Z2 = z2, P1 = p1, P2 = p2;
  const double G = P1 * P2 / (Z1 * Z2);
  const double N = K2 + K * (P1 + P2) + P1 * P2;
  StoreDesign(G * (K2 + K * (Z1 + Z2) + Z1 * Z2) / N, 2.0 * G * (Z1 * Z2 - K2) / N,
              G * (K2 - K * (Z1 + Z2) + Z1 * Z2) / N, 2.0 * (P1 * P2 - K2) / N,
              (K2 - K * (P1 + P2) + P1 * P2) / N);
}

int BiquadFilter::Process(float* out, const float* in, int frames) {
  const double b0 = b0_, b1 = b1_, b2 = b2_, a1 = a1_, a2 = a2_;
  const int channels = channels_ < 2 ? 1 : 2;
  for (int c = 0; c < channels; ++c) {
    // Four history values per channel: x1, x2, y1, y2. They are kept in locals during the loop and
    // written back after it, so the next block continues seamlessly.
    float* s = state_ + 4 * c;
    float x1 = s[0], x2 = s[1], y1 = s[2], y2 = s[3];
    for (int j = 0; j < frames; ++j) {
      const float x = in[j * channels + c];
      // The flushed value is both the output and what feeds back through y1 and y2, so the
      // recursion never sees the unflushed one.
      const float y = Flush(float(b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2));
      out[j * channels + c] = y;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
    }
    s[0] = x1;
    s[1] = x2;
    s[2] = y1;
    s[3] = y2;
  }
  return frames;
}

// The qualified call bypasses any override, so this always advances the base class's state_
// through the scalar loop.
void BiquadFilter::ProcessFrame(float* out, const float* in) { BiquadFilter::Process(out, in, 1); }

// ---------------------------------------------------------------------------------------------
// BiquadFilterKATMAI

void BiquadFilterKATMAI::SetFormat(int channels, int sampleRate) {
  BiquadFilter::SetFormat(channels, sampleRate);
  kChannels_ = channels;
  kRate_ = static_cast<float>(sampleRate);
}

// Mono and stereo keep separate histories here, mx/my and xh/yh, besides the base class's own; all
// are cleared so that none survives a change of channel count.
void BiquadFilterKATMAI::Reset() {
  BiquadFilter::Reset();
  for (int i = 0; i < 4; ++i) xh_[i] = yh_[i] = 0.0f;
  mx1_ = mx2_ = my1_ = my2_ = 0.0f;
}

void BiquadFilterKATMAI::SetCoefficients(float b0, float b1, float b2, float a1, float a2) {
  BiquadFilter::SetCoefficients(b0, b1, b2, a1, a2);
  mb0_ = b0;
  mb1_ = b1;
  mb2_ = b2;
  ma1_ = a1;
  ma2_ = a2;
  // These layouts match the history lanes: the n-2 samples in lanes 0 and 1 meet b2 and a2, the
  // n-1 samples in lanes 2 and 3 meet b1 and a1. b0 sits in the upper lanes because the new frame
  // is loaded there. They must be rebuilt with every coefficient change, or stereo and mono would
  // filter differently.
  const float vb0[4] = {0.0f, 0.0f, b0, b0};
  const float vb21[4] = {b2, b2, b1, b1};
  const float va21[4] = {a2, a2, a1, a1};
  for (int i = 0; i < 4; ++i) {
    vb0_[i] = vb0[i];
    vb21_[i] = vb21[i];
    va21_[i] = va21[i];
  }
}

void BiquadFilterKATMAI::StoreDesign(double b0, double b1, double b2, double a1, double a2) {
  SetCoefficients(float(b0), float(b1), float(b2), float(a1), float(a2));
}

int BiquadFilterKATMAI::Process(float* out, const float* in, int frames) {
  if (kChannels_ < 2) {
    for (int j = 0; j < frames; ++j) {
      const float x = in[j];
      const float y = Flush(mb0_ * x + mb1_ * mx1_ + mb2_ * mx2_ - ma1_ * my1_ - ma2_ * my2_);
      out[j] = y;
      mx2_ = mx1_;
      mx1_ = x;
      my2_ = my1_;
      my1_ = y;
    }
    return frames;
  }
#if LM_HAVE_SSE
  // Lanes {L n-2, R n-2, L n-1, R n-1}: one frame of both channels per vector step.
  __m128 xh = _mm_load_ps(xh_), yh = _mm_load_ps(yh_);
  // These are aligned loads, so the member arrays must lie on 16-byte boundaries.
  const __m128 b0 = _mm_load_ps(vb0_), b21 = _mm_load_ps(vb21_), a21 = _mm_load_ps(va21_);
  for (int j = 0; j < frames; ++j) {
    const __m128 x = _mm_setr_ps(0.0f, 0.0f, in[2 * j], in[2 * j + 1]);
    __m128 acc = _mm_sub_ps(_mm_mul_ps(xh, b21), _mm_mul_ps(yh, a21));
    acc = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));  // lanes 0,1: (n-2) + (n-1) terms
    // Moves the b0 products from lanes 2 and 3 down to 0 and 1, where the history sums are. Only
    // those two lanes of y are meaningful.
    __m128 y = _mm_add_ps(acc, _mm_movehl_ps(_mm_mul_ps(x, b0), _mm_mul_ps(x, b0)));
    alignas(16) float ys[4];
    _mm_store_ps(ys, y);
    out[2 * j] = ys[0];
    out[2 * j + 1] = ys[1];
    // Ages the history by one frame: the n-1 pair drops to the lower lanes and the new pair enters
    // above. The input pair comes from the upper lanes of x, the output pair from the lower lanes
    // of y, hence the different shuffle masks.
    xh = _mm_shuffle_ps(xh, x, _MM_SHUFFLE(3, 2, 3, 2));
    yh = _mm_shuffle_ps(yh, y, _MM_SHUFFLE(1, 0, 3, 2));
  }
  _mm_store_ps(xh_, xh);
  _mm_store_ps(yh_, yh);
#else
  for (int j = 0; j < frames; ++j) {
    for (int c = 0; c < 2; ++c) {
      const float x = in[2 * j + c];
      const float y =
          mb0_ * x + mb1_ * xh_[2 + c] + mb2_ * xh_[c] - ma1_ * yh_[2 + c] - ma2_ * yh_[c];
      out[2 * j + c] = y;
      xh_[c] = xh_[2 + c];
      xh_[2 + c] = x;
      yh_[c] = yh_[2 + c];
      yh_[2 + c] = y;
    }
  }
#endif
  return frames;
}

void BiquadFilterKATMAI::ProcessFrame(float* out, const float* in) { Process(out, in, 1); }

// ---------------------------------------------------------------------------------------------
// BilinFilter

void BilinFilter::SetFormat(int channels, int sampleRate) {
  channels_ = channels;
  sampleRate_ = static_cast<float>(sampleRate);
}

void BilinFilter::Reset() {
  for (float& s : state_) s = 0.0f;
}

void BilinFilter::SetCoefficients(float b0, float b1, float a1) {
  b0_ = b0;
  b1_ = b1;
  a1_ = a1;
}

void BilinFilter::Coefficients(float c[3]) const {
  c[0] = b0_;
  c[1] = b1_;
  c[2] = a1_;
}

// First-order form of the same substitution, for (a s + b) / (c s + d). K c + d must not be zero.
void BilinFilter::DesignBilinear(float a, float b, float c, float d) {
  const double K = 2.0 * sampleRate_;
  const double N = K * c + d;
  SetCoefficients(float((K * a + b) / N), float((b - K * a) / N), float((d - K * c) / N));
}

// Unity gain at DC. When w equals K, b0 and b1 are both 0.5 and a1 is 0, so the filter just
// averages the last two samples.
void BilinFilter::DesignLowPass(float w) {
  const double K = 2.0 * sampleRate_, N = K + w;
  SetCoefficients(float(w / N), float(w / N), float((w - K) / N));
}

void BilinFilter::DesignHighPass(float w) {
  const double K = 2.0 * sampleRate_, N = K + w;
  SetCoefficients(float(K / N), float(-K / N), float((w - K) / N));
}

// Needs only one past input and one past output per channel, stored as pairs in state_. In-place
// use works as in the biquad.
int BilinFilter::Process(float* out, const float* in, int frames) {
  const double b0 = b0_, b1 = b1_, a1 = a1_;
  const int channels = channels_ < 2 ? 1 : 2;
  for (int c = 0; c < channels; ++c) {
    float x1 = state_[2 * c], y1 = state_[2 * c + 1];
    for (int j = 0; j < frames; ++j) {
      const float x = in[j * channels + c];
      const float y = Flush(float(b0 * x + b1 * x1 - a1 * y1));
      out[j * channels + c] = y;
      x1 = x;
      y1 = y;
    }
    state_[2 * c] = x1;
    state_[2 * c + 1] = y1;
  }
  return frames;
}

void BilinFilter::ProcessFrame(float* out, const float* in) { BilinFilter::Process(out, in, 1); }

// ---------------------------------------------------------------------------------------------
// LevelDetect
//
// Root-mean-square mode reports each channel's true root mean square; the engine only uses
// peak mode.

void LevelDetect::SetFormat(int channels, int sampleRate) { channels_ = channels; }

// Returns the louder channel's level and writes both through first and second, either of which may
// be null. Mono input reports its level in both. An empty block gives 0, and nothing is remembered
// between calls.
float LevelDetect::Detect(const float* buffer, int frames, float* first, float* second) {
  float levels[2] = {0.0f, 0.0f};
  const int channels = channels_ < 2 ? 1 : 2;
  if (mode_ == Peak) {
    for (int j = 0; j < frames; ++j)
      for (int c = 0; c < channels; ++c) {
        const float a = std::fabs(buffer[j * channels + c]);
        if (a > levels[c]) levels[c] = a;
      }
  } else if (mode_ == RootMeanSquare) {
    // Squares are summed in double so that small samples are not lost against a large running
    // total in a long block. For the samples 0.6 and 0.8 the sum is 1.0, and sqrt(1.0 / 2) gives
    // about 0.707.
    double sums[2] = {0.0, 0.0};
    for (int j = 0; j < frames; ++j)
      for (int c = 0; c < channels; ++c)
        sums[c] += double(buffer[j * channels + c]) * buffer[j * channels + c];
    for (int c = 0; c < channels; ++c)
      levels[c] = frames > 0 ? float(std::sqrt(sums[c] / frames)) : 0.0f;
  }
  if (channels == 1) levels[1] = levels[0];
  if (first) *first = levels[0];
  if (second) *second = levels[1];
  return levels[0] > levels[1] ? levels[0] : levels[1];
}

float LevelDetectKATMAI::Detect(const float* buffer, int frames, float* first, float* second) {
#if LM_HAVE_SSE
  // The vector loop uses aligned loads and handles peak mode only; anything else goes to the
  // scalar version.
  if (mode_ != Peak || (reinterpret_cast<std::uintptr_t>(buffer) & 15) != 0)
    return LevelDetect::Detect(buffer, frames, first, second);
  const int channels = channels_ < 2 ? 1 : 2;
  const int count = frames * channels;
  // Clearing the sign bit of each float yields its absolute value.
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 m0 = _mm_setzero_ps(), m1 = _mm_setzero_ps();
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    m0 = _mm_max_ps(m0, _mm_and_ps(_mm_load_ps(buffer + i), absMask));
    m1 = _mm_max_ps(m1, _mm_and_ps(_mm_load_ps(buffer + i + 4), absMask));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_max_ps(m0, m1));
  float levels[2];
  if (channels == 1) {
    levels[0] = std::fmax(std::fmax(lanes[0], lanes[1]), std::fmax(lanes[2], lanes[3]));
  } else {
    // With interleaved stereo, even lanes hold the first channel and odd lanes the second, because
    // each vector starts at an even index.
    levels[0] = std::fmax(lanes[0], lanes[2]);
    levels[1] = std::fmax(lanes[1], lanes[3]);
  }
  // Takes the values left after the groups of eight. Five stereo frames make 10 values: the
  // vectors cover 0 to 7, and the loop puts 8 in the first channel and 9 in the second.
  for (; i < count; ++i) {
    const int c = channels == 1 ? 0 : (i & 1);
    levels[c] = std::fmax(levels[c], std::fabs(buffer[i]));
  }
  if (channels == 1) levels[1] = levels[0];
  if (first) *first = levels[0];
  if (second) *second = levels[1];
  return levels[0] > levels[1] ? levels[0] : levels[1];
#else
  return LevelDetect::Detect(buffer, frames, first, second);
#endif
}

// ---------------------------------------------------------------------------------------------
// Clipper laws

void ClipperLaw::Set(int lawNumber, float a, float b, float c, float d) {
  law = lawNumber;
  A = a;
  B = b;
  C = c;
  D = d;
  if (law == 7) {
    // The parabola leaves the straight line at C with slope 1 and reaches A with slope 0 at 2A -
    // C. For A = 1 and C = 0.5 the end is 1.5 and the coefficients are -0.5, 1.5 and -0.125, so x
    // = 1 gives 0.875.
    upperEnd = 2 * A - C;
    lowerEnd = 2 * B - D;
    uq2 = -1.0f / (4 * (A - C));
    uq1 = -2 * uq2 * (2 * A - C);
    uq0 = uq2 * C * C;
    lq2 = -1.0f / (4 * (B - D));
    lq1 = -2 * lq2 * (2 * B - D);
    lq0 = lq2 * D * D;
  } else if (law == 8) {
    upperScale = 1.0f / (A - C);
    lowerScale = 1.0f / (B - D);
    // The sine knee also starts with slope 1 and is flat after a quarter period, so it ends π/2
    // times (A - C) beyond C: about 1.285 for A = 1 and C = 0.5.
    upperEnd = float(C + (A - C) * 1.5707963267948966);
    lowerEnd = float(D + (B - D) * 1.5707963267948966);
  }
}

float ClipperLaw::Apply(float x) const {
  switch (law) {
    case 0:
      if (x > A) return A;
      if (x < -A) return -A;
      return x;
    case 1:
      if (x > A) return A;
      if (x < B) return B;
      return x;
    case 2:
      // Meets the line at C with matching value and slope, then approaches A without a hard end.
      // With A = 1 and C = 0.5, x = 1 gives 0.75.
      if (x > C) return (A * x - C * C) / (x + A - 2 * C);
      if (x < -C) return (-A * x - C * C) / (x - A + 2 * C);
      return x;
    case 3:
      if (x > C) return (A * x - C * C) / (x + A - 2 * C);
      if (x < D) return (B * x - D * D) / (x + B - 2 * D);
      return x;
    case 4:
      // Small signals get a gain of 2, which falls steadily to 0 at the limit: with A = 1, x = 0.5
      // gives 0.75 and x = 1 gives 1.
      if (x >= A) return A;
      if (x > 0) return x * (2 - x / A);
      if (x > -A) return x * (2 + x / A);
      return -A;
    case 5:
      if (x >= A) return A;
      if (x > 0) return x * (2 - x / A);
      if (x > B) return x * (2 - x / B);
      return B;
    case 6:
      // Here A and B are slopes, not limits: the gain is 1 at zero and becomes A at x = 1 and B at
      // x = -1. There is no clamp. With A = 0.5, x = 1 gives 0.75.
      if (x > 0) return x * (1 + x * (A - 1) / 2);
      return x * (1 + x * (1 - B) / 2);
    case 7:
      if (x < lowerEnd) return B;
      if (x < D) return (lq2 * x + lq1) * x + lq0;
      if (x <= C) return x;
      if (x < upperEnd) return (uq2 * x + uq1) * x + uq0;
      return A;
    case 8:
      if (x > C) return x < upperEnd ? C + (A - C) * std::sin((x - C) * upperScale) : A;
      if (x < D) return x > lowerEnd ? D + (B - D) * std::sin((x - D) * lowerScale) : B;
      return x;
    default:
      return x;
  }
}

void FastClipper::SetLaw(int law, float A, float B, float C, float D) { law_.Set(law, A, B, C, D); }

void FastClipper::Process(float* buffer, int frames) {
  // Only laws 0, 1 and 7 are carried out by the fast clippers; any other law leaves the buffer
  // untouched. Clipper applies every law.
  if (law_.law != 0 && law_.law != 1 && law_.law != 7) return;
  const int count = frames * (channels_ < 2 ? 1 : 2);
  for (int i = 0; i < count; ++i) buffer[i] = law_.Apply(buffer[i]);
}

void FastClipperKATMAI::Process(float* buffer, int frames) {
#if LM_HAVE_SSE
  const int count = frames * (channels_ < 2 ? 1 : 2);
  int i = 0;
  if ((reinterpret_cast<std::uintptr_t>(buffer) & 15) == 0) {
    if (law_.law == 0 || law_.law == 1) {
      const __m128 hi = _mm_set1_ps(law_.A);
      const __m128 lo = _mm_set1_ps(law_.law == 0 ? -law_.A : law_.B);
      for (; i + 8 <= count; i += 8) {
        _mm_store_ps(buffer + i, _mm_min_ps(_mm_max_ps(_mm_load_ps(buffer + i), lo), hi));
        _mm_store_ps(buffer + i + 4, _mm_min_ps(_mm_max_ps(_mm_load_ps(buffer + i + 4), lo), hi));
      }
    } else if (law_.law == 7) {
      // Clamp to the knees' outer ends, then pick per lane the upper knee, the lower knee or
      // the value itself.
      const __m128 lowEnd = _mm_set1_ps(law_.lowerEnd), highEnd = _mm_set1_ps(law_.upperEnd);
      const __m128 c = _mm_set1_ps(law_.C), d = _mm_set1_ps(law_.D);
      const __m128 u2 = _mm_set1_ps(law_.uq2), u1 = _mm_set1_ps(law_.uq1),
                   u0 = _mm_set1_ps(law_.uq0);
      const __m128 l2 = _mm_set1_ps(law_.lq2), l1 = _mm_set1_ps(law_.lq1),
                   l0 = _mm_set1_ps(law_.lq0);
      for (; i + 4 <= count; i += 4) {
        // Clamping first lets the knee polynomial also serve everything beyond the ends, where it
        // yields the limit itself. Without it, large input would run down the far side of the
        // parabola.
        const __m128 f = _mm_min_ps(_mm_max_ps(_mm_load_ps(buffer + i), lowEnd), highEnd);
        const __m128 up = _mm_cmpgt_ps(f, c);
        const __m128 down = _mm_cmplt_ps(f, d);
        // Each lane gets the coefficients of the knee it lies in, the masks zeroing the others.
        // This relies on D not exceeding C, so that no lane is in both knees.
        const __m128 q2 = _mm_or_ps(_mm_and_ps(up, u2), _mm_and_ps(down, l2));
        const __m128 q1 = _mm_or_ps(_mm_and_ps(up, u1), _mm_and_ps(down, l1));
        const __m128 q0 = _mm_or_ps(_mm_and_ps(up, u0), _mm_and_ps(down, l0));
        const __m128 knee = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(q2, f), q1), f), q0);
        const __m128 mid = _mm_or_ps(up, down);
        _mm_store_ps(buffer + i, _mm_or_ps(_mm_and_ps(mid, knee), _mm_andnot_ps(mid, f)));
      }
    } else {
      return;
    }
  }
  if (law_.law != 0 && law_.law != 1 && law_.law != 7) return;
  // Finishes the values that do not fill a vector step, or the whole buffer when it was not
  // aligned.
  for (; i < count; ++i) buffer[i] = law_.Apply(buffer[i]);
#else
  FastClipper::Process(buffer, frames);
#endif
}

void Clipper::Process(float* buffer, int frames) {
  const int count = frames * (channels_ < 2 ? 1 : 2);
  for (int i = 0; i < count; ++i) buffer[i] = law_.Apply(buffer[i]);
}

// ---------------------------------------------------------------------------------------------
// Factories

namespace {
bool UseSse() { return (ProcessorFeatures() & kFeatureSse) != 0; }
}  // namespace

// The caller owns the object. Allocation failure gives a null pointer rather than an exception,
// here and in the other factories.
BiquadFilter* CreateBiquadFilter() {
  BiquadFilter* f = UseSse() ? static_cast<BiquadFilter*>(new (std::nothrow) BiquadFilterKATMAI)
                             : new (std::nothrow) BiquadFilter;
  return f;
}

BilinFilter* CreateBilinFilter() { return new (std::nothrow) BilinFilter; }

LevelDetect* CreateLevelDetect() {
  if (UseSse()) return new (std::nothrow) LevelDetectKATMAI;
  return new (std::nothrow) LevelDetect;
}

FastClipper* CreateFastClipper() {
  if (UseSse()) return new (std::nothrow) FastClipperKATMAI;
  return new (std::nothrow) FastClipper;
}

}  // namespace utils
