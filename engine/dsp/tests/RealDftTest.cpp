#include "engine/dsp/RealDft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/dsp/tests/TestSignals.h"

namespace {

// e^(-2 pi i m / n) for m = 0 .. n - 1, so the naive sums look up their twiddles.
std::vector<std::complex<double>> RealDftTwiddles(int n) {
  std::vector<std::complex<double>> w(static_cast<size_t>(n));
  for (int m = 0; m < n; ++m) w[m] = std::polar(1.0, -2 * std::numbers::pi * m / n);
  return w;
}

// Bins 0 .. n/2 of x as (re, im) pairs, kernel e^(-2 pi i j k / n), in double precision.
std::vector<double> RealDftNaiveForward(const std::vector<float>& x, int n) {
  const auto w = RealDftTwiddles(n);
  std::vector<double> out(static_cast<size_t>(n) + 2);
  for (int k = 0; k <= n / 2; ++k) {
    std::complex<double> acc = 0;
    for (int j = 0; j < n; ++j) acc += double(x[j]) * w[(int64_t(j) * k) % n];
    out[2 * k] = acc.real();
    out[2 * k + 1] = acc.imag();
  }
  return out;
}

// The n real samples of a half spectrum (Hermitian symmetry), divided by n.
std::vector<double> RealDftNaiveBackward(const std::vector<float>& bins, int n) {
  const auto w = RealDftTwiddles(n);
  std::vector<double> out(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) {
    double acc = bins[0] + ((j % 2) ? -1.0 : 1.0) * bins[n];
    for (int k = 1; k < n / 2; ++k) {
      const std::complex<double> b(bins[2 * k], bins[2 * k + 1]);
      acc += 2 * (b * std::conj(w[(int64_t(j) * k) % n])).real();
    }
    out[j] = acc / n;
  }
  return out;
}

double RealDftMaxError(const float* got, const std::vector<double>& want, int count) {
  double worst = 0;
  for (int i = 0; i < count; ++i) worst = std::max(worst, std::abs(double(got[i]) - want[i]));
  return worst;
}

// Every length the pitch detector uses, and one that is no power of two.
constexpr int kRealDftSizes[] = {256, 300, 512, 1024, 2048, 4096};

TEST(RealDftTest, ForwardAndBackwardMatchNaiveDftAtEverySize) {
  for (int n : kRealDftSizes) {
    dsp::RealDft dft(n);
    ASSERT_TRUE(dsp::DftStatusIsOk(dft.Status())) << n;
    std::vector<float> x = testsig::Noise(n, 11 + n);
    x[0] += 0.75f;  // a DC term, so bin 0 is no accident of the noise
    x.resize(static_cast<size_t>(n) + 2, 0.0f);
    const auto want = RealDftNaiveForward(x, n);
    std::vector<float> data = x;
    ASSERT_EQ(dft.Forward(data.data()), dsp::DftStatus::kOk);
    // Noise of unit scale gives bins near sqrt(n); single precision keeps ~1e-6 of the sum.
    const double tolerance = 2e-5 * n;
    EXPECT_LT(RealDftMaxError(data.data(), want, n + 2), tolerance) << n;
    EXPECT_EQ(data[1], 0.0f) << "bin 0 has no imaginary part, n " << n;
    EXPECT_EQ(data[n + 1], 0.0f) << "bin n/2 has no imaginary part, n " << n;

    // Backward of an arbitrary half spectrum, bins 0 and n/2 real, scaled by 1/n.
    std::vector<float> bins = testsig::Noise(n + 2, 5 + n);
    bins[1] = bins[n + 1] = 0.0f;
    const auto samples = RealDftNaiveBackward(bins, n);
    ASSERT_EQ(dft.Backward(bins.data()), dsp::DftStatus::kOk);
    EXPECT_LT(RealDftMaxError(bins.data(), samples, n), 2e-6 * std::sqrt(double(n))) << n;

    // The round trip gives the input back: the 1/n scale is applied exactly once.
    ASSERT_EQ(dft.Backward(data.data()), dsp::DftStatus::kOk);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(data[i], x[i], 1e-5) << "n " << n << " sample " << i;
  }
}

TEST(RealDftTest, ImpulseAndHalfRateToneFillBinsZeroAndHalf) {
  constexpr int n = 256;
  dsp::RealDft dft(n);
  std::vector<float> data(n + 2, 0.0f);
  data[0] = 1.0f;
  dft.Forward(data.data());
  for (int k = 0; k <= n / 2; ++k) {
    ASSERT_FLOAT_EQ(data[2 * k], 1.0f) << k;
    ASSERT_NEAR(data[2 * k + 1], 0.0f, 1e-6) << k;
  }
  // +1, -1, ... lies wholly in bin n/2, with the value n.
  for (int i = 0; i < n; ++i) data[i] = (i % 2) ? -1.0f : 1.0f;
  data[n] = data[n + 1] = 0.0f;
  dft.Forward(data.data());
  EXPECT_FLOAT_EQ(data[n], float(n));
  EXPECT_NEAR(data[0], 0.0f, 1e-4);
}

TEST(RealDftTest, BufferOutOfThePlanAlignmentGivesTheSameBits) {
  constexpr int n = 1024;
  dsp::RealDft dft(n);
  std::vector<float> storage(n + 8, 0.0f);
  const std::vector<float> x = testsig::Noise(n, 3);
  std::vector<float> aligned(n + 2, 0.0f);
  std::copy(x.begin(), x.end(), aligned.begin());
  dft.Forward(aligned.data());
  // One float past wherever the vector starts: at most one of the two shares the plan's
  // alignment, and both must give the same bins.
  for (int offset : {1, 2, 3}) {
    float* shifted = storage.data() + offset;
    std::fill(storage.begin(), storage.end(), 0.0f);
    std::copy(x.begin(), x.end(), shifted);
    ASSERT_EQ(dft.Forward(shifted), dsp::DftStatus::kOk);
    for (int i = 0; i < n + 2; ++i) ASSERT_EQ(shifted[i], aligned[i]) << offset << " " << i;
    ASSERT_EQ(dft.Backward(shifted), dsp::DftStatus::kOk);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(shifted[i], x[i], 1e-5) << offset << " " << i;
  }
}

TEST(RealDftTest, UnusableLengthReportsCreateFailureAndLeavesBuffersAlone) {
  for (int n : {0, -4, 255}) {
    dsp::RealDft dft(n);
    EXPECT_EQ(dft.Status(), dsp::DftStatus::kCreateFailed) << n;
    EXPECT_FALSE(dsp::DftStatusIsOk(dft.Status()));
    std::vector<float> data(260, 0.25f);
    EXPECT_EQ(dft.Forward(data.data()), dsp::DftStatus::kComputeFailed);
    EXPECT_EQ(dft.Backward(data.data()), dsp::DftStatus::kComputeFailed);
    for (float v : data) ASSERT_EQ(v, 0.25f);
  }
}

// Two engines built on two host threads plan at once; the planner lock keeps both sets of
// plans whole (the thread sanitizer build checks the planner's own state).
TEST(RealDftTest, PlansMadeOnTwoThreadsAtOnceAreBothCorrect) {
  const std::vector<float> x = testsig::Noise(512, 21);
  std::vector<float> reference(514, 0.0f);
  std::copy(x.begin(), x.end(), reference.begin());
  {
    dsp::RealDft dft(512);
    dft.Forward(reference.data());
  }
  std::vector<float> results[2];
  auto build = [&](int which) {
    for (int round = 0; round < 20; ++round) {
      for (int n : kRealDftSizes) dsp::RealDft other(n);
      dsp::RealDft dft(512);
      std::vector<float> data(514, 0.0f);
      std::copy(x.begin(), x.end(), data.begin());
      dft.Forward(data.data());
      results[which] = data;
    }
  };
  std::thread a(build, 0), b(build, 1);
  a.join();
  b.join();
  EXPECT_EQ(results[0], reference);
  EXPECT_EQ(results[1], reference);
}

}  // namespace
