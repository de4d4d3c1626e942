#include "engine/dsp/RealFFT.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/dsp/Convolution.h"
#include "engine/dsp/SlicedStft.h"
#include "engine/dsp/tests/TestSignals.h"

namespace {

// e^(+2 pi i m / n) for m = 0 .. n - 1, so the naive sums look up their kernel.
std::vector<std::complex<double>> Kernel(int n) {
  std::vector<std::complex<double>> w(static_cast<size_t>(n));
  for (int m = 0; m < n; ++m) w[m] = std::polar(1.0, 2 * std::numbers::pi * m / n);
  return w;
}

// The library's packing computed by a naive DFT with the kernel e^(+2 pi i j k / n).
std::vector<double> NaivePacked(const std::vector<float>& x) {
  const int n = static_cast<int>(x.size());
  const auto w = Kernel(n);
  std::vector<double> out(static_cast<size_t>(n));
  for (int k = 0; k <= n / 2; ++k) {
    std::complex<double> acc = 0;
    for (int j = 0; j < n; ++j) acc += double(x[j]) * w[(int64_t(j) * k) % n];
    if (k == 0) {
      out[0] = acc.real();
    } else if (k == n / 2) {
      out[1] = acc.real();
    } else {
      out[2 * k] = acc.real();
      out[2 * k + 1] = acc.imag();
    }
  }
  return out;
}

// The n samples whose naive transform is the packed spectrum p, times n/2 as the inverse gives
// them (kernel e^(-2 pi i j k / n)).
std::vector<double> NaiveInversePacked(const std::vector<float>& p) {
  const int n = static_cast<int>(p.size());
  const auto w = Kernel(n);
  std::vector<double> out(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) {
    double acc = double(p[0]) + ((j % 2) ? -1.0 : 1.0) * p[1];
    for (int k = 1; k < n / 2; ++k) {
      const std::complex<double> bin(p[2 * k], p[2 * k + 1]);
      acc += 2 * (bin * std::conj(w[(int64_t(j) * k) % n])).real();
    }
    out[j] = acc / 2;
  }
  return out;
}

TEST(RealFFTTest, ImpulseConstantAndRandomAgainstNaiveDft) {
  // Every size from the smallest to the bench's largest; the simple inputs up to 1024 points,
  // where they already reach every route, noise at every size.
  for (int n : {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096}) {
    std::vector<std::vector<float>> inputs;
    if (n <= 1024) {
      std::vector<float> impulse(static_cast<size_t>(n), 0.0f);
      impulse[0] = 1.0f;
      inputs.push_back(impulse);
      inputs.push_back(std::vector<float>(static_cast<size_t>(n), 0.5f));
      std::vector<float> shifted(static_cast<size_t>(n), 0.0f);
      shifted[3 % n] = 1.0f;
      inputs.push_back(shifted);
    }
    inputs.push_back(testsig::Noise(n, 7 + n));
    for (const auto& x : inputs) {
      const auto want = NaivePacked(x);
      std::vector<float> got = x;
      dsp::RealFFT::Forward(got.data(), n);
      const double tol = 1e-5 * std::sqrt(double(n)) * 4;
      for (int i = 0; i < n; ++i)
        ASSERT_NEAR(got[i], want[i], tol) << "n " << n << " element " << i;
      // The inverse of a spectrum (here the input read as one) against the naive sum.
      const auto samples = NaiveInversePacked(x);
      std::vector<float> back = x;
      dsp::RealFFT::Inverse(back.data(), n);
      for (int i = 0; i < n; ++i)
        ASSERT_NEAR(back[i], samples[i], tol) << "inverse, n " << n << " element " << i;
    }
  }
  // A unit impulse gives 1, 1 and (1, 0) in every bin.
  std::vector<float> d(32, 0.0f);
  d[0] = 1;
  dsp::RealFFT::Forward(d.data(), 32);
  EXPECT_FLOAT_EQ(d[0], 1);
  EXPECT_FLOAT_EQ(d[1], 1);
  for (int k = 1; k < 16; ++k) {
    EXPECT_NEAR(d[2 * k], 1, 1e-6);
    EXPECT_NEAR(d[2 * k + 1], 0, 1e-6);
  }
}

TEST(RealFFTTest, ForwardThenInverseGivesHalfNTimesTheInput) {
  for (int n : {4, 64, 4096, 32768}) {
    const auto x = testsig::Noise(n, 21);
    std::vector<float> y = x;
    dsp::RealFFT::Forward(y.data(), n);
    dsp::RealFFT::Inverse(y.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(y[i], x[i] * n / 2, 2e-6 * n) << n << " " << i;
  }
}

TEST(RealFFTTest, AgreesWithFftwUpToTheSignOfTheImaginaryParts) {
  const int n = 4096;
  auto x = testsig::Noise(n, 5);
  std::vector<float> ours = x;
  dsp::RealFFT::Forward(ours.data(), n);
  std::vector<fftwf_complex> ref(static_cast<size_t>(n / 2 + 1));
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, x.data(), ref.data(), FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  EXPECT_NEAR(ours[0], ref[0][0], 1e-2);
  EXPECT_NEAR(ours[1], ref[n / 2][0], 1e-2);
  for (int k = 1; k < n / 2; ++k) {
    ASSERT_NEAR(ours[2 * k], ref[k][0], 1e-2) << k;
    ASSERT_NEAR(ours[2 * k + 1], -ref[k][1], 1e-2) << k;  // our kernel is e^(+i...)
  }
}

// The transform as the resumable stages compute it, each run to the end in one go.
void StagedTransform(float* data, int n, int direction) {
  constexpr int64_t kAll = std::numeric_limits<int64_t>::max();
  dsp::fftdetail::BitReversal bits;
  dsp::fftdetail::Butterflies butterflies;
  dsp::fftdetail::RealSplit split;
  split.Begin(n, direction);
  if (direction == -1) {
    split.Run(data, kAll);
    dsp::fftdetail::RealSplit::Pack(data, -1);
  }
  bits.Begin(n);
  bits.Run(data, kAll);
  butterflies.Begin(n, direction);
  butterflies.Run(data, kAll);
  if (direction == 1) {
    split.Run(data, kAll);
    dsp::fftdetail::RealSplit::Pack(data, 1);
  }
}

// The whole transform takes its own faster route (the bit reversal fused with the first passes,
// passes paired, out of place); it must give the stages' bits, signed zeros included, at every
// size and buffer alignment.
TEST(RealFFTTest, WholeTransformGivesTheStagesBitsAtEverySize) {
  for (int direction : {1, -1}) {
    for (int n = 4; n <= 32768; n *= 2) {
      std::vector<std::vector<float>> inputs;
      inputs.push_back(testsig::Noise(n, 31 + n));
      std::vector<float> impulse(static_cast<size_t>(n), 0.0f);
      impulse[1] = 1.0f;
      inputs.push_back(impulse);
      std::vector<float> zeros(static_cast<size_t>(n), 0.0f);
      for (int i = 0; i < n; i += 3) zeros[i] = -0.0f;
      inputs.push_back(zeros);
      std::vector<float> sparse(static_cast<size_t>(n), 0.0f);
      for (int i = 0; i < n; i += 7) sparse[i] = (i % 2 ? -1.0f : 0.5f) * float(i + 1);
      inputs.push_back(sparse);
      for (size_t which = 0; which < inputs.size(); ++which) {
        for (int offset : {0, 1}) {
          std::vector<float> whole(static_cast<size_t>(n) + 1), staged(static_cast<size_t>(n));
          std::copy(inputs[which].begin(), inputs[which].end(), whole.begin() + offset);
          staged = inputs[which];
          dsp::RealFFT::Transform(whole.data() + offset, n, direction);
          StagedTransform(staged.data(), n, direction);
          for (int i = 0; i < n; ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(whole[static_cast<size_t>(i + offset)]),
                      std::bit_cast<uint32_t>(staged[static_cast<size_t>(i)]))
                << "direction " << direction << " n " << n << " input " << which << " offset "
                << offset << " element " << i;
        }
      }
    }
  }
}

TEST(SlicedFFTTest, AnySlicingGivesTheWholeTransform) {
  for (int direction : {1, -1}) {
    for (int n : {16, 32, 1024, 2048, 4096, 8192}) {
      const auto x = testsig::Noise(n, 9);
      std::vector<float> whole = x;
      for (float& v : whole) v += 1e-12f;
      dsp::RealFFT::Transform(whole.data(), n, direction);
      for (int pieces : {1, 3, 17, n}) {
        dsp::SlicedFFT s;
        s.Configure(n, direction);
        std::vector<float> sliced = x;
        s.Start(sliced.data());
        bool done = false;
        for (int p = 1; p <= pieces; ++p) {
          done = s.Advance(static_cast<int>(static_cast<long long>(n) * p / pieces));
          if (p == 1 && pieces > 2) {
            ASSERT_FALSE(done) << "the first third cannot finish the transform";
          }
        }
        ASSERT_TRUE(done);
        for (int i = 0; i < n; ++i)
          ASSERT_EQ(sliced[i], whole[i]) << direction << " " << n << " " << pieces << " " << i;
      }
    }
  }
}

TEST(ImpulseFromSpectraTest, UnitSpectraGiveAUnitImpulse) {
  const int fft = 32768;
  std::vector<float> unit(static_cast<size_t>(fft), 0.0f);
  unit[0] = 1;
  dsp::RealFFT::Forward(unit.data(), fft);
  const float* spectra[3] = {unit.data(), unit.data(), unit.data()};
  std::vector<float> out(8192);
  dsp::Convolvers::ImpulseFromSpectra(spectra, 3, fft, 44100, out.data(), 8192, 44100);
  EXPECT_NEAR(out[0], 1.0, 1e-5);
  for (int i = 1; i < 8192; ++i) ASSERT_NEAR(out[i], 0.0, 1e-5) << i;
}

TEST(ImpulseFromSpectraTest, ProductOfSpectraIsTheConvolution) {
  const int fft = 4096;
  std::vector<float> a(static_cast<size_t>(fft), 0.0f), b(static_cast<size_t>(fft), 0.0f);
  a[0] = 1;
  a[5] = 0.5f;
  b[2] = 1;
  b[3] = -0.25f;
  std::vector<float> sa = a, sb = b;
  dsp::RealFFT::Forward(sa.data(), fft);
  dsp::RealFFT::Forward(sb.data(), fft);
  const float* spectra[2] = {sa.data(), sb.data()};
  std::vector<float> out(fft);
  dsp::Convolvers::ImpulseFromSpectra(spectra, 2, fft, 48000, out.data(), fft, 48000);
  std::vector<double> want(fft, 0.0);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) want[(i + j) % fft] += double(a[i]) * b[j];
  for (int i = 0; i < fft; ++i) ASSERT_NEAR(out[i], want[i], 1e-5) << i;
}

TEST(ImpulseFromSpectraTest, ResamplingKeepsTheShapeOfASmoothResponse) {
  // A short smooth impulse measured at 44100 Hz, rebuilt at 88200 Hz: twice as many samples
  // for the same duration, same DC gain.
  const int fft = 32768;
  std::vector<float> h(static_cast<size_t>(fft), 0.0f);
  for (int i = 0; i < 64; ++i) h[i] = static_cast<float>(std::exp(-i / 8.0) * std::cos(i * 0.2));
  double dc = 0;
  for (float v : h) dc += v;
  std::vector<float> spectrum = h;
  dsp::RealFFT::Forward(spectrum.data(), fft);
  const float* spectra[1] = {spectrum.data()};
  std::vector<float> out(16384);
  dsp::Convolvers::ImpulseFromSpectra(spectra, 1, fft, 44100, out.data(), 16384, 88200);
  // Bins above the source's content repeat the last value; the low band keeps the DC gain.
  std::vector<float> back = out;
  dsp::RealFFT::Forward(back.data(), 16384);
  EXPECT_NEAR(back[0], dc, 1e-3 * std::fabs(dc));
  EXPECT_NEAR(back[2 * 100], spectrum[2 * 400], 0.01);  // 100 * 88200/16384 = 400 * 44100/32768 Hz
  // The same rate and a shorter impulse decimates the spectrum: the result is the impulse,
  // time-aliased into the shorter length.
  std::vector<float> shorter(8192);
  dsp::Convolvers::ImpulseFromSpectra(spectra, 1, fft, 44100, shorter.data(), 8192, 44100);
  for (int i = 0; i < 64; ++i) ASSERT_NEAR(shorter[i], h[i], 1e-4) << i;
}

TEST(DirectConvolverTest, DefaultImpulsePassesTheInput) {
  dsp::DirectConvolver c;
  EXPECT_EQ(c.Taps(), 1024);
  const auto in = testsig::Noise(3000, 2);
  std::vector<float> out(3000);
  c.Process(out.data(), in.data(), 3000);
  for (int i = 0; i < 3000; ++i) ASSERT_NEAR(out[i], in[i] + 1e-18f, 1e-7) << i;
}

TEST(DirectConvolverTest, MatchesNaiveConvolutionForAnyBlockingAndKernel) {
  for (int taps : {1, 5, 63, 300}) {
    const auto h = testsig::Noise(taps, 100 + taps, 0.5f);
    const int total = 9000;
    const auto x = testsig::Noise(total, 200 + taps);
    std::vector<double> want(total, 0.0);
    for (int i = 0; i < total; ++i)
      for (int k = 0; k < taps && k <= i; ++k) want[i] += double(h[k]) * (double(x[i - k]) + 1e-18);
    // Reserved: the impulse is copied into room made beforehand, after a longer one played.
    const auto longer = testsig::Noise(1500, 7, 0.5f);
    for (bool reserved : {false, true}) {
      for (bool sse : {false, true}) {
        for (int block : {1, 64, 4096, 5000}) {
          dsp::DirectConvolver c;
          if (reserved) {
            ASSERT_TRUE(c.Reserve(2048));
            c.SetImpulse(longer.data(), 1500);
            c.Process(std::vector<float>(64).data(), x.data(), 64);
          }
          c.SetImpulse(h.data(), taps);
          c.SetKernelRoutine(sse);
          std::vector<float> out(total);
          for (int i = 0; i < total; i += block)
            c.Process(out.data() + i, x.data() + i, std::min(block, total - i));
          for (int i = 0; i < total; ++i)
            ASSERT_NEAR(out[i], want[i], 1e-4) << "taps " << taps << " sse " << sse << " block "
                                               << block << " reserved " << reserved << " at " << i;
        }
      }
    }
  }
}

TEST(DirectConvolverTest, ResetClearsTheTail) {
  dsp::DirectConvolver c;
  std::vector<float> h(10, 1.0f);
  c.SetImpulse(h.data(), 10);
  std::vector<float> in(4, 1.0f), out(4);
  c.Process(out.data(), in.data(), 4);
  c.Reset();
  std::vector<float> zeros(8, 0.0f), after(8);
  c.Process(after.data(), zeros.data(), 8);
  for (float v : after) EXPECT_NEAR(v, 0.0f, 1e-16);
}

}  // namespace
