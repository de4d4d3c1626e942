/*
 * Checks the pitch detector, which runs four analyzers of halving frame size and reports a period
 * in samples, a frequency and whether the pitch is valid. Tests feed it sines, silence and noise,
 * mostly in slices of 64, and read the results between or after the calls. Others give it bad
 * rates, bad input and a failing transform, which must leave its results usable.
 */
#include "engine/models/stomps/PitchDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/dsp/Kernels.h"

namespace {

using AudioEngine::VL2::MultiPDWrapper;
using AudioEngine::VL2::MultiPitchDetector;

std::vector<float> PitchSine(double hz, double rate, int frames, double amplitude) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate));
  return x;
}

TEST(PitchDetector, RateChoosesTheAnalyzerSetAndRefusesNonsense) {
  MultiPitchDetector detector;
  struct Case {
    float rate;
    int sizes[4];
  };
  // 48000 still belongs to the smaller set; a rate just above it, 48001, already takes the larger
  // one.
  for (const Case& c :
       {Case{96000, {4096, 2048, 1024, 512}}, Case{48000, {2048, 1024, 512, 256}},
        Case{44100, {2048, 1024, 512, 256}}, Case{48001, {4096, 2048, 1024, 512}}}) {
    detector.SetSampleRate(c.rate);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(detector.Analyzer(k).Size(), c.sizes[k]) << c.rate << " " << k;
      EXPECT_EQ(detector.Analyzer(k).Hop(), c.sizes[k] / 2);
    }
    // Before any audio the period is 2 * rate / 65 samples, about 1357 at 44100, which is the
    // period of 32.5 Hz.
    EXPECT_FLOAT_EQ(detector.GetPeriod(), 2.0f * c.rate / 65.0f);
  }
  // The stored rate again keeps the analyzers' results; 0, negative and NaN change nothing.
  detector.SetSampleRate(44100.0f);
  const auto sine = PitchSine(220.0, 44100.0, 8192, 0.5);
  detector.Process(sine.data(), 8192);
  const float lag = detector.Analyzer(0).Lag();
  ASSERT_NE(lag, 2.0f);
  // A repeated rate must not reset the analyzers, and the refused ones must leave both the rate
  // and the lag as they were.
  for (float rate : {44100.0f, 0.0f, -48000.0f, std::numeric_limits<float>::quiet_NaN()}) {
    detector.SetSampleRate(rate);
    EXPECT_EQ(detector.SampleRate(), 44100.0f);
    EXPECT_EQ(detector.Analyzer(0).Lag(), lag);
  }
}

TEST(PitchDetector, SilenceIsNoPitchAtAnyRate) {
  for (float rate : {44100.0f, 96000.0f}) {
    MultiPDWrapper detector;
    detector.SetSampleRate(rate);
    std::vector<float> silence(64, 0.0f);
    for (int k = 0; k < 2000; ++k) detector.Analyse(silence.data(), 64);
    EXPECT_FALSE(detector.IsPitchValid());
    // With no pitch found the frequency stays at the starting 32.5 Hz at either rate, so callers
    // must ask IsPitchValid before using it.
    EXPECT_FLOAT_EQ(detector.GetFrequency(), 32.5f);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(detector.Detector().Analyzer(k).Level(), 1e-6f);
  }
}

// A -6 dBFS sine after silence: valid within 2048 samples of its onset and within 1 % of its
// frequency, then held there, for the guitar's range at two rates.
TEST(PitchDetector, SinesAreFoundQuicklyAndWithinOnePercent) {
  for (double rate : {44100.0, 96000.0}) {
    for (double hz : {82.41, 110.0, 146.83, 196.0, 220.0, 329.63, 440.0, 659.26, 1000.0}) {
      MultiPDWrapper detector;
      detector.SetSampleRate(static_cast<float>(rate));
      std::vector<float> silence(64, 0.0f);
      // 6400 frames of silence, more than the longest frame of 4096, so the sine's onset meets
      // frames full of zeros.
      for (int k = 0; k < 100; ++k) detector.Analyse(silence.data(), 64);
      const auto sine = PitchSine(hz, rate, static_cast<int>(rate), 0.5);
      int validAt = -1;
      for (int offset = 0; offset + 64 <= static_cast<int>(sine.size()); offset += 64) {
        detector.Analyse(sine.data() + offset, 64);
        // Keeps only the first valid slice, counted to its end, since the result is read after the
        // whole slice has gone in.
        if (validAt < 0 && detector.IsPitchValid()) validAt = offset + 64;
      }
      // Lower notes need the longest frame filled: 2048 samples at 44.1 kHz, 4096 above 48 kHz.
      const int allowed = rate > 48000.0 && hz < 130.0 ? 4096 : 2048;
      // Needed beside the upper limit: a pitch that is not found leaves -1, which would pass that
      // check.
      EXPECT_GE(validAt, 0) << rate << " " << hz;
      EXPECT_LE(validAt, allowed) << rate << " " << hz;
      // Read after a full second of sine, so a pitch that was found early and then lost fails
      // here.
      EXPECT_TRUE(detector.IsPitchValid()) << rate << " " << hz;
      EXPECT_NEAR(detector.GetFrequency(), hz, 0.01 * hz) << rate << " " << hz;
    }
  }
}

