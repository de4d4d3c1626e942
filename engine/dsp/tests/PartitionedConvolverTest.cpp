// The partitioned convolver against the direct one, the time-domain reference: the same output
// to within 1e-6 of full scale for impulses around the partition size and the cabinet's longest,
// whatever the cuts of the input, on both kernel paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/dsp/Convolution.h"
#include "engine/dsp/PartitionedConvolver.h"
#include "engine/dsp/tests/TestSignals.h"

namespace {

// A cabinet-like response: a decaying noise whose absolute sum is 1, so full-scale input never
// drives the output past full scale.
std::vector<float> DecayingResponse(int taps, unsigned seed) {
  auto h = testsig::Noise(taps, seed, 1.0f);
  double total = 0;
  for (int i = 0; i < taps; ++i) {
    h[i] *= std::exp(-static_cast<float>(i) / (0.2f * static_cast<float>(taps) + 4.0f));
    total += std::fabs(h[i]);
  }
  for (float& v : h) v = static_cast<float>(v / total);
  return h;
}

// Cuts that cross block boundaries in every way: single frames, odd lengths, whole blocks and
// long host buffers, in a repeating mix.
std::vector<int> Cuts(int pattern) {
  switch (pattern) {
    case 0:
      return {1};
    case 1:
      return {3};
    case 2:
      return {64};
    case 3:
      return {65};
    case 4:
      return {4096};
    default:
      return {1, 63, 7, 64, 200, 2, 130, 31};
  }
}

std::vector<float> RunInCuts(dsp::RealTimeEff& convolver, const std::vector<float>& x,
                             int pattern) {
  std::vector<float> out(x.size());
  const std::vector<int> cuts = Cuts(pattern);
  size_t at = 0;
  for (size_t c = 0; at < x.size(); ++c) {
    const int n = std::min<int>(cuts[c % cuts.size()], static_cast<int>(x.size() - at));
    convolver.Process(out.data() + at, x.data() + at, n);
    at += static_cast<size_t>(n);
  }
  return out;
}

TEST(PartitionedConvolverTest, MatchesTheDirectConvolverForAnyLengthAndCut) {
  const int total = 12000;
  const auto x = testsig::Noise(total, 5, 1.0f);
  for (int taps : {1, 5, 63, 64, 65, 127, 129, 512, 1000, 2047, 2048}) {
    const auto h = DecayingResponse(taps, 40 + static_cast<unsigned>(taps));
    dsp::DirectConvolver direct;
    direct.SetImpulse(h.data(), taps);
    const auto want = RunInCuts(direct, x, 2);
    for (bool wide : {false, true}) {
      for (int pattern = 0; pattern < 6; ++pattern) {
        dsp::PartitionedConvolver convolver;
        convolver.SetWideKernels(wide);
        ASSERT_TRUE(convolver.SetImpulse(h.data(), taps));
        const auto got = RunInCuts(convolver, x, pattern);
        float worst = 0;
        for (int i = 0; i < total; ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
        EXPECT_LE(worst, 1e-6f) << "taps " << taps << " wide " << wide << " cuts " << pattern;
      }
    }
  }
}

// A response chosen while playing, into reserved room: no trace of the old response or its
// history, the same output as a fresh convolver; a reservation keeps the response that plays.
TEST(PartitionedConvolverTest, ReservedRoomTakesANewResponseCleanly) {
  const auto x = testsig::Noise(5000, 9, 1.0f);
  const auto longer = DecayingResponse(2048, 1);
  const auto shorter = DecayingResponse(300, 2);
  dsp::PartitionedConvolver reused;
  ASSERT_TRUE(reused.SetImpulse(shorter.data(), 300));
  ASSERT_TRUE(reused.Reserve(2048));
  EXPECT_EQ(reused.Taps(), 300);
  ASSERT_TRUE(reused.SetImpulse(longer.data(), 2048));
  RunInCuts(reused, x, 5);
  ASSERT_TRUE(reused.SetImpulse(shorter.data(), 300));
  dsp::PartitionedConvolver fresh;
  ASSERT_TRUE(fresh.SetImpulse(shorter.data(), 300));
  const auto a = RunInCuts(reused, x, 3);
  const auto b = RunInCuts(fresh, x, 3);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
  reused.Reset();
  const auto c = RunInCuts(reused, x, 3);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(c[i], b[i]) << i;
}

TEST(PartitionedConvolverTest, WideMultiplyAccumulateMatchesThePlainOne) {
  for (int bins : {8, 16, 72}) {
    testsig::Aligned xr(bins), xi(bins), hr(bins), hi(bins), yr1(bins), yi1(bins);
    const auto values = testsig::Noise(6 * bins, 3, 2.0f);
    for (int b = 0; b < bins; ++b) {
      xr[b] = values[b];
      xi[b] = values[bins + b];
      hr[b] = values[2 * bins + b];
      hi[b] = values[3 * bins + b];
      yr1[b] = values[4 * bins + b];
      yi1[b] = values[5 * bins + b];
    }
    testsig::Aligned yr2(yr1), yi2(yi1);
    dsp::PartitionedConvolver::MultiplyAccumulatePlain(yr1.data(), yi1.data(), xr.data(), xi.data(),
                                                       hr.data(), hi.data(), bins);
    dsp::PartitionedConvolver::MultiplyAccumulateWide(yr2.data(), yi2.data(), xr.data(), xi.data(),
                                                      hr.data(), hi.data(), bins);
    for (int b = 0; b < bins; ++b) {
      EXPECT_NEAR(yr1[b], yr2[b], 1e-6f) << bins << " " << b;
      EXPECT_NEAR(yi1[b], yi2[b], 1e-6f) << bins << " " << b;
    }
  }
}

}  // namespace
