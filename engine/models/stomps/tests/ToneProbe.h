#pragma once
// Test signals for the effect models: uniform noise, a note with harmonics, and the power of a
// signal at one frequency (a Goertzel filter over the whole signal), for tests that ask which of a
// few pitches dominates a shifted voice.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace StompTest {

// Uniform noise in [-1, 1), the same for the same seed.
inline std::vector<float> Noise(int frames, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> noise(static_cast<size_t>(frames));
  for (float& x : noise) x = uniform(generator);
  return noise;
}

inline double TonePower(const std::vector<float>& x, double hz, double rate) {
  const double w = 2.0 * std::numbers::pi * hz / rate, c = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (float v : x) {
    const double s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (double(x.size()) * x.size());
}

// The candidate with the most power.
inline double DominantOf(const std::vector<float>& x, const std::vector<double>& candidates,
                         double rate) {
  double best = candidates.front(), most = -1.0;
  for (double hz : candidates)
    if (const double p = TonePower(x, hz, rate); p > most) {
      most = p;
      best = hz;
    }
  return best;
}

// A note with six harmonics at 1/k, peak about 0.45.
inline std::vector<float> HarmonicNote(double hz, double rate, int frames) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    double v = 0.0;
    for (int k = 1; k <= 6; ++k) v += std::sin(2.0 * std::numbers::pi * k * hz * i / rate) / k;
    x[i] = static_cast<float>(0.25 * v);
  }
  return x;
}

// An octave up: the fundamental moves to 2 hz and nothing stays at hz. An octave down: the
// signal repeats every two periods, so hz / 2 appears (a note at hz has nothing there).
inline void ExpectOctave(const std::vector<float>& x, double hz, double rate, bool up) {
  const double half = TonePower(x, hz / 2, rate), one = TonePower(x, hz, rate),
               two = TonePower(x, 2 * hz, rate);
  if (up) {
    EXPECT_LT(one, 0.01 * two) << "the played note stays";
    EXPECT_LT(half, 0.01 * two);
  } else {
    EXPECT_GT(half, 0.1 * one) << "no half-frequency component";
  }
}

}  // namespace StompTest
