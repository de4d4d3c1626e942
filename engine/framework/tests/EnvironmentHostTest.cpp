/*
 * Drives a host that cuts audio blocks of arbitrary length into slices for a processing graph, and
 * checks both the cutting and the states that mute and fade its output. A slice has at most 64
 * frames, in steps of 4; what doesn't fit waits in an input or output carry, and the two together
 * hold four frames, which is the constant delay from input to output. The second half covers the
 * states a host passes through: fading out, idle, settling, fading in, normal. Inputs of ones are
 * common there, so that an output sample shows the gain itself.
 */
#include "engine/framework/EnvironmentHost.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <random>

#include "engine/framework/tests/TestKit.h"

namespace {

using namespace AudioEngine;
using TestKit::Host;

std::unique_ptr<Host> PassThroughHost(float rate = 44100.0f) {
  return std::make_unique<Host>(std::make_unique<TestKit::GainLeaf>(), rate);
}

TEST(Slicing, TheRuleGivesTheWorkedCases) {
  struct Case {
    std::uint32_t e, r, slice, consumed;
  };
  // The carry afterwards is e + consumed - slice. A carry below four is filled up first: for 2 and
  // 130, two frames go to the carry and 64 to the slice, 66 in all. For 2 and 3, one frame is left
  // after the fill, too few for a slice, so none runs. With a full carry and 2 frames, a slice of
  // 4 runs and the 2 refill the carry.
  const Case cases[] = {
      {4, 256, 64, 64}, {4, 100, 64, 64}, {4, 36, 36, 36}, {4, 2, 4, 2}, {2, 130, 64, 66},
      {4, 64, 64, 64},  {4, 1, 4, 1},     {4, 3, 4, 3},     {4, 6, 4, 4}, {4, 2, 4, 2},
      {1, 7, 4, 7},     {2, 3, 0, 2},     {3, 1, 0, 1},     {4, 67, 64, 64}, {4, 68, 64, 64},
  };
  for (const Case& c : cases) {
    const SliceDecision d = DecideSlice(c.e, c.r, 64);
    EXPECT_EQ(d.slice, c.slice) << c.e << "," << c.r;
    EXPECT_EQ(d.consumed, c.consumed) << c.e << "," << c.r;
  }
}

TEST(Slicing, HostBlocksRunAsSlicesWithTheirCarries) {
  using Blocks = std::vector<std::uint32_t>;
  struct Case {
    Blocks blocks;
    Blocks slices;
    std::uint32_t inputCarry, outputCarry;
  };
  // In {130}, two full slices leave 2 frames; a slice of 4 serves them, so 2 of its frames wait at
  // the output and 2 new ones at the input. In each row the two carries add up to 4.
  const Case cases[] = {
      {{256}, {64, 64, 64, 64}, 4, 0},
      {{100}, {64, 36}, 4, 0},
      {{130}, {64, 64, 4}, 2, 2},
      {{130, 130}, {64, 64, 4, 64, 64}, 4, 0},
      {{1}, {4}, 1, 3},
      {{3}, {4}, 3, 1},
      {{6}, {4, 4}, 2, 2},
      {{1, 7}, {4, 4}, 4, 0},
      {{0}, {}, 4, 0},
      {{130, 3}, {64, 64, 4, 0, 4}, 1, 3},
      // Blocks shorter than the carry can make a slice of: passed through the carries.
      {{1, 1}, {4}, 2, 2},
      {{1, 1, 1}, {4}, 3, 1},
      {{1, 1, 1, 1}, {4, 0}, 4, 0},
      {{1, 2}, {4}, 3, 1},
  };
  for (const Case& c : cases) {
    auto host = PassThroughHost();
    std::vector<float> input(1000, 0.25f);
    std::size_t at = 0;
    for (std::uint32_t n : c.blocks) {
      std::vector<float> out(n);
      host->RunMono(input.data() + at, out.data(), n);
      at += n;
    }
    EXPECT_EQ(host->sliceLengths, c.slices) << ::testing::PrintToString(c.blocks);
    EXPECT_EQ(host->InputCarry(), c.inputCarry) << ::testing::PrintToString(c.blocks);
    EXPECT_EQ(host->OutputCarry(), c.outputCarry) << ::testing::PrintToString(c.blocks);
  }
}

TEST(Slicing, LatencyIsExactlyFourFramesForAnyBlocking) {
  const std::vector<std::vector<std::uint32_t>> blockings = {
      {256}, {1}, {2}, {3}, {7}, {130}, {1, 1, 2, 1, 3, 64, 5}, {63, 1, 2}, {4096}};
  for (const auto& blocks : blockings) {
    for (std::size_t impulseAt : {0u, 5u, 63u, 64u, 131u}) {
      auto host = PassThroughHost();
      std::vector<float> input(600, 0.0f);
      input[impulseAt] = 1.0f;
      const std::vector<float> output = host->Stream(input, blocks);
      for (std::size_t k = 0; k < output.size(); ++k)
        ASSERT_EQ(output[k], k == impulseAt + 4 ? 1.0f : 0.0f)
            << "frame " << k << " impulse " << impulseAt << " blocks " << ::testing::PrintToString(blocks);
    }
  }
}

TEST(Slicing, AnyCutOfTheStreamGivesTheSameAudio) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> input(2000);
  for (float& s : input) s = sample(random);

