/*
 * Checks the biquad, first-order, level-detection and clipper classes, plus the subnormal flush,
 * against closed-form answers and against each other. Filter designs are judged in two ways:
 * MeasuredGain runs a sine through the configured filter and compares tone amplitudes, and the raw
 * coefficients are compared with those of a general bilinear design. Filters are set up in the
 * order format, design, reset, process. The KATMAI classes get the same settings and input as the
 * plain ones and must meet the same expected values or match their output within a tolerance.
 */
#include "engine/dsp/UtilityFilters.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <typeinfo>

#include "engine/dsp/Kernels.h"
#include "engine/dsp/tests/TestSignals.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kFiltersRate = 44100;

// Steady-state gain of a mono filter at hz, measured on a sine.
template <class Filter>
double MeasuredGain(Filter& f, double hz, int rate = kFiltersRate) {
  // The first half of the run, 16384 samples or about 0.37 s at 44.1 kHz, is left out of the
  // measurement so that the start-up transient has died away.
  const int n = 32768;
  const auto in = testsig::Sine(hz, rate, n);
  std::vector<float> out(static_cast<size_t>(n));
  // Callers reuse one filter for several frequencies and designs, so history from the previous run
  // must not leak into this one.
  f.Reset();
  f.Process(out.data(), in.data(), n);
  const int skip = n / 2;
  // Dividing by the input's amplitude over the same window cancels the sine's own level.
  return testsig::ToneAmplitude(out.data() + skip, n - skip, hz, rate) /
         testsig::ToneAmplitude(in.data() + skip, n - skip, hz, rate);
}

TEST(FactoriesTest, EngineMaskGivesGenericClasses) {
  utils::SelectKernels(0x80);
  std::unique_ptr<utils::BiquadFilter> b(utils::CreateBiquadFilter());
  std::unique_ptr<utils::LevelDetect> l(utils::CreateLevelDetect());
  std::unique_ptr<utils::FastClipper> c(utils::CreateFastClipper());
  std::unique_ptr<utils::BilinFilter> f(utils::CreateBilinFilter());
  // typeid looks through a reference to the object's dynamic type, so a factory that returned a
  // derived variant would fail the comparisons below.
  const utils::BiquadFilter& bq = *b;
  const utils::LevelDetect& ld = *l;
  const utils::FastClipper& fc = *c;
  EXPECT_EQ(typeid(bq), typeid(utils::BiquadFilter));
  EXPECT_EQ(typeid(ld), typeid(utils::LevelDetect));
  EXPECT_EQ(typeid(fc), typeid(utils::FastClipper));
  // No SetFormat call has been made, so this pins the default rate.
  EXPECT_EQ(b->SampleRate(), 44100.0f);
}

TEST(BiquadTest, DesignsHaveThePrototypesResponse) {
  const double w = 2 * kPi * 1000;
  utils::BiquadFilter f;
  f.SetFormat(1, kFiltersRate);
  float c[5];

  // The second argument is the damping d in s^2 + d*w*s + w^2. At the corner the gain is 1/d, so
  // 1.4142 gives 0.707, or -3 dB.
  f.DesignLowPass(float(w), 1.4142f);
  f.Coefficients(c);
  // At 0 Hz the gain is (c0 + c1 + c2) / (1 + c3 + c4), so equal sums mean unity. The feedback
  // terms sit in c[3] and c[4] with the leading 1 implied.
  EXPECT_NEAR(c[0] + c[1] + c[2], 1 + c[3] + c[4], 1e-6);  // unity at 0 Hz
  EXPECT_NEAR(MeasuredGain(f, 20), 1.0, 1e-3);
  // No prewarping: the -3 dB point of the analog prototype moves down slightly.
  const double dbAt1k = 20 * std::log10(MeasuredGain(f, 1000));
  EXPECT_NEAR(dbAt1k, -3.0, 0.2);
  // Three octaves above the corner the analog prototype gives about 1/64 = 0.0156, and the
  // bilinear mapping lowers it further.
  EXPECT_LT(MeasuredGain(f, 8000), 0.02);

  f.DesignHighPass(float(w), 1.4142f);
  EXPECT_NEAR(20 * std::log10(MeasuredGain(f, 1000)), -3.0, 0.2);
  EXPECT_NEAR(MeasuredGain(f, 15000), 1.0, 0.01);
  EXPECT_LT(MeasuredGain(f, 100), 0.02);

  f.DesignBandPass(float(w), 0.5f);
  EXPECT_NEAR(MeasuredGain(f, 1000), 1.0, 0.01);  // 0 dB at the centre
  EXPECT_LT(MeasuredGain(f, 100), 0.1);

  // The bilinear design of the low-pass prototype equals the low-pass design.
  float lp[5];
  f.DesignLowPass(float(w), 0.7f);
  f.Coefficients(lp);
  // Arguments are the s^2, s and constant terms of the numerator, then of the denominator: w^2 /
  // (s^2 + 0.7*w*s + w^2).
  f.DesignBilinear(0, 0, float(w * w), 1, float(w * 0.7), float(w * w));
  f.Coefficients(c);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(c[i], lp[i], 1e-6) << i;
}

