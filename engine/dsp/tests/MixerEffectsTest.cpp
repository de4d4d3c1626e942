#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "engine/dsp/MixerReverbs.h"
#include "engine/dsp/tests/TestSignals.h"

namespace {

bool EffectsAllFinite(const std::vector<float>& v) {
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

std::vector<float> RunEffect(mixer::CAutomatedEffect& fx, const std::vector<float>& in, int block) {
  std::vector<float> out(in.size());
  const int frames = static_cast<int>(in.size() / 2);
  for (int j = 0; j < frames; j += block) {
    const int n = std::min(block, frames - j);
    fx.Process(out.data() + 2 * j, in.data() + 2 * j, n);
  }
  return out;
}

// A test effect that records the chunks and parameter updates.
class Probe : public mixer::CAutomatedEffect {
 public:
  static const mixer::EffectDescriptor& Desc() {
    static const int defaults[2] = {64, 128};
    static const char* const names[2] = {"Ramp", "Jump"};
    static const int controllers[2] = {7, 8};
    static const float ramps[2] = {0.0002f, -1.0f};
    static const char* const units[2] = {"", ""};
    static const mixer::EffectDescriptor d = {112, 1,        "Probe", 1,           2,     2,
                                              2,   defaults, names,   controllers, ramps, units};
    return d;
  }
  explicit Probe(int context = 0) : CAutomatedEffect(nullptr, &Desc(), context) {}
  utils::CMutex& TargetsLock() { return targetsLock_; }
  int SetParameterByController(int controller, float value) override {
    return Report(controller, value, value);
  }
  void UpdateParameters() override { ++updates; }
  int ProcessBlock(float*, const float*, int frames) override {
    chunks.push_back(frames);
    ramp.push_back(Param(0).current);
    return frames;
  }
  std::vector<int> chunks;
  std::vector<float> ramp;
  int updates = 0;
};

TEST(AutomatedEffectTest, ControllersTargetsAndResults) {
  Probe p;
  EXPECT_FLOAT_EQ(p.Param(1).current, 1.0f);  // default 128 is exactly 1
  EXPECT_EQ(p.SendController(7, 127), 992);   // 127 / 128 = 0.9921875
  EXPECT_FLOAT_EQ(p.Param(0).target, 0.9921875f);
  EXPECT_EQ(p.SendController(55, 10), mixer::kNoController);
  EXPECT_FLOAT_EQ(p.Param(0).target, 0.9921875f);
  // Controller 1 drives parameter 0 only with context bit 1.
  EXPECT_EQ(p.SendController(1, 0), mixer::kNoController);
  Probe modWheel(2);
  modWheel.SendController(1, 0);
  EXPECT_EQ(modWheel.Param(0).target, 0.0f);
  // Tempo events with context bit 0.
  Probe tempo(1);
  mixer::ControllerEvent e;
  e.status = 0x10;
  e.data1 = 64;
  e.data2 = 60;
  EXPECT_EQ(tempo.ProcessEvent(e), mixer::kNoController);
  EXPECT_FLOAT_EQ(tempo.Tempo(), 121.0f);
}

TEST(AutomatedEffectTest, ChunksAndRamps) {
  Probe p;
  std::vector<float> buf(2 * 300);
  p.Process(buf.data(), buf.data(), 300);
  EXPECT_EQ(p.chunks, (std::vector<int>{64, 64, 64, 64, 44}));
  // The next call finishes the period the last one began, whatever its length.
  p.chunks.clear();
  p.Process(buf.data(), buf.data(), 30);
  p.Process(buf.data(), buf.data(), 100);
  EXPECT_EQ(p.chunks, (std::vector<int>{20, 10, 54, 46}));
  // A ramp of 0.0002 per frame crosses the range in 5000 frames; the target is not overshot.
  p.SendController(7, 0);
  p.chunks.clear();
  p.ramp.clear();
  std::vector<float> big(2 * 6000);
  p.Process(big.data(), big.data(), 18 + 64 * 93);  // from frame 46 of a period to the end of one
  // The first chunk finishes the period the controller change arrived in, on the old value.
  EXPECT_EQ(p.ramp[0], 0.5f);
  EXPECT_NEAR(p.ramp[1], 0.5f - 64 * 0.0002f, 1e-6);
  int reached = -1;
  for (size_t i = 0; i < p.ramp.size(); ++i)
    if (p.ramp[i] == 0.0f && reached < 0) reached = static_cast<int>(i);
  EXPECT_EQ(reached, static_cast<int>(std::ceil(0.5 / (64 * 0.0002))));
  for (float v : p.ramp) EXPECT_GE(v, 0.0f);
  // A jump parameter takes its value at the next period's start, not before.
  p.SendController(8, 0);
  p.Process(buf.data(), buf.data(), 1);
  EXPECT_EQ(p.Param(1).current, 0.0f);
  p.SendController(8, 64);
  p.Process(buf.data(), buf.data(), 63);
  EXPECT_EQ(p.Param(1).current, 0.0f);
  p.Process(buf.data(), buf.data(), 1);
  EXPECT_EQ(p.Param(1).current, 0.5f);
}

TEST(AutomatedEffectTest, AControllerChangeInProgressNeverHoldsUpProcessing) {
  Probe p;
  p.SendController(7, 0);  // ramp from 0.5 towards 0
  std::vector<float> buf(2 * 300);
  p.Process(buf.data(), buf.data(), 128);
  const float before = p.Param(0).current;
  const int updates = p.updates;

  // Another thread is in the middle of a controller change.
  std::promise<void> held, finish;
  std::thread controller([&] {
    p.TargetsLock().Lock();
    held.set_value();
    finish.get_future().wait();
    p.TargetsLock().Unlock();
  });
  held.get_future().wait();
  auto processing = std::async(std::launch::async, [&] {
    p.chunks.clear();
    p.ramp.clear();
    p.Process(buf.data(), buf.data(), 300);
  });
  const bool returned = processing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  finish.set_value();
  controller.join();
  processing.wait();
  ASSERT_TRUE(returned) << "processing waited for the controller change";
  // Every chunk ran, on the settings it had.
  EXPECT_EQ(p.chunks, (std::vector<int>{64, 64, 64, 64, 44}));
  for (float v : p.ramp) EXPECT_EQ(v, before);
  EXPECT_EQ(p.updates, updates);

  // Once the change is made the ramp goes on from where it stood.
  p.chunks.clear();
  p.ramp.clear();
  p.Process(buf.data(), buf.data(), 20 + 64);
  EXPECT_EQ(p.ramp[0], before);  // the end of the period the stuck one began
  EXPECT_NEAR(p.ramp[1], before - 64 * 0.0002f, 1e-6);
  EXPECT_EQ(p.updates, updates + 1);
}

TEST(PlateReverbTest, LayoutLevelZeroAndRepeatability) {
  mixer::TPlateReverb plate;
  plate.Stop();
  plate.SetFormat(2, 44100);
  plate.SetInputChannels(2);
  plate.Start();
  const int want[4] = {210, 158, 560, 409};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(plate.InputAllPassLength(k), want[k]);
  EXPECT_EQ(plate.SendController(89, 127),
            static_cast<int>(0.8 * std::pow(3.0, 2.6 * 127 / 128.0) * 1000));
  plate.SendController(104, 0);  // level 0: the dry signal exactly
  const auto in = testsig::Noise(2 * 20000, 4, 0.5f);
  auto out = RunEffect(plate, in, 64);
  // Level glides to 0 over ~1360 frames; after that the output is the input.
  for (size_t i = 2 * 4000; i < in.size(); ++i) ASSERT_EQ(out[i], in[i]) << i;

  mixer::TPlateReverb a, b;
  for (auto* p : {&a, &b}) {
    p->SetFormat(2, 44100);
    p->Start();
  }
  EXPECT_EQ(RunEffect(a, in, 64), RunEffect(b, in, 100));
  EXPECT_FALSE(a.Small());
  a.SendController(103, 0);
  std::vector<float> period(2 * mixer::kControlPeriod);
  a.Process(period.data(), period.data(), mixer::kControlPeriod);
  EXPECT_TRUE(a.Small());
}

TEST(PlateReverbTest, ImpulseGivesADecayingTail) {
  mixer::TPlateReverb plate;
  plate.SetFormat(2, 48000);
  plate.Start();
  plate.SendController(104, 127);
  std::vector<float> in(2 * 48000 * 3, 0.0f);
  in[2 * 4000] = in[2 * 4000 + 1] = 1.0f;
  auto out = RunEffect(plate, in, 64);
  ASSERT_TRUE(EffectsAllFinite(out));
  const double early = testsig::Rms(out.data() + 2 * 8000, 2 * 4800);
  const double late = testsig::Rms(out.data() + 2 * 130000, 2 * 4800);
  EXPECT_GT(early, 1e-4);
  EXPECT_LT(late, early);
}

TEST(RoomReverbTest, ColorOnlyRoundsAndLevelZeroIsDry) {
  mixer::TRoomReverb room;
  room.SetFormat(2, 44100);
  room.Start();
  float g[3];
  room.LoopCoefficients(g);
  EXPECT_NEAR(g[0], room.LoopGain(), 1e-6);
  EXPECT_NEAR(g[1], room.LoopGain(), 1e-6);
  EXPECT_NEAR(g[2], 1.0f, 1e-6);
  const auto in = testsig::Noise(2 * 20000, 5, 0.5f);
  const auto before = RunEffect(room, in, 64);
  ASSERT_TRUE(EffectsAllFinite(before));
  EXPECT_GT(testsig::Rms(before.data(), 40000), 0.1);
  room.SendController(104, 0);
  auto dry = RunEffect(room, in, 64);
  for (size_t i = 2 * 4000; i < in.size(); ++i) ASSERT_EQ(dry[i], in[i]) << i;
}

TEST(MixerEffectsTest, FullScaleNoiseAtEveryExtremeStaysFinite) {
  const auto noise = testsig::Noise(2 * 44100 * 2, 7, 1.0f);
  for (int value : {0, 127}) {
    mixer::TPlateReverb plate;
    mixer::TRoomReverb room;
    for (mixer::CAutomatedEffect* fx : {static_cast<mixer::CAutomatedEffect*>(&plate),
                                        static_cast<mixer::CAutomatedEffect*>(&room)}) {
      fx->SetFormat(2, 48000);
      fx->Start();
      for (int c : {89, 90, 102, 103, 104}) fx->SendController(c, value);
      ASSERT_TRUE(EffectsAllFinite(RunEffect(*fx, noise, 64))) << value;
    }
  }
}

}  // namespace
