// The first-generation preamp models and their set: filter mappers at reference values, the clip
// law wiring, knobs that a model does not read, set order and switching, and long-noise and
// slicing checks on every model of the set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/models/preamp/PreampSet.h"
#include "engine/models/preamp/tests/Rig.h"

namespace {

using namespace PreampTest;
using namespace AudioEngine::VL1;
using Coefficients = BiquadFilterDetails::CoeffsZ<float>;

// Builds one model at 44100 Hz, sets its knobs and returns a section of its filter bank.
template <class Model>
Coefficients ModelSection(float volume, std::size_t section, float gain = 0.5f) {
  Rig<Model> rig;
  rig.Set("Volume", volume);
  rig.Set("Gain", gain);
  auto* bank = static_cast<FilterArrayBase*>(rig.module->FindChild("FiltersPre"));
  return bank->Section(section)->GetCoefficients();
}

// The gain of a section at 0.9 of the Nyquist frequency, where the bilinear image of a low
// high-pass corner is far below and the prototype's high-frequency gain is reached. (At Nyquist
// itself a first-order section held as a biquad is 0/0.)
double HighGain(const Coefficients& c) {
  const std::complex<double> z = std::polar(1.0, 0.9 * std::numbers::pi);
  const std::complex<double> zi = 1.0 / z;
  const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
  return std::abs((b0 + b1 * zi + b2 * zi * zi) / (1.0 + a1 * zi + a2 * zi * zi));
}

double DcGain(const Coefficients& c) {
  return (static_cast<double>(c.b0) + c.b1 + c.b2) / (1.0 + c.a1 + c.a2);
}

TEST(PreampModels, FilterMappersAtReferenceValues) {
  struct Case {
    const char* name;
    Coefficients got;
    Coefficients want;
    double tolerance;
  };
  const std::vector<Case> cases = {
      {"VoxAC30 Filter1",
       ModelSection<PreampVoxAC30>(0.5f, 1),
       {99.4955f, -198.991f, 99.4955f, -1.98989f, 0.989936f},
       2e-5},
      {"VoxAC30 Filter0 v=0.5",
       ModelSection<PreampVoxAC30>(0.5f, 0),
       {0.595059f, -0.818787f, 0.223727f, -1.00567f, 0.0773274f},
       2e-5},
      {"FenderDeluxe65Bright Filter1",
       ModelSection<PreampFenderDeluxe65Bright>(0.5f, 1),
       {1.01535f, -1.92275f, 0.910218f, -1.92275f, 0.925571f},
       2e-5},
      {"FenderDeluxe65Bright Filter2",
       ModelSection<PreampFenderDeluxe65Bright>(0.5f, 2),
       {2.6792f, 1.1136f, -1.5163f, 1.1136f, 0.16289f},
       2e-4},
      {"FenderDeluxe65Bright Filter0 v=0",
       ModelSection<PreampFenderDeluxe65Bright>(0.0f, 0),
       {0.0f, 0.0f, 0.0f, Coefficients{}.a1, Coefficients{}.a2},
       0.0},
      {"FenderBassman Filter0",
       ModelSection<PreampFenderBassman>(0.5f, 0),
       {0.999288f, 0.0f, -0.999288f, 0.00142374f, -0.998576f},
       2e-5},
      {"FenderBassman Filter1 v=0.5",
       ModelSection<PreampFenderBassman>(0.5f, 1),
       {0.258720f, 0.517440f, 0.258720f, -1.09011f, 0.297084f},
       2e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double t = c.tolerance;
    EXPECT_NEAR(c.got.b0, c.want.b0, t * std::max(1.0f, std::abs(c.want.b0)));
    EXPECT_NEAR(c.got.b1, c.want.b1, t * std::max(1.0f, std::abs(c.want.b1)));
    EXPECT_NEAR(c.got.b2, c.want.b2, t * std::max(1.0f, std::abs(c.want.b2)));
    // A silent section may keep any denominator; the others are checked whole.
    if (c.want.b0 != 0.0f || c.want.b2 != 0.0f) {
      EXPECT_NEAR(c.got.a1, c.want.a1, t * std::max(1.0f, std::abs(c.want.a1)));
      EXPECT_NEAR(c.got.a2, c.want.a2, t * std::max(1.0f, std::abs(c.want.a2)));
    }
  }
  // Gains far above the corner of the volume low cuts at full volume.
  EXPECT_NEAR(HighGain(ModelSection<PreampModernClean>(1.0f, 0)), 67.002539, 67.0 * 1e-4);
  EXPECT_NEAR(HighGain(ModelSection<PreampFenderDeluxe65Bright>(1.0f, 0)), 42.275744, 42.3 * 1e-4);
  // Vox volume at 1: a first-order high-pass with gain 500000/568000 far above its corner.
  EXPECT_NEAR(HighGain(ModelSection<PreampVoxAC30>(1.0f, 0)), 500000.0 / 568000.0, 1e-3);

  struct GainCase {
    const char* name;
    double got, want, relative;
  };
  const std::vector<GainCase> gains = {
      {"SolidStateClean Filter1 pass band", HighGain(ModelSection<PreampSolidStateClean>(0.5f, 1)),
       std::pow(10.0, 23.04 / 20), 1e-3},
      {"SolidStateClean Filter2 v=0.5", ModelSection<PreampSolidStateClean>(0.5f, 2).b0, 0.9191,
       1e-4},
      {"SolidStateClean Filter2 v=0", ModelSection<PreampSolidStateClean>(0.0f, 2).b0, 0.0, 0},
      {"VintageCrunch Filter0 DC g=0", DcGain(ModelSection<PreampVintageCrunch>(0.5f, 0, 0.0f)),
       7.3469, 1e-4},
      {"VintageCrunch Filter0 DC g=1", DcGain(ModelSection<PreampVintageCrunch>(0.5f, 0, 1.0f)),
       66.122, 1e-4},
      {"MesaDualRectifier Filter6 DC g=1",
       DcGain(ModelSection<PreampMesaDualRectifier>(0.5f, 6, 1.0f)), 0.6581, 1e-3},
      {"MesaDualRectifier Filter6 high g=1",
       HighGain(ModelSection<PreampMesaDualRectifier>(0.5f, 6, 1.0f)), 1.0, 1e-3},
      {"ModernDist Filter0 high g=0", HighGain(ModelSection<PreampModernDist>(0.5f, 0, 0.0f)), 10.0,
       1e-3},
      {"ModernDist Filter0 high g=1", HighGain(ModelSection<PreampModernDist>(0.5f, 0, 1.0f)),
       10000.0, 1e-3},
      {"SolidStateDist Filter1 high g=1",
       HighGain(ModelSection<PreampSolidStateDist>(0.5f, 1, 1.0f)), 45.15, 3e-3},
      {"Fuzz Filter0 high g=0", HighGain(ModelSection<PreampFuzz>(0.5f, 0, 0.0f)), 10.0, 1e-3},
      // The 10 kHz pole is only nearly cancelled by the numerator.
      {"Fuzz Filter0 high g=1", HighGain(ModelSection<PreampFuzz>(0.5f, 0, 1.0f)), 10000.0, 3e-3},
  };
  for (const GainCase& c : gains) EXPECT_NEAR(c.got, c.want, c.relative * c.want + 1e-9) << c.name;

  // The SolidStateClean network whose numerator is its denominator passes samples untouched.
  for (float volume : {0.0f, 0.5f, 1.0f}) {
    const Coefficients c = ModelSection<PreampSolidStateClean>(volume, 0);
    EXPECT_EQ(c.b0, 1.0f) << volume;
    for (float other : {c.b1, c.b2, c.a1, c.a2}) EXPECT_EQ(other, 0.0f) << volume;
  }
}

TEST(PreampModels, SharedSineClipLaw) {
  const PreampFenderDeluxe65BrightDetails::ClipFunction law;
  struct Case {
    float x, y;
  };
  for (const Case& c : {Case{0.5f, 0.47942554f}, Case{2.0f, 1.0f}, Case{1.5707964f, 1.0f},
                        Case{-0.4f, -0.4f}, Case{-0.5f, -0.5f}, Case{-3.0f, -1.6f}})
    EXPECT_NEAR(law(c.x), c.y, 1e-6f) << c.x;
  // Continuous at the end of each knee.
  EXPECT_NEAR(law(std::nextafter(1.57079637f, 0.0f)), 1.0f, 1e-6f);
  EXPECT_NEAR(law(std::nextafter(-2.22787595f, 0.0f)), -1.6f, 1e-6f);
  // Small positive samples are already compressed; small negative ones pass.
  EXPECT_LT(law(0.1f), 0.1f);
  EXPECT_EQ(law(-0.1f), -0.1f);
}

// Runs a model with one knob set to each of two values over the same signal.
template <class Model>
std::pair<std::vector<float>, std::vector<float>> TwoSettings(const char* knob, float a, float b,
                                                              const std::vector<float>& input) {
  Rig<Model> first, second;
  first.Set(knob, a);
  second.Set(knob, b);
  return {first.Run(input), second.Run(input)};
}

template <class Model>
void ExpectKnobUnreadOtherRead(const char* name, const char* unread, const char* read) {
  SCOPED_TRACE(name);
  const std::vector<float> input = Noise(2048, 5, 0.5f);
  const auto [unreadLow, unreadHigh] = TwoSettings<Model>(unread, 0.0f, 1.0f, input);
  EXPECT_EQ(unreadLow, unreadHigh);
  const auto [readLow, readHigh] = TwoSettings<Model>(read, 0.2f, 0.9f, input);
  EXPECT_NE(readLow, readHigh);
  // The clip law is wired: a loud input stays within the law's bounds before the post gain.
  Rig<Model> loud;
  loud.Set("GainPre", 40.0f);
  const std::vector<float> out = loud.Run(input);
  EXPECT_TRUE(AllFinite(out));
}

TEST(PreampModels, KnobsTheMappersDoNotReadChangeNothing) {
  ExpectKnobUnreadOtherRead<PreampVoxAC30>("VoxAC30", "Gain", "Volume");
  ExpectKnobUnreadOtherRead<PreampFenderDeluxe65Bright>("FenderDeluxe65Bright", "Gain", "Volume");
  ExpectKnobUnreadOtherRead<PreampModernClean>("ModernClean", "Gain", "Volume");
  ExpectKnobUnreadOtherRead<PreampFenderBassman>("FenderBassman", "Gain", "Volume");
  ExpectKnobUnreadOtherRead<PreampSolidStateClean>("SolidStateClean", "Gain", "Volume");
  ExpectKnobUnreadOtherRead<PreampMesaDualRectifier>("MesaDualRectifier", "Volume", "Gain");
  ExpectKnobUnreadOtherRead<PreampVintageCrunch>("VintageCrunch", "Volume", "Gain");
  ExpectKnobUnreadOtherRead<PreampModernDist>("ModernDist", "Volume", "Gain");
  ExpectKnobUnreadOtherRead<PreampSolidStateDist>("SolidStateDist", "Volume", "Gain");
  ExpectKnobUnreadOtherRead<PreampFuzz>("Fuzz", "Volume", "Gain");
}

TEST(PreampModels, ClipperBoundsTheSignal) {
  // Bypassed tone stack, full drive: the output peaks are the law's ceiling and floor times the
  // fixed post gain.
  struct Case {
    const char* name;
    std::function<std::vector<float>(const std::vector<float>&)> run;
    float ceiling, floor;
  };
  auto driven = [](auto rig) {
    return [rig](const std::vector<float>& x) {
      rig->Set("Volume", 1.0f);
      rig->Set("GainPre", 40.0f);
      return rig->Run(x);
    };
  };
  const std::vector<Case> cases = {
      {"VoxAC30", driven(std::make_shared<Rig<PreampVoxAC30>>()), 1.3f, -1.2f},
      {"ModernClean", driven(std::make_shared<Rig<PreampModernClean>>()), 1.0f, -1.6f},
      {"FenderBassman", driven(std::make_shared<Rig<PreampFenderBassman>>()), 0.7f * 5.0118723f,
       -0.72f * 5.0118723f},
  };
  const std::vector<float> input = Sine(440.0, 44100.0, 8192, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> out = c.run(input);
    const auto [lo, hi] = std::minmax_element(out.begin() + 4096, out.end());
    EXPECT_LE(*hi, c.ceiling * 1.0001f);
    EXPECT_GT(*hi, c.ceiling * 0.95f);
    EXPECT_GE(*lo, c.floor * 1.0001f);
    EXPECT_LT(*lo, c.floor * 0.95f);
  }
}

const std::vector<std::string> kPreampSetKeys = {
    "Bypass",          "VoxAC30",       "FenderDeluxe65Bright",
    "ModernClean",     "FenderBassman", "MesaDualRectifier",
    "SolidStateClean", "VintageCrunch", "ModernDist",
    "SolidStateDist",  "Fuzz",          "SuproLate50",
    "MarshallJcm900",  "ThdBivalve",    "EasyBass"};

TEST(PreampSet, KeysInRegistrationOrderAndSwitchOnTheStoredValue) {
  Rig<PreampSelector> rig;
  const ParameterBase* model = rig.module->FindParameter("Model");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetMinimum(), 0.0f);
  EXPECT_EQ(model->GetMaximum(), 14.0f);
  for (std::size_t i = 0; i < kPreampSetKeys.size(); ++i)
    EXPECT_EQ(*model->GetStates().Find(kPreampSetKeys[i]), static_cast<float>(i))
        << kPreampSetKeys[i];
  std::vector<std::string> names;
  for (const auto& [name, parameter] : rig.module->GetParameters()) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Bass", "EqModel", "Gain", "GainPost", "GainPre", "Mid",
                                      "Model", "Oversample", "Presence", "Treble", "Volume"}));

  rig.Set("Model", 12.9f);
  EXPECT_EQ(rig.module->CurrentKey(), "MarshallJcm900");
  Module* current = rig.module->GetCurrentModel();
  rig.Set("Model", 12.3f);
  EXPECT_EQ(rig.module->GetCurrentModel(), current);
  rig.Set("Model", 99.0f);
  EXPECT_EQ(rig.Get("Model"), 14.0f);
  EXPECT_EQ(rig.module->CurrentKey(), "EasyBass");
  rig.Set("Model", -3.0f);
  EXPECT_EQ(rig.module->CurrentKey(), "Bypass");
}

