/*
 * Plays impulses, noise and silence through the rack's delay effect and checks where echoes land
 * in each of its five modes. SetRackDelay sets the knobs, RackImpulse lets the gliding delay time
 * settle before the impulse, and FindEcho reduces an output to an echo's start and sum. The other
 * tests cover the dry path, mode switches, limits on knob values, slicing and extreme settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/models/postfx/PostFxSet.h"
#include "engine/models/postfx/RackDelays.h"
#include "engine/module/ModuleRunner.h"
#include "engine/models/stomps/tests/TimeEffectChecks.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2::Application;

using RackDelay = ModuleArrayElement<PostFxVL2<VL2::DelayFx, 15>>;

// The order is the numbering of "Mode", as these values are cast to float and set directly. The
// last one, 4, is also where larger values are clamped.
enum RackDelayMode { kStereo, kMono, kDouble, kLR, kLCR };

// Settles the delay time on silence, then plays one impulse of the given heights; returns both
// outputs from the impulse on.
ModuleRunner::Signals RackImpulse(ModuleRunner& runner, float left, float right, int frames) {
  // Three seconds rounded down to whole slices: 132300 / 64 is 2067 in integers, times 64 is
  // 132288. The impulse therefore falls on the first frame of a slice.
  const int settle = 3 * 44100 / 64 * 64;
  ModuleRunner::Signals in{{"InL", std::vector<float>(settle + frames, 0.0f)},
                           {"InR", std::vector<float>(settle + frames, 0.0f)}};
  in["InL"][settle] = left;
  in["InR"][settle] = right;
  ModuleRunner::Signals out = runner.Stream(in, {64});
  // With the settling time cut off, an index into the output is the delay in samples since the
  // impulse.
  for (auto& [name, signal] : out) signal.erase(signal.begin(), signal.begin() + settle);
  return out;
}

// "Q" is left as it is; a test that needs another value sets it itself, as the mode switch test
// does.
void SetRackDelay(ModuleRunner& runner, int mode, float delay, float feedback, float level) {
  runner.Set("Mode", static_cast<float>(mode));
  runner.Set("Delay", delay);
  runner.Set("Feedback", feedback);
  runner.Set("Level", level);
  runner.Set("Freq", 20000.0f);
}

// Where an echo starts (the first sample above a thousandth from `from` on) and its sum over
// the next 128 samples (the loop low pass is unity at DC).
struct Echo {
  int at;
  float sum;
};
// If no sample rises above the threshold, the start is the signal's length and the sum 0. The sum
// stops at the end of the signal, so an echo close to it is only partly counted.
Echo FindEcho(const std::vector<float>& y, int from) {
  int at = from;
  while (at < static_cast<int>(y.size()) && std::fabs(y[at]) <= 1e-3f) ++at;
  float sum = 0;
  for (int k = at; k < std::min<int>(at + 128, static_cast<int>(y.size())); ++k) sum += y[k];
  return {at, sum};
}

TEST(RackDelay, EchoesOfEachModeLandWhereTheModeSays) {
  struct Expect {
    const char* output;
    // A later search start skips an earlier echo on the same output, such as 11200 for the second
    // one on the left after the first at 11025.
    int from;  // search start
    int at;    // where the echo must start
    float sum;
  };
  struct Case {
    int mode;
    float delay, feedback;
    float left, right;  // the impulse
    // Has to reach at least 128 samples past the last echo, or its sum would be cut short: 44101 +
    // 128 = 44229 fits in 44300.
    int frames;
    std::vector<Expect> echoes;
  };
  // At 44100 Hz a millisecond is 44.1 samples. A "Delay" of 250 gives D = 11025, so the ping-pong
  // echoes start at 11025, 22050, 33076 and 44101.
  const std::vector<Case> cases = {
      // The right line runs 10 ms (441 samples) behind the left, also at "Delay" 0.
      {kDouble, 300, 0, 1, 1, 14000, {{"OutL", 0, 13230, 1}, {"OutR", 0, 13671, 1}}},
      {kDouble, 0, 0, 1, 1, 1000, {{"OutL", 0, 0, 1}, {"OutR", 1, 441, 1}}},
      // Ping-pong: left at D, right at 2D, left at 3D + 1, right at 4D + 1, each pair halved.
      {kLR,
       250,
       0.5f,
       1,
       1,
       44300,
       {{"OutL", 1, 11025, 1},
        {"OutR", 1, 22050, 1},
        {"OutL", 11200, 33076, 0.5f},
        {"OutR", 22200, 44101, 0.5f}}},
      // Three taps: left at D, centre at 2D half to each side, right at 3D.
      {kLCR,
       2000,
       0,
       1,
       1,
       264800,
       {{"OutL", 1, 88200, 1},
        {"OutL", 88400, 176400, 0.5f},
        {"OutR", 1, 176400, 0.5f},
        {"OutR", 176600, 264600, 1}}},
      // Mono: the channel average delayed, on both sides, no dry signal.
      {kMono, 100, 0, 1, 0, 4600, {{"OutL", 0, 4410, 0.5f}, {"OutR", 0, 4410, 0.5f}}},
      {kStereo, 100, 0, 1, -0.5f, 4600, {{"OutL", 0, 4410, 1}, {"OutR", 0, 4410, -0.5f}}},
  };
  for (const Case& c : cases) {
    ModuleRunner runner(std::make_unique<RackDelay>());
    // At "Level" 1 no dry impulse is left in the output, so a search from 0 finds the echo itself,
    // at 4410 for 100 ms.
    SetRackDelay(runner, c.mode, c.delay, c.feedback, 1.0f);
    const ModuleRunner::Signals out = RackImpulse(runner, c.left, c.right, c.frames);
    for (const Expect& e : c.echoes) {
      const Echo echo = FindEcho(out.at(e.output), e.from);
      EXPECT_EQ(echo.at, e.at) << "mode " << c.mode << " " << e.output << " from " << e.from;
      EXPECT_NEAR(echo.sum, e.sum, 0.01f) << "mode " << c.mode << " " << e.output;
    }
  }
  // Mono: the two sides carry the same samples.
  ModuleRunner mono(std::make_unique<RackDelay>());
  SetRackDelay(mono, kMono, 100, 0.4f, 1.0f);
  // Only the left input gets the impulse, yet both outputs must match exactly. The 9000 frames
  // take in the first echo at 4410 and the repeat one delay later.
  const ModuleRunner::Signals out = RackImpulse(mono, 1, 0, 9000);
  EXPECT_EQ(out.at("OutL"), out.at("OutR"));
}

TEST(RackDelay, LevelZeroPassesTheInputsBitForBitInEveryMode) {
  // Two seeds give the sides different noise, so a swap or a mix of the channels would show.
  // Feedback is on as well, and nothing from the lines may leak into the output.
  const std::vector<float> left = StompTest::Noise(8192, 1), right = StompTest::Noise(8192, 2);
  for (int mode : {kStereo, kMono, kDouble, kLR, kLCR}) {
    ModuleRunner runner(std::make_unique<RackDelay>());
    SetRackDelay(runner, mode, 40, 0.7f, 0.0f);
    const ModuleRunner::Signals out = runner.Stream({{"InL", left}, {"InR", right}}, {64});
    EXPECT_EQ(out.at("OutL"), left) << mode;
    EXPECT_EQ(out.at("OutR"), right) << mode;
  }
}

TEST(RackDelay, ModeSwitchCarriesTheKnobsAndStartsFromSilentLines) {
  ModuleRunner runner(std::make_unique<RackDelay>());
  SetRackDelay(runner, kLR, 400, 0.6f, 1.0f);
  runner.Set("Q", 3.0f);
  const std::vector<float> noise = StompTest::Noise(44100, 4);
  runner.Stream({{"InL", noise}, {"InR", noise}}, {64});
  // Leaving the mode and coming back must clear its lines, which the noise above has filled, while
  // the knob values carry over both switches.
  runner.Set("Mode", static_cast<float>(kStereo));
  runner.Stream({{"InL", noise}, {"InR", noise}}, {64});
  runner.Set("Mode", static_cast<float>(kLR));
  for (const auto& [name, value] : std::vector<std::pair<const char*, float>>{
           {"Delay", 400}, {"Feedback", 0.6f}, {"Level", 1}, {"Q", 3}, {"Freq", 20000}})
    EXPECT_EQ(runner.Read(name), value) << name;
  // A second of silence is longer than two delays of 400 ms (17640 samples each), so noise left in
  // the lines would come out within it.
  const std::vector<float> silence(44100, 0.0f);
  const ModuleRunner::Signals out = runner.Stream({{"InL", silence}, {"InR", silence}}, {64});
  for (const char* side : {"OutL", "OutR"})
    for (std::size_t k = 0; k < silence.size(); ++k) ASSERT_EQ(out.at(side)[k], 0.0f) << side << k;

  // The delay time glides up from 0 again: an impulse right after a switch comes back early.
  runner.Set("Mode", static_cast<float>(kMono));
  std::vector<float> impulse(44100, 0.0f);
  impulse[0] = 1.0f;
  const ModuleRunner::Signals glide = runner.Stream({{"InL", impulse}, {"InR", impulse}}, {64});
  const Echo first = FindEcho(glide.at("OutL"), 1);
  EXPECT_GT(first.at, 0);
  // A settled delay of 400 ms would answer at 17640. An echo before 4410 shows that the time was
  // still on its way up.
  EXPECT_LT(first.at, 4410);
}

TEST(RackDelay, BadValuesAndUnknownNamesChangeNothing) {
  ModuleRunner runner(std::make_unique<RackDelay>());
  SetRackDelay(runner, kDouble, 1995, 0.3f, 0.5f);
  auto& element = static_cast<RackDelay&>(runner.Get());
  auto* selector = static_cast<VL2::DelayFx*>(element.FindChild("Fx"));
  // This pointer is the model of the double mode. It is fetched after the mode is set and used
  // before "Mode" is changed again.
  auto* doubled = static_cast<ModuleStructured*>(selector->GetCurrentModel());
  // The right line is clamped on its own: 1995 gives 2005, beyond 2000 at most 2010.
  EXPECT_EQ(doubled->FindChild("DelayR")->FindParameter("Delay")->GetValue(), 2005.0f);
  runner.Set("Delay", 2500.0f);
  EXPECT_EQ(runner.Read("Delay"), 2000.0f);
  EXPECT_EQ(doubled->FindChild("DelayL")->FindParameter("Delay")->GetValue(), 2000.0f);
  // The 10 ms offset is added to the clamped value: 2500 becomes 2000 for the knob and the left
  // line, and 2010 for the right.
  EXPECT_EQ(doubled->FindChild("DelayR")->FindParameter("Delay")->GetValue(), 2010.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN goes to "Mode" too, which must keep the running mode and not fall back to the first.
  for (const char* name : {"Delay", "Feedback", "Level", "Mode", "Freq", "Q"})
    runner.Set(name, nan);
  runner.Set("Rate", 4.0f);
  runner.Set("Dry", 0.0f);
  EXPECT_EQ(runner.Read("Delay"), 2000.0f);
  EXPECT_EQ(runner.Read("Feedback"), 0.3f);
  EXPECT_EQ(runner.Read("Level"), 0.5f);
  EXPECT_EQ(runner.Read("Mode"), static_cast<float>(kDouble));
  runner.Set("Mode", 9.0f);
  EXPECT_EQ(runner.Read("Mode"), static_cast<float>(kLCR));
  runner.Set("Level", 1.5f);
  EXPECT_EQ(runner.Read("Level"), 1.0f);
}

TEST(RackDelay, EveryModeIsSliceInvariantAndFiniteOnFullScaleNoise) {
  for (int mode : {kStereo, kMono, kDouble, kLR, kLCR}) {
    // A factory and not a module, so that the checks can build fresh ones with empty delay lines.
    const StompTest::MakeModule make = [] { return std::make_unique<RackDelay>(); };
    // A "Delay" of 0.05 ms is about 2.2 samples, far shorter than a slice, so the feedback comes
    // round many times within one.
    StompTest::ExpectSliceInvariant(make,
                                    {{"Mode", static_cast<float>(mode)},
                                     {"Delay", 0.05f},
                                     {"Feedback", 0.9f},
                                     {"Level", 0.6f},
                                     {"Freq", 4000}},
                                    {"InL", "InR"});
    // Takes both ends of four knobs, 16 settings for each mode. Feedback 1 is among them, where
    // the loop itself does not make the echoes decay.
    std::vector<StompTest::Settings> corners;
    for (float feedback : {0.0f, 1.0f})
      for (float q : {0.5f, 20.0f})
        for (float freq : {20.0f, 20000.0f})
          for (float delay : {0.0f, 2000.0f})
            corners.push_back({{"Mode", static_cast<float>(mode)},
                               {"Feedback", feedback},
                               {"Q", q},
                               {"Freq", freq},
                               {"Delay", delay},
                               {"Level", delay > 0 ? 1.0f : 0.5f}});
    StompTest::ExpectFiniteOnNoise(make, corners, {"InL", "InR"});
  }
}

}  // namespace