  // A stateful leaf: the reference is its plain loop over the input delayed by 4 frames.
  std::vector<float> reference(input.size());
  float state = 0.0f;
  for (std::size_t k = 0; k < input.size(); ++k) {
    const float x = k >= 4 ? input[k - 4] : 0.0f;
    reference[k] = state += 0.25f * (x - state);
  }

  // A new host for each run: the leaf's state and the carries must not leak from one blocking into
  // the next.
  auto run = [&](const std::vector<std::uint32_t>& blocks) {
    Host host(std::make_unique<TestKit::OnePoleLeaf>());
    return host.Stream(input, blocks);
  };
  EXPECT_EQ(run({2000}), reference);
  for (std::uint32_t n : {1u, 2u, 3u, 5u, 63u, 64u, 65u, 130u, 256u})
    EXPECT_EQ(run({n, n}), run({2 * n})) << n;
  std::uniform_int_distribution<std::uint32_t> size(1, 200);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<std::uint32_t> blocks(40);
    // Odd trials use blocks of 1 to 5 frames, around the carry's size. Forty of them come to at
    // most 200 frames, yet the result is compared with all 2000, so Stream has to go on past the
    // end of the list.
    for (auto& b : blocks) b = trial % 2 ? size(random) % 5 + 1 : size(random);
    EXPECT_EQ(run(blocks), reference) << ::testing::PrintToString(blocks);
  }
}

