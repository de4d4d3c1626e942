/*
 * Checks block convolution against results known beforehand or computed directly in the time
 * domain. Most tests build a convolver for an impulse, a block length and an optional partition,
 * push a signal through it in pieces, and compare the joined output with a reference shifted by
 * the convolver's own latency. Since a convolver carries its tail from one call to the next,
 * pieces must go in order and a run that is to start anew needs a new object or a Reset. The
 * cutting of the signal must not change the result beyond rounding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/TConvolver.h"
#include "DspTestSupport.h"

namespace TDSP {
namespace {

using support::BufferOf;
using support::NaiveConvolution;
using support::RandomSignal;
using support::ValuesOf;

// The impulse buffer ends with this function while the convolver lives on in the caller.
std::unique_ptr<TConvolver> Make(const std::vector<float>& impulse, uint32_t block, uint32_t partition = 0) {
    auto h = BufferOf(impulse, "impulse");
    return std::unique_ptr<TConvolver>(CreateTConvolver(*h, block, partition, "conv"));
}

// Runs the whole signal through the convolver cut into the given block lengths (repeated),
// in place when asked.
std::vector<float> Stream(TConvolver& c, const std::vector<float>& x, const std::vector<uint32_t>& blocks,
                       bool inPlace = false) {
    std::vector<float> y;
    size_t at = 0;
    for (size_t b = 0; at < x.size(); ++b) {
        // The list of lengths is repeated as often as needed, and the last piece is cut to what
        // remains: 300 samples in blocks of 32 end with a piece of 12.
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(blocks[b % blocks.size()], x.size() - at));
        auto in = BufferOf(std::vector<float>(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + n)));
        if (inPlace) {
            c.Process(*in, *in);
            y.insert(y.end(), in->Data(), in->Data() + n);
        } else {
            // The fill of 123 shows up in the result if Process leaves a sample unwritten.
            auto out = BufferOf(std::vector<float>(n, 123.0f));
            c.Process(*in, *out);
            y.insert(y.end(), out->Data(), out->Data() + n);
        }
        at += n;
    }
    return y;
}

// Largest error relative to the largest reference value, the reference delayed by latency.
double RelativeError(const std::vector<float>& y, const std::vector<double>& reference, uint32_t latency) {
    double peak = 0.0, error = 0.0;
    for (double r : reference) peak = std::max(peak, std::fabs(r));
    for (size_t t = 0; t < y.size(); ++t) {
        // Until the latency has passed the reference is silence, so an output that comes too early
        // counts as an error.
        double expected = t >= latency ? reference[t - latency] : 0.0;
        error = std::max(error, std::fabs(y[t] - expected));
    }
    // The floor keeps an all-zero reference from causing a division by zero.
    return error / std::max(peak, 1e-30);
}

TEST(Convolver, FactoryChoosesByImpulseLength) {
    // 16 taps fit into one block of 32, so the factory does not partition; the frame is twice the
    // block.
    auto shortOne = Make(std::vector<float>(16, 0.1f), 32);
    EXPECT_EQ(dynamic_cast<TPartitionedConvolver*>(shortOne.get()), nullptr);
    EXPECT_EQ(shortOne->FrameSize(), 64u);
    EXPECT_EQ(shortOne->Name(), "conv");
    auto longOne = Make(std::vector<float>(64, 0.1f), 32);
    auto* partitioned = dynamic_cast<TPartitionedConvolver*>(longOne.get());
    ASSERT_NE(partitioned, nullptr);
    // 64 taps in partitions of 32 make two. With no partition size given, the block length is used
    // and no FIFOs are needed.
    EXPECT_EQ(partitioned->PartitionCount(), 2u);
    EXPECT_EQ(partitioned->PartitionSize(), 32u);
    EXPECT_EQ(partitioned->FrameSize(), 64u);
    EXPECT_FALSE(partitioned->UsesFifos());
    EXPECT_EQ(Make(std::vector<float>(48 - 32, 0.1f), 32)->FrameSize(), 64u);
    auto h = BufferOf({1.0f});
    // A block length of zero gives a null result, which callers can test for.
    EXPECT_EQ(CreateTConvolver(*h, 0, 0, "x"), nullptr);
}

TEST(Convolver, UnitImpulseCopiesAndOnesSettleAtTheImpulseLength) {
    struct Case {
        uint32_t taps, block, partition;
    };
    // One case each for an impulse within a block, a partitioned one, and one whose partition of
    // 128 is longer than the block and so adds latency.
    for (const Case& c : {Case{16, 32, 0}, Case{64, 32, 0}, Case{64, 32, 128}}) {
        SCOPED_TRACE(testing::Message() << c.taps << "/" << c.block << "/" << c.partition);
        std::vector<float> unit(c.taps, 0.0f);
        unit[0] = 1.0f;
        auto conv = Make(unit, c.block, c.partition);
        auto x = RandomSignal(300, 5);
        auto y = Stream(*conv, x, {c.block});
        const uint32_t latency = conv->Latency();
        // The added delay is exactly the partition asked for, and none when it is 0.
        EXPECT_EQ(latency, c.partition);
        for (size_t t = 0; t < y.size(); ++t) EXPECT_NEAR(y[t], t >= latency ? x[t - latency] : 0.0f, 1e-6f);

        auto ones = Make(std::vector<float>(c.taps, 1.0f), c.block, c.partition);
        auto settled = Stream(*ones, std::vector<float>(512, 1.0f), {c.block});
        // Once all taps overlap a constant 1, the output is the sum of the taps: 16 or 64. 512
        // samples are enough even after a latency of 128.
        EXPECT_NEAR(settled.back(), static_cast<float>(c.taps), 1e-4f);
        if (latency) {
            EXPECT_EQ(*std::max_element(settled.begin(), settled.begin() + latency), 0.0f);
        }
    }
}

// Random signals and impulse responses from 16 to 8192 taps, cut into blocks several ways,
// against the naive time-domain convolution, in both families.
class ConvolverFamily : public ::testing::TestWithParam<bool> {
protected:
    support::GenericFamilyScope mScope{GetParam()};
};
INSTANTIATE_TEST_SUITE_P(Families, ConvolverFamily, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Generic" : "Simd"; });

TEST_P(ConvolverFamily, MatchesNaiveConvolutionWhateverTheBlocks) {
    struct Case {
        uint32_t taps, block, partition;
    };
    const Case cases[] = {
        {16, 64, 0},   {16, 1024, 0}, {63, 64, 0},   {64, 64, 0},    {511, 512, 0}, {511, 256, 0},
        {512, 64, 0},  {2048, 64, 0}, {8192, 64, 0}, {1000, 100, 0}, {2048, 64, 256}, {8192, 64, 1024},
        {300, 48, 96},
    };
    const std::vector<std::vector<uint32_t>> slicings = {{64}, {4096}, {1, 7, 63, 64, 65, 200}, {17}};
    for (const Case& c : cases) {
        auto h = RandomSignal(c.taps, c.taps);
        // 700 samples more than there are taps, so the signal runs on after the whole impulse has
        // come into play.
        auto x = RandomSignal(c.taps + 700, c.taps + 1);
        auto reference = NaiveConvolution(x, h);
        std::vector<float> first;
        // The longest responses take the two slicings that matter most (whole blocks, odd pieces).
        const size_t count = c.taps >= 4096 ? 3 : slicings.size();
        for (size_t s = 0; s < count; ++s) {
            SCOPED_TRACE(testing::Message() << c.taps << " taps, block " << c.block << ", partition "
                                            << c.partition << ", slicing " << s);
            auto conv = Make(h, c.block, c.partition);
            // Only the slicing with mixed lengths runs in place, so reading and writing one buffer
            // is tried along with pieces that straddle block borders.
            auto y = Stream(*conv, x, slicings[s], s == 2);
            EXPECT_LT(RelativeError(y, reference, conv->Latency()), 1e-5);
            if (s == 0) first = y;
            else {
                double worst = 0.0;
                // Compares with the first slicing directly, without the reference, so this bound
                // holds between the two outputs themselves.
                for (size_t t = 0; t < y.size(); ++t) worst = std::max(worst, std::fabs(static_cast<double>(y[t]) - first[t]));
                EXPECT_LT(worst, 1e-4);  // one long block against many short ones
            }
        }
    }
}

TEST(Convolver, ResetForgetsEarlierInput) {
    struct Case {
        uint32_t taps, block, partition;
    };
    for (const Case& c : {Case{16, 32, 0}, Case{100, 32, 0}, Case{100, 32, 64}}) {
        auto h = RandomSignal(c.taps, 9);
        auto conv = Make(h, c.block, c.partition);
        auto fresh = Make(h, c.block, c.partition);
        // 77 samples go in as 32, 13 and 32, which leaves the convolver 13 samples into a block
        // when Reset comes.
        Stream(*conv, RandomSignal(77, 1), {c.block, 13});
        conv->Reset();
        auto x = RandomSignal(256, 2);
        // Exact equality: after Reset nothing of the old input or fill position may remain, not
        // even as rounding.
        EXPECT_EQ(Stream(*conv, x, {c.block}), Stream(*fresh, x, {c.block}));
    }
}

TEST(Convolver, EmptyImpulseGivesSilence) {
    auto h = BufferOf({});
    std::unique_ptr<TConvolver> conv(CreateTConvolver(*h, 32, 0, "none"));
    // No taps is a valid impulse: the factory still returns a convolver, and it writes zeros
    // instead of leaving the output as it was.
    auto y = Stream(*conv, RandomSignal(100, 4), {32});
    EXPECT_EQ(y, std::vector<float>(100, 0.0f));
}

}  // namespace
}  // namespace TDSP
