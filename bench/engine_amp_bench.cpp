// Cost per sample at 48 kHz in 64-frame slices of:
//  - the Level1 power stage (K-method supply solver over node splines) for supplies of N = 2
//    (Supro), 3 (JCM800 100 W) and 4 (AC30) states, at the base rate and oversampled twice;
//  - its two inner costs apart: the sheared rectifier spline (a bisection search) and the twelve
//    node-spline evaluations with their blend;
//  - the whole amp unit at its defaults and at its heaviest setting.
// Each is printed at the end as a share of the whole engine's budget of 625 ns per sample. Then:
//  - the amp unit's non-finite state check alone (every running composite's look at its
//    children's first frames, every running selector's at its own outputs), per slice, as a
//    share of the unit's slice and of the engine's budget for a slice;
//  - 10 s of silence after a loud burst against 10 s of silence alone, at the heaviest setting,
//    in alternated pairs on two units (one hears the bursts, one only silence): the median ratio
//    and its noise. No slower within the noise shows no lasting slow-down after a burst
//    (denormals in the tails, a slow path left on).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/AlternatedPairs.h"
#include "bench/BenchRatios.h"
#include "bench/EngineBenchEnvironment.h"
#include "bench/GuitarSignal.h"
#include "bench/StateChecks.h"
#include "engine/models/amp/Amp.h"
#include "engine/models/amp/KMethodSolver.h"
#include "engine/models/amp/PowerAmpData.h"
#include "engine/models/amp/PowerAmpSet.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2;

constexpr std::uint32_t kFrames = 64;
constexpr float kRate = 48000.0f;
constexpr double kBudgetNs = 625.0;

std::vector<float> GuitarLike(double amplitude = 1.0) {
    return lm_bench::GuitarLike(kFrames, kRate, amplitude);
}

// A module with its input buffer, set up as the host does it.
template <class M>
struct Bench {
    Bench() : source(kFrames, "Source", "") {
        module.Initialise(&environment);
        module.ConnectInput("In", &source);
        module.Connect();
        module.ResolvePorts();
        module.BindPorts();
        module.ResetParameters();
        out = module.FindOutput("Out")->GetData();
    }
    void Slice(const float* in) {
        std::copy_n(in, kFrames, source.GetData());
        module.Process();
        benchmark::DoNotOptimize(out[kFrames - 1]);
    }
    lm_bench::EngineBenchEnvironment environment{kFrames, kRate};
    OutputBuffered source;
    M module;
    const float* out = nullptr;
};

