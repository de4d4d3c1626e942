// What every stomp model owes the engine, in one table: its place in the stomp set, finite
// output on long full-scale noise at every knob extreme, and the same output however a signal
// is cut into slices, at the engine's rates, oversampled or not.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/models/stomps/BossOc2.h"
#include "engine/models/stomps/Crusher.h"
#include "engine/models/stomps/Dynacomp.h"
#include "engine/models/stomps/FuzzFace.h"
#include "engine/models/stomps/Overdrive.h"
#include "engine/models/stomps/StompSet.h"
#include "engine/models/stomps/TubeScreamer.h"
#include "engine/models/stomps/Wah.h"
#include "engine/module/ModuleRunner.h"

namespace {

using namespace AudioEngine;
using AudioEngine::VL2::Application::ModuleRunner;

// One row per model. The position and the knob serve the stomp set test; the factory serves the
// other two, which run the model by itself, outside a slot. The key only labels failures.
struct StompModelCase {
  const char* key;
  float position;    // the slot's "Stomp" value
  const char* knob;  // a knob only this model has
  // A factory rather than an instance: each runner takes ownership of its module, and a new one
  // starts with no state from an earlier run.
  std::function<std::unique_ptr<Module>()> make;
};

const std::vector<StompModelCase>& StompModelCases() {
  static const std::vector<StompModelCase> cases = {
      {"FuzzFace", 1, "Fuzz",
       [] { return std::make_unique<VL2::FuzzFace<VL2::FuzzFaceTraits<float>>>(); }},
      {"Dynacomp", 2, "Sensitivity_Compressor", [] { return std::make_unique<VL2::Dynacomp>(); }},
      {"Crusher", 11, "Decimation", [] { return std::make_unique<VL2::Crusher>(); }},
      {"Wah", 13, "Wah", [] { return std::make_unique<VL1::Wah<VL1::WahTraits>>(); }},
      {"BossOC2", 19, "Oct2Level",
       [] { return std::make_unique<VL2::BossOc2<VL2::BossOc2Traits>>(); }},
      {"Overdrive", 17, "Tone", [] { return std::make_unique<VL2::Overdrive>(); }},
      {"TubeScreamer", 18, "Level",
       [] { return std::make_unique<VL2::TubeScreamer<VL2::TubeScreamerTraits>>(); }},
  };
  return cases;
}

// The generator is seeded on every call, so equal arguments give the same samples and a failure
// can be repeated.
std::vector<float> StompModelNoise(std::size_t n, unsigned seed, float amplitude) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> noise(n);
  for (float& x : noise) x = uniform(random);
  return noise;
}

// Sets every knob (not "Process") to its minimum or its maximum.
void StompModelExtremes(ModuleRunner& runner, bool maximum) {
  // Names and values are copied out first, so no Set runs while the loop is still walking the
  // module's parameters.
  std::vector<std::pair<std::string, float>> values;
  // In a slot, "Process" picks a state such as Mute or Bypass rather than a sound setting.
  for (const auto& [name, parameter] : runner.Get().GetParameters())
    if (name != "Process")
      values.emplace_back(name, maximum ? parameter->GetMaximum() : parameter->GetMinimum());
  for (const auto& [name, value] : values) runner.Set(name, value);
}

// One slot is switched through all the models in turn, and the knob shows which one arrived: after
// "Stomp_3" is set to 11, "Decimation_3" must exist.
TEST(StompModels, EachTakesItsPlaceInTheStompSet) {
  ModuleRunner runner(std::make_unique<VL2::Application::StompArray>());
  for (const StompModelCase& c : StompModelCases()) {
    runner.Set("Stomp_3", c.position);
    EXPECT_NE(runner.Get().FindParameter(std::string(c.knob) + "_3"), nullptr) << c.key;
    EXPECT_NE(runner.Get().FindParameter("Process_3"), nullptr);
    for (int k = 0; k < 64; ++k) runner.In("In")[k] = 0.1f * std::sin(0.2f * static_cast<float>(k));
    // The output is not checked here; the slice makes each model process a signal right after the
    // switch.
    runner.Run(64);
  }
}

TEST(StompModels, FullScaleNoiseAtEveryKnobExtremeStaysFinite) {
  // Ten seconds per model: a second at each corner, the oversampling switched on the way.
  const std::vector<float> noise = StompModelNoise(44100, 3, 1.0f);
  for (const StompModelCase& c : StompModelCases()) {
    // One runner lasts all ten seconds, so filter and envelope state from one corner is carried
    // into the next.
    ModuleRunner runner(c.make());
    bool finite = true;
    for (int second = 0; second < 10 && finite; ++second) {
      StompModelExtremes(runner, second % 2 == 1);
      // Set after the extremes, which also move "Oversample" where a model has it. Seconds 4 to 6
      // run with it on and 7 to 9 with it off, so both settings meet both extremes.
      if (second >= 4) runner.Set("Oversample", second < 7 ? 1.0f : 0.0f);
      // Whole slices only: 689 of them cover 44096 of the 44100 samples, and the last 4 are not
      // used.
      for (std::size_t at = 0; at + 64 <= noise.size(); at += 64) {
        std::copy(noise.begin() + at, noise.begin() + at + 64, runner.In("In"));
        runner.Run(64);
        for (int k = 0; k < 64; ++k) finite = finite && std::isfinite(runner.Out("Out")[k]);
      }
    }
    EXPECT_TRUE(finite) << c.key;
  }
}

TEST(StompModels, OutputDoesNotDependOnHowTheSignalIsSliced) {
  const std::vector<std::vector<std::uint32_t>> cuts = {{64}, {4}, {5, 17, 64, 33, 9, 60}};
  for (const StompModelCase& c : StompModelCases())
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
      for (float oversample : {0.0f, 1.0f}) {
        // Without the knob the second pass would only repeat the first. The module made here is
        // just for asking and is dropped at once.
        if (oversample > 0 && !c.make()->FindParameter("Oversample")) continue;
        const ModuleRunner::Signals in = {{"In", StompModelNoise(4000, 11, 0.8f)}};
        std::vector<float> first;
        for (const auto& slices : cuts) {
          // A new model for each way of cutting, so the slicing is the only difference between the
          // runs.
          ModuleRunner runner(c.make(), rate);
          runner.Set("Oversample", oversample);
          const std::vector<float> out = runner.Stream(in, slices).at("Out");
          // The run in slices of 64 comes first and becomes the reference for the others.
          if (first.empty()) {
            first = out;
            continue;
          }
          // Equal sizes must hold before the loop, which indexes the reference by the new output's
          // length. The samples are then compared exactly, with no tolerance.
          ASSERT_EQ(out.size(), first.size());
          for (std::size_t k = 0; k < out.size(); ++k)
            ASSERT_EQ(out[k], first[k]) << c.key << " " << rate << " " << oversample << " @" << k;
        }
      }
}

}  // namespace
