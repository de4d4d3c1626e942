// Cost per sample of every model of the preamp set at 48 kHz in 64-frame slices, with its
// clipper Off (at the host rate) and On (four times oversampled), each at its default knobs and
// with the tone-stack "Bypass" entry, so the figure is the preamp's own (the tone stacks have
// their own bench). Each is printed at the end as a share of the whole engine's budget of
// 625 ns per sample, with On against Off as a ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/EngineBenchEnvironment.h"
#include "engine/models/preamp/PreampSet.h"

#include "bench/BenchRatios.h"

namespace {

using namespace AudioEngine;

constexpr std::uint32_t kModelsFrames = 64;
constexpr float kModelsRate = 48000.0f;
constexpr double kModelsBudgetNs = 625.0;

const std::vector<std::string> kModelKeys = {
    "Bypass",          "VoxAC30",       "FenderDeluxe65Bright",
    "ModernClean",     "FenderBassman", "MesaDualRectifier",
    "SolidStateClean", "VintageCrunch", "ModernDist",
    "SolidStateDist",  "Fuzz",          "SuproLate50",
    "MarshallJcm900",  "ThdBivalve",    "EasyBass"};

// A plucked low string with its third harmonic, at a level that drives the clippers.
std::vector<float> PluckedString() {
    std::vector<float> x(kModelsFrames * 97);
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double t = static_cast<double>(n) / kModelsRate;
        const double decay = std::exp(-3 * std::fmod(t, 0.5));
        x[n] = static_cast<float>(
            decay * (0.4 * std::sin(2 * M_PI * 110 * t) + 0.2 * std::sin(2 * M_PI * 330 * t)));
    }
    return x;
}

void BM_PreampModel(benchmark::State& state, std::size_t model, bool oversample) {
    lm_bench::EngineBenchEnvironment environment(kModelsFrames, kModelsRate);
    OutputBuffered source(kModelsFrames, "Source", "");
    VL1::PreampSelector preamp;
    preamp.Initialise(&environment);
    preamp.ConnectInput("In", &source);
    preamp.Connect();
    preamp.ResolvePorts();
    preamp.BindPorts();
    preamp.ResetParameters();
    preamp.SetParameter("Model", static_cast<float>(model));
    preamp.SetParameter("Oversample", oversample ? 1.0f : 0.0f);
    const std::vector<float> input = PluckedString();
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(input.data() + at, kModelsFrames, source.GetData());
        preamp.Process();
        at = (at + kModelsFrames) % input.size();
        benchmark::DoNotOptimize(preamp.FindOutput("Out")->GetData()[kModelsFrames - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kModelsFrames);
}

std::string BenchName(const std::string& key, bool oversample) {
    return "BM_Preamp/" + key + (oversample ? "/On" : "/Off");
}

}  // namespace

int main(int argc, char** argv) {
    for (std::size_t model = 0; model < kModelKeys.size(); ++model)
        for (bool oversample : {false, true})
            benchmark::RegisterBenchmark(BenchName(kModelKeys[model], oversample).c_str(),
                                         BM_PreampModel, model, oversample);
    benchmark::Initialize(&argc, argv);
    // CPU time: the machines are shared, and the wall clock counts other work too.
    lm_bench::RatioReporter reporter(lm_bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\nPreamp models, ns per sample and share of the engine's budget of %.0f ns "
        "(48 kHz, 64 frames):\n",
        kModelsBudgetNs);
    std::printf("%-22s %9s %7s %9s %7s %7s\n", "model", "Off ns", "Off %", "On ns", "On %",
                "On/Off");
    for (const std::string& key : kModelKeys) {
        const auto off = reporter.times.find(BenchName(key, false));
        const auto on = reporter.times.find(BenchName(key, true));
        if (off == reporter.times.end() || on == reporter.times.end() || off->second <= 0) continue;
        const double offNs = off->second / kModelsFrames, onNs = on->second / kModelsFrames;
        std::printf("%-22s %9.2f %6.1f%% %9.2f %6.1f%% %6.2fx\n", key.c_str(), offNs,
                    100.0 * offNs / kModelsBudgetNs, onNs, 100.0 * onNs / kModelsBudgetNs,
                    onNs / offNs);
    }
    benchmark::Shutdown();
    return 0;
}
