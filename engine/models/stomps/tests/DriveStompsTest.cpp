// The overdrive, crusher and wah models, measured on signals: responses of their filters at the
// knob settings the models document, exact clipper and quantiser outputs, and the envelope of
// the wah's automatic mode.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/models/stomps/Crusher.h"
#include "engine/models/stomps/Overdrive.h"
#include "engine/models/stomps/Wah.h"
#include "engine/module/ModuleRunner.h"
#include "engine/models/stomps/tests/SineLevel.h"

namespace {

using namespace AudioEngine;
using AudioEngine::VL2::Application::ModuleRunner;
using OverdriveClip = VL1::OverdriveTraits::Clip<float, float>;
using WahModel = VL1::Wah<VL1::WahTraits>;

// The output after `seconds` of a constant input, in 64-frame slices.
float DriveSettledOutput(ModuleRunner& runner, float value, double seconds, float rate = 44100) {
  const int slices = static_cast<int>(seconds * rate / 64);
  for (int s = 0; s < slices; ++s) {
    for (int k = 0; k < 64; ++k) runner.In("In")[k] = value;
    runner.Run(64);
  }
  return runner.Out("Out")[63];
}

TEST(Overdrive, ClipperIsLinearToTheKneeAndFlatBeyondItsEnd) {
  const OverdriveClip clip;
  struct Case {
    float in, out;
  };
  for (const Case& c : std::vector<Case>{{0.0f, 0.0f},
                                         {0.4f, 0.4f},
                                         {-0.4f, -0.4f},
                                         {0.25f, 0.25f},
                                         {1.34248f, 1.0f},
                                         {-1.34248f, -1.0f},
                                         {7.0f, 1.0f},
                                         {-1e30f, -1.0f}})
    EXPECT_EQ(clip(c.in), c.out) << c.in;
  EXPECT_NEAR(clip(0.8f), 0.4 + 0.6 * std::sin(0.666668), 1e-6);
  EXPECT_NEAR(clip(-0.8f), -clip(0.8f), 0.0f);
  // Continuous where the sine meets the flat top.
  EXPECT_NEAR(clip(1.3424f), 1.0f, 1e-6);
}

TEST(Overdrive, DriveSetsTheHighPassGainAboveItsCorner) {
  struct Case {
    float drive;
    double gainDb;
  };
  for (const Case& c :
       std::vector<Case>{{0.0f, 0.0}, {0.5f, 20 * std::log10(8.05)}, {1.0f, 26.96}}) {
    ModuleRunner runner(std::make_unique<VL1::OverdriveTraits::FilterPre>(), 96000.0f);
    runner.Set("Drive", c.drive);
    EXPECT_NEAR(StompTest::SineGainDb(runner, 2000.0, 96000.0), c.gainDb, 0.05) << c.drive;
    // 120 Hz, damping 0.75: well down an octave and a half below.
    EXPECT_LT(StompTest::SineGainDb(runner, 40.0, 96000.0), c.gainDb - 15.0) << c.drive;
  }
}

TEST(Overdrive, ToneAndLevelFilterFollowsItsLaws) {
  struct Case {
    float volume, tone;
    double frequency, gainDb, tolerance;
  };
  // The documented prototype responses; 96 kHz keeps the bilinear warp small at 10 kHz.
  for (const Case& c : std::vector<Case>{{0.5f, 0.0f, 100.0, 2.1, 0.2},
                                         {0.5f, 0.0f, 1000.0, -0.7, 0.2},
                                         {0.5f, 0.0f, 10000.0, -6.8, 0.3},
                                         {0.5f, 0.5f, 1000.0, 5.5, 0.2},
                                         {0.5f, 1.0f, 3000.0, 19.2, 0.2},
                                         {0.5f, 1.0f, 100.0, -6.0, 0.2}}) {
    ModuleRunner runner(std::make_unique<VL1::OverdriveTraits::FilterPost>(), 96000.0f);
    runner.Set("Volume", c.volume);
    runner.Set("Tone", c.tone);
    EXPECT_NEAR(StompTest::SineGainDb(runner, c.frequency, 96000.0), c.gainDb, c.tolerance)
        << c.tone << " at " << c.frequency;
  }
  // The level at DC: "Volume" 0 is -15 dB, not silence; 1 is +15 dB.
  for (const auto& [volume, gainDb] :
       std::vector<std::pair<float, double>>{{0.0f, -15.0}, {1.0f, 15.0}}) {
    ModuleRunner runner(std::make_unique<VL1::OverdriveTraits::FilterPost>());
    runner.Set("Volume", volume);
    runner.Set("Tone", 0.0f);
    EXPECT_NEAR(20 * std::log10(DriveSettledOutput(runner, 0.01f, 0.1) / 0.01), gainDb, 0.01)
        << volume;
  }
}

TEST(Overdrive, ModelRemovesDcAndRunsTheClipperUnoversampledWithoutDelay) {
  ModuleRunner model(std::make_unique<VL2::Overdrive>());
  model.Set("Drive", 1.0f);
  EXPECT_LT(std::fabs(DriveSettledOutput(model, 0.5f, 0.5)), 1e-4f);

  // The same chain from its parts, sample for sample: plain clipper, no delay.
  ModuleRunner reference(std::make_unique<VL2::Overdrive>());
  ModuleRunner pre(std::make_unique<VL1::OverdriveTraits::FilterPre>());
  ModuleRunner post(std::make_unique<VL1::OverdriveTraits::FilterPost>());
  const OverdriveClip clip;
  for (int s = 0; s < 40; ++s) {
    for (int k = 0; k < 64; ++k) {
      const float x = 0.9f * std::sin(0.05f * static_cast<float>(s * 64 + k));
      reference.In("In")[k] = x;
      pre.In("In")[k] = x;
    }
    reference.Run(64);
    pre.Run(64);
    for (int k = 0; k < 64; ++k) post.In("In")[k] = clip(pre.Out("Out")[k]);
    post.Run(64);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(reference.Out("Out")[k], post.Out("Out")[k]) << s;
  }
}

TEST(Overdrive, OversamplingRunsTheClipperAtFourTimesTheRateAndKeepsTheKnobs) {
  ModuleRunner runner(std::make_unique<VL2::Overdrive>());
  auto& model = static_cast<VL2::Overdrive&>(runner.Get());
  auto* clipper = static_cast<ModuleSelectorBase*>(model.FindChild("Clipper"));
  ASSERT_NE(clipper, nullptr);
  runner.Set("Drive", 0.3f);
  runner.Set("Tone", 0.8f);
  runner.Set("Oversample", 1.0f);
  auto* branch = static_cast<ModuleStructured*>(clipper->GetCurrentModel());
  ASSERT_NE(branch->FindChild("Module"), nullptr);
  EXPECT_EQ(static_cast<ModuleBasic*>(branch->FindChild("Module"))->SampleRate(), 176400.0f);
  // A quiet sine stays on the clipper's straight part: oversampled, the level is kept.
  const double on = StompTest::SineGainDb(runner, 1000.0, 44100.0);
  runner.Set("Oversample", 0.0f);
  const double off = StompTest::SineGainDb(runner, 1000.0, 44100.0);
  EXPECT_NEAR(on, off, 0.05);
  EXPECT_EQ(runner.Read("Drive"), 0.3f);
  EXPECT_EQ(runner.Read("Tone"), 0.8f);
  EXPECT_EQ(runner.Read("Oversample"), 0.0f);
}

TEST(Crusher, QuantiserKeepsEveryNthSampleRoundedToItsStep) {
  struct Case {
    float decimation, bits, in;
    std::vector<float> out;  // the first outputs after process selection
  };
  const std::vector<Case> cases = {
      {1.0f, 16.0f, 1.5f, {1.0f, 1.0f}},  // clamped before rounding
      {1.0f, 16.0f, -3.0f, {-1.0f, -1.0f}},
      {1.0f, 3.0f, 0.06f, {0.0f, 0.0f}},  // step 1/8
      {1.0f, 3.0f, 0.07f, {0.125f, 0.125f}},
      {2.0f, 16.0f, 0.5f, {0.0f, 0.5f, 0.0f, 0.5f}},   // the D-th sample is the first kept
      {2.9f, 3.0f, 0.3f, {0.0f, 0.25f, 0.0f, 0.25f}},  // truncated to 2
      {3.0f, 16.0f, 0.5f, {0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f}},
      {1000.0f, 1.0f, 0.3f, std::vector<float>(49, 0.0f)},  // clamped to 50 and 3 bits
  };
  for (const Case& c : cases) {
    ModuleRunner runner(std::make_unique<VL2::CrusherTraitsDetails::DecimatorQuantizer>());
    runner.Set("Decimation", c.decimation);
    runner.Set("Quantize", c.bits);
    for (int k = 0; k < 64; ++k) runner.In("In")[k] = c.in;
    runner.Run(64);
    for (std::size_t k = 0; k < c.out.size(); ++k)
      EXPECT_EQ(runner.Out("Out")[k], c.out[k]) << c.decimation << " " << c.bits << " @" << k;
    if (c.decimation == 1000.0f) {
      EXPECT_EQ(runner.Out("Out")[49], 0.25f);
    }
  }
}

TEST(Crusher, AQuantiserChangeRestartsTheCountAndNaNChangesNothing) {
  ModuleRunner runner(std::make_unique<VL2::Crusher>());
  runner.Set("Decimation", 3.0f);
  runner.Set("Freq", 20000.0f);
  auto* stage = static_cast<ModuleStructured&>(runner.Get()).FindChild("Crusher");
  const float* kept = stage->FindOutput("Out")->GetData();
  for (int k = 0; k < 64; ++k) runner.In("In")[k] = 0.5f;
  runner.Run(5);  // kept: the third; the count now stands at 3
  EXPECT_EQ(kept[2], 0.5f);
  EXPECT_EQ(kept[4], 0.0f);
  runner.Set("Quantize", 12.0f);
  runner.Run(4);
  EXPECT_EQ(kept[0], 0.0f);  // restarted at 1, so not the sixth sample of the run
  EXPECT_EQ(kept[1], 0.0f);
  EXPECT_EQ(kept[2], 0.5f);
  runner.Set("Decimation", std::numeric_limits<float>::quiet_NaN());
  runner.Set("Quantize", std::numeric_limits<float>::quiet_NaN());
  runner.Set("Freq", std::numeric_limits<float>::quiet_NaN());
  runner.Set("NoSuchKnob", 3.0f);
  EXPECT_EQ(runner.Read("Decimation"), 3.0f);
  EXPECT_EQ(runner.Read("Quantize"), 12.0f);
  EXPECT_EQ(runner.Read("Freq"), 20000.0f);
}

TEST(Crusher, GainsClipBeforeAndScaleAfterTheQuantiser) {
  struct Case {
    float inputGain, outputGain, in, settled;
  };
  for (const Case& c : std::vector<Case>{{0.0f, 0.0f, 0.3f, 0.30000305f},
                                         {40.0f, 0.0f, 0.5f, 1.0f},  // x100, clamped
                                         {40.0f, -40.0f, -0.5f, -0.01f},
                                         {-40.0f, 0.0f, 0.5f, 0.005f}}) {
    ModuleRunner runner(std::make_unique<VL2::Crusher>());
    runner.Set("Decimation", 1.0f);
    runner.Set("InputGain", c.inputGain);
    runner.Set("OutputGain", c.outputGain);
    EXPECT_NEAR(DriveSettledOutput(runner, c.in, 0.05), c.settled, 2e-5f) << c.inputGain;
  }
  // The two sections share "Freq": 24 dB per octave above it, one section's Q squared at it.
  ModuleRunner runner(std::make_unique<VL2::Crusher>());
  runner.Set("Decimation", 1.0f);
  runner.Set("Freq", 1000.0f);
  runner.Set("Q", 2.0f);
  EXPECT_NEAR(StompTest::SineGainDb(runner, 1000.0, 44100.0), 40 * std::log10(2.0), 0.1);
  EXPECT_NEAR(StompTest::SineGainDb(runner, 4000.0, 44100.0), -48.0, 2.0);
  runner.Set("Q", 20.0f);  // the stomp holds Q at 10
  EXPECT_EQ(runner.Read("Q"), 10.0f);
  EXPECT_NEAR(StompTest::SineGainDb(runner, 1000.0, 44100.0), 40.0, 0.2);
}

TEST(Wah, PedalSweepsTheBandPassBetweenItsEnds) {
  struct Case {
    float pedal;
    double centre, q, peakDb;
  };
  for (const Case& c : std::vector<Case>{{0.0f, 300.0, 4.0, 18.59}, {1.0f, 1477.5, 6.5, 23.29}}) {
    ModuleRunner runner(std::make_unique<WahModel>(), 96000.0f);
    runner.Set("Wah", c.pedal);
    EXPECT_NEAR(StompTest::SineGainDb(runner, c.centre, 96000.0), c.peakDb, 0.15) << c.pedal;
    // The half-power points lie centre/Q apart.
    const double half = 1.0 / (2.0 * c.q), root = std::sqrt(1.0 + half * half);
    for (double edge : {c.centre * (root - half), c.centre * (root + half)})
      EXPECT_NEAR(StompTest::SineGainDb(runner, edge, 96000.0), c.peakDb - 3.01, 0.2) << edge;
  }
}

TEST(Wah, AutoModeFollowsTheLevelThroughTheSideChainHighPass) {
  // Depth = 6 s with the pedal at 0, s the smoothed mean magnitude of the side chain.
  auto depthFor = [](double frequency) {
    ModuleRunner runner(std::make_unique<WahModel>());
    runner.Set("Auto", 1.0f);
    for (int n = 0; n < 44100 * 2; n += 64) {
      for (int k = 0; k < 64; ++k)
        runner.In("In")[k] =
            0.05f *
            static_cast<float>(std::sin(2 * std::numbers::pi * frequency * (n + k) / 44100));
      runner.Run(64);
    }
    return static_cast<ModuleStructured&>(runner.Get())
        .FindChild("FilterWah")
        ->FindParameter("Depth")
        ->GetValue();
  };
  const float low = depthFor(150.0), high = depthFor(6000.0);
  EXPECT_GT(high, 0.4f);
  EXPECT_LT(high, 1.0f);
  EXPECT_NEAR(low / high, 0.25, 0.03);

  // A loud note holds the sweep at its top; silence lets it fall by 0.99 per slice.
  ModuleRunner runner(std::make_unique<WahModel>());
  auto& model = static_cast<WahModel&>(runner.Get());
  runner.Set("Auto", 1.0f);
  const float before = DriveSettledOutput(runner, 0.0f, 0.01);
  (void)before;
  for (int s = 0; s < 400; ++s) {
    for (int k = 0; k < 64; ++k) runner.In("In")[k] = (k % 2) ? 0.9f : -0.9f;
    runner.Run(64);
  }
  Module* filter = model.FindChild("FilterWah");
  EXPECT_EQ(filter->FindParameter("Depth")->GetValue(), 1.0f);
  const float envelope = model.Envelope();
  for (int k = 0; k < 64; ++k) runner.In("In")[k] = 0.0f;
  runner.Run(64);
  runner.Run(64);
  EXPECT_NEAR(model.Envelope(), envelope * 0.99f * 0.99f, 1e-3f * envelope);

  // "Depth" set from outside lasts until the next slice; the model does not expose it.
  runner.Set("Auto", 0.0f);
  runner.Set("Wah", 0.2f);
  runner.Set("Depth", 0.9f);
  EXPECT_EQ(runner.Read("Depth"), 0.0f);
  filter->SetParameter("Depth", 0.9f);
  runner.Run(16);
  EXPECT_EQ(filter->FindParameter("Depth")->GetValue(), 0.2f);
}

}  // namespace
