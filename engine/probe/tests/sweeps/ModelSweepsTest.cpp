// Sweeps over every model of every set, as an outside tester runs them through the probe's
// registry: recovery from non-finite samples, impulse responses that die away at every rate and
// knob extreme, a tone at half the rate that dies after loud noise, and gains far outside their
// ranges. Heavy enough to be left to the plain build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/probe/tests/ModelVariants.h"

namespace {

using namespace ModelVariants;

// A guitar-like test signal: a tone with harmonics over a little noise.
Signal Playing(std::size_t frames, float rate, std::uint32_t seed) {
  Signal signal(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const double t = static_cast<double>(n) / rate;
    signal[n] = static_cast<float>(0.3 * std::sin(2 * M_PI * 196.0 * t) +
                                   0.1 * std::sin(2 * M_PI * 588.0 * t) +
                                   0.05 * (static_cast<double>(seed) / 2147483648.0 - 1.0));
  }
  return signal;
}

double Energy(const Signal& s, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t n = from; n < to; ++n) sum += static_cast<double>(s[n]) * s[n];
  return sum;
}

// Burst of NaN, +Inf and -Inf over whole slices, then playing: the output must be finite within
// 100 ms of the burst's end and, 1 s on, sound as a model that heard silence instead of the
// burst to within -80 dB. Silence before the burst, as a phase vocoder's running phases remember
// whatever it played for good.
void ExpectRecovers(const Variant& variant) {
  constexpr float kRate = 44100.0f;
  constexpr std::size_t kBefore = 64 * 8, kBurst = 64 * 3, kAfter = 64 * 724;
  const Signal after = Playing(kAfter, kRate, 11);
  Signal burst(kBefore, 0.0f);
  for (std::size_t n = 0; n < kBurst; ++n)
    burst.push_back(n % 3 == 0   ? std::numeric_limits<float>::quiet_NaN()
                    : n % 3 == 1 ? std::numeric_limits<float>::infinity()
                                 : -std::numeric_limits<float>::infinity());
  burst.insert(burst.end(), after.begin(), after.end());
  Signal quiet(kBefore + kBurst, 0.0f);
  quiet.insert(quiet.end(), after.begin(), after.end());

  auto hurt = Start(variant, kRate);
  auto spared = Start(variant, kRate);
  const std::vector<Signal> heard = Outputs(*hurt, burst);
  const std::vector<Signal> reference = Outputs(*spared, quiet);
  const std::size_t back = kBefore + kBurst;
  const std::size_t settled = back + static_cast<std::size_t>(0.1 * kRate);
  const std::size_t compared = back + static_cast<std::size_t>(1.0 * kRate);
  for (std::size_t c = 0; c < heard.size(); ++c) {
    std::size_t firstBad = heard[c].size();
    for (std::size_t n = settled; n < heard[c].size() && firstBad == heard[c].size(); ++n)
      if (!std::isfinite(heard[c][n])) firstBad = n;
    EXPECT_EQ(firstBad, heard[c].size())
        << variant.name << " output " << c << ": non-finite " << firstBad - back << " frames on";
    Signal difference(heard[c].size());
    for (std::size_t n = compared; n < heard[c].size(); ++n)
      difference[n] = heard[c][n] - reference[c][n];
    const double level = Energy(reference[c], compared, heard[c].size());
    const double error = Energy(difference, compared, heard[c].size());
    EXPECT_LE(error, 1e-8 * std::max(level, 1e-12))
        << variant.name << " output " << c << ": " << 10 * std::log10(error / level)
        << " dB against a model that heard silence";
  }
}

// "Level" 0 passes the input bit for bit, after a burst as before it.
TEST(Recovery, StompDelayAtLevelZeroPassesItsInputAfterABurst) {
  Variant delay = ModelsOf("Stomp").front();
  for (const Variant& candidate : ModelsOf("Stomp"))
    if (candidate.name == "Stomp:Delay") delay = candidate;
  delay.settings.insert(delay.settings.end(),
                        {{"Level", 0.0f}, {"Delay", 120.0f}, {"Feedback", 0.8f}});
  constexpr std::size_t kBurst = 64 * 3;
  Signal input = Playing(64 * 10, 44100.0f, 2);
  input.resize(input.size() + kBurst, std::numeric_limits<float>::quiet_NaN());
  for (std::size_t n = input.size() - kBurst; n < input.size(); n += 2)
    input[n] =
        n % 4 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  const std::size_t back = input.size();
  const Signal after = Playing(64 * 200, 44100.0f, 4);
  input.insert(input.end(), after.begin(), after.end());
  auto runner = Start(delay, 44100.0f);
  const Signal out = Outputs(*runner, input).front();
  for (std::size_t n = 0; n < input.size(); ++n) {
    if (n < back - kBurst || n >= back) {
      ASSERT_EQ(out[n], input[n]) << "frame " << n;
    }
  }
}