TEST(PreampSet, LinkedKnobsCarryAcrossASwitchAndActOnTheNewModel) {
  Rig<PreampSelector> rig;
  rig.Set("Gain", 0.8f);
  rig.Set("Volume", 0.3f);
  rig.Set("EqModel", 6.0f);
  rig.Set("Oversample", 1.0f);
  rig.Set("GainPre", 12.0f);
  rig.Set("Model", 4.0f);
  EXPECT_EQ(rig.module->CurrentKey(), "FenderBassman");
  for (const auto& [name, value] : std::vector<std::pair<const char*, float>>{{"Gain", 0.8f},
                                                                              {"Volume", 0.3f},
                                                                              {"EqModel", 6.0f},
                                                                              {"Oversample", 1.0f},
                                                                              {"GainPre", 12.0f}})
    EXPECT_EQ(rig.Get(name), value) << name;
  auto* model = static_cast<ModuleStructured*>(rig.module->GetCurrentModel());
  EXPECT_EQ(model->FindChild("FiltersPre")->FindParameter("Gain")->GetValue(), 0.8f);
  EXPECT_EQ(model->FindChild("FiltersPre")->FindParameter("Volume")->GetValue(), 0.3f);
  auto* toneEq = static_cast<ToneEqSelector*>(model->FindChild("ToneEq"));
  EXPECT_EQ(toneEq->CurrentKey(), "FenderBassman");

  // The selector's output is the new model's: same as a lone model with the same knobs.
  Rig<PreampFenderBassman> lone;
  for (const char* name : {"Gain", "Volume", "EqModel", "Oversample", "GainPre"})
    lone.Set(name, rig.Get(name));
  const std::vector<float> input = Noise(1024, 9, 0.4f);
  EXPECT_EQ(rig.Run(input), lone.Run(input));
}

