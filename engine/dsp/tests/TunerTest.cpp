#include "engine/dsp/TunerEngine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "engine/dsp/tests/TestSignals.h"

namespace {

TEST(NoteFromFrequencyTest, NotesOctavesAndCents) {
  struct Case {
    float hz;
    int note, octave, cents;
  } cases[] = {
      {440.0f, 9, 3, 0},  {466.16f, 10, 3, 0}, {220.0f, 9, 2, 0},
      {445.0f, 9, 3, 19}, {435.0f, 9, 3, -19}, {261.63f, 0, 3, 0},
      {82.41f, 4, 1, 0},  {329.63f, 4, 3, 0},  {0.0f, 0, -5, -37},  // below 1 Hz counts as 1 Hz
  };
  for (const Case& c : cases) {
    int note = -1, octave = -1, cents = -1;
    dsp::TunerEngine::NoteFromFrequency(c.hz, 440.0f, &note, &octave, &cents);
    EXPECT_EQ(note, c.note) << c.hz;
    EXPECT_EQ(octave, c.octave) << c.hz;
    EXPECT_EQ(cents, c.cents) << c.hz;
  }
  int note, octave, cents;
  dsp::TunerEngine::NoteFromFrequency(432.0f, 432.0f, &note, &octave, &cents);
  EXPECT_EQ(note, 9);
  EXPECT_EQ(cents, 0);
}

TEST(TunerDetectorTest, FrameSizesAndClarityConstantsPerRate) {
  struct Case {
    float rate;
    int frame;
    float a, b;
  } cases[] = {
      {44100, 4096, 15, 42}, {48000, 4096, 15, 42}, {88200, 8192, 18, 40}, {96000, 8192, 20, 45}};
  for (const Case& c : cases) {
    dsp::TunerDetector d;
    d.SetSampleRate(c.rate);
    EXPECT_EQ(d.FrameSize(), c.frame) << c.rate;
    EXPECT_EQ(d.ClarityA(), c.a) << c.rate;
    EXPECT_EQ(d.ClarityB(), c.b) << c.rate;
  }
}

TEST(PeriodTrackerTest, CrossingPositionOnTheCubic) {
  // Straight line through the four points: the crossing is where the line is zero.
  EXPECT_NEAR(dsp::PeriodTracker::CrossingPosition(-3, -1, 1, 3), 0.5, 1e-6);
  EXPECT_NEAR(dsp::PeriodTracker::CrossingPosition(-1.5f, -0.5f, 0.5f, 1.5f), 0.5, 1e-6);
  EXPECT_NEAR(dsp::PeriodTracker::CrossingPosition(-5, -1, 3, 7), 0.25, 1e-6);
  // A sampled sine: the cubic finds the true crossing closely.
  const double w = 2 * std::numbers::pi / 50.0, t0 = 0.37;
  auto y = [&](double k) { return static_cast<float>(std::sin(w * (k - t0))); };
  EXPECT_NEAR(dsp::PeriodTracker::CrossingPosition(y(-1), y(0), y(1), y(2)), t0, 1e-3);
  // Falling crossings too; the result stays in [0, 1].
  const float t = dsp::PeriodTracker::CrossingPosition(2, 1, -1, -2);
  EXPECT_GE(t, 0.0f);
  EXPECT_LE(t, 1.0f);
  EXPECT_NEAR(t, 0.5, 1e-6);
}

TEST(PeriodTrackerTest, TracksASinePeriod) {
  dsp::PeriodTracker tracker;
  const double period = 100.3;
  tracker.Start(100.0f);
  const auto s = testsig::Sine(44100 / period, 44100, 20000, 0.5);
  for (int i = 0; i < 20000; i += 64) {
    tracker.SetExpected(100.0f);
    tracker.Process(s.data() + i, std::min(64, 20000 - i));
  }
  EXPECT_NEAR(tracker.Result(), period, 0.05);
}

struct TuneCase {
  float rate;
  float hz;
  int note, octave;
};

class TunerSineTest : public ::testing::TestWithParam<TuneCase> {};

TEST_P(TunerSineTest, ReportsTheNoteOnlyAfterTheDelay) {
  const TuneCase c = GetParam();
  dsp::TunerEngine tuner;
  tuner.SetSampleRate(c.rate);
  const int total = static_cast<int>(c.rate * 2.0f);
  const auto in = testsig::Sine(c.hz, c.rate, total, 0.3);
  std::vector<float> out(64);
  int firstValid = -1;
  dsp::TunerResult r;
  int startedAt = -1;
  for (int i = 0; i + 64 <= total; i += 64) {
    const bool wasTracking = tuner.Detector().Tracking();
    tuner.Process(out.data(), in.data() + i, 64);
    if (!wasTracking && tuner.Detector().Tracking() && startedAt < 0) startedAt = i;
    for (int k = 0; k < 64; ++k) ASSERT_EQ(out[k], in[i + k]);  // the tuner passes the signal
    tuner.GetResult(&r);
    if (r.valid && firstValid < 0) firstValid = i;
  }
  ASSERT_GE(startedAt, 0) << "never started tracking";
  ASSERT_GE(firstValid, 0) << "never reported";
  EXPECT_GT(firstValid - startedAt, 5000 - 64);
  tuner.GetResult(&r);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.note, c.note);
  EXPECT_EQ(r.octave, c.octave);
  EXPECT_LE(std::abs(r.cents), 2);
  EXPECT_NEAR(tuner.Detector().Frequency(), c.hz, c.hz * 0.002);
}

