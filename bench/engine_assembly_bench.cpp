// Cost per sample of the whole engine (one process: both chains' graph, the units' refresh after
// every block) at 48 kHz in host blocks of 64 frames:
//  - at its defaults (chain preset 0);
//  - at its heaviest setting: chain preset 1 (both chains run), the preamps four times
//    oversampled, the power amps twice oversampled at the finer level, both cabinets at 2048
//    points, both ambiences on;
//  - 10 s of silence after a loud burst against 10 s of silence alone, per block, at the
//    heaviest setting (a ratio near 1 shows no denormal slow-down in the tails).
// Each is printed at the end as a ratio to the budget of 625 ns per sample.
//
// For instruction counts that repeat from run to run (the machines are shared and noisy):
//   valgrind --tool=callgrind --toggle-collect='*RunMeasuredBlocks*'
//       build/bench/engine_assembly_bench --fixed-run 750 [--heaviest]
// (one command line)
// counts that many blocks after the set-up and nothing else; compare the "Collected" totals.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatios.h"
#include "bench/GuitarSignal.h"
#include "engine/document/Document.h"
#include "engine/module/plugin/Process.h"
#include "engine/module/units/EngineMain.h"

namespace {

constexpr int kFrames = 64;
constexpr float kRate = 48000.0f;
constexpr double kBudgetNs = 625.0;

std::vector<float> GuitarLike(double amplitude = 1.0) {
    return lm_bench::GuitarLike(kFrames, kRate, amplitude);
}

// One process as a host holds it, mono in, stereo out.
struct Engine {
    explicit Engine(bool heaviest) : process(nullptr) {
        process.SetSampleRate(kRate);
        process.SetBlockSize(kFrames);
        process.SetInputChannels(1);
        if (heaviest) SetHeaviest();
        // Settle: ramps, the cabinet banks built on the worker.
        const std::vector<float> silence(kFrames, 0.0f);
        for (int b = 0; b < 1500; ++b) Block(silence.data());
    }
    void SetHeaviest() {
        auto& document = process.GetDocument();
        {
            Vosk::MutexGuard guard(*document.GetMutex());
            document.chain.Preset.SetValue(1.0f, true);
            for (auto* amp : {&document.ampA, &document.ampB}) {
                amp->PreAmpOversampling.SetValue(1.0f, true);
                amp->PowerAmpOversampling.SetValue(1.0f, true);
                amp->DSMActive.SetValue(1.0f, true);
            }
        }
        auto& facade = process.GetEngine().GetFacade();
        for (const char* cab : {"CabModuleA", "CabModuleB"}) {
            facade.SetParameterRaw(std::string("Points_") + cab, 2048.0f);
            // The document keeps the ambience at 0 in this edition: straight to the engine.
            facade.SetParameterRaw(std::string("Level_Ambience_") + cab, 64.0f);
        }
    }
    void Block(const float* in) {
        float* ins[1] = {const_cast<float*>(in)};
        float* outs[2] = {left, right};
        int reserved = 0;
        process.ProcessBlock(ins, outs, kFrames, &reserved);
    }

    Vosk::VL2SPM::Process process;
    float left[kFrames];
    float right[kFrames];
};

void BM_Engine(benchmark::State& state) {
    Engine engine(state.range(0) != 0);
    const std::vector<float> input = GuitarLike();
    std::size_t at = 0;
    for (auto _ : state) {
        engine.Block(input.data() + at);
        benchmark::DoNotOptimize(engine.left[0]);
        at = (at + kFrames) % input.size();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_SilenceTenSeconds(benchmark::State& state) {
    Engine engine(true);
    const std::vector<float> loud = GuitarLike(4.0);
    const std::vector<float> silence(kFrames, 0.0f);
    constexpr int kBlocks = static_cast<int>(10 * kRate / kFrames);
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t at = 0; at < loud.size(); at += kFrames)
            engine.Block(state.range(0) ? loud.data() + at : silence.data());
        state.ResumeTiming();
        for (int b = 0; b < kBlocks; ++b) engine.Block(silence.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlocks * kFrames);
}

BENCHMARK(BM_Engine)->ArgName("heaviest")->Arg(0)->Arg(1);
BENCHMARK(BM_SilenceTenSeconds)->ArgName("burst")->Arg(0)->Arg(1)->Iterations(2);

// The blocks a callgrind run counts (--toggle-collect names this function).
__attribute__((noinline)) double RunMeasuredBlocks(Engine& engine, const std::vector<float>& input,
                                                   int blocks) {
    std::size_t at = 0;
    double sum = 0.0;
    for (int b = 0; b < blocks; ++b) {
        engine.Block(input.data() + at);
        sum += engine.left[0];
        at = (at + kFrames) % input.size();
    }
    return sum;
}

// The callgrind run: set-up, then exactly `blocks` blocks.
int FixedRun(int blocks, bool heaviest) {
    Engine engine(heaviest);
    const std::vector<float> input = GuitarLike();
    const double sum = RunMeasuredBlocks(engine, input, blocks);
    std::printf("%d blocks, checksum %g\n", blocks, sum);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int k = 1; k + 1 < argc; ++k)
        if (std::strcmp(argv[k], "--fixed-run") == 0) {
            bool heaviest = false;
            for (int j = 1; j < argc; ++j) heaviest |= std::strcmp(argv[j], "--heaviest") == 0;
            return FixedRun(std::atoi(argv[k + 1]), heaviest);
        }
    benchmark::Initialize(&argc, argv);
    // CPU time: the machines are shared, and the wall clock counts other work too.
    lm_bench::RatioReporter reporter(lm_bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\nThe whole engine against its budget of %.0f ns per sample (48 kHz, 64 frames):\n",
        kBudgetNs);
    const std::pair<const char*, const char*> rows[] = {
        {"BM_Engine/heaviest:0", "defaults"},
        {"BM_Engine/heaviest:1", "heaviest setting"},
    };
    for (const auto& [name, label] : rows) {
        const double perBlock = reporter.Nanos(name);
        if (perBlock < 0) continue;
        const double perSample = perBlock / kFrames;
        std::printf("%-18s %8.2f ns/sample  %5.2fx the budget\n", label, perSample,
                    perSample / kBudgetNs);
    }
    const double quiet = reporter.Nanos("BM_SilenceTenSeconds/burst:0");
    const double tail = reporter.Nanos("BM_SilenceTenSeconds/burst:1");
    if (quiet > 0 && tail > 0)
        std::printf("silence after a burst against silence alone  %6.2fx (target <= 1)\n",
                    tail / quiet);
    benchmark::Shutdown();
    return 0;
}
