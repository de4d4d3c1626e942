// The preamp frame: children and their order, the parameter road, trims, the oversampled
// clipper, the clip-law shapes and slicing independence.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/framework/tests/TestKit.h"
#include "engine/models/preamp/Preamp.h"
#include "engine/models/preamp/tests/Rig.h"

namespace {

using namespace PreampTest;
using namespace AudioEngine::VL1;

// A soft clip so that oversampling makes an audible difference.
struct TanhLaw {
  // Small signals are doubled and large ones level off at ±1: 0.5 comes out as tanh(1), about
  // 0.762. The curve is computed in double and narrowed to float once at the end.
  static float Apply(float x) { return static_cast<float>(std::tanh(2.0 * x)); }
};
struct NoMappers {
  static PreampFilterZMappers Make() { return {}; }
};
using PostEqModel =
    PreampPostEq<PreampTraits<Function<TanhLaw>, PreampFilters<NoMappers>, 1, 14, 0>>;
using PreEqModel = PreampPreEq<PreampTraits<Function<TanhLaw>, PreampFilters<NoMappers>, 0, 0, 45>>;

// Keeps the order in which GetChildren yields the entries, so comparing two results checks
// position as well as presence.
std::vector<std::string> ChildNames(const ModuleStructured& module) {
  std::vector<std::string> names;
  for (const auto& entry : module.GetChildren()) names.push_back(entry.name);
  return names;
}

TEST(PreampFrame, ChildOrderAndParameters) {
  Rig<PreEqModel> pre;
  Rig<PostEqModel> post;
  // The two frames hold the same seven children and differ only in the place of ToneEq: here it
  // sits ahead of GainPre and the clipper, below it follows FiltersPost.
  EXPECT_EQ(ChildNames(*pre.module),
            (std::vector<std::string>{"FiltersPre", "ToneEq", "GainPre", "PreTrim", "Clipper",
                                      "FiltersPost", "GainPost"}));
  EXPECT_EQ(ChildNames(*post.module),
            (std::vector<std::string>{"FiltersPre", "GainPre", "PreTrim", "Clipper", "FiltersPost",
                                      "ToneEq", "GainPost"}));
  std::vector<std::string> names;
  for (const auto& [name, parameter] : pre.module->GetParameters()) names.push_back(name);
  // The comparison is exact and in alphabetical order, so adding, removing or renaming a frame
  // parameter means editing this list.
  EXPECT_EQ(names, (std::vector<std::string>{"Bass", "EqModel", "Gain", "GainPost", "GainPre",
                                             "Mid", "Oversample", "Presence", "Treble", "Volume"}));
  // The last traits argument, 45, arrives as a plain factor. Read as decibels it would have become
  // about 177.8.
  EXPECT_EQ(pre.module->FindChild("PreTrim")->FindParameter("Gain")->GetValue(), 45.0f);
  EXPECT_EQ(pre.Get("Oversample"), 0.0f);
  EXPECT_EQ(pre.module->Info().name, "Preamp");
}

TEST(PreampFrame, ParameterRoad) {
  Rig<PostEqModel> rig;
  Module* gainPre = rig.module->FindChild("GainPre");
  struct Case {
    float set, stored, factor;
  };
  // Factors follow 10^(dB/20): 6 dB gives 1.9952623, 50 is first clamped to 40 and gives 100, and
  // -40 gives 0.01.
  for (const Case& c :
       {Case{6.0f, 6.0f, 1.9952623f}, Case{50.0f, 40.0f, 100.0f}, Case{-40.0f, -40.0f, 0.01f}}) {
    rig.Set("GainPre", c.set);
    EXPECT_EQ(rig.Get("GainPre"), c.stored);
    // The tolerance scales with the factor, so the 0.01 case is held to the same relative
    // precision as the 100 case.
    EXPECT_NEAR(gainPre->FindParameter("Gain")->GetValue(), c.factor, 1e-6f * c.factor);
  }
  rig.Set("Gain", 0.8f);
  EXPECT_EQ(rig.module->FindChild("FiltersPre")->FindParameter("Gain")->GetValue(), 0.8f);
  EXPECT_EQ(rig.module->FindChild("FiltersPost")->FindParameter("Gain")->GetValue(), 0.8f);
  rig.Set("Volume", 0.3f);
  EXPECT_EQ(rig.Get("Volume"), 0.3f);
  rig.Set("EqModel", 3.0f);
  rig.Set("Bass", 0.8f);
  // The cast is unchecked, so it relies on the child named ToneEq being a ToneEqSelector.
  auto* toneEq = static_cast<ToneEqSelector*>(rig.module->FindChild("ToneEq"));
  EXPECT_EQ(toneEq->CurrentKey(), "FenderSuperReverb");
  EXPECT_EQ(toneEq->GetCurrentModel()->FindParameter("Bass")->GetValue(), 0.8f);
}

TEST(PreampFrame, TrimsAndPostGainOnSamples) {
  // The post gain of 14 dB on its own.
  Rig<PreampTraitsDetails::FilterPost> post14(
      44100.0f, std::make_unique<PreampTraitsDetails::FilterPost>(14));
  // 10^(14/20) is 5.0118723, and halving a float is exact, so both samples can be compared without
  // a tolerance.
  EXPECT_EQ(post14.Run({1.0f, -0.5f}), (std::vector<float>{5.0118723f, -2.50593615f}));

  // A subnormal sample into the linear trim leaves as exactly 0, whatever the gain.
  Rig<PreampTraitsDetails::SubGain> trim;
  trim.Set("Gain", 100.0f);
  // About 1.4e-42. Even multiplied by 100 it stays subnormal and nonzero, so a zero at the output
  // shows flushing and not underflow.
  const float tiny = std::numeric_limits<float>::denorm_min() * 1000;
  const auto out = trim.Run({tiny, -tiny, 0.25f});
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_FALSE(std::signbit(out[1]) && out[1] != 0.0f);
  // Negative zero compares equal to zero, so either sign of zero is accepted.
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 25.0f);
}