class Recovery : public testing::TestWithParam<std::string> {};

TEST_P(Recovery, EveryModelComesBackFromNonFiniteInput) {
  const std::vector<Variant> variants = VariantsOf(GetParam());
  ASSERT_FALSE(variants.empty());
  for (const Variant& variant : variants) ExpectRecovers(variant);
}

INSTANTIATE_TEST_SUITE_P(Sets, Recovery,
                         testing::Values("ToneEq", "Preamp", "PowerAmp", "Stomp", "PostFx",
                                         "Units"));

// Four bad samples at one offset of a 64-frame slice (NaN or an infinity of either sign, by
// turns), silence around them, then playing: at every offset the output is
// finite from 100 ms after the burst's slice on, and its level there within 1 dB of a run that
// heard silence instead. A check that reads only a slice's first frame misses every burst but
// the one at offset 0, and a model whose envelope or recursion kept it stays off for good.
void ExpectRecoversFromBurstsInsideASlice(const Variant& variant) {
  constexpr float kRate = 44100.0f;
  constexpr std::size_t kSlice = 64, kBefore = kSlice * 8, kBad = 4;
  const std::size_t back = kBefore + kSlice;
  const std::size_t settled = back + static_cast<std::size_t>(0.1 * kRate);
  const std::size_t end = back + static_cast<std::size_t>(0.3 * kRate);
  const Signal after = Playing(end - back, kRate, 5);
  Signal quiet(back, 0.0f);
  quiet.insert(quiet.end(), after.begin(), after.end());
  const std::vector<Signal> reference = Outputs(*Start(variant, kRate), quiet);
  const float kinds[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
  for (std::size_t offset = 0; offset + kBad <= kSlice; ++offset) {
    const float bad = kinds[offset % std::size(kinds)];
    Signal input = quiet;
    for (std::size_t n = 0; n < kBad; ++n) input[kBefore + offset + n] = bad;
    const std::vector<Signal> heard = Outputs(*Start(variant, kRate), input);
    for (std::size_t c = 0; c < heard.size(); ++c) {
      std::size_t nonFinite = 0;
      for (std::size_t n = settled; n < end; ++n) nonFinite += !std::isfinite(heard[c][n]);
      ASSERT_EQ(nonFinite, 0u) << variant.name << " output " << c << ", " << bad << " at offset "
                               << offset << ": non-finite frames after 100 ms";
      const double level = Energy(reference[c], settled, end);
      if (level < 1e-12) continue;
      const double ratio = 10 * std::log10(std::max(Energy(heard[c], settled, end), 1e-30) / level);
      ASSERT_LE(std::abs(ratio), 1.0)
          << variant.name << " output " << c << ", " << bad << " at offset " << offset << ": "
          << ratio << " dB against a run that heard silence";
    }
  }
}

class BurstsInsideASlice : public testing::TestWithParam<std::string> {};

TEST_P(BurstsInsideASlice, EveryModelComesBackAtEveryOffset) {
  const std::vector<Variant> variants = VariantsOf(GetParam());
  ASSERT_FALSE(variants.empty());
  for (const Variant& variant : variants) ExpectRecoversFromBurstsInsideASlice(variant);
}

INSTANTIATE_TEST_SUITE_P(Sets, BurstsInsideASlice,
                         testing::Values("ToneEq", "Preamp", "PowerAmp", "Stomp", "PostFx",
                                         "Units"));

// One finite but enormous sample into the pitch shifters: none may answer with a tail of
// non-finite frames (it once gave 1,795 of them, 104 ms at 22,050 Hz).
TEST(Recovery, PitchShiftersTakeOneHugeSampleWithoutANonFiniteTail) {
  std::vector<Variant> shifters;
  for (const char* set : {"Stomp", "PostFx"})
    for (const Variant& variant : ModelsOf(set))
      if (variant.name.find("Pitch") != std::string::npos ||
          variant.name.find("PolyPS") != std::string::npos ||
          variant.name.find("Harmon") != std::string::npos)
        shifters.push_back(variant);
  ASSERT_FALSE(shifters.empty());
  for (const float rate : {22050.0f, 44100.0f}) {
    for (const Variant& variant : shifters) {
      Signal input = Playing(static_cast<std::size_t>(0.2 * rate), rate, 3);
      input[input.size() / 2 + 13] = 1e30f;
      const Signal tail = Playing(static_cast<std::size_t>(0.5 * rate), rate, 9);
      input.insert(input.end(), tail.begin(), tail.end());
      for (const Signal& out : Outputs(*Start(variant, rate), input)) {
        const auto bad =
            std::count_if(out.begin(), out.end(), [](float x) { return !std::isfinite(x); });
        const auto first =
            std::find_if(out.begin(), out.end(), [](float x) { return !std::isfinite(x); });
        EXPECT_EQ(bad, 0) << variant.name << " at " << rate << " Hz, from frame "
                          << (first - out.begin()) << " of " << out.size() << ", the sample at "
                          << input.size() / 2 + 13 - tail.size() / 2;
      }
    }
  }
}

}  // namespace

