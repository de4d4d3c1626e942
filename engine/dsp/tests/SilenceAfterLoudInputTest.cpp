// Recursive processors after a loud passage and a long silence: their state and output decay
// to zero without passing through subnormal numbers, which would cost tens of times the normal
// work per sample for as long as they stay.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "engine/dsp/AmpSim.h"
#include "engine/dsp/MixerEffects.h"
#include "engine/dsp/MixerReverbs.h"
#include "engine/dsp/tests/TestSignals.h"

namespace {

constexpr int kSilenceRate = 48000;
constexpr int kBlock = 64;

template <class T>
int Subnormals(const T* values, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i) n += std::fpclassify(values[i]) == FP_SUBNORMAL;
  return n;
}

struct Subject {
  std::string name;
  int channels;
  std::function<void(float* out, const float* in, int frames)> process;
  std::function<int()> subnormalsInState;
};

// Half a second of loud plucks, then 60 s of digital silence, in the engine's 64-frame slices.
void ExpectNoSubnormals(const Subject& s) {
  const auto loud = testsig::Plucks(kSilenceRate, kSilenceRate / 2, s.channels, 5, 1.0f);
  std::vector<float> out(static_cast<size_t>(kBlock) * s.channels), silence(out.size(), 0.0f);
  for (size_t j = 0; j + out.size() <= loud.size(); j += out.size())
    s.process(out.data(), loud.data() + j, kBlock);
  const int blocks = 60 * kSilenceRate / kBlock;
  for (int b = 0; b < blocks; ++b) {
    s.process(out.data(), silence.data(), kBlock);
    ASSERT_EQ(Subnormals(out.data(), static_cast<int>(out.size())), 0)
        << s.name << ": output at block " << b;
    if (b % 256 == 0 || b == blocks - 1) {
      ASSERT_EQ(s.subnormalsInState(), 0) << s.name << ": state at block " << b;
    }
  }
}

// One test per processor, so that they run side by side.
TEST(SilenceAfterLoudInputTest, ToneStack) {
  for (int type : {0, 3}) {
    std::unique_ptr<dsp::CVLTubeEQSim, void (*)(dsp::CVLTubeEQSim*)> eq(
        new dsp::CVLTubeEQSim(), [](dsp::CVLTubeEQSim* p) { p->Release(); });
    eq->SetFormat(1, kSilenceRate);
    eq->SetType(type);
    eq->Start();
    ExpectNoSubnormals({"tone stack type " + std::to_string(type), 1,
                        [&](float* o, const float* i, int n) { eq->Process(o, i, n); },
                        [&] { return Subnormals(eq->CircuitState(), 9); }});
  }
}

TEST(SilenceAfterLoudInputTest, RoomReverb) {
  mixer::TRoomReverb room;
  room.SetFormat(2, kSilenceRate);
  room.SetInputChannels(2);
  room.Start();
  room.SendController(89, 127);  // the longest decay
  ExpectNoSubnormals({"room reverb", 2,
                      [&](float* o, const float* i, int n) { room.Process(o, i, n); },
                      [&] {
                        return Subnormals(room.LineSamples(0), mixer::TRoomReverb::kLine) +
                               Subnormals(room.LineSamples(1), mixer::TRoomReverb::kLine);
                      }});
}

TEST(SilenceAfterLoudInputTest, Phaser) {
  mixer::CPhaserMXR phaser;
  phaser.SetFormat(2, kSilenceRate);
  phaser.Start();
  phaser.SendController(145, 127);  // the most feedback
  phaser.SendController(149, 127);  // all ten stages
  ExpectNoSubnormals({"phaser", 2,
                      [&](float* o, const float* i, int n) { phaser.Process(o, i, n); },
                      [&] {
                        int n = 0;
                        for (int c = 0; c < 2; ++c)
                          for (int k = 0; k < mixer::CPhaserMXR::kStages; ++k)
                            n += Subnormals(phaser.Stage(c, k).History(), 4);
                        return n;
                      }});
}

TEST(SilenceAfterLoudInputTest, RotarySpeaker) {
  mixer::TLeslie rotary;
  rotary.SetFormat(2, kSilenceRate);
  rotary.Start();
  rotary.SendController(111, 127);
  rotary.SendController(109, 64);
  ExpectNoSubnormals(
      {"rotary speaker", 2, [&](float* o, const float* i, int n) { rotary.Process(o, i, n); },
       [&] {
         int n = 0;
         for (int k = 0; k < 4; ++k)
           n += Subnormals(rotary.Line(k).data(), static_cast<int>(rotary.Line(k).size()));
         return n;
       }});
}

}  // namespace