TEST(PreampFrame, BypassModelPassesItsInputExactlyAndTheClipperSwitches) {
  Rig<PreampBypass> rig;
  const std::vector<float> noise = Noise(1000, 21);
  EXPECT_EQ(rig.Run(noise, {64, 4, 12}), noise);
  // Both knobs move, yet the next run must still match bit for bit, so neither may touch the
  // signal in this model.
  rig.Set("Gain", 0.9f);
  rig.Set("Volume", 0.1f);
  EXPECT_EQ(rig.Run(noise), noise);
  rig.Set("GainPre", 6.0f);
  const auto louder = rig.Run(noise);
  for (std::size_t n = 0; n < noise.size(); ++n) ASSERT_FLOAT_EQ(louder[n], noise[n] * 1.9952623f);
  // Back to 0 dB, or the level comparison at the end of this test would read 6 dB too high.
  rig.Set("GainPre", 0.0f);

  auto* clipper = static_cast<Clipper<MultiRate::Bypass>*>(rig.module->FindChild("Clipper"));
  // 0.7 still selects index 0, so the value is not rounded to the nearest choice; 1.5 below is
  // clamped to 1 and selects the second.
  rig.Set("Oversample", 0.7f);
  EXPECT_EQ(clipper->CurrentIndex(), 0u);
  rig.Set("Oversample", 1.5f);
  EXPECT_EQ(rig.Get("Oversample"), 1.0f);
  EXPECT_EQ(clipper->CurrentIndex(), 1u);
  auto* inner = static_cast<ModuleStructured*>(clipper->GetCurrentModel());
  EXPECT_EQ(inner->Info().name, "ModuleMultiRate");
  EXPECT_EQ(inner->SampleRate(), 4 * 44100.0f);
  // Through the converters: a low sine keeps its level, delayed; the samples differ.
  const std::vector<float> sine = Sine(500, 44100, 8192);
  const auto through = rig.Run(sine);
  EXPECT_NE(through, sine);
  double in = 0, out = 0;
  // The first half is skipped to leave out the converters' delay and settling. Both sums are
  // energies, hence 10 and not 20 in the decibel formula.
  for (std::size_t n = 4096; n < sine.size(); ++n)
    in += sine[n] * sine[n], out += through[n] * through[n];
  EXPECT_NEAR(10 * std::log10(out / in), 0.0, 0.05);
}

