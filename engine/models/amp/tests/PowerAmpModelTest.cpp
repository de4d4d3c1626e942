// The tube power-amp models: the generated tables at the models' reference points, Level0 per
// model and setting, the post filter, the K-method solver's set-up, Level1 against Level0 and
// against itself after a reset, the supply's dynamics and the rebuild on a rate change.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/models/amp/KMethodSolver.h"
#include "engine/models/amp/tests/AmpRig.h"

namespace {

using namespace AmpTest;
using Id = PowerAmpModelId;

template <Id M>
std::unique_ptr<AudioEngine::ModuleBasic> MakeLevel(int level) {
  if (level == 0) return std::make_unique<PowerAmpLevel0<M>>();
  return std::make_unique<PowerAmpLevel1<M>>();
}

std::unique_ptr<AudioEngine::ModuleBasic> MakeLevelOf(Id id, int level) {
  switch (id) {
    case Id::kMarshallJcm800_100W:
      return MakeLevel<Id::kMarshallJcm800_100W>(level);
    case Id::kMarshallJcm800_50W:
      return MakeLevel<Id::kMarshallJcm800_50W>(level);
    case Id::kFenderTwin:
      return MakeLevel<Id::kFenderTwin>(level);
    case Id::kFenderTwin_50W:
      return MakeLevel<Id::kFenderTwin_50W>(level);
    case Id::kVoxAC30:
      return MakeLevel<Id::kVoxAC30>(level);
    case Id::kSupro:
      return MakeLevel<Id::kSupro>(level);
  }
  return nullptr;
}

using LevelRig = Rig<AudioEngine::ModuleBasic>;
std::unique_ptr<LevelRig> MakeLevelRig(Id id, int level, float rate = 44100.0f) {
  return std::make_unique<LevelRig>(rate, MakeLevelOf(id, level));
}
PowerAmpLevelBase& Gains(LevelRig& rig) { return static_cast<PowerAmpLevelBase&>(*rig.module); }
PowerAmpLevel1Body& Level1(LevelRig& rig) { return static_cast<PowerAmpLevel1Body&>(*rig.module); }

TEST(PowerAmpTables, StoredCurvesPassTheModelsReferencePoints) {
  struct Case {
    Id model;
    int table;  // in file order (PowerAmpStoredTable)
    std::size_t count;
    float from, to, first, middle, last;
  };
  const Case cases[] = {
      {Id::kMarshallJcm800_100W, 0, 181, -4, 4, -44.30437f, 0, 42.5176f},
      {Id::kMarshallJcm800_100W, 2, 168, -3.998211f, 4.681957f, -0.382769f, -0.0630969f,
       -0.384881f},
      {Id::kMarshallJcm800_50W, 26, 181, -4.014023f, 3.996591f, -0.03044484f, -0.002647142f,
       -0.03033102f},
      {Id::kFenderTwin, 0, 181, -4, 4, -17.13309f, 0, 17.39425f},
      {Id::kFenderTwin_50W, 1, 81, -2, 2, -12.40065f, 0, 12.40065f},
      {Id::kVoxAC30, 0, 181, -4, 4, -12.6608f, 0, 15.11808f},
      {Id::kSupro, 0, 77, -99.99799f, 99.993065f, -8.16499f, 2.455693f, 6.86436f},
      {Id::kSupro, 25, 78, -99.99221f, 99.9903f, -2.722237e-07f, 0.06123582f, 0.07979255f},
  };
  for (const Case& c : cases) {
    const PowerAmpTable t = PowerAmpStoredTable(c.model, c.table);
    ASSERT_EQ(t.y.size(), c.count) << c.table;
    EXPECT_EQ(t.first, c.from);
    EXPECT_EQ(t.last, c.to);
    EXPECT_EQ(t.y.front(), c.first);
    EXPECT_EQ(t.y[c.count / 2], c.middle);
    EXPECT_EQ(t.y.back(), c.last);
  }
  EXPECT_EQ(PowerAmpTableFile().size(), 99240u);
}

TEST(PowerAmpLevel0, ModelsAtTheirReferenceSettings) {
  // Level0 output before the post filter, divided by the output gain: the model's curve values
  // at its ends and at zero.
  struct Case {
    Id model;
    float gainPre, in, curveValue;
  };
  const Case cases[] = {
      {Id::kMarshallJcm800_100W, 0, 2.0f, 42.5176f},
      {Id::kMarshallJcm800_100W, 0, 0.0f, 0.0f},
      {Id::kMarshallJcm800_50W, 0, 2.0f, 29.16518f},
      {Id::kMarshallJcm800_50W, 6, 5.0f, 29.16518f},
      {Id::kMarshallJcm800_50W, 0, -3.0f, -29.75021f},
      {Id::kFenderTwin, 0, 9.0f, 17.39425f},
      {Id::kFenderTwin, 0, -2.0f, -17.13309f},
      {Id::kFenderTwin_50W, 0, 2.0f, 14.39295f},
      {Id::kVoxAC30, 0, -7.0f, -12.6608f},
      {Id::kVoxAC30, 0, 3.0f, 15.11808f},
      {Id::kSupro, 0, 0.0f, 0.19361f},
  };
  for (const Case& c : cases) {
    auto rig = MakeLevelRig(c.model, 0);
    rig->Set("GainPre", c.gainPre);
    const float out = rig->Run({c.in}).front();
    EXPECT_NEAR(out / Gains(*rig).OutputGain(), c.curveValue, 2e-5f)
        << PowerAmpData(c.model).key << " " << c.in;
  }
  auto jcm = MakeLevelRig(Id::kMarshallJcm800_100W, 0);
  EXPECT_NEAR(jcm->Run({2.0f}).front(), 0.944836f, 1e-6f);
}

TEST(PowerAmpLevel0, VariacGivesTheSupplyInputAndVolumeActsFromTheNextSlice) {
  struct Case {
    Id model;
    float half, oneAndHalf, unity;
  };
  const Case cases[] = {
      {Id::kMarshallJcm800_100W, 241.75f, 725.25f, 483.5f},
      {Id::kMarshallJcm800_50W, 185.75f, 557.25f, 371.5f},
      {Id::kFenderTwin, 218.75f, 656.25f, 437.5f},
      {Id::kFenderTwin_50W, 207.5f, 622.5f, 415.0f},
      {Id::kVoxAC30, 169.5f, 508.5f, 339.0f},
      {Id::kSupro, 165.0f, 495.0f, 330.0f},
  };
  for (const Case& c : cases) {
    for (int level : {0, 1}) {
      auto rig = MakeLevelRig(c.model, level);
      EXPECT_EQ(Gains(*rig).SupplyInput(), c.unity);
      rig->Set("Variac", 0.5f);
      EXPECT_EQ(Gains(*rig).SupplyInput(), c.half);
      rig->Set("Variac", 1.5f);
      EXPECT_EQ(Gains(*rig).SupplyInput(), c.oneAndHalf);
    }
  }
  auto rig = MakeLevelRig(Id::kMarshallJcm800_100W, 0);
  const std::vector<float> slice(64, 0.002f);
  const float before = rig->Run(slice).back();
  rig->Set("Volume", 0.25f);
  const std::vector<float> next = rig->Run(slice);
  EXPECT_NE(next.front(), before);
  EXPECT_EQ(next.front(), next.back());
  EXPECT_NEAR(next.front(), before * 0.5f, 0.01f * before);  // nearly linear at small input
}

TEST(PowerAmpFilterPost, HighPassAtTheModelCornerBlocksDc) {
  Rig<PowerAmpFilterPost<Id::kMarshallJcm800_100W>> rig;
  EXPECT_NEAR(rig.module->B0(), 0.99964394f, 1e-7f);
  EXPECT_NEAR(rig.module->B1(), -0.99964394f, 1e-7f);
  EXPECT_NEAR(rig.module->A1(), -0.99928787f, 1e-7f);
  // A constant decays with the time constant of a 5 Hz first-order high-pass.
  const std::vector<float> out = rig.Run(std::vector<float>(44100, 1.0f));
  const double tau = 1.0 / (2 * std::numbers::pi * 5.0);
  EXPECT_NEAR(out[4410], std::exp(-0.1 / tau), 2e-3);
  EXPECT_LT(std::fabs(out.back()), 1e-6f);
  // A tone well above the corner passes.
  Rig<PowerAmpFilterPost<Id::kVoxAC30>> vox;
  EXPECT_NEAR(MeasureDb([&](const std::vector<float>& in) { return vox.Run(in); }, 200, 44100), 0.0,
              0.01);
}

TEST(KMethodSolver, ShearFactorFollowsTheRate) {
  const PowerAmpModelData& supro = PowerAmpData(Id::kSupro);
  const AudioEngine::AudioMath::CurveDouble law = PowerAmpRectifierCurve(Id::kSupro);
  EXPECT_NEAR(KMethodSolver(supro.supply, law, 44100).Shear(), -25.5668f, 1e-3f);
  EXPECT_NEAR(KMethodSolver(supro.supply, law, 88200).Shear(), -25.2834f, 1e-3f);

  // A network whose alpha I - A is singular at the rate is refused, not run.
  PowerAmpSupplyNetwork broken = supro.supply;
  broken.a[0] = 2.0f * 100.0f;  // alpha = 200 at 100 Hz
  broken.a[1] = 0.0f;
  EXPECT_THROW(KMethodSolver(broken, law, 100.0), std::runtime_error);
}

TEST(PowerAmpLevel1, FirstSampleAfterResetMatchesLevel0AtTheCentreNode) {
  for (const TubeModel& m : TubeModels()) {
    if (m.id == Id::kSupro) continue;
    auto coarse = MakeLevelRig(m.id, 0);
    auto fine = MakeLevelRig(m.id, 1);
    for (auto* rig : {coarse.get(), fine.get()}) {
      rig->Set("GainPre", 3.0f);
      rig->Set("Volume", 0.7f);
      rig->Set("GainPost", -2.0f);
    }
    for (float x : {-1.3f, 0.37f, 2.5f, 0.0f}) {
      fine->Run(Noise(100, 3, 1.0f));
      fine->module->Reset();
      EXPECT_EQ(fine->Run({x}).front(), coarse->Run({x}).front()) << m.key << " " << x;
    }
  }
  // The Supro starts between four nodes whose blended output at zero input is exactly what the
  // shift removes, so a silent stage starts at 0 up to the rounding of the shifted curves.
  auto supro = MakeLevelRig(Id::kSupro, 1);
  EXPECT_EQ(Level1(*supro).PlateSupply(), 300.0f);
  EXPECT_EQ(Level1(*supro).ScreenSupply(), 270.0f);
  const float shiftRounding = 4.0f * std::numeric_limits<float>::epsilon() * 2.2629893f;
  EXPECT_NEAR(supro->Run({0.0f}).front() / Gains(*supro).OutputGain(), 0.0f, shiftRounding);
}

TEST(PowerAmpLevel1, ResetRunsLikeAFreshModule) {
  for (const TubeModel& m : TubeModels()) {
    auto used = MakeLevelRig(m.id, 1);
    used->Run(Sine(80, 44100, 5000, 1.0));
    used->module->Reset();
    auto fresh = MakeLevelRig(m.id, 1);
    const std::vector<float> in = Noise(700, 17, 1.0f);
    EXPECT_TRUE(BitEqual(used->Run(in), fresh->Run(in))) << m.key;
  }
}

TEST(PowerAmpLevel1, SupplySettlesSagsAndFollowsTheVariacThroughItsDynamics) {
  // Silence: the Supro's supply settles near its quiescent voltages and stays there.
  auto supro = MakeLevelRig(Id::kSupro, 1);
  supro->Run(std::vector<float>(88200, 0.0f));
  const float plate = Level1(*supro).PlateSupply();
  const float screen = Level1(*supro).ScreenSupply();
  EXPECT_NEAR(plate, 299.0f, 1.5f);
  EXPECT_NEAR(screen, 272.2f, 1.5f);
  supro->Run(std::vector<float>(8820, 0.0f));
  EXPECT_NEAR(Level1(*supro).PlateSupply(), plate, 0.01f);
  EXPECT_NEAR(Level1(*supro).ScreenSupply(), screen, 0.01f);

  // A loud signal draws current and sags the supply; without load it rises towards the input.
  auto loaded = MakeLevelRig(Id::kMarshallJcm800_100W, 1);
  auto unloaded = MakeLevelRig(Id::kMarshallJcm800_100W, 1);
  unloaded->Set("PlateCurrentGain", 0.0f);
  unloaded->Set("ScreenCurrentGain", 0.0f);
  const std::vector<float> loud = Sine(110, 44100, 44100, 2.0);
  loaded->Run(loud);
  unloaded->Run(loud);
  EXPECT_LT(Level1(*loaded).PlateSupply(), 470.0f);
  EXPECT_GT(Level1(*unloaded).PlateSupply(), Level1(*loaded).PlateSupply() + 5.0f);
  EXPECT_GT(Level1(*unloaded).PlateSupply(), 475.0f);
  EXPECT_LT(Level1(*unloaded).PlateSupply(), 483.5f);

  // A Variac step moves the supply through the network, not at once.
  auto step = MakeLevelRig(Id::kMarshallJcm800_50W, 1);
  step->Run(std::vector<float>(22050, 0.0f));
  const float settled = Level1(*step).PlateSupply();
  step->Set("Variac", 1.5f);
  step->Run(std::vector<float>(1, 0.0f));
  EXPECT_LT(std::fabs(Level1(*step).PlateSupply() - settled), 5.0f);
  step->Run(std::vector<float>(44100, 0.0f));
  EXPECT_GT(Level1(*step).PlateSupply(), settled + 100.0f);
  // Above the grid (420 V) the curves of the top edge apply.
  const float plateNow = Level1(*step).PlateSupply();
  const float screenNow = Level1(*step).ScreenSupply();
  ASSERT_GT(plateNow, 420.0f);
  const PowerAmpModelData& data = PowerAmpData(Id::kMarshallJcm800_50W);
  const AudioEngine::AudioMath::GridInterpolator3 grid(
      AudioEngine::AudioMath::GridAxes(data.plateAxis, data.screenAxis),
      PowerAmpNodes(Id::kMarshallJcm800_50W));
  const float scaled = 0.5f * Gains(*step).InputGain() * 0.3f;
  const auto edge =
      static_cast<float>(grid.Evaluate(scaled, 420.0, std::min(screenNow, 420.0f))[0]);
  EXPECT_EQ(step->Run({0.3f}).front(), edge * Gains(*step).OutputGain());
}

// The nine output curves of every tube model but the Supro lie over one set of points, so the
// grid looks the input's segment up once for the four nodes of a cell (and each node once for its
// plate and screen curves); its blend is, bit for bit, the blend of each node's own evaluation (nodes hidden behind
// a forwarding function take that path), inside the tables, at and beyond their ends, and for
// NaN.
TEST(PowerAmpLevel1, GridSharesOneSegmentLookupAndKeepsEveryNodesValue) {
  struct Forward : AudioEngine::AudioMath::GridNodeFunction {
    explicit Forward(std::unique_ptr<AudioEngine::AudioMath::GridNodeFunction> node)
        : inner(std::move(node)) {}
    std::array<double, 3> Evaluate(double input) const override { return inner->Evaluate(input); }
    std::unique_ptr<AudioEngine::AudioMath::GridNodeFunction> inner;
  };
  for (const TubeModel& m : TubeModels()) {
    const PowerAmpModelData& data = PowerAmpData(m.id);
    const AudioEngine::AudioMath::GridAxes axes(data.plateAxis, data.screenAxis);
    const AudioEngine::AudioMath::GridInterpolator3 shared(axes, PowerAmpNodes(m.id));
    auto nodes = PowerAmpNodes(m.id);
    for (auto& node : nodes) node = std::make_unique<Forward>(std::move(node));
    const AudioEngine::AudioMath::GridInterpolator3 apart(axes, std::move(nodes));
    EXPECT_EQ(shared.SharedFirstLookup(), m.id != Id::kSupro) << m.key;
    ASSERT_FALSE(apart.SharedFirstLookup()) << m.key;
    std::vector<double> inputs = {std::numeric_limits<double>::quiet_NaN(), -1e9, 1e9};
    for (int k = -3000; k <= 3000; ++k) inputs.push_back(k * 0.00173);
    for (double input : inputs)
      for (double plate : {data.plateAxis[0] - 5, data.plateAxis[1], data.plateAxis[2] - 1.5})
        for (double screen : {data.screenAxis[0] + 2.5, data.screenAxis[2] + 9}) {
          const auto a = shared.Evaluate(input, plate, screen);
          const auto b = apart.Evaluate(input, plate, screen);
          for (std::size_t o = 0; o < 3; ++o)
            ASSERT_TRUE(a[o] == b[o] || (std::isnan(a[o]) && std::isnan(b[o])))
                << m.key << " " << input << " " << plate << " " << screen << " " << o;
        }
  }
}

TEST(PowerAmpLevel1, RateChangeRebuildsExactlyAsAFreshBuild) {
  const std::vector<float> in = Noise(3000, 31, 1.0f);
  for (const TubeModel& m : TubeModels()) {
    for (float rate : {48000.0f, 96000.0f}) {
      Rig<PowerAmpSelectorOversampled> changed(44100.0f), built(rate);
      for (auto* rig : {&changed, &built}) {
        rig->Set("Amp", m.index);
        rig->Set("DSM", 1.0f);
      }
      changed.ChangeRate(rate);
      EXPECT_TRUE(BitEqual(changed.Run(in), built.Run(in))) << m.key << " " << rate;
    }
    // The doubled stage too.
    Rig<PowerAmpSelectorOversampled> changed(44100.0f), built(48000.0f);
    for (auto* rig : {&changed, &built}) {
      rig->Set("Oversample", 1.0f);
      rig->Set("Amp", m.index);
      rig->Set("DSM", 1.0f);
    }
    changed.ChangeRate(48000.0f);
    EXPECT_TRUE(BitEqual(changed.Run(in), built.Run(in))) << m.key << " oversampled";
  }
}

TEST(PowerAmpLevel1, RateChangeMidSignalRestartsTheSolver) {
  for (const TubeModel& m : TubeModels()) {
    auto running = MakeLevelRig(m.id, 1, 44100.0f);
    running->Run(Sine(90, 44100, 6000, 1.5));
    running->ChangeRate(48000.0f);
    auto fresh = MakeLevelRig(m.id, 1, 48000.0f);
    const std::vector<float> in = Noise(500, 6, 1.0f);
    EXPECT_TRUE(BitEqual(running->Run(in), fresh->Run(in))) << m.key;
  }
}

}  // namespace
