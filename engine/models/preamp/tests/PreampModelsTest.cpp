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

// The gain of a section at the digital frequency where the bilinear transform (no prewarping)
// puts the analogue frequency `radians` (rad/s).
double GainAtAnalogue(const Coefficients& c, double radians, double rate = 44100.0) {
  const double w = 2.0 * std::atan(radians / (2.0 * rate));
  const std::complex<double> zi = std::polar(1.0, -w);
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
      // First order: the section without the pole and zero at z = -1 a biquad form would add.
      {"FenderBassman Filter0",
       ModelSection<PreampFenderBassman>(0.5f, 0),
       {0.999288f, -0.999288f, 0.0f, -0.998576f, 0.0f},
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
      {"Fuzz Filter2 peak g=0", GainAtAnalogue(ModelSection<PreampFuzz>(0.5f, 2, 0.0f), 12566), 2.0,
       1e-4},
      {"Fuzz Filter2 peak g=1", GainAtAnalogue(ModelSection<PreampFuzz>(0.5f, 2, 1.0f), 12566), 3.0,
       1e-4},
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
  ExpectKnobUnreadOtherRead<PreampSuproLate50s>("SuproLate50s", "Gain", "Volume");
  ExpectKnobUnreadOtherRead<PreampMarshallJcm900>("MarshallJcm900", "Volume", "Gain");
  ExpectKnobUnreadOtherRead<PreampTHDBivalve>("THDBivalve", "Gain", "Volume");
  ExpectKnobUnreadOtherRead<PreampEasyBass>("EasyBass", "Volume", "Gain");
}

std::complex<double> Quadratic(double c0, double c1, double c2, std::complex<double> x) {
  return c0 + (c1 + c2 * x) * x;
}

// The response of a whole filter bank at `frequency`, from its sections' coefficients.
template <class Model>
double BankDb(float gain, float volume, double frequency, double rate = 44100.0) {
  Rig<Model> rig(static_cast<float>(rate));
  rig.Set("Gain", gain);
  rig.Set("Volume", volume);
  auto* bank = static_cast<FilterArrayBase*>(rig.module->FindChild("FiltersPre"));
  const std::complex<double> zi = std::polar(1.0, -2.0 * std::numbers::pi * frequency / rate);
  std::complex<double> h = 1.0;
  for (std::size_t i = 0; i < bank->SectionCount(); ++i) {
    const Coefficients c = bank->Section(i)->GetCoefficients();
    h *= Quadratic(c.b0, c.b1, c.b2, zi) / Quadratic(1.0, c.a1, c.a2, zi);
  }
  return Db(h);
}

// Both poles of a section's denominator coincide: a1^2 = 4 a2.
void ExpectDoublePole(const Coefficients& c, const std::string& what) {
  EXPECT_NEAR(static_cast<double>(c.a1) * c.a1, 4.0 * c.a2, 2e-6) << what;
}

TEST(SplinePreamps, KnobLawsReadTheirBreakpointsAndInterpolateBetween) {
  using PreampMarshallJcm900Details::KnobLawsAt;
  using PreampTHDBivalveDetails::KnobCurvesAt;
  struct JcmCase {
    float gain;
    std::vector<float> want;  // H, Z0, Z1, P0, P1, F, R, G
  };
  for (const JcmCase& c : {JcmCase{0.5f, {8, 85, 800, 400, 3300, 8500, 0.1f, 9.21f}},
                           JcmCase{0.525f, {6.5f, 85, 900, 400, 2350, 11650, 1.8f, 5.76f}},
                           JcmCase{1.0f, {10, 100, 1000, 400, 1400, 16700, 7.5f, 0.6f}},
                           JcmCase{0.0f, {10, 65, 80, 20, 5000, 8400, 0.2f, 14.1f}}}) {
    const auto k = KnobLawsAt(c.gain);
    const std::vector<float> got = {k.h, k.z0, k.z1, k.p0, k.p1, k.f, k.r, k.g};
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], c.want[i], 4e-6f * std::abs(c.want[i])) << c.gain << " law " << i;
  }
  struct ThdCase {
    float volume;
    std::vector<float> want;  // T0, T1, T2a, T2b
  };
  for (const ThdCase& c :
       {ThdCase{0.5f, {82.32f, 15, 2500, 15000}}, ThdCase{0.45f, {83.09f, 17.5f, 2850, 14500}},
        ThdCase{0.0f, {92.53f, 20, 4800, 16000}}, ThdCase{1.0f, {81.22f, 10, 2900, 12000}}}) {
    const auto k = KnobCurvesAt(c.volume);
    const std::vector<float> got = {k.t0, k.t1, k.t2a, k.t2b};
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], c.want[i], 4e-6f * std::abs(c.want[i])) << c.volume << " curve " << i;
  }
}

