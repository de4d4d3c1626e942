/*
 * Building blocks that process audio block by block: level and denormal helpers, a fader, a delay
 * line and second-order recursive filters. The processors keep their position or past samples
 * between calls, so a stream cut into blocks comes out continuous. Lengths and coefficients are
 * worked out in the setters, and the processing loops only read them. SetCutoff divides by the
 * stored sample rate, so SetFormat has to come before it.
 */
#include "engine/dsp/RealTimeEff.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace dsp {

float DbToGain(float dB) { return std::pow(10.0f, dB * 0.05f); }
// A gain of 0 gives minus infinity and a negative one NaN.
float GainToDb(float gain) { return 20.0f * std::log10(gain); }

float FlushDenormal(float v) {
  // Zero exponent bits mean zero or a subnormal, so -0 becomes +0 as well; infinities and NaN pass
  // unchanged.
  return (std::bit_cast<uint32_t>(v) & 0x7F800000u) == 0 ? 0.0f : v;
}

void FlushDenormals(float* samples, int count) {
  for (int i = 0; i < count; ++i) samples[i] = FlushDenormal(samples[i]);
}

// Ties go to the even neighbour in the default rounding mode: 2.5 gives 2, 3.5 gives 4.
int RoundToInt(float x) { return static_cast<int>(std::nearbyint(x)); }
float SquareRoot(float x) { return std::sqrt(x); }

// ---------------------------------------------------------------------------------------------

AutoFader::AutoFader(float fadeMs)
    : fadeMs_(fadeMs), fadeLength_(static_cast<int>(fadeMs * 44100.0f * 0.001f)) {}

void AutoFader::SetFormat(float rate, int channels) {
  sampleRate_ = rate;
  channels_ = channels;
  fadeLength_ = static_cast<int>(fadeMs_ * sampleRate_ * 0.001f);
}

void AutoFader::Process(float* out, const float* in, int frames) {
  const int ch = channels_ < 2 ? 1 : 2;
  int j = 0;
  if (state_ == FadingIn || state_ == FadingOut) {
    const bool in_ = state_ == FadingIn;
    for (; j < frames; ++j) {
      ++position_;
      // The position is raised before this test, so a fade-in of length 4 gives three frames the
      // gains 0.5, 0.71 and 0.87 and leaves the fourth to the code below. A length of 0 ends here
      // too, before the division.
      if (position_ >= fadeLength_) {
        position_ = 0;
        state_ = in_ ? Pass : Silent;
        break;
      }
      const float x = static_cast<float>(position_) / static_cast<float>(fadeLength_);
      const float gain = std::sqrt(in_ ? x : 1.0f - x);
      for (int c = 0; c < ch; ++c) out[j * ch + c] = in[j * ch + c] * gain;
    }
  }
  // The rest of the block: the frame that ends a fade is already passed or silent.
  const int rest = (frames - j) * ch;
  if (rest <= 0) return;
  if (state_ == Pass) {
    if (out + j * ch != in + j * ch) std::memmove(out + j * ch, in + j * ch, rest * sizeof(float));
  } else if (state_ == Silent) {
    std::fill(out + j * ch, out + j * ch + rest, 0.0f);
  }
}

// ---------------------------------------------------------------------------------------------

Delayer::Delayer(int delay, int blockSize) : blockSize_(blockSize), delay_(delay) { Reallocate(); }

void Delayer::Reallocate() {
  // The history is lost; the write position stays, wrapped into the new length.
  buffer_.assign(static_cast<size_t>(std::max(1, delay_ + blockSize_)), 0.0f);
  writePosition_ %= static_cast<int>(buffer_.size());
}

void Delayer::SetDelay(int samples) {
  delay_ = std::max(0, samples);
  Reallocate();
}

void Delayer::SetBlockSize(int frames) {
  // At least 1, since Process works in chunks of this size and a chunk of 0 would never use up the
  // frames.
  blockSize_ = std::max(1, frames);
  Reallocate();
}

void Delayer::Reset() {
  std::fill(buffer_.begin(), buffer_.end(), 0.0f);
}

// Writing a chunk before reading lets a delay of 0 work and lets out be the same buffer as in.
void Delayer::Process(float* out, const float* in, int frames) {
  const int length = static_cast<int>(buffer_.size());
  float* buf = buffer_.data();
  while (frames > 0) {
    const int n = std::min(frames, blockSize_);
    int w = writePosition_;
    for (int i = 0; i < n; ++i) {
      buf[w] = in[i];
      if (++w == length) w = 0;
    }
    // The length of delay plus one chunk keeps the write off samples still to be read. With delay
    // 3 and chunk 4 (length 7), writing fills 0 to 3 and reading starts at -3 + 7 = 4: three old
    // samples, then the first new one.
    int r = writePosition_ - delay_;
    while (r < 0) r += length;
    for (int i = 0; i < n; ++i) {
      out[i] = buf[r];
      if (++r == length) r = 0;
    }
    writePosition_ = w;
    in += n;
    out += n;
    frames -= n;
  }
}

// ---------------------------------------------------------------------------------------------

void CIIR::Reset() { x1_ = x2_ = y1_ = y2_ = 0.0; }

