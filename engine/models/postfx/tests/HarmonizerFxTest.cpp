#include "engine/models/postfx/HarmonizerFx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "engine/module/ModuleRunner.h"
#include "engine/module/ModuleVL2.h"
#include "engine/models/stomps/tests/SlicingCheck.h"
#include "engine/models/stomps/tests/ToneProbe.h"

namespace {

using namespace AudioEngine::VL2;
using AudioEngine::VL2::Application::ModuleRunner;
using AudioEngine::VL2::Application::ModuleVL2;

std::vector<float> HarmonizerFxSine(double hz, double rate, int frames, double amplitude = 0.5) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate));
  return x;
}

// Runs the harmonizer with knobs on a left and a right signal (the dry input their mean).
ModuleRunner::Signals HarmonizerFxRun(const std::vector<std::pair<const char*, float>>& knobs,
                                      const std::vector<float>& l, const std::vector<float>& r,
                                      float rate = 44100.0f) {
  ModuleRunner runner(std::make_unique<ModuleVL2<HarmonizerFx>>(), rate);
  for (const auto& [name, value] : knobs) runner.Set(name, value);
  std::vector<float> dry(l.size());
  for (size_t i = 0; i < l.size(); ++i) dry[i] = 0.5f * (l[i] + r[i]);
  return runner.Stream({{"InL", l}, {"InR", r}, {"InDry", dry}}, {64});
}

TEST(HarmonizerFx, DryGainsFollowMixAndDryPan) {
  const auto l = HarmonizerFxSine(220.0, 44100.0, 4096), r = HarmonizerFxSine(330.0, 44100.0, 4096);
  struct Case {
    float mix, dryPan, left, right;
  };
  for (const Case& c :
       {Case{0.5f, 0.5f, 0.5f, 0.5f}, Case{0.0f, 0.5f, 1.0f, 1.0f}, Case{0.0f, 0.0f, 2.0f, 0.0f},
        Case{0.25f, 0.0f, 1.5f, 0.0f}, Case{0.0f, 1.0f, 0.0f, 2.0f}}) {
    // Voices at full level must not show while "Mix" is 0.
    const float level = c.mix == 0.0f ? 1.0f : 0.0f;
    const auto out = HarmonizerFxRun(
        {{"Mix", c.mix}, {"DryPan", c.dryPan}, {"Voice1Level", level}, {"Voice1Interval", 3}}, l,
        r);
    for (size_t i = 0; i < l.size(); ++i) {
      ASSERT_FLOAT_EQ(out.at("OutL")[i], c.left * l[i]) << c.mix << " " << c.dryPan << " " << i;
      ASSERT_FLOAT_EQ(out.at("OutR")[i], c.right * r[i]) << c.mix << " " << c.dryPan << " " << i;
    }
  }
}

// On a note with harmonics (a pure sine has nothing an octave up for pitch-synchronous grains to
// keep): +7 steps moves the fundamental to 440 Hz and leaves nothing at 220 Hz; -7 steps repeats
// every two periods, so 110 Hz appears where the input has none. Voice 1 panned left is silent
// on the right.
TEST(HarmonizerFx, OctaveIntervalsInEveryScaleAndEqualPowerPans) {
  const double rate = 44100.0;
  const auto x = StompTest::HarmonicNote(220.0, rate, 44100);
  for (int scale = 0; scale < 7; ++scale)
    for (const float interval : {7.0f, -7.0f}) {
      auto out = HarmonizerFxRun({{"Mix", 1.0f},
                                  {"Scale", static_cast<float>(scale)},
                                  {"Voice1Level", 1.0f},
                                  {"Voice1Interval", interval},
                                  {"Voice1Pan", 0.0f}},
                                 x, x);
      for (float y : out.at("OutR")) ASSERT_EQ(y, 0.0f) << "voice 1 panned left only";
      auto& left = out.at("OutL");
      left.erase(left.begin(), left.begin() + 22050);  // the detector and the grains settle
      StompTest::ExpectOctave(left, 220.0, rate, interval > 0.0f);
    }
}