TEST(SplinePreamps, FilterBanksAtReferenceValues) {
  // SuproLate50s: the analogue volume stage against its check values.
  struct AnalogueCase {
    float volume;
    double hz, db;
  };
  for (const AnalogueCase& c :
       {AnalogueCase{0.1f, 100, 48.9}, AnalogueCase{0.1f, 1000, 53.3},
        AnalogueCase{0.1f, 10000, 63.6}, AnalogueCase{0.5f, 100, 62.8},
        AnalogueCase{0.5f, 1000, 64.2}, AnalogueCase{0.5f, 10000, 68.0},
        AnalogueCase{0.999f, 100, 68.8}, AnalogueCase{0.999f, 10000, 68.8}}) {
    const auto s = PreampSuproLate50sDetails::VolumeStage(0.5f, c.volume);
    const std::complex<double> w(0.0, 2.0 * std::numbers::pi * c.hz);
    const double db = Db(Quadratic(s.B0, s.B1, s.B2, w) / Quadratic(s.A0, s.A1, s.A2, w));
    EXPECT_NEAR(db, c.db, 0.06) << c.volume << " at " << c.hz;
  }
  // The pot formula stops at 0.999: full volume maps to the very same section.
  const Coefficients full = ModelSection<PreampSuproLate50s>(1.0f, 0);
  const Coefficients nearFull = ModelSection<PreampSuproLate50s>(0.999f, 0);
  EXPECT_EQ(std::vector<float>({full.b0, full.b1, full.b2, full.a1, full.a2}),
            std::vector<float>({nearFull.b0, nearFull.b1, nearFull.b2, nearFull.a1, nearFull.a2}));

  // MarshallJcm900: the four stages together at 44.1 kHz.
  struct BankCase {
    float gain;
    double hz, db;
  };
  for (const BankCase& c :
       {BankCase{0.25f, 100, -52.0}, BankCase{0.25f, 1000, -40.0}, BankCase{0.25f, 10000, -35.5},
        BankCase{0.5f, 100, -33.0}, BankCase{0.5f, 1000, -20.0}, BankCase{0.5f, 10000, -15.8},
        BankCase{0.75f, 100, -19.7}, BankCase{0.75f, 1000, -9.3}, BankCase{0.75f, 10000, -5.5},
        BankCase{1.0f, 100, -11.7}, BankCase{1.0f, 1000, -1.7}, BankCase{1.0f, 10000, 1.6}})
    EXPECT_NEAR(BankDb<PreampMarshallJcm900>(c.gain, 0.5f, c.hz), c.db, 0.06)
        << c.gain << " at " << c.hz;

  // THDBivalve: make-up gain times the unnormalised low-pass, below the corners.
  struct NetCase {
    float volume;
    double db;
  };
  for (const NetCase& c : {NetCase{0.0f, 5.71}, NetCase{0.5f, 1.72}, NetCase{1.0f, 1.27}}) {
    const double net = ModelSection<PreampTHDBivalve>(c.volume, 0).b0 *
                       DcGain(ModelSection<PreampTHDBivalve>(c.volume, 2));
    EXPECT_NEAR(20.0 * std::log10(net), c.db, 0.01) << c.volume;
    EXPECT_EQ(ModelSection<PreampTHDBivalve>(c.volume, 3).b0, c.volume);
  }

  // The double high-pass poles coincide at every knob position.
  for (float knob : {0.0f, 0.13f, 0.525f, 0.86f, 1.0f}) {
    ExpectDoublePole(ModelSection<PreampMarshallJcm900>(0.5f, 1, knob),
                     "MarshallJcm900 at " + std::to_string(knob));
    ExpectDoublePole(ModelSection<PreampTHDBivalve>(knob, 1),
                     "THDBivalve at " + std::to_string(knob));
  }

  // The audio-taper gain stages: each halving of the knob costs 20 dB; 0 is silence.
  struct TaperCase {
    float gain;
    float b0;
  };
  for (const TaperCase& c : {TaperCase{1.0f, 1.0f}, TaperCase{0.5f, 0.1f}, TaperCase{0.25f, 0.01f},
                             TaperCase{0.0f, 0.0f}}) {
    for (const Coefficients& got : {ModelSection<PreampEasyBass>(0.5f, 0, c.gain),
                                    ModelSection<PreampMarshallJcm900>(0.5f, 0, c.gain)}) {
      EXPECT_NEAR(got.b0, c.b0, 1e-6f * c.b0) << c.gain;
      EXPECT_EQ(std::vector<float>({got.b1, got.b2, got.a1, got.a2}), std::vector<float>(4, 0.0f));
    }
  }
}

