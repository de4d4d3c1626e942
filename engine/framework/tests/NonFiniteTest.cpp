// Non-finite samples: the host's entry plays them as silence and counts the blocks that held
// them; a module whose state goes non-finite inside a model is found by its composite's check of
// the slice and the model is brought back to rest, even when a clip hides it from the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/framework/EngineFacade.h"
#include "engine/framework/tests/HostKit.h"
#include "engine/framework/tests/TestKit.h"

namespace {

using namespace AudioEngine;
using TestKit::Chain;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A leaf that maps each sample through Step.
class SampleLeaf : public ModuleBasic {
 public:
  explicit SampleLeaf(const char* kind) : ModuleBasic(ModuleInfo(kind, "", 0)) {}
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void ProcessScalar() override {
    const float* in = in_->GetData();
    float* out = out_->GetData();
    for (std::uint32_t k = 0; k < CurrentFrames(); ++k) out[k] = Step(in[k]);
  }
  virtual float Step(float x) = 0;

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

// A one-pole low pass whose state a test can poison, as a numerical blow-up would; counts its
// rests.
class PoisonableLeaf : public SampleLeaf {
 public:
  PoisonableLeaf() : SampleLeaf("Poisonable") {}
  void Rest() override {
    state_ = 0.0f;
    ++rests;
  }
  float Step(float x) override { return state_ += 0.5f * (x - state_); }
  void Poison(float value = kNaN) { state_ = value; }
  int rests = 0;

 private:
  float state_ = 0.0f;
};

// Clamps to [-1, 1]; NaN comes out as -1, as a rail would hold it.
class ClipLeaf : public SampleLeaf {
 public:
  ClipLeaf() : SampleLeaf("Clip") {}
  float Step(float x) override { return x > 1.0f ? 1.0f : x >= -1.0f ? x : -1.0f; }
};

TEST(NonFiniteInput, TheEntryPlaysItAsSilenceAndCountsTheBlocks) {
  auto make = [] {
    return std::make_unique<Chain>(std::vector<std::pair<std::string, Chain::Factory>>{
        {"Filter", [] { return std::make_unique<TestKit::OnePoleLeaf>(); }}});
  };
  TestKit::Host hurt(make()), spared(make());
  std::vector<float> bad(300), good(300);
  for (std::size_t n = 0; n < bad.size(); ++n) {
    good[n] = std::sin(0.05f * static_cast<float>(n));
    bad[n] = n % 50 == 7 ? kNaN : n % 50 == 8 ? kInf : n % 50 == 9 ? -kInf : good[n];
    if (n % 50 >= 7 && n % 50 <= 9) good[n] = 0.0f;
  }
  EXPECT_EQ(hurt.Stream(bad, {1, 63, 64, 5}), spared.Stream(good, {1, 63, 64, 5}));
  EXPECT_GT(hurt.TakeNonFiniteInputBlocks(), 0u);
  EXPECT_EQ(hurt.TakeNonFiniteInputBlocks(), 0u);
  EXPECT_EQ(spared.TakeNonFiniteInputBlocks(), 0u);
}

TEST(NonFiniteInput, TheFacadeNotesItOnceForTheLog) {
  Vosk::VL2SPM::Engine::EngineFacade facade(
      std::make_unique<HostKit::Host>(HostKit::OneKnobGraph()));
  std::vector<std::string> notes;
  auto take = [&] {
    facade.TakeNonFiniteInputNote([&](std::string_view note) { notes.emplace_back(note); });
  };
  std::vector<float> in(64, 0.5f), out(64);
  const float* ins[1] = {in.data()};
  float* outs[1] = {out.data()};
  facade.Process(ins, outs, 64);
  take();
  EXPECT_TRUE(notes.empty());
  for (int block = 0; block < 3; ++block) {
    in[10] = kNaN;
    facade.Process(ins, outs, 64);
    for (float y : out) EXPECT_TRUE(std::isfinite(y));
    take();
  }
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes.front().find("non-finite"), std::string::npos);
}

TEST(NonFiniteState, AModelRestsEvenWhenAClipHidesTheBlowUpFromItsOutput) {
  PoisonableLeaf* filter = nullptr;
  TestKit::Host host(std::make_unique<Chain>(std::vector<std::pair<std::string, Chain::Factory>>{
      {"Filter",
       [&] {
         auto leaf = std::make_unique<PoisonableLeaf>();
         filter = leaf.get();
         return leaf;
       }},
      {"Clip", [] { return std::make_unique<ClipLeaf>(); }}}));
  std::vector<float> in(64, 0.25f), out(64);
  host.RunMono(in.data(), out.data(), 64);
  EXPECT_EQ(filter->rests, 0);
  filter->Poison();
  host.RunMono(in.data(), out.data(), 64);
  // The clip held the output on its rail while the filter's state was lost.
  EXPECT_EQ(out.back(), -1.0f);
  EXPECT_EQ(filter->rests, 1);
  for (int block = 0; block < 4; ++block) host.RunMono(in.data(), out.data(), 64);
  EXPECT_EQ(filter->rests, 1);
  EXPECT_NEAR(out.back(), 0.25f, 1e-6f);
}

// The check reads only the exponent field of each output's first frame: every kind of NaN and
// both infinities bring the model to rest; the finite extremes next to them do not.
TEST(NonFiniteState, OnlyNaNAndInfinityInAStateBringTheModelToRest) {
  constexpr float kMax = std::numeric_limits<float>::max();
  const struct {
    float state;
    int rests;
  } cases[] = {{kNaN, 1},
               {-kNaN, 1},
               {std::numeric_limits<float>::signaling_NaN(), 1},
               {kInf, 1},
               {-kInf, 1},
               {kMax, 0},
               {-kMax, 0},
               {std::numeric_limits<float>::denorm_min(), 0},
               {-0.0f, 0}};
  for (const auto& c : cases) {
    PoisonableLeaf* filter = nullptr;
    TestKit::Host host(std::make_unique<Chain>(std::vector<std::pair<std::string, Chain::Factory>>{
        {"Filter", [&] {
           auto leaf = std::make_unique<PoisonableLeaf>();
           filter = leaf.get();
           return leaf;
         }}}));
    std::vector<float> in(64, 0.0f), out(64);
    host.RunMono(in.data(), out.data(), 64);
    filter->Poison(c.state);
    host.RunMono(in.data(), out.data(), 64);
    EXPECT_EQ(filter->rests, c.rests) << c.state;
  }
}

}  // namespace