int CIIR::Process(float* samples, int count) {
  for (int i = 0; i < count; ++i) {
    const long double x = samples[i];
    long double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    // Ends a decaying tail in exact zero before it reaches the float subnormal range.
    if (std::fabs(y) < 1e-37L) y = 0;
    x2_ = x1_;
    x1_ = static_cast<double>(x);
    y2_ = y1_;
    y1_ = static_cast<double>(y);
    samples[i] = static_cast<float>(y);
  }
  return -1;
}

void CIIR::SetPeaking(double f, double q, double g) {
  // A is the square root of the gain at f: g = 12 gives A of about 2 and a gain of about 4. With g
  // = 0 numerator and denominator match and the signal passes unchanged.
  const double A = std::pow(10.0, g * 0.025);
  const double w = 2.0 * std::numbers::pi * f / sampleRate_;
  const double alpha = std::sin(w) / (2.0 * q);
  const double n = 1.0 / (1.0 + alpha / A);
  b0_ = n * (1.0 + alpha * A);
  b1_ = a1_ = -2.0 * n * std::cos(w);
  b2_ = n * (1.0 - alpha * A);
  a2_ = n * (1.0 - alpha / A);
}

void CIIR::Coefficients(double c[5]) const {
  c[0] = b0_;
  c[1] = b1_;
  c[2] = b2_;
  c[3] = a1_;
  c[4] = a2_;
}

// ---------------------------------------------------------------------------------------------

void CHOFilterASO::Section::SetCoefficients(float nb0, float nb1, float nb2, float a1, float a2) {
  b0 = nb0;
  b1 = nb1;
  b2 = nb2;
  // The feedback terms are stored negated, so Process only adds.
  na1 = -a1;
  na2 = -a2;
}

void CHOFilterASO::Section::SetLowpass(float hz, float q, float rate) {
  const double c = 2.0 * rate, w = 2.0 * std::numbers::pi * hz;
  const double d = c * c + w * w, e = 1.0 / (d + c * w / q);
  // This k makes the gain exactly 1 at 0 Hz, before rounding to float.
  const double k = e * w * w;
  SetCoefficients(float(k), float(2 * k), float(k), float(2 * e * (w * w - c * c)), float(e * (d - c * w / q)));
}

void CHOFilterASO::Section::SetHighpass(float hz, float q, float rate) {
  const double c = 2.0 * rate, w = 2.0 * std::numbers::pi * hz;
  const double d = c * c + w * w, e = 1.0 / (d + c * w / q);
  // The denominator is that of the lowpass; the numerator k, -2k, k blocks 0 Hz and gives gain 1
  // at half the rate.
  const double k = e * c * c;
  SetCoefficients(float(k), float(-2 * k), float(k), float(2 * e * (w * w - c * c)), float(e * (d - c * w / q)));
}

void CHOFilterASO::Section::Process(float* data, int count) {
  for (int i = 0; i < count; ++i) {
    const float x = data[i];
    const float y = FlushDenormal(b0 * x + b1 * x1 + b2 * x2 + na1 * y1 + na2 * y2);
    data[i] = y;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
  }
}

void CHOFilterASO::Section::Filter(float* data, int count) { Process(data, count); }

CHOFilterASO::CHOFilterASO(int order) : order_(order), sections_(static_cast<size_t>(std::max(0, order / 2))) {}

void CHOFilterASO::SetFormat(int mode, float rate) {
  mode_ = mode;
  sampleRate_ = rate;
}

void CHOFilterASO::SetCutoff(float hz) { SetNormalizedCutoff(hz / (0.5f * sampleRate_)); }

void CHOFilterASO::SetNormalizedCutoff(float x) {
  const double pi = std::numbers::pi;
  // Prewarps the cutoff for the bilinear transform. x is a fraction of half the rate and must stay
  // between 0 and 1, as the tangent grows without bound towards 1.
  const double W = 2.0 * std::tan(pi * x / 2.0);
  const double c = W * W / 4.0, d = 1.0 - c;
  const int n = order_;
  for (int j = 0; j < n / 2; ++j) {
    const int k = n + j;
    // These angles lie between 180 and 270 degrees (202.5 and 247.5 for order 4), so the
    // Butterworth poles sit in the left half plane and the sections are stable.
    const double theta = (2.0 * k + 1.0) * pi / (2.0 * n);
    const double e = 1.0 / (c + 1.0 - W * std::cos(theta));
    // Real and imaginary part of the pole in the z plane; the real coefficients below bring in its
    // conjugate.
    const double p = e * d, s = W * std::sin(theta) * e;
    // A quarter of the squared distance from the pole to 1, which sets the section's gain at 0 Hz
    // to 1.
    const double g = ((1.0 - p) * (1.0 - p) + s * s) / 4.0;
    sections_[j].SetCoefficients(float(g), float(2 * g), float(g), float(-2 * p), float(p * p + s * s));
  }
}

void CHOFilterASO::Process(float* data, int count) {
  // The sections run in series, each over the whole block in place.
  for (Section& s : sections_) s.Process(data, count);
}

void CHOFilterASO::Reset() {
  for (Section& s : sections_) s.ClearState();
}

}  // namespace dsp