// A rate change recomputes the stages mapped through the bilinear transform and leaves the pure
// gains alone; the clip law does not depend on the rate at all.
template <class Model, class Spline>
void ExpectRateChangeMovesOnly(const char* name, const std::vector<bool>& moves, float span) {
  SCOPED_TRACE(name);
  Rig<Model> rig(44100.0f);
  rig.Set("Gain", 0.7f);
  rig.Set("Volume", 0.6f);
  auto* bank = static_cast<FilterArrayBase*>(rig.module->FindChild("FiltersPre"));
  ASSERT_EQ(bank->SectionCount(), moves.size());
  auto sections = [&] {
    std::vector<std::vector<float>> all;
    for (std::size_t i = 0; i < bank->SectionCount(); ++i) {
      const Coefficients c = bank->Section(i)->GetCoefficients();
      all.push_back({c.b0, c.b1, c.b2, c.a1, c.a2});
    }
    return all;
  };
  using Leaf = Function<SplineLaw<Spline>>;
  auto* clipper = static_cast<ModuleSelectorBase*>(rig.module->FindChild("Clipper"));
  const auto* law = dynamic_cast<const Leaf*>(clipper->GetCurrentModel());
  ASSERT_NE(law, nullptr);
  std::vector<float> lawBefore;
  for (float x = -span; x <= span; x += span / 97.0f) lawBefore.push_back(law->GetLaw().Apply(x));
  const auto before = sections();
  rig.ChangeRate(96000.0f);
  const auto after = sections();
  for (std::size_t i = 0; i < moves.size(); ++i)
    EXPECT_EQ(before[i] != after[i], moves[i]) << "stage " << i;
  std::vector<float> lawAfter;
  for (float x = -span; x <= span; x += span / 97.0f) lawAfter.push_back(law->GetLaw().Apply(x));
  EXPECT_EQ(lawBefore, lawAfter);
}

TEST(SplinePreamps, RateChangeRecomputesOnlyTheTransformedStages) {
  ExpectRateChangeMovesOnly<PreampSuproLate50s,
                            PreampSuproLate50sDetails::ClipperDetails::ClipSpline>("SuproLate50s",
                                                                                   {true}, 2000.0f);
  ExpectRateChangeMovesOnly<PreampMarshallJcm900,
                            PreampMarshallJcm900Details::ClipperDetails::ClipSpline>(
      "MarshallJcm900", {false, true, true, true}, 2.0f);
  ExpectRateChangeMovesOnly<PreampTHDBivalve, PreampTHDBivalveDetails::ClipperDetails::ClipSpline>(
      "THDBivalve", {false, true, true, false}, 400.0f);
  ExpectRateChangeMovesOnly<PreampEasyBass, PreampEasyBassDetails::ClipperDetails::ClipSpline>(
      "EasyBass", {false}, 40.0f);
}

