// Every SIMD family against the generic family on random input of awkward lengths, in place and
// out of place: elementwise results bit for bit, reductions within rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "dsp/TKernels.h"
#include "DspTestSupport.h"

namespace TDSP {
namespace {

// A family's getter returns null when it is not available, and such a family is left out. The list
// can therefore be empty, and loops over it then run no checks.
std::vector<const TKernels*> SimdFamilies() {
    std::vector<const TKernels*> families;
    if (SSE2Kernels()) families.push_back(SSE2Kernels());
    if (AVXKernels()) families.push_back(AVXKernels());
    return families;
}

// Mostly lengths just beside multiples of 4, 8, 16, 32 and 64, so full vector blocks and leftover
// elements both occur; 1001 is 125 blocks of eight plus one. Zero must stay out: the tests index
// element n - 1 and take remainders by n.
const uint32_t kLengths[] = {1, 2, 3, 5, 7, 8, 9, 15, 17, 31, 33, 63, 65, 127, 1001};

TEST(Kernels, SimdFamiliesExist) {
#if defined(__x86_64__)
    // SSE2 belongs to the x86-64 baseline, so it must be present there. AVX depends on the
    // processor and is not demanded.
    EXPECT_NE(SSE2Kernels(), nullptr);
    EXPECT_NE(&SimdKernels(), &GenericKernels());
#endif
}

TEST(Kernels, ElementwiseMatchesGenericBitForBit) {
    const TKernels& g = GenericKernels();
    for (const TKernels* k : SimdFamilies()) {
        for (uint32_t n : kLengths) {
            SCOPED_TRACE(testing::Message() << k->mFamily << " n=" << n);
            // The second signal stays within 0.5 to 2, which keeps Divide away from zero and Sqrt
            // away from negative input. A NaN result would fail the comparison even if both
            // families produced it, since NaN never equals itself.
            auto a = support::RandomSignal(n, 1 + n),
                 b = support::RandomSignal(n, 2 + n, 0.5f, 2.0f);
            auto c = support::RandomSignal(n, 3 + n);
            std::vector<float> expected(n), actual(n);
            // Both outputs start from the same copy of c before every run. Kernels that read their
            // destination, in place or accumulating, thus see equal input, and no result leaks
            // from one check into the next.
            auto check = [&](auto run) {
                expected = c;
                actual = c;
                run(g, expected.data());
                run(*k, actual.data());
                EXPECT_EQ(expected, actual);
            };
            check([&](const TKernels& f, float* d) { f.Add(d, a.data(), b.data(), n); });
            check([&](const TKernels& f, float* d) { f.Add(d, d, b.data(), n); });
            check([&](const TKernels& f, float* d) { f.AddScalar(d, a.data(), 0.25f, n); });
            check([&](const TKernels& f, float* d) { f.Subtract(d, a.data(), b.data(), n); });
            check([&](const TKernels& f, float* d) { f.Multiply(d, d, b.data(), n); });
            check([&](const TKernels& f, float* d) { f.MultiplyScalar(d, a.data(), -3.5f, n); });
            check([&](const TKernels& f, float* d) { f.Divide(d, a.data(), b.data(), n); });
            // Exact equality also fixes how the arithmetic is rounded: a fused multiply-add in one
            // family alone would round once where the other rounds twice, and could differ in the
            // last bit.
            check([&](const TKernels& f, float* d) {
                f.MultiplyAddScalars(d, a.data(), 0.7f, -0.1f, n);
            });
            check([&](const TKernels& f, float* d) {
                f.MultiplyScalarAdd(d, a.data(), 0.7f, b.data(), n);
            });
            // The destination is also the addend here, so each element must be read before it is
            // overwritten.
            check([&](const TKernels& f, float* d) { f.MultiplyAdd(d, a.data(), b.data(), d, n); });
            check([&](const TKernels& f, float* d) { f.AccumulateScalar(d, a.data(), 1.3f, n); });
            check([&](const TKernels& f, float* d) { f.Accumulate(d, a.data(), b.data(), n); });
            check([&](const TKernels& f, float* d) { f.Sqrt(d, b.data(), n); });
            check([&](const TKernels& f, float* d) { f.Clip(d, a.data(), -0.5f, 0.5f, n); });
            // The bounds are swapped on purpose. The result then depends on which bound is applied
            // last, and the families must agree on that order.
            check([&](const TKernels& f, float* d) { f.Clip(d, d, 0.5f, -0.5f, n); });
            // Every value a different one, the extremes among them, so a lane out of place shows.
            std::vector<int16_t> samples16(n);
            // The product wraps at 32 bits and its upper half becomes the sample: i = 2 gives
            // 1013904226, and shifting by 16 leaves 15470.
            for (uint32_t i = 0; i < n; ++i)
                samples16[i] = i % 5 == 0   ? -32768
                               : i % 5 == 1 ? 32767
                                            : static_cast<int16_t>(i * 2654435761u >> 16);
            check([&](const TKernels& f, float* d) {
                f.FromInt16(d, samples16.data(), 1.0f / 32768, n);
            });

            EXPECT_EQ(g.Max(a.data(), n), k->Max(a.data(), n));
            EXPECT_EQ(g.Min(a.data(), n), k->Min(a.data(), n));
            EXPECT_EQ(g.MaxAbs(a.data(), n), k->MaxAbs(a.data(), n));
            EXPECT_EQ(g.MinAbs(a.data(), n), k->MinAbs(a.data(), n));
            // Floating-point sums depend on the order of addition, and vector lanes add in a
            // different order from a plain loop. The allowance grows with the count, to about 1e-9
            // at n = 1001.
            EXPECT_NEAR(g.SumOfSquares(a.data(), n), k->SumOfSquares(a.data(), n), 1e-12 * n);
        }
    }
}

TEST(Kernels, ComplexAndPairsMatchGeneric) {
    const TKernels& g = GenericKernels();
    for (const TKernels* k : SimdFamilies()) {
        for (uint32_t n : kLengths) {
            SCOPED_TRACE(testing::Message() << k->mFamily << " n=" << n);
            auto ar = support::RandomSignal(n, 10), ai = support::RandomSignal(n, 11);
            auto br = support::RandomSignal(n, 12), bi = support::RandomSignal(n, 13);
            std::vector<float> gr = ar, gi = ai, kr = ar, ki = ai;
            // The outputs overlay the first operand. Both parts of an element must be loaded
            // before either is stored, or the imaginary result would be computed from the new real
            // part.
            g.ComplexMultiply(gr.data(), gi.data(), gr.data(), gi.data(), br.data(), bi.data(), n);
            k->ComplexMultiply(kr.data(), ki.data(), kr.data(), ki.data(), br.data(), bi.data(), n);
            EXPECT_EQ(gr, kr);
            EXPECT_EQ(gi, ki);
            // Accumulates onto the products left by the previous call, so the destinations start
            // out nonzero.
            g.ComplexMultiplyAccumulate(gr.data(), gi.data(), ar.data(), ai.data(), br.data(),
                                        bi.data(), n);
            k->ComplexMultiplyAccumulate(kr.data(), ki.data(), ar.data(), ai.data(), br.data(),
                                         bi.data(), n);
            EXPECT_EQ(gr, kr);
            EXPECT_EQ(gi, ki);

            std::vector<float> gp(2 * n), kp(2 * n);
            g.Interleave(gp.data(), ar.data(), ai.data(), n);
            k->Interleave(kp.data(), ar.data(), ai.data(), n);
            EXPECT_EQ(gp, kp);
            // Fixes the layout itself, beyond agreement between families: real parts at even
            // places, imaginary parts at odd ones. For n = 1 the pair is simply ar[0], ai[0].
            EXPECT_EQ(gp[0], ar[0]);
            EXPECT_EQ(gp[2 * n - 1], ai[n - 1]);
            // Splits the pairs and scales them in one go. Halving is exact for ordinary floats, so
            // the results can be compared for equality.
            k->Deinterleave(kr.data(), ki.data(), kp.data(), 0.5f, n);
            for (uint32_t i = 0; i < n; ++i) {
                EXPECT_EQ(kr[i], ar[i] * 0.5f);
                EXPECT_EQ(ki[i], ai[i] * 0.5f);
            }
        }
    }
}

// The finiteness check in every family, on awkward lengths: clean signals (denormals, the
// largest value and zeros of both signs included) pass, and one infinity or not-a-number at any
// place, the SIMD body's lanes and the scalar tail alike, fails.
TEST(Kernels, AllFiniteFindsABadValueAnywhere) {
    std::vector<const TKernels*> families = SimdFamilies();
    families.push_back(&GenericKernels());
    const float bad[] = {INFINITY, -INFINITY, NAN, -NAN};
    for (const TKernels* k : families) {
        // An empty range counts as finite, and the null pointer must not be read.
        EXPECT_TRUE(k->AllFinite(nullptr, 0)) << k->mFamily;
        for (uint32_t n : kLengths) {
            SCOPED_TRACE(testing::Message() << k->mFamily << " n=" << n);
            std::vector<float> a = support::RandomSignal(n, n + 21);
            const float edge[] = {1e-40f, -1e-40f, 3.4028235e38f, -3.4028235e38f, 0.0f, -0.0f};
            // A stride of 3 spreads the values over different lanes: for n = 8 they land at 0, 3,
            // 6, 1, 4 and 7. Where positions repeat, as for n = 9, the later value stays.
            for (uint32_t i = 0; i < n && i < std::size(edge); ++i) a[(i * 3) % n] = edge[i];
            EXPECT_TRUE(k->AllFinite(a.data(), n));
            for (uint32_t at = 0; at < n; ++at) {
                // A fresh copy for each position keeps exactly one bad value in the signal. The
                // kind cycles with the position, so at = 6 gets NAN.
                std::vector<float> b = a;
                b[at] = bad[at % std::size(bad)];
                EXPECT_FALSE(k->AllFinite(b.data(), n)) << "at " << at;
                // A bad value just past the end is not looked at.
                EXPECT_TRUE(k->AllFinite(b.data(), at)) << "first " << at;
            }
        }
    }
}

// The one-pass conversion against the three passes it replaces (scale, clip, convert), in each
// family and on awkward lengths: the same integers and the same scaled samples left behind,
// also for values past full scale, exact halves, infinities and a value that is not a number.
TEST(Kernels, ScaleClipToInt16EqualsScaleThenClipThenConvert) {
    std::vector<const TKernels*> families = SimdFamilies();
    families.push_back(&GenericKernels());
    for (const TKernels* k : families) {
        for (uint32_t n : kLengths) {
            SCOPED_TRACE(testing::Message() << k->mFamily << " n=" << n);
            std::vector<float> a = support::RandomSignal(n, n + 7, -1.2f, 1.2f);
            // Scaled by 32768, the first three become exactly 0.5, 1.5 and -2.5, where the
            // rounding rule decides. 1.0 becomes 32768 and is clipped to 32767, while -1.0 becomes
            // -32768 and just fits.
            const float special[] = {0.5f / 32768.0f,
                                     1.5f / 32768.0f,
                                     -2.5f / 32768.0f,
                                     1.0f,
                                     -1.0f,
                                     INFINITY,
                                     -INFINITY,
                                     NAN,
                                     32767.5f / 32768.0f};
            for (uint32_t i = 0; i < n && i < std::size(special); ++i) a[(i * 5) % n] = special[i];
            std::vector<float> threeSteps = a;
            std::vector<int16_t> expected(n), out(n, 7);
            // The reference steps run on the same family as the one-pass call, not on the generic
            // one, because the families convert to 16 bits differently, as the next test shows.
            k->MultiplyScalar(threeSteps.data(), threeSteps.data(), 32768.0f, n);
            k->Clip(threeSteps.data(), threeSteps.data(), -32768.0f, 32767.0f, n);
            k->ToInt16(expected.data(), threeSteps.data(), n);
            k->ScaleClipToInt16(out.data(), a.data(), 32768.0f, -32768.0f, 32767.0f, n);
            EXPECT_EQ(out, expected);
            // Compares bytes because a NaN left in the samples would never compare equal as a
            // float. It also tells zeros of different sign apart.
            EXPECT_EQ(std::memcmp(a.data(), threeSteps.data(), n * sizeof(float)), 0);
        }
    }
}

TEST(Kernels, IntegerConversionsRoundInSimdAndTruncateInGeneric) {
    const TKernels& g = GenericKernels();
    // Nine values make one block of eight and one left over.
    const std::vector<float> scaled = {0.655f,    29491.2f, -0.5f, 1.5f,  2.5f,
                                       -32768.0f, 32767.0f, -2.7f, 100.5f};
    const uint32_t n = static_cast<uint32_t>(scaled.size());
    std::vector<int16_t> out(n);
    g.ToInt16(out.data(), scaled.data(), n);
    // Truncation drops the fraction toward zero: 0.655 gives 0 and -2.7 gives -2.
    EXPECT_EQ(out, (std::vector<int16_t>{0, 29491, 0, 1, 2, -32768, 32767, -2, 100}));
    for (const TKernels* k : SimdFamilies()) {
        k->ToInt16(out.data(), scaled.data(), n);
        // Rounds to nearest with ties going to the even neighbour: 1.5 and 2.5 both give 2, -0.5
        // gives 0, and 100.5 gives 100.
        EXPECT_EQ(out, (std::vector<int16_t>{1, 29491, 0, 2, 2, -32768, 32767, -3, 100}))
            << k->mFamily;
    }
    // The first value is 2^31, one more than INT32_MAX, and must saturate. The x86 conversion
    // yields INT32_MIN on overflow, so a SIMD kernel has to handle this case itself. -2^31 fits
    // exactly.
    const std::vector<float> wide = {2147483648.0f, -2147483648.0f, 1.9f, -1.9f, 1e9f};
    std::vector<int32_t> expected = {INT32_MAX, INT32_MIN, 1, -1, 1000000000}, out32(wide.size());
    g.ToInt32(out32.data(), wide.data(), 5);
    EXPECT_EQ(out32, expected);
    // Unlike the 16-bit conversion, this one truncates in the SIMD families too, so a single
    // expected list serves all: 1.9 gives 1 and -1.9 gives -1.
    for (const TKernels* k : SimdFamilies()) {
        k->ToInt32(out32.data(), wide.data(), 5);
        EXPECT_EQ(out32, expected) << k->mFamily;
    }
}

}  // namespace
}  // namespace TDSP
