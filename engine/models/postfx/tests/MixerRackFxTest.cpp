/*
 * Tests the rotary, compressor and plate reverb rack effects in two ways. With
 * RecordingMixerEffect in the place of the real effect, the tests read which controller values the
 * knobs send and whether the effect was run at all. With the real effects, they check the audio:
 * short slices, bypass, finite output on noise and independence from slicing. A hand-driven test
 * fills the runner's input buffers, calls Run and then reads the output buffers, which keep their
 * old contents beyond the frames just run.
 */
#include "engine/models/postfx/MixerRackFx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/module/ModuleRunner.h"
#include "engine/module/ModuleVL2.h"
#include "engine/models/stomps/tests/RecordingMixerEffect.h"
#include "engine/models/stomps/tests/SlicingCheck.h"
#include "engine/models/stomps/tests/ToneProbe.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2;
using AudioEngine::VL2::Application::ModuleRunner;
using AudioEngine::VL2::Application::ModuleVL2;
using StompTest::RecordingMixerEffect;

// The right side uses the next seed, so the sides differ. Callers that raise the seed by one per
// slice get the previous right noise as the new left, which does no harm here. The buffers must
// have room for the given frames.
void FillRackInputs(ModuleRunner& runner, int frames, unsigned seed) {
  const auto l = StompTest::Noise(frames, seed), r = StompTest::Noise(frames, seed + 1);
  std::copy(l.begin(), l.end(), runner.In("InL"));
  std::copy(r.begin(), r.end(), runner.In("InR"));
}

// The cast is unchecked: X has to be the very model type the runner was built with.
template <class X>
X& RackModel(ModuleRunner& runner) {
  return static_cast<X&>(runner.Get());
}

TEST(RotaryFx, MixLawAndControlChanges) {
  using Fake = RotaryFxOn<RecordingMixerEffect>;
  ModuleRunner runner(std::make_unique<ModuleVL2<Fake>>());
  RecordingMixerEffect& effect = RackModel<Fake>(runner).Effect();
  // These values are there before any knob is set, so construction itself must send the defaults.
  EXPECT_EQ(effect.Last(111), 64);
  EXPECT_EQ(effect.Last(108), 64);
  EXPECT_EQ(effect.Last(109), 64);
  EXPECT_EQ(effect.channels, 2);
  effect.gain = -0.5f;  // the "effect's output", told apart from the dry input
  struct Case {
    float mix, dry, wet;
  };
  // The table fits wet = sqrt(mix) and dry = sqrt(1 - wet): at 0.25 wet is 0.5 and dry sqrt(0.5) =
  // 0.7071; at 0.5 wet is 0.7071 and dry sqrt(0.2929) = 0.5412.
  for (const Case& c : {Case{0, 1, 0}, Case{0.25f, 0.70710678f, 0.5f},
                        Case{0.5f, 0.54119610f, 0.70710678f}, Case{1, 0, 1}}) {
    const std::size_t sent = effect.sent.size();
    runner.Set("Mix", c.mix);
    EXPECT_EQ(effect.sent.size(), sent) << "Mix sends nothing";
    FillRackInputs(runner, 64, 3);
    runner.Run(64);
    // Checking starts at frame 0 right after the change, so "Mix" has to apply at once; a ramp on
    // it would fail here.
    for (int k = 0; k < 64; ++k)
      for (const char* side : {"L", "R"}) {
        const float in = runner.In(std::string("In") + side)[k];
        // At "Mix" 0.25 this comes to 0.7071 in - 0.25 in, about 0.457 in; the negative gain makes
        // a swap of dry and wet visible.
        const float want = c.dry * in + c.wet * -0.5f * in;
        const float got = runner.Out(std::string("Out") + side)[k];
        if (c.mix == 0.0f || c.mix == 1.0f)
          ASSERT_EQ(got, want) << c.mix << " " << k;  // exact at both ends
        else
          ASSERT_NEAR(got, want, 1e-6f) << c.mix << " " << k;
      }
  }
  struct Push {
    const char* name;
    float value;
    int controller, sent;
  };
  // Controllers take whole numbers from 0 to 127: fractions are cut off, not rounded (63.9 sends
  // 63), and values outside are clamped (200 sends 127, -5 sends 0).
  for (const Push& p : {Push{"Speed", 63.9f, 111, 63}, Push{"Speed", 0.99f, 111, 0},
                        Push{"Drive", 200, 108, 127}, Push{"Balance", -5, 109, 0}}) {
    runner.Set(p.name, p.value);
    EXPECT_EQ(effect.Last(p.controller), p.sent) << p.name << " " << p.value;
  }
  runner.Set("Speed", 63.9f);
  // Only the sent value is cut; the knob itself keeps its fraction.
  EXPECT_FLOAT_EQ(runner.Read("Speed"), 63.9f);
  const std::size_t sent = effect.sent.size();
  runner.Set("Speed", std::numeric_limits<float>::quiet_NaN());
  // NaN must not reach the effect, since converting it to an integer is undefined.
  EXPECT_EQ(effect.sent.size(), sent);
}