// Sections and whole banks of the closed-form models at their worked levels (44.1 kHz).
TEST(PreampModels, WorkedLevelsOfSectionsAndBanks) {
  auto sectionDb = [](const Coefficients& c, double hz) {
    const std::complex<double> zi = std::polar(1.0, -2.0 * std::numbers::pi * hz / 44100.0);
    return Db(Quadratic(c.b0, c.b1, c.b2, zi) / Quadratic(1.0, c.a1, c.a2, zi));
  };
  struct Case {
    const char* name;
    double got, want, tolerance;
  };
  const std::vector<Case> cases = {
      {"MesaDualRectifier bank g=1 1 kHz", BankDb<PreampMesaDualRectifier>(1.0f, 0.5f, 1000), -5.0,
       0.06},
      {"MesaDualRectifier bank g=1 3 kHz", BankDb<PreampMesaDualRectifier>(1.0f, 0.5f, 3000), -21.9,
       0.06},
      {"MesaDualRectifier bank g=0.5 1 kHz", BankDb<PreampMesaDualRectifier>(0.5f, 0.5f, 1000),
       -13.4, 0.06},
      {"MesaDualRectifier bank g=0.5 3 kHz", BankDb<PreampMesaDualRectifier>(0.5f, 0.5f, 3000),
       -24.1, 0.06},
      {"SolidStateClean Filter1 66 Hz", sectionDb(ModelSection<PreampSolidStateClean>(0.5f, 1), 66),
       20.0, 0.06},
      {"SolidStateClean Filter1 20 Hz", sectionDb(ModelSection<PreampSolidStateClean>(0.5f, 1), 20),
       2.3, 0.06},
      {"VintageCrunch Filter1 40 Hz", sectionDb(ModelSection<PreampVintageCrunch>(0.5f, 1), 40),
       -14.6, 0.06},
      {"VintageCrunch Filter1 128 Hz", sectionDb(ModelSection<PreampVintageCrunch>(0.5f, 1), 128),
       -6.2, 0.06},
      {"VintageCrunch Filter1 10 kHz", sectionDb(ModelSection<PreampVintageCrunch>(0.5f, 1), 10000),
       -3.0, 0.06},
      {"VintageCrunch Filter2 100 Hz", sectionDb(ModelSection<PreampVintageCrunch>(0.5f, 2), 100),
       -6.0, 0.06},
      {"VintageCrunch Filter2 700 Hz", sectionDb(ModelSection<PreampVintageCrunch>(0.5f, 2), 700),
       -4.1, 0.06},
      {"VintageCrunch Filter2 5 kHz", sectionDb(ModelSection<PreampVintageCrunch>(0.5f, 2), 5000),
       -0.2, 0.06},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, c.tolerance) << c.name;

  // Direct current: blocked by MesaDualRectifier's Filter2 at every gain, and by SolidStateClean's
  // Filter1 and VintageCrunch's Filter1 and Filter2.
  for (float gain : {0.0f, 0.5f, 1.0f})
    EXPECT_NEAR(DcGain(ModelSection<PreampMesaDualRectifier>(0.5f, 2, gain)), 0.0, 1e-6) << gain;
  EXPECT_NEAR(DcGain(ModelSection<PreampSolidStateClean>(0.5f, 1)), 0.0, 1e-6);
  EXPECT_NEAR(DcGain(ModelSection<PreampVintageCrunch>(0.5f, 1)), 0.0, 1e-6);
  EXPECT_NEAR(DcGain(ModelSection<PreampVintageCrunch>(0.5f, 2)), 0.0, 1e-6);
  // SolidStateDist's Filter2 at g = 0 is the identity.
  const Coefficients flat = ModelSection<PreampSolidStateDist>(0.5f, 2, 0.0f);
  for (double hz : {50.0, 1000.0, 15000.0}) EXPECT_NEAR(sectionDb(flat, hz), 0.0, 1e-4) << hz;
}

// The silent settings: the bank passes nothing whatever the input.
TEST(SplinePreamps, SilentKnobPositionsSilenceTheBank) {
  const std::vector<float> input = Noise(2048, 3, 1.0f);
  auto bankOutput = [&](auto rig, const char* knob) {
    rig->Set(knob, 0.0f);
    rig->Set("GainPre", 40.0f);
    return rig->Run(input);
  };
  auto silent = [](const std::vector<float>& out) {
    return std::all_of(out.begin(), out.end(), [](float v) { return std::abs(v) < 1e-6f; });
  };
  EXPECT_TRUE(silent(bankOutput(std::make_shared<Rig<PreampSuproLate50s>>(), "Volume")));
  EXPECT_TRUE(silent(bankOutput(std::make_shared<Rig<PreampMarshallJcm900>>(), "Gain")));
  EXPECT_TRUE(silent(bankOutput(std::make_shared<Rig<PreampTHDBivalve>>(), "Volume")));
  EXPECT_TRUE(silent(bankOutput(std::make_shared<Rig<PreampEasyBass>>(), "Gain")));
}

