// The effects that the built-in effect bays drive (chorus, flanger and vibrato on the modulated
// delay, the phaser, a stereo feedback delay on delay lines), each with its oscillator, on a
// guitar-like signal cut into uneven blocks, against the output they gave before their inner
// loops were rewritten for speed (data/effects_reference.f32, float32 little-endian, one run after
// the other; a case added later records the output of its day). A rewrite may change the output by
// float rounding only.
//
// To write the reference anew from the code as it is: LM_WRITE_EFFECT_REFERENCE=1 dsp_tests
// --gtest_filter='EffectOutput.*'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/TDelay.h"
#include "dsp/TDelayEffect.h"
#include "dsp/TFeedbackDelayNetwork.h"
#include "dsp/TOscillator.h"
#include "dsp/TParametricFilter.h"
#include "dsp/TPhaser.h"
#include "dsp/TWaveShaper.h"

namespace TDSP {
namespace {

constexpr float kOutputRate = 48000.0f;
constexpr uint32_t kLength = 4096;
// Whole blocks, single samples and odd lengths, so every chunking of an inner loop is crossed.
const uint32_t kBlocks[] = {64, 64, 1, 63, 200, 17, 64, 5, 128, 33};

// Plucked notes of decaying harmonics, a new one every 1000 samples over the tail of the last.
std::vector<float> GuitarLike(uint32_t n) {
    std::vector<float> x(n, 0.0f);
    const double notes[] = {82.41, 196.0, 329.63, 110.0, 246.94};
    for (uint32_t k = 0; k * 1000 < n; ++k) {
        for (uint32_t i = k * 1000; i < n; ++i) {
            const double t = (i - k * 1000) / static_cast<double>(kOutputRate);
            double v = 0.0;
            for (int h = 1; h <= 6; ++h)
                v += std::sin(2.0 * M_PI * h * notes[k % 5] * t) * std::exp(-t * (6.0 + 3.0 * h)) /
                     h;
            x[i] += static_cast<float>(0.4 * v);
        }
    }
    return x;
}

// Runs one effect block by block: the function gets the block number, the input and the output.
using EffectBlock = std::function<void(uint32_t number, const TBuffer& in, TBuffer& out)>;
std::vector<float> Run(const EffectBlock& block) {
    const std::vector<float> x = GuitarLike(kLength);
    std::vector<float> y;
    for (uint32_t at = 0, number = 0; at < kLength; ++number) {
        const uint32_t n = std::min(kBlocks[number % std::size(kBlocks)], kLength - at);
        std::unique_ptr<TBuffer> in(CreateTBuffer(n, kOutputRate, "in")),
            out(CreateTBuffer(n, kOutputRate, "out"));
        in->Copy(x.data() + at, n);
        block(number, *in, *out);
        y.insert(y.end(), out->Data(), out->Data() + n);
        at += n;
    }
    return y;
}

struct Modulated {
    float delayMs, laterDelayMs, mix, feedback;
    int32_t waveform;
    float lfoHz;
    bool shaper;
};

std::vector<float> RunModulated(const Modulated& m) {
    std::shared_ptr<TDelayEffect> effect(CreateTDelayEffect(kOutputRate, 50.0f, ""));
    effect->SetDelayTime(m.delayMs);
    effect->SetMix(m.mix);
    effect->SetFeedback(m.feedback);
    if (m.shaper) effect->SetShaper(CreateTTapeShaper(0.8f, 0.3f, ""));
    std::shared_ptr<TOscillator> lfo(CreateTOscillator(m.waveform, 0.0f, 1.0f, ""));
    lfo->SetFrequency(m.lfoHz);
    return Run([&](uint32_t number, const TBuffer& in, TBuffer& out) {
        // A new time glides over the next block; a repeated one ends the glide.
        if (number == 3) effect->SetDelayTime(m.laterDelayMs);
        if (number == 12) effect->SetDelayTime(m.laterDelayMs);
        std::unique_ptr<TBuffer> modulation(CreateTBuffer(in.Size(), kOutputRate, "modulation"));
        lfo->Generate(*modulation);
        effect->Process(in, *modulation, out);
    });
}

// The program's flanger: a stereo pair on one sweep through tape shapers of two levels in the
// feedback loop, the right input a softer copy of the left; the record is the left output plus
// half the right. A sweep reaching below 0 asks for taps closer than 16 samples, and a short line
// clamps the deepest ones.
std::vector<float> RunFlangerPair(float sweepLow, float maxDelayMs, float delayMs) {
    std::shared_ptr<TDelayEffect> pair[2];
    const float levels[2] = {0.75f, 0.5f};
    for (int c = 0; c < 2; ++c) {
        pair[c] = CreateTDelayEffect(kOutputRate, maxDelayMs, "");
        pair[c]->SetShaper(CreateTTapeShaper(levels[c], 0.2f, ""));
        pair[c]->SetFeedback(-0.59f);
        pair[c]->SetMix(0.5f);
    }
    std::shared_ptr<TOscillator> lfo(CreateTOscillator(kSineWave, sweepLow, 1.0f, ""));
    lfo->SetFrequency(5.0f);
    return Run([&](uint32_t number, const TBuffer& in, TBuffer& out) {
        const uint32_t n = in.Size();
        for (auto& effect : pair) effect->SetDelayTime(number < 6 ? delayMs : 0.7f * delayMs);
        std::unique_ptr<TBuffer> modulation(CreateTBuffer(n, kOutputRate, "modulation")),
            right(CreateTBuffer(n, kOutputRate, "right")),
            rightOut(CreateTBuffer(n, kOutputRate, "right out"));
        lfo->Generate(*modulation);
        right->Copy(in);
        right->Multiply(0.6f);
        pair[0]->ProcessPair(*pair[1], in, *right, *modulation, out, *rightOut);
        out.MultiplyAdd(*rightOut, 0.5f, out);
    });
}

std::vector<float> RunPhaser() {
    std::shared_ptr<TPhaser> phaser(CreateTPhaser(""));
    phaser->SetRange(100.0f, 200.0f);
    phaser->SetWetLevel(0.7f);
    std::shared_ptr<TOscillator> lfo(CreateTOscillator(kSineWave, 0.0f, 1.0f, ""));
    lfo->SetFrequency(3.0f);
    return Run([&](uint32_t, const TBuffer& in, TBuffer& out) {
        std::unique_ptr<TBuffer> modulation(CreateTBuffer(in.Size(), kOutputRate, "modulation"));
        lfo->Generate(*modulation);
        phaser->Process(in, *modulation, out);
    });
}

// One channel of a feedback delay at a fractional delay, read before the block is written.
std::vector<float> RunFeedbackDelay(float delay) {
    std::shared_ptr<TDelay> line(CreateTDelay(4096, kOutputRate, TDelay::kLinear, ""));
    return Run([&](uint32_t, const TBuffer& in, TBuffer& out) {
        std::unique_ptr<TBuffer> delayed(CreateTBuffer(in.Size(), kOutputRate, "delayed"));
        line->Read(*delayed, delay);
        out.MultiplyAdd(*delayed, 0.5f, in);
        line->Write(out);
        out.MultiplyAdd(*delayed, 0.5f, in);
    });
}

// A network in stereo, the right input a softer copy of the left; the record is the left output
// plus half the right, times gain.
std::vector<float> RunInStereo(TFeedbackDelayNetwork& network, float gain) {
    return Run([&](uint32_t, const TBuffer& in, TBuffer& out) {
        std::unique_ptr<TBuffer> left(CreateTBuffer(in.Size(), kOutputRate, "left")),
            right(CreateTBuffer(in.Size(), kOutputRate, "right")),
            rightOut(CreateTBuffer(in.Size(), kOutputRate, "right out"));
        left->Copy(in);
        right->Copy(in);
        right->Multiply(0.6f);
        TBuffer* ins[2] = {left.get(), right.get()};
        TBuffer* outs[2] = {&out, rightOut.get()};
        network.Process(ins, outs, 2);
        out.MultiplyAdd(*rightOut, 0.5f, out);
        if (gain != 1.0f) out.Multiply(gain);
    });
}

// The program's echo: four lines with cross-feedback and a low-pass in every loop, in stereo.
// Delays short enough to recirculate several times within the run. shortLines builds the network
// for lines shorter than its block, so the recursion runs in chunks, and adds first-order damping.
std::vector<float> RunEcho(bool shortLines) {
    const float built[4] = {2000.0f, 2000.0f, 2000.0f, 2000.0f};
    const float shortest[4] = {1.5f, 2.0f, 2.5f, 3.0f};
    std::shared_ptr<TFeedbackDelayNetwork> echo(CreateTFeedbackDelayNetwork(
        4, shortLines ? shortest : built, shortLines ? 200 : 64, kOutputRate, ""));
    const float fb = 0.375f, d = 1000.0f;
    const float matrix[16] = {fb, 0, 0, 0, 0, 0, -fb, 0, 0, -fb, 0, 0, 0, 0, 0, fb};
    echo->SetFeedbackMatrix(matrix);
    echo->SetAllLineGains(1.0f);
    echo->SetAllOutputGains(1.0f);
    const float lowpass[4] = {d, 2 * d, 2 * d, d};
    echo->SetLowpassFrequencies(lowpass);
    const float times[4] = {10.0f, 14.5f, 17.0f, 21.0f};
    echo->SetDelayTimes(shortLines ? shortest : times);
    const float taps[4] = {1.0f, 0.5f, 0.5f, 1.0f};
    echo->SetInputGains(taps);
    if (shortLines) {
        const float damping[4] = {3000.0f, 0.0f, 5000.0f, 8000.0f};
        echo->SetDampingFrequencies(damping);
    }
    return RunInStereo(*echo, 1.0f);
}

// Two reverberating channels in one network: eight lines in two blocks of four (each its own
// Householder-like matrix), every line damped at its own frequency and decaying by its own gain.
std::vector<float> RunTwoChannelReverb() {
    const float built[8] = {100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f};
    std::shared_ptr<TFeedbackDelayNetwork> reverb(
        CreateTFeedbackDelayNetwork(8, built, 64, kOutputRate, ""));
    const uint32_t lengths[8] = {151, 183, 211, 243, 163, 197, 221, 267};
    reverb->SetDelayLengths(lengths);
    float matrix[64] = {};
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t j = i / 4 * 4; j < i / 4 * 4 + 4; ++j)
            matrix[i * 8 + j] = i == j ? 0.5f : -0.5f;
    reverb->SetFeedbackMatrix(matrix);
    const float taps[8] = {-0.17f, 0.26f, -0.19f, 0.23f, 0.16f, -0.27f, 0.18f, -0.24f};
    reverb->SetInputGains(taps);
    float gains[8], damping[8];
    for (uint32_t i = 0; i < 8; ++i) {
        gains[i] = 0.97f - 0.01f * float(i);
        damping[i] = 2000.0f + 900.0f * float(i);
    }
    reverb->SetLineGains(gains);
    reverb->SetDampingFrequencies(damping);
    return RunInStereo(*reverb, 4.0f);
}

// The auto-wah's two swept stages in stereo (the right input a softer copy of the left): a first
// stage of the given response and a low-pass second stage at 1.2 times the cutoffs, swept by a
// fast oscillator over 200-3200 Hz; the outputs summed for the record.
using SweptPair = void (TParametricFilter::*)(TParametricFilter&, const TBuffer&, float,
                                              const TBuffer&, const TBuffer&, TBuffer&, TBuffer&);
std::vector<float> RunSweptStages(SweptPair first) {
    std::shared_ptr<TParametricFilter> stages[4];
    for (auto& stage : stages) stage = CreateTParametricFilter(kOutputRate, "");
    std::shared_ptr<TOscillator> lfo(CreateTOscillator(kSineWave, 0.0f, 1.0f, ""));
    lfo->SetFrequency(5.0f);
    return Run([&](uint32_t, const TBuffer& in, TBuffer& out) {
        const uint32_t n = in.Size();
        std::unique_ptr<TBuffer> cutoffs(CreateTBuffer(n, kOutputRate, "cutoffs")),
            right(CreateTBuffer(n, kOutputRate, "right")),
            midLeft(CreateTBuffer(n, kOutputRate, "mid left")),
            midRight(CreateTBuffer(n, kOutputRate, "mid right")),
            rightOut(CreateTBuffer(n, kOutputRate, "right out"));
        lfo->Generate(*cutoffs);
        cutoffs->MultiplyAdd(3000.0f, 200.0f);
        right->Copy(in);
        right->Multiply(0.6f);
        ((*stages[0]).*first)(*stages[1], *cutoffs, 2.5f, in, *right, *midLeft, *midRight);
        cutoffs->Multiply(1.2f);
        stages[2]->LowpassModulatedPair(*stages[3], *cutoffs, 2.5f, *midLeft, *midRight, out,
                                        *rightOut);
        out.MultiplyAdd(*rightOut, 0.5f, out);
    });
}

// Two tape shapers, one a channel, driven into saturation; the outputs summed for the record.
std::vector<float> RunStereoShapers() {
    std::shared_ptr<TWaveShaper> left(CreateTTapeShaper(1.0f, 0.2f, "")),
        right(CreateTTapeShaper(1.0f, 0.2f, ""));
    return Run([&](uint32_t, const TBuffer& in, TBuffer& out) {
        std::unique_ptr<TBuffer> other(CreateTBuffer(in.Size(), kOutputRate, "right"));
        out.Copy(in);
        out.Multiply(4.0f);
        other->Copy(in);
        other->Multiply(-2.5f);
        TWaveShaper::ProcessPairInPlace(*left, out, *right, *other);
        out.MultiplyAdd(*other, 0.5f, out);
    });
}

struct Case {
    const char* name;
    std::function<std::vector<float>()> run;
};
std::vector<Case> Cases() {
    return {
        {"chorus",
         [] {
             return RunModulated({20.0f, 12.0f, 0.5f, 0.0f, kSineWave, 3.0f, false});
         }},
        {"flanger",
         [] {
             return RunModulated({3.0f, 4.5f, 0.5f, 0.6f, kTriangleWave, 2.0f, false});
         }},
        {"vibrato through a shaper",
         [] {
             return RunModulated({5.0f, 2.0f, 1.0f, -0.3f, kSineWave, 7.0f, true});
         }},
        {"phaser", RunPhaser},
        {"delay, short", [] { return RunFeedbackDelay(700.25f); }},
        {"delay, long", [] { return RunFeedbackDelay(2300.7f); }},
        {"echo", [] { return RunEcho(false); }},
        {"echo, short lines in chunks, damped", [] { return RunEcho(true); }},
        {"reverb, eight damped lines in two channels", RunTwoChannelReverb},
        {"swept low-pass stages",
         [] { return RunSweptStages(&TParametricFilter::LowpassModulatedPair); }},
        {"swept band-pass stages",
         [] { return RunSweptStages(&TParametricFilter::BandpassModulatedPair); }},
        {"swept high-pass stages",
         [] { return RunSweptStages(&TParametricFilter::HighpassModulatedPair); }},
        {"tape shapers in stereo", RunStereoShapers},
        {"flanger pair through shapers", [] { return RunFlangerPair(0.0f, 50.0f, 0.9f); }},
        {"flanger pair, taps closer than 16 and beyond a short line",
         [] { return RunFlangerPair(-0.4f, 1.0f, 1.2f); }},
    };
}

std::string ReferencePath() {
    return std::string(LM_SOURCE_DIR) + "/dsp/tests/data/effects_reference.f32";
}

TEST(EffectOutput, MatchesTheReferenceWithinFloatRounding) {
    const std::vector<Case> cases = Cases();
    if (std::getenv("LM_WRITE_EFFECT_REFERENCE")) {
        std::FILE* file = std::fopen(ReferencePath().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        for (const Case& c : cases) {
            const std::vector<float> y = c.run();
            ASSERT_EQ(std::fwrite(y.data(), sizeof(float), y.size(), file), y.size());
        }
        ASSERT_EQ(std::fclose(file), 0);
        GTEST_SKIP() << "reference written to " << ReferencePath();
    }
    std::FILE* file = std::fopen(ReferencePath().c_str(), "rb");
    ASSERT_NE(file, nullptr) << ReferencePath();
    std::vector<float> reference(kLength * cases.size());
    const size_t read = std::fread(reference.data(), sizeof(float), reference.size(), file);
    std::fclose(file);
    ASSERT_EQ(read, reference.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        const std::vector<float> y = cases[k].run();
        ASSERT_EQ(y.size(), kLength);
        const float* old = reference.data() + k * kLength;
        const float peak = *std::max_element(
            old, old + kLength, [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        // Each run is a real signal: silence would compare equal to anything.
        EXPECT_GT(std::fabs(peak), 0.05f);
        for (uint32_t i = 0; i < kLength; ++i)
            ASSERT_NEAR(y[i], old[i], 1e-5f * std::fabs(peak)) << "sample " << i;
        // The flanger's runs have a form built for AVX besides the plain one; the plain one
        // must give the same output, though this processor would never choose it.
        if (std::string(cases[k].name).rfind("flanger", 0) == 0) {
            SCOPED_TRACE("generic family");
            ForceGenericFamily(true);
            const std::vector<float> plain = cases[k].run();
            ForceGenericFamily(false);
            for (uint32_t i = 0; i < kLength; ++i)
                ASSERT_NEAR(plain[i], old[i], 1e-5f * std::fabs(peak)) << "sample " << i;
        }
    }
}

}  // namespace
}  // namespace TDSP
