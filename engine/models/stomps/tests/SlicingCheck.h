#pragma once
// Runs a model at 44.1, 48 and 96 kHz on the same noise cut into slices several ways (after a
// stretch of silence in which its controls arrive) and expects the same output every way.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/module/ModuleRunner.h"
#include "engine/module/ModuleVL2.h"
#include "engine/models/stomps/tests/ToneProbe.h"

namespace StompTest {

using Knobs = std::vector<std::pair<const char*, float>>;

template <class Model>
void ExpectSlicingInvariance(const Knobs& knobs, const std::vector<std::string>& inputs,
                             const std::string& output, float tolerance) {
  using AudioEngine::VL2::Application::ModuleRunner;
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    ModuleRunner::Signals silence, noise;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      silence[inputs[k]] = std::vector<float>(40000, 0.0f);
      noise[inputs[k]] = Noise(4096, 9 + static_cast<unsigned>(k));
    }
    std::vector<float> reference;
    for (const std::vector<std::uint32_t>& slices :
         std::vector<std::vector<std::uint32_t>>{{64}, {4}, {7, 64, 13}, {33, 5}}) {
      ModuleRunner runner(std::make_unique<AudioEngine::VL2::Application::ModuleVL2<Model>>(),
                          rate);
      for (const auto& [name, value] : knobs) runner.Set(name, value);
      runner.Stream(silence, {64});
      const auto out = runner.Stream(noise, slices).at(output);
      if (reference.empty()) {
        reference = out;
        continue;
      }
      for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], reference[i], tolerance) << rate << " " << slices[0] << " " << i;
    }
  }
}

// A plucked 196 Hz tone, struck again every half second, over quiet noise: pitched enough for a
// pitch tracker to lock, moving enough for envelopes, compressors and sweeps.
inline std::vector<float> PluckedToneOverNoise(float rate, int frames, unsigned seed) {
  std::vector<float> signal = Noise(frames, seed);
  const int strike = static_cast<int>(rate / 2);
  for (int i = 0; i < frames; ++i) {
    const double t = double(i % strike) / rate, w = 2.0 * std::numbers::pi * 196.0 * t;
    const double tone = std::exp(-4.0 * t) * (std::sin(w) + 0.5 * std::sin(2 * w + 0.3));
    signal[static_cast<size_t>(i)] = static_cast<float>(0.6 * tone + 0.05 * signal[i]);
  }
  return signal;
}

// The ways a host cuts a stream: fixed slices of 4, 7, 13, 32 and 64 frames, and a random mix
// of 4 to 64 (repeated).
inline std::vector<std::vector<std::uint32_t>> HostSlicings() {
  std::vector<std::vector<std::uint32_t>> slicings = {{64}, {4}, {7}, {13}, {32}};
  std::mt19937 generator(31);
  std::uniform_int_distribution<std::uint32_t> length(4, 64);
  std::vector<std::uint32_t> mix(101);
  for (std::uint32_t& n : mix) n = length(generator);
  slicings.push_back(mix);
  return slicings;
}

// From the first slice on (the knobs set before it, so their ramps run inside the stream), one
// second of the plucked tone on every input gives the same outputs at 44.1, 48 and 96 kHz
// whichever way the stream is cut: bit for bit when `tolerance` is 0. Outputs are finite.
template <class Model>
void ExpectSameOutputWhateverTheSlicing(const Knobs& knobs, const std::vector<std::string>& inputs,
                                        const std::vector<std::string>& outputs,
                                        float tolerance = 0.0f) {
  using AudioEngine::VL2::Application::ModuleRunner;
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    ModuleRunner::Signals signals;
    for (std::size_t k = 0; k < inputs.size(); ++k)
      signals[inputs[k]] =
          PluckedToneOverNoise(rate, static_cast<int>(rate), 5 + static_cast<unsigned>(k));
    ModuleRunner::Signals reference;
    for (const std::vector<std::uint32_t>& slices : HostSlicings()) {
      ModuleRunner runner(std::make_unique<AudioEngine::VL2::Application::ModuleVL2<Model>>(),
                          rate);
      for (const auto& [name, value] : knobs) runner.Set(name, value);
      const ModuleRunner::Signals out = runner.Stream(signals, slices);
      if (reference.empty()) {
        reference = out;
        for (const std::string& name : outputs)
          for (float v : out.at(name)) ASSERT_TRUE(std::isfinite(v)) << name << " at " << rate;
        continue;
      }
      for (const std::string& name : outputs) {
        const std::vector<float>& got = out.at(name);
        const std::vector<float>& want = reference.at(name);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
          if (!(std::fabs(got[i] - want[i]) <= tolerance))
            FAIL() << name << " at " << rate << " Hz, slices of " << slices[0]
                   << (slices.size() > 1 ? " (mixed)" : "") << ": frame " << i << " is " << got[i]
                   << ", " << want[i] << " in slices of 64";
      }
    }
  }
}

}  // namespace StompTest
