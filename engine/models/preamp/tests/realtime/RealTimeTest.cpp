// Knob sweeps, tone-stack switches and oversampling switches on the audio thread: no allocation,
// no lock, no file call, in the switching periods and the first ones after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/models/preamp/Preamp.h"
#include "engine/models/preamp/tests/Rig.h"

namespace {

using namespace PreampTest;
using namespace AudioEngine::VL1;
using quillfen::test::AudioThreadProbe;

// The hyperbolic tangent keeps the shaped signal within -1 to 1 whatever the gain settings in the
// sweep.
struct SoftClip {
  static float Apply(float x) { return static_cast<float>(std::tanh(x)); }
};
struct NoMappers {
  static PreampFilterZMappers Make() { return {}; }
};
using Model = PreampPostEq<PreampTraits<Function<SoftClip>, PreampFilters<NoMappers>, 0, 10, 0>>;

TEST(PreampRealTime, SweepsAndSwitchesAllocateNothing) {
  // The rig is built before the counted section, so allocations made while constructing and
  // connecting it are not counted.
  Rig<Model> rig(48000.0f);
  float checksum = 0;
  // Writes straight into the source buffer, as Rig::Run would allocate; `frames` must be 1 to 64.
  auto period = [&](std::uint32_t frames) {
    float* in = rig.source.GetData();
    for (std::uint32_t n = 0; n < frames; ++n)
      in[n] = 0.3f * std::sin(0.05f * static_cast<float>(n));
    rig.environment.frames = frames;
    rig.module->Process();
    checksum += rig.module->FindOutput("Out")->GetData()[frames - 1];
  };
  const auto counts = AudioThreadProbe::CountOnNewThread([&] {
    for (int model = 0; model < 12; ++model) {
      rig.module->SetParameter("EqModel", static_cast<float>(model));
      // The tone-stack switch gets a period of its own before the oversampling switch, so each is
      // processed separately.
      period(64);
      rig.module->SetParameter("Oversample", static_cast<float>(model % 2));
      period(64);
      for (int step = 0; step <= 8; ++step) {
        const float knob = static_cast<float>(step) / 8.0f;
        for (const char* name : {"Bass", "Mid", "Treble", "Presence", "Gain", "Volume"})
          rig.module->SetParameter(name, knob);
        // Over the nine steps GainPre rises from -20 to 20 in steps of 5, while GainPost falls
        // from 0 to -10 in steps of 1.25.
        rig.module->SetParameter("GainPre", 40.0f * knob - 20.0f);
        rig.module->SetParameter("GainPost", -10.0f * knob);
        period(step % 2 ? 64 : 28);
      }
    }
    // The rate itself is still 48000; the call is here so that the module's rate-change handling
    // is counted too.
    rig.module->SampleRateChanged();
    period(64);
  });
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.fileCalls, 0u);
  EXPECT_TRUE(std::isfinite(checksum));
}

}  // namespace
