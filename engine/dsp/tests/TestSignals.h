// Helpers shared by the engine DSP tests: aligned buffers, sines, and measurements.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

namespace testsig {

// A 16-byte aligned float buffer (the SSE kernels need it).
class Aligned {
 public:
  explicit Aligned(int n, float fill = 0.0f) : n_(n) {
    data_ = static_cast<float*>(std::aligned_alloc(16, ((static_cast<size_t>(n) * 4 + 15) / 16 + 1) * 16));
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

inline std::vector<float> Sine(double hz, double rate, int n, double amplitude = 1.0, double phase = 0.0) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate + phase));
  return v;
}

inline std::vector<float> Noise(int n, uint32_t seed, float scale = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(static_cast<size_t>(n));
  for (float& x : v) x = d(gen);
  return v;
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