namespace {

// The block sum a selector reads its model's outputs with, against a sample-by-sample look, on
// blocks of awkward lengths at every start alignment, with one bad sample at every offset (and
// one infinity of each sign together, which add up to a NaN), and over several blocks at once.
TEST(NonFiniteBlockSum, FindsEveryBadSampleAtEveryOffsetLengthAndAlignment) {
  std::vector<float> storage(600);
  for (std::size_t i = 0; i < storage.size(); ++i)
    storage[i] = std::sin(0.37f * float(i)) * (i % 7 == 0 ? 1e-30f : 0.9f);
  for (std::uint32_t frames : {1u, 3u, 4u, 5u, 15u, 16u, 17u, 63u, 64u, 65u, 256u, 257u}) {
    for (std::size_t align = 0; align < 4; ++align) {
      float* block = storage.data() + 8 + align;
      BlockSum clean;
      clean.Add(block, frames);
      ASSERT_TRUE(clean.Finite()) << frames << " frames at " << align;
      for (const float bad : {kNaN, kInf, -kInf}) {
        for (std::uint32_t at = 0; at < frames; ++at) {
          const float kept = block[at];
          block[at] = bad;
          BlockSum one;
          one.Add(block, frames);
          EXPECT_FALSE(one.Finite()) << bad << " at " << at << " of " << frames << ", " << align;
          // The same block after a clean one, as a selector's second output.
          BlockSum two;
          two.Add(storage.data() + 300, 64);
          two.Add(block, frames);
          EXPECT_FALSE(two.Finite()) << bad << " at " << at << " of " << frames << ", second";
          block[at] = kept;
        }
      }
      if (frames >= 2) {
        const float first = block[0], last = block[frames - 1];
        block[0] = kInf;
        block[frames - 1] = -kInf;
        BlockSum both;
        both.Add(block, frames);
        EXPECT_FALSE(both.Finite()) << "both infinities in " << frames;
        block[0] = first;
        block[frames - 1] = last;
      }
    }
  }
}

}  // namespace