INSTANTIATE_TEST_SUITE_P(Rates, TunerSineTest,
                         ::testing::Values(TuneCase{44100, 440, 9, 3},
                                           TuneCase{44100, 82.41f, 4, 1},
                                           TuneCase{48000, 196, 7, 2}, TuneCase{96000, 110, 9, 1},
                                           TuneCase{44100, 659.26f, 4, 4}));

TEST(TunerEngineTest, SilenceNeverReports) {
  dsp::TunerEngine tuner;
  std::vector<float> zeros(4096, 0.0f), out(4096);
  dsp::TunerResult r;
  for (int i = 0; i < 40; ++i) {
    tuner.Process(out.data(), zeros.data(), 4096);
    tuner.GetResult(&r);
    ASSERT_EQ(r.valid, 0) << i;
  }
  // Noise far below the start energy neither.
  const auto hiss = testsig::Noise(44100 * 2, 5, 1e-4f);
  for (int i = 0; i + 64 <= static_cast<int>(hiss.size()); i += 64) {
    tuner.Process(out.data(), hiss.data() + i, 64);
    tuner.GetResult(&r);
    ASSERT_EQ(r.valid, 0) << i;
  }
}

TEST(TunerEngineTest, CentsAndDeviationMoveTowardTheOffset) {
  dsp::TunerEngine tuner;
  const int total = 44100 * 2;
  const auto in = testsig::Sine(445.0, 44100, total, 0.3);
  std::vector<float> out(64);
  dsp::TunerResult r;
  float lastDeviation = 0;
  for (int i = 0; i + 64 <= total; i += 64) {
    tuner.Process(out.data(), in.data() + i, 64);
    tuner.GetResult(&r);
    if (r.valid) lastDeviation = r.deviation;
  }
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.note, 9);
  EXPECT_NEAR(r.cents, 19, 1);
  EXPECT_NEAR(lastDeviation, r.cents * 0.02, 0.02);
}

