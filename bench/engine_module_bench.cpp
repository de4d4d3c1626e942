// Cost per sample of every graph module of the engine registry at 48 kHz in 64-frame slices, as
// a share of the whole engine's budget of 625 ns per sample; and what the section shell's
// "Process" dispatch and a selector's indirection add to a gain stage, against the bare stage.
// Processor time, not wall time: the machines these run on are shared.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/module/GainPan.h"
#include "engine/module/ModuleRegistry.h"
#include "engine/module/ModuleRunner.h"
#include "engine/module/ModuleVL2.h"

#include "bench/BenchRatios.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2::Application;

constexpr std::uint32_t kFrames = 64;
constexpr double kBudgetNsPerSample = 625.0;

// Every input filled with noise; routers at their last (averaging or splitting) state.
std::unique_ptr<ModuleRunner> Prepare(std::unique_ptr<Module> module) {
    auto runner = std::make_unique<ModuleRunner>(std::move(module), 48000.0f);
    if (const ParameterBase* mode = runner->Get().FindParameter("Mode"))
        runner->Set("Mode", mode->GetMaximum());
    std::uint32_t seed = 1;
    for (const std::string& name : runner->InputNames()) {
        float* in = runner->In(name);
        for (std::uint32_t k = 0; k < kFrames; ++k) {
            seed = seed * 1664525u + 1013904223u;
            in[k] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        }
    }
    return runner;
}

void RunSlices(benchmark::State& state, ModuleRunner& runner) {
    for (auto _ : state) {
        runner.Run(kFrames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}

struct GainSet : ModuleCreatorSet {
    GainSet() { Register<Gain<15>>("Gain"); }
};

void BM_GainBare(benchmark::State& state) {
    auto runner = Prepare(std::make_unique<Gain<15>>());
    RunSlices(state, *runner);
}
void BM_GainInShell(benchmark::State& state) {
    auto runner = Prepare(std::make_unique<ModuleVL2<Gain<15>>>());
    RunSlices(state, *runner);
}
void BM_GainInSelector(benchmark::State& state) {
    auto runner = Prepare(std::make_unique<ModuleSelector<GainSet>>());
    RunSlices(state, *runner);
}
BENCHMARK(BM_GainBare);
BENCHMARK(BM_GainInShell);
BENCHMARK(BM_GainInSelector);

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> keys = EngineRegistry().Keys();
    for (const std::string& key : keys) {
        benchmark::RegisterBenchmark(("Module/" + key).c_str(), [key](benchmark::State& state) {
            auto runner = Prepare((*EngineRegistry().Find(key))());
            RunSlices(state, *runner);
        });
    }
    benchmark::Initialize(&argc, argv);
    lm_bench::RatioReporter reporter(lm_bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nPer sample at 48 kHz, 64-frame slices, against the engine's 625 ns budget:\n");
    for (const std::string& key : keys) {
        const auto it = reporter.times.find("Module/" + key);
        if (it == reporter.times.end()) continue;
        const double perSample = it->second / kFrames;
        std::printf("%-20s %8.2f ns  %6.2f %% of the budget\n", key.c_str(), perSample,
                    100.0 * perSample / kBudgetNsPerSample);
    }
    auto ratio = [&](const char* name, const char* subject) {
        const auto s = reporter.times.find(subject);
        const auto r = reporter.times.find("BM_GainBare");
        if (s == reporter.times.end() || r == reporter.times.end() || r->second <= 0) return;
        std::printf("%-36s %6.2fx the bare gain stage (+%.1f ns a slice)\n", name,
                    s->second / r->second, s->second - r->second);
    };
    std::printf("\nDispatch around one gain stage, 64-frame slice:\n");
    ratio("section shell (\"Process\" Normal)", "BM_GainInShell");
    ratio("model selector", "BM_GainInSelector");
    benchmark::Shutdown();
    return 0;
}
