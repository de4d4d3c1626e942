#pragma once
// Runs a model at 44.1, 48 and 96 kHz on the same noise cut into slices several ways (after a
// stretch of silence in which its controls arrive) and expects the same output every way.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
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

}  // namespace StompTest
