// The ambience module: controller traffic to its reverberator (seen through a recording
// stand-in), its idle pass-through, its reset on waking, and its output on real signals.
#include "engine/module/Ambience.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "engine/module/tests/CabinetRig.h"

namespace {

using AudioEngine::VL2::Reverb;
using AudioEngine::VL2::ReverbAmbience;

// Records what the module asks of its reverberator; its "reverb" adds 1 to every sample so a
// call shows in the output.
struct RecordingReverb {
  void SendController(int controller, int value) { sent.emplace_back(controller, value); }
  void UpdateParameters() { ++updates; }
  void Stop() { ++stops; }
  void Start() { ++starts; }
  void Rest() {}
  void SetFormat(int channels, int rate) {
    formatChannels = channels;
    formatRate = rate;
  }
  int Process(float* out, const float* in, int frames) {
    ++processCalls;
    for (int i = 0; i < 2 * frames; ++i) out[i] = in[i] + 1.0f;
    return 0;
  }
  std::vector<std::pair<int, int>> sent;
  int updates = 0, stops = 0, starts = 0, processCalls = 0;
  int formatChannels = 0, formatRate = 0;
};

using RecordedReverb = Reverb<RecordingReverb>;

TEST(Ambience, ParametersReachTheReverberatorAsWholeControllerValues) {
  CabinetRig::Rig<RecordedReverb> rig;
  RecordingReverb& reverb = rig.module->Reverberator();
  const struct {
    const char* name;
    float value;
    int controller, sent;
  } cases[] = {{"Time", 30.4f, 89, 30},  {"Time", 30.9f, 89, 30},  {"Time", 31.0f, 89, 31},
               {"Color", 90.5f, 90, 90}, {"Density", 12, 102, 12}, {"Size", 200, 103, 127},
               {"Level", 64, 104, 64}};
  for (const auto& c : cases) {
    reverb.sent.clear();
    const int updates = reverb.updates;
    rig.module->SetParameter(c.name, c.value);
    ASSERT_EQ(reverb.sent.size(), 1u) << c.name;
    EXPECT_EQ(reverb.sent[0], std::make_pair(c.controller, c.sent)) << c.name << " " << c.value;
    EXPECT_EQ(reverb.updates, updates + 1) << "changes are applied at once";
  }
}

TEST(Ambience, LevelZeroPassesTheInputExactlyWithoutTheReverberator) {
  CabinetRig::Rig<RecordedReverb> rig;
  RecordingReverb& reverb = rig.module->Reverberator();
  rig.module->SetParameter("Level", 0);
  const int calls = reverb.processCalls;
  const std::vector<float> left = CabinetRig::Noise(500, 1, 0.5f);
  const std::vector<float> right = CabinetRig::Noise(500, 2, 0.5f);
  const auto out = rig.Stream({left, right}, {4, 64, 28});
  EXPECT_EQ(out[0], left);
  EXPECT_EQ(out[1], right);
  EXPECT_EQ(reverb.processCalls, calls);

  // Waking up clears the memories (stop, then start) before the next slice.
  const int starts = reverb.starts;
  rig.module->SetParameter("Level", 64);
  EXPECT_EQ(reverb.starts, starts + 1);
  rig.module->SetParameter("Level", 70);  // already awake: nothing restarts
  EXPECT_EQ(reverb.starts, starts + 1);
  const auto wet = rig.Stream({left, right});
  EXPECT_EQ(wet[0][0], left[0] + 1.0f) << "the reverberator runs again";
}

TEST(Ambience, ARateChangeRestartsTheReverberatorAtTheNewRate) {
  CabinetRig::Rig<RecordedReverb> rig;
  RecordingReverb& reverb = rig.module->Reverberator();
  const int starts = reverb.starts;
  rig.environment.rate = 96000.0f;
  rig.module->SampleRateChanged();
  EXPECT_EQ(reverb.formatChannels, 2);
  EXPECT_EQ(reverb.formatRate, 96000);
  EXPECT_EQ(reverb.starts, starts + 1);
}

TEST(Ambience, KeepsItsSettingsThroughTheGraphsResetAndMixesAsItsLawSays) {
  CabinetRig::Rig<ReverbAmbience> rig;
  const struct {
    const char* name;
    float value;
  } settings[] = {{"Time", 30}, {"Color", 64}, {"Density", 64}, {"Level", 64}, {"Size", 16}};
  for (const auto& s : settings)
    EXPECT_EQ(rig.module->FindParameter(s.name)->GetValue(), s.value) << s.name;

  // Level 64 is a level of 0.5: dry 0.85, wet 0.15. The first sample of an impulse has no
  // reverberation in it yet, so it is the dry part alone.
  std::vector<float> impulse(4096, 0.0f);
  rig.Stream({std::vector<float>(44100, 0.0f)});  // let the parameters settle
  impulse[0] = 1.0f;
  const auto out = rig.Stream({impulse, std::vector<float>(4096, 0.0f)});
  EXPECT_NEAR(rig.module->Reverberator().Dry(), 0.85f, 1e-6f);
  EXPECT_NEAR(rig.module->Reverberator().Wet(), 0.15f, 1e-6f);
  EXPECT_NEAR(out[0][0], 0.85f, 1e-4f);
  double tail = 0.0;
  for (int i = 1; i < 4096; ++i)
    tail += double(out[0][i]) * out[0][i] + double(out[1][i]) * out[1][i];
  EXPECT_GT(tail, 1e-4) << "a room follows the impulse";
}

TEST(Ambience, TurningItUpAgainStartsWithoutTheOldTail) {
  CabinetRig::Rig<ReverbAmbience> rig;
  const std::vector<float> noise = CabinetRig::Noise(8192, 5, 0.5f);
  rig.Stream({noise});
  rig.module->SetParameter("Level", 0);
  rig.module->SetParameter("Level", 64);
  const auto out = rig.Stream({std::vector<float>(8192, 0.0f)});
  for (const auto& side : out)
    for (float v : side) ASSERT_LT(std::fabs(v), 1e-6f);
}

TEST(Ambience, OutputIsFiniteAndAlikeWhicheverWayTheSignalIsSliced) {
  const std::vector<float> noise = CabinetRig::Noise(6000, 9, 0.5f);
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    CabinetRig::Rig<ReverbAmbience> whole(rate);
    CabinetRig::Rig<ReverbAmbience> cut(rate);
    const auto a = whole.Stream({noise}, {64});
    const auto b = cut.Stream({noise}, {4, 60, 12, 36, 8, 64});
    for (int side = 0; side < 2; ++side)
      for (std::size_t i = 0; i < noise.size(); ++i) {
        ASSERT_TRUE(std::isfinite(a[side][i]));
        // The reverberator's parameters glide per piece; once settled the pieces agree.
        ASSERT_NEAR(a[side][i], b[side][i], 1e-5f) << rate << " side " << side << " at " << i;
      }
  }
}

}  // namespace