TEST(PreampFrame, ClipShapes) {
  const ClipShapes::SineKneeUpper upper{1.1f, 1.3f};
  const ClipShapes::SineKneeLower lower{-0.9f, -1.2f};
  const ClipShapes::RationalKneeUpper rational{0.6f, 1.0f};
  auto law = [&](double x) {
    return ClipShapes::Knees(static_cast<float>(x), upper, 1.1f, lower, -0.9f);
  };
  const double h = 1e-4;
  const double pi2 = 1.5707963267948966;
  // A sine arc that leaves the knee with slope 1 and rises by d reaches its top π/2·d later. The
  // upper arc rises 0.2 and ends near 1.414; the lower one falls 0.3 and ends near -1.371.
  const double upperEnd = 1.1 + pi2 * (1.3 - 1.1f), lowerEnd = -0.9 - pi2 * (1.2 - 0.9);
  for (double knee : {1.1, -0.9, upperEnd, lowerEnd}) {
    const double left = law(knee - h), right = law(knee + h), mid = law(knee);
    // With a slope of at most 1 the value moves by about h; the rest of the 2.5 h allows for float
    // rounding, while a jump at the joint would exceed it.
    EXPECT_NEAR(left, mid, 2.5 * h) << knee;
    EXPECT_NEAR(right, mid, 2.5 * h) << knee;
    // Each slope is taken wholly on one side of the joint, from h to 3h away, so a kink shows up
    // as a difference between the two.
    const double slopeLeft = (law(knee - h) - law(knee - 3 * h)) / (2 * h);
    const double slopeRight = (law(knee + 3 * h) - law(knee + h)) / (2 * h);
    EXPECT_NEAR(slopeLeft, slopeRight, 0.02) << knee;
  }
  EXPECT_FLOAT_EQ(law(5.0), 1.3f);
  EXPECT_FLOAT_EQ(law(-5.0), -1.2f);
  EXPECT_EQ(law(0.3), 0.3f);
  // The limit is approached but must not be reached, so a result that rounds to exactly 1 fails
  // too.
  for (double x = 0.6; x < 1e6; x *= 1.7) EXPECT_LT(rational(x), 1.0) << x;
  EXPECT_NEAR(rational(0.6), 0.6, 1e-6);
  EXPECT_NEAR((rational(0.6 + h) - rational(0.6)) / h, 1.0, 1e-3);
}

// Every tone stack inside the frame, with the clipper plain and oversampled, at three rates:
// the output does not depend on how the signal is cut into slices.
TEST(PreampFrame, OutputIsIndependentOfSlicing) {
  const std::vector<float> noise = Noise(1536, 31, 0.9f);
  for (float rate : {44100.0f, 48000.0f, 96000.0f})
    for (float oversample : {0.0f, 1.0f})
      for (int model = 0; model < 12; ++model) {
        SCOPED_TRACE(std::to_string(rate) + " oversample " + std::to_string(oversample) +
                     " model " + std::to_string(model));
        std::vector<float> outputs[2];
        // Every slice size here is a multiple of 4 and at most 64; other sizes are not covered.
        const std::vector<std::uint32_t> slicings[2] = {{64}, {4, 16, 60, 8, 36, 64, 12}};
        for (int k = 0; k < 2; ++k) {
          // A fresh rig for each slicing, so no filter state carries over from the run it is
          // compared with.
          Rig<PostEqModel> rig(rate);
          rig.Set("EqModel", static_cast<float>(model));
          rig.Set("Oversample", oversample);
          rig.Set("Treble", 0.8f);
          outputs[k] = rig.Run(noise, slicings[k]);
        }
        // Equality alone would let matching infinities pass, hence the finiteness check after it;
        // one output is enough there because the two are equal by then.
        ASSERT_EQ(outputs[0], outputs[1]);
        ASSERT_TRUE(AllFinite(outputs[0]));
      }
}

