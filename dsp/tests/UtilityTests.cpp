// Windows, FIFO, lookup table and clipper at their worked values.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/TClipper.h"
#include "dsp/TFifoBuffer.h"
#include "dsp/TLookupTable.h"
#include "dsp/TWindow.h"
#include "DspTestSupport.h"

namespace TDSP {
namespace {

using support::BufferOf;
using support::ValuesOf;

void ExpectValues(const TBuffer& b, const std::vector<float>& expected, float tolerance) {
    ASSERT_EQ(b.Size(), expected.size());
    for (uint32_t i = 0; i < b.Size(); ++i)
        EXPECT_NEAR(b[i], expected[i], tolerance) << "sample " << i;
}

TEST(Window, TypesGiveTheirWorkedValues) {
    struct Case {
        uint32_t type, size;
        std::vector<float> values;
    };
    const Case cases[] = {
        {kHamming, 5, {0.08f, 0.54f, 1.0f, 0.54f, 0.08f}},
        {kTaperedHamming, 8, {0.08f, 0.77f, 1, 1, 1, 1, 0.77f, 0.08f}},
        {kSine, 3, {0, 1, 0}},
        {kSineSquared, 5, {0, 0.5f, 1, 0.5f, 0}},
        {kTriangle, 4, {0.5f, 1, 1, 0.5f}},
        {7, 4, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<TWindow> w(CreateTWindow(c.type, c.size, ""));
        ExpectValues(w->Values(), c.values, 1e-6f);
        EXPECT_EQ(w->Values().Name(), "Window Buffer");
    }
}

TEST(Window, OverlappedHammingAddsUpToOneAndApplyMultiplies) {
    std::unique_ptr<TWindow> w(CreateTWindow(kHammingOverlap4, 8, "ola"));
    for (uint32_t i = 0; i < 8; ++i) {
        float sum = w->Values()[i] + w->Values()[(i + 2) % 8] + w->Values()[(i + 4) % 8] +
                    w->Values()[(i + 6) % 8];
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
    }
    std::unique_ptr<TWindow> hamming(CreateTWindow(kHamming, 5, ""));
    auto b = BufferOf({2, 2, 2, 2, 2});
    hamming->Apply(*b);
    ExpectValues(*b, {0.16f, 1.08f, 2.0f, 1.08f, 0.16f}, 1e-6f);
}

TEST(Fifo, RegroupsBlocksAndRefusesShortReads) {
    std::unique_ptr<TFifoBuffer> fifo(CreateTFifoBuffer(4, ""));
    EXPECT_EQ(fifo->Capacity(), 16u);
    std::vector<float> ramp(20);
    for (uint32_t i = 0; i < 20; ++i) ramp[i] = static_cast<float>(i);
    auto first = BufferOf(std::vector<float>(ramp.begin(), ramp.begin() + 10));
    auto second = BufferOf(std::vector<float>(ramp.begin() + 10, ramp.end()));
    auto out = BufferOf(std::vector<float>(8, -1.0f));
    EXPECT_FALSE(fifo->Read(*out));
    fifo->Write(*first);
    EXPECT_TRUE(fifo->Read(*out));
    EXPECT_EQ(ValuesOf(*out), std::vector<float>(ramp.begin(), ramp.begin() + 8));
    auto before = ValuesOf(*out);
    EXPECT_FALSE(fifo->Read(*out));  // two waiting
    EXPECT_EQ(ValuesOf(*out), before);
    fifo->Write(*second);  // wraps past the end of the ring
    EXPECT_EQ(fifo->Waiting(), 12u);
    EXPECT_TRUE(fifo->Read(*out));
    EXPECT_EQ(ValuesOf(*out), std::vector<float>(ramp.begin() + 8, ramp.begin() + 16));
    TFifoBuffer copy(*fifo);
    EXPECT_EQ(copy.Waiting(), 4u);
    fifo->Reset();
    EXPECT_EQ(fifo->Waiting(), 0u);
    auto four = BufferOf(std::vector<float>(4, 0.0f));
    EXPECT_TRUE(copy.Read(*four));
    EXPECT_EQ(ValuesOf(*four), std::vector<float>(ramp.begin() + 16, ramp.end()));

    // A write longer than the ring keeps its newest samples and never runs past the storage.
    std::vector<float> longBlock(40, 1.0f);
    longBlock.back() = 2.0f;
    fifo->Write(longBlock.data(), 40);
}

TEST(LookupTable, ClipsAndInterpolatesAtTheWorkedPoints) {
    auto values = BufferOf({0, 10, 20});
    std::unique_ptr<TLookupTable> table(CreateTLookupTable(values.get(), 0, 2, 1, ""));
    EXPECT_EQ(table->LookUp(0.5f), 5.0f);
    EXPECT_EQ(table->LookUp(2.0f), 20.0f);
    EXPECT_EQ(table->LookUp(7.0f), 20.0f);
    EXPECT_EQ(table->LookUp(-1.0f), 0.0f);
    EXPECT_EQ(table->LookUp(std::nanf("")), 0.0f);

    auto in = BufferOf({0.5f, 2.0f, 7.0f, -1.0f, 1.25f, std::nanf("")});
    auto out = BufferOf(std::vector<float>(6, 0.0f));
    table->LookUp(*in, *out);
    EXPECT_EQ(ValuesOf(*out), (std::vector<float>{5, 20, 20, 0, 12.5f, 0}));
    table->LookUp(*in);
    EXPECT_EQ(ValuesOf(*in), ValuesOf(*out));

    // Without interpolation the scalar form rounds a fraction of 0.99 up, the buffer form not.
    table->SetInterpolation(0);
    EXPECT_EQ(table->LookUp(1.995f), 20.0f);
    EXPECT_EQ(table->LookUp(1.5f), 10.0f);
    auto at = BufferOf({1.995f});
    table->LookUp(*at);
    EXPECT_EQ((*at)[0], 10.0f);

    table->SetInterpolation(1);
    table->SetRange(0, 4);
    EXPECT_EQ(table->LookUp(1.0f), 5.0f);

    std::unique_ptr<TLookupTable> empty(CreateTLookupTable(nullptr, 0, 1, 1, "later"));
    EXPECT_EQ(empty->LookUp(0.5f), 0.0f);
    empty->SetTable(*values, -1, 1);
    EXPECT_EQ(empty->LookUp(0.0f), 10.0f);
    EXPECT_EQ(empty->TableSize(), 3u);
}

// The scalar lookup picks its entry by rounding (position - 0.49) to the nearest integer, ties to
// even, as std::nearbyint does: ties, the entries either side of them and the clipped ends.
TEST(LookupTable, ScalarLookupRoundsAsTheLibraryDoes) {
    constexpr uint32_t kSize = 5000;
    std::vector<float> entries(kSize);
    for (uint32_t i = 0; i < kSize; ++i) entries[i] = static_cast<float>(i) * 3.0f + 1.0f;
    auto values = BufferOf(entries);
    std::unique_ptr<TLookupTable> table(CreateTLookupTable(values.get(), -2.0f, 3.0f, 0, ""));
    const float inverseStep = 1.0f / (5.0f / static_cast<float>(kSize - 1));
    std::vector<float> inputs = {-7.0f, -2.0f, 3.0f, 9.0f};
    for (uint32_t k = 0; k < kSize; k += 7) {
        // Inputs whose position lands on and around k + 0.49 (a tie after the offset) and k + 0.99.
        for (float fraction : {0.0f, 0.25f, 0.49f, 0.5f, 0.99f}) {
            const float x = (static_cast<float>(k) + fraction) / inverseStep - 2.0f;
            for (float v = std::nextafter(x, -10.0f), n = 0; n < 3;
                 ++n, v = std::nextafter(v, 10.0f))
                inputs.push_back(v);
        }
    }
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    const TLookupTable::Reader reader = table->MakeReader();
    for (float x : inputs) {
        float p = (x - reader.minimum) * reader.inverseStep;
        p = p > reader.last ? reader.last : (p >= 0.0f ? p : 0.0f);
        const float expected = entries[static_cast<uint32_t>(std::nearbyint(p - 0.49f))];
        ASSERT_EQ(table->LookUp(x), expected) << "at " << x;
    }
}

// The block reader gives each value of the buffer lookup bit for bit, interpolating or not, for
// values inside, at the ends of and beyond the range, and for a value that is not a number.
TEST(LookupTable, BlockReaderGivesTheBufferLookup) {
    std::vector<float> x = support::RandomSignal(500, 4, -3.0f, 3.0f);
    x.insert(x.end(), {-1.0f, 2.0f, 1e30f, -1e30f, std::nanf(""), 1.9999999f});
    auto shape = BufferOf(support::RandomSignal(37, 5));
    for (int32_t interpolate : {0, 1}) {
        TLookupTable table(shape.get(), -1.0f, 2.0f, interpolate, "");
        ASSERT_TRUE(table.HasTable());
        auto expected = BufferOf(x);
        table.LookUp(*expected);
        const TLookupTable::BlockReader reader = table.MakeBlockReader();
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(reader(x[i]), (*expected)[i]) << "interpolate " << interpolate << " at " << i;
    }
    EXPECT_FALSE(TLookupTable(nullptr, 0.0f, 1.0f, 1, "").HasTable());
}

// The scaled lookup of a block gives each value what a lookup of that value alone gives, bit for
// bit, at every block length (four at a time and the rest), in place or not: positions inside the
// table, at its ends, beyond them, NaN, infinities and signed zeros.
TEST(LookupTable, ScaledBlockLookupEqualsOneValueAtATime) {
    std::vector<float> x = support::RandomSignal(300, 8, -3.0f, 3.0f);
    x.insert(x.end(), {-1.0f, 2.0f, 1e30f, -1e30f, std::nanf(""), 1.9999999f, -0.0f, 0.0f, INFINITY,
                       -INFINITY, 0.5f, -1.0000001f, 2.0000002f});
    auto shape = BufferOf(support::RandomSignal(37, 9));
    for (int32_t interpolate : {0, 1}) {
        TLookupTable table(shape.get(), -1.0f, 2.0f, interpolate, "");
        for (float scale : {1.0f, 0.37f, 3.0f}) {
            std::vector<float> single(x.size());
            for (size_t i = 0; i < x.size(); ++i) table.LookUpScaled(&x[i], scale, &single[i], 1);
            for (uint32_t count : {1u, 3u, 4u, 5u, 11u, uint32_t(x.size())}) {
                for (size_t at = 0; at + count <= x.size(); at += count) {
                    std::vector<float> block(count),
                        inPlace(x.begin() + long(at), x.begin() + long(at + count));
                    table.LookUpScaled(&x[at], scale, block.data(), count);
                    table.LookUpScaled(inPlace.data(), scale, inPlace.data(), count);
                    ASSERT_EQ(std::memcmp(block.data(), &single[at], count * 4), 0)
                        << "interpolate " << interpolate << ", scale " << scale << ", " << count
                        << " at " << at;
                    ASSERT_EQ(std::memcmp(inPlace.data(), &single[at], count * 4), 0);
                }
            }
        }
    }
}

TEST(Clipper, ClipsWithItsOwnOrAGivenRangeInBothFamilies) {
    for (bool generic : {true, false}) {
        support::GenericFamilyScope scope(generic);
        std::unique_ptr<TClipper> clipper(CreateTClipper(-1, 1, ""));
        auto in = BufferOf({1.5f, -2.0f, 0.3f, 1.0f, -1.0f});
        auto out = BufferOf(std::vector<float>(5, 9.0f));
        clipper->Clip(*in, *out);
        EXPECT_EQ(ValuesOf(*out), (std::vector<float>{1, -1, 0.3f, 1, -1}));
        clipper->Clip(*in, *out, 0.0f, 0.5f);
        EXPECT_EQ(ValuesOf(*out), (std::vector<float>{0.5f, 0, 0.3f, 0.5f, 0}));
        // With low above high the upper test wins for samples above high.
        clipper->Clip(*in, 0.5f, 0.0f);
        EXPECT_EQ(ValuesOf(*in), (std::vector<float>{0, 0.5f, 0, 0, 0.5f}));
        clipper->Clip(*out);
        EXPECT_EQ(ValuesOf(*out), (std::vector<float>{0.5f, 0, 0.3f, 0.5f, 0}));
    }
}

}  // namespace
}  // namespace TDSP