TEST(BiquadTest, PoleZeroHasUnityDcAndTheBilinearDenominator) {
  utils::BiquadFilter f, g;
  f.SetFormat(1, kFiltersRate);
  g.SetFormat(1, kFiltersRate);
  // Corners (rad/s) within reach of single-precision coefficients at 44.1 kHz.
  const float cases[][4] = {
      {100, 2000, 300, 5000}, {1000, 3000, 2000, 10000}, {2000, 20000, 500, 40000}};
  for (const auto& z : cases) {
    // The first two values are the zeros and the last two the poles, as the denominator comparison
    // below shows.
    f.DesignPoleZero(z[0], z[1], z[2], z[3]);
    float c[5], d[5];
    f.Coefficients(c);
    // The looser tolerance allows for cancellation: with poles at 300 and 5000 rad/s the
    // denominator sum is only about 0.0007, so float rounding in the coefficients is magnified
    // more than a thousandfold.
    EXPECT_NEAR((c[0] + c[1] + c[2]) / (1 + c[3] + c[4]), 1.0, 1e-3);
    // Only the denominator matters here: (s + p1)(s + p2) expands to s^2 + (p1 + p2)s + p1*p2. The
    // numerator is a placeholder because c[0] to c[2] are not compared.
    g.DesignBilinear(0, 0, 1, 1, z[2] + z[3], z[2] * z[3]);
    g.Coefficients(d);
    EXPECT_NEAR(c[3], d[3], 1e-6);
    EXPECT_NEAR(c[4], d[4], 1e-6);
    // Steady state for a constant input.
    f.Reset();
    // One second of input is ample: the slowest pole, 300 rad/s, has a time constant of about 3.3
    // ms.
    std::vector<float> ones(44100, 1.0f), out(44100);
    f.Process(out.data(), ones.data(), 44100);
    EXPECT_NEAR(out.back(), 1.0, 2e-3);
  }
}

TEST(BiquadTest, BlockEqualsFrameByFrameAndFlushesDenormals) {
  utils::BiquadFilter a, b;
  for (auto* f : {&a, &b}) {
    f->SetFormat(2, 48000);
    f->DesignLowPass(2 * kPi * 500, 0.6f);
    f->Reset();
  }
  const auto in = testsig::Noise(6, 3);
  float outBlock[6], outFrames[6];
  a.Process(outBlock, in.data(), 3);
  // Samples are interleaved, so stereo frame j starts at index 2 * j. The filter state must carry
  // over between calls for the results to be bit-equal to the block.
  for (int j = 0; j < 3; ++j) b.ProcessFrame(outFrames + 2 * j, in.data() + 2 * j);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(outBlock[i], outFrames[i]);

  // A decaying tail never stores a denormal and feeds back +0.
  utils::BiquadFilter d;
  d.SetFormat(1, kFiltersRate);
  // This is y[n] = x[n] + 0.5 * y[n-1], so an impulse halves on each step. Step 127 would reach
  // 2^-127, below the smallest normal float 2^-126, so 400 steps go well past the flush point.
  d.SetCoefficients(1, 0, 0, -0.5f, 0);
  d.Reset();
  float x = 1.0f, y = 0.0f;
  bool sawZero = false;
  for (int i = 0; i < 400; ++i) {
    d.ProcessFrame(&y, &x);
    x = 0.0f;
    EXPECT_FALSE(std::fpclassify(y) == FP_SUBNORMAL) << i;
    if (y == 0.0f) {
      // -0.0f also compares equal to zero, so the sign bit needs its own check.
      EXPECT_FALSE(std::signbit(y));
      sawZero = true;
    }
  }
  EXPECT_TRUE(sawZero);
}

