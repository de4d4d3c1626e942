// Every registered module gives finite output that does not depend on how the same signal is
// cut into slices of 4 to 64 frames, at 44.1, 48 and 96 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/module/ModuleRegistry.h"
#include "engine/module/ModuleRunner.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2::Application;

// Routers at their last state (the averaging or splitting one); the rest at their defaults.
std::unique_ptr<ModuleRunner> Make(const std::string& key, float rate) {
  auto runner = std::make_unique<ModuleRunner>((*EngineRegistry().Find(key))(), rate);
  if (const ParameterBase* mode = runner->Get().FindParameter("Mode"))
    runner->Set("Mode", mode->GetMaximum());
  return runner;
}

TEST(Slicing, EveryModuleIsTheSameWhicheverWayASignalIsCut) {
  const std::vector<std::vector<std::uint32_t>> cuts = {
      {64}, {4}, {8, 60, 4, 12, 32, 16}, {20, 44, 64, 28}};
  constexpr std::size_t kFrames = 1536;
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    for (const std::string& key : EngineRegistry().Keys()) {
      SCOPED_TRACE(key + " at " + std::to_string(rate));
      ModuleRunner::Signals inputs;
      std::mt19937 random(7);
      std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
      for (const std::string& name : Make(key, rate)->InputNames()) {
        auto& signal = inputs[name];
        for (std::size_t k = 0; k < kFrames; ++k) signal.push_back(noise(random));
      }
      // A meter has no output: its "Level" read at the end is what must agree.
      auto reference = Make(key, rate);
      const ModuleRunner::Signals whole = reference->Stream(inputs, cuts.front());
      const float level = reference->Read("Level");
      EXPECT_TRUE(std::isfinite(level));
      for (const auto& [name, signal] : whole) {
        ASSERT_EQ(signal.size(), kFrames);
        for (float x : signal) ASSERT_TRUE(std::isfinite(x)) << name;
      }
      for (std::size_t c = 1; c < cuts.size(); ++c) {
        auto other = Make(key, rate);
        EXPECT_EQ(other->Stream(inputs, cuts[c]), whole) << "cut " << c;
        EXPECT_EQ(other->Read("Level"), level) << "cut " << c;
      }
    }
  }
}

}  // namespace