TEST(Slicing, TheFirstFramesProcessedAreTheInitialCarry) {
  Host host(std::make_unique<TestKit::RecorderLeaf>());
  const std::vector<float> input(64, 1.0f);
  host.Stream(input, {64});
  auto& recorder = static_cast<TestKit::RecorderLeaf&>(host.Root());
  ASSERT_FALSE(recorder.slices.empty());
  const std::vector<float>& first = recorder.slices.front();
  ASSERT_EQ(first.size(), 64u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(first[k], 0.0f);
  EXPECT_EQ(first[4], 1.0f);
}

TEST(Slicing, NewPadsAreFourZeroedBuffersOfTwiceTheSlice) {
  EnvironmentHost<64, 4>::BufferPadType pads;
  ASSERT_EQ(pads.pads.size(), 4u);
  EXPECT_EQ(pads.filled, 0u);
  for (const auto& pad : pads.pads) {
    ASSERT_EQ(pad.Size(), 128u);
    for (std::uint32_t k = 0; k < 128; ++k) ASSERT_EQ(pad.Data()[k], 0.0f);
  }
  // A host buffer viewing a pad leaves the samples to the pad.
  {
    // The view borrows the pad's memory. The inner scope ends its life before the last write, so a
    // destructor that freed the memory would show there.
    EnvironmentHostDetails::HostBuffer<AudioContainers::BufferSampleTraits> view;
    view.View(pads.pads[0].Data(), 64);
    view.Release();
    EXPECT_EQ(view.Data(), pads.pads[0].Data());
  }
  pads.pads[0].Data()[127] = 1.0f;  // still owned and alive (AddressSanitizer)
}

// ---- transactional states ----

struct RateCase {
  // 64 frames at 44100 Hz last 1.451 ms: 13 slices come to 18.87 ms and 14 to 20.32, so the
  // fourteenth is the first past 20 ms. The fade step there is 1000 / 882000 = 1 / 882, hence 882
  // frames.
  float rate;
  int quietSlices;  // slices of 64 frames until the quiet time is over
  int fadeFrames;   // frames of a full fade (single-precision steps of 1000 / (rate x 20))
};
// At 48000 Hz 15 slices add up to just over the threshold and 960 steps leave a rounding rest.
const RateCase kRates[] = {{44100.0f, 14, 882}, {48000.0f, 15, 961}};

std::vector<float> Ones(std::size_t n) { return std::vector<float>(n, 1.0f); }

TEST(HostStates, IdleIsSilentAndLeavesTheGraphAlone) {
  auto host = PassThroughHost();
  // Runs once in the normal state, so that the carry holds ones; otherwise the zeros checked below
  // could be the initial ones.
  host->Stream(Ones(64), {64});
  host->SetState(kHostIdle);
  host->sliceLengths.clear();
  const std::vector<float> out = host->Stream(Ones(130), {130});
  EXPECT_TRUE(host->sliceLengths.empty());
  for (float s : out) ASSERT_EQ(s, 0.0f);
  for (std::uint32_t k = 0; k < host->InputCarry(); ++k)
    EXPECT_EQ(host->InputPads().pads[0].Data()[k], 0.0f);
  EXPECT_EQ(host->InputCarry() + host->OutputCarry(), 4u);
}

TEST(HostStates, SettlingProcessesZeroInputAndStaysSilent) {
  Host host(std::make_unique<TestKit::RecorderLeaf>());
  host.SetState(kHostSettling);
  const std::vector<float> out = host.Stream(Ones(256), {256});
  auto& recorder = static_cast<TestKit::RecorderLeaf&>(host.Root());
  EXPECT_EQ(recorder.slices.size(), 4u);
  for (const auto& slice : recorder.slices)
    for (float s : slice) ASSERT_EQ(s, 0.0f);
  for (float s : out) ASSERT_EQ(s, 0.0f);
}

TEST(HostStates, QuietTimeEndsInTheRightSlice) {
  for (const RateCase& rate : kRates) {
    for (std::uint32_t state : {kHostIdle, kHostSettling}) {
      auto host = PassThroughHost(rate.rate);
      host->SetState(state);
      int slices = 0;
      std::vector<float> in(64, 0.0f), out(64);
      while (host->GetState() == state && slices < 100) {
        host->RunMono(in.data(), out.data(), 64);
        ++slices;
      }
      EXPECT_EQ(slices, rate.quietSlices) << rate.rate << " state " << state;
      EXPECT_EQ(host->GetState(), kHostFadingIn);
      EXPECT_EQ(host->Elapsed(), 0.0f);
    }
  }
}

TEST(HostStates, FadeOutSpansTwentyMillisecondsAcrossBlocks) {
  for (const RateCase& rate : kRates) {
    auto host = PassThroughHost(rate.rate);
    host->Stream(Ones(64), {64});
    host->SetState(kHostFadingOut);
    const float step = 1000.0f / (rate.rate * 20.0f);
    std::vector<float> in(512, 1.0f), out(512);
    host->RunMono(in.data(), out.data(), 512);
    EXPECT_EQ(host->GetState(), kHostFadingOut);  // 512 frames are not enough
    // The gain is applied before it is lowered, so frame 0 keeps 1.0 and frame 100 has 100 steps
    // behind it: 1 - 100 / 882 = 0.887 at 44100 Hz.
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_NEAR(out[100], 1.0f - 100 * step, 1e-5f);
    EXPECT_NEAR(host->FadeOutGain(), 1.0f - 512 * step, 1e-5f);

    // Then frame by frame: the fade ends on its last frame.
    int frames = 512;
    while (host->GetState() == kHostFadingOut && frames < 5000) {
      // One-frame blocks show the exact frame of the change: slices still come in fours, but the
      // fade advances by delivered frames.
      host->RunMono(in.data(), out.data(), 1);
      ++frames;
    }
    EXPECT_EQ(frames, rate.fadeFrames) << rate.rate;
    EXPECT_EQ(host->GetState(), kHostIdle);
    EXPECT_EQ(host->FadeOutGain(), 1.0f);
  }
}

TEST(HostStates, FadeOutGainsFollowTheFrameRecursionOnAnyHostBuffer) {
  // A host buffer one float off alignment, and a block longer than the fade's run of gains.
  auto host = PassThroughHost(44100.0f);
  host->Stream(Ones(64), {64});
  host->SetState(kHostFadingOut);
  const float step = 1000.0f / (44100.0f * 20.0f);
  std::vector<float> in(601, 1.0f), out(601);
  host->RunMono(in.data() + 1, out.data() + 1, 600);
  // Repeats the subtraction frame by frame, as 1 - k * step could round differently and fail the
  // exact comparison. After 600 of 882 frames the gain is about 0.32, so the fade is still running
  // and the stored gain is that of the next frame.
  float g = 1.0f;
  for (int k = 0; k < 600; ++k) {
    ASSERT_EQ(out[static_cast<std::size_t>(k) + 1], g) << k;
    g = std::max(g - step, 0.0f);
  }
  EXPECT_EQ(host->FadeOutGain(), g);
}

TEST(HostStates, FadeInRampsOutputAndRestartsTheInputRampEverySlice) {
  for (const RateCase& rate : kRates) {
    Host host(std::make_unique<TestKit::RecorderLeaf>(), rate.rate);
    // Replaces the four initial zeros in the carry by ones; left there, they would hide the start
    // of the input ramp.
    host.Stream(Ones(64), {64});
    auto& recorder = static_cast<TestKit::RecorderLeaf&>(host.Root());
    recorder.slices.clear();
    host.SetState(kHostFadingIn);
    const std::vector<float> out = host.Stream(Ones(128), {128});
    ASSERT_EQ(recorder.slices.size(), 2u);
    EXPECT_EQ(recorder.slices[0], recorder.slices[1]);  // both start from the stored gain
    EXPECT_EQ(recorder.slices[0][0], 0.0f);
    const float step = 1000.0f / (rate.rate * 20.0f);
    EXPECT_NEAR(recorder.slices[0][10], 10 * step, 1e-6f);
    EXPECT_EQ(out[0], 0.0f);
    // The stored gain has moved by the whole block, 128 / 882 = 0.145 at 44100 Hz, though both
    // slices began at 0.
    EXPECT_NEAR(host.FadeInGain(), 128 * step, 1e-5f);

    int frames = 128;
    std::vector<float> in(1, 1.0f), one(1);
    while (host.GetState() == kHostFadingIn && frames < 5000) {
      host.RunMono(in.data(), one.data(), 1);
      ++frames;
    }
    EXPECT_EQ(frames, rate.fadeFrames) << rate.rate;
    EXPECT_EQ(host.GetState(), kHostNormal);
    EXPECT_EQ(host.FadeInGain(), 0.0f);
  }
}

TEST(HostStates, AFullTransactionCycleReturnsToTheGraphsOutput) {
  auto host = PassThroughHost();
  host->SetState(kHostFadingOut);
  std::vector<float> in(256, 1.0f), out(256);
  int blocks = 0;
  std::vector<std::uint32_t> seen;
  while (blocks < 100) {
    host->RunMono(in.data(), out.data(), 256);
    ++blocks;
    // The state is recorded before it is changed by hand, so idle appears in the list. Left alone,
    // idle would go straight to fading in after its quiet time; the switch adds the settling
    // phase.
    if (seen.empty() || seen.back() != host->GetState()) seen.push_back(host->GetState());
    if (host->GetState() == kHostIdle) host->SetState(kHostSettling);
    if (host->GetState() == kHostNormal) break;
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{kHostFadingOut, kHostIdle, kHostSettling, kHostFadingIn,
                                             kHostNormal}));
  host->RunMono(in.data(), out.data(), 256);
  for (float s : out) ASSERT_EQ(s, 1.0f);
}