TEST(BiquadTest, SseVariantMatchesGeneric) {
  std::unique_ptr<utils::BiquadFilter> sse(new utils::BiquadFilterKATMAI);
  // Aligned SSE loads and stores of data inside the object need a 16-byte boundary, so the heap
  // allocation has to provide one.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sse.get()) % 16, 0u);
  for (int channels : {1, 2}) {
    utils::BiquadFilter gen;
    for (utils::BiquadFilter* f : {static_cast<utils::BiquadFilter*>(&gen), sse.get()}) {
      f->SetFormat(channels, kFiltersRate);
      f->DesignPoleZero(200, 3000, 800, 9000);
      f->Reset();
    }
    const int frames = 64;
    const auto in = testsig::Noise(frames * channels, 8);
    std::vector<float> a(in.size()), b(in.size());
    gen.Process(a.data(), in.data(), frames);
    sse->Process(b.data(), in.data(), frames);
    // A tolerance rather than equality, because a different order of operations rounds
    // differently.
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-4) << channels << " " << i;
  }
}

TEST(FlushTest, SubnormalsAndSignedZeroBecomePlusZeroInEveryLaneAndTheTail) {
  // tiny is the smallest subnormal and least the smallest normal number, so least itself must
  // survive while least / 2 must become zero.
  const float tiny = std::numeric_limits<float>::denorm_min(),
              least = std::numeric_limits<float>::min();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in, out;
  } cases[] = {{0.0f, 0.0f},   {-0.0f, 0.0f},    {tiny, 0.0f}, {-tiny, 0.0f}, {least / 2, 0.0f},
               {least, least}, {-least, -least}, {1.0f, 1.0f}, {-inf, -inf},  {1e-30f, 1e-30f}};
  // Every case at every offset of a buffer whose length leaves a tail after the four-wide steps.
  for (int offset = 0; offset < 7; ++offset)
    for (const auto& c : cases) {
      std::vector<float> buffer(7, 0.5f);
      buffer[offset] = c.in;
      utils::FlushSamples(buffer.data(), 7);
      // Bits are compared because 0.0f == -0.0f would hide a surviving minus sign.
      EXPECT_EQ(std::bit_cast<uint32_t>(buffer[offset]), std::bit_cast<uint32_t>(c.out))
          << c.in << " at " << offset;
      EXPECT_EQ(std::bit_cast<uint32_t>(utils::Flush(c.in)), std::bit_cast<uint32_t>(c.out))
          << c.in;
      // The altered slot is compared with itself, so this only checks that the neighbours keep
      // their 0.5.
      for (int i = 0; i < 7; ++i) EXPECT_EQ(buffer[i], i == offset ? buffer[i] : 0.5f) << i;
    }
  // Five elements cover one four-wide step and one tail element. A flush that keeps only values
  // whose magnitude compares >= the smallest normal would wrongly turn NaN into zero, as
  // comparisons with NaN are false.
  std::vector<float> nan(5, std::nanf(""));
  utils::FlushSamples(nan.data(), 5);
  for (float v : nan) EXPECT_TRUE(std::isnan(v));
}

TEST(BilinTest, FirstOrderDesigns) {
  utils::BilinFilter f;
  f.SetFormat(1, kFiltersRate);
  const double w = 2 * kPi * 2000;
  f.DesignLowPass(float(w));
  EXPECT_NEAR(MeasuredGain(f, 10), 1.0, 1e-3);
  EXPECT_NEAR(20 * std::log10(MeasuredGain(f, 2000)), -3.0, 0.2);
  f.DesignHighPass(float(w));
  EXPECT_NEAR(20 * std::log10(MeasuredGain(f, 2000)), -3.0, 0.2);
  EXPECT_NEAR(MeasuredGain(f, 18000), 1.0, 0.02);
  float lp[3], bl[3];
  f.DesignLowPass(float(w));
  f.Coefficients(lp);
  // Numerator then denominator, highest power first: w / (s + w), the first-order low-pass.
  f.DesignBilinear(0, float(w), 1, float(w));
  f.Coefficients(bl);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(lp[i], bl[i], 1e-7);

  // Stereo keeps the channels apart.
  utils::BilinFilter s;
  s.SetFormat(2, kFiltersRate);
  s.DesignLowPass(float(w));
  s.Reset();
  // An impulse in the first channel only; the odd slots belong to the second channel and must stay
  // exactly zero.
  float in[8] = {1, 0, 0, 0, 0, 0, 0, 0}, out[8];
  s.Process(out, in, 4);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(out[2 * j + 1], 0.0f);
  EXPECT_GT(out[0], 0.0f);
}

