/*
 * Checks the half-band resampling blocks one at a time, then the oversampling wrappers built from
 * them. Single modules run in a Bench, which fills a source buffer, sets the frame count, calls
 * Process and copies the "Out" buffer. Whole wrappers run in a TestKit::Host or are initialised
 * against a FixedEnvironment to query rates and frame counts. Filter state carries over between
 * runs of the same bench, so tests that compare or measure signals use a fresh one for each
 * measurement.
 */
#include "engine/framework/MultiRate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "engine/framework/tests/TestKit.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::MultiRate;

// An environment whose answers the test sets.
class FixedEnvironment : public EnvironmentLocal {
 public:
  // The answers come from public fields, so a test can change them after Initialise and see
  // whether a module asks again or kept the old value.
  std::uint32_t MaxSliceSize() override { return maxSlice; }
  std::uint32_t CurrentFrames() override { return frames; }
  float SampleRate() override { return rate; }
  std::uint32_t maxSlice = 64;
  std::uint32_t frames = 64;
  float rate = 44100.0f;
};

// Runs one module on a fixed input through its "In".
template <class M>
struct Bench {
  // The slice limit goes into the environment before Initialise, and the input is connected before
  // ports are resolved and bound, so Run can call Process straight away.
  explicit Bench(std::uint32_t maxSlice) : source(maxSlice, "Src", "") {
    environment.maxSlice = maxSlice;
    module.Initialise(&environment);
    module.ConnectInput("In", &source);
    module.Connect();
    module.ResolvePorts();
    module.BindPorts();
  }
  // The frame count is what the environment reports, not the input length: the padder gets 2
  // samples with 4 frames. The input must fit the source buffer of maxSlice samples, as the copy
  // does not check. Successive calls continue one stream.
  std::vector<float> Run(const std::vector<float>& input, std::uint32_t frames,
                         std::uint32_t outFrames) {
    std::copy(input.begin(), input.end(), source.GetData());
    environment.frames = frames;
    module.Process();
    const float* out = module.FindOutput("Out")->GetData();
    return std::vector<float>(out, out + outFrames);
  }
  // Declared before the module, which is given pointers to the environment and the source, so that
  // both are destroyed after it.
  FixedEnvironment environment;
  OutputBuffered source;
  M module;
};

TEST(HalfBand, CoefficientsAreTheTwoPathValues) {
  EXPECT_EQ(HalfBandCoefficients::kPathA[0][0], 0.236471027f);
  EXPECT_EQ(HalfBandCoefficients::kPathB[0][0], 0.714542150f);
  EXPECT_EQ(HalfBandCoefficients::kPathA[5][5], 0.9620945f);
  EXPECT_EQ(HalfBandCoefficients::kPathB[3][1], 0.6651042f);

  Bench<FilterHalfBand2> bench(64);
  auto* a = static_cast<ModuleStructured*>(bench.module.FindChild("AllPassChainA"));
  auto* b = static_cast<ModuleStructured*>(bench.module.FindChild("AllPassChainB"));
  // Child "0" is the first section of its path, so it must hold the [0][0] entry of that path's
  // table.
  EXPECT_EQ(static_cast<FilterAllPassFloat*>(a->FindChild("0"))->Coefficient(), 0.236471027f);
  EXPECT_EQ(static_cast<FilterAllPassFloat*>(b->FindChild("0"))->Coefficient(), 0.714542150f);
  EXPECT_NE(bench.module.FindParameter("Dummy"), nullptr);
  EXPECT_EQ(bench.module.Info().name, "Two-Path AllPass HalfBand Filter");
}

