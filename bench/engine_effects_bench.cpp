// The stomp and rack slots and the four-wide kernels of the effects' building blocks: what six
// empty stomp slots and four empty rack slots cost a 64-frame slice against copying the same
// samples, and the gain and mixer kernels four-wide against their plain loops (4096 samples).
// Processor time, not wall time: the machines these run on are shared.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/framework/ServiceModules.h"
#include "engine/models/postfx/PostFxSet.h"
#include "engine/models/stomps/StompSet.h"
#include "engine/module/GainPan.h"
#include "engine/module/ModuleRunner.h"

#include "bench/BenchRatios.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2::Application;

// Measures what empty effect slots cost per slice and how much the four-wide kernels gain over the
// plain ones. RunEffectSlices drives a whole module through a ModuleRunner, while the kernel cases
// call their functions directly on noise vectors. The reporter collects a time for each benchmark
// by name, and main then looks those names up to print the ratios. The benchmarks therefore have
// to run before the summary is printed.
constexpr std::uint32_t kEffectsFrames = 64;
constexpr std::uint32_t kKernelSamples = 4096;

// A linear congruential generator that wraps at 32 bits. Its top 24 bits, which a float holds
// exactly, are scaled to the range from -0.5 up to but not including 0.5. Seed 3 steps to
// 1018897798, whose top bits are 3980069, giving about -0.263.
std::vector<float> EffectsNoise(std::size_t n, std::uint32_t seed) {
    std::vector<float> out(n);
    for (float& x : out) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return out;
}

// Takes ownership of the module and passes it to the runner. Every input gets the same noise once,
// before the loop, so filling the buffers is not timed. One iteration is one slice.
void RunEffectSlices(benchmark::State& state, std::unique_ptr<Module> module) {
    ModuleRunner runner(std::move(module), 48000.0f);
    const std::vector<float> noise = EffectsNoise(kEffectsFrames, 3);
    for (const std::string& name : runner.InputNames())
        std::memcpy(runner.In(name), noise.data(), kEffectsFrames * sizeof(float));
    for (auto _ : state) {
        runner.Run(kEffectsFrames);
        benchmark::ClobberMemory();
    }
}

void BM_SixEmptyStompSlots(benchmark::State& state) {
    RunEffectSlices(state, std::make_unique<StompArray>());
}
void BM_FourEmptyRackSlots(benchmark::State& state) {
    RunEffectSlices(state, std::make_unique<PostFxRack>());
}
// The reference: the stereo samples of one slice copied once per rack slot.
void BM_CopySlices(benchmark::State& state) {
    std::vector<float> in = EffectsNoise(2 * kEffectsFrames, 5), out(2 * kEffectsFrames);
    // One iteration copies 128 floats four times, the same unit of work as one slice of the
    // four-slot rack, so the two times can be divided directly.
    for (auto _ : state) {
        for (int slot = 0; slot < 4; ++slot) {
            std::memcpy(out.data(), in.data(), out.size() * sizeof(float));
            // Makes each copy count as used; otherwise the four identical copies could be merged
            // into one.
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
}

void BM_ScalePlain(benchmark::State& state) {
    std::vector<float> in = EffectsNoise(kKernelSamples, 7), out(kKernelSamples);
    for (auto _ : state) {
        ScaleFlushed(out.data(), in.data(), kKernelSamples, 0.5f);
        benchmark::DoNotOptimize(out.data());
    }
}
// Uses the same seed, length and gain as the plain version, so the ratio compares the kernels
// alone. The same holds for the two mixer cases.
void BM_ScaleSse(benchmark::State& state) {
    std::vector<float> in = EffectsNoise(kKernelSamples, 7), out(kKernelSamples);
    for (auto _ : state) {
        ScaleFlushedSse(out.data(), in.data(), kKernelSamples, 0.5f);
        benchmark::DoNotOptimize(out.data());
    }
}
void BM_MixPlain(benchmark::State& state) {
    std::vector<float> a = EffectsNoise(kKernelSamples, 9), b = EffectsNoise(kKernelSamples, 11),
                       out(kKernelSamples);
    for (auto _ : state) {
        MixFlushedScalar(out.data(), a.data(), b.data(), kKernelSamples, 0.5f, 0.25f);
        benchmark::DoNotOptimize(out.data());
    }
}
void BM_MixSse(benchmark::State& state) {
    std::vector<float> a = EffectsNoise(kKernelSamples, 9), b = EffectsNoise(kKernelSamples, 11),
                       out(kKernelSamples);
    for (auto _ : state) {
        MixFlushedSse(out.data(), a.data(), b.data(), kKernelSamples, 0.5f, 0.25f);
        benchmark::DoNotOptimize(out.data());
    }
}

// Main finds the results by these exact names, so renaming a function, or adding an argument that
// extends its name, also means changing the lookup there.
BENCHMARK(BM_SixEmptyStompSlots);
BENCHMARK(BM_FourEmptyRackSlots);
BENCHMARK(BM_CopySlices);
BENCHMARK(BM_ScalePlain);
BENCHMARK(BM_ScaleSse);
BENCHMARK(BM_MixPlain);
BENCHMARK(BM_MixSse);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    lm_bench::RatioReporter reporter(lm_bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Gives 0 for a benchmark that did not run, for example when a command-line filter left it
    // out, so the code below tests its divisors first.
    auto time = [&](const char* name) {
        const auto it = reporter.times.find(name);
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    std::printf("\nSlots, 64-frame slice at 48 kHz:\n");
    std::printf("six empty stomp slots   %8.1f ns a slice\n", time("BM_SixEmptyStompSlots"));
    std::printf(
        "four empty rack slots   %8.1f ns a slice (%.2fx four stereo copies)\n",
        time("BM_FourEmptyRackSlots"),
        time("BM_CopySlices") > 0 ? time("BM_FourEmptyRackSlots") / time("BM_CopySlices") : 0.0);
    std::printf("\nFour-wide against plain, %u samples (target: at least 2x):\n", kKernelSamples);
    // Plain time over four-wide time, so 3000 ns against 1000 ns prints 3.00x. The line is left
    // out when the four-wide case has no time.
    if (time("BM_ScaleSse") > 0)
        std::printf("gain   %.2fx\n", time("BM_ScalePlain") / time("BM_ScaleSse"));
    if (time("BM_MixSse") > 0)
        std::printf("mixer  %.2fx\n", time("BM_MixPlain") / time("BM_MixSse"));
    benchmark::Shutdown();
    return 0;
}
