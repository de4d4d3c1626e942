/*
 * Checks scalar conversions, the fader, the delay line and the filters against closed-form values
 * or a reference signal. Constant input makes the fader's output equal its gain curve, and noise
 * shows the delay sample by sample. Tone gains are measured over the second half of a one-second
 * sine, after the start-up transient has decayed. State carries over between Process calls, so the
 * order of steps within a test matters.
 */
#include "engine/dsp/RealTimeEff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/dsp/tests/TestSignals.h"

namespace {

TEST(ScalarTest, Conversions) {
  EXPECT_NEAR(dsp::DbToGain(6.0f), 1.9953, 1e-4);
  EXPECT_NEAR(dsp::GainToDb(0.5f), -6.0206, 1e-4);
  // Halves go to the even neighbour; rounding them away from zero would turn 2.5 into 3 and -2.5
  // into -3.
  EXPECT_EQ(dsp::RoundToInt(2.5f), 2);
  EXPECT_EQ(dsp::RoundToInt(3.5f), 4);
  EXPECT_EQ(dsp::RoundToInt(-2.5f), -2);
  EXPECT_EQ(dsp::RoundToInt(-2.6f), -3);
  // 1e-40 is below the smallest normal float, about 1.18e-38, while 1e-30 is normal and must
  // survive unchanged.
  float v[4] = {1e-40f, -1e-40f, -0.0f, 1e-30f};
  dsp::FlushDenormals(v, 4);
  EXPECT_EQ(v[0], 0.0f);
  // 0.0f and -0.0f compare equal, so the sign bit needs its own check.
  EXPECT_FALSE(std::signbit(v[1]));
  EXPECT_FALSE(std::signbit(v[2]));
  EXPECT_EQ(v[3], 1e-30f);
}

TEST(AutoFaderTest, FadeOutFollowsTheSquareRootCurveThenSilence) {
  dsp::AutoFader f(100.0f);
  f.SetFormat(44100.0f, 1);
  EXPECT_EQ(f.FadeLength(), 4410);
  // The output starts at -1, a value no gain can produce here, so a sample left unwritten fails.
  std::vector<float> in(10000, 1.0f), out(10000, -1.0f);
  f.FadeOut();
  f.Process(out.data(), in.data(), 10000);
  // Sample j has the gain of position j + 1, so sample 4409 is the first at position 4410 and
  // exactly zero.
  for (int j = 0; j < 4409; ++j) ASSERT_NEAR(out[j], std::sqrt(1.0 - (j + 1) / 4410.0), 1e-6) << j;
  for (int j = 4409; j < 10000; ++j) ASSERT_EQ(out[j], 0.0f) << j;
  EXPECT_EQ(f.GetState(), dsp::AutoFader::Silent);

  f.FadeIn();
  f.Process(out.data(), in.data(), 10000);
  for (int j = 0; j < 4409; ++j) ASSERT_NEAR(out[j], std::sqrt((j + 1) / 4410.0), 1e-6) << j;
  for (int j = 4409; j < 10000; ++j) ASSERT_EQ(out[j], 1.0f) << j;
  EXPECT_EQ(f.GetState(), dsp::AutoFader::Pass);
}

TEST(AutoFaderTest, ReversalContinuesFromThePositionAndStereoIsFrameAligned) {
  dsp::AutoFader f(100.0f);
  f.SetFormat(44100.0f, 2);
  std::vector<float> in(2 * 5000, 1.0f), out(2 * 5000);
  f.FadeOut();
  f.Process(out.data(), in.data(), 1000);
  EXPECT_NEAR(out[2 * 999], std::sqrt(1 - 1000 / 4410.0), 1e-6);
  f.FadeIn();
  f.Process(out.data(), in.data(), 5000);
  // The position carries over, not the level: the fade-out stopped at sqrt(3410/4410), about 0.88,
  // and the fade-in resumes at about 0.48.
  EXPECT_NEAR(out[0], std::sqrt(1001 / 4410.0), 1e-6);  // the level jumps to sqrt(k/L)
  for (int j = 0; j < 5000; ++j) ASSERT_EQ(out[2 * j], out[2 * j + 1]) << j;
  // The fade ends at position 4410, 3410 frames into this block; the rest is copied.
  EXPECT_LT(out[2 * 3408], 1.0f);
  EXPECT_EQ(out[2 * 3409], 1.0f);
  EXPECT_EQ(out[2 * 4999 + 1], 1.0f);
}

TEST(DelayerTest, DelaysByExactlyTheDelayForEveryBlockSize) {
  const auto in = testsig::Noise(5000, 1);
  for (int block : {1, 7, 64}) {
    dsp::Delayer d(1000, 64);
    std::vector<float> out(5000);
    for (int i = 0; i < 5000; i += block) d.Process(out.data() + i, in.data() + i, std::min(block, 5000 - i));
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(out[i], 0.0f);
    for (int i = 1000; i < 5000; ++i) ASSERT_EQ(out[i], in[i - 1000]) << block << " " << i;
  }
  // In place, and blocks longer than the block size run in pieces.
  dsp::Delayer d(300, 64);
  std::vector<float> buf(in.begin(), in.end());
  d.Process(buf.data(), buf.data(), 5000);
  for (int i = 300; i < 5000; ++i) ASSERT_EQ(buf[i], in[i - 300]) << i;
  // With no delay the new input must appear at once, with none of the 300 samples still held.
  d.SetDelay(0);
  d.Process(buf.data(), in.data(), 64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(buf[i], in[i]);
}

TEST(CIIRTest, PeakingEqualiserResponse) {
  dsp::CIIR eq;
  eq.SetSampleRate(48000);
  // At 0 dB the filter must be an identity, so numerator and denominator coincide and the
  // coefficients match in pairs.
  eq.SetPeaking(1000, 1.0, 0.0);
  double c[5];
  eq.Coefficients(c);
  EXPECT_NEAR(c[0], 1.0, 1e-12);
  EXPECT_NEAR(c[1], c[3], 1e-12);
  EXPECT_NEAR(c[2], c[4], 1e-12);

  eq.SetPeaking(1000, 1.0, 12.0);
  eq.Reset();
  auto s = testsig::Sine(1000, 48000, 48000);
  const auto ref = s;
  EXPECT_EQ(eq.Process(s.data(), 48000), -1);
  const double gain = testsig::ToneAmplitude(s.data() + 24000, 24000, 1000, 48000) /
                      testsig::ToneAmplitude(ref.data() + 24000, 24000, 1000, 48000);
  EXPECT_NEAR(20 * std::log10(gain), 12.0, 0.05);
}

TEST(CHOFilterTest, SixthOrderButterworth) {
  dsp::CHOFilterASO f(6);
  EXPECT_EQ(f.SectionCount(), 3);
  f.SetFormat(1, 44100.0f);
  f.SetCutoff(800.0f);
  double dc = 1.0;
  for (int i = 0; i < 3; ++i) {
    const auto& s = f.GetSection(i);
    // At DC each delay term equals the input, which gives this ratio; the feedback terms are
    // stored negated, hence the minus signs. Sections in series multiply.
    dc *= (s.b0 + s.b1 + s.b2) / (1.0 - s.na1 - s.na2);
  }
  EXPECT_NEAR(dc, 1.0, 1e-4);
  auto gainAt = [&](double hz) {
    f.Reset();
    auto s = testsig::Sine(hz, 44100, 44100);
    f.Process(s.data(), 44100);
    return testsig::ToneAmplitude(s.data() + 22050, 22050, hz, 44100);
  };
  EXPECT_NEAR(20 * std::log10(gainAt(800)), -3.01, 0.1);
  EXPECT_NEAR(gainAt(100), 1.0, 1e-3);
  // 36 dB per octave above the corner.
  EXPECT_NEAR(20 * std::log10(gainAt(3200)), -72, 3);
}

TEST(SectionTest, BilinearLowAndHighPass) {
  dsp::CHOFilterASO::Section lp, hp;
  lp.SetLowpass(1000, 0.7071f, 44100);
  hp.SetHighpass(1000, 0.7071f, 44100);
  EXPECT_NEAR((lp.b0 + lp.b1 + lp.b2) / (1 - lp.na1 - lp.na2), 1.0, 1e-5);
  EXPECT_NEAR(hp.b0 + hp.b1 + hp.b2, 0.0, 1e-6);
  // Filter (one at a time) and Process (the block) agree.
  auto a = testsig::Noise(65, 4), b = a;
  // Copied before lp runs, so both sections start from the same state.
  dsp::CHOFilterASO::Section l2 = lp;
  lp.Process(a.data(), 65);
  for (float& v : b) l2.Filter(&v, 1);
  for (int i = 0; i < 65; ++i) EXPECT_EQ(a[i], b[i]);
  // ClearState keeps coefficients; Reset clears all.
  lp.ClearState();
  EXPECT_EQ(lp.y1, 0.0f);
  EXPECT_NE(lp.b0, 0.0f);
  lp.Reset();
  EXPECT_EQ(lp.b0, 0.0f);
}

}  // namespace
