#pragma once
// Checks every time-based effect gets: the same output whichever way a signal is cut into slices
// (4 to 64 frames, at 44.1, 48 and 96 kHz), and finite output on full-scale noise while the
// knobs visit their extremes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/module/ModuleRunner.h"

namespace StompTest {

using Settings = std::vector<std::pair<std::string, float>>;
using MakeModule = std::function<std::unique_ptr<AudioEngine::Module>()>;

inline std::vector<float> Noise(std::size_t n, std::uint32_t seed, float amplitude = 1.0f) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> x(n);
  for (float& v : x) v = uniform(generator);
  return x;
}

// Models whose knob smoothing steps once per slice (the LFO depth) settle to the same output only
// after `settle` seconds, and to within `tolerance`; the rest agree bit for bit from the start.
inline void ExpectSliceInvariant(const MakeModule& make, const Settings& settings,
                                 const std::vector<std::string>& inputs, double seconds = 0.25,
                                 double settle = 0.0, float tolerance = 0.0f) {
  using AudioEngine::VL2::Application::ModuleRunner;
  const std::vector<std::vector<std::uint32_t>> patterns = {{4}, {8, 60, 4, 36, 16, 12}, {64}};
  for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
    const auto n = static_cast<std::size_t>(rate * seconds) / 64 * 64;
    ModuleRunner::Signals in;
    std::uint32_t seed = 7;
    for (const std::string& name : inputs) in[name] = Noise(n, seed++, 0.5f);
    ModuleRunner::Signals reference;
    for (const auto& pattern : patterns) {
      ModuleRunner runner(make(), rate);
      for (const auto& [name, value] : settings) runner.Set(name, value);
      const ModuleRunner::Signals out = runner.Stream(in, pattern);
      if (reference.empty()) {
        reference = out;
        continue;
      }
      for (const auto& [name, signal] : reference) {
        const std::vector<float>& other = out.at(name);
        ASSERT_EQ(other.size(), signal.size());
        for (auto k = static_cast<std::size_t>(settle * rate); k < signal.size(); ++k)
          ASSERT_NEAR(other[k], signal[k], tolerance)
              << name << " frame " << k << " rate " << rate << " slices of " << pattern.front();
      }
    }
  }
}

// Ten seconds of full-scale noise in 64-frame slices; every half second the next row of
// `corners` is applied.
inline void ExpectFiniteOnNoise(const MakeModule& make, const std::vector<Settings>& corners,
                                const std::vector<std::string>& inputs) {
  using AudioEngine::VL2::Application::ModuleRunner;
  ModuleRunner runner(make(), 44100.0f);
  const std::vector<float> noise = Noise(44100 * 10 + 64, 99);
  const std::vector<std::string> outputs = runner.OutputNames();
  const int perCorner = 44100 / 2 / 64;
  std::size_t row = 0;
  for (int slice = 0; slice < 44100 * 10 / 64; ++slice) {
    if (slice % perCorner == 0 && !corners.empty()) {
      for (const auto& [name, value] : corners[row % corners.size()]) runner.Set(name, value);
      ++row;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      float* x = runner.In(inputs[i]);
      for (int k = 0; k < 64; ++k) x[k] = noise[slice * 64 + k] * (i % 2 ? -1.0f : 1.0f);
    }
    runner.Run(64);
    for (const std::string& name : outputs) {
      const float* y = runner.Out(name);
      for (int k = 0; k < 64; ++k)
        ASSERT_TRUE(std::isfinite(y[k])) << name << " slice " << slice << " corner " << row - 1;
    }
  }
}

}  // namespace StompTest