// Ten seconds of full-scale noise per tone stack, its four knobs stepping through every corner.
TEST(PreampFrame, FiniteOnFullScaleNoiseAtEveryKnobExtreme) {
  const float rate = 44100.0f;
  const std::vector<float> noise = Noise(static_cast<std::size_t>(10 * rate), 41);
  constexpr int kCorners = 16;
  // 441000 / 16 rounds down to 27562 samples, about 0.62 s per corner, and the last 8 samples go
  // unused.
  const std::size_t step = noise.size() / kCorners;
  for (int model = 0; model < 12; ++model) {
    // One rig serves all 16 corners, so each knob jump hits filters still holding the state of the
    // previous corner.
    Rig<ToneEqSelector> rig(rate);
    rig.Set("Model", static_cast<float>(model));
    for (int corner = 0; corner < kCorners; ++corner) {
      // Each bit of the corner number drives one knob: corner 5 sets Bass and Treble to 1, Mid and
      // Presence to 0.
      rig.Set("Bass", corner & 1 ? 1.0f : 0.0f);
      rig.Set("Mid", corner & 2 ? 1.0f : 0.0f);
      rig.Set("Treble", corner & 4 ? 1.0f : 0.0f);
      rig.Set("Presence", corner & 8 ? 1.0f : 0.0f);
      const std::vector<float> piece(noise.begin() + corner * step,
                                     noise.begin() + (corner + 1) * step);
      ASSERT_TRUE(AllFinite(rig.Run(piece))) << model << " corner " << corner;
    }
  }
  // The frame with the clipper oversampled, once.
  Rig<PostEqModel> frame(rate);
  frame.Set("Oversample", 1.0f);
  // 40 dB is a factor of 100, which drives the noise far into the clipper.
  frame.Set("GainPre", 40.0f);
  EXPECT_TRUE(AllFinite(frame.Run(std::vector<float>(noise.begin(), noise.begin() + 44100))));
}

// Two engines on two threads, each with its own guard noise. On silence the output is the
// guard noise's trace, so an engine whose generator another engine also advanced would not
// repeat the samples of an engine run alone; the thread sanitizer build checks the sharing too.
TEST(PreampFrame, EnginesKeepTheirOwnGuardNoise) {
  auto make = [] {
    auto model = std::make_unique<PostEqModel>();
    return std::make_unique<TestKit::Host>(std::move(model), 48000.0f);
  };
  const std::vector<float> input(40000, 0.0f);
  auto run = [&](TestKit::Host& host) {
    host.Root().SetParameter("EqModel", 8.0f);
    return host.Stream(input, {64});
  };
  auto alone = make();
  const std::vector<float> expected = run(*alone);
  // Both engines are built before either thread starts. Each thread then uses only its own host
  // and result vector, shares the input read-only, and is joined before the results are read.
  auto first = make(), second = make();
  std::vector<float> a, b;
  std::thread t1([&] { a = run(*first); });
  std::thread t2([&] { b = run(*second); });
  t1.join();
  t2.join();
  // If the output were pure silence, the comparisons below would hold even with a shared
  // generator, so a nonzero sample is required first.
  ASSERT_NE(expected.back(), 0.0f);
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);
}

}  // namespace