// A short slice writes its frames and leaves the rest of each output as the last slice left it.
TEST(RotaryFx, FourFrameSliceTouchesNothingBeyondIt) {
  ModuleRunner runner(std::make_unique<ModuleVL2<RotaryFx>>());
  FillRackInputs(runner, 64, 5);
  runner.Run(64);
  std::vector<float> before(runner.Out("OutL"), runner.Out("OutL") + 64);
  // All 64 input frames are new although only 4 are run, so an effect that worked past its slice
  // would alter the old output.
  FillRackInputs(runner, 64, 6);
  runner.Run(4);
  for (int k = 4; k < 64; ++k) ASSERT_EQ(runner.Out("OutL")[k], before[k]) << k;
  // Proves that the short slice was rendered at all; otherwise an idle Run would pass the loop
  // above.
  EXPECT_NE(runner.Out("OutL")[0], before[0]);
}

TEST(RackCompressor, ControlsGainOutputAndMeterKnobs) {
  using Fake = CompressorMeterFxOn<RecordingMixerEffect>;
  ModuleRunner fake(std::make_unique<ModuleVL2<Fake>>());
  // The compressor is a child of the metered effect, so the recorder is reached through it and not
  // through RackModel.
  auto* compressor = static_cast<CompressorFx2On<RecordingMixerEffect>*>(
      static_cast<ModuleStructured&>(fake.Get()).FindChild("Compressor"));
  RecordingMixerEffect& effect = compressor->Effect();
  for (int controller : {116, 114, 115, 117}) EXPECT_EQ(effect.Last(controller), 64);
  fake.Set("Ratio", 64.7f);
  EXPECT_EQ(effect.Last(117), 64);
  EXPECT_FLOAT_EQ(fake.Read("Ratio"), 64.7f);
  EXPECT_EQ(fake.Get().GetParameterCount(), 9);  // four controls, four meter knobs, "Process"

  // The real compressor: one gain per frame, never below 0.01; the meter knobs leave the audio.
  ModuleRunner a(std::make_unique<ModuleVL2<CompressorMeterFx>>());
  // The two runners differ in the meter knobs alone; same drive and same noise, so any difference
  // in the audio would come from the meter.
  ModuleRunner b(std::make_unique<ModuleVL2<CompressorMeterFx>>());
  b.Set("AttackTime", 500.0f);
  b.Set("ReleaseTime", 3.0f);
  b.Set("GainAdjust", -20.0f);
  for (ModuleRunner* r : {&a, &b}) r->Set("Drive", 127.0f);
  auto* gains =
      static_cast<ModuleStructured&>(a.Get()).FindChild("Compressor")->FindOutput("GROut");
  for (int slice = 0; slice < 400; ++slice) {
    for (ModuleRunner* r : {&a, &b}) {
      // The seed depends on the slice only, which gives both runners identical input while the
      // signal keeps changing.
      FillRackInputs(*r, 64, 100 + slice);
      r->Run(64);
    }
    for (int k = 0; k < 64; ++k) {
      ASSERT_EQ(a.Out("OutL")[k], b.Out("OutL")[k]) << slice << " " << k;
      ASSERT_EQ(a.Out("OutR")[k], b.Out("OutR")[k]) << slice << " " << k;
      ASSERT_GE(gains->GetData()[k], 0.01f);
      ASSERT_TRUE(std::isfinite(gains->GetData()[k]));
    }
  }
  // GetData points at the live buffer, so the gains have to be copied before the next run.
  std::vector<float> kept(gains->GetData(), gains->GetData() + 64);
  FillRackInputs(a, 64, 7);
  a.Run(4);
  for (int k = 4; k < 64; ++k) ASSERT_EQ(gains->GetData()[k], kept[k]) << k;
}

