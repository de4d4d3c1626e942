// Helpers shared by the engine DSP tests: aligned buffers, sines, and measurements.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <numbers>
#include <random>
#include <vector>

namespace testsig {

// A 16-byte aligned float buffer (the SSE kernels need it).
class Aligned {
 public:
  explicit Aligned(int n, float fill = 0.0f) : n_(n) {
    data_ = static_cast<float*>(
        std::aligned_alloc(16, ((static_cast<size_t>(n) * 4 + 15) / 16 + 1) * 16));
    for (int i = 0; i < n; ++i) data_[i] = fill;
  }
  Aligned(const Aligned& o) : Aligned(o.n_) {
    for (int i = 0; i < n_; ++i) data_[i] = o.data_[i];
  }
  Aligned& operator=(const Aligned&) = delete;
  ~Aligned() { std::free(data_); }
  float* data() { return data_; }
  const float* data() const { return data_; }
  float& operator[](int i) { return data_[i]; }
  float operator[](int i) const { return data_[i]; }
  int size() const { return n_; }

 private:
  int n_;
  float* data_;
};

inline std::vector<float> Sine(double hz, double rate, int n, double amplitude = 1.0,
                               double phase = 0.0) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    v[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate + phase));
  return v;
}

inline std::vector<float> Noise(int n, uint32_t seed, float scale = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(static_cast<size_t>(n));
  for (float& x : v) x = d(gen);
  return v;
}

// Plucked strings: a note every 0.3 s on a guitar's range, each a few harmonics that decay
// faster the higher they are; `channels` interleaved, the right channel a little detuned.
inline std::vector<float> Plucks(double rate, int frames, int channels, uint32_t seed,
                                 float peak = 0.8f) {
  static const double kNotes[] = {82.41, 196.0, 110.0, 329.63, 146.83, 246.94, 98.0, 440.0};
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> level(0.3, 1.0);
  std::vector<double> acc(static_cast<size_t>(frames) * channels, 0.0);
  const int spacing = static_cast<int>(0.3 * rate);
  for (int start = 0, k = 0; start < frames; start += spacing, ++k) {
    const double f0 = kNotes[(k + gen() % 3) % std::size(kNotes)], a = level(gen);
    for (int c = 0; c < channels; ++c) {
      const double f = f0 * (1.0 + 0.003 * c);
      for (int i = start; i < frames && i - start < 2 * rate; ++i) {
        const double t = (i - start) / rate;
        double v = 0;
        for (int h = 1; h <= 6; ++h)
          v += std::exp(-t * (2.0 + 1.5 * h)) / h * std::sin(2 * std::numbers::pi * h * f * t);
        acc[static_cast<size_t>(i) * channels + c] += a * v;
      }
    }
  }
  double top = 1e-30;
  for (double v : acc) top = std::max(top, std::fabs(v));
  std::vector<float> out(acc.size());
  for (size_t i = 0; i < acc.size(); ++i) out[i] = static_cast<float>(acc[i] * peak / top);
  return out;
}

inline double Rms(const float* x, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += double(x[i]) * x[i];
  return std::sqrt(s / n);
}

// Amplitude and phase of the component at hz (least squares over whole periods is not needed:
// the tests measure over many periods).
inline double ToneAmplitude(const float* x, int n, double hz, double rate) {
  double c = 0, s = 0;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * hz * i / rate;
    c += x[i] * std::cos(a);
    s += x[i] * std::sin(a);
  }
  return 2.0 * std::sqrt(c * c + s * s) / n;
}

// Frequency from the mean spacing of upward zero crossings (with linear interpolation).
inline double ZeroCrossingFrequency(const float* x, int n, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (int i = 1; i < n; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = (i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return rate * (crossings - 1) / (last - first);
}

// Strongest frequency by a fine scan of single-bin DFT amplitudes.
inline double PeakFrequency(const float* x, int n, double rate, double lo, double hi, double step) {
  double best = lo, bestA = -1;
  for (double f = lo; f <= hi; f += step) {
    const double a = ToneAmplitude(x, n, f, rate);
    if (a > bestA) {
      bestA = a;
      best = f;
    }
  }
  return best;
}

}  // namespace testsig
