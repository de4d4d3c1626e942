// Gain, pan, stereo gain and pan-volume, measured on signals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/module/GainPan.h"
#include "engine/module/ModuleRunner.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2::Application;

// Checks the gain against 10^(dB/20): -6 dB gives 0.501187. The 30 dB case expects the factor of
// 15 dB, since the template argument bounds the parameter. Denormal input must come out as exact
// zero in every case, at 0 dB too, where a plain copy would let it through.
TEST(Gain, DecibelsScaleAndDenormalsComeOutZero) {
  ModuleRunner gain(std::make_unique<Gain<15>>());
  const std::pair<float, float> cases[] = {{-15.0f, 0.177828f},
                                           {15.0f, 5.623413f},
                                           {0.0f, 1.0f},
                                           {-6.0f, 0.501187f},
                                           {30.0f, 5.623413f}};
  for (const auto& [dB, factor] : cases) {
    gain.Set("Gain", dB);
    for (int k = 0; k < 64; ++k) gain.In("In")[k] = 0.5f * std::sin(0.1f * static_cast<float>(k));
    // Written after the sine fill, which would otherwise overwrite both samples. One is positive
    // and one negative, so the flush has to go by magnitude.
    gain.In("In")[7] = std::numeric_limits<float>::denorm_min();
    gain.In("In")[9] = -1e-39f;
    gain.Run(64);
    for (int k = 0; k < 64; ++k) {
      if (k == 7 || k == 9) {
        EXPECT_EQ(gain.Out("Out")[k], 0.0f) << dB;
      } else {
        EXPECT_NEAR(gain.Out("Out")[k], gain.In("In")[k] * factor, 2e-6f) << dB << " " << k;
      }
    }
  }
}

TEST(Pan, TableRowsGiveConstantPowerAndTheEndsSilenceOneSide) {
  const auto& table = PanStereo::Table();
  EXPECT_EQ(table[0].left, 1.414214f);
  EXPECT_EQ(table[0].right, 0.0f);
  EXPECT_EQ(table[32].left, 1.322876f);
  EXPECT_EQ(table[63].left, 1.015385f);
  EXPECT_EQ(table[64].left, 1.0f);
  EXPECT_EQ(table[65].left, 0.96875f);
  EXPECT_EQ(table[65].right, 1.030303f);
  EXPECT_EQ(table[3].left, 1.413437f);
  EXPECT_EQ(table[124].right, 1.413437f);
  // The left half has 65 rows, the right 63: only rows past the centre mirror the left ones.
  for (int k = 0; k < 128; ++k) {
    EXPECT_NEAR(table[k].left * table[k].left + table[k].right * table[k].right, 2.0f, 4e-6f) << k;
    if (k >= 65) {
      // Row 124 mirrors row 3 and row 127 mirrors row 0. Row 64 is left out: its mirror would be
      // row 63, whose left is 1.015385, not 1.
      EXPECT_EQ(table[k].right, table[127 - k].left) << k;
    }
  }

  ModuleRunner pan(std::make_unique<PanStereo>());
  struct Case {
    float pan;
    int index;
    float left;
    float right;
  };
  // 0.504 and 0.5079 lie on either side of the step from row 64 to row 65; -3 is held at row 0.
  for (const Case& c : {Case{0.0f, 0, 1.414214f, 0.0f}, Case{1.0f, 127, 0.0f, 1.414214f},
                        Case{0.5f, 64, 1.0f, 1.0f}, Case{0.504f, 64, 1.0f, 1.0f},
                        Case{0.5079f, 65, 0.96875f, 1.030303f}, Case{-3.0f, 0, 1.414214f, 0.0f}}) {
    pan.Set("Pan", c.pan);
    EXPECT_EQ(static_cast<PanStereo&>(pan.Get()).Index(), c.index) << c.pan;
    // The sides get different levels, so swapped channels would show even at the centre.
    std::fill_n(pan.In("InL"), 64, 0.5f);
    std::fill_n(pan.In("InR"), 64, 0.25f);
    pan.Run(64);
    EXPECT_EQ(pan.Out("OutL")[63], 0.5f * c.left) << c.pan;
    EXPECT_EQ(pan.Out("OutR")[63], 0.25f * c.right) << c.pan;
  }
}

TEST(StereoGain, OneGainDrivesBothSidesAndTheSidesStayApart) {
  ModuleRunner stereo(std::make_unique<GainStereo<15>>());
  stereo.Set("Gain", -6.0f);
  auto& module = static_cast<ModuleStructured&>(stereo.Get());
  EXPECT_EQ(module.GetChildren().Count(), 2u);
  // The one "Gain" set on the parent must reach both children.
  EXPECT_EQ(module.FindChild("L")->FindParameter("Gain")->GetValue(), -6.0f);
  EXPECT_EQ(module.FindChild("R")->FindParameter("Gain")->GetValue(), -6.0f);
  std::fill_n(stereo.In("InL"), 64, 1.0f);
  std::fill_n(stereo.In("InR"), 64, 0.0f);
  stereo.Run(64);
  EXPECT_NEAR(stereo.Out("OutL")[10], 0.501187f, 1e-6f);
  // The right input is silent, so any leak from the left shows as a nonzero sample.
  for (int k = 0; k < 64; ++k) ASSERT_EQ(stereo.Out("OutR")[k], 0.0f);
}

TEST(PanVolume, ExposesExactlyPanAndVolumeAndRunsThemInSeries) {
  ModuleRunner module(std::make_unique<PanVolume<15>>());
  std::vector<std::string> names;
  for (const auto& [name, parameter] : module.Get().GetParameters()) names.push_back(name);
  // Comparing the whole list also catches an extra or missing parameter, and a change of order.
  EXPECT_EQ(names, (std::vector<std::string>{"Gain_Volume", "Pan_Pan"}));
  module.Set("Pan_Pan", 0.0f);
  module.Set("Gain_Volume", 15.0f);
  std::fill_n(module.In("InL"), 64, 0.1f);
  std::fill_n(module.In("InR"), 64, 0.1f);
  module.Run(64);
  // The expected 0.795 is the product of both factors, so it fails if either stage is bypassed.
  EXPECT_NEAR(module.Out("OutL")[0], 0.1f * 1.414214f * 5.623413f, 1e-5f);
  EXPECT_EQ(module.Out("OutR")[0], 0.0f);
}

}  // namespace
