// Cost of the cabinet, ambience and tuner modules and of the cabinet's bank:
//  - each module per sample at 48 kHz in 64-frame slices, as a share of the whole engine's
//    budget of 625 ns a sample;
//  - the time-domain convolution at 512, 1024 and 2048 taps, four-wide kernel against scalar,
//    and the partitioned one the cabinet plays through, wide loops against plain;
//  - one bank rebuild at 512 and 2048 points, 44.1 and 48 kHz, as a multiple of one 64-frame
//    block period at that rate (the bank worker's time, not the audio thread's).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatios.h"
#include "engine/module/Ambience.h"
#include "engine/module/Cabinet.h"
#include "engine/module/CabinetBank.h"
#include "engine/dsp/Convolution.h"
#include "engine/dsp/PartitionedConvolver.h"
#include "engine/module/Tuner.h"

namespace {

using namespace AudioEngine;

constexpr std::uint32_t kFrames = 64;
constexpr std::uint32_t kInputBlocks = 97;  // the slices cycle through this many fresh inputs
constexpr double kBudgetPerSample = 625e-9;

std::vector<float> GuitarLikeInput() {
    // A decaying plucked tone over a little noise: detection, reverberation and convolution all
    // see a signal that moves.
    std::vector<float> input(kFrames * kInputBlocks);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < input.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        input[i] = 0.4f * std::sin(0.0288f * static_cast<float>(i)) *
                       std::exp(-static_cast<float>(i) / 4000.0f) +
                   0.01f * noise;
    }
    return input;
}

class FixedEnvironment : public EnvironmentLocal {
public:
    std::uint32_t MaxSliceSize() override { return kFrames; }
    std::uint32_t CurrentFrames() override { return kFrames; }
    float SampleRate() override { return 48000.0f; }
};