TEST(TunerEngineTest, BypassAndMute) {
  dsp::TunerEngine tuner;
  const auto in = testsig::Sine(440.0, 44100, 44100 * 2, 0.3);
  std::vector<float> out(in.size());
  // Blocks longer than the detector's work buffer go through in pieces.
  tuner.Process(out.data(), in.data(), 10000);
  for (int k = 0; k < 10000; ++k) ASSERT_EQ(out[k], in[k]) << k;
  tuner.SetBypass(true);
  tuner.Process(out.data(), in.data(), static_cast<int>(in.size()));
  dsp::TunerResult r;
  tuner.GetResult(&r);
  EXPECT_EQ(r.valid, 0);
  EXPECT_EQ(out, in);

  // Mute with bypass still set keeps the signal; clearing bypass starts the fade.
  tuner.SetMute(true);
  tuner.Process(out.data(), in.data(), 64);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(out[k], in[k]);
  tuner.SetBypass(false);
  tuner.Process(out.data(), in.data(), 44100);
  EXPECT_NEAR(out[0], in[0] * std::sqrt(1 - 1 / 4410.0), 1e-6);
  EXPECT_GT(testsig::Rms(out.data(), 2000), 0.1);
  for (int k = 4409; k < 44100; ++k) ASSERT_EQ(out[k], 0.0f) << k;
  // Unmuting fades back in.
  tuner.SetMute(false);
  tuner.Process(out.data(), in.data(), 8820);
  for (int k = 4409; k < 8820; ++k) ASSERT_EQ(out[k], in[k]) << k;
}

}  // namespace

namespace {

// The detector's fused cascade against the sections run one after another over the block, on
// noise cut into awkward blocks: the same bits, state carried across blocks.
TEST(TunerCascadeTest, MatchesTheSectionsRunOneAfterAnother) {
  for (int count : {1, 3, 4, 6}) {
    std::vector<dsp::CHOFilterASO::Section> fused(static_cast<size_t>(count)), plain;
    for (int k = 0; k < count; ++k) {
      if (k == 0)
        fused[0].SetHighpass(4.0f, 0.5f, 48000.0f);
      else
        fused[k].SetLowpass(300.0f * static_cast<float>(k), 0.7f, 48000.0f);
    }
    plain = fused;
    std::vector<dsp::CHOFilterASO::Section*> pointers;
    for (auto& s : fused) pointers.push_back(&s);
    // Faint noise dying into silence first: the states pass through denormals and zeros of
    // either sign, which must come out to the bit. Then loud noise.
    auto a = testsig::Noise(2000, 12, 1e-33f);
    a.resize(a.size() + 70000, 0.0f);
    const auto loud = testsig::Noise(5000, 11, 4.0f);
    a.insert(a.end(), loud.begin(), loud.end());
    a[a.size() - 4900] = 1e-39f;  // a denormal input is flushed on the way
    const int total = static_cast<int>(a.size());
    auto b = a;
    int done = 0;
    for (int k = 0; done < total; ++k) {
      const int blocks[] = {1, 2, 5, 63, 64, 7, 4096};
      const int n = std::min(blocks[k % 7], total - done);
      dsp::tunerdetail::RunCascade(pointers.data(), count, a.data() + done, n);
      for (auto& s : plain) s.Process(b.data() + done, n);
      done += n;
    }
    int zeros = 0;
    for (int i = 0; i < done; ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i]))
          << count << " sections, sample " << i << ": " << a[i] << " against " << b[i];
      zeros += a[i] == 0.0f;
    }
    EXPECT_GT(zeros, 1000) << count << " sections: the tail reaches silence";
  }
}

// The tracker's delay against a plainly shifted copy, in place and not, on blocks from one
// sample to the largest the ring takes, with the history carried across blocks.
TEST(TunerBlockDelayTest, GivesTheInputDelayedForAnyBlocking) {
  constexpr int kMaxBlock = 64;
  for (int delay : {0, 1, 100, 256}) {
    for (bool inPlace : {false, true}) {
      dsp::tunerdetail::BlockDelay d;
      d.Configure(delay, kMaxBlock);
      const auto x = testsig::Noise(3000, 5);
      std::vector<float> y(x.size());
      const int blocks[] = {1, 64, 63, 7, 64, 2, 33};
      size_t done = 0;
      for (int b = 0; done + kMaxBlock <= x.size(); ++b) {
        const int block = blocks[b % 7];
        if (inPlace) {
          std::copy(x.begin() + static_cast<long>(done),
                    x.begin() + static_cast<long>(done) + block,
                    y.begin() + static_cast<long>(done));
          d.Process(y.data() + done, y.data() + done, block);
        } else {
          d.Process(y.data() + done, x.data() + done, block);
        }
        done += static_cast<size_t>(block);
      }
      for (size_t i = 0; i < done; ++i) {
        const float want =
            i >= static_cast<size_t>(delay) ? x[i - static_cast<size_t>(delay)] : 0.0f;
        ASSERT_EQ(y[i], want) << "delay " << delay << (inPlace ? " in place" : "") << ", sample "
                              << i;
      }
    }
  }
}

