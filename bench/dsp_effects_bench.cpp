// The DSP library's effects as the built-in effect bays drive them, at 48 kHz in 64-frame blocks
// on a guitar-like signal (plucked, decaying harmonic tones), each iteration on the next fresh
// block of it: chorus and flanger (a modulated delay driven by an oscillator), the phaser (driven
// by an oscillator) and a stereo feedback delay on two delay lines.
//
// The side-by-side comparison with other plug-ins lives in the LV2 bench host; here each effect
// is measured against a fixed piece of plain work in the same run (a scalar biquad over the same
// block), so that runs on a busy machine, and runs of older code, can be compared by the ratio.
// The table at the end gives nanoseconds per sample and that ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/TDelay.h"
#include "dsp/TDelayEffect.h"
#include "dsp/TOscillator.h"
#include "dsp/TPhaser.h"

using namespace TDSP;

namespace {

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;

// Ten seconds of plucked notes: each a sum of decaying harmonics with a soft attack, a new note
// every quarter second, overlapping the decay of the last.
const std::vector<float>& GuitarSignal() {
    static const std::vector<float> signal = [] {
        const uint32_t n = static_cast<uint32_t>(kRate) * 10;
        std::vector<float> x(n, 0.0f);
        std::mt19937 generator(11);
        std::uniform_int_distribution<int> notes(40, 76);
        const uint32_t spacing = static_cast<uint32_t>(kRate / 4);
        for (uint32_t start = 0; start < n; start += spacing) {
            const double f0 = 440.0 * std::pow(2.0, (notes(generator) - 69) / 12.0);
            for (uint32_t i = start; i < n && i < start + 4 * spacing; ++i) {
                const double t = (i - start) / static_cast<double>(kRate);
                double v = 0.0;
                for (int h = 1; h <= 8 && h * f0 < kRate / 2; ++h)
                    v += std::sin(2.0 * M_PI * h * f0 * t) * std::exp(-t * (2.0 + h)) / h;
                x[i] += static_cast<float>(0.3 * v * std::min(1.0, t * 500.0));
            }
        }
        return x;
    }();
    return signal;
}

// Hands out the next block of the signal on every call.
class FreshInput {
public:
    FreshInput() : mBlock(CreateTBuffer(kBlock, kRate, "in")) {}
    TBuffer& Next() {
        const std::vector<float>& x = GuitarSignal();
        if (mAt + kBlock > x.size()) mAt = 0;
        mBlock->Copy(x.data() + mAt, kBlock);
        mAt += kBlock;
        return *mBlock;
    }

private:
    std::unique_ptr<TBuffer> mBlock;
    size_t mAt = 0;
};

using Step = std::function<void(TBuffer& in)>;

Step Modulated(float delayMs, float feedback, int32_t waveform, float lfoHz) {
    auto effect = std::shared_ptr<TDelayEffect>(CreateTDelayEffect(kRate, 50.0f, ""));
    effect->SetDelayTime(delayMs);
    effect->SetMix(0.5f);
    effect->SetFeedback(feedback);
    effect->SetDelayTime(delayMs);  // the second setting ends the glide of the first
    auto lfo = std::shared_ptr<TOscillator>(CreateTOscillator(waveform, 0.0f, 1.0f, ""));
    lfo->SetFrequency(lfoHz);
    auto modulation = std::shared_ptr<TBuffer>(CreateTBuffer(kBlock, kRate, "modulation"));
    auto out = std::shared_ptr<TBuffer>(CreateTBuffer(kBlock, kRate, "out"));
    return [=](TBuffer& in) {
        lfo->Generate(*modulation);
        effect->Process(in, *modulation, *out);
        benchmark::DoNotOptimize(out->Data());
    };
}

Step Phaser() {
    auto phaser = std::shared_ptr<TPhaser>(CreateTPhaser(""));
    phaser->SetRange(100.0f, 200.0f);
    phaser->SetWetLevel(0.7f);
    auto lfo = std::shared_ptr<TOscillator>(CreateTOscillator(kSineWave, 0.0f, 1.0f, ""));
    lfo->SetFrequency(0.5f);
    auto modulation = std::shared_ptr<TBuffer>(CreateTBuffer(kBlock, kRate, "modulation"));
    auto out = std::shared_ptr<TBuffer>(CreateTBuffer(kBlock, kRate, "out"));
    return [=](TBuffer& in) {
        lfo->Generate(*modulation);
        phaser->Process(in, *modulation, *out);
        benchmark::DoNotOptimize(out->Data());
    };
}

// Two lines at fractional delays (tempo-synced times rarely fall on whole samples), each fed
// back into itself, wet and dry mixed per channel.
Step StereoDelay() {
    struct Channel {
        std::shared_ptr<TDelay> line;
        std::shared_ptr<TBuffer> delayed, out;
        float delay;
    };
    auto channels = std::make_shared<std::vector<Channel>>();
    for (float ms : {300.3f, 450.7f}) {
        const float samples = ms * 0.001f * kRate;
        channels->push_back(
            {std::shared_ptr<TDelay>(CreateTDelay(static_cast<uint32_t>(samples) + 2 * kBlock,
                                                  kRate, TDelay::kLinear, "")),
             std::shared_ptr<TBuffer>(CreateTBuffer(kBlock, kRate, "delayed")),
             std::shared_ptr<TBuffer>(CreateTBuffer(kBlock, kRate, "out")), samples});
    }
    return [channels](TBuffer& in) {
        for (Channel& c : *channels) {
            c.line->Read(*c.delayed, c.delay);
            c.out->MultiplyAdd(*c.delayed, 0.4f, in);  // the line's input: in + feedback · delayed
            c.line->Write(*c.out);
            c.out->MultiplyAdd(*c.delayed, 0.5f, in);  // the output: dry + wet · delayed
            benchmark::DoNotOptimize(c.out->Data());
        }
    };
}

// The plain work every effect is set against: a direct-form biquad over the block.
Step Reference() {
    auto state = std::make_shared<std::vector<float>>(4, 0.0f);
    auto out = std::make_shared<std::vector<float>>(kBlock);
    return [state, out](TBuffer& in) {
        const float b0 = 0.2f, b1 = 0.4f, b2 = 0.2f, a1 = -0.6f, a2 = 0.2f;
        float x1 = (*state)[0], x2 = (*state)[1], y1 = (*state)[2], y2 = (*state)[3];
        for (uint32_t i = 0; i < kBlock; ++i) {
            const float x = in[i];
            const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            (*out)[i] = y;
        }
        *state = {x1, x2, y1, y2};
        benchmark::DoNotOptimize(out->data());
    };
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions each effect keeps its fastest run: on a shared machine the slower
        // ones measure the neighbours.
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.run_name.str();
            auto same = std::find_if(mTimes.begin(), mTimes.end(),
                                     [&](const auto& e) { return e.first == name; });
            if (same == mTimes.end())
                mTimes.emplace_back(name, r.GetAdjustedRealTime());
            else
                same->second = std::min(same->second, r.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintTable() const {
        double reference = 0.0;
        for (const auto& [name, time] : mTimes)
            if (name.rfind("reference_biquad", 0) == 0) reference = time;
        std::printf(
            "\nEffects at 48 kHz, 64-frame blocks: ns per sample, and time over the plain "
            "biquad's\n");
        for (const auto& [name, time] : mTimes)
            std::printf("  %-32s %8.2f ns  %6.2fx\n", name.c_str(), time / kBlock,
                        reference > 0.0 ? time / reference : 0.0);
    }

private:
    std::vector<std::pair<std::string, double>> mTimes;
};

}  // namespace

int main(int argc, char** argv) {
    GuitarSignal();
    const std::vector<std::pair<std::string, std::function<Step()>>> effects = {
        {"reference_biquad", Reference},
        {"chorus", [] { return Modulated(20.0f, 0.0f, kSineWave, 0.8f); }},
        {"flanger", [] { return Modulated(3.0f, 0.6f, kTriangleWave, 0.25f); }},
        {"phaser", Phaser},
        {"stereo_delay", StereoDelay},
    };
    for (const auto& [name, make] : effects) {
        const std::function<Step()> factory = make;
        benchmark::RegisterBenchmark((name + "/64").c_str(), [factory](benchmark::State& state) {
            FreshInput input;
            Step step = factory();
            for (auto _ : state) {
                step(input.Next());
                benchmark::ClobberMemory();
            }
        });
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable();
    benchmark::Shutdown();
    return 0;
}
