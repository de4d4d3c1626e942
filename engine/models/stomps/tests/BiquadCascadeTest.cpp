#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/models/stomps/BiquadCascade.h"
#include "engine/models/stomps/FilterPeak.h"

namespace {

using namespace AudioEngine;
using CascadeCoeffs = BiquadFilterDetails::CoeffsZ<float>;

std::vector<float> CascadeNoise(std::size_t n, std::uint32_t seed) {
  std::vector<float> out(n);
  for (float& x : out)
    x = static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 8388608.0f - 1.0f;
  return out;
}

CascadeCoeffs CascadePeak(float f0, float q, float gainDb, float rate) {
  CascadeCoeffs c;
  return FilterPeakDetails::PeakDecibelToCoeffsZ{f0, q, gainDb}.Map(c, rate);
}

// Runs `input` through the cascade in slices of the given lengths, cycled.
std::vector<float> CascadeStream(BiquadCascade& cascade, const std::vector<float>& input,
                                 const std::vector<std::uint32_t>& slices, bool sse, bool inPlace) {
  std::vector<float> out(input.size());
  if (inPlace) out = input;
  std::size_t at = 0;
  for (std::size_t s = 0; at < input.size(); ++s) {
    const std::uint32_t n = std::min<std::uint32_t>(slices[s % slices.size()],
                                                    static_cast<std::uint32_t>(input.size() - at));
    const float* from = inPlace ? out.data() + at : input.data() + at;
    if (sse)
      cascade.RunSse(from, out.data() + at, n);
    else
      cascade.RunScalar(from, out.data() + at, n);
    at += n;
  }
  return out;
}

// The four-wide pipeline against the section-by-section loop, bit for bit: every section count,
// slices shorter than the pipeline, in place, a coefficient change between slices, and a
// quiet tail whose subnormals both flush to +0.
TEST(BiquadCascade, FourWideMatchesScalarBitForBit) {
  std::vector<float> input = CascadeNoise(14000, 3);
  for (std::size_t n = 2000; n < 2100; ++n) input[n] = 1e-39f;  // subnormal input
  for (std::size_t n = 2100; n < input.size(); ++n) input[n] = 0.0f;
  for (std::size_t sections = 1; sections <= BiquadCascade::kMaxSections; ++sections) {
    for (const auto& slices : {std::vector<std::uint32_t>{64}, {1, 3, 17, 5, 2}, {4, 256}}) {
      for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(testing::Message() << sections << " sections, first slice " << slices[0]
                                        << (inPlace ? ", in place" : ""));
        BiquadCascade scalar(sections), sse(sections);
        for (std::size_t k = 0; k < sections; ++k) {
          const CascadeCoeffs c = CascadePeak(100.0f * static_cast<float>(1 << k), 0.7f + 0.5f * k,
                                              k % 2 ? -9.0f : 12.0f, 44100.0f);
          scalar.SetCoefficients(k, c);
          sse.SetCoefficients(k, c);
        }
        const std::vector<float> first(input.begin(), input.begin() + 1000);
        const std::vector<float> rest(input.begin() + 1000, input.end());
        std::vector<float> a = CascadeStream(scalar, first, slices, false, inPlace);
        std::vector<float> b = CascadeStream(sse, first, slices, true, inPlace);
        ASSERT_EQ(a, b);
        const CascadeCoeffs moved = CascadePeak(3000.0f, 4.0f, 15.0f, 44100.0f);
        scalar.SetCoefficients(sections - 1, moved);
        sse.SetCoefficients(sections - 1, moved);
        a = CascadeStream(scalar, rest, slices, false, inPlace);
        b = CascadeStream(sse, rest, slices, true, inPlace);
        ASSERT_EQ(a, b);
        EXPECT_EQ(std::signbit(b.back()), false);
        EXPECT_EQ(b.back(), 0.0f);
        for (float y : b) ASSERT_TRUE(y == 0.0f || std::isnormal(y));
      }
    }
  }
}

// Bands at 0 dB pass their input bit for bit; a band moved back to 0 dB from a boost rings out
// without a jump and then passes exactly again.
TEST(BiquadCascade, FlatBandsAreExactAndABandReturningToFlatSettles) {
  const std::vector<float> input = CascadeNoise(20000, 11);
  for (const bool sse : {false, true}) {
    SCOPED_TRACE(sse ? "sse" : "scalar");
    BiquadCascade cascade(7);
    for (std::size_t k = 0; k < 7; ++k)
      cascade.SetCoefficients(
          k, CascadePeak(100.0f * static_cast<float>(1 << k), 2.0f, 0.0f, 48000.0f));
    const std::vector<float> head(input.begin(), input.begin() + 4000);
    EXPECT_EQ(CascadeStream(cascade, head, {64}, sse, false), head);

    cascade.SetCoefficients(3, CascadePeak(800.0f, 2.0f, 12.0f, 48000.0f));
    const std::vector<float> boosted(input.begin() + 4000, input.begin() + 8000);
    const std::vector<float> loud = CascadeStream(cascade, boosted, {64}, sse, false);
    cascade.SetCoefficients(3, CascadePeak(800.0f, 2.0f, 0.0f, 48000.0f));
    const std::vector<float> tail(input.begin() + 8000, input.end());
    const std::vector<float> back = CascadeStream(cascade, tail, {64}, sse, false);
    // The first sample after the move differs from the input by the boost's leftover ringing
    // only, no more than the boost itself had added.
    float added = 0;
    for (std::size_t n = 0; n < loud.size(); ++n)
      added = std::max(added, std::fabs(loud[n] - boosted[n]));
    EXPECT_LT(std::fabs(back[0] - tail[0]), added);
    std::size_t lastDifferent = 0;
    for (std::size_t n = 0; n < back.size(); ++n)
      if (back[n] != tail[n]) lastDifferent = n;
    EXPECT_GT(lastDifferent, 0u);
    EXPECT_LT(lastDifferent, 6000u);  // 125 ms at 48 kHz
  }
}

}  // namespace