TEST(HarmonizerFx, OutOfRangeKeysScalesAndNaNNeverLeaveTheTables) {
  ModuleRunner runner(std::make_unique<ModuleVL2<HarmonizerFx>>());
  auto& model = static_cast<HarmonizerFx&>(runner.Get());
  runner.Set("Key", 11.9f);
  EXPECT_EQ(runner.Read("Key"), 11.0f);
  dsp::DiatonicScale key11;
  key11.SetKey(11);
  for (float hz : {196.0f, 247.0f, 330.0f})
    EXPECT_EQ(model.Core().Engine().Scale().Interval(hz, 2), key11.Interval(hz, 2)) << hz;
  runner.Set("Key", 40.0f);
  runner.Set("Scale", -3.0f);
  for (const char* name : {"Key", "Scale", "Voice2Interval", "Voice3Pan", "DryPan", "Mix"})
    runner.Set(name, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(runner.Read("Key"), 11.0f);
  EXPECT_EQ(runner.Read("Scale"), 0.0f);
  EXPECT_EQ(runner.Read("Mix"), 0.5f);
  runner.Set("Voice2Level", 1.0f);
  runner.Set("Voice2Interval", 16.0f);
  const auto x = HarmonizerFxSine(330.0, 44100.0, 8192);
  const auto out = runner.Stream({{"InL", x}, {"InR", x}, {"InDry", x}}, {64});
  for (float y : out.at("OutL")) ASSERT_TRUE(std::isfinite(y));
}

// Ten seconds of full-scale noise at the knob extremes, at two rates.
TEST(HarmonizerFx, NoiseAtKnobExtremesStaysFinite) {
  std::mt19937 generator(3);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (float rate : {44100.0f, 96000.0f}) {
    std::vector<float> l(static_cast<size_t>(rate) * 10), r(l.size());
    for (size_t i = 0; i < l.size(); ++i) l[i] = uniform(generator), r[i] = uniform(generator);
    const auto out = HarmonizerFxRun({{"Mix", 1.0f},
                                      {"Voice1Level", 1.0f},
                                      {"Voice2Level", 1.0f},
                                      {"Voice3Level", 1.0f},
                                      {"Voice1Interval", 16.0f},
                                      {"Voice2Interval", -16.0f},
                                      {"Voice3Pan", 1.0f}},
                                     l, r, rate);
    for (const char* side : {"OutL", "OutR"})
      for (float y : out.at(side)) ASSERT_TRUE(std::isfinite(y) && std::fabs(y) < 100.0f);
  }
}

// The detector and the voices work in blocks of their own, so the host's slicing never shows.
// Grains of two periods relaid every half period keep a tone's even partials only (see the
// core's header): on a pure tone the octave voice all but cancels, while a partial at twice the
// played frequency sounds in it at least as loud as in the unison voice.
TEST(HarmonizerFx, TheOctaveUpVoiceKeepsTheEvenPartialsOnly) {
  constexpr double kRate = 44100.0;
  auto voice = [&](int interval, const std::vector<float>& x) {
    const auto out = HarmonizerFxRun(
        {{"Mix", 1.0f}, {"Voice1Level", 1.0f}, {"Voice1Interval", static_cast<float>(interval)}}, x,
        x);
    return std::vector<float>(out.at("OutL").begin() + 22050, out.at("OutL").end());
  };
  const std::vector<float> pure = HarmonizerFxSine(440.0, kRate, 66150);
  std::vector<float> even = HarmonizerFxSine(440.0, kRate, 66150, 0.4);
  const std::vector<float> partial = HarmonizerFxSine(880.0, kRate, 66150, 0.2);
  for (std::size_t i = 0; i < even.size(); ++i) even[i] += partial[i];
  const double unison = StompTest::TonePower(voice(0, pure), 440.0, kRate);
  EXPECT_LT(StompTest::TonePower(voice(7, pure), 880.0, kRate), 1e-4 * unison);
  EXPECT_GT(StompTest::TonePower(voice(7, even), 880.0, kRate),
            0.5 * StompTest::TonePower(voice(0, even), 880.0, kRate));
}

// A burst of non-finite input would stay in the detector and the grains for good; after it the
// rack effect plays as one that heard silence instead (the spared one's grains carry the voices'
// bias of 1e-12 for 512 frames more).
TEST(HarmonizerFx, ABurstOfNonFiniteInputLeavesItAsSilenceWould) {
  const std::vector<std::pair<const char*, float>> knobs = {
      {"Mix", 0.8f},         {"Voice1Level", 1.0f},     {"Voice1Interval", 7.0f},
      {"Voice2Level", 0.5f}, {"Voice2Interval", -2.0f}, {"Voice2Pan", 0.0f}};
  const auto l = HarmonizerFxSine(220.0, 44100.0, 44100),
             r = HarmonizerFxSine(330.0, 44100.0, 44100);
  std::vector<float> hurtL(64 * 8, 0.0f);
  hurtL.resize(hurtL.size() + 64 * 3, std::numeric_limits<float>::quiet_NaN());
  std::vector<float> hurtR(hurtL.size(), std::numeric_limits<float>::infinity());
  const std::size_t back = hurtL.size();
  std::fill(hurtR.begin(), hurtR.begin() + 64 * 8, 0.0f);
  std::vector<float> sparedL(back, 0.0f), sparedR(back, 0.0f);
  for (auto* signal : {&hurtL, &sparedL}) signal->insert(signal->end(), l.begin(), l.end());
  for (auto* signal : {&hurtR, &sparedR}) signal->insert(signal->end(), r.begin(), r.end());
  const auto hurt = HarmonizerFxRun(knobs, hurtL, hurtR);
  const auto spared = HarmonizerFxRun(knobs, sparedL, sparedR);
  for (const char* name : {"OutL", "OutR"}) {
    const std::vector<float>&a = hurt.at(name), &b = spared.at(name);
    for (std::size_t n = back; n < back + 512; ++n)
      ASSERT_NEAR(a[n], b[n], 1e-9f) << name << " " << n;
    for (std::size_t n = back + 512; n < a.size(); ++n) ASSERT_EQ(a[n], b[n]) << name << " " << n;
  }
}

TEST(HarmonizerFx, SameOutputWhateverTheSlicing) {
  StompTest::ExpectSameOutputWhateverTheSlicing<HarmonizerFx>({{"Mix", 0.7f},
                                                               {"Scale", 2},
                                                               {"Voice1Level", 1},
                                                               {"Voice1Interval", 2},
                                                               {"Voice1Pan", 0.2f},
                                                               {"Voice2Level", 0.8f},
                                                               {"Voice2Interval", -3},
                                                               {"Voice3Level", 0.6f},
                                                               {"Voice3Interval", 7},
                                                               {"DryPan", 0.3f}},
                                                              {"InL", "InR", "InDry"},
                                                              {"OutL", "OutR"});
}

}  // namespace