namespace {

// Every knob of a variant at its minimum or its maximum; the model's choice, its oversampling and
// detail level, its tone-stack choice and its process state stay as the variant sets them.
Variant AtExtreme(const Variant& variant, bool maximum) {
  Variant extreme = variant;
  extreme.name += maximum ? " knobs at maximum" : " knobs at minimum";
  auto runner = Start(variant, 44100.0f);
  auto& selector = dynamic_cast<ModuleSelectorBase&>(runner->Get());
  for (const auto& [name, parameter] : runner->Get().GetParameters()) {
    if (name == selector.ChoiceName() || name == "Oversample" || name == "DSM" ||
        name == "EqModel" || name == "Amp" || name == "Process")
      continue;
    extreme.settings.emplace_back(name,
                                  maximum ? parameter->GetMaximum() : parameter->GetMinimum());
  }
  return extreme;
}

double PeakFrom(const Signal& signal, std::size_t from) {
  double peak = 0.0;
  for (std::size_t n = from; n < signal.size(); ++n)
    peak = std::max(peak, std::fabs(static_cast<double>(signal[n])));
  return peak;
}

constexpr double kMinus120Db = 1e-6;

class ImpulseResponses : public testing::TestWithParam<std::tuple<std::string, float>> {};

TEST_P(ImpulseResponses, DieAwayWithinTwoSecondsAtEveryKnobExtreme) {
  const auto& [set, rate] = GetParam();
  const auto frames = static_cast<std::size_t>(2.0f * rate);
  Signal impulse(frames, 0.0f);
  impulse[0] = 1.0f;
  for (const Variant& variant : VariantsOf(set))
    for (bool maximum : {false, true}) {
      const Variant extreme = AtExtreme(variant, maximum);
      auto runner = Start(extreme, rate);
      for (const Signal& out : Outputs(*runner, impulse))
        EXPECT_LT(PeakFrom(out, frames - frames / 100), kMinus120Db)
            << extreme.name << " at " << rate << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(SetsAndRates, ImpulseResponses,
                         testing::Combine(testing::Values("ToneEq", "Preamp", "PowerAmp"),
                                          testing::Values(22050.0f, 32000.0f, 44100.0f, 48000.0f,
                                                          96000.0f, 192000.0f)));

// A tone at half the rate, left by loud noise in sections whose pole and zero at z = -1 should
// cancel, dies away once the noise stops.
TEST(HalfRateTone, DiesAfterLoudNoise) {
  for (float rate : {22050.0f, 44100.0f})
    for (const auto& [model, knob] : {std::pair<std::string, std::string>{"VoxAC30", "Volume"},
                                      {"MesaDualRectifier", "Gain"}}) {
      Variant variant = ModelsOf("Preamp").front();
      for (const Variant& candidate : ModelsOf("Preamp"))
        if (candidate.name == "Preamp:" + model) variant = candidate;
      variant.settings.emplace_back(knob, 1.0f);
      auto runner = Start(variant, rate);
      const auto seconds = static_cast<std::size_t>(rate);
      Signal input(11 * seconds, 0.0f);
      std::uint32_t seed = 3;
      for (std::size_t n = 0; n < 10 * seconds; ++n) {
        seed = seed * 1664525u + 1013904223u;
        input[n] = static_cast<float>(static_cast<double>(seed) / 2147483648.0 - 1.0);
      }
      for (const Signal& out : Outputs(*runner, input))
        EXPECT_LT(PeakFrom(out, 11 * seconds - seconds / 100), kMinus120Db)
            << variant.name << " " << knob << "=1 at " << rate << " Hz";
    }
}

// Gains set far outside their range act as the range's end; the solid-state clip holds its
// level whatever the drive.
TEST(PowerAmpGains, OutOfRangeGainsActAsTheRangesEnd) {
  const Signal input = Playing(64 * 40, 44100.0f, 9);
  for (const Variant& variant : PowerAmps())
    for (const char* gain : {"GainPre", "GainPost"})
      for (float sign : {1.0f, -1.0f}) {
        Variant outside = variant, end = variant;
        outside.settings.emplace_back(gain, 1000.0f * sign);
        end.settings.emplace_back(gain, 80.0f * sign);
        auto a = Start(outside, 44100.0f);
        auto b = Start(end, 44100.0f);
        const std::vector<Signal> heard = Outputs(*a, input);
        const std::vector<Signal> expected = Outputs(*b, input);
        for (std::size_t c = 0; c < heard.size(); ++c) {
          for (float y : heard[c]) ASSERT_TRUE(std::isfinite(y)) << variant.name << " " << gain;
          EXPECT_EQ(heard[c], expected[c]) << variant.name << " " << gain << "=" << 1000 * sign;
        }
      }
}

TEST(PowerAmpGains, SolidStateClipClampsAtAnyDrive) {
  const float level = AudioEngine::VL2::Application::PowerAmpSolidState::ClipLevel();
  for (double drive : {1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10}) {
    ModuleRunner runner(std::make_unique<AudioEngine::VL2::Application::PowerAmpSolidState>(),
                        44100.0f);
    runner.Set("Volume", 1.0f);
    runner.Set("GainPre", 80.0f);
    Signal input(256);
    for (std::size_t n = 0; n < input.size(); ++n)
      input[n] = static_cast<float>(drive / 1e4 * std::sin(2 * M_PI * 441.0 * n / 44100.0));
    const Signal out = Outputs(runner, input).front();
    for (std::size_t n = 0; n < out.size(); ++n) {
      ASSERT_TRUE(std::isfinite(out[n])) << drive;
      const double driven = static_cast<double>(input[n]) * 1e4;
      if (std::fabs(driven) > 2 * level) {
        EXPECT_EQ(out[n], driven > 0 ? level : -level) << "drive " << drive << " frame " << n;
      }
    }
  }
}

}  // namespace

namespace {

using namespace ModelVariants;

// Host blocks of any length from 1 to 4096 frames: the engine's slicing makes the output the
// same however they cut the signal, bit for bit. Only the ramps some models run slice by slice
// from their defaults (the chorus, flanger and volume smoothers) differ while they last; 1 s on
// they and what they left in delay lines are over.
class HostBlocks : public testing::TestWithParam<std::string> {};

TEST_P(HostBlocks, AnyCutGivesTheSameOutput) {
  constexpr float kRate = 44100.0f;
  const Signal input = Playing(static_cast<std::size_t>(1.5f * kRate), kRate, 21);
  const auto settled = static_cast<std::size_t>(1.0f * kRate);
  for (const Variant& variant : VariantsOf(GetParam())) {
    auto whole = Start(variant, kRate);
    ModuleRunner::Signals inputs;
    for (const std::string& name : whole->InputNames()) inputs[name] = input;
    const ModuleRunner::Signals expected = whole->StreamBlocks(inputs, {4096});
    for (const std::vector<std::uint32_t>& blocks :
         {std::vector<std::uint32_t>{1}, {63, 64, 5, 4096, 17, 2, 3}, {256, 4095}}) {
      auto cut = Start(variant, kRate);
      const ModuleRunner::Signals got = cut->StreamBlocks(inputs, blocks);
      for (const auto& [name, signal] : expected) {
        const Signal& other = got.at(name);
        double worst = 0.0;
        std::size_t differing = 0;
        for (std::size_t n = settled; n < signal.size(); ++n) {
          worst = std::max(worst, std::fabs(static_cast<double>(signal[n]) - other[n]));
          differing += signal[n] != other[n];
        }
        EXPECT_EQ(differing, 0u) << variant.name << " " << name << " blocks of " << blocks.front()
                                 << ", ... differ by up to " << worst;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, HostBlocks,
                         testing::Values("ToneEq", "Preamp", "PowerAmp", "Stomp", "PostFx",
                                         "Units"));

}  // namespace
