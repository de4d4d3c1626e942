// The pieces of a rack slot's unit: note lengths by tempo, the converters onto the effects' 0 to
// 127 scale, and the out level held at unity while the effect is bypassed.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "engine/document/Module.h"
#include "engine/module/units/RackSlot.h"

namespace {

using namespace Vosk::VL2SPM::Engine;

class Recording : public Vosk::Application::DocView::MAFInterface {
 public:
  void SetParameter(const std::string& p, const std::string&) override {
    sent.emplace_back(p, -1.0f);
  }
  void SetParameterRaw(const std::string& p, float v) override { sent.emplace_back(p, v); }
  float GetParameter(const std::string&) override { return 0.0f; }
  float FindParameterValue(const std::string&, const std::string&) override { return 0.0f; }
  // The values sent to `path`, in order.
  std::vector<float> To(const std::string& path) const {
    std::vector<float> values;
    for (const auto& [p, v] : sent)
      if (p == path) values.push_back(v);
    return values;
  }
  std::vector<std::pair<std::string, float>> sent;
};

TEST(RackSlot, NoteLengthsByTempo) {
  EXPECT_FLOAT_EQ(NoteLengthMs(7, 120.0f), 500.0f);
  EXPECT_NEAR(NoteLengthMs(2, 120.0f), 83.333f, 1e-3f);
  EXPECT_FLOAT_EQ(NoteLengthMs(13, 60.0f), 4000.0f);
  EXPECT_EQ(NoteLengthMs(14, 120.0f), 0.0f);
  EXPECT_EQ(NoteLengthMs(-1, 120.0f), 0.0f);
  EXPECT_EQ(NoteLengthMs(4, 0.0f), 0.0f);
  // One chorus cycle per half note at 100 beats per minute: 1000 / 300 Hz.
  EXPECT_NEAR(1000.0f / NoteLengthMs(4, 100.0f), 3.3333f, 1e-4f);
}

// Each converter maps the effects' whole 0 to 127 scale onto document values and back: the way
// back lands where it started, and a higher outer value is always a higher document value, so a
// knob never turns against itself or drifts on a save and reload.
TEST(RackSlot, ConvertersOntoTheEffectsScaleRoundTripAndRise) {
  const DriveConverter drive;
  const AttackConverter attack;
  const ReleaseConverter release;
  const RatioConverter ratio;
  const SpeedConverter speed;
  const struct {
    const char* name;
    const Vosk::Application::DocView::Converter& converter;
  } cases[] = {{"drive", drive},
               {"attack", attack},
               {"release", release},
               {"ratio", ratio},
               {"speed", speed}};
  for (const auto& c : cases) {
    float previous = -1e30f;
    for (int step = 0; step <= 254; ++step) {
      const float outer = 0.5f * static_cast<float>(step);
      const float value = c.converter.OuterToValue(outer);
      ASSERT_TRUE(std::isfinite(value)) << c.name << " at " << outer;
      EXPECT_GT(value, previous) << c.name << " at " << outer;
      EXPECT_NEAR(c.converter.ValueToOuter(value), outer, 2e-3f) << c.name << " at " << outer;
      previous = value;
    }
  }
  // The drive's reference points: 0 dB sits mid-scale, and +15 dB or more is the top, held there.
  EXPECT_NEAR(drive.ValueToOuter(1.0f), 63.5f, 1e-4f);
  EXPECT_EQ(drive.ValueToOuter(5.6234133f), 127.0f);
  EXPECT_EQ(drive.ValueToOuter(100.0f), 127.0f);
  EXPECT_EQ(drive.ValueToOuter(1e-6f), 0.0f);
  // One speed octave is 32 steps of the scale, from half a cycle a second at its bottom.
  EXPECT_NEAR(speed.OuterToValue(0.0f), 0.5f, 1e-6f);
  EXPECT_NEAR(speed.OuterToValue(64.0f), 2.0f * speed.OuterToValue(32.0f), 1e-5f);
}

TEST(RackSlot, BypassHoldsTheOutLevelAtUnity) {
  Recording facade;
  Vosk::VL2SPM::Document::Module effect;
  Vosk::Application::DocView::Parameter outLevel;
  outLevel.SetRange(Vosk::Application::DocView::RangeFloat(0.1f, 10.0f));
  outLevel.SetValue(0.5011872f, false);  // -6 dB
  Rack rack(&facade, "1_RackModuleA", nullptr, effect);
  auto* adapter = static_cast<Vosk::Application::DocView::AdapterMAFParam*>(rack.AddParamConverted(
      "OutLevel_1_RackModuleA", outLevel, Vosk::Application::DocView::ConverterdB()));
  rack.BindOutLevel(adapter);
  facade.sent.clear();
  const std::string path = "OutLevel_1_RackModuleA";
  effect.Bypass.SetValue(1.0f, true);
  EXPECT_EQ(facade.To(path), std::vector<float>{0.0f});
  EXPECT_EQ(facade.To("Process_1_RackModuleA").size(), 1u);  // the state, by label
  facade.sent.clear();
  outLevel.SetValue(0.25f, true);  // nothing while bypassed
  EXPECT_TRUE(facade.To(path).empty());
  outLevel.SetValue(0.5011872f, true);
  effect.Bypass.SetValue(0.0f, true);
  ASSERT_EQ(facade.To(path).size(), 1u);
  EXPECT_NEAR(facade.To(path)[0], -6.0f, 1e-3f);
}

}  // namespace
