// Every power-amp model, both detail levels, both oversampling variants and three rates: the
// output is finite at the parameters' extremes and does not depend on how the signal is cut
// into slices.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/models/amp/tests/AmpRig.h"

namespace {

using namespace AmpTest;

void SetExtremes(Rig<PowerAmpSelectorOversampled>& rig, bool high) {
  rig.Set("Volume", high ? 1.0f : 0.0f);
  rig.Set("GainPre", high ? 80.0f : -80.0f);
  rig.Set("GainPost", high ? 80.0f : -80.0f);
  rig.Set("Variac", high ? 1.5f : 0.5f);
  rig.Set("PlateCurrentGain", high ? 10.0f : 0.0f);
  rig.Set("ScreenCurrentGain", high ? 10.0f : 0.0f);
}

bool EveryModelFinite(const std::vector<float>& x) {
  for (float v : x)
    if (!std::isfinite(v)) return false;
  return true;
}

TEST(EveryPowerAmp, TenSecondsOfFullScaleNoiseAtTheExtremesStayFinite) {
  // One long signal per model at its hardest setting (Level1 where there is one); the other
  // extremes and the oversampled variant get a shorter run each.
  const std::vector<float> tenSeconds = Noise(441000, 77, 1.0f);
  const std::vector<float> short_ = Noise(8192, 78, 1.0f);
  for (float model = 0; model < 7; ++model) {
    Rig<PowerAmpSelectorOversampled> rig;
    rig.Set("Amp", model);
    rig.Set("DSM", 1.0f);
    SetExtremes(rig, true);
    EXPECT_TRUE(EveryModelFinite(rig.Run(tenSeconds))) << model;
    for (float oversample : {0.0f, 1.0f})
      for (float dsm : {0.0f, 1.0f})
        for (bool high : {false, true}) {
          rig.Set("Oversample", oversample);
          rig.Set("DSM", dsm);
          SetExtremes(rig, high);
          EXPECT_TRUE(EveryModelFinite(rig.Run(short_)))
              << model << " " << oversample << " " << dsm << " " << high;
        }
  }
}

TEST(EveryPowerAmp, OutputDoesNotDependOnSlicing) {
  const std::vector<float> in = Noise(2400, 5, 1.0f);
  for (float rate : {44100.0f, 48000.0f, 96000.0f})
    for (float model = 0; model < 7; ++model)
      for (float oversample : {0.0f, 1.0f})
        for (float dsm : {0.0f, 1.0f}) {
          Rig<PowerAmpSelectorOversampled> whole(rate), cut(rate);
          for (auto* rig : {&whole, &cut}) {
            rig->Set("Oversample", oversample);
            rig->Set("Amp", model);
            rig->Set("DSM", dsm);
            rig->Set("GainPre", 6.0f);
          }
          EXPECT_TRUE(BitEqual(whole.Run(in, {64}), cut.Run(in, {4, 60, 12, 8, 36, 64, 16})))
              << rate << " " << model << " " << oversample << " " << dsm;
        }
}

}  // namespace
