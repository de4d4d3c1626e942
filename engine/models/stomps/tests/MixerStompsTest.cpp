/*
 * Drives the filter and compressor stomps through a module runner and checks what their knobs do.
 * Over the recording effect, a test sets a knob and reads back the control number and integer
 * value that were pushed; over the real effects, it runs slices and reads the filter's state or
 * the output. Some control changes show only after a slice has run, so the order is set, slice,
 * read. The last tests stream longer signals, for bounds at extreme knobs and for independence
 * from slice lengths.
 */
#include "engine/models/stomps/MixerStomps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <utility>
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

// The runner owns the model, so references from model() and effect() die with the rig. The cast in
// model() is unchecked and holds because the runner is always built here around a ModuleVL2 of the
// same X.
template <class X>
struct MixerStompRig {
  ModuleRunner runner{std::make_unique<ModuleVL2<X>>()};
  X& model() { return static_cast<X&>(runner.Get()); }
  auto& effect() { return model().Effect(); }
  // One slice of a steady 0.25 input; the output's first sample.
  float Slice(std::uint32_t frames = 64) {
    for (std::uint32_t k = 0; k < frames; ++k) runner.In("In")[k] = 0.25f;
    runner.Run(frames);
    return runner.Out("Out")[0];
  }
};

TEST(MixerStomps, FilterKnobsPushTruncatedClampedControlValues) {
  MixerStompRig<LfoFilterOn<RecordingMixerEffect>> rig;
  struct Case {
    const char* name;
    float value;
    std::pair<int, int> sent;
  };
  // Each pair is control number and value. The fraction is dropped, not rounded (63.9 gives 63,
  // 0.99 gives 0), and values outside 0 to 127 stop at the ends (200 gives 127, -5 gives 0).
  const Case cases[] = {
      {"Freq", 63.9f, {21, 63}},    {"Freq", 200.0f, {21, 127}}, {"Reso", -5.0f, {22, 0}},
      {"Depth", 127.0f, {23, 127}}, {"Rate", 0.99f, {24, 0}},
  };
  for (const Case& c : cases) {
    // Emptying the log before each Set lets the size check below prove that one knob move makes
    // exactly one push. The update count is not reset, so it is compared with its value just
    // before.
    rig.effect().sent.clear();
    const int updates = rig.effect().updates;
    rig.runner.Set(c.name, c.value);
    ASSERT_EQ(rig.effect().sent.size(), 1u) << c.name << " " << c.value;
    EXPECT_EQ(rig.effect().sent[0], c.sent) << c.name << " " << c.value;
    EXPECT_EQ(rig.effect().updates, updates + 1);
  }
  // A NaN from automation neither moves the knob nor reaches the effect.
  rig.effect().sent.clear();
  rig.runner.Set("Freq", std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(rig.effect().sent.empty());
  // The last Freq case was 200, clamped to 127, and the later cases moved other knobs, so 127 here
  // is the value from before the NaN.
  EXPECT_EQ(rig.runner.Read("Freq"), 127.0f);
}

TEST(MixerStomps, PolesAndModePushOneCombinedCode) {
  // Poles: "12" 0, "24" 1; Mode: "HP" 0, "BP" 1, "LP" 2.
  struct Case {
    float poles, mode;
    int code;
  };
  // The codes follow 18 - 8 * mode + 2 * poles: poles 1 with mode 1 gives 18 - 8 + 2 = 12, and
  // poles 0 with mode 2 gives 18 - 16 = 2.
  const Case cases[] = {{1, 0, 20}, {0, 2, 2}, {1, 1, 12}, {0, 1, 10}, {1, 2, 4}, {0, 0, 18}};
  for (const Case& c : cases) {
    MixerStompRig<EnvelopeFilterOn<RecordingMixerEffect>> rig;
    rig.runner.Set("Poles", c.poles);
    // Drops whatever building the model and setting Poles pushed, so the one entry left comes from
    // Mode and must still carry the poles chosen earlier.
    rig.effect().sent.clear();
    rig.runner.Set("Mode", c.mode);
    ASSERT_EQ(rig.effect().sent.size(), 1u);
    EXPECT_EQ(rig.effect().sent[0], std::make_pair(25, c.code)) << c.poles << " " << c.mode;
  }
  // The envelope filter has no rate knob.
  MixerStompRig<EnvelopeFilterOn<RecordingMixerEffect>> envelope;
  EXPECT_EQ(envelope.model().FindParameter("Rate"), nullptr);
}

TEST(MixerStomps, BandPassRaisesTheOutputFromTheNextSliceAndSwitchesTheFilterThere) {
  MixerStompRig<LfoFilterOn<RecordingMixerEffect>> fake;
  EXPECT_FLOAT_EQ(fake.Slice(), 0.25f);
  fake.runner.Set("Mode", 1.0f);  // "BP"
  // 10^0.6 is a gain of 12 dB, about 3.98, so 0.25 becomes about 0.995. Slice returns the first
  // sample, so the gain has to be there in full from the start of the slice, without a ramp.
  EXPECT_NEAR(fake.Slice(), 0.25f * std::pow(10.0f, 0.6f), 1e-6f);
  fake.runner.Set("Mode", 0.0f);  // "HP"
  EXPECT_FLOAT_EQ(fake.Slice(), 0.25f);

  // The real filter: its mode control jumps, so the type changes within the next slice.
  MixerStompRig<LfoFilter> real;
  real.Slice();
  EXPECT_EQ(real.effect().Type(), 0);
  real.runner.Set("Mode", 1.0f);
  real.Slice();
  EXPECT_EQ(real.effect().Type(), 1);
  real.runner.Set("Poles", 1.0f);
  real.Slice();
  // The knob holds the choice's index, 1, while the effect reports the number of poles, 4.
  EXPECT_EQ(real.effect().Poles(), 4);
}

TEST(MixerStomps, CompressorCompPushesItsOffsetAndLevelStaysOutOfTheEffect) {
  MixerStompRig<CompressorStompOn<RecordingMixerEffect>> rig;
  struct Case {
    float comp;
    int sent;
  };
  // The value sent is the clamped, truncated knob plus 15: 25.99 gives 25 + 15 = 40, and 300 gives
  // 127 + 15 = 142.
  for (const Case& c :
       {Case{0.0f, 15}, Case{25.4f, 40}, Case{25.99f, 40}, Case{127.0f, 142}, Case{300.0f, 142}}) {
    rig.effect().sent.clear();
    rig.runner.Set("Comp", c.comp);
    ASSERT_EQ(rig.effect().sent.size(), 1u);
    EXPECT_EQ(rig.effect().sent[0], std::make_pair(18, c.sent)) << c.comp;
  }
  // 45/13 dB is about 3.46 dB, a factor of about 1.49, so the steady 0.25 comes out near 0.372.
  // The recording effect adds no gain, so this is the stomp's own.
  const double makeUp = std::pow(10.0, (45.0 / 13.0) / 20.0);
  EXPECT_NEAR(rig.Slice(), 0.25 * makeUp, 1e-6);
  rig.effect().sent.clear();
  for (float level : {-15.0f, 15.0f, 40.0f}) {
    rig.runner.Set("Level", level);
    // Level is in dB and stops at 15, so 40 must sound the same as 15.
    const float clamped = std::min(level, 15.0f);
    EXPECT_NEAR(rig.Slice(), 0.25 * makeUp * std::pow(10.0, clamped / 20.0), 1e-5) << level;
  }
  // The log was emptied before the loop, so this covers all three Level moves and the slices
  // between them.
  EXPECT_TRUE(rig.effect().sent.empty());
}

TEST(MixerStomps, RateChangeFormatsTheEffectAgainAndKeepsItsControls) {
  MixerStompRig<LfoFilterOn<RecordingMixerEffect>> fake;
  // Building the rig may already have started the effect, so only the increase is checked.
  const int starts = fake.effect().starts;
  fake.runner.ChangeRate(96000.0f);
  EXPECT_EQ(fake.effect().channels, 1);
  EXPECT_EQ(fake.effect().rate, 96000);
  EXPECT_EQ(fake.effect().starts, starts + 1);

  MixerStompRig<LfoFilter> real;
  real.runner.Set("Freq", 127.0f);
  real.runner.Set("Rate", 100.0f);
  for (int k = 0; k < 200; ++k) real.Slice();  // 12800 frames: every ramp has arrived
  const float base = real.effect().Base();
  const float rate = real.effect().Rate();
  // Freq 127 gives 40 * 2^(9 * 127 / 128), about 19506. Checking it first shows that the ramp did
  // arrive, so the comparison after the rate change is not between two half-way values.
  EXPECT_NEAR(base, 40.0 * std::exp2(9.0 * 127.0 / 128.0), 1.0);
  real.runner.ChangeRate(96000.0f);
  // Read with no slice in between: the controls must already stand at their targets after the
  // change, not ramp there again.
  EXPECT_FLOAT_EQ(real.effect().Base(), base);
  EXPECT_FLOAT_EQ(real.effect().Rate(), rate);
  // The LFO steps once per 128-frame chunk, sized for the new rate.
  EXPECT_NEAR(real.effect().LfoIncrement(), 128.0 / 96000.0 * 2.0 * rate / 60.0, 1e-7);
}

// Ten seconds of full-scale noise with every knob at an extreme stays finite and bounded.
template <class X>
void MixerStompStaysFiniteOnNoise(const std::vector<std::pair<const char*, float>>& knobs) {
  for (float rate : {44100.0f, 96000.0f}) {
    ModuleRunner runner(std::make_unique<ModuleVL2<X>>(), rate);
    for (const auto& [name, value] : knobs) runner.Set(name, value);
    const auto noise = StompTest::Noise(static_cast<int>(rate) * 10, 5);
    const auto out = runner.Stream({{"In", noise}}, {64})["Out"];
    // The ASSERT leaves only this helper at the first bad sample; the calling test still goes on
    // to its next model.
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_TRUE(std::isfinite(out[i]) && std::fabs(out[i]) < 1e4f) << i << " " << out[i];
  }
}

TEST(MixerStomps, OutputStaysFiniteOnNoiseAtKnobExtremes) {
  MixerStompStaysFiniteOnNoise<CompressorStomp>({{"Comp", 127}, {"Level", 15}});
  MixerStompStaysFiniteOnNoise<EnvelopeFilter>(
      {{"Freq", 127}, {"Reso", 127}, {"Depth", 127}, {"Poles", 1}, {"Mode", 1}});
  MixerStompStaysFiniteOnNoise<LfoFilter>(
      {{"Freq", 0}, {"Reso", 127}, {"Depth", 127}, {"Rate", 127}, {"Poles", 1}, {"Mode", 0}});
}

// Once the controls have arrived and nothing sweeps, the cut of the signal into slices does not
// show in the output.
TEST(MixerStomps, SlicingDoesNotShowOnceControlsHaveArrived) {
  StompTest::ExpectSlicingInvariance<CompressorStomp>({{"Comp", 90}, {"Level", 3}}, {"In"}, "Out",
                                                      1e-5f);
  // Depth 0 stills the LFO's sweep, which would otherwise keep the filter moving and break this
  // test's premise.
  StompTest::ExpectSlicingInvariance<LfoFilter>({{"Depth", 0}, {"Mode", 1}, {"Poles", 1}}, {"In"},
                                                "Out", 1e-5f);
}

// The sweeps (LFO or envelope), the leveller and the control ramps move on the stream's frames,
// not on the calls that carry them.
TEST(MixerStomps, SameOutputWhateverTheSlicing) {
  using StompTest::Knobs;
  StompTest::ExpectSameOutputWhateverTheSlicing<CompressorStomp>({{"Comp", 120}, {"Level", 3}},
                                                                 {"In"}, {"Out"});
  // The first set leaves Mode and Poles at their defaults and the second sets both, so more than
  // one filter type is swept.
  for (const Knobs& knobs : {Knobs{{"Freq", 30}, {"Reso", 100}, {"Depth", 127}},
                             Knobs{{"Depth", 90}, {"Mode", 1}, {"Poles", 1}}})
    StompTest::ExpectSameOutputWhateverTheSlicing<EnvelopeFilter>(knobs, {"In"}, {"Out"});
  for (const Knobs& knobs : {Knobs{{"Rate", 127}, {"Depth", 127}, {"Reso", 110}},
                             Knobs{{"Rate", 40}, {"Depth", 80}, {"Mode", 0}, {"Poles", 1}}})
    StompTest::ExpectSameOutputWhateverTheSlicing<LfoFilter>(knobs, {"In"}, {"Out"});
}

}  // namespace
