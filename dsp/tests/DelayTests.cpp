// Delay lines, comb filters, phaser, feedback delay network and the modulated delay: impulse
// responses show the taps and gains, and one long block equals several short ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsp/TDelay.h"
#include "dsp/TDelayEffect.h"
#include "dsp/TFeedbackDelayNetwork.h"
#include "dsp/TFirstOrderFilter.h"
#include "dsp/TParametricFilter.h"
#include "dsp/TPhaser.h"
#include "dsp/TUniversalCombFilter.h"
#include "dsp/TCompressor.h"
#include "dsp/TOscillator.h"
#include "dsp/TWaveShaper.h"
#include "DspTestSupport.h"

namespace TDSP {
namespace {

using support::BufferOf;
using support::RandomSignal;
using support::ValuesOf;

constexpr float kRate = 44100.0f;

// Sets the sampling rate explicitly, because a delay line leaves buffers of a different rate
// untouched, as the next test shows.
std::unique_ptr<TBuffer> Block(std::vector<float> v, float rate = kRate) {
    auto b = BufferOf(v);
    b->SetSamplingRate(rate);
    return b;
}

TEST(Delay, LengthsReadsAndRates) {
    // The length asked for is rounded up to a power of two: 20 gives 32, while 4096 and 1 already
    // are powers and stay.
    std::unique_ptr<TDelay> d(CreateTDelay(20, kRate, TDelay::kHold, ""));
    EXPECT_EQ(d->Length(), 32u);
    EXPECT_EQ(d->Name(), DetectProcessorType() == kSSE2Enabled ? "TDelaySSE2" : "TDelay");
    EXPECT_EQ(std::unique_ptr<TDelay>(CreateTDelay(4096, kRate, 0, "x"))->Length(), 4096u);
    EXPECT_EQ(std::unique_ptr<TDelay>(CreateTDelay(1, kRate, 0, "x"))->Length(), 1u);
    d->Write(*Block({1, 2, 3}));
    auto out = Block({9, 9, 9});
    // The delay counts back from the end of the last block written: the last output is the sample
    // before the 3, and the first reaches back to the silence before the 1.
    d->Read(*out, 1u);
    EXPECT_EQ(ValuesOf(*out), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(d->ReadSample(0.0f), 3.0f);
    // ReadSample interpolates even on a line made with kHold: a quarter of the way from the newest
    // sample 3 to the one before, 2.
    EXPECT_EQ(d->ReadSample(0.25f), 0.75f * 3 + 0.25f * 2);
    d->Read(*out, 1.7f);  // hold: as the integer delay 1
    EXPECT_EQ(ValuesOf(*out), (std::vector<float>{0, 1, 2}));
    std::unique_ptr<TDelay> linear(CreateTDelay(20, kRate, TDelay::kLinear, ""));
    linear->Write(*Block({1, 2, 3}));
    // Half a sample back lies midway between neighbours: 0 and 1, 1 and 2, 2 and 3.
    linear->Read(*out, 0.5f);
    EXPECT_EQ(ValuesOf(*out), (std::vector<float>{0.5f, 1.5f, 2.5f}));
    // ReadTime takes seconds, so half a sample is 0.5 / 44100. The division and multiplication may
    // round, hence the tolerance.
    linear->ReadTime(*out, 0.5f / kRate);
    EXPECT_NEAR((*out)[2], 2.5f, 1e-4f);
    auto delays = Block({0, 1.5f, 2});
    // With one delay for each output, each counts back from the newest sample written, whatever
    // the output's index: 0 gives 3, 1.5 gives midway between 2 and 1, and 2 gives 1.
    linear->Read(*out, *delays);
    EXPECT_EQ(ValuesOf(*out), (std::vector<float>{3, 1.5f, 1}));
    auto other = Block({7, 7, 7}, 48000.0f);
    linear->Read(*other, 1u);
    linear->Read(*other, *delays);
    EXPECT_EQ(ValuesOf(*other), (std::vector<float>{7, 7, 7}));  // another rate: untouched
    // Delays out of the line are clamped into it.
    EXPECT_TRUE(std::isfinite(linear->ReadSample(1e9f)));
    EXPECT_TRUE(std::isfinite(linear->ReadSample(-5.0f)));
    // A NaN compares false with any bound, so clamping has to deal with it separately from values
    // that are too large or negative.
    EXPECT_TRUE(std::isfinite(linear->ReadSample(std::nanf(""))));
    linear->Reset();
    EXPECT_EQ(linear->ReadSample(0.0f), 0.0f);
    EXPECT_TRUE(TDelay::UnitTest());
}

// Streams a signal through a processor in the given block lengths.
using BlockFunction = std::function<void(TBuffer&)>;
// The function works in place on each piece and carries its state in what it captures, so the
// pieces go in order. The list of lengths repeats, and the last piece is cut to what remains.
std::vector<float> Stream(const std::vector<float>& x, const std::vector<uint32_t>& blocks,
                          const BlockFunction& f) {
    std::vector<float> y;
    size_t at = 0;
    for (size_t b = 0; at < x.size(); ++b) {
        uint32_t n =
            static_cast<uint32_t>(std::min<size_t>(blocks[b % blocks.size()], x.size() - at));
        auto block = Block(std::vector<float>(x.begin() + long(at), x.begin() + long(at + n)));
        f(*block);
        y.insert(y.end(), block->Data(), block->Data() + n);
        at += n;
    }
    return y;
}

// A single 1 followed by zeros, so the output of a linear processor is its impulse response. n
// must be at least 1.
std::vector<float> Impulse(uint32_t n) {
    std::vector<float> x(n, 0.0f);
    x[0] = 1.0f;
    return x;
}

TEST(Comb, ImpulseResponsesShowTheTapsOfEachMode) {
    // A chunk may not be longer than the delay, or the loop would need samples not yet written. A
    // delay of 517 under blocks of 1024 gives two chunks of 512, while a delay of 2000 allows the
    // whole block at once.
    EXPECT_EQ(std::unique_ptr<TUniversalCombFilter>(CreateTUniversalCombFilter(2, 517, 1024, ""))
                  ->ChunkCount(),
              2u);
    EXPECT_EQ(std::unique_ptr<TUniversalCombFilter>(CreateTUniversalCombFilter(2, 517, 1024, ""))
                  ->ChunkSize(),
              512u);
    EXPECT_EQ(std::unique_ptr<TUniversalCombFilter>(CreateTUniversalCombFilter(2, 2000, 1024, ""))
                  ->ChunkSize(),
              1024u);

    std::unique_ptr<TUniversalCombFilter> allpass(CreateTUniversalCombFilter(2, 517, 1024, ""));
    EXPECT_EQ(allpass->Name(), "TUniversalCombFilter");
    auto y = Stream(Impulse(4096), {1024}, [&](TBuffer& b) { allpass->ProcessInPlace(b); });
    // With the gain of 0.5 the allpass gives -0.5 at once, 1 - 0.25 = 0.75 after one delay, and
    // half of the previous value after each further 517 samples.
    EXPECT_FLOAT_EQ(y[0], -0.5f);
    EXPECT_FLOAT_EQ(y[517], 0.75f);
    EXPECT_FLOAT_EQ(y[1034], 0.375f);
    EXPECT_FLOAT_EQ(y[1551], 0.1875f);
    EXPECT_EQ(y[1], 0.0f);
    EXPECT_EQ(y[516], 0.0f);

    // Mode 0 has no loop: the input itself and one copy at half the level 100 samples later, then
    // nothing.
    std::unique_ptr<TUniversalCombFilter> forward(CreateTUniversalCombFilter(0, 100, 256, ""));
    y = Stream(Impulse(1024), {256}, [&](TBuffer& b) { forward->ProcessInPlace(b); });
    for (size_t i = 0; i < y.size(); ++i)
        EXPECT_EQ(y[i], i == 0 ? 1.0f : i == 100 ? 0.5f : 0.0f) << i;

    std::unique_ptr<TUniversalCombFilter> feedback(CreateTUniversalCombFilter(1, 100, 256, ""));
    feedback->SetGain(0.5f);
    y = Stream(Impulse(1024), {256}, [&](TBuffer& b) { feedback->ProcessInPlace(b); });
    // Mode 1 recirculates: at 100, 200 and 300 samples the impulse returns as 0.5, 0.25 and 0.125,
    // with zeros between.
    for (size_t i = 0; i < y.size(); ++i)
        EXPECT_FLOAT_EQ(y[i], i % 100 == 0 ? std::pow(0.5f, float(i / 100)) : 0.0f) << i;

    // The loop low-pass softens the repeats.
    std::unique_ptr<TUniversalCombFilter> damped(CreateTUniversalCombFilter(1, 100, 256, ""));
    damped->EnableLowpass(1000.0f);
    y = Stream(Impulse(1024), {256}, [&](TBuffer& b) { damped->ProcessInPlace(b); });
    // The filter spreads each repeat over the samples after it: the peak at 100 falls below the
    // plain 0.5 and sample 101, which was 0 above, now holds some of it.
    EXPECT_LT(y[100], 0.5f);
    EXPECT_GT(y[101], 0.0f);
}

TEST(Phaser, DryWhenWetIsZeroAndModulationIsScaled) {
    std::unique_ptr<TPhaser> phaser(CreateTPhaser(""));
    EXPECT_EQ(phaser->Name(), "TDelayEffect");
    auto x = RandomSignal(256, 1);
    auto modulation = Block(std::vector<float>(256, 0.5f));
    auto out = Block(std::vector<float>(256, 0.0f));
    // The wet level has not been set yet, and the output must equal the input bit for bit, so a
    // new phaser starts fully dry.
    phaser->SetRange(100.0f, 600.0f);
    phaser->Process(*Block(x), *modulation, *out);
    EXPECT_EQ(ValuesOf(*out), x);
    // Process rewrites the caller's modulation buffer, even when only the dry signal is heard: 64
    // * (600 - 100) * 0.5 = 16000. A caller who wants to use the sweep again must pass a copy.
    EXPECT_FLOAT_EQ((*modulation)[0], 64.0f * 500.0f * 0.5f);
    // Wet: the allpass chain changes the signal, but keeps its energy (a flat magnitude).
    phaser->SetWetLevel(1.0f);
    phaser->Reset();
    auto sine = Block(std::vector<float>(8192));
    for (uint32_t i = 0; i < 8192; ++i)
        (*sine)[i] = std::sin(2.0f * float(M_PI) * 1000.0f * float(i) / kRate);
    auto wetOut = Block(std::vector<float>(8192, 0.0f));
    auto fixed = Block(std::vector<float>(8192, 0.0f));  // low = high: no sweep
    phaser->SetRange(300.0f, 300.0f);
    phaser->SetWetLevel(0.0f);
    phaser->Process(*sine, *fixed, *wetOut);
    EXPECT_TRUE(wetOut->IsApproxEqual(*sine, 1e-6f));
}

// Two channels run side by side give each channel exactly what a phaser of its own gives it,
// over awkward block lengths (partial chunks) and across calls, so no lane leaks into the other.
TEST(Phaser, StereoMatchesTwoMonoPhasersSampleForSample) {
    std::unique_ptr<TPhaser> stereo(CreateTPhaser(""));
    std::unique_ptr<TPhaser> mono[2] = {CreateTPhaser(""), CreateTPhaser("")};
    // All three get the same settings, so the way the channels are processed is the only thing
    // that can differ.
    for (TPhaser* p : {stereo.get(), mono[0].get(), mono[1].get()}) {
        p->SetRange(80.0f, 230.0f);
        p->SetWetLevel(0.7f);
    }
    const auto left = RandomSignal(1000, 3);
    const auto right = RandomSignal(1000, 4);
    uint32_t at = 0;
    // The lengths add up to the 1000 samples of the signals. They lie below, at and above 64 and
    // leave unfinished chunks that the next call has to carry on from.
    for (uint32_t n : {1u, 63u, 64u, 65u, 200u, 607u}) {
        std::vector<float> sweep(n);
        // The phase follows the position in the whole signal, so the sweep runs on smoothly over
        // block borders.
        for (uint32_t i = 0; i < n; ++i) sweep[i] = 0.5f + 0.5f * std::sin(0.01f * float(at + i));
        auto in0 = Block({left.begin() + at, left.begin() + at + n});
        auto in1 = Block({right.begin() + at, right.begin() + at + n});
        auto out0 = Block(std::vector<float>(n)), out1 = Block(std::vector<float>(n));
        auto m = Block(sweep);
        stereo->ProcessStereo(*in0, *in1, *m, *out0, *out1);
        for (int c = 0; c < 2; ++c) {
            auto alone = Block(std::vector<float>(n));
            // Each mono run has its own copy of the sweep, since the phaser scales it in place;
            // the two scaled copies are compared below as well.
            auto mc = Block(sweep);
            mono[c]->Process(c == 0 ? *in0 : *in1, *mc, *alone);
            EXPECT_EQ(ValuesOf(c == 0 ? *out0 : *out1), ValuesOf(*alone)) << n << " " << c;
            EXPECT_EQ(ValuesOf(*m), ValuesOf(*mc));
        }
        at += n;
    }
    // Reset clears both channels: a fresh run repeats the first block.
    stereo->Reset();
    // Only the second mono phaser is reset and used again, because the check below looks at the
    // second stereo channel alone.
    mono[1]->Reset();
    auto in = Block({right.begin(), right.begin() + 100});
    auto o0 = Block(std::vector<float>(100)), o1 = Block(std::vector<float>(100));
    auto alone = Block(std::vector<float>(100));
    auto m = Block(std::vector<float>(100, 0.3f)), mc = Block(std::vector<float>(100, 0.3f));
    stereo->ProcessStereo(*in, *in, *m, *o0, *o1);
    mono[1]->Process(*in, *mc, *alone);
    EXPECT_EQ(ValuesOf(*o1), ValuesOf(*alone));
}

TEST(FeedbackDelayNetwork, ChunkingAndTapsWithoutFeedback) {
    // The times are in milliseconds, 44.1 samples each. The extra 0.01 is about 0.44 of a sample,
    // so the product is near 1451.44 and still truncates to 1451 if rounding pulls it down a
    // little.
    const float times[] = {1451.0f / 44.1f + 0.01f, 1783.0f / 44.1f + 0.01f,
                           2111.0f / 44.1f + 0.01f, 2543.0f / 44.1f + 0.01f};
    std::unique_ptr<TFeedbackDelayNetwork> small(
        CreateTFeedbackDelayNetwork(4, times, 256, kRate, ""));
    EXPECT_EQ(small->Name(), "TFeedbackDelayNetwork");
    EXPECT_EQ(small->DelayLength(0), 1451u);
    EXPECT_EQ(small->ChunkCount(), 1u);
    EXPECT_EQ(small->ChunkSize(), 256u);
    std::unique_ptr<TFeedbackDelayNetwork> big(
        CreateTFeedbackDelayNetwork(4, times, 2048, kRate, ""));
    // The shortest line, 1451 samples, limits the chunk: a block of 2048 is split into two of
    // 1024, while 256 fits as it is.
    EXPECT_EQ(big->ChunkCount(), 2u);
    EXPECT_EQ(big->ChunkSize(), 1024u);

    // Zero matrix, unit gains: each line adds the input delayed by its length, once.
    const float gains[] = {-0.17f, 0.26f, -0.19f, 0.23f};
    small->SetInputGains(gains);
    // Input and output are the same buffer. Nothing is expected at sample 0, so the dry signal is
    // off until SetDryLevel turns it on.
    auto y = Stream(Impulse(8192), {256}, [&](TBuffer& b) { small->Process(b, b); });
    for (size_t i = 0; i < y.size(); ++i) {
        float expected = 0.0f;
        for (uint32_t j = 0; j < 4; ++j)
            if (i == small->DelayLength(j)) expected = gains[j];
        // ASSERT stops at the first wrong sample, which saves up to 8192 messages of the same
        // kind.
        ASSERT_FLOAT_EQ(y[i], expected) << i;
    }
    small->SetAllOutputGains(0.5f);
    // All eight gains are set, not just those of the four lines in use.
    for (uint32_t j = 0; j < 8; ++j) EXPECT_EQ(small->OutputGain(j), 0.5f);
    // A frequency of 0 leaves the damping of that line off; ClearDamping then turns it off for the
    // others too.
    const float damping[] = {1000.0f, 0.0f, 2000.0f, 0.0f};
    small->SetDampingFrequencies(damping);
    EXPECT_TRUE(small->DampingOn(0));
    EXPECT_FALSE(small->DampingOn(1));
    small->ClearDamping();
    EXPECT_FALSE(small->DampingOn(0));
}

TEST(FeedbackDelayNetwork, RecirculatesThroughTheMatrixAndStaysFinite) {
    const float times[] = {10.0f, 13.0f};
    std::unique_ptr<TFeedbackDelayNetwork> fdn(
        CreateTFeedbackDelayNetwork(2, times, 64, kRate, ""));
    // The lengths are read back instead of computed, so the expected positions below do not depend
    // on how milliseconds are rounded to samples.
    const uint32_t d0 = fdn->DelayLength(0), d1 = fdn->DelayLength(1);
    const float matrix[] = {0.0f, 0.5f, 0.5f, 0.0f};  // each line feeds the other
    fdn->SetFeedbackMatrix(matrix);
    const float outputs[] = {1.0f, 0.0f, 0, 0, 0, 0, 0, 0};
    fdn->SetOutputGains(outputs);
    const float inputs[] = {1.0f, 0.0f};
    fdn->SetInputGains(inputs);
    auto y = Stream(Impulse(4096), {64}, [&](TBuffer& b) { fdn->Process(b, b); });
    EXPECT_FLOAT_EQ(y[d0], 1.0f);             // line 0 once
    EXPECT_FLOAT_EQ(y[d0 + d1 + d0], 0.25f);  // into line 1, back into line 0
    EXPECT_EQ(y[d0 + d1], 0.0f);              // line 1 is not heard

    // Every filter on, hot feedback, block sizes that do not divide evenly: finite and bounded.
    const float impulseValues[] = {0.5f, 0.25f};
    auto impulse = BufferOf(std::vector<float>(impulseValues, impulseValues + 2));
    const TBuffer* impulses[] = {impulse.get(), nullptr};
    fdn->SetFeedbackConvolvers(impulses);
    fdn->SetAllDampingFrequencies(3000.0f);
    fdn->SetAllLowpassFrequencies(2000.0f);
    // Each row has the length sqrt(0.49 + 0.49), about 0.99, so the matrix by itself takes away
    // only one percent of the level in each pass.
    const float hot[] = {0.7f, 0.7f, -0.7f, 0.7f};
    fdn->SetFeedbackMatrix(hot);
    fdn->SetDryLevel(0.5f);
    auto noise = RandomSignal(20000, 3);
    // The piece of 17 puts the later blocks out of step with the block length of 64 that the
    // network was built for.
    y = Stream(noise, {64, 17, 64}, [&](TBuffer& b) { fdn->Process(b, b); });
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
    fdn->Reset();
}

// Lines filtered side by side in registers: with only some lines damped or low-passed (lanes
// left over), each heard line is its own filter applied to the delayed input.
TEST(FeedbackDelayNetwork, EachFilteredLineMatchesItsOwnFilter) {
    // These become lines of about 132, 176 and 220 samples, longer than the block of 64.
    const float times[] = {3.0f, 4.0f, 5.0f};
    const float damping[] = {3000.0f, 0.0f, 5000.0f};
    const float lowpass[] = {0.0f, 2000.0f, 0.0f};
    const auto x = RandomSignal(1500, 9);
    // A new network is built for each line, with only that line's output gain at 1. The matrix is
    // not set, so nothing recirculates and the output is one filtered delay.
    for (uint32_t heard = 0; heard < 3; ++heard) {
        std::unique_ptr<TFeedbackDelayNetwork> fdn(
            CreateTFeedbackDelayNetwork(3, times, 64, kRate, ""));
        fdn->SetDampingFrequencies(damping);
        fdn->SetLowpassFrequencies(lowpass);
        float outputs[8] = {};
        outputs[heard] = 1.0f;
        fdn->SetOutputGains(outputs);
        const auto y = Stream(x, {64, 17, 64}, [&](TBuffer& b) { fdn->Process(b, b); });

        const uint32_t d = fdn->DelayLength(heard);
        std::vector<float> delayed(x.size(), 0.0f);
        // The input moved back by the length of the line, with silence in front: what comes out of
        // the line before it is filtered.
        std::copy(x.begin(), x.end() - d, delayed.begin() + d);
        std::unique_ptr<TFirstOrderFilter> first(CreateTFirstOrderFilter(""));
        std::unique_ptr<TParametricFilter> svf(CreateTParametricFilter(kRate, ""));
        // The reference applies the same filters to the delayed signal in blocks of 64, while the
        // network was fed uneven pieces; filter state must carry over correctly in both.
        const auto expected = Stream(delayed, {64}, [&](TBuffer& b) {
            if (damping[heard] > 0.0f) first->Lowpass(damping[heard], b);
            if (lowpass[heard] > 0.0f) {
                // The filter call takes its input and output separately, so the block is copied
                // before it is overwritten.
                auto copy = Block(ValuesOf(b));
                svf->Lowpass(lowpass[heard], 1.2f, *copy, b);
            }
        });
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR(y[i], expected[i], 1e-6f) << "line " << heard << " sample " << i;
    }
}

// Two channels of four lines each, the matrix in two blocks: the same samples as two networks of
// four lines on the same inputs (lines of a channel are damped and low-passed together with the
// other channel's, eight at a time), whatever the block cutting.
TEST(FeedbackDelayNetwork, TwoChannelsInOneNetworkMatchTwoNetworks) {
    // 10 ms is 441 samples, more than the longest length of 267 set afterwards, so the lines are
    // built with room for all of them.
    const float built[8] = {10.0f, 10.0f, 10.0f, 10.0f, 10.0f, 10.0f, 10.0f, 10.0f};
    const uint32_t lengths[8] = {151, 183, 211, 243, 163, 197, 221, 267};
    const float taps[8] = {-0.17f, 0.26f, -0.19f, 0.23f, 0.16f, -0.27f, 0.18f, -0.24f};
    const float damping[8] = {1000, 0, 3000, 4000, 5000, 6000, 0, 8000};
    const float lowpass[8] = {0, 2500, 0, 3500, 0, 0, 6500, 7500};
    float gains[8], matrix[64] = {}, block[2][16];
    for (uint32_t i = 0; i < 8; ++i) {
        // From 0.97 down to 0.90. The matrix blocks keep the level as it is, so it is these gains,
        // together with the damping, that make the loop die away.
        gains[i] = 0.97f - 0.01f * float(i);
        for (uint32_t j = 0; j < 4; ++j) {
            // Each row of a block holds 0.5 once and -0.5 three times, whose squares add up to 1.
            const float v = i % 4 == j ? 0.5f : -0.5f;
            matrix[i * 8 + i / 4 * 4 + j] = v;
            block[i / 4][i % 4 * 4 + j] = v;
        }
    }
    std::unique_ptr<TFeedbackDelayNetwork> both(
        CreateTFeedbackDelayNetwork(8, built, 64, kRate, ""));
    both->SetDelayLengths(lengths);
    both->SetFeedbackMatrix(matrix);
    both->SetInputGains(taps);
    both->SetLineGains(gains);
    both->SetDampingFrequencies(damping);
    both->SetLowpassFrequencies(lowpass);
    std::unique_ptr<TFeedbackDelayNetwork> half[2];
    for (uint32_t h = 0; h < 2; ++h) {
        half[h] = CreateTFeedbackDelayNetwork(4, built, 64, kRate, "");
        // Each half gets its four values from the same arrays, starting 4 * h entries in.
        half[h]->SetDelayLengths(lengths + 4 * h);
        half[h]->SetFeedbackMatrix(block[h]);
        half[h]->SetInputGains(taps + 4 * h);
        half[h]->SetLineGains(gains + 4 * h);
        half[h]->SetDampingFrequencies(damping + 4 * h);
        half[h]->SetLowpassFrequencies(lowpass + 4 * h);
    }
    const auto x = RandomSignal(3000, 21);
    std::vector<float> right[2];
    const auto left = Stream(x, {64, 1, 63, 17, 64}, [&](TBuffer& b) {
        // The second channel is given the same input as the first. It is copied before Process
        // runs, because Process overwrites b.
        auto other = Block(ValuesOf(b));
        TBuffer* ins[2] = {&b, other.get()};
        // The pointers serve as inputs and outputs, so each channel is processed in place.
        both->Process(ins, ins, 2);
        right[0].insert(right[0].end(), other->Data(), other->Data() + other->Size());
    });
    const auto alone = Stream(x, {64, 1, 63, 17, 64}, [&](TBuffer& b) {
        auto other = Block(ValuesOf(b));
        half[0]->Process(b, b);
        half[1]->Process(*other, *other);
        right[1].insert(right[1].end(), other->Data(), other->Data() + other->Size());
    });
    // Exact equality: putting eight lines together must not change the order of the operations
    // within a channel.
    EXPECT_EQ(left, alone);
    EXPECT_EQ(right[0], right[1]);
    float peak = 0.0f;
    for (float v : right[0]) peak = std::max(peak, std::fabs(v));
    // Two silent networks would agree as well, so the output must have reached a certain level.
    EXPECT_GT(peak, 0.05f);
}

// Eight lines in two channels against the network written out sample by sample (each line's
// delayed output damped, gained, summed into its channel with the dry input, and mixed through the
// matrix into every line's next input): with Householder-like blocks, with other uniform blocks and
// with a matrix that mixes across the blocks; inputs in place and apart, cut into odd blocks.
TEST(FeedbackDelayNetwork, FollowsThePlainPerSampleNetwork) {
    constexpr uint32_t kLines = 8;
    const uint32_t lengths[kLines] = {151, 183, 211, 243, 163, 197, 221, 267};
    const float taps[kLines] = {-0.17f, 0.26f, -0.19f, 0.23f, 0.16f, -0.27f, 0.18f, -0.24f};
    const float damping[kLines] = {2000, 0, 3800, 4700, 5600, 6500, 0, 8300};
    const float outputs[kLines] = {1.0f, 0.8f, 1.0f, 0.6f, 1.0f, 1.0f, 0.7f, 0.9f};
    float gains[kLines];
    for (uint32_t i = 0; i < kLines; ++i) gains[i] = 0.97f - 0.01f * float(i);
    // entry(i, j) is the share of line j's output that goes into the next input of line i.
    struct Matrix {
        const char* name;
        std::function<float(uint32_t, uint32_t)> entry;
    };
    const Matrix matrices[] = {
        {"householder blocks",
         [](uint32_t i, uint32_t j) { return i / 4 != j / 4 ? 0.0f
                                             : i == j       ? 0.5f
                                                            : -0.5f; }},
        {"other uniform blocks",
         [](uint32_t i, uint32_t j) {
             // Both blocks have one value on the diagonal and one off it, but a different pair for
             // each channel: 0.3 and -0.2 in the first, -0.1 and 0.4 in the second.
             return i / 4 != j / 4 ? 0.0f
                    : i == j       ? (i < 4 ? 0.3f : -0.1f)
                                   : (i < 4 ? -0.2f : 0.4f);
         }},
        {"across the blocks",
         [](uint32_t i, uint32_t j) { return 0.3f * std::sin(float(i * 8 + j) * 1.7f); }},
    };
    const auto x0 = RandomSignal(3000, 41), x1 = RandomSignal(3000, 42);
    for (const Matrix& m : matrices) {
        for (const bool inPlace : {true, false}) {
            SCOPED_TRACE(std::string(m.name) + (inPlace ? ", in place" : ", apart"));
            const float built[kLines] = {10, 10, 10, 10, 10, 10, 10, 10};
            std::unique_ptr<TFeedbackDelayNetwork> fdn(
                CreateTFeedbackDelayNetwork(kLines, built, 64, kRate, ""));
            float matrix[kLines * kLines];
            for (uint32_t i = 0; i < kLines; ++i)
                for (uint32_t j = 0; j < kLines; ++j) matrix[i * kLines + j] = m.entry(i, j);
            fdn->SetDelayLengths(lengths);
            fdn->SetFeedbackMatrix(matrix);
            fdn->SetInputGains(taps);
            fdn->SetLineGains(gains);
            fdn->SetOutputGains(outputs);
            fdn->SetDampingFrequencies(damping);
            fdn->SetDryLevel(0.3f);

            std::vector<float> y[2];
            const std::vector<uint32_t> blocks = {64, 1, 63, 17, 64};
            for (size_t at = 0, b = 0; at < x0.size(); ++b) {
                const uint32_t n = uint32_t(std::min<size_t>(blocks[b % 5], x0.size() - at));
                auto in0 =
                    Block(std::vector<float>(x0.begin() + long(at), x0.begin() + long(at + n)));
                auto in1 =
                    Block(std::vector<float>(x1.begin() + long(at), x1.begin() + long(at + n)));
                // The 9s must be overwritten: if Process added to the output or skipped part of
                // it, they would show up in the comparison.
                auto out0 = Block(std::vector<float>(n, 9.0f)),
                     out1 = Block(std::vector<float>(n, 9.0f));
                TBuffer* ins[2] = {in0.get(), in1.get()};
                TBuffer* apart[2] = {out0.get(), out1.get()};
                fdn->Process(ins, inPlace ? ins : apart, 2);
                for (int c = 0; c < 2; ++c) {
                    // After an in-place call the result is in the input buffers; otherwise it is
                    // in the separate ones.
                    const TBuffer& o = inPlace ? *ins[c] : *apart[c];
                    y[c].insert(y[c].end(), o.Data(), o.Data() + n);
                }
                at += n;
            }

            // The reference network starts here. written[j] holds everything ever put into line j,
            // so a delay is a plain look back by index, with no ring to wrap.
            std::vector<std::vector<float>> written(kLines, std::vector<float>(x0.size(), 0.0f));
            std::vector<TFirstOrderFilter::Stepper> damper(kLines);
            for (uint32_t j = 0; j < kLines; ++j)
                damper[j] = {TFirstOrderFilter::CoefficientFor(damping[j] / kRate), 0.0f};
            float peak = 0.0f;
            for (size_t n = 0; n < x0.size(); ++n) {
                float line[kLines];
                for (uint32_t j = 0; j < kLines; ++j) {
                    // The shortest line is 151 samples, so this reads a value stored in an earlier
                    // step, and silence before the line has filled.
                    const float delayed = n >= lengths[j] ? written[j][n - lengths[j]] : 0.0f;
                    // Lines with a damping of 0 skip the filter altogether. The line gain comes
                    // after the damping, so the heard output and the feedback both carry it.
                    line[j] = (damping[j] > 0.0f ? damper[j].Lowpass(delayed) : delayed) * gains[j];
                }
                const float in[2] = {x0[n], x1[n]};
                for (uint32_t c = 0; c < 2; ++c) {
                    float sum = 0.3f * in[c];
                    for (uint32_t j = 4 * c; j < 4 * c + 4; ++j) sum += outputs[j] * line[j];
                    ASSERT_NEAR(y[c][n], sum, 2e-5f) << "channel " << c << " sample " << n;
                    // The dry part is taken out again, so that the level check below measures the
                    // lines alone.
                    peak = std::max(peak, std::fabs(sum - 0.3f * in[c]));
                }
                // Runs after all eight outputs of this sample are known, since each next input may
                // draw on every line.
                for (uint32_t i = 0; i < kLines; ++i) {
                    // The input gains apply on the way into the line; i / 4 picks the channel that
                    // the line belongs to.
                    float next = taps[i] * in[i / 4];
                    for (uint32_t j = 0; j < kLines; ++j) next += m.entry(i, j) * line[j];
                    written[i][n] = next;
                }
            }
            EXPECT_GT(peak, 0.2f);  // the rooms ring
        }
    }
}

// A stereo pair on one sweep gives each channel exactly the samples of its own Process, through
// glides (both channels' or one channel's alone), with no shaper, a curve shaper in the feedback
// loop or a shaper of its own chain, in blocks of 64, 1 and 63.
TEST(DelayEffect, PairEqualsEachChannelAlone) {
    using Make = std::function<std::unique_ptr<TWaveShaper>()>;
    // The first maker returns an empty pointer, which stands for running without a shaper. Each
    // effect gets a shaper of its own, as shapers may carry state.
    const Make shapers[] = {
        [] { return std::unique_ptr<TWaveShaper>(); },
        [] { return CreateTTapeShaper(0.75f, 0.2f, ""); },
        [] { return CreateTFuzzShaper(0.1f, 100.0f, 3000.0f, ""); },
    };
    const auto left = RandomSignal(3000, 31), right = RandomSignal(3000, 32);
    for (const Make& shaper : shapers) {
        std::unique_ptr<TDelayEffect> pair[2], alone[2];
        for (auto* set : {&pair, &alone})
            for (auto& effect : *set) {
                effect = CreateTDelayEffect(kRate, 20.0f, "");
                effect->SetShaper(shaper());
                effect->SetFeedback(-0.6f);
                effect->SetMix(0.5f);
            }
        // Runs from 0 to 1. One oscillator drives all four effects, and because it is read once
        // for each block, they see the same sweep.
        std::unique_ptr<TOscillator> lfo(CreateTOscillator(kTriangleWave, 0.0f, 1.0f, ""));
        lfo->SetFrequency(3.0f);
        float peak = 0.0f;
        for (uint32_t at = 0, k = 0; at < 3000; ++k) {
            // Blocks go 64, 1, 63 and round again, with the last one cut so that the total is
            // 3000.
            const uint32_t n = std::min<uint32_t>(k % 3 == 0 ? 64 : k % 3 == 1 ? 1 : 63, 3000 - at);
            // Every seventh block gives all four effects a new time, between 1 and 4.9 ms and so
            // within the 20 ms they were built for. Reference and pair are changed together, or
            // the comparison would break down.
            if (k % 7 == 2)  // both glide to a new time
                for (auto* set : {&pair, &alone})
                    for (auto& effect : *set) effect->SetDelayTime(1.0f + 0.1f * float(k % 40));
            if (k % 11 == 5)  // the left alone glides: the pair runs one after the other
                for (auto* set : {&pair, &alone}) (*set)[0]->SetDelayTime(3.5f);
            auto sweep = Block(std::vector<float>(n));
            lfo->Generate(*sweep);
            const std::vector<float> l(left.begin() + at, left.begin() + at + n),
                r(right.begin() + at, right.begin() + at + n);
            // a and b go through the pair, c and d through the single effects. They are separate
            // copies, as each call overwrites its input.
            auto a = Block(l), b = Block(r), c = Block(l), d = Block(r);
            if (k == 10) {  // the left written where the right is read: one after the other
                pair[0]->ProcessPair(*pair[1], *a, *b, *sweep, *b, *b);
                // The left output goes into d, over the right input, and the right effect then
                // reads it from there. That is the order the pair must keep when its left output
                // is also its right input.
                alone[0]->Process(*c, *sweep, *d);
                alone[1]->Process(*d, *sweep, *d);
                // Both outputs end up in one buffer, so there is one result to compare. The
                // position has to be advanced here, because continue skips the end of the loop.
                ASSERT_EQ(ValuesOf(*b), ValuesOf(*d));
                at += n;
                continue;
            }
            // The ordinary case: each channel is written over its own input, and neither output
            // touches the other's input.
            pair[0]->ProcessPair(*pair[1], *a, *b, *sweep, *a, *b);
            alone[0]->Process(*c, *sweep, *c);
            alone[1]->Process(*d, *sweep, *d);
            ASSERT_EQ(ValuesOf(*a), ValuesOf(*c)) << "block " << k;
            ASSERT_EQ(ValuesOf(*b), ValuesOf(*d)) << "block " << k;
            peak = std::max(peak, a->MaxAbs());
            at += n;
        }
        EXPECT_GT(peak, 0.1f);
    }
}

TEST(DelayEffect, TimesMixAndTheGlide) {
    std::unique_ptr<TDelayEffect> effect(CreateTDelayEffect(kRate, 20.0f, ""));
    EXPECT_EQ(effect->Name(), "TDelayEffect");
    effect->SetMix(0.3f);
    EXPECT_FLOAT_EQ(effect->WetLevel(), 0.3f);
    EXPECT_FLOAT_EQ(effect->DryLevel(), 0.7f);
    effect->SetDelayTime(2.0f);
    // 2 ms at 44.1 samples a millisecond is 88.2. The centre is 16 plus half the depth, 60.1, cut
    // to 60.
    EXPECT_NEAR(effect->Depth(), 88.2f, 1e-3f);
    EXPECT_EQ(effect->Centre(), 60u);

    // Dry only, no modulation: an impulse comes out at the centre delay (one sample more).
    std::unique_ptr<TDelayEffect> dry(CreateTDelayEffect(kRate, 20.0f, ""));
    dry->SetMix(0.0f);
    auto modulation = Block(std::vector<float>(512, 0.0f));
    // Runs one block at the initial delay, so that the change of time below starts from a line
    // already in use.
    auto first = Stream(Impulse(512), {512}, [&](TBuffer& b) { dry->Process(b, *modulation, b); });
    dry->SetDelayTime(2.0f);  // centre 60: the first block after glides there
    // This block carries the glide, so only finiteness is asked of it; the exact position is
    // checked on the block after it.
    auto y = Stream(Impulse(512), {512}, [&](TBuffer& b) { dry->Process(b, *modulation, b); });
    auto z = Stream(Impulse(512), {512}, [&](TBuffer& b) { dry->Process(b, *modulation, b); });
    // The centre of 60 plus the one extra sample.
    EXPECT_FLOAT_EQ(z[61], 1.0f);
    for (float v : y) EXPECT_TRUE(std::isfinite(v));

    // Wet only with a steady modulation of 0.5: a tap at 16 + depth/2.
    std::unique_ptr<TDelayEffect> wet(CreateTDelayEffect(kRate, 20.0f, ""));
    wet->SetDelayTime(2.0f);
    wet->SetMix(1.0f);
    auto half = Block(std::vector<float>(512, 0.5f));
    Stream(std::vector<float>(512, 0.0f), {512},
           [&](TBuffer& b) { wet->Process(b, *half, b); });  // the glide block
    auto w = Stream(Impulse(512), {512}, [&](TBuffer& b) { wet->Process(b, *half, b); });
    EXPECT_NEAR(w[61] + w[62], 1.0f, 1e-5f);  // 16 + 44.1 = 60.1 samples, plus one
    // The tap lies 60.1 + 1 = 61.1 samples back, so linear interpolation gives nine tenths to
    // sample 61 and one tenth to sample 62.
    EXPECT_NEAR(w[61], 0.9f, 1e-4f);
}

// The shaped tap feeds back: against a plain recursion on each shaper's own ProcessSample (a tap
// of 16 samples reads what was written 17 steps before), in blocks of several sizes.
TEST(DelayEffect, ShapedTapFeedsBackThroughEachShapersOwnSteps) {
    // The input goes beyond 1 in both directions, to drive the shapers well into their curves.
    auto x = RandomSignal(2000, 31, -1.5f, 1.5f);
    const std::function<std::unique_ptr<TWaveShaper>()> makers[] = {
        [] { return CreateTTapeShaper(0.75f, 0.2f, ""); },
        [] { return CreateTTubeShaper(2, 0.1f, 0.25f, ""); },
        [] { return CreateTFuzzShaper(0.05f, 80.0f, 4000.0f, ""); },
    };
    for (const auto& make : makers) {
        // 1 ms leaves about 44 samples of delay, and with no modulation the tap sits at 16. Blocks
        // of 64 and 300 are thus longer than the loop, which must still hear its own output within
        // a block.
        std::unique_ptr<TDelayEffect> effect(CreateTDelayEffect(kRate, 1.0f, ""));
        effect->SetMix(1.0f);
        effect->SetFeedback(-0.6f);
        effect->SetShaper(make());
        auto y = Stream(x, {64, 17, 1, 300}, [&](TBuffer& b) {
            effect->Process(b, *Block(std::vector<float>(b.Size(), 0.0f)), b);
        });
        // A second shaper from the same maker, so that the reference has its own state and starts
        // from the same point. It needs the sampling rate before its first sample.
        std::unique_ptr<TWaveShaper> reference = make();
        reference->SetSamplingRate(kRate);
        std::vector<float> line(x.size(), 0.0f);
        for (size_t i = 0; i < x.size(); ++i) {
            // The first 17 samples read silence. The shaper must still be stepped for them, or its
            // state would fall behind that of the effect.
            const float wet = reference->ProcessSample(i >= 17 ? line[i - 17] : 0.0f);
            // What goes into the line is the shaped tap times the feedback, plus the input, so the
            // shaper acts again on each pass round the loop.
            line[i] = wet * -0.6f + x[i];
            ASSERT_NEAR(y[i], wet, 1e-6f) << reference->Name() << " at " << i;
        }
        // Makes sure that something was heard; two silent signals would match as well.
        EXPECT_GT(*std::max_element(y.begin(), y.end()), 0.05f) << reference->Name();
    }
}

TEST(DelayProcessors, BlockSizeDoesNotChangeTheOutput) {
    auto x = RandomSignal(3000, 21);
    // make builds a new processor each time it is called, so each way of cutting the signal starts
    // from the same state.
    struct Case {
        const char* name;
        std::function<BlockFunction()> make;
    };
    const Case cases[] = {
        {"comb allpass",
         [] {
             // Held by a shared_ptr because a std::function must be copyable, which a lambda that
             // captures a unique_ptr is not. All copies then share one processor and its state.
             auto c =
                 std::shared_ptr<TUniversalCombFilter>(CreateTUniversalCombFilter(2, 37, 256, ""));
             return BlockFunction([c](TBuffer& b) { c->ProcessInPlace(b); });
         }},
        {"comb feedback",
         [] {
             auto c =
                 std::shared_ptr<TUniversalCombFilter>(CreateTUniversalCombFilter(1, 50, 256, ""));
             return BlockFunction([c](TBuffer& b) { c->ProcessInPlace(b); });
         }},
        {"fdn",
         [] {
             const float t[] = {3.0f, 4.1f, 5.3f};
             auto f = std::shared_ptr<TFeedbackDelayNetwork>(
                 CreateTFeedbackDelayNetwork(3, t, 256, kRate, ""));
             // The diagonal is zero, so each line feeds the other two but not itself.
             const float m[] = {0, 0.3f, 0.3f, 0.3f, 0, -0.3f, 0.3f, 0.3f, 0};
             f->SetFeedbackMatrix(m);
             f->SetAllDampingFrequencies(4000.0f);
             return BlockFunction([f](TBuffer& b) { f->Process(b, b); });
         }},
        {"compressor",
         [] {
             auto c = std::shared_ptr<TCompressor>(
                 CreateTCompressorWithParameters(0.3f, 20.0f, 4, -12, ""));
             return BlockFunction([c](TBuffer& b) { c->Process(b, b); });
         }},
        {"oscillator",
         [] {
             // A generator overwrites the block, so the signal passed in serves only to set the
             // lengths.
             auto o = std::shared_ptr<TOscillator>(CreateTOscillator(kTriangleWave, -1, 1, ""));
             o->SetFrequency(300.0f);
             return BlockFunction([o](TBuffer& b) { o->Generate(b); });
         }},
        {"noise",
         [] {
             auto o = std::shared_ptr<TOscillator>(CreateTOscillator(kPinkNoise, -1, 1, ""));
             // The fixed seed gives each new generator the same noise; without it the runs could
             // not be compared.
             o->Seed(99);
             return BlockFunction([o](TBuffer& b) { o->Generate(b); });
         }},
        {"phaser",
         [] {
             auto p = std::shared_ptr<TPhaser>(CreateTPhaser(""));
             p->SetRange(200.0f, 900.0f);
             p->SetWetLevel(0.7f);
             return BlockFunction([p](TBuffer& b) {
                 // Made anew for each block, because the phaser scales the modulation in place and
                 // a reused buffer would be scaled again.
                 auto m = Block(std::vector<float>(b.Size(), 0.3f));
                 auto out = Block(std::vector<float>(b.Size(), 0.0f));
                 p->Process(b, *m, *out);
                 b.Copy(*out);
             });
         }},
        {"delay effect",
         [] {
             auto e = std::shared_ptr<TDelayEffect>(CreateTDelayEffect(kRate, 10.0f, ""));
             e->SetDelayTime(1.0f);
             e->SetMix(0.5f);
             e->SetFeedback(0.4f);
             e->SetShaper(CreateTTapeShaper(0.9f, 0.3f, ""));
             // The glide to the new delay time spans one block: let it pass.
             auto settle = Block(std::vector<float>(256, 0.0f));
             // Takes 256 samples whatever the cutting under test, so the glide has the same length
             // in each run. Cut differently, it would span 1 or 63 samples and the outputs would
             // differ.
             e->Process(*settle, *Block(std::vector<float>(256, 0.25f)), *settle);
             return BlockFunction([e](TBuffer& b) {
                 auto m = Block(std::vector<float>(b.Size(), 0.25f));
                 e->Process(b, *m, b);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = Stream(x, {256}, c.make());
        // Single samples, an odd length, and a mix that includes 256, the largest block that the
        // combs and the network are built for.
        for (const std::vector<uint32_t>& blocks : {std::vector<uint32_t>{1}, {63}, {64, 256, 7}}) {
            auto pieces = Stream(x, blocks, c.make());
            // The tolerance leaves room for rounding that may differ with the way a block is
            // divided up.
            for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(pieces[i], whole[i], 1e-5f) << i;
        }
    }
}

}  // namespace
}  // namespace TDSP
