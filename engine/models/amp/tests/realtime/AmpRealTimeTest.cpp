// The amp unit on the audio thread: model, oversampling and detail-level switches, reverb level
// changes and knob sweeps, counted: no allocation, no lock, no file call.
#include <gtest/gtest.h>

#include <cmath>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/models/amp/tests/AmpRig.h"

namespace {

using namespace AmpTest;
using quillfen::test::AudioThreadProbe;

// The rig is built before the counted section, so its set-up stays out of the counts. Inside,
// processing follows the parameter changes, so work a change puts off until the next block is
// counted too. The expectations come after it, where the test library's own allocations cannot
// disturb the result.
TEST(AmpRealTime, SwitchesAndSweepsAllocateNothing) {
  Rig<AmpUnit> rig(48000.0f);
  float checksum = 0;
  auto period = [&] {
    float* in = rig.source.GetData();
    for (std::uint32_t n = 0; n < 64; ++n) in[n] = 0.8f * std::sin(0.05f * static_cast<float>(n));
    rig.environment.frames = 64;
    rig.module->Process();
    // A NaN or infinity never leaves the running sum, so one check at the end covers the last
    // sample of every period.
    checksum += rig.module->FindOutput("Out")->GetData()[63];
  };
  const auto counts = AudioThreadProbe::CountOnNewThread([&] {
    period();
    for (int model = 0; model < 7; ++model) {
      rig.module->SetParameter("Amp_Power", static_cast<float>(model));
      period();
      for (float dsm : {0.0f, 1.0f}) {
        rig.module->SetParameter("DSM_Power", dsm);
        period();
        for (float oversample : {1.0f, 0.0f}) {
          rig.module->SetParameter("Oversample_Power", oversample);
          period();
        }
      }
      // Steps of 0.25 are exact in binary, so the sweep does reach 1; the reverb level returns to
      // 0 for each model.
      for (float knob = 0.0f; knob <= 1.0f; knob += 0.25f) {
        rig.module->SetParameter("Volume_Power", knob);
        rig.module->SetParameter("GainPre_Power", 40.0f * knob);
        rig.module->SetParameter("Variac_Power", 0.5f + knob);
        rig.module->SetParameter("PlateCurrentGain_Power", 5.0f * knob);
        rig.module->SetParameter("Level_Reverb", 0.2f * knob);
        period();
      }
    }
    rig.module->SetParameter("Model_Preamp", 4.0f);
    rig.module->SetParameter("Process", 1.0f);
    period();
    rig.module->SetParameter("Process", 0.0f);
    period();
  });
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.fileCalls, 0u);
  EXPECT_TRUE(std::isfinite(checksum));
}

}  // namespace
