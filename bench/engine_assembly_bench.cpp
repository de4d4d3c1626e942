// Cost per sample of the whole engine (one process: both chains' graph, the units' refresh after
// every block) at 48 kHz in host blocks of 64 frames:
//  - at its defaults (chain preset 0);
//  - at its heaviest setting: chain preset 1 (both chains run), the preamps four times
//    oversampled, the power amps twice oversampled at the finer level, both cabinets at 2048
//    points, both ambiences on;
// Each is printed at the end as a ratio to the budget of 625 ns per sample. Then:
//  - the non-finite state check alone (every running composite's look at its children's first
//    frames, every running selector's at its own outputs), timed over the engine's tree at both
//    settings, per slice and as a share of the engine's slice (one 64-frame block);
//  - 10 s of silence after a loud burst against 10 s of silence alone, at the heaviest setting,
//    in alternated pairs on two engines (one hears the bursts, one only silence): the median
//    ratio and its noise. No slower within the noise shows no lasting slow-down after a burst
//    (denormals in the tails, a slow path left on).
//
// For instruction counts that repeat from run to run (the machines are shared and noisy):
//   valgrind --tool=callgrind --toggle-collect='*RunMeasuredBlocks*'
//       build/bench/engine_assembly_bench --fixed-run 750 [--heaviest]
// (one command line)
// counts that many blocks after the set-up and nothing else; compare the "Collected" totals.
// callgrind_annotate --inclusive=yes on its output gives the state check's share: the lines of
// ModuleStructured::CheckChildOutputs and OutputsFinite against the total.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/AlternatedPairs.h"
#include "bench/BenchRatios.h"
#include "bench/GuitarSignal.h"
#include "bench/StateChecks.h"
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

void BM_StateCheck(benchmark::State& state) {
    Engine engine(state.range(0) != 0);
    const lm_bench::StateChecks checks(*engine.process.GetEngine().GetFacade().Host().Root());
    lm_bench::TimeStateChecks(state, checks);
}

constexpr int kSilentBlocks = static_cast<int>(10 * kRate / kFrames);
lm_bench::AlternatedResult silenceAfterBurst;

// At the heaviest setting, pairs of: a loud burst (untimed) then 10 s of silence, on one engine;
// as much silence (untimed) then 10 s of silence, on another that never hears a burst.
void BM_SilenceAfterBurst(benchmark::State& state) {
    Engine quiet(true), hurt(true);
    const std::vector<float> loud = GuitarLike(4.0);
    const std::vector<float> silence(kFrames, 0.0f);
    const std::vector<float> still(loud.size(), 0.0f);
    auto run = [&](Engine& engine, bool burst) {
        return lm_bench::TimeSilenceAfter(burst ? loud : still, silence, kFrames, kSilentBlocks,
                                          [&](const float* in) { engine.Block(in); });
    };
    lm_bench::RunAlternated(
        state, silenceAfterBurst, [&] { return run(quiet, false); },
        [&] { return run(hurt, true); });
}

BENCHMARK(BM_Engine)->ArgName("heaviest")->Arg(0)->Arg(1);
BENCHMARK(BM_StateCheck)->ArgName("heaviest")->Arg(0)->Arg(1);
BENCHMARK(BM_SilenceAfterBurst)->ArgName("pairs")->Arg(8)->Iterations(1);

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
    lm_bench::PrintStateChecks(reporter, "The non-finite state check alone", "BM_Engine",
                               "the engine's", 0.0);
    if (silenceAfterBurst.Valid()) {
        std::printf("\n");
        lm_bench::PrintAlternated("silence after a burst against silence alone", silenceAfterBurst,
                                  10 * kRate);
    }
    benchmark::Shutdown();
    return 0;
}