// The all-pass section against its recursion written out, y[n] = x[n-2] + c (x[n] - y[n-2]) with
// tiny results flushed, bit for bit over slices of every parity (the section takes the even and
// the odd samples two at a time), its history carried across the cuts; zero-stuffed input as an
// up stage feeds it, and a tail that decays into the flush.
TEST(HalfBand, AllPassSectionIsItsRecursionWhateverTheSlices) {
  std::vector<float> input(700);
  for (std::size_t k = 0; k < input.size(); ++k)
    input[k] = k < 500 && k % 2 == 0 ? std::sin(0.37f * static_cast<float>(k)) : 0.0f;
  for (const float c : {0.236471027f, 0.9620945f}) {
    std::vector<float> want(input.size());
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t k = 0; k < input.size(); ++k) {
      // For a single 1 at k = 0 this gives y[0] = c, y[1] = 0 and y[2] = 1 + c (0 - c) = 1 - c².
      float y = x2 + c * (input[k] - y2);
      // The comparison with zero also matches -0 and rewrites it as +0, which matters because the
      // results are compared by bits.
      if (std::fpclassify(y) == FP_SUBNORMAL || y == 0.0f) y = 0.0f;
      want[k] = y;
      // The older value moves on first; updating x1 before x2 would lose a sample of history.
      x2 = x1;
      x1 = input[k];
      y2 = y1;
      y1 = y;
    }
    Bench<FilterAllPassFloat> bench(64);
    bench.module.SetCoefficient(c);
    std::vector<float> got;
    // One round of cuts is 190 samples, so 700 takes three rounds and 130 more, ending in a slice
    // shortened from 63 to 60. Slices start at both even and odd positions.
    const std::uint32_t cuts[] = {1, 64, 3, 2, 63, 17, 40};
    for (std::size_t at = 0, j = 0; at < input.size(); ++j) {
      const auto n =
          static_cast<std::uint32_t>(std::min<std::size_t>(cuts[j % 7], input.size() - at));
      const std::vector<float> slice(input.begin() + static_cast<std::ptrdiff_t>(at),
                                     input.begin() + static_cast<std::ptrdiff_t>(at + n));
      const std::vector<float> out = bench.Run(slice, n, n);
      got.insert(got.end(), out.begin(), out.end());
      at += n;
    }
    for (std::size_t k = 0; k < input.size(); ++k)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(want[k]))
          << c << " at " << k << ": " << got[k] << " against " << want[k];
    // Guards against a comparison that passes on near silence.
    EXPECT_GT(*std::max_element(got.begin(), got.end()), 0.1f) << c;
  }
}

TEST(HalfBand, PaddingDecimatingAndAnIdentityUpStage) {
  Bench<ZeroPadder<2>> padder(64);
  // Each sample is doubled and followed by a zero, so the mean level is kept: 1 becomes 2, 0.
  EXPECT_EQ(padder.Run({1.0f, -1.0f}, 4, 4), (std::vector<float>{2, 0, -2, 0}));
  Bench<Decimator<2>> decimator(64);
  // The output needs room for only half the slice limit, 64 / 2.
  EXPECT_EQ(decimator.module.FindOutput("Out")->GetBuffer()->Size(), 32u);
  EXPECT_EQ(decimator.Run({0, 1, 2, 3, 4, 5, 6, 7}, 8, 4), (std::vector<float>{0, 2, 4, 6}));

  Bench<UpStage> stage(64);
  auto* filter = static_cast<ModuleStructured*>(stage.module.FindChild("Filter"));
  for (const char* path : {"AllPassChainA", "AllPassChainB"})
    static_cast<FilterAllPassFloat*>(
        static_cast<ModuleStructured*>(filter->FindChild(path))->FindChild("0"))
        ->SetCoefficient(1.0f);
  // With c = 1 and a start from rest, each section returns its input: y[0] = x[0], then y[2] =
  // x[0] + x[2] - y[0] = x[2]. The expected values are half the sum of the padded signal 2, 0, 1,
  // 0 and the same signal one sample later.
  EXPECT_EQ(stage.Run({1.0f, 0.5f}, 4, 4), (std::vector<float>{1, 1, 0.5f, 0.5f}));
}

TEST(HalfBand, AStageDividesWhatItsChildrenSee) {
  FixedEnvironment environment;
  environment.maxSlice = 256;
  environment.frames = 128;
  UpStage stage(2);
  stage.Initialise(&environment);
  EXPECT_EQ(stage.CurrentFrames(), 64u);
  EXPECT_EQ(stage.MaxSliceSize(), 128u);
  // The padder's output is the stage's slice; the chain's stages get 2 and 1, 1 and 2.
  UpChain<2> up;
  up.Initialise(&environment);
  // The factor is what remains between a stage's rate and the chain's highest: with 128 frames at
  // the top, the first up stage works on 64 and the last on 128.
  EXPECT_EQ(static_cast<UpStage*>(up.FindChild("0"))->ConverterFactor(), 2);
  EXPECT_EQ(static_cast<UpStage*>(up.FindChild("1"))->ConverterFactor(), 1);
  DownChain<2> down;
  down.Initialise(&environment);
  EXPECT_EQ(static_cast<DownStage*>(down.FindChild("0"))->ConverterFactor(), 1);
  EXPECT_EQ(static_cast<DownStage*>(down.FindChild("1"))->ConverterFactor(), 2);
  EXPECT_EQ(IntegerPower(2.0, 5), 32.0);
}