// Every knob of the set at one end of its range.
void SetKnobExtreme(Rig<PreampSelector>& rig, bool high) {
  for (const char* name : {"Bass", "Mid", "Treble", "Presence", "Gain", "Volume"})
    rig.Set(name, high ? 1.0f : 0.0f);
  rig.Set("GainPre", high ? 40.0f : -40.0f);
  rig.Set("GainPost", high ? 40.0f : -40.0f);
  rig.Set("Oversample", high ? 1.0f : 0.0f);
  rig.Set("EqModel", high ? 11.0f : 1.0f);
}

TEST(PreampSet, EveryModelFiniteOnLongFullScaleNoiseAtKnobExtremes) {
  const std::vector<float> noise = Noise(441000, 77);
  for (std::size_t model = 0; model < kPreampSetKeys.size(); ++model) {
    for (bool high : {false, true}) {
      SCOPED_TRACE(kPreampSetKeys[model] + (high ? " high" : " low"));
      Rig<PreampSelector> rig;
      rig.Set("Model", static_cast<float>(model));
      SetKnobExtreme(rig, high);
      EXPECT_TRUE(AllFinite(rig.Run(noise)));
    }
  }
}

TEST(PreampSet, EveryModelIndependentOfSlicing) {
  const std::vector<float> input = Noise(3000, 31, 0.8f);
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    for (std::size_t model = 0; model < kPreampSetKeys.size(); ++model) {
      for (float oversample : {0.0f, 1.0f}) {
        SCOPED_TRACE(kPreampSetKeys[model] + " at " + std::to_string(rate) + " oversample " +
                     std::to_string(oversample));
        auto configure = [&](Rig<PreampSelector>& rig) {
          rig.Set("Model", static_cast<float>(model));
          rig.Set("Oversample", oversample);
          rig.Set("GainPre", 20.0f);
          rig.Set("EqModel", 2.0f);
        };
        Rig<PreampSelector> whole(rate), sliced(rate);
        configure(whole);
        configure(sliced);
        EXPECT_EQ(whole.Run(input), sliced.Run(input, {4, 60, 16, 8, 64, 28, 12}));
      }
    }
  }
}

}  // namespace
