// The fuzz face: the input shelf's laws, the junction solver at rest and after a loud note (the
// bias shift that gates a quiet signal), the transfer curve's shape at its telling points, and a
// start from silence without a step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/models/stomps/FuzzFace.h"
#include "engine/module/ModuleRunner.h"
#include "engine/models/stomps/tests/SineLevel.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2;
using AudioEngine::VL2::Application::ModuleRunner;
using FuzzModel = FuzzFace<FuzzFaceTraits<float>>;
namespace Fuzz = FuzzFaceTraitsDetails;

// RMS of the output over `seconds` of a 1 kHz sine.
double FuzzRms(ModuleRunner& runner, float amplitude, double seconds) {
  double sum = 0;
  int count = 0;
  for (int n = 0; n < static_cast<int>(44100 * seconds); n += 64) {
    for (int k = 0; k < 64; ++k)
      runner.In("In")[k] =
          amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * (n + k) / 44100));
    runner.Run(64);
    for (int k = 0; k < 64; ++k, ++count)
      sum += double(runner.Out("Out")[k]) * runner.Out("Out")[k];
  }
  return std::sqrt(sum / count);
}

TEST(FuzzFace, TablesHoldTheirTellingPoints) {
  const auto& iv = Fuzz::IVbeTable();
  EXPECT_FLOAT_EQ(iv[0], -0.4210556f);
  EXPECT_FLOAT_EQ(iv[500], -0.0228359f);
  EXPECT_LT(iv[686], 0.0f);  // the sign change lies between -0.314 and -0.313
  EXPECT_GT(iv[687], 0.0f);
  EXPECT_FLOAT_EQ(iv[1000], 1.1223e-5f);
  EXPECT_TRUE(std::is_sorted(iv.begin(), iv.end()));
  const Fuzz::ClipCurve clip;
  struct Case {
    float x, y, tolerance;
  };
  for (const Case& c : std::vector<Case>{{-1.0f, -9.0f, 3e-5f},
                                         {-0.55f, -8.999999f, 3e-5f},
                                         {-0.318f, -9.0f, 3e-5f},
                                         {-0.313f, -8.6247606f, 1e-5f},
                                         {-0.309f, -8.5671291f, 1e-5f},
                                         {-0.2f, -8.5741606f, 1e-5f},
                                         {0.0f, -8.574194f, 1e-5f}})
    EXPECT_NEAR(clip(c.x), c.y, c.tolerance) << c.x;
  // Beyond the table the curve continues with its end slopes.
  const double slope = Fuzz::ClipCurve::Spline().GetRange().slopeLast;
  EXPECT_NEAR(clip(0.5f), -8.574194 + 0.5 * slope, 1e-4);
}

TEST(FuzzFace, InputShelfFollowsFuzzAndLevel) {
  struct Case {
    float fuzz, level;
    double shelfDb;
  };
  for (const Case& c :
       std::vector<Case>{{0.0f, 0.5f, 0.0}, {1.0f, 1.0f, 10.6}, {0.35f, 1.0f, 2.4}}) {
    ModuleRunner runner(std::make_unique<Fuzz::FilterPre>());
    runner.Set("Fuzz", c.fuzz);
    runner.Set("Level", c.level);
    const double levelDb = 20 * std::log10(c.level);
    EXPECT_NEAR(StompTest::SineGainDb(runner, 8000.0, 44100.0), levelDb + c.shelfDb, 0.15)
        << c.fuzz;
    // The shelf's low side: a constant input settles at "Level" times itself.
    for (int s = 0; s < 400; ++s) {
      std::fill_n(runner.In("In"), 64, 0.1f);
      runner.Run(64);
    }
    EXPECT_NEAR(20 * std::log10(runner.Out("Out")[63] / 0.1), levelDb, 0.01) << c.fuzz;
  }
  EXPECT_NEAR(Fuzz::FilterPre::Shelf(0.35f)[0], 2.4f, 1e-5f);
  EXPECT_NEAR(Fuzz::FilterPre::Shelf(0.35f)[1], 26.55f, 1e-4f);
}

TEST(FuzzFace, BiasDecidesHowMuchOfTheCapacitorReachesTheAmplifier) {
  ModuleRunner runner(std::make_unique<Fuzz::BiasControl>());
  struct Case {
    float bias, in, capacitor, out;
  };
  for (const Case& c : std::vector<Case>{{0.0f, 0.1f, 0.313f, 0.1f - 0.313f},
                                         {0.0f, 0.1f, 0.9f, 0.1f - 0.313f},
                                         {1.0f, 0.1f, 0.9f, 0.1f - 0.9f},
                                         {0.5f, 0.0f, 0.313f, -0.313f}}) {
    runner.Set("Bias", c.bias);
    std::fill_n(runner.In("In"), 64, c.in);
    std::fill_n(runner.In("InBias"), 64, c.capacitor);
    runner.Run(8);
    EXPECT_NEAR(runner.Out("Out")[7], c.out, 1e-6f) << c.bias << " " << c.capacitor;
  }

  // A loud note charges the capacitor; with "Bias" 1 a quiet note right after is gated.
  auto quietAfterLoud = [](float bias, double loud) {
    ModuleRunner model(std::make_unique<FuzzModel>());
    model.Set("Bias", bias);
    model.Set("Level", 1.0f);
    FuzzRms(model, 1.0f, loud);
    return FuzzRms(model, 0.02f, 0.05);
  };
  const double rested = quietAfterLoud(1.0f, 0.0), gated = quietAfterLoud(1.0f, 0.3);
  EXPECT_LT(gated, 0.5 * rested);
  EXPECT_NEAR(quietAfterLoud(0.0f, 0.3) / quietAfterLoud(0.0f, 0.0), 1.0, 0.1);
}

TEST(FuzzFace, StartsFromSilenceWithoutAStepAndKeepsTheJunctionAtTheEngineRate) {
  ModuleRunner runner(std::make_unique<FuzzModel>());
  auto& model = static_cast<FuzzModel&>(runner.Get());
  auto* junction = static_cast<Fuzz::KMethodJunction*>(model.FindChild("KMethod"));
  EXPECT_FLOAT_EQ(junction->Cd(), 5.1535768f);
  EXPECT_FLOAT_EQ(junction->K(), -5.1535768f);
  float peak = 0.0f;
  for (int s = 0; s < 100; ++s) {
    std::fill_n(runner.In("In"), 64, 0.0f);
    runner.Run(64);
    for (int k = 0; k < 64; ++k) peak = std::max(peak, std::fabs(runner.Out("Out")[k]));
  }
  EXPECT_LT(peak, 5e-3f);  // against swings of about 0.28 for a full note at "Volume" 0.25

  runner.Set("Oversample", 1.0f);
  FuzzRms(runner, 0.5f, 0.05);
  EXPECT_EQ(junction->SampleRate(), 44100.0f);
  EXPECT_NE(junction->GetState().x, Fuzz::KMethodJunction::kRest);
  const auto* out = static_cast<const Fuzz::FilterOut*>(model.FindChild("FilterOut"));
  const Biquad::History history = out->GetHistory();
  runner.ChangeRate(48000.0f);
  EXPECT_EQ(junction->GetState().x, Fuzz::KMethodJunction::kRest);
  EXPECT_EQ(out->GetHistory().y1, history.y1);
  EXPECT_EQ(out->GetHistory().x1, history.x1);

  // "Volume" 0: silence once the output filter's own history has died away.
  runner.Set("Volume", 0.0f);
  FuzzRms(runner, 0.5f, 1.0);
  EXPECT_EQ(FuzzRms(runner, 0.5f, 0.05), 0.0);
}

}  // namespace