TEST(HalfBand, TwoSlicesEqualOneOfTwiceTheLengthAndResetKeepsState) {
  std::vector<float> input(128);
  for (std::size_t k = 0; k < input.size(); ++k)
    input[k] = std::sin(0.3f * static_cast<float>(k)) + (k == 3 ? 1.0f : 0.0f);
  Bench<FilterHalfBand2> whole(128), halves(128);
  const std::vector<float> once = whole.Run(input, 128, 128);
  std::vector<float> twice =
      halves.Run(std::vector<float>(input.begin(), input.begin() + 64), 64, 64);
  halves.module.Reset();  // the filter's state survives a reset
  const std::vector<float> second =
      halves.Run(std::vector<float>(input.begin() + 64, input.end()), 64, 64);
  twice.insert(twice.end(), second.begin(), second.end());
  // Equality is exact because both runs do the same arithmetic in the same order. A state cleared
  // by Reset would show from k = 64 on.
  for (std::size_t k = 0; k < once.size(); ++k) ASSERT_EQ(once[k], twice[k]) << k;
}

// Returns the gain in dB as the ratio of output to input energy, so the delay through the filters
// hardly matters. Only the second half of the 8192 samples counts, leaving the first for settling.
// Frequency 0 is fed as a constant 1, since a sine would be all zeros and the ratio 0 / 0.
template <class Traits>
double GainThrough(float frequency, float rate, std::uint32_t block) {
  TestKit::Host host(std::make_unique<ModuleMultiRate<Bypass, Traits>>(), rate);
  const std::size_t n = 8192;
  std::vector<float> input(n);
  for (std::size_t k = 0; k < n; ++k)
    input[k] = frequency == 0.0f ? 1.0f
                                 : static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency *
                                                               static_cast<double>(k) / rate));
  const std::vector<float> output = host.Stream(input, {block});
  double in = 0, out = 0;
  for (std::size_t k = n / 2; k < n; ++k) {
    in += static_cast<double>(input[k]) * input[k];
    out += static_cast<double>(output[k]) * output[k];
  }
  return 10.0 * std::log10(out / in);
}

using FourTimes = ModuleMultiRateTraits<2, 2, 2>;
using TwoTimes = ModuleMultiRateTraits<2, 1, 2>;

TEST(Oversampling, UpThenDownPassesConstantsAndLowSinesAtUnity) {
  for (float rate : {44100.0f, 48000.0f}) {
    EXPECT_NEAR(GainThrough<FourTimes>(0.0f, rate, 64), 0.0, 1e-4);
    EXPECT_NEAR(GainThrough<TwoTimes>(0.0f, rate, 64), 0.0, 1e-4);
    for (float fraction : {0.01f, 0.05f, 0.1f, 0.15f, 0.2f}) {
      // The highest fraction, 0.2 of the outer rate, is 0.1 of the doubled rate, well below the
      // quarter where the half-band filter falls off.
      EXPECT_NEAR(GainThrough<FourTimes>(fraction * rate, rate, 64), 0.0, 0.1) << "4x " << fraction;
      // Blocks of 37 do not divide the stream evenly, so odd block lengths are covered too.
      EXPECT_NEAR(GainThrough<TwoTimes>(fraction * rate, rate, 37), 0.0, 0.1) << "2x " << fraction;
    }
  }
}