TEST(HostStates, EngineEnvironmentAnswers) {
  ProcessGraphRecord graph;
  graph.modules.push_back({"Gain", "Input"});
  class Bare : public Vosk::VL2SPM::Engine::EnvironmentVL2 {
   public:
    using EnvironmentVL2::EnvironmentVL2;
    void ProcessSlice() override {}
    std::uint32_t InputCount() override { return 0; }
    std::uint32_t OutputCount() override { return 0; }
    float* OutputData(std::uint32_t) override { return nullptr; }
  } environment(graph);
  EXPECT_EQ(environment.SampleRate(), 44100.0f);
  EXPECT_EQ(environment.SliceStep(), 4u);
  EXPECT_EQ(environment.MaxSliceSize(), 64u);
  EXPECT_EQ(environment.OutputPolicy(nullptr), 0);
  EXPECT_EQ(environment.GetState(), kHostNormal);
  EXPECT_EQ(environment.GetProcessGraph().modules.at(0).name, "Input");
  // NaN and negative rates are ignored and the last valid one stays. NaN fails each ordered
  // comparison, so a test for rate <= 0 would not stop it.
  environment.SetSampleRateValue(std::nanf(""));
  environment.SetSampleRateValue(-1.0f);
  EXPECT_EQ(environment.SampleRate(), 44100.0f);
  environment.SetSampleRateValue(48000.0f);
  EXPECT_EQ(environment.SampleRate(), 48000.0f);
  // Before the first block the input carry counts as full, with four frames, and the output carry
  // as empty; this sets up the four-frame delay.
  EXPECT_EQ(environment.InputCarry(), 4u);
  EXPECT_EQ(environment.OutputCarry(), 0u);
  EXPECT_EQ(environment.FadeOutGain(), 1.0f);
}

}  // namespace
