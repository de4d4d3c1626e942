// The octaver and its blocks: each block on a crafted sequence, then the whole model on a steady
// note, measured by the strength of its output at the played pitch and one and two octaves down.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/models/stomps/BossOc2.h"
#include "engine/models/stomps/OctaverBlocks.h"
#include "engine/module/ModuleRunner.h"

namespace {

using namespace AudioEngine;
using AudioEngine::VL2::Application::ModuleRunner;
using Octaver = VL2::BossOc2<VL2::BossOc2Traits>;

// Feeds `inputs` (name -> samples) in one slice and returns the named output.
std::vector<float> OctaverBlockRun(
    ModuleRunner& runner, const std::vector<std::pair<const char*, std::vector<float>>>& in,
    const char* out) {
  const std::size_t n = in.front().second.size();
  for (const auto& [name, samples] : in)
    for (std::size_t k = 0; k < n; ++k) runner.In(name)[k] = samples[k];
  runner.Run(static_cast<std::uint32_t>(n));
  return std::vector<float>(runner.Out(out), runner.Out(out) + n);
}

TEST(OctaverBlocks, LogicBlocksOnCraftedInputs) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<Module>()> make;
    std::vector<std::pair<const char*, std::vector<float>>> in;
    const char* out;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"divider, alternating",
       [] { return std::make_unique<Divider>(); },
       {{"In", {-1, 1, -1, 1}}},
       "Out",
       {0, 1, 1, -1}},
      {"divider, steady",
       [] { return std::make_unique<Divider>(); },
       {{"In", {1, 1, 1, 1}}},
       "Out",
       {1, 1, 1, 1}},
      {"comparator",
       [] { return std::make_unique<Comparator>(); },
       {{"In1", {0.5f, 0.5f, 0.4f, NAN}}, {"In2", {0.5f, 0.4f, 0.5f, 0.0f}}},
       "Out",
       {0, 1, 0, 0}},
      {"latch, not Q",
       [] { return std::make_unique<LatchSR>(); },
       {{"InSet", {0.999f, 1, 0, 0, 1}}, {"InReset", {0.999f, 0, 0, 1, 1}}},
       "OutNotQ",
       {1, -1, -1, 1, -1}},
      {"latch, Q",
       [] { return std::make_unique<LatchSR>(); },
       {{"InSet", {0.999f, 1, 0, 0, 1}}, {"InReset", {0.999f, 0, 0, 1, 1}}},
       "OutQ",
       {-1, 1, 1, -1, 1}},
      // Other logic families: the levels given at construction, not the octaver's, decide what
      // counts as true and what is written (0.999 and the octaver's 1 are false here).
      {"latch, 0 .. 5 V levels",
       [] {
         return std::make_unique<LatchSR>(LogicLevels{0.0f, 5.0f, 0.0f, 5.0f});
       },
       {{"InSet", {1, 5, 0, 0, 5}}, {"InReset", {0, 0, 1, 5, 5}}},
       "OutQ",
       {0, 5, 5, 0, 5}},
      {"divider, 0 .. 2 levels",
       [] {
         return std::make_unique<Divider>(LogicLevels{0.0f, 1.0f, 0.0f, 2.0f});
       },
       {{"In", {-1, 1, -1, 1, -1, 1}}},
       "Out",
       {0, 2, 2, 0, 0, 2}},
      {"adder",
       [] { return std::make_unique<Adder<3>>(); },
       {{"In1", {1, 0}}, {"In2", {2, 0}}, {"In3", {3, 0}}},
       "Out",
       {6, 0}},
  };
  for (const Case& c : cases) {
    ModuleRunner runner(c.make());
    EXPECT_EQ(OctaverBlockRun(runner, c.in, c.out), c.expected) << c.what;
  }
}

TEST(OctaverBlocks, FollowersRiseAndFallWithTheirCorners) {
  ModuleRunner positive(std::make_unique<EnvelopeFollower<EnvelopeFollowerDetails::Positive>>());
  ModuleRunner negative(std::make_unique<EnvelopeFollower<EnvelopeFollowerDetails::Negative>>());
  // A first-order low-pass covers 1 - e^-1 of a step in 1 / (2 pi fc).
  auto samplesTo = [](ModuleRunner& runner, float in, float level, bool above) {
    for (int n = 0; n < 44100; ++n) {
      runner.In("In")[0] = in;
      runner.Run(1);
      if ((runner.Out("Out")[0] >= level) == above) return n + 1;
    }
    return -1;
  };
  const double attack = 44100 / (2 * std::numbers::pi * 159.23);
  const double release = 44100 / (2 * std::numbers::pi * 14.475);
  EXPECT_NEAR(samplesTo(positive, 1.0f, 1.0f - std::exp(-1.0f), true), attack, 3);
  samplesTo(positive, 1.0f, 0.99999f, true);
  EXPECT_NEAR(samplesTo(positive, 0.0f, std::exp(-1.0f), false), release, 8);
  EXPECT_NEAR(samplesTo(negative, -1.0f, -(1.0f - std::exp(-1.0f)), false), attack, 3);
  for (int n = 0; n < 64; ++n) negative.In("In")[n] = 0.8f;  // positive input is ignored
  negative.Run(64);
  EXPECT_LT(negative.Out("Out")[63], 0.0f);
}