TEST(Oversampling, TheWrapperReportsTheInnerRateAndSampleCounts) {
  FixedEnvironment environment;
  environment.rate = 48000.0f;
  environment.frames = 4;
  ModuleMultiRate<TestKit::GainLeaf, ModuleMultiRateTraits<2, 2, 2>> four;
  four.Initialise(&environment);
  auto* inner = static_cast<TestKit::GainLeaf*>(four.FindChild("Module"));
  EXPECT_EQ(inner->SampleRate(), 192000.0f);
  EXPECT_EQ(inner->CurrentFrames(), 16u);
  // Follows the slice limit, 64 * 4, and not the 4 frames currently set.
  EXPECT_EQ(inner->BlockSize(), 256);
  environment.frames = 64;
  // No new Initialise is needed: the count is worked out from the environment at each call.
  EXPECT_EQ(inner->CurrentFrames(), 256u);
  EXPECT_NE(four.FindParameter("Gain"), nullptr);  // the model's parameters under their names

  ModuleMultiRate<TestKit::GainLeaf, ModuleMultiRateTraits<2, 1, 2>> two;
  two.Initialise(&environment);
  EXPECT_EQ(two.SampleRate(), 96000.0f);
  EXPECT_EQ(static_cast<ModuleBasic*>(two.FindChild("Module"))->CurrentFrames(), 128u);

  // Building again replaces the children rather than adding more.
  four.BuildChildren();
  // Initialise had already built the children, so appending would give 6.
  EXPECT_EQ(four.GetChildren().Count(), 3u);
  EXPECT_EQ(four.GetChildren().Back()->GetName(), "Decimator");
}

TEST(Oversampling, TheOversampleChoiceKeepsParametersAcrossTheSwitch) {
  using Choice =
      VL2::Application::ModuleOversampled<TestKit::GainLeaf, ModuleMultiRateTraits<2, 2, 2>>;
  TestKit::Host host(std::make_unique<Choice>());
  auto& choice = static_cast<Choice&>(host.Root());
  // Set while oversampling is off, so the later read shows that the value survives the switch.
  choice.SetParameter("Gain", 2.0f);
  EXPECT_TRUE(ParameterBase::IsState(choice.FindParameter("Oversample"), "Off"));
  choice.SetParameter("Oversample", 1.0f);
  EXPECT_TRUE(ParameterBase::IsState(choice.FindParameter("Oversample"), "On"));
  EXPECT_EQ(choice.FindParameter("Gain")->GetValue(), 2.0f);
  const std::vector<float> out = host.Stream(std::vector<float>(4096, 1.0f), {64});
  // Only the last sample is checked, after the filters have settled on the constant: 1 times the
  // gain of 2.
  EXPECT_NEAR(out.back(), 2.0f, 1e-4f);
}

}  // namespace

namespace {
// Gain of the bare filter in dB at a fraction of its own rate. The sine's phase runs on across the
// 64 blocks through block * 64 + k, so no jumps add other frequencies.
double HalfBandGain(float fraction) {
  Bench<FilterHalfBand2> bench(64);
  double in = 0, out = 0;
  for (int block = 0; block < 64; ++block) {
    std::vector<float> x(64);
    for (int k = 0; k < 64; ++k)
      x[static_cast<std::size_t>(k)] =
          static_cast<float>(std::sin(2.0 * std::numbers::pi * fraction * (block * 64 + k)));
    const std::vector<float> y = bench.Run(x, 64, 64);
    // Skipped after Run, not before, because the first 32 blocks must still pass through the
    // filter to settle its state.
    if (block < 32) continue;
    for (int k = 0; k < 64; ++k) {
      in += x[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(k)];
      out += y[static_cast<std::size_t>(k)] * y[static_cast<std::size_t>(k)];
    }
  }
  return 10.0 * std::log10(out / in);
}
TEST(HalfBand, PassesBelowAQuarterOfItsRateAndStopsAbove) {
  for (float fraction : {0.05f, 0.1f, 0.2f})
    EXPECT_NEAR(HalfBandGain(fraction), 0.0, 0.01) << fraction;
  // Here the two paths are equally strong and 90 degrees apart, so half their sum has magnitude
  // 0.7071, and 20 log10(0.7071) = -3.01.
  EXPECT_NEAR(HalfBandGain(0.25f), -3.01, 0.01);  // power-complementary halves meet at -3 dB
  for (float fraction : {0.3f, 0.35f, 0.4f, 0.45f})
    EXPECT_LT(HalfBandGain(fraction), -35.0) << fraction;
}
}  // namespace
