// Level meters and the noise gate, driven with crafted slices.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/framework/ServiceModules.h"
#include "engine/module/ModuleRunner.h"
#include "engine/module/NoiseGate.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2::Application;
using LedMeter = VL2::Meter<0, 600, 0>;
using VuMeter = VL2::Meter<100, 500, 4>;
using Gate = VL2::NoiseGate<VL2::NoiseGateTraits>;

TEST(Meters, LedMeterHoldsItsPeakUntilLevelIsRead) {
  ModuleRunner meter(std::make_unique<LedMeter>());
  std::fill_n(meter.In("In"), 64, 0.0f);
  meter.In("In")[0] = 0.5f;
  meter.Run(64);
  meter.In("In")[0] = 0.0f;
  for (int k = 0; k < 44100 / 64; ++k) meter.Run(64);  // a second of silence, unread
  const ParameterBase* level = meter.Get().FindParameter("Level");
  EXPECT_EQ(level->GetValue(), 0.5f);
  EXPECT_EQ(level->GetValue(), 0.5f);  // no slice between: the value stays, only the hold clears
  meter.Run(64);
  const float decayed = level->GetValue();
  EXPECT_LT(decayed, 0.5f);
  // The largest value of a decaying slice: the envelope after its first sample.
  const auto& led = static_cast<LedMeter&>(meter.Get());
  EXPECT_NEAR(decayed, led.Envelope() / std::pow(led.ReleaseCoefficient(), 63.0f), 1e-6f);
}

TEST(Meters, CoefficientsAndTrimFollowTheSettings) {
  ModuleRunner vu(std::make_unique<VuMeter>());
  auto& meter = static_cast<VuMeter&>(vu.Get());
  EXPECT_NEAR(meter.ReleaseCoefficient(), 0.9998956f, 1e-7f);
  EXPECT_NEAR(meter.GainFactor(), 1.5849f, 1e-4f);
  vu.Set("GainAdjust", 30.0f);
  EXPECT_EQ(vu.Read("GainAdjust"), 20.0f);
  EXPECT_NEAR(meter.GainFactor(), 10.0f, 1e-5f);
  vu.Set("AttackTime", 0.0f);
  EXPECT_EQ(meter.AttackCoefficient(), 0.0f);
  vu.ChangeRate(48000.0f);
  EXPECT_EQ(meter.AttackCoefficient(), 0.0f);
  EXPECT_NEAR(meter.ReleaseCoefficient(), std::pow(0.1, 1000.0 / (500.0 * 48000.0)), 1e-7);
  // Instant attack: a full-scale step reads full scale times the trim at once.
  std::fill_n(vu.In("In"), 64, 1.0f);
  vu.Run(4);
  EXPECT_NEAR(vu.Read("Level"), 10.0f, 1e-5f);
}

TEST(NoiseGate, DefaultCoefficientsAt44100) {
  ModuleRunner gate(std::make_unique<Gate>());
  const VL2::NoiseGateCoefficients c = static_cast<Gate&>(gate.Get()).Coefficients();
  EXPECT_NEAR(c.attackStep, 0.099158f, 1e-6f);
  EXPECT_NEAR(c.releaseFactor, 0.999478f, 1e-6f);
  EXPECT_NEAR(c.holdFrames, 4410.0f, 1e-2f);
  EXPECT_NEAR(c.threshold, 0.003162f, 1e-6f);
  EXPECT_NEAR(c.floor, 0.001f, 1e-8f);
}

TEST(NoiseGate, PeaksOpenByMagnitudeAndAPeakAtTheThresholdCountsAsBelow) {
  ModuleRunner runner(std::make_unique<Gate>());
  auto& gate = static_cast<Gate&>(runner.Get());
  const float threshold = gate.Coefficients().threshold;
  float* in = runner.In("In");
  std::fill_n(in, 64, 0.0f);
  in[5] = -0.5f;  // negative, yet loud
  runner.Run(64);
  EXPECT_EQ(gate.HoldCounter(), 0.0f);
  std::fill_n(in, 64, 0.0f);
  in[3] = threshold;
  runner.Run(64);
  EXPECT_EQ(gate.HoldCounter(), 64.0f);
  in[3] = -std::nextafter(threshold, 1.0f);
  runner.Run(64);
  EXPECT_EQ(gate.HoldCounter(), 0.0f);
}

// Hold 200 ms at 64-frame slices: 137 quiet slices stay open, the 138th starts closing; then the
// gain settles on the floor and never goes below it, and "On" tells whether it attenuates.
TEST(NoiseGate, HoldsThenFallsToTheFloor) {
  ModuleRunner runner(std::make_unique<Gate>());
  auto& gate = static_cast<Gate&>(runner.Get());
  float* in = runner.In("In");
  std::fill_n(in, 64, 0.0f);
  runner.Run(4);
  EXPECT_EQ(runner.Read("On"), 1.0f);  // fresh: the gain rises from 0 (0.34 after 4 frames)
  runner.Run(8);
  EXPECT_EQ(runner.Read("On"), 0.0f);
  runner.Set("Hold", 200.0f);
  std::fill_n(in, 64, 0.5f);
  for (int k = 0; k < 20; ++k) runner.Run(64);
  EXPECT_EQ(runner.Read("On"), 0.0f);
  EXPECT_NEAR(runner.Out("Out")[63], 0.5f, 1e-6f);
  std::fill_n(in, 64, 0.001f);
  for (int k = 0; k < 137; ++k) runner.Run(64);
  const float open = gate.GainNow();
  runner.Run(64);
  EXPECT_NEAR(open, 1.0f, 1e-6f);
  EXPECT_LT(gate.GainNow(), open);
  for (int k = 0; k < 2000; ++k) runner.Run(64);
  EXPECT_NEAR(gate.GainNow(), 0.001f, 1e-9f);
  EXPECT_NEAR(runner.Out("Out")[10], 0.001f * 0.001f, 1e-10f);
  EXPECT_EQ(runner.Read("On"), 1.0f);
}

}  // namespace
