/*
 * Checks the sample arithmetic, conversions, resizing and comparison of audio buffers in two ways.
 * The parameterised tests run worked values once on the generic and once on the SIMD family, which
 * a scope object in the fixture selects for the length of a test. The last test goes round that
 * selection: it builds one buffer of each class directly and runs the same operations on equal
 * random input. Results are mostly compared exactly; RMS and integer output have stated
 * tolerances. A conversion to integers also rewrites the buffer it reads, so the tests take fresh
 * buffers where the original samples matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "dsp/TBuffer.h"
#include "DspTestSupport.h"

namespace TDSP {
namespace {

using support::BufferOf;
using support::RandomSignal;
using support::ValuesOf;

// Each worked value runs on both families.
class BufferFamily : public ::testing::TestWithParam<bool> {
protected:
    bool Generic() const { return GetParam(); }
    // A member, so it is set before the test body runs and released after it; buffers made by the
    // factory inside the body therefore fall under the chosen family.
    support::GenericFamilyScope mScope{GetParam()};
};

// The parameter is true for the generic family. The lambda turns it into the suffix of the test
// name, so a failure shows the family without decoding an index.
INSTANTIATE_TEST_SUITE_P(Families, BufferFamily, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Generic" : "Simd"; });

TEST_P(BufferFamily, ResizeKeepsOrClearsAsTheCapacityAllows) {
    std::unique_ptr<TBuffer> b(CreateTBuffer(0, 44100, "b"));
    EXPECT_EQ(b->Size(), 0u);
    b->Resize(6);
    // Capacity is rounded up to a multiple of four samples: 6 becomes 8 here, and 31 becomes 32 at
    // the end of the test.
    EXPECT_EQ(b->Capacity(), 8u);
    EXPECT_EQ(ValuesOf(*b), std::vector<float>(6, 0.0f));
    // Aligned SSE loads and stores need addresses that are multiples of 16 bytes.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->Data()) % 16, 0u);
    b->Set(7.0f);
    // Shrinking changes only the size: the storage stays at 8 and the first five samples keep
    // their 7.
    b->Resize(5);
    EXPECT_EQ(b->Capacity(), 8u);
    EXPECT_EQ(ValuesOf(*b), std::vector<float>(5, 7.0f));
    b->Resize(8);
    EXPECT_EQ(b->Capacity(), 8u);
    // Growing to exactly the capacity: the generic buffer reallocates and clears, the SIMD one
    // keeps its storage and samples.
    EXPECT_EQ((*b)[0], Generic() ? 0.0f : 7.0f);
    // 31 is beyond the capacity of 8 in both families, so both take new storage, and all of it
    // must read as zero.
    b->Resize(31);
    EXPECT_EQ(b->Capacity(), 32u);
    EXPECT_EQ(ValuesOf(*b), std::vector<float>(31, 0.0f));
}

TEST_P(BufferFamily, IntegerConversionsFollowTheWorkedValues) {
    std::unique_ptr<TBuffer> b(CreateTBuffer(2, 44100, ""));
    // 16-bit samples are divided by 32768: -32768 gives -1 and 16384 gives 0.5, both exact in a
    // float.
    const int16_t i16[] = {-32768, 16384};
    b->FromInt16(i16, 2);
    EXPECT_EQ(ValuesOf(*b), (std::vector<float>{-1.0f, 0.5f}));
    // Three bytes a sample, lowest byte first: FF FF 7F is 8388607, the largest 24-bit value, and
    // 00 00 80 is -8388608. Division by 8388608 gives just under 1 and exactly -1.
    const uint8_t i24[] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80};
    b->FromInt24(i24, 2);
    EXPECT_EQ((*b)[0], 8388607.0f / 8388608.0f);
    EXPECT_EQ((*b)[1], -1.0f);
    // A float cannot hold 2147483647; it rounds to 2147483648, so the scaled result is exactly 1.
    // The minimum is written as a difference because the literal 2147483648 does not fit an int.
    const int32_t i32[] = {2147483647, -2147483647 - 1};
    b->FromInt32(i32, 2);
    EXPECT_EQ(ValuesOf(*b), (std::vector<float>{1.0f, -1.0f}));

    // A shorter count converts and scales only that many samples.
    b->Set(0.25f);
    b->FromInt16(i16, 1);
    EXPECT_EQ(ValuesOf(*b), (std::vector<float>{-1.0f, 0.25f}));

    // Scaled by 32768, 0.99999 is about 32767.7 and 1.5 is 49152, and both clip to 32767. 0.00002
    // becomes about 0.66, which truncates to 0 in the generic family and rounds to 1 in the SIMD
    // one; 0.9 becomes 29491.2 and gives 29491 either way.
    std::unique_ptr<TBuffer> c = BufferOf({0.99999f, 1.5f, -1.0f, 0.00002f, 0.9f});
    int16_t out16[5];
    c->ToInt16(out16, 5);
    EXPECT_EQ(std::vector<int16_t>(out16, out16 + 5),
              (std::vector<int16_t>{32767, 32767, -32768, static_cast<int16_t>(Generic() ? 0 : 1),
                                    29491}));
    EXPECT_EQ((*c)[1], 32767.0f);  // the buffer keeps the scaled, clipped values
    EXPECT_EQ((*c)[2], -32768.0f);

    // 0.5 becomes 4194304, hex 400000, stored as 00 00 40. 1.0 would be 8388608, one more than 24
    // bits hold, and is clipped to FF FF 7F.
    std::unique_ptr<TBuffer> d = BufferOf({-1.0f, 0.5f, 1.0f});
    uint8_t out24[9];
    d->ToInt24(out24, 3);
    EXPECT_EQ(std::vector<uint8_t>(out24, out24 + 9),
              (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x00, 0x00, 0x40, 0xFF, 0xFF, 0x7F}));

    // 1.0 scales to 2147483648, which is past the int32 range, and has to saturate at the maximum
    // instead of wrapping to the minimum.
    std::unique_ptr<TBuffer> e = BufferOf({1.0f, -1.0f, 0.5f});
    int32_t out32[3];
    e->ToInt32(out32, 3);
    EXPECT_EQ(std::vector<int32_t>(out32, out32 + 3),
              (std::vector<int32_t>{2147483647, -2147483647 - 1, 1073741824}));
}

TEST_P(BufferFamily, ArithmeticFollowsTheWorkedValues) {
    auto a = BufferOf({1.0f, 2.0f, 3.0f, -4.0f, 0.5f});
    auto b = BufferOf({1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
    b->Multiply(*a);
    // Dividing by 4 is exact in binary, so the products can be compared without a tolerance.
    b->Divide(4.0f);
    EXPECT_EQ(ValuesOf(*b), (std::vector<float>{0.25f, 0.5f, 0.75f, -1.0f, 0.125f}));
    b->Divide(*a, 3.0f);
    // Division by a scalar multiplies by its reciprocal. The expectation is spelled the same way,
    // because a[i] / 3 can differ in the last bit.
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ((*b)[i], (*a)[i] * (1.0f / 3.0f));

    auto ones = BufferOf(std::vector<float>(5, 1.0f));
    // Both ends are included, so five samples take steps of 1 / (5 - 1) = 0.25.
    ones->Ramp(0.0f, 1.0f);
    EXPECT_EQ(ValuesOf(*ones), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
    // The 2s must vanish: this form of Ramp overwrites the buffer with the source times the ramp
    // 1, 0.75, 0.5, 0.25, 0. For the fourth sample that is -4 * 0.25 = -1.
    ones->Set(2.0f);
    ones->Ramp(*a, 1.0f, 0.0f);
    EXPECT_EQ(ValuesOf(*ones), (std::vector<float>{1.0f, 1.5f, 1.5f, -1.0f, 0.0f}));

    auto p = BufferOf(std::vector<float>(5, 0.0f));
    // An odd exponent keeps the sign, -4 giving -64; the even one below loses it, and exponent 0
    // gives 1 throughout.
    p->Power(*a, 3);
    EXPECT_EQ(ValuesOf(*p), (std::vector<float>{1.0f, 8.0f, 27.0f, -64.0f, 0.125f}));
    p->Power(*a, 2);
    EXPECT_EQ(ValuesOf(*p), (std::vector<float>{1.0f, 4.0f, 9.0f, 16.0f, 0.25f}));
    p->Power(*a, 1);
    EXPECT_EQ(ValuesOf(*p), ValuesOf(*a));
    p->Power(*a, 0);
    EXPECT_EQ(ValuesOf(*p), std::vector<float>(5, 1.0f));

    // 1e-30 is still a normal float, yet it is flushed too, so the threshold lies above the true
    // denormal range. The exact comparison does not tell 0 from -0, so the sign of a flushed
    // sample is left open.
    auto f = BufferOf({1e-30f, 0.5f, -1e-39f, -0.25f});
    f->FlushDenormals();
    EXPECT_EQ(ValuesOf(*f), (std::vector<float>{0.0f, 0.5f, 0.0f, -0.25f}));

    auto r = BufferOf({3.0f, -4.0f});
    // The square root of (9 + 16) / 2 = 12.5.
    EXPECT_FLOAT_EQ(r->RMS(), std::sqrt(12.5f));
    EXPECT_EQ(r->Max(), 3.0f);
    EXPECT_EQ(r->Min(), -4.0f);
    EXPECT_EQ(r->MaxAbs(), 4.0f);
    EXPECT_EQ(r->MinAbs(), 3.0f);
    auto four = BufferOf(std::vector<float>(4, 1.0f));
    EXPECT_EQ(four->RMS(), 1.0f);
    // With no samples there is nothing to average or compare; both results must be 0, not a NaN
    // from dividing by the size.
    auto empty = BufferOf({});
    EXPECT_EQ(empty->RMS(), 0.0f);
    EXPECT_EQ(empty->Max(), 0.0f);

    auto m = BufferOf({1.0f, 1.0f, 1.0f});
    const int16_t s16[] = {100, 16384, -16384, 7};
    // Two samples from source index 1 are added at buffer index 1, scaled to floats first: 1 + 2 *
    // 0.5 = 2 and 1 + 2 * -0.5 = 0. Sample 0 stays.
    m->Mix(s16, 2.0f, 2, 1, 1);
    EXPECT_EQ(ValuesOf(*m), (std::vector<float>{1.0f, 2.0f, 0.0f}));
    // The offsets differ here and show their order, buffer first and source second: sample 0 gets
    // 1 + 0.5 * a[2] = 2.5 and sample 1 gets 2 + 0.5 * a[3] = 0.
    m->Mix(*a, 0.5f, 2, 0, 2);
    EXPECT_EQ(ValuesOf(*m), (std::vector<float>{2.5f, 0.0f, 0.0f}));

    auto left = BufferOf({1.0f, 2.0f}), right = BufferOf({3.0f, 4.0f}),
         both = BufferOf(std::vector<float>(4, 0.0f));
    // The count is in pairs: 2 fills four samples, left before right.
    both->Interleave(*left, *right, 2);
    EXPECT_EQ(ValuesOf(*both), (std::vector<float>{1.0f, 3.0f, 2.0f, 4.0f}));
}

TEST_P(BufferFamily, CountedFormsTouchExactlyCountSamples) {
    auto a = BufferOf(std::vector<float>(9, 1.0f));
    auto b = BufferOf(std::vector<float>(9, 2.0f));
    auto s = BufferOf(std::vector<float>(9, 0.0f));
    // 5 is no multiple of four, so a loop that works on whole registers would spill into samples 5
    // to 7 and show up as a 3 there.
    s->MultiplyAdd(*a, 3.0f, 5u);
    EXPECT_EQ(ValuesOf(*s), (std::vector<float>{3, 3, 3, 3, 3, 0, 0, 0, 0}));
    // A count of zero means no samples, not the whole buffer.
    s->MultiplyAdd(*a, 3.0f, 0u);
    s->MultiplyAdd(*a, *b, 0u);
    EXPECT_EQ((*s)[5], 0.0f);
    // Adds 1 * 2 to the first seven: the five 3s become 5, the next two zeros become 2, and the
    // last two stay 0.
    s->MultiplyAdd(*a, *b, 7u);
    EXPECT_EQ(ValuesOf(*s), (std::vector<float>{5, 5, 5, 5, 5, 2, 2, 0, 0}));

    // Range forms: an end not beyond the start changes nothing.
    s->Zero(3, 3);
    s->Set(9.0f, 4, 2);
    EXPECT_EQ((*s)[3], 5.0f);
    // The end is exclusive: samples 1 and 2 are cleared, and the next call sets samples 7 and 8.
    s->Zero(1, 3);
    s->Set(-1.0f, 7, 9);
    // A lone number here is an index, not a count: this clears sample 0 alone, and the next line
    // sets sample 4 alone.
    s->Zero(0u);
    s->Set(4.0f, 4u);
    EXPECT_EQ(ValuesOf(*s), (std::vector<float>{0, 0, 0, 5, 4, 2, 2, -1, -1}));
    auto d = BufferOf(std::vector<float>(6, 0.0f));
    // Source samples 3 up to but not including 6 land from index 1 on. The next call has an empty
    // range and must leave index 0 alone.
    d->Copy(*s, 3, 6, 1);
    d->Copy(*s, 4, 4, 0);
    EXPECT_EQ(ValuesOf(*d), (std::vector<float>{0, 5, 4, 2, 0, 0}));

    // Max of three samples ignores what the storage holds beyond them.
    auto three = BufferOf({1.0f, 2.0f, 3.0f, 9.0f});
    // Shrinking keeps the storage, so the 9 still sits in the same group of four as the samples
    // that count.
    three->Resize(3);
    EXPECT_EQ(three->Max(), 3.0f);
}

TEST_P(BufferFamily, CopyConstructionAndComparison) {
    auto a = BufferOf({1.0f, 2.0f, 3.0f}, "orig");
    TBuffer copy(*a);
    EXPECT_EQ(copy.Name(), "orig");
    EXPECT_TRUE(copy.IsEqual(*a));
    // Off by 0.00005: enough to fail the exact comparison, but within the 0.0001 allowed further
    // down.
    copy[1] = 2.00005f;
    EXPECT_FALSE(copy.IsEqual(*a));
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(copy.IsApproxEqual(*a, 0.0001f));
    // Off by 0.001, ten times the tolerance. A failed comparison prints the position it stopped
    // at, which is why standard output is captured around these calls.
    copy[2] = 3.001f;
    EXPECT_FALSE(copy.IsApproxEqual(*a, 0.0001f));
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("IsApproxEqual failed: position=2 delta="), std::string::npos)
        << printed;
    // The two values agree, so it is the length alone that must make this false, however wide the
    // tolerance.
    auto shorter = BufferOf({1.0f, 2.0f});
    EXPECT_FALSE(shorter->IsApproxEqual(*a, 1.0f));
}

// Every operation of the two families on the same random input of odd lengths.
TEST(BufferFamilies, AgreeOnRandomInputOfOddLengths) {
    // 1 and 3 are shorter than a register of four, 6, 31, 81 and 1023 leave remainders of 2, 3, 1
    // and 3, and 56 leaves none.
    for (uint32_t n : {1u, 3u, 6u, 31u, 56u, 81u, 1023u}) {
        SCOPED_TRACE(n);
        // The second operand stays between 0.5 and 2, so it can serve as a divisor and under a
        // square root.
        auto av = RandomSignal(n, n), bv = RandomSignal(n, n + 1, 0.5f, 2.0f),
             cv = RandomSignal(n, n + 2);
        // Names the class outright instead of asking the factory, so that both families exist side
        // by side in one test.
        auto make = [&](bool generic, const std::vector<float>& v) {
            std::unique_ptr<TBuffer> buffer;
            if (generic)
                buffer.reset(new TBuffer(n, 44100, ""));
            else
                buffer.reset(new TBufferSSE(n, 44100, ""));
            buffer->Copy(v.data(), n);
            return buffer;
        };
        using Op = void (*)(TBuffer & s, const TBuffer& a, const TBuffer& b, const TBuffer& c);
        // The lambdas capture nothing and so convert to plain function pointers; each ignores the
        // operands it has no use for.
        const Op ops[] = {
            [](TBuffer& s, const TBuffer&, const TBuffer&, const TBuffer&) { s.Add(0.5f); },
            [](TBuffer& s, const TBuffer& a, const TBuffer&, const TBuffer&) { s.Add(a); },
            [](TBuffer& s, const TBuffer& a, const TBuffer&, const TBuffer&) { s.Add(a, 0.3f); },
            [](TBuffer& s, const TBuffer& a, const TBuffer& b, const TBuffer&) { s.Add(a, b); },
            [](TBuffer& s, const TBuffer&, const TBuffer&, const TBuffer&) { s.Subtract(0.5f); },
            [](TBuffer& s, const TBuffer& a, const TBuffer&, const TBuffer&) { s.Subtract(a); },
            [](TBuffer& s, const TBuffer& a, const TBuffer&, const TBuffer&) {
                s.Subtract(a, 0.3f);
            },
            [](TBuffer& s, const TBuffer& a, const TBuffer& b, const TBuffer&) {
                s.Subtract(a, b);
            },
            [](TBuffer& s, const TBuffer&, const TBuffer&, const TBuffer&) { s.Multiply(1.7f); },
            [](TBuffer& s, const TBuffer& a, const TBuffer&, const TBuffer&) { s.Multiply(a); },
            [](TBuffer& s, const TBuffer& a, const TBuffer&, const TBuffer&) {
                s.Multiply(a, -2.0f);
            },
            [](TBuffer& s, const TBuffer& a, const TBuffer& b, const TBuffer&) {
                s.Multiply(a, b);
            },
            [](TBuffer& s, const TBuffer&, const TBuffer&, const TBuffer&) { s.Divide(3.0f); },
            [](TBuffer& s, const TBuffer&, const TBuffer& b, const TBuffer&) { s.Divide(b); },
            [](TBuffer& s, const TBuffer& a, const TBuffer&, const TBuffer&) { s.Divide(a, 7.0f); },
            [](TBuffer& s, const TBuffer& a, const TBuffer& b, const TBuffer&) { s.Divide(a, b); },
            [](TBuffer& s, const TBuffer&, const TBuffer&, const TBuffer&) {
                s.MultiplyAdd(0.5f, 0.25f);
            },
            [](TBuffer& s, const TBuffer& a, const TBuffer&, const TBuffer&) {
                // Half the size is 0 when n is 1, so this entry also covers an empty count; the
                // Size() - 1 further down does the same.
                s.MultiplyAdd(a, 0.5f, s.Size() / 2);
            },
            [](TBuffer& s, const TBuffer& a, const TBuffer&, const TBuffer&) {
                s.MultiplyAdd(a, 0.5f);
            },
            [](TBuffer& s, const TBuffer& a, const TBuffer& b, const TBuffer&) {
                s.MultiplyAdd(a, b, s.Size() - 1);
            },
            [](TBuffer& s, const TBuffer& a, const TBuffer& b, const TBuffer&) {
                s.MultiplyAdd(a, b);
            },
            [](TBuffer& s, const TBuffer& a, const TBuffer&, const TBuffer&) {
                s.MultiplyAdd(a, 0.5f, 0.1f);
            },
            [](TBuffer& s, const TBuffer& a, const TBuffer&, const TBuffer& c) {
                s.MultiplyAdd(a, 0.5f, c);
            },
            [](TBuffer& s, const TBuffer& a, const TBuffer& b, const TBuffer& c) {
                s.MultiplyAdd(a, b, c);
            },
            [](TBuffer& s, const TBuffer&, const TBuffer& b, const TBuffer&) { s.Sqrt(b); },
            [](TBuffer& s, const TBuffer&, const TBuffer&, const TBuffer&) { s.Clip(-0.3f, 0.4f); },
            [](TBuffer& s, const TBuffer& a, const TBuffer&, const TBuffer&) { s.Power(a, 4); },
            [](TBuffer& s, const TBuffer&, const TBuffer&, const TBuffer&) { s.Ramp(0.2f, 0.9f); },
            [](TBuffer& s, const TBuffer& a, const TBuffer&, const TBuffer&) {
                s.Mix(a, 0.7f, s.Size(), 0, 0);
            },
            [](TBuffer& s, const TBuffer&, const TBuffer&, const TBuffer&) { s.FlushDenormals(); },
        };
        for (size_t i = 0; i < std::size(ops); ++i) {
            SCOPED_TRACE(i);
            // Each operation starts from fresh buffers, so a difference in one cannot carry over
            // into the next.
            auto gs = make(true, cv), ga = make(true, av), gb = make(true, bv);
            auto ks = make(false, cv), ka = make(false, av), kb = make(false, bv);
            // a is passed for c as well, so the forms with three operands run with one buffer in
            // two roles. The random values of cv are the starting contents of s.
            ops[i](*gs, *ga, *gb, *ga);
            ops[i](*ks, *ka, *kb, *ka);
            EXPECT_TRUE(gs->IsEqual(*ks));
        }
        auto g = make(true, av), k = make(false, av);
        EXPECT_EQ(g->Max(), k->Max());
        EXPECT_EQ(g->Min(), k->Min());
        EXPECT_EQ(g->MaxAbs(), k->MaxAbs());
        EXPECT_EQ(g->MinAbs(), k->MinAbs());
        // The rounding of a sum of squares depends on the order of the additions, so RMS has a
        // tolerance where the extremes above have none.
        EXPECT_NEAR(g->RMS(), k->RMS(), 1e-6f);

        // The stated difference: the SIMD family rounds 16- and 24-bit output, the generic one
        // truncates, so they differ by at most one step.
        std::vector<int16_t> g16(n), k16(n);
        g->ToInt16(g16.data(), n);
        k->ToInt16(k16.data(), n);
        std::vector<uint8_t> g24(3 * n), k24(3 * n);
        // The 16-bit calls have left scaled values in g and k, so the 24-bit conversion needs new
        // buffers with the original samples.
        auto g2 = make(true, av), k2 = make(false, av);
        g2->ToInt24(g24.data(), n);
        k2->ToInt24(k24.data(), n);
        for (uint32_t i = 0; i < n; ++i) {
            // After ToInt16 the buffer holds the scaled, clipped floats, so each integer can be
            // checked against the very value it was rounded from, or truncated from on the next
            // line.
            EXPECT_EQ(k16[i], static_cast<int16_t>(std::nearbyint((*k)[i])));
            EXPECT_EQ(g16[i], static_cast<int16_t>(std::trunc((*g)[i])));
            EXPECT_LE(std::abs(g16[i] - k16[i]), 1);
            // Puts the three bytes together, shifts them to the top of the word and back down so
            // that bit 23 becomes the sign: 00 00 80 turns into 0x80000000 and then -8388608.
            auto as24 = [](const uint8_t* p) {
                return static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16)
                                            << 8) >>
                       8;
            };
            EXPECT_LE(std::abs(as24(&g24[3 * i]) - as24(&k24[3 * i])), 1);
        }

        // Converting fewer samples than the buffer holds still scales and clips them all.
        for (bool generic : {true, false}) {
            auto whole = make(generic, av), part = make(generic, av);
            // The 3s are markers: output entries past the count must still hold them afterwards.
            std::vector<int16_t> all(n), some(n, 3);
            whole->ToInt16(all.data(), n);
            part->ToInt16(some.data(), n / 2);
            EXPECT_TRUE(part->IsEqual(*whole));
            EXPECT_TRUE(std::equal(some.begin(), some.begin() + n / 2, all.begin()));
            EXPECT_TRUE(
                std::all_of(some.begin() + n / 2, some.end(), [](int16_t v) { return v == 3; }));
        }
    }
}

}  // namespace
}  // namespace TDSP