struct PitchSinkRecord {
  std::vector<std::string> texts;
};
void PitchRecordText(const char* text, void* context) {
  static_cast<PitchSinkRecord*>(context)->texts.emplace_back(text);
}

// Fails every transform, as a broken descriptor would.
class PitchFailingDft : public dsp::RealDft {
 public:
  using dsp::RealDft::RealDft;
  dsp::DftStatus Forward(float*) override { return dsp::DftStatus::kComputeFailed; }
  dsp::DftStatus Backward(float*) override { return dsp::DftStatus::kComputeFailed; }
};

TEST(PitchDetector, FailingTransformIsToldOnceAndProcessingGoesOn) {
  PitchSinkRecord record;
  // The sink is global and keeps a pointer to the local record, so it has to be taken out before
  // the test returns. The checks in between are EXPECTs, which do not return early and skip that.
  utils::SetDebugSink(&PitchRecordText, &record);
  {
    MultiPDWrapper detector([](int n) -> std::unique_ptr<dsp::RealDft> {
      return std::make_unique<PitchFailingDft>(n);
    });
    const auto sine = PitchSine(220.0, 44100.0, 44100, 0.5);
    // 689 slices run through the failing transform, yet one message is expected in all.
    for (int offset = 0; offset + 64 <= 44100; offset += 64)
      detector.Analyse(sine.data() + offset, 64);
    EXPECT_TRUE(std::isfinite(detector.GetPeriod()));
  }
  utils::SetDebugSink(nullptr, nullptr);
  EXPECT_EQ(record.texts, std::vector<std::string>{"FAIL: FFT compute\n"});
}

TEST(PitchDetector, LongBlocksNegativeCountsAndNullInputAreSafe) {
  MultiPDWrapper whole, sliced;
  const auto sine = PitchSine(196.0, 44100.0, 8192 * 3, 0.5);
  // Blocks longer than the 4096-frame buffers go in pieces, to the same results.
  for (int k = 0; k < 3; ++k) whole.Analyse(sine.data() + 8192 * k, 8192);
  for (int k = 0; k < 6; ++k) sliced.Analyse(sine.data() + 4096 * k, 4096);
  // Exact equality is meant: 8192 frames at once must be cut just as two calls of 4096 are.
  EXPECT_EQ(whole.GetPeriod(), sliced.GetPeriod());
  EXPECT_TRUE(whole.IsPitchValid());
  const float period = whole.GetPeriod();
  whole.Analyse(sine.data(), -64);
  whole.Analyse(nullptr, 64);
  EXPECT_EQ(whole.GetPeriod(), period);
}

TEST(PitchDetector, NoiseKeepsThePeriodFinite) {
  MultiPDWrapper detector;
  std::vector<float> noise(441000);
  uint32_t state = 1;
  for (float& x : noise) {
    // Unsigned arithmetic wraps, so the same noise comes on each run. The top 24 bits fit a float
    // exactly and are scaled to -1 up to just below 1.
    state = state * 1664525u + 1013904223u;
    x = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
  }
  // Takes whole slices only; the last 40 of the 441000 samples are left out.
  for (size_t offset = 0; offset + 64 <= noise.size(); offset += 64) {
    detector.Analyse(noise.data() + offset, 64);
    ASSERT_TRUE(std::isfinite(detector.GetPeriod()) && detector.GetPeriod() > 0.0f) << offset;
  }
}

}  // namespace