TEST(LevelDetectTest, PeakPerChannelAndUnknownMode) {
  for (bool sse : {false, true}) {
    std::unique_ptr<utils::LevelDetect> d(sse ? new utils::LevelDetectKATMAI
                                              : new utils::LevelDetect);
    d->SetFormat(2, kFiltersRate);
    testsig::Aligned buf(16, 0.0f);
    // Even indices are the first channel and odd ones the second. The negative peak shows that
    // magnitudes are compared: -0.7 beats 0.5 in the first, 0.3 beats -0.1 in the second, and
    // Detect returns the larger, 0.7.
    buf[4] = -0.7f;
    buf[9] = 0.3f;
    buf[2] = 0.5f;
    buf[15] = -0.1f;
    float first = -1, second = -1;
    EXPECT_FLOAT_EQ(d->Detect(buf.data(), 8, &first, &second), 0.7f);
    EXPECT_FLOAT_EQ(first, 0.7f);
    EXPECT_FLOAT_EQ(second, 0.3f);
    // A mode without a law reports silence and overwrites both outputs instead of leaving the
    // earlier peaks in them.
    d->SetMode(2);
    EXPECT_EQ(d->Detect(buf.data(), 8, &first, &second), 0.0f);
    EXPECT_EQ(first, 0.0f);
    EXPECT_EQ(second, 0.0f);
    d->SetMode(0);
    d->SetFormat(1, kFiltersRate);
    // In mono both outputs receive the one peak. The lengths 11 and 3 are not multiples of four,
    // so samples past the last full group count too; the first three samples hold only the 0.5,
    // and null outputs are accepted.
    EXPECT_FLOAT_EQ(d->Detect(buf.data(), 11, &first, &second), 0.7f);
    EXPECT_FLOAT_EQ(second, 0.7f);
    EXPECT_FLOAT_EQ(d->Detect(buf.data(), 3, nullptr, nullptr), 0.5f);
  }
  utils::LevelDetect rms;
  rms.SetMode(1);
  // 4410 samples hold exactly 100 periods of 1 kHz, so the mean square of the sine is one half
  // without an error from a partial period.
  const auto s = testsig::Sine(1000, kFiltersRate, 4410);
  EXPECT_NEAR(rms.Detect(s.data(), 4410, nullptr, nullptr), std::sqrt(0.5), 1e-3);
}

