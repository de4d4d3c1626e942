/*
 * Checks the pitch shifting code in two halves, both at 44100 Hz and on synthetic signals. The
 * frequency-domain half streams noise and sines through the shifter in blocks and looks at delay,
 * gain, pitch and bin mapping. The harmonizer half replaces pitch detection with small stub
 * detectors, so the period the voices follow is known beforehand, and then measures what the mixer
 * puts out. Measurements of steady sound skip the start of the output, where latency and the first
 * grains would spoil them. Comparisons between block sizes are bit for bit, since the cut of the
 * input must not reach the sound.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/dsp/FDPitchShifter.h"
#include "engine/dsp/Harmonizer.h"
#include "engine/dsp/tests/TestSignals.h"

namespace {

constexpr double kShifterRate = 44100;

// ---------------------------------------------------------------------------------------------
// Frequency-domain pitch shifter

std::vector<float> RunShifter(dsp::FDPolyPS& ps, const std::vector<float>& in, int block) {
  // Streams the input through one shifter, so state carries over between calls. The last call is
  // shortened to what remains: 20000 samples in blocks of 64 end with a call of 32.
  std::vector<float> out(in.size());
  for (size_t i = 0; i < in.size(); i += block) {
    const int n = static_cast<int>(std::min<size_t>(block, in.size() - i));
    ps.Process(out.data() + i, in.data() + i, n);
  }
  return out;
}

TEST(FDPolyPSTest, ShiftZeroDelaysByTheLatencyAtUnityGain) {
  dsp::FDPolyPS ps;
  ps.SetShift(0);
  EXPECT_FLOAT_EQ(ps.Shifter().Ratio(), 1.0f);
  // The level is a factor inside the shifter, not its overall gain: the delayed output is still
  // expected to match the input at unity.
  EXPECT_NEAR(ps.Shifter().Level(), 1.3335, 1e-4);
  EXPECT_EQ(ps.Latency(), 1280);
  const auto in = testsig::Noise(20000, 3, 0.5f);
  const auto out = RunShifter(ps, in, 64);
  double err = 0, ref = 0;
  // Each output sample is set against the input 1280 samples earlier. Starting at 4096 leaves the
  // onset out of the error and keeps the index t - 1280 from going negative.
  for (int t = 4096; t < 20000; ++t) {
    err += std::pow(out[t] - in[t - 1280], 2);
    ref += std::pow(in[t - 1280], 2);
  }
  EXPECT_LT(std::sqrt(err / ref), 0.01);  // within 1 % of the delayed input
  // Before the latency has passed nothing of the input has come through.
  EXPECT_LT(testsig::Rms(out.data(), 1200), 1e-3);
}

TEST(FDPolyPSTest, OctaveUpDoublesTheFrequency) {
  dsp::FDPolyPS ps;
  ps.SetShift(12);
  EXPECT_FLOAT_EQ(ps.Shifter().Ratio(), 2.0f);
  const auto in = testsig::Sine(440, kShifterRate, 30000, 0.5);
  const auto out = RunShifter(ps, in, 64);
  // Skips the first 8192 samples so that only the settled tone is measured; 8192 + 16384 stays
  // within the 30000 rendered.
  const float* tail = out.data() + 8192;
  const int n = 16384;
  // A coarse scan in steps of 2 Hz finds the neighbourhood, then a fine one in steps of 0.05 Hz
  // refines it. The range from 600 Hz leaves out 440 Hz, so a remnant of the original cannot be
  // taken for the peak.
  const double coarse = testsig::PeakFrequency(tail, n, kShifterRate, 600, 1300, 2);
  const double fine = testsig::PeakFrequency(tail, n, kShifterRate, coarse - 2, coarse + 2, 0.05);
  EXPECT_NEAR(fine, 880, 8.8);
  // The shifted tone dominates what is left of the original.
  EXPECT_GT(testsig::ToneAmplitude(tail, n, fine, kShifterRate),
            5 * testsig::ToneAmplitude(tail, n, 440, kShifterRate));
}

TEST(FDPolyPSTest, BinMappingForOctaves) {
  dsp::MFPolyPS mf(512);
  // The outputs start at 9 so that a bin left unwritten shows up. The input ramps give each bin
  // its own value, which exposes a read from the wrong source bin.
  std::vector<float> inMag(512), inFreq(512), outMag(512, 9), outFreq(512, 9);
  for (int i = 0; i < 512; ++i) {
    inMag[i] = 1.0f + i;
    inFreq[i] = 10.0f * i;
  }
  mf.SetShift(12);
  mf.Process(outMag.data(), outFreq.data(), inMag.data(), inFreq.data());
  const float level = mf.Level();
  EXPECT_NEAR(level, 1.9953, 1e-4);
  for (int i = 0; i < 512; ++i) {
    // Octave up fills each pair of output bins from one input bin: bins 10 and 11 both take the
    // magnitude of bin 5, and its frequency 50 becomes 100.
    ASSERT_FLOAT_EQ(outMag[i], inMag[i / 2] * level) << i;
    ASSERT_FLOAT_EQ(outFreq[i], inFreq[i / 2] * 2) << i;
  }
  mf.SetShift(-12);
  mf.Process(outMag.data(), outFreq.data(), inMag.data(), inFreq.data());
  // The level read at +12 is reused here, so the test also requires the same level at -12. Output
  // bin 255 reads input bin 510, the last one the halved spectrum needs.
  for (int i = 0; i < 256; ++i) ASSERT_FLOAT_EQ(outMag[i], inMag[2 * i] * level) << i;
  // These bins would need sources past the 512 inputs. The buffers still hold the octave-up
  // results, so the zeros must really be written and not merely left over.
  for (int i = 256; i < 512; ++i) {
    ASSERT_EQ(outMag[i], 0.0f) << i;
    ASSERT_EQ(outFreq[i], 0.0f) << i;
  }
}

TEST(FDPolyPSTest, BlockSizeDoesNotChangeTheOutput) {
  const auto in = testsig::Noise(6000, 8, 0.5f);
  std::vector<std::vector<float>> outs;
  // The run in blocks of 300 comes first and is the reference for the others. At 6000 samples, the
  // 4096 case ends with a shorter call of 1904.
  for (int block : {300, 1, 64, 4096}) {
    dsp::FDPolyPS ps;
    ps.SetShift(5.5f);
    outs.push_back(RunShifter(ps, in, block));
  }
  for (size_t k = 1; k < outs.size(); ++k)
    for (int i = 0; i < 6000; ++i) ASSERT_EQ(outs[k][i], outs[0][i]) << k << " " << i;
  // In place gives the same.
  dsp::FDPolyPS ps;
  ps.SetShift(5.5f);
  std::vector<float> buf = in;
  ps.Process(buf.data(), buf.data(), 6000);
  for (int i = 0; i < 6000; ++i) ASSERT_EQ(buf[i], outs[0][i]) << i;
}

// ---------------------------------------------------------------------------------------------
// Harmonizer

class FixedDetector : public dsp::RealTimePitchDetectorA {
 public:
  // The period is in samples: 100 reports a frequency of 441 Hz. Whatever audio arrives is
  // ignored, so a test fixes the pitch independently of its signal.
  explicit FixedDetector(float period, bool valid = true) : period_(period), valid_(valid) {}
  void Analyse(const float*, int) override {}
  float GetFrequency() const override { return static_cast<float>(kShifterRate / period_); }
  float GetPeriod() const override { return period_; }
  bool IsPitchValid() const override { return valid_; }

 private:
  float period_;
  bool valid_;
};

TEST(DiatonicScaleTest, ScaleStepsGiveTheIntervals) {
  dsp::DiatonicScale major;
  struct Case {
    float hz;
    int steps;
    float semitones;
  } cases[] = {
      {440.0f, 2, 3},   {261.63f, 2, 4}, {493.88f, 2, 3}, {440.0f, 0, 0},   {440.0f, -7, -12},
      {261.63f, 7, 12}, {261.63f, 4, 7}, {329.63f, 2, 3}, {392.0f, -2, -3}, {261.63f, -1, -1},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(major.Interval(c.hz, c.steps), c.semitones, 0.01) << c.hz << " " << c.steps;
  // Minor (mode 5, the sixth rotation) in A: from A two steps up is C (3 semitones), from C it
  // is E (4).
  dsp::DiatonicScale minor;
  minor.SetMode(5);
  minor.SetKey(9);
  EXPECT_NEAR(minor.Interval(440.0f, 2), 3, 0.01);
  EXPECT_NEAR(minor.Interval(261.63f, 2), 4, 0.01);
  EXPECT_NEAR(minor.Interval(493.88f, 2), 3, 0.01);  // B to D
  // Semitones between degrees sit halfway.
  EXPECT_FLOAT_EQ(major.Position(1), 0.5f);
  // The position counts scale degrees from the key note: 11 semitones above C is B, degree 6,
  // while 1 semitone lies between degrees 0 and 1.
  EXPECT_FLOAT_EQ(major.Position(11), 6.0f);
}

TEST(HarmonizerTest, DryPathAndPanGains) {
  FixedDetector det(100.0f);
  dsp::PitchShifterState h;
  h.Init(3, &det);
  EXPECT_NEAR(h.VoiceGainLeft(0), 0.70710677f, 1e-7);
  EXPECT_NEAR(h.VoiceGainRight(2), 0.70710677f, 1e-7);
  h.SetMix(0.3f);
  h.SetDryPan(0.25f);
  const auto l = testsig::Noise(200, 1), r = testsig::Noise(200, 2);
  std::vector<float> outL(200), outR(200);
  h.MixPair(outL.data(), outR.data(), l.data(), r.data(), 200);
  for (int i = 0; i < 200; ++i) {
    // The dry pan is linear and doubled, so the centre gives unity. Here the left gain is 0.7 * 2
    // * 0.75 = 1.05 and the right 0.7 * 2 * 0.25 = 0.35. No voice level has been set, so only the
    // dry signal is expected.
    ASSERT_NEAR(outL[i], l[i] * 0.7f * 2 * 0.75f, 1e-6);
    ASSERT_NEAR(outR[i], r[i] * 0.7f * 2 * 0.25f, 1e-6);
  }
  h.SetVoicePan(1, 0.2f);
  // Voices pan at constant power, unlike the dry path: the squares of the two gains, 0.8 and 0.2,
  // add up to 1.
  EXPECT_NEAR(h.VoiceGainLeft(1), std::sqrt(0.8f), 1e-7);
  EXPECT_NEAR(h.VoiceGainRight(1), std::sqrt(0.2f), 1e-7);
}

TEST(HarmonizerTest, VoicePeriodIsLaidWholeAndResampled) {
  FixedDetector det(100.0f);
  dsp::PitchShifterState h;
  h.Init(1, &det);
  dsp::GrainAnalyser analyser(60, 96000, 1, 64);
  dsp::GrainVoice voice(&analyser, 64);
  // The output period is a whole number of samples, rounded to the nearest with halves going up.
  voice.SetPeriod(100.4f);
  EXPECT_EQ(voice.OutputPeriod(), 100);
  voice.SetPeriod(100.5f);
  EXPECT_EQ(voice.OutputPeriod(), 101);
}

// A guitar-like tone: harmonics 1..8 falling as 1/k.
std::vector<float> Harmonic(double hz, int n) {
  std::vector<float> v(static_cast<size_t>(n), 0.0f);
  for (int k = 1; k <= 8; ++k) {
    const auto h = testsig::Sine(hz * k, kShifterRate, n, 0.3 / k, 0.7 * k);
    for (int i = 0; i < n; ++i) v[i] += h[i];
  }
  return v;
}

// The lag (samples) at which the signal repeats best, with parabolic refinement.
double RepeatPeriod(const float* x, int n, int minLag, int maxLag) {
  // Room for one lag beyond maxLag, because the parabola needs a neighbour on both sides of the
  // best lag. For the same reason minLag must be at least 1.
  std::vector<double> r(static_cast<size_t>(maxLag + 2), 0.0);
  for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
    double num = 0, e0 = 0, e1 = 0;
    for (int i = 0; i + lag < n; ++i) {
      num += double(x[i]) * x[i + lag];
      e0 += double(x[i]) * x[i];
      e1 += double(x[i + lag]) * x[i + lag];
    }
    // Dividing by the energy of both stretches keeps long lags, which sum fewer products,
    // comparable with short ones. The tiny term makes silence give 0 instead of a division by
    // zero.
    r[lag] = num / std::sqrt(e0 * e1 + 1e-30);
  }
  int best = minLag;
  for (int lag = minLag; lag <= maxLag; ++lag)
    if (r[lag] > r[best]) best = lag;
  // The vertex of the parabola through three neighbouring values gives a fraction of a sample:
  // 0.8, 1.0, 0.9 moves the result about 0.17 towards the larger lag. Three values in a line have
  // no vertex, so the whole lag stands.
  const double a = r[best - 1], b = r[best], c = r[best + 1];
  const double den = a - 2 * b + c;
  return den != 0 ? best + 0.5 * (a - c) / den : best;
}

// A detector whose period follows what it is fed, block by block, so any slicing of its input
// would show in the voices; it notes the length of every block it gets.
class BlockFollowingDetector : public dsp::RealTimePitchDetectorA {
 public:
  void Analyse(const float* samples, int count) override {
    counts.push_back(count);
    double level = 0;
    for (int i = 0; i < count; ++i) level += std::fabs(samples[i]);
    // The period is 90 plus 60 times the mean magnitude of the block, so a mean of 0.5 gives 120
    // samples. The lower bound of 1 guards the division for an empty block.
    period_ = static_cast<float>(90.0 + 60.0 * level / std::max(count, 1));
  }
  float GetFrequency() const override { return static_cast<float>(kShifterRate / period_); }
  float GetPeriod() const override { return period_; }
  bool IsPitchValid() const override { return true; }
  std::vector<int> counts;

 private:
  float period_ = 100.0f;
};

TEST(HarmonizerTest, VoicesComeInWholeBlocksOneBehindWhateverTheSlicing) {
  const int total = 6000;
  const auto l = testsig::Noise(total, 3), r = testsig::Noise(total, 4);
  const auto dry = Harmonic(150.0, total);
  const float dryGain = (1.0f - 0.5f) * (1.0f - 0.6f) * 2.0f;  // the dry pan 0.5, the mix 0.6
  std::vector<float> referenceL, referenceR;
  for (int slice : {64, 1, 13, 300}) {
    BlockFollowingDetector detector;
    dsp::PitchShifterState h;
    h.Init(3, &detector);
    h.SetMix(0.6f);
    for (int v = 0; v < 3; ++v) {
      h.SetVoiceLevel(v, 1.0f);
      h.SetVoiceInterval(v, 2 * v - 2);
    }
    std::vector<float> outL(total), outR(total);
    for (int i = 0; i < total; i += slice) {
      const int n = std::min(slice, total - i);
      // The outputs are checked against l as the dry path; the signal in the last argument is not
      // what is heard there.
      h.MixPair(outL.data() + i, outR.data() + i, l.data() + i, r.data() + i, n, dry.data() + i);
    }
    // 6000 samples hold 93 whole blocks of 64; the 48 left over must not reach the detector,
    // however the calls were cut.
    EXPECT_EQ(detector.counts, std::vector<int>(total / 64, 64)) << slice;
    // Until the first block is whole only the dry signal sounds.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(outL[i], l[i] * dryGain) << i;
    // Without this, an output holding no voices at all would pass the comparison between slicings.
    double voices = 0;
    for (int i = 0; i < total; ++i) voices += std::fabs(outL[i] - l[i] * dryGain);
    EXPECT_GT(voices, 10.0) << slice;
    if (referenceL.empty()) {
      referenceL = outL;
      referenceR = outR;
      continue;
    }
    EXPECT_EQ(outL, referenceL) << slice;
    EXPECT_EQ(outR, referenceR) << slice;
  }
}

// Runs a signal through one voice and returns the voice output (mono, dry removed).
std::vector<float> VoiceOutput(const std::vector<float>& in, double hz, int steps, int block) {
  // The detector is given the true period of the input, about 200.45 samples at 220 Hz, so errors
  // of pitch detection stay out of the result.
  FixedDetector det(static_cast<float>(kShifterRate / hz));
  dsp::PitchShifterState h;
  h.Init(3, &det);
  h.SetMix(1.0f);
  h.SetVoiceLevel(0, 1.0f);
  h.SetVoiceInterval(0, steps);
  const int total = static_cast<int>(in.size());
  std::vector<float> out(static_cast<size_t>(total));
  for (int i = 0; i < total; i += block)
    h.MixVoice(out.data() + i, in.data() + i, std::min(block, total - i));
  return out;
}

TEST(HarmonizerTest, SilentUntilTheFirstRealGrainThenTheInputsPitch) {
  const int total = 44100;
  const auto in = testsig::Sine(220.0, kShifterRate, total, 0.5);
  const auto out = VoiceOutput(in, 220.0, 0, 64);
  // Grains 0 and 1 sound as silence: nothing before the analyser completes grain 2 (two
  // boundaries of ~200 samples in).
  EXPECT_EQ(testsig::Rms(out.data(), 150), 0.0);
  const float* tail = out.data() + 8192;
  const int n = total - 8192;
  EXPECT_NEAR(testsig::ZeroCrossingFrequency(tail, n, kShifterRate), 220.0, 2.2);
  // A unison voice at pan 0.5 comes out at 0.707 of the input.
  EXPECT_NEAR(testsig::ToneAmplitude(tail, n, 220, kShifterRate) / 0.5, 0.707, 0.1);
}

TEST(HarmonizerTest, OctavesUpAndDownRepeatAtTheShiftedPeriod) {
  const int total = 32768;
  const double hz = 220.0, period = kShifterRate / hz;
  const auto in = Harmonic(hz, total);
  const double inRms = testsig::Rms(in.data() + 8192, total - 8192);
  // From A in C major, seven steps is the octave.
  struct Case {
    int steps;
    // With an input period of about 200.45 samples, the expected ones are about 100.2, 400.9,
    // 200.45 and 168.6. The last is two steps from A to C, 3 semitones up.
    double period;
  } cases[] = {{7, period / 2}, {-7, period * 2}, {0, period}, {2, period * std::exp2(-3 / 12.0)}};
  for (const Case& c : cases) {
    for (int block : {64, 100}) {
      const auto out = VoiceOutput(in, hz, c.steps, block);
      const float* tail = out.data() + 8192;
      const int n = total - 8192;
      // A periodic signal also repeats at multiples of its period, so the search stays within 20 %
      // of the expected one: lags 80 to 120 for the octave up.
      const double measured =
          RepeatPeriod(tail, n, static_cast<int>(c.period * 0.8), static_cast<int>(c.period * 1.2));
      EXPECT_NEAR(measured, c.period, c.period * 0.01) << c.steps << " block " << block;
      // The grains' overlap is compensated: every voice near the input's level (x 0.707).
      EXPECT_NEAR(testsig::Rms(tail, n) / inRms, 0.707, 0.25) << c.steps << " block " << block;
    }
  }
}

}  // namespace