template <class M>
void BM_Module(benchmark::State& state) {
    FixedEnvironment environment;
    M module;
    module.Initialise(&environment);
    std::vector<std::unique_ptr<OutputBuffered>> sources;
    for (const auto& [name, input] : module.GetInputs()) {
        sources.push_back(std::make_unique<OutputBuffered>(kFrames, "Src" + name, ""));
        module.ConnectInput(name, sources.back().get());
    }
    module.Connect();
    module.ResolvePorts();
    module.BindPorts();
    module.ResetParameters();
    if constexpr (std::is_same_v<M, VL2::CabinetConvolverModule>) {
        module.SetParameter("Impulse1", 12);
        module.SetParameter("Impulse0", 66);
    }
    const std::vector<float> input = GuitarLikeInput();
    std::uint32_t block = 0;
    for (auto _ : state) {
        for (auto& source : sources)
            std::copy_n(input.data() + block * kFrames, kFrames, source->GetData());
        block = (block + 1) % kInputBlocks;
        module.Process();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK_TEMPLATE(BM_Module, VL2::CabinetConvolverModule)->Name("BM_CabinetModule");
BENCHMARK_TEMPLATE(BM_Module, VL2::ReverbAmbience)->Name("BM_AmbienceModule");
BENCHMARK_TEMPLATE(BM_Module, VL2::Tuner)->Name("BM_TunerModule");

void BM_Convolution(benchmark::State& state) {
    const int taps = static_cast<int>(state.range(0));
    const bool fourWide = state.range(1) != 0;
    dsp::DirectConvolver convolver;
    convolver.Reserve(VL2::CabinetBank::kMaxLength);
    std::vector<float> response(static_cast<std::size_t>(taps));
    for (int i = 0; i < taps; ++i) response[i] = std::exp(-i / 200.0f) * ((i % 3) - 1.0f);
    convolver.SetImpulse(response.data(), taps);
    convolver.SetKernelRoutine(fourWide);
    const std::vector<float> input = GuitarLikeInput();
    std::vector<float> out(kFrames);
    std::uint32_t block = 0;
    for (auto _ : state) {
        convolver.Process(out.data(), input.data() + block * kFrames, kFrames);
        block = (block + 1) % kInputBlocks;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Convolution)->ArgsProduct({{512, 1024, 2048}, {0, 1}});

// The convolver the cabinet plays through: time-domain head, partitioned spectra for the rest;
// the plain loops (0) against the wide ones (1).
void BM_PartitionedConvolution(benchmark::State& state) {
    const int taps = static_cast<int>(state.range(0));
    dsp::PartitionedConvolver convolver;
    convolver.SetWideKernels(state.range(1) != 0);
    std::vector<float> response(static_cast<std::size_t>(taps));
    for (int i = 0; i < taps; ++i) response[i] = std::exp(-i / 200.0f) * ((i % 3) - 1.0f);
    convolver.SetImpulse(response.data(), taps);
    const std::vector<float> input = GuitarLikeInput();
    std::vector<float> out(kFrames);
    std::uint32_t block = 0;
    for (auto _ : state) {
        convolver.Process(out.data(), input.data() + block * kFrames, kFrames);
        block = (block + 1) % kInputBlocks;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PartitionedConvolution)->ArgsProduct({{512, 1024, 2048}, {0, 1}});

void BM_BankBuild(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    const float rate = static_cast<float>(state.range(1));
    for (auto _ : state) {
        auto bank = VL2::CabinetBank::Build(length, rate);
        benchmark::DoNotOptimize(bank.get());
    }
}
BENCHMARK(BM_BankBuild)
    ->ArgsProduct({{512, 2048}, {44100, 48000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // First use of the set and of the transform sizes is set-up, not a rebuild.
    VL2::CabinetBank::Build(512, 48000.0f);
    // Processor time: these machines are shared, and every part measured here runs on one
    // thread, so a busy neighbour would otherwise show as cost of ours.
    lm_bench::RatioReporter reporter(lm_bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Seconds per iteration.
    auto time = [&](const std::string& name) {
        const double nanos = reporter.Nanos(name);
        return nanos < 0 ? -1.0 : nanos * 1e-9;
    };
    std::printf("\nModules at 48 kHz, 64-frame slices, share of the engine's 625 ns a sample:\n");
    for (const char* name : {"BM_CabinetModule", "BM_AmbienceModule", "BM_TunerModule"}) {
        const double t = time(name);
        if (t > 0)
            std::printf("  %-20s %7.1f ns a sample, %5.1f %% of the budget\n", name,
                        t / kFrames * 1e9, 100.0 * t / kFrames / kBudgetPerSample);
    }
    std::printf("\nCabinet convolution, four-wide kernel against scalar:\n");
    for (int taps : {512, 1024, 2048}) {
        const double scalar = time("BM_Convolution/" + std::to_string(taps) + "/0");
        const double wide = time("BM_Convolution/" + std::to_string(taps) + "/1");
        if (scalar > 0 && wide > 0)
            std::printf(
                "  %4d taps: scalar %.2fx the four-wide time (%.1f ns a sample four-wide)\n", taps,
                scalar / wide, wide / kFrames * 1e9);
    }
    std::printf("\nPartitioned against time-domain (four-wide) convolution:\n");
    for (int taps : {512, 1024, 2048}) {
        const double direct = time("BM_Convolution/" + std::to_string(taps) + "/1");
        const double plain = time("BM_PartitionedConvolution/" + std::to_string(taps) + "/0");
        const double wide = time("BM_PartitionedConvolution/" + std::to_string(taps) + "/1");
        if (direct > 0 && plain > 0 && wide > 0)
            std::printf(
                "  %4d taps: %.1f ns a sample wide, %.1f plain; %.2fx the time-domain time\n", taps,
                wide / kFrames * 1e9, plain / kFrames * 1e9, wide / direct);
    }
    std::printf("\nBank rebuild (off the audio thread), multiple of one 64-frame block period:\n");
    for (int length : {512, 2048})
        for (int rate : {44100, 48000}) {
            const double t =
                time("BM_BankBuild/" + std::to_string(length) + "/" + std::to_string(rate));
            if (t > 0)
                std::printf("  L %4d at %d Hz: %7.1f ms, %6.1f block periods\n", length, rate,
                            t * 1e3, t / (kFrames / static_cast<double>(rate)));
        }
    benchmark::Shutdown();
    return 0;
}