TEST(ClipperTest, LawsMapTheirSamplePoints) {
  // Laws 0 and 1 clip hard: law 0 at +A and -A, ignoring B (hence the -9), law 1 at A and B. Laws
  // 2 and 3 bend above a knee C and below a knee D; for law 2 the points fit (A*x - C^2) / (x + A
  // - 2C), which is 0.75 at x = 1.
  struct Case {
    // Law 4 follows 2x - x^2/A up to A, so 0.5 gives 0.75; law 5 uses B on the negative side. Law
    // 11 has no curve and must pass 7.0 through unchanged.
    int law;
    // Law 7's knee runs from C to 2A - C along x - (x - C)^2 / (4(A - C)): with A = 1.2 and C =
    // 0.8, 1.2 gives 1.1 and 1.6 reaches 1.2 with zero slope.
    float A, B, C, D;
    float x, y;
  } cases[] = {
      {0, 0.5f, -9, 0, 0, 0.7f, 0.5f},
      {0, 0.5f, -9, 0, 0, -0.7f, -0.5f},
      {0, 0.5f, -9, 0, 0, 0.2f, 0.2f},
      {1, 0.5f, -0.25f, 0, 0, -0.7f, -0.25f},
      {1, 0.5f, -0.25f, 0, 0, 0.9f, 0.5f},
      {2, 1, 0, 0.5f, 0, 0.5f, 0.5f},
      {2, 1, 0, 0.5f, 0, -0.5f, -0.5f},
      {2, 1, 0, 0.5f, 0, 1.0f, 0.75f / 1.0f},
      {3, 1, -2, 0.5f, -1, -3.0f, (-2 * -3.0f - 1) / (-3.0f - 2 + 2)},
      {4, 1, 0, 0, 0, 0.5f, 0.75f},
      {4, 1, 0, 0, 0, -0.5f, -0.75f},
      {4, 1, 0, 0, 0, 2.0f, 1.0f},
      {5, 1, -2, 0, 0, -1.0f, -1.5f},
      {5, 1, -2, 0, 0, -3.0f, -2.0f},
      {6, 3, -1, 0, 0, 0.5f, 0.5f * (1 + 0.5f)},
      {6, 3, -1, 0, 0, -0.5f, -0.5f * (1 - 0.5f)},
      {7, 1.2f, -1.2f, 0.8f, -0.8f, 0.8f, 0.8f},
      {7, 1.2f, -1.2f, 0.8f, -0.8f, 1.6f, 1.2f},
      {7, 1.2f, -1.2f, 0.8f, -0.8f, 1.2f, 1.1f},
      {7, 1.2f, -1.2f, 0.8f, -0.8f, -1.6f, -1.2f},
      {7, 1.2f, -1.2f, 0.8f, -0.8f, -1.2f, -1.1f},
      {7, 1.2f, -1.2f, 0.8f, -0.8f, 5.0f, 1.2f},
      {8, 1, -1, 0.5f, -0.5f, 0.75f, 0.5f + 0.5f * std::sin(0.5f)},
      {8, 1, -1, 0.5f, -0.5f, 2.0f, 1.0f},
      {8, 1, -1, 0.5f, -0.5f, -2.0f, -1.0f},
      {8, 1, -1, 0.5f, -0.5f, 0.3f, 0.3f},
      {11, 1, -1, 0.5f, -0.5f, 7.0f, 7.0f},
  };
  for (const Case& c : cases) {
    utils::Clipper clip;
    clip.SetFormat(1);
    clip.Init(c.law, c.A, c.B, c.C, c.D);
    float x = c.x;
    clip.Process(&x, 1);
    EXPECT_NEAR(x, c.y, 1e-5) << "law " << c.law << " x " << c.x;
    // The fast classes are held to the same table for these laws only.
    if (c.law == 0 || c.law == 1 || c.law == 7 || c.law == 11) {
      for (bool sse : {false, true}) {
        std::unique_ptr<utils::FastClipper> fast(sse ? new utils::FastClipperKATMAI
                                                     : new utils::FastClipper);
        fast->SetFormat(2, kFiltersRate);
        fast->SetLaw(c.law, c.A, c.B, c.C, c.D);
        testsig::Aligned buf(16, c.x);
        fast->Process(buf.data(), 8);
        for (int i = 0; i < 16; ++i)
          EXPECT_NEAR(buf[i], c.y, 1e-5) << "fast law " << c.law << " x " << c.x;
      }
    }
  }
  // Law 2 approaches its ceiling from below; knees join the middle without a step.
  utils::Clipper soft;
  soft.SetFormat(1);
  soft.Init(2, 1, 0, 0.5f, 0);
  // The law 2 formula gives (1000 - 0.25) / 1000 = 0.99975, close to the ceiling A = 1 without
  // touching it.
  float big = 1000.0f;
  soft.Process(&big, 1);
  EXPECT_LT(big, 1.0f);
  EXPECT_GT(big, 0.99f);
}

TEST(ClipperTest, FastSseMatchesGenericOnARamp) {
  for (int law : {0, 1, 7}) {
    utils::FastClipper gen;
    utils::FastClipperKATMAI sse;
    for (utils::FastClipper* f : {&gen, static_cast<utils::FastClipper*>(&sse)}) {
      f->SetFormat(2, kFiltersRate);
      f->SetLaw(law, 1.2f, -1.0f, 0.8f, -0.6f);
    }
    // 201 stereo frames make 402 samples, two more than a multiple of four, so the remainder after
    // four-wide steps is compared as well.
    testsig::Aligned a(402), b(402);
    // Neighbours differ by 4/401, about 0.00998. The laws never have a slope above 1, so an output
    // step of 0.011 would mean a jump where two segments meet.
    for (int i = 0; i < 402; ++i) a[i] = b[i] = -2.0f + 4.0f * i / 401.0f;
    gen.Process(a.data(), 201);
    sse.Process(b.data(), 201);
    for (int i = 0; i < 402; ++i) ASSERT_NEAR(a[i], b[i], 1e-5) << law << " " << i;
    // Continuous: no step anywhere on the ramp.
    for (int i = 1; i < 402; ++i) ASSERT_LT(std::fabs(a[i] - a[i - 1]), 0.011f) << law << " " << i;
  }
}

}  // namespace