// The tuner's readings against those recorded from its earlier code: held plucked notes (the
// harmonics decaying, each note a few cents off its pitch, over a little hiss) in uneven blocks,
// one record per block: valid, note, octave, cents, deviation, the detector's frequency. Faster
// code must read the same up to float rounding.
//
// LM_WRITE_TUNER_REFERENCE=1 records the file anew from the code as it stands.
std::vector<float> TunerReadings() {
  constexpr float kRate = 48000.0f;
  const double notes[] = {110.0 * 1.004, 196.0 / 1.006, 82.41 * 1.0015, 329.63 / 1.002};
  const int held = static_cast<int>(1.2 * kRate);
  std::vector<float> in(std::size(notes) * static_cast<size_t>(held));
  const auto hiss = testsig::Noise(static_cast<int>(in.size()), 7, 0.002f);
  for (size_t k = 0; k < std::size(notes); ++k)
    for (int i = 0; i < held; ++i) {
      const double t = i / double(kRate);
      double v = 0.0;
      for (int h = 1; h <= 6; ++h)
        v += std::exp(-t * (0.8 + 0.6 * h)) / h *
             std::sin(2 * std::numbers::pi * h * notes[k] * t + 0.3 * h);
      in[k * held + i] = static_cast<float>(0.4 * v) + hiss[k * held + i];
    }
  dsp::TunerEngine tuner;
  tuner.SetSampleRate(kRate);
  std::vector<float> out(512), readings;
  const int blocks[] = {64, 64, 37, 128, 1, 200, 64, 511};
  for (size_t at = 0, b = 0; at < in.size(); ++b) {
    const int n = std::min<int>(blocks[b % std::size(blocks)], static_cast<int>(in.size() - at));
    tuner.Process(out.data(), in.data() + at, n);
    dsp::TunerResult r;
    tuner.GetResult(&r);
    const float record[] = {float(r.valid & 0xFF), float(r.note), float(r.octave),
                            float(r.cents),        r.deviation,   tuner.Detector().Frequency()};
    readings.insert(readings.end(), std::begin(record), std::end(record));
    at += n;
  }
  return readings;
}

TEST(TunerReferenceTest, ReadingsMatchTheRecordedOnes) {
  const std::string path = std::string(LM_SOURCE_DIR) + "/engine/dsp/tests/data/tuner_readings.f32";
  const auto got = TunerReadings();
  if (std::getenv("LM_WRITE_TUNER_REFERENCE")) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(got.data(), sizeof(float), got.size(), f), got.size());
    ASSERT_EQ(std::fclose(f), 0);
    GTEST_SKIP() << "recorded " << path;
  }
  std::vector<float> want(got.size() + 1);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << path;
  want.resize(std::fread(want.data(), sizeof(float), want.size(), f));
  std::fclose(f);
  ASSERT_EQ(want.size(), got.size());
  int shown = 0, notesShown = 0;
  for (size_t i = 0; i < want.size(); i += 6) {
    notesShown += want[i] != 0.0f;
    for (size_t k = i; k < i + 6; ++k) {
      // Integers and the flag exactly; the deviation and the frequency within float rounding.
      const float tolerance = k - i < 4 ? 0.0f : 1e-5f * std::max(std::fabs(want[k]), 1.0f);
      if (!(std::fabs(got[k] - want[k]) <= tolerance) && ++shown <= 5)
        ADD_FAILURE() << "block " << i / 6 << " field " << k - i << ": " << got[k] << " against "
                      << want[k];
    }
  }
  EXPECT_EQ(shown, 0);
  // Each held note is shown for a good part of its length.
  EXPECT_GT(notesShown, static_cast<int>(want.size() / 6 / 3));
}

}  // namespace