// One slice of a guitar-like signal per iteration.
template <class M>
void RunSlices(benchmark::State& state, Bench<M>& bench) {
    const std::vector<float> input = GuitarLike();
    std::size_t at = 0;
    for (auto _ : state) {
        bench.Slice(input.data() + at);
        at = (at + kFrames) % input.size();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_PowerStage(benchmark::State& state) {
    Bench<Application::PowerAmpSelectorOversampled> bench;
    bench.module.SetParameter("Oversample", static_cast<float>(state.range(1)));
    bench.module.SetParameter("Amp", static_cast<float>(state.range(0)));
    bench.module.SetParameter("DSM", 1.0f);
    RunSlices(state, bench);
}

// The inputs the stage meets: the rectifier's p over a charging cycle, the scaled signal.
void BM_ShearSpline(benchmark::State& state) {
    const PowerAmpModelData& data = PowerAmpData(PowerAmpModelId::kMarshallJcm800_100W);
    const KMethodSolver solver(
        data.supply, PowerAmpRectifierCurve(PowerAmpModelId::kMarshallJcm800_100W), kRate);
    std::vector<double> p(kFrames);
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = 8.0 * std::sin(0.1 * static_cast<double>(k));
    for (auto _ : state) {
        double sum = 0;
        for (double v : p) sum += solver.ShearSpline().Evaluate(v);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_NodeSplines(benchmark::State& state) {
    const PowerAmpModelData& data = PowerAmpData(PowerAmpModelId::kMarshallJcm800_100W);
    const AudioMath::GridInterpolator3 grid(AudioMath::GridAxes(data.plateAxis, data.screenAxis),
                                            PowerAmpNodes(PowerAmpModelId::kMarshallJcm800_100W));
    const std::vector<float> input = GuitarLike(2.0);
    std::size_t at = 0;
    for (auto _ : state) {
        double sum = 0;
        for (std::uint32_t k = 0; k < kFrames; ++k)
            sum += grid.Evaluate(input[at + k], 466.0 + 0.01 * k, 460.0)[0];
        benchmark::DoNotOptimize(sum);
        at = (at + kFrames) % input.size();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void SetHeaviest(AmpUnit& unit) {
    unit.SetParameter("Model_Preamp", 1.0f);
    unit.SetParameter("Oversample_Preamp", 1.0f);
    unit.SetParameter("Level_Reverb", 0.2f);
    unit.SetParameter("Amp_Power", 5.0f);  // the four-state supply
    unit.SetParameter("Oversample_Power", 1.0f);
    unit.SetParameter("DSM_Power", 1.0f);
}

void BM_AmpUnit(benchmark::State& state) {
    Bench<AmpUnit> bench;
    if (state.range(0) != 0) SetHeaviest(bench.module);
    RunSlices(state, bench);
}

// The checks of the unit's tree as a played slice left it.
void BM_StateCheck(benchmark::State& state) {
    Bench<AmpUnit> bench;
    if (state.range(0) != 0) SetHeaviest(bench.module);
    const std::vector<float> input = GuitarLike();
    for (std::size_t at = 0; at < input.size(); at += kFrames) bench.Slice(input.data() + at);
    const lm_bench::StateChecks checks(bench.module);
    lm_bench::TimeStateChecks(state, checks);
}

lm_bench::AlternatedResult silenceAfterBurst;

// At the heaviest setting, pairs of: a reset and a loud burst (untimed) then 10 s of silence, on
// one unit; a reset and as much silence (untimed) then 10 s of silence, on another.
void BM_SilenceAfterBurst(benchmark::State& state) {
    Bench<AmpUnit> quiet, hurt;
    SetHeaviest(quiet.module);
    SetHeaviest(hurt.module);
    const std::vector<float> loud = GuitarLike(4.0);
    const std::vector<float> silence(kFrames, 0.0f);
    constexpr int kBlocks = static_cast<int>(10 * kRate / kFrames);
    const std::vector<float> still(loud.size(), 0.0f);
    auto run = [&](Bench<AmpUnit>& bench, bool burst) {
        bench.module.Reset();
        return lm_bench::TimeSilenceAfter(burst ? loud : still, silence, kFrames, kBlocks,
                                          [&](const float* in) { bench.Slice(in); });
    };
    lm_bench::RunAlternated(
        state, silenceAfterBurst, [&] { return run(quiet, false); },
        [&] { return run(hurt, true); });
}

BENCHMARK(BM_PowerStage)
    ->ArgNames({"amp", "os"})
    ->Args({6, 0})
    ->Args({1, 0})
    ->Args({5, 0})
    ->Args({6, 1})
    ->Args({1, 1})
    ->Args({5, 1});
BENCHMARK(BM_ShearSpline);
BENCHMARK(BM_NodeSplines);
BENCHMARK(BM_AmpUnit)->ArgName("heaviest")->Arg(0)->Arg(1);
BENCHMARK(BM_StateCheck)->ArgName("heaviest")->Arg(0)->Arg(1);
BENCHMARK(BM_SilenceAfterBurst)->ArgName("pairs")->Arg(10)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // CPU time: the machines are shared, and the wall clock counts other work too.
    lm_bench::RatioReporter reporter(lm_bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    constexpr double kSilenceFrames = 10 * kRate;
    std::printf("\nShares of the engine's budget of %.0f ns per sample (48 kHz, 64 frames):\n",
                kBudgetNs);
    const std::pair<const char*, const char*> rows[] = {
        {"BM_PowerStage/amp:6/os:0", "Level1 N=2 x1"},
        {"BM_PowerStage/amp:1/os:0", "Level1 N=3 x1"},
        {"BM_PowerStage/amp:5/os:0", "Level1 N=4 x1"},
        {"BM_PowerStage/amp:6/os:1", "Level1 N=2 x2"},
        {"BM_PowerStage/amp:1/os:1", "Level1 N=3 x2"},
        {"BM_PowerStage/amp:5/os:1", "Level1 N=4 x2"},
        {"BM_ShearSpline", "shear-spline bisection"},
        {"BM_NodeSplines", "twelve node splines"},
        {"BM_AmpUnit/heaviest:0", "amp unit, defaults"},
        {"BM_AmpUnit/heaviest:1", "amp unit, heaviest"},
    };
    for (const auto& [name, label] : rows) {
        const double perSlice = reporter.Nanos(name);
        if (perSlice < 0) continue;
        const double perSample = perSlice / kFrames;
        std::printf("%-26s %8.2f ns/sample  %6.1f %% of the budget\n", label, perSample,
                    100.0 * perSample / kBudgetNs);
    }
    lm_bench::PrintStateChecks(reporter, "The amp unit's non-finite state check alone",
                               "BM_AmpUnit", "the unit's", kBudgetNs * kFrames);
    if (silenceAfterBurst.Valid()) {
        std::printf("\n");
        lm_bench::PrintAlternated("silence after a burst against silence alone", silenceAfterBurst,
                                  kSilenceFrames);
    }
    benchmark::Shutdown();
    return 0;
}
