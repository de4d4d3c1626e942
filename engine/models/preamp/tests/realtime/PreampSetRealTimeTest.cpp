// Model switches and knob sweeps through every model of the preamp set on the audio thread: no
// allocation, no lock, no file call.
#include <gtest/gtest.h>

#include <cmath>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/models/preamp/PreampSet.h"
#include "engine/models/preamp/tests/Rig.h"

namespace {

using namespace PreampTest;
using AudioEngine::VL1::PreampSelector;
using quillfen::test::AudioThreadProbe;

TEST(PreampSetRealTime, ModelSwitchesAndKnobSweepsAllocateNothing) {
  Rig<PreampSelector> rig(48000.0f);
  // A NaN or an infinity in any summed sample keeps the total non-finite, so one check after the
  // run covers all periods.
  float checksum = 0;
  // The source buffer is filled directly because Rig::Run allocates vectors, which the probe would
  // count. `frames` must lie between 1 and 64, as the last sample is read back.
  auto period = [&](std::uint32_t frames) {
    float* in = rig.source.GetData();
    for (std::uint32_t n = 0; n < frames; ++n)
      in[n] = 0.5f * std::sin(0.07f * static_cast<float>(n));
    rig.environment.frames = frames;
    rig.module->Process();
    checksum += rig.module->FindOutput("Out")->GetData()[frames - 1];
  };
  const auto counts = AudioThreadProbe::CountOnNewThread([&] {
    for (int model = 0; model < 15; ++model) {
      // The added half puts the value between two whole numbers, so switching is exercised with
      // fractional settings.
      rig.module->SetParameter("Model", static_cast<float>(model) + 0.5f);
      period(64);
      rig.module->SetParameter("Oversample", static_cast<float>(model % 2));
      // Models 12 to 14 wrap round to tone stacks 0 to 2.
      rig.module->SetParameter("EqModel", static_cast<float>(model % 12));
      period(64);
      for (int step = 0; step <= 4; ++step) {
        const float knob = static_cast<float>(step) / 4.0f;
        for (const char* name : {"Gain", "Volume", "Bass", "Mid", "Treble", "Presence"})
          rig.module->SetParameter(name, knob);
        rig.module->SetParameter("GainPre", 40.0f * knob - 20.0f);
        // Even steps use 20 frames and odd ones 64, so the slice length changes during the sweep.
        period(step % 2 ? 64 : 20);
      }
    }
    rig.module->SetParameter("Model", 0.0f);
    period(64);
  });
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.fileCalls, 0u);
  EXPECT_TRUE(std::isfinite(checksum));
}

}  // namespace
