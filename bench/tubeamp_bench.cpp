// Emberamp's cost per sample at 64-frame blocks and 48 kHz on a guitar-like signal, whole and by
// stage, against the real-time budget of a sample and against a plain 256-tap per-sample
// convolution (the cabinet's work done naively), printed as ratios at the end.
#include "bench/BenchRatios.h"
#include "plugins/tubeamp/AmpEffect.h"
#include "plugins/tubeamp/tests/GuitarSignal.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 64;
constexpr float kRate = 48000.0f;

Vst::IntPtr host(Vst::AEffect*, Vst::Int32 opcode, Vst::Int32, Vst::IntPtr, void*, float) {
    return opcode == Vst::audioMasterVersion ? 2400 : 0;
}

// Two seconds of strumming, walked through block by block so the amp sees attacks and tails.
class Signal {
public:
    Signal() : samples_(EmberampTest::guitarSignal(kRate, 2.0)) {
        samples_.resize(samples_.size() / kFrames * kFrames);
    }
    float* nextBlock() {
        float* block = samples_.data() + at_;
        at_ = (at_ + kFrames) % samples_.size();
        return block;
    }
    void nextBlock(double* out) {
        const float* block = nextBlock();
        for (int i = 0; i < kFrames; ++i) out[i] = block[i];
    }

private:
    std::vector<float> samples_;
    std::size_t at_ = 0;
};

void BM_Emberamp_ProcessReplacing(benchmark::State& state) {
    Emberamp::AmpEffect effect(&host);
    effect.setSampleRate(kRate);
    effect.resume();
    Signal signal;
    std::vector<float> left(kFrames), right(kFrames);
    float* outs[] = {left.data(), right.data()};
    for (auto _ : state) {
        float* ins[] = {signal.nextBlock(), nullptr};
        effect.processReplacing(ins, outs, kFrames);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Emberamp_ProcessReplacing);

// The preamp and the cabinet on their own, at the level the chain feeds them.
template <typename Stage>
void runStage(benchmark::State& state, Stage& stage, double level) {
    Signal signal;
    double block[kFrames];
    for (auto _ : state) {
        signal.nextBlock(block);
        for (double& v : block) v *= level;
        stage.process(block, kFrames);
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_TubePreamp(benchmark::State& state) {
    Emberamp::TubePreamp preamp;
    preamp.setSampleRate(kRate);
    runStage(state, preamp, 0.52);
}
BENCHMARK(BM_TubePreamp);

void BM_Cabinet(benchmark::State& state) {
    Emberamp::CabinetFilter cabinet;
    cabinet.setSampleRate(kRate);
    runStage(state, cabinet, 1.0);
}
BENCHMARK(BM_Cabinet);

// Reference: a plain 256-tap convolution, one dot product per sample over a linear history.
void BM_Reference_PlainFir256(benchmark::State& state) {
    const double* taps = Emberamp::CabinetFilter::taps(1);
    std::vector<double> history(256 + kFrames, 0.0);
    Signal signal;
    std::vector<double> out(kFrames);
    for (auto _ : state) {
        std::copy(history.end() - 256, history.end(), history.begin());
        signal.nextBlock(history.data() + 256);
        for (int i = 0; i < kFrames; ++i) {
            double sum = 0;
            for (int j = 0; j < 256; ++j) sum += taps[j] * history[256 + i - j];
            out[i] = sum;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Reference_PlainFir256);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    lm_bench::RatioReporter recorder(lm_bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&recorder);
    auto& t = recorder.times;
    const double budget = 1e9 / kRate;  // ns per sample in real time
    auto perSample = [&](const char* name) { return t.count(name) ? t[name] / kFrames : 0.0; };
    const double whole = perSample("BM_Emberamp_ProcessReplacing");
    std::printf("\nEmberamp at %d-frame blocks, %.0f Hz (processor time)\n", kFrames, kRate);
    std::printf("  whole chain: %.1f ns per sample = %.2f %% of the real-time budget (%.0f ns)\n",
                whole, 100.0 * whole / budget, budget);
    if (whole > 0) {
        std::printf("  preamp: %.1f ns per sample (%.0f %% of the whole)\n",
                    perSample("BM_TubePreamp"), 100.0 * perSample("BM_TubePreamp") / whole);
        std::printf("  cabinet: %.1f ns per sample (%.0f %% of the whole)\n",
                    perSample("BM_Cabinet"), 100.0 * perSample("BM_Cabinet") / whole);
    }
    if (perSample("BM_Reference_PlainFir256") > 0) {
        std::printf("  ratio whole chain / plain 256-tap FIR: %.2f\n",
                    whole / perSample("BM_Reference_PlainFir256"));
        std::printf("  ratio cabinet / plain 256-tap FIR: %.2f\n",
                    perSample("BM_Cabinet") / perSample("BM_Reference_PlainFir256"));
    }
    benchmark::Shutdown();
    return 0;
}