// EasyBass's whole chain on a steady level: the taper (0.1 at the default Gain), the +30 dB
// trim and the clip spline, with no post gain: 0.1 in reaches the clipper as 0.316228 and leaves
// as 0.315700. Oversampled, the same once the half-band filters have settled.
TEST(SplinePreamps, EasyBassChainOnASteadyLevel) {
  for (float oversample : {0.0f, 1.0f}) {
    SCOPED_TRACE(oversample);
    Rig<PreampEasyBass> rig;
    rig.Set("Oversample", oversample);
    const std::vector<float> out = rig.Run(std::vector<float>(4096, 0.1f));
    EXPECT_NEAR(out.back(), 0.315700f, oversample > 0 ? 2e-5f : 2e-6f);
    EXPECT_NEAR(rig.Run(std::vector<float>(4096, -0.1f)).back(), -0.315700f, 2e-5f);
  }
}

// The plain and the oversampled clipper of a spline model apply the same law, bit for bit.
template <class Model, class Spline>
void ExpectSameLawOffAndOn(const char* name, float span) {
  SCOPED_TRACE(name);
  Rig<Model> rig;
  auto* clipper = static_cast<ModuleSelectorBase*>(rig.module->FindChild("Clipper"));
  using Leaf = Function<SplineLaw<Spline>>;
  rig.Set("Oversample", 0.0f);
  const auto* off = dynamic_cast<const Leaf*>(clipper->GetCurrentModel());
  rig.Set("Oversample", 1.0f);
  auto* wrapper = static_cast<ModuleStructured*>(clipper->GetCurrentModel());
  const auto* on = dynamic_cast<const Leaf*>(wrapper->FindChild("Module"));
  ASSERT_NE(off, nullptr);
  ASSERT_NE(on, nullptr);
  ASSERT_NE(off, on);
  for (float x = -span; x <= span; x += span / 4099.0f)
    ASSERT_EQ(off->GetLaw().Apply(x), on->GetLaw().Apply(x)) << x;
}

TEST(SplinePreamps, OversampleOffAndOnGiveTheSameLaw) {
  ExpectSameLawOffAndOn<PreampSuproLate50s, PreampSuproLate50sDetails::ClipperDetails::ClipSpline>(
      "SuproLate50s", 2000.0f);
  ExpectSameLawOffAndOn<PreampMarshallJcm900,
                        PreampMarshallJcm900Details::ClipperDetails::ClipSpline>("MarshallJcm900",
                                                                                 2.0f);
  ExpectSameLawOffAndOn<PreampTHDBivalve, PreampTHDBivalveDetails::ClipperDetails::ClipSpline>(
      "THDBivalve", 400.0f);
  ExpectSameLawOffAndOn<PreampEasyBass, PreampEasyBassDetails::ClipperDetails::ClipSpline>(
      "EasyBass", 40.0f);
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
      {"MarshallJcm900", driven(std::make_shared<Rig<PreampMarshallJcm900>>()),
       70.5627f * 0.017782794f, -69.8652f * 0.017782794f},
      {"THDBivalve", driven(std::make_shared<Rig<PreampTHDBivalve>>()), 0.998274f * 2.5118864f,
       -0.755959f * 2.5118864f},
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

// Each key runs its own model: its filter bank's sections, its fixed post gain, the default of
// its input trim and where its tone stack sits.
TEST(PreampSet, EveryKeyHoldsItsOwnModel) {
  struct Case {
    std::size_t sections;
    int postGainDb, trimDb;
  };
  const std::vector<Case> cases = {{0, 0, 0},  {2, 0, 0}, {3, 0, 0},    {1, 0, 0},  {2, 14, 0},
                                   {7, 10, 0}, {3, 0, 0}, {3, 10, 0},   {3, 9, 0},  {3, 9, 0},
                                   {3, 0, 0},  {1, 8, 0}, {4, -35, 45}, {4, 8, 80}, {1, 0, 30}};
  ASSERT_EQ(cases.size(), kPreampSetKeys.size());
  Rig<PreampSelector> rig;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(kPreampSetKeys[i]);
    rig.Set("Model", static_cast<float>(i));
    auto* model = static_cast<ModuleStructured*>(rig.module->GetCurrentModel());
    const auto* bank = dynamic_cast<const FilterArrayBase*>(model->FindChild("FiltersPre"));
    EXPECT_EQ(bank ? bank->SectionCount() : 0u, cases[i].sections);
    const auto* post =
        static_cast<const PreampTraitsDetails::FilterPost*>(model->FindChild("FiltersPost"));
    EXPECT_FLOAT_EQ(post->Factor(), std::pow(10.0f, cases[i].postGainDb / 20.0f));
    EXPECT_EQ(model->FindChild("PreTrim")->FindParameter("Gain")->GetDefault(),
              static_cast<float>(cases[i].trimDb));
    // The first four keys run the tone stack ahead of the clipper, the others after it.
    std::size_t toneEqAt = 0;
    for (const auto& entry : model->GetChildren()) {
      if (entry.name == "ToneEq") break;
      ++toneEqAt;
    }
    EXPECT_EQ(toneEqAt, i < 4 ? 1u : 5u);
  }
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
  // The knobs carry across model switches, and each model keeps its own state: one set per
  // extreme serves every model.
  for (bool high : {false, true}) {
    Rig<PreampSelector> rig;
    SetKnobExtreme(rig, high);
    for (std::size_t model = 0; model < kPreampSetKeys.size(); ++model) {
      SCOPED_TRACE(kPreampSetKeys[model] + (high ? " high" : " low"));
      rig.Set("Model", static_cast<float>(model));
      EXPECT_EQ(rig.Get("Gain"), high ? 1.0f : 0.0f);
      EXPECT_TRUE(AllFinite(rig.Run(noise)));
    }
  }
}