TEST(OctaverBlocks, RingModulatorSwitchesOnlyTheResistor) {
  ModuleRunner runner(std::make_unique<RingModulator>());
  const auto& ring = static_cast<const RingModulator&>(runner.Get());
  std::vector<float> in(16, 0.5f), control(16, 0.0f);
  for (std::size_t k = 8; k < 16; ++k) control[k] = -1.0f;
  const std::vector<float> w = OctaverBlockRun(runner, {{"In", in}, {"InCtrl", control}}, "OutW");
  // Control exactly 0 charges through the lower resistor: faster than the other way round.
  RingModulatorDetails::Solver on, off;
  on.Build(44100.0f, RingModulator::kOnOhms);
  off.Build(44100.0f, RingModulator::kOffOhms);
  float v, i, expected = 0;
  for (int k = 0; k < 8; ++k) on.Step(0.5f, expected, v, i);
  EXPECT_EQ(w[7], expected);
  off.TakeState(on);
  for (int k = 8; k < 16; ++k) off.Step(0.5f, expected, v, i);
  EXPECT_EQ(w[15], expected);
  EXPECT_EQ(ring.On().x1, ring.Off().x1);  // both hold the same state
  const float out = runner.Out("Out")[15];
  EXPECT_FLOAT_EQ(out, -(0.5f - w[15]) * -1.0f);
  runner.ChangeRate(48000.0f);
  EXPECT_EQ(ring.On().x1, 0.0f);  // a rate change starts discharged
}

// The follower's and the switch's circuits live in their children: the knobs reach the corner
// filters, both corner filters end every slice holding the follower's state (whichever stepped
// last), and the switch's two solvers are its children "KMethod1" (on) and "KMethod2" (off).
TEST(OctaverBlocks, FollowerAndSwitchKeepTheirCircuitsInTheirChildren) {
  using Follower = EnvelopeFollower<EnvelopeFollowerDetails::Positive>;
  ModuleRunner follower(std::make_unique<Follower>());
  auto& composite = static_cast<ModuleStructured&>(follower.Get());
  follower.Set("Attack", 0.7f);
  follower.Set("Release", 4.0f);
  auto* attack =
      static_cast<EnvelopeFollowerDetails::AttackFilter*>(composite.FindChild("FilterAttack"));
  auto* release =
      static_cast<EnvelopeFollowerDetails::ReleaseFilter*>(composite.FindChild("FilterRelease"));
  ASSERT_TRUE(attack && release);
  EXPECT_EQ(attack->FindParameter("Attack")->GetValue(), 0.7f);
  EXPECT_EQ(release->FindParameter("Release")->GetValue(), 4.0f);
  // Rising (attack steps) then falling (release steps) within each slice.
  for (const float level : {1.0f, 0.0f}) {
    const std::vector<float> out =
        OctaverBlockRun(follower, {{"In", std::vector<float>(32, level)}}, "Out");
    for (const ZeroPole* filter :
         {static_cast<ZeroPole*>(attack), static_cast<ZeroPole*>(release)}) {
      EXPECT_EQ(filter->PreviousInput(), level);
      EXPECT_EQ(filter->PreviousOutput(), out.back());
    }
  }

  ModuleRunner ring(std::make_unique<RingModulator>());
  const auto& modulator = static_cast<const RingModulator&>(ring.Get());
  using RingModulatorDetails::SystemOff;
  using RingModulatorDetails::SystemOn;
  const auto* on = dynamic_cast<const KMethod<SystemOn>*>(modulator.FindChild("KMethod1"));
  const auto* off = dynamic_cast<const KMethod<SystemOff>*>(modulator.FindChild("KMethod2"));
  ASSERT_TRUE(on && off);
  EXPECT_EQ(&on->GetSolver(), &modulator.On());
  EXPECT_EQ(&off->GetSolver(), &modulator.Off());
  for (const char* name : {"OutW", "OutX", "OutY"}) EXPECT_NE(on->FindOutput(name), nullptr);
}