TEST(PlateReverb, LevelZeroBypassesBitForBitAndRestartsFromSilence) {
  using Fake = ReverbOn<RecordingMixerEffect>;
  ModuleRunner fake(std::make_unique<ModuleVL2<Fake>>());
  Fake& model = RackModel<Fake>(fake);
  const float defaults[] = {40, 64, 64, 64, 16};
  const char* names[] = {"Time", "Density", "Level", "Color", "Size"};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(fake.Read(names[k]), defaults[k]) << names[k];
  fake.Set("Time", 100.9f);
  EXPECT_EQ(model.Effect().Last(89), 100);
  // Bypass goes by the knob and not by the sent value: 0.5 is sent as 0 yet the plate keeps
  // running, and only a level of 0 bypasses it.
  fake.Set("Level", 0.5f);
  EXPECT_EQ(model.Effect().Last(104), 0);
  EXPECT_FALSE(model.Bypassed());
  fake.Set("Level", 0.0f);
  EXPECT_TRUE(model.Bypassed());
  // The count is taken after the bypass begins, so an unchanged count means the effect was not
  // called.
  const int processed = model.Effect().processed;
  FillRackInputs(fake, 64, 9);
  fake.Run(64);
  EXPECT_EQ(model.Effect().processed, processed) << "the plate stays idle";

  ModuleRunner real(std::make_unique<ModuleVL2<ReverbPlate>>());
  // 3200 frames of noise fill the plate, so that there is a tail which could leak out later.
  for (int slice = 0; slice < 50; ++slice) {
    FillRackInputs(real, 64, 200 + slice);
    real.Run(64);
  }
  real.Set("Level", 0.0f);
  FillRackInputs(real, 64, 11);
  real.Run(64);
  // Compared from the first frame after the switch: the bypass has no fade.
  for (int k = 0; k < 64; ++k) {
    ASSERT_EQ(real.Out("OutL")[k], real.In("InL")[k]);
    ASSERT_EQ(real.Out("OutR")[k], real.In("InR")[k]);
  }
  // Leaving the bypass with silent inputs lets only old reverb be heard. Exact zeros over 1280
  // frames show that the plate was cleared, not merely turned down.
  real.Set("Level", 34.0f);
  std::fill(real.In("InL"), real.In("InL") + 64, 0.0f);
  std::fill(real.In("InR"), real.In("InR") + 64, 0.0f);
  for (int slice = 0; slice < 20; ++slice) {
    real.Run(64);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(real.Out("OutL")[k], 0.0f) << "no tail survives";
  }
}

// Ten seconds of full-scale noise at every knob extreme stays finite, at 44.1 and 96 kHz.
template <class X>
void RackStaysFiniteOnNoise(const std::vector<std::pair<const char*, float>>& knobs) {
  for (float rate : {44100.0f, 96000.0f}) {
    ModuleRunner runner(std::make_unique<ModuleVL2<X>>(), rate);
    for (const auto& [name, value] : knobs) runner.Set(name, value);
    const int frames = static_cast<int>(rate) * 10;
    auto out = runner.Stream(
        {{"InL", StompTest::Noise(frames, 1)}, {"InR", StompTest::Noise(frames, 2)}}, {64});
    // The bound of 1000 also catches an output that is running away but has not yet overflowed.
    for (const char* side : {"OutL", "OutR"})
      for (float y : out.at(side)) ASSERT_TRUE(std::isfinite(y) && std::fabs(y) < 1e3f) << y;
  }
}

TEST(MixerRackFx, OutputStaysFiniteOnNoiseAtKnobExtremes) {
  // "Mix" 0.5 keeps both the dry and the wet path in the output being checked.
  RackStaysFiniteOnNoise<RotaryFx>({{"Speed", 127}, {"Drive", 127}, {"Balance", 0}, {"Mix", 0.5f}});
  RackStaysFiniteOnNoise<CompressorMeterFx>(
      {{"Drive", 127}, {"Attack", 0}, {"Release", 0}, {"Ratio", 127}});
  RackStaysFiniteOnNoise<ReverbPlate>(
      {{"Time", 127}, {"Density", 127}, {"Level", 127}, {"Color", 127}, {"Size", 0}});
}

TEST(MixerRackFx, SlicingDoesNotShowOnceControlsHaveArrived) {
  // The helper compares one output per call, hence the loop over the sides.
  for (const char* side : {"OutL", "OutR"}) {
    StompTest::ExpectSlicingInvariance<CompressorMeterFx>({{"Drive", 100}}, {"InL", "InR"}, side,
                                                          1e-4f);
    StompTest::ExpectSlicingInvariance<ReverbPlate>({{"Time", 90}}, {"InL", "InR"}, side, 1e-4f);
  }
}

// The rotors, the compressor's detector and the reverb move on the stream's frames, not on the
// calls that carry them; the knobs' ramps too.
TEST(MixerRackFx, SameOutputWhateverTheSlicing) {
  const std::vector<std::string> sides = {"OutL", "OutR"};
  for (float speed : {0.0f, 127.0f})
    StompTest::ExpectSameOutputWhateverTheSlicing<RotaryFx>(
        {{"Speed", speed}, {"Drive", 100}, {"Balance", 30}, {"Mix", 0.7f}}, {"InL", "InR"}, sides);
  StompTest::ExpectSameOutputWhateverTheSlicing<CompressorMeterFx>({{"Drive", 120}, {"Ratio", 100}},
                                                                   {"InL", "InR"}, sides);
  // A level of 0.8 is cut to 0 when sent but is not a bypass, so the plate still runs at the
  // lowest level it can be sent.
  StompTest::ExpectSameOutputWhateverTheSlicing<ReverbPlate>({{"Time", 90}, {"Level", 0.8f}},
                                                             {"InL", "InR"}, sides);
}

}  // namespace
