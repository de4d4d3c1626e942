// Oscillators measured on their output, and the wave shapers' curves, filters and drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "dsp/TOscillator.h"
#include "dsp/TWaveShaper.h"
#include "DspTestSupport.h"

namespace TDSP {
namespace {

using support::BufferOf;
using support::RandomSignal;
using support::ValuesOf;

std::unique_ptr<TBuffer> Zeros(uint32_t n, float rate) {
    std::unique_ptr<TBuffer> b(CreateTBuffer(n, rate, ""));
    return b;
}

TEST(Oscillator, WaveformsHaveTheirFrequencyAndRange) {
    std::unique_ptr<TOscillator> sine(CreateTOscillator(kSineWave, -1, 1, ""));
    EXPECT_EQ(sine->Name(), UseSimdFamily() ? "TOscillatorSSE" : "TOscillator");
    sine->SetFrequency(1.0f);
    auto tenHz = Zeros(10, 10.0f);
    sine->Generate(*tenHz);
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_NEAR((*tenHz)[i], std::sin(2 * M_PI * i / 10.0), 1e-6) << i;
    // Every angle of a cycle, across the folds at the quarter turns and in blocks of 61.
    sine->Reset();
    const uint32_t points = 10007;
    for (uint32_t at = 0; at < points; at += 61) {
        auto block = Zeros(std::min(61u, points - at), static_cast<float>(points));
        sine->Generate(*block);
        for (uint32_t i = 0; i < block->Size(); ++i)
            ASSERT_NEAR((*block)[i], std::sin(2 * M_PI * (at + i) / points), 3e-7) << at + i;
    }

    struct Case {
        int32_t type;
        float frequency;
    };
    for (const Case& c : {Case{kSineWave, 440.0f}, Case{kTriangleWave, 5.0f},
                          Case{kSawToothWave, 3.0f}, Case{kSquareWave, 2.0f}}) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<TOscillator> osc(CreateTOscillator(c.type, 0.2f, 0.8f, ""));
        osc->SetFrequency(c.frequency);
        osc->SetSmoothingFrequency(2000.0f);
        const uint32_t n = 48000 * 2;
        auto b = Zeros(n, 48000.0f);
        for (uint32_t at = 0; at < n; at += 480) {
            auto block = Zeros(480, 48000.0f);
            osc->Generate(*block);
            b->Copy(*block, 0, 480, at);
        }
        // Crossings of the middle upwards over the second second: one per cycle.
        int crossings = 0;
        for (uint32_t i = 48001; i < n; ++i)
            if ((*b)[i - 1] < 0.5f && (*b)[i] >= 0.5f) ++crossings;
        EXPECT_NEAR(crossings, c.frequency, 1.0);
        // The range over the second second (the smoothing low-pass starts from 0).
        auto settled = Zeros(48000, 48000.0f);
        settled->Copy(*b, 48000, n, 0);
        EXPECT_GE(settled->Min(), 0.2f - 1e-3f);
        EXPECT_LE(settled->Max(), 0.8f + 1e-3f);
        EXPECT_GT(settled->Max() - settled->Min(), 0.5f);
    }
    std::unique_ptr<TOscillator> osc(CreateTOscillator(kSquareWave, 0, 1, ""));
    osc->SetPhase(2.25f);
    EXPECT_FLOAT_EQ(osc->GetPhase(), 0.25f);
    // The square starts high but arrives through the smoothing low-pass: it rises from 0.
    osc->Reset();
    osc->SetFrequency(1.0f);
    auto square = Zeros(100, 44100.0f);
    osc->Generate(*square);
    EXPECT_GT((*square)[0], 0.0f);
    EXPECT_LT((*square)[0], 0.01f);
    EXPECT_GT((*square)[99], (*square)[0]);
}

TEST(Oscillator, NoiseStaysInRangeAndDoesNotRepeatWithinAMinute) {
    std::unique_ptr<TOscillator> noise(CreateTOscillator(kWhiteNoise, -0.25f, 0.75f, ""));
    noise->Seed(1234);
    const uint32_t block = 4800, blocks = 600;  // one minute at 48 kHz
    std::vector<float> first(block);
    auto b = Zeros(block, 48000.0f);
    float low = 1.0f, high = -1.0f;
    double sum = 0.0;
    uint32_t repeats = 0;
    for (uint32_t k = 0; k < blocks; ++k) {
        noise->Generate(*b);
        low = std::min(low, b->Min());
        high = std::max(high, b->Max());
        for (uint32_t i = 0; i < block; ++i) sum += (*b)[i];
        if (k == 0)
            first = ValuesOf(*b);
        else if (std::equal(first.begin(), first.begin() + 16, b->Data()))
            ++repeats;
    }
    EXPECT_GE(low, -0.25f);
    EXPECT_LT(high, 0.75f);
    EXPECT_NEAR(sum / (double(block) * blocks), 0.25, 0.01);
    EXPECT_EQ(repeats, 0u);

    // Two oscillators do not share a sequence.
    std::unique_ptr<TOscillator> a(CreateTOscillator(kWhiteNoise, 0, 1, "")),
        c(CreateTOscillator(kWhiteNoise, 0, 1, ""));
    auto ba = Zeros(64, 48000.0f), bc = Zeros(64, 48000.0f);
    a->Generate(*ba);
    c->Generate(*bc);
    EXPECT_FALSE(ba->IsEqual(*bc));

    for (int32_t type : {kPinkNoise, kBrownNoise, kRandomSteps}) {
        std::unique_ptr<TOscillator> o(CreateTOscillator(type, -1, 1, ""));
        o->SetFrequency(10.0f);
        auto x = Zeros(9600, 96000.0f);
        o->Generate(*x);
        EXPECT_TRUE(std::isfinite(x->MaxAbs()));
        EXPECT_LE(x->MaxAbs(), 1.0f);
        if (type == kRandomSteps) {
            EXPECT_EQ((*x)[0], 0.0f);  // nothing until the first cycle ends
        }
    }
}

// One step per cycle, whatever the block length: cycles that end on a block's last sample
// (every cycle with one-frame blocks, every one with blocks of a whole cycle) keep their step.
TEST(Oscillator, RandomStepsDrawOncePerCycleWhateverTheBlockLength) {
    struct Case {
        float rate;
        uint32_t block;
    };
    const Case cases[] = {{44100.0f, 1},     {44100.0f, 2},    {44100.0f, 4410}, {44100.0f, 64},
                          {44100.0f, 88200}, {48000.0f, 4800}, {48000.0f, 63}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz in blocks of " << c.block);
        std::unique_ptr<TOscillator> o(CreateTOscillator(kRandomSteps, -1, 1, ""));
        o->Seed(99);
        o->SetFrequency(10.0f);
        const uint32_t cycle = static_cast<uint32_t>(c.rate / 10.0f), total = 20 * cycle;
        std::vector<float> y;
        for (uint32_t at = 0; at < total; at += c.block) {
            auto b = Zeros(std::min(c.block, total - at), c.rate);
            o->Generate(*b);
            y.insert(y.end(), b->Data(), b->Data() + b->Size());
        }
        // Late in each cycle the smoothed output has settled on that cycle's value (the 10 Hz
        // smoothing leaves well under 1 % of a step after 90 % of a cycle).
        std::vector<float> settled;
        for (uint32_t k = 1; k < 20; ++k) settled.push_back(y[k * cycle + cycle * 9 / 10]);
        uint32_t steps = 0;
        for (size_t k = 1; k < settled.size(); ++k)
            steps += std::fabs(settled[k] - settled[k - 1]) > 1e-3f;
        EXPECT_GE(steps, 17u);
        // The block length changes nothing: the same seed gives the same steps at the same samples.
        std::unique_ptr<TOscillator> whole(CreateTOscillator(kRandomSteps, -1, 1, ""));
        whole->Seed(99);
        whole->SetFrequency(10.0f);
        auto reference = Zeros(total, c.rate);
        whole->Generate(*reference);
        for (uint32_t i = 0; i < total; ++i) ASSERT_NEAR(y[i], (*reference)[i], 1e-6f) << i;
        EXPECT_GE(o->GetPhase(), 0.0f);
        EXPECT_LT(o->GetPhase(), 1.0f);
    }
}

TEST(WaveShaper, CurvesAtTheirWorkedPoints) {
    std::unique_ptr<TTapeShaper> tape(CreateTTapeShaper(0.5f, 0.25f, ""));
    EXPECT_EQ(tape->Name(), "TTapeShaper");
    EXPECT_NEAR(tape->Curve().LookUp(0.0f), 0.0f, 1e-6f);
    EXPECT_LT(tape->Curve().LookUp(100.0f), 0.5f);
    EXPECT_GT(tape->Curve().LookUp(100.0f), 0.499f);
    EXPECT_NEAR(tape->Curve().LookUp(0.5f), 0.5f * (1 - std::exp(-1.0f)), 1e-3f);

    std::unique_ptr<TTubeShaper> symmetric(CreateTTubeShaper(1, 0.0f, 0.25f, ""));
    EXPECT_NEAR(symmetric->Curve().LookUp(-10.0f), -0.5f, 1e-4f);
    EXPECT_NEAR(symmetric->Curve().LookUp(10.0f), 0.5f, 1e-4f);
    EXPECT_NEAR(symmetric->Curve().LookUp(0.0f), 0.0f, 1e-3f);
    std::unique_ptr<TTubeShaper> asymmetric(CreateTTubeShaper(2, 0.1f, 0.25f, ""));
    EXPECT_NEAR(asymmetric->Curve().LookUp(-20.0f), -0.0226f, 1e-3f);
    EXPECT_NEAR(asymmetric->Curve().LookUp(20.0f), 0.977f, 1e-3f);
    EXPECT_NEAR(asymmetric->Curve().LookUp(0.0f), 0.0224f,
                1e-3f);  // silence reads the curve at the bias
    std::unique_ptr<TPitchShaper> pitch(CreateTPitchShaper(4096, 44100, 256, 5000, 100, ""));
    EXPECT_NEAR(pitch->Curve().LookUp(-10.0f), -0.0668f, 1e-3f);
    EXPECT_NEAR(pitch->Curve().LookUp(10.0f), 1.933f, 1e-3f);
}

TEST(WaveShaper, SilenceStaysSilentAndTheBiasIsBlocked) {
    auto silence = [] { return BufferOf(std::vector<float>(4410, 0.0f)); };
    std::unique_ptr<TWaveShaper> shapers[] = {
        std::unique_ptr<TWaveShaper>(CreateTTapeShaper(1.0f, 0.25f, "")),
        std::unique_ptr<TWaveShaper>(CreateTTubeShaper(1, 0.0f, 0.25f, "")),
        std::unique_ptr<TWaveShaper>(CreateTFuzzShaper(0.0f, 100.0f, 3000.0f, "")),
    };
    for (auto& s : shapers) {
        auto b = silence();
        s->ProcessInPlace(*b);
        EXPECT_LT(b->MaxAbs(), 1e-6f) << s->Name();
    }
    // The asymmetric curve turns silence into a constant; the DC blocker takes it away.
    std::unique_ptr<TTubeShaper> biased(CreateTTubeShaper(2, 0.1f, 0.25f, ""));
    float last = 1.0f;
    for (int block = 0; block < 40; ++block) {
        auto b = silence();
        biased->ProcessInPlace(*b);
        last = std::fabs((*b)[4409]);
    }
    EXPECT_LT(last, 1e-4f);
    // Fuzz clips around its bias.
    std::unique_ptr<TFuzzShaper> fuzz(CreateTFuzzShaper(0.1f, 1.0f, 20000.0f, ""));
    EXPECT_EQ(fuzz->Name(), "TFuzzShaper");
}

TEST(WaveShaper, DrivenEqualsMultipliedThenShapedAndHighsAreFiltered) {
    auto x = RandomSignal(1024, 4, -0.3f, 0.3f);
    auto drive = RandomSignal(1024, 5, 1.0f, 4.0f);
    for (int kind = 0; kind < 3; ++kind) {
        auto make = [kind]() -> std::unique_ptr<TWaveShaper> {
            if (kind == 0) return CreateTTapeShaper(0.8f, 0.2f, "");
            if (kind == 1) return CreateTTubeShaper(2, 0.05f, 0.2f, "");
            return CreateTFuzzShaper(0.05f, 80.0f, 4000.0f, "");
        };
        std::unique_ptr<TWaveShaper> a(make()), b(make());
        auto driven = BufferOf(std::vector<float>(1024, 0.0f));
        a->Process(*BufferOf(x), *BufferOf(drive), *driven);
        auto manual = BufferOf(x);
        if (kind == 2) {
            // The fuzz drives after its input high-pass: the same as its own in-place drive.
            b->ProcessInPlace(*manual, *BufferOf(drive));
        } else {
            manual->Multiply(*BufferOf(drive));
            b->ProcessInPlace(*manual);
        }
        EXPECT_TRUE(driven->IsApproxEqual(*manual, 1e-6f)) << kind;
    }
    // The anti-alias low-pass at 0.2 of the rate: a tone near Nyquist comes out far weaker than a
    // low one of the same level (small enough to stay on the straight part of the curve).
    auto level = [](float frequency) {
        std::unique_ptr<TTapeShaper> tape(CreateTTapeShaper(1.0f, 0.2f, ""));
        auto b = BufferOf(std::vector<float>(4096));
        for (uint32_t i = 0; i < 4096; ++i)
            (*b)[i] = 0.01f * std::sin(2.0f * float(M_PI) * frequency * float(i) / 44100.0f);
        tape->ProcessInPlace(*b);
        float peak = 0.0f;
        for (uint32_t i = 2048; i < 4096; ++i) peak = std::max(peak, std::fabs((*b)[i]));
        return peak;
    };
    EXPECT_LT(level(20000.0f), 0.1f * level(1000.0f));
}

// The per-sample chain with its state in locals gives the block path's values when the two DC
// blockers have the same normalised cutoff (30 Hz at 44100 Hz = 50 Hz at 73500 Hz), and its state
// carries over to ProcessSample and back whatever the pieces it runs in. (Positions with a
// fraction of 0.99 or more read neighbouring entries in the two forms; the curves are smooth
// enough that this stays below 2e-5.)
TEST(WaveShaper, CurveStepsFollowTheBlockPathAcrossPieces) {
    auto x = RandomSignal(3000, 8, -2.5f, 2.5f);  // well into the curve's knees
    std::unique_ptr<TWaveShaper> shapers[][2] = {
        {CreateTTapeShaper(0.75f, 0.2f, ""), CreateTTapeShaper(0.75f, 0.2f, "")},
        {CreateTTubeShaper(2, 0.1f, 0.25f, ""), CreateTTubeShaper(2, 0.1f, 0.25f, "")},
    };
    for (auto& [block, stepped] : shapers) {
        ASSERT_TRUE(stepped->StepsThroughCurve());
        auto expected = BufferOf(x);
        expected->SetSamplingRate(73500.0f);
        block->ProcessInPlace(*expected);
        std::vector<float> y;
        uint32_t at = 0;
        for (uint32_t piece : {1u, 63u, 64u, 1u, 500u, 3000u}) {
            TWaveShaper::CurveSteps steps = stepped->MakeCurveSteps();
            for (uint32_t end = std::min<uint32_t>(at + piece, 3000); at < end; ++at)
                y.push_back(steps(x[at]));
            stepped->Adopt(steps);
            if (at < 3000) y.push_back(stepped->ProcessSample(x[at++]));
        }
        ASSERT_EQ(y.size(), 3000u);
        for (uint32_t i = 0; i < 3000; ++i)
            ASSERT_NEAR(y[i], (*expected)[i], 2e-5f) << block->Name() << " at " << i;
    }
    std::unique_ptr<TWaveShaper> fuzz(CreateTFuzzShaper(0.0f, 100.0f, 3000.0f, ""));
    EXPECT_FALSE(fuzz->StepsThroughCurve());
}

// A stereo pair shaped in one loop: each channel gets exactly the samples of its own block path,
// block after block (the filters' states carry over), at each channel's own rate, with NaN and
// huge inputs clipped as the block lookup clips them; shapers of their own chain take their own.
TEST(WaveShaper, PairInOneLoopEqualsEachChannelAlone) {
    auto left = RandomSignal(2000, 11, -3.0f, 3.0f), right = RandomSignal(2000, 12, -1.0f, 1.0f);
    left[100] = std::nanf("");
    left[101] = 1e30f;
    right[7] = -1e30f;
    using Make = std::function<std::unique_ptr<TWaveShaper>()>;
    const Make makes[] = {
        [] { return CreateTTapeShaper(1.0f, 0.2f, ""); },
        [] { return CreateTTubeShaper(2, 0.1f, 0.25f, ""); },
        [] { return CreateTFuzzShaper(0.1f, 100.0f, 3000.0f, ""); },
    };
    for (const Make& make : makes) {
        std::unique_ptr<TWaveShaper> pair[2] = {make(), make()}, alone[2] = {make(), make()};
        for (uint32_t at = 0, k = 0; at < 2000; ++k) {
            const uint32_t n = std::min<uint32_t>(k % 3 == 0   ? 1
                                                  : k % 3 == 1 ? 63
                                                               : 256,
                                                  2000 - at);
            const std::vector<float> l(left.begin() + at, left.begin() + at + n),
                r(right.begin() + at, right.begin() + at + n);
            auto a = BufferOf(l), b = BufferOf(r), c = BufferOf(l), d = BufferOf(r);
            b->SetSamplingRate(96000.0f);
            d->SetSamplingRate(96000.0f);
            TWaveShaper::ProcessPairInPlace(*pair[0], *a, *pair[1], *b);
            alone[0]->ProcessInPlace(*c);
            alone[1]->ProcessInPlace(*d);
            // Bit for bit: the fuzz passes the NaN on.
            ASSERT_EQ(std::memcmp(a->Data(), c->Data(), n * sizeof(float)), 0)
                << pair[0]->Name() << " block " << k;
            ASSERT_EQ(std::memcmp(b->Data(), d->Data(), n * sizeof(float)), 0)
                << pair[0]->Name() << " block " << k;
            at += n;
        }
    }
}

TEST(PitchShaper, PhasesAndPitch) {
    std::unique_ptr<TPitchShaper> p(CreateTPitchShaper(1024, 44100, 256, 8000, 20, ""));
    p->SetPitchChange(1.0f);
    EXPECT_EQ(p->PhaseStep(), 0.0f);
    p->SetPitchChange(0.5f);
    EXPECT_FLOAT_EQ(p->PhaseStep(), 0.5f / 1024.0f);
    // A phase stepping past 1 restarts at exactly 0.
    auto b = BufferOf(std::vector<float>(256, 0.0f));
    for (int i = 0; i < 8; ++i) p->ProcessInPlace(*b);
    EXPECT_GE(p->Phase1(), 0.0f);
    EXPECT_LE(p->Phase1(), 1.0f);
    p->SetPitchChange(2.0f);
    p->Reset();
    EXPECT_EQ(p->Phase1(), 0.0f);
    EXPECT_EQ(p->Phase2(), 0.5f);
    // A 300 Hz tone raised by 2 has most of its energy near 600 Hz.
    const uint32_t n = 44100;
    std::vector<float> y;
    for (uint32_t at = 0; at < n; at += 256) {
        auto block = BufferOf(std::vector<float>(256));
        for (uint32_t i = 0; i < 256; ++i)
            (*block)[i] = 0.05f * std::sin(2.0f * float(M_PI) * 300.0f * float(at + i) / 44100.0f);
        p->ProcessInPlace(*block);
        y.insert(y.end(), block->Data(), block->Data() + 256);
    }
    auto energy = [&](double f) {
        std::complex<double> s = 0.0;
        for (size_t i = 22050; i < y.size(); ++i)
            s += double(y[i]) * std::polar(1.0, -2.0 * M_PI * f * double(i) / 44100.0);
        return std::abs(s);
    };
    EXPECT_GT(energy(600.0), 3.0 * energy(300.0));
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace TDSP