// What the model gave the note below when first built (energy: the sum of squares, double).
constexpr double kOctaverRecordedEnergy = 94654.579903740;
constexpr std::uint64_t kOctaverRecordedHash = 0x9350fe620900aa61ull;

// Magnitude of the output's component at `frequency` over the last half second of `seconds`.
double OctaverComponent(const std::vector<float>& out, double frequency, double rate) {
  std::complex<double> sum = 0;
  const std::size_t start = out.size() - static_cast<std::size_t>(rate / 2);
  for (std::size_t n = start; n < out.size(); ++n)
    sum += double(out[n]) * std::polar(1.0, -2 * std::numbers::pi * frequency * n / rate);
  return std::abs(sum) / (rate / 4);
}

std::vector<float> OctaverRun(ModuleRunner& runner, const std::vector<float>& in) {
  return runner.Stream({{"In", in}}, {64}).at("Out");
}

TEST(Octaver, LevelsPassTheDryVoiceAndTheOctavesFollowThePitch) {
  std::vector<float> note(static_cast<std::size_t>(44100 * 1.5));
  for (std::size_t n = 0; n < note.size(); ++n)
    note[n] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 220.0 * n / 44100));
  {
    ModuleRunner runner(std::make_unique<Octaver>());
    for (float x : OctaverRun(runner, note)) ASSERT_EQ(x, 0.0f);  // all levels 0
    runner.Set("Level", 1.0f);
    std::vector<float> dry = note;
    dry[5] = 1e-40f;  // a denormal becomes 0
    const std::vector<float> out = OctaverRun(runner, dry);
    dry[5] = 0.0f;
    EXPECT_EQ(out, dry);
  }
  struct Case {
    const char* level;
    double dominant;
  };
  for (const Case& c : std::vector<Case>{{"Oct1Level", 110.0}, {"Oct2Level", 55.0}}) {
    ModuleRunner runner(std::make_unique<Octaver>());
    runner.Set(c.level, 1.0f);
    const std::vector<float> out = OctaverRun(runner, note);
    const double target = OctaverComponent(out, c.dominant, 44100);
    for (double other : {55.0, 110.0, 220.0, 440.0})
      if (other != c.dominant) {
        EXPECT_GT(target, 2 * OctaverComponent(out, other, 44100)) << c.level << " " << other;
      }
    EXPECT_GT(target, 0.01) << c.level;
  }
  // A constant input: the octave voices settle to 0.
  ModuleRunner runner(std::make_unique<Octaver>());
  runner.Set("Oct1Level", 1.0f);
  runner.Set("Oct2Level", 1.0f);
  const std::vector<float> out = OctaverRun(runner, std::vector<float>(44100 * 3, 0.5f));
  EXPECT_LT(std::fabs(out.back()), 1e-4f);
}

// The whole model's output, recorded bit for bit: a plucked note that rises, decays and stops
// drives every block (the followers' attack and release, the latch, both dividers and the two
// switched solvers on both resistors). Rearranging the blocks' code must leave every sample as it
// was; a change that means to alter the sound has to record anew, on purpose.
TEST(Octaver, RecordedOutputOfAPluckedNote) {
  ModuleRunner runner(std::make_unique<Octaver>());
  runner.Set("Level", 0.5f);
  runner.Set("Oct1Level", 1.0f);
  runner.Set("Oct2Level", 0.7f);
  std::vector<float> note(44100);
  for (std::size_t n = 0; n < note.size(); ++n) {
    const double t = static_cast<double>(n) / 44100;
    const double envelope = n < 30000 ? std::min(1.0, t * 200) * std::exp(-3 * t) : 0.0;
    note[n] = static_cast<float>(0.6 * envelope * std::sin(2 * std::numbers::pi * 196.0 * t));
  }
  const std::vector<float> out = runner.Stream({{"In", note}}, {64, 17, 64, 5}).at("Out");
  std::uint64_t hash = 1469598103934665603ull;
  double energy = 0;
  for (const float x : out) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    hash = (hash ^ bits) * 1099511628211ull;
    energy += double(x) * x;
  }
  EXPECT_NEAR(energy, kOctaverRecordedEnergy, 1e-6 * kOctaverRecordedEnergy);
  EXPECT_EQ(hash, kOctaverRecordedHash) << std::hex << hash;
}

}  // namespace