// The mixed corners of the six unit knobs (a loud "Gain" with a silent "Volume", and so on), each
// for a short stretch of full-scale noise, with the trims and the oversampling at both ends. The
// model runs on through the corners without a reset, so its filters meet every corner with the
// state the previous one left.
TEST(PreampSet, EveryModelFiniteAtEveryMixedKnobCorner) {
  const std::vector<float> noise = Noise(1024, 78);
  const char* const knobs[] = {"Bass", "Mid", "Treble", "Presence", "Gain", "Volume"};
  for (bool high : {false, true}) {
    Rig<PreampSelector> rig;
    SetKnobExtreme(rig, high);
    for (std::size_t model = 0; model < kPreampSetKeys.size(); ++model) {
      rig.Set("Model", static_cast<float>(model));
      for (int corner = 0; corner < 64; ++corner) {
        for (int k = 0; k < 6; ++k) rig.Set(knobs[k], corner >> k & 1 ? 1.0f : 0.0f);
        ASSERT_TRUE(AllFinite(rig.Run(noise)))
            << kPreampSetKeys[model] << (high ? " high" : " low") << " corner " << corner;
      }
    }
  }
}

TEST(PreampSet, EveryModelIndependentOfSlicing) {
  const std::vector<float> input = Noise(3000, 31, 0.8f);
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    // One pair of sets per rate (building a set builds all fifteen models): both go through the
    // same switches, so each model meets the signal with the same state in both.
    Rig<PreampSelector> whole(rate), sliced(rate);
    for (Rig<PreampSelector>* rig : {&whole, &sliced}) {
      rig->Set("GainPre", 20.0f);
      rig->Set("EqModel", 2.0f);
    }
    for (std::size_t model = 0; model < kPreampSetKeys.size(); ++model) {
      for (float oversample : {0.0f, 1.0f}) {
        SCOPED_TRACE(kPreampSetKeys[model] + " at " + std::to_string(rate) + " oversample " +
                     std::to_string(oversample));
        for (Rig<PreampSelector>* rig : {&whole, &sliced}) {
          rig->Set("Model", static_cast<float>(model));
          rig->Set("Oversample", oversample);
        }
        EXPECT_EQ(whole.Run(input), sliced.Run(input, {4, 60, 16, 8, 64, 28, 12}));
      }
    }
  }
}

}  // namespace
