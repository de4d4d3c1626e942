#include "engine/models/stomps/HarmonizerStomp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/module/ModuleRunner.h"
#include "engine/module/ModuleVL2.h"
#include "engine/module/tests/BurstSignals.h"
#include "engine/models/stomps/tests/SlicingCheck.h"
#include "engine/models/stomps/tests/ToneProbe.h"

namespace {

using namespace AudioEngine::VL2;
using AudioEngine::VL2::Application::ModuleRunner;
using AudioEngine::VL2::Application::ModuleVL2;

std::vector<float> HarmonizerStompSine(double hz, double rate, int frames) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    x[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * i / rate));
  return x;
}

TEST(HarmonizerStomp, SilentVoicesLeaveTheDryCrossfade) {
  struct Case {
    float mix;
    double gain;
  };
  for (const Case& c : {Case{0.5f, std::sqrt(0.5) + std::sqrt(0.5) * 0.5}, Case{0.0f, 1.0},
                        Case{0.25f, std::sqrt(0.75) + 0.5 * 0.75}}) {
    ModuleRunner runner(std::make_unique<ModuleVL2<HarmonizerStomp>>());
    runner.Set("Mix", c.mix);
    const auto x = HarmonizerStompSine(220.0, 44100.0, 4096);
    const auto out = runner.Stream({{"In", x}, {"InDry", x}}, {64}).at("Out");
    for (size_t i = 0; i < x.size(); ++i) {
      if (c.mix == 0.0f)
        ASSERT_EQ(out[i], x[i]) << i;
      else
        ASSERT_NEAR(out[i], c.gain * x[i], 1e-6) << c.mix << " " << i;
    }
  }
  // A subnormal input sample gives an exact 0 in the dry part.
  ModuleRunner runner(std::make_unique<ModuleVL2<HarmonizerStomp>>());
  std::fill(runner.In("In"), runner.In("In") + 64, 1e-40f);
  std::fill(runner.In("InDry"), runner.In("InDry") + 64, 0.0f);
  runner.Run(64);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(runner.Out("Out")[k], 0.0f);
}

TEST(HarmonizerStomp, OctaveIntervalsSoundAnOctaveAwayInEveryScale) {
  const double rate = 44100.0;
  const auto x = StompTest::HarmonicNote(220.0, rate, 44100);
  for (int scale = 0; scale < 7; ++scale)
    for (const float interval : {7.0f, -7.0f}) {
      ModuleRunner runner(std::make_unique<ModuleVL2<HarmonizerStomp>>());
      runner.Set("Mix", 1.0f);
      runner.Set("Scale", static_cast<float>(scale));
      runner.Set("Voice1Level", 1.0f);
      runner.Set("Voice1Interval", interval);
      auto out = runner.Stream({{"In", x}, {"InDry", x}}, {64}).at("Out");
      out.erase(out.begin(), out.begin() + 22050);  // the detector and the grains settle
      StompTest::ExpectOctave(out, 220.0, rate, interval > 0.0f);
    }
}

TEST(HarmonizerStomp, OutOfRangeAndNaNKnobsStayInsideTheTables) {
  ModuleRunner runner(std::make_unique<ModuleVL2<HarmonizerStomp>>());
  auto& model = static_cast<HarmonizerStomp&>(runner.Get());
  runner.Set("Key", 11.9f);
  dsp::DiatonicScale key11;
  key11.SetKey(11);
  EXPECT_EQ(model.Core().Engine().Scale().Interval(330.0f, 2), key11.Interval(330.0f, 2));
  for (const char* name : {"Key", "Scale", "Voice1Interval", "Voice2Interval", "Voice3Level"})
    for (float value : {40.0f, -3.0f, -1e9f, std::numeric_limits<float>::quiet_NaN()})
      runner.Set(name, value);
  EXPECT_EQ(runner.Read("Key"), 0.0f);  // -1e9 was the last number: clamped to 0, NaN ignored
  EXPECT_EQ(runner.Read("Scale"), 0.0f);
  EXPECT_EQ(runner.Read("Voice1Interval"), -16.0f);
  const auto x = HarmonizerStompSine(330.0, 44100.0, 8192);
  runner.Set("Voice1Level", 1.0f);
  const auto out = runner.Stream({{"In", x}, {"InDry", x}}, {64}).at("Out");
  for (float y : out) ASSERT_TRUE(std::isfinite(y));
}

// The detector's filters and frames and the engine's delay and grains feed back on themselves: a
// burst of non-finite input would stay in them for good, the detector would never find a pitch
// again and the voices would keep their last period. After the burst the stomp plays as one that
// heard silence instead.
TEST(HarmonizerStomp, ABurstOfNonFiniteInputLeavesItAsSilenceWould) {
  const double rate = 44100.0;
  const auto note = StompTest::HarmonicNote(220.0, rate, 44100);
  const auto [hurt, spared, back] = BurstSignals::After(note);
  std::vector<float> outs[2];
  for (int k = 0; k < 2; ++k) {
    ModuleRunner runner(std::make_unique<ModuleVL2<HarmonizerStomp>>(), static_cast<float>(rate));
    runner.Set("Mix", 1.0f);
    runner.Set("Voice1Level", 1.0f);
    runner.Set("Voice1Interval", 7.0f);
    const auto& x = k == 0 ? hurt : spared;
    outs[k] = runner.Stream({{"In", x}, {"InDry", x}}, {64}).at("Out");
    EXPECT_TRUE(static_cast<HarmonizerStomp&>(runner.Get()).Core().Detector().IsPitchValid()) << k;
  }
  // For 512 frames the spared stomp's grains still carry the voices' bias of 1e-12; then nothing
  // tells the two apart.
  for (std::size_t n = back; n < back + 512; ++n) ASSERT_NEAR(outs[0][n], outs[1][n], 1e-9f) << n;
  for (std::size_t n = back + 512; n < outs[0].size(); ++n) ASSERT_EQ(outs[0][n], outs[1][n]) << n;
}

// The detector and the voices work in blocks of their own, so the host's slicing never shows.
TEST(HarmonizerStomp, SameOutputWhateverTheSlicing) {
  StompTest::ExpectSameOutputWhateverTheSlicing<HarmonizerStomp>({{"Mix", 0.6f},
                                                                  {"Key", 4},
                                                                  {"Voice1Level", 1},
                                                                  {"Voice1Interval", 2},
                                                                  {"Voice2Level", 0.7f},
                                                                  {"Voice2Interval", -5}},
                                                                 {"In", "InDry"}, {"Out"});
}

}  // namespace
