// The stomp and rack kit at 48 kHz in 64-frame slices: the graphic equaliser beside guitarix-lv2's
// graphic EQ run through the bench's LV2 host in the same process on the same guitar-like noise
// (target: ours at most 0.8x theirs); the biquad pipeline, the gain, the two-input mixer and the
// smoothed stage's ramp, scalar against four-wide (target: four-wide at least 2x for gains and
// mixers); and what six "Empty" stomp slots and four "Empty" rack slots cost per slice beside
// copying the slice.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatios.h"
#include "bench/lv2/Lv2Host.h"
#include "engine/framework/ServiceModules.h"
#include "engine/models/postfx/PostFxSet.h"
#include "engine/models/stomps/BiquadCascade.h"
#include "engine/models/stomps/EqGraphic.h"
#include "engine/models/stomps/FilterPeak.h"
#include "engine/models/stomps/LinearComb1.h"
#include "engine/models/stomps/StompSet.h"
#include "engine/module/GainPan.h"
#include "engine/module/ModuleRunner.h"

namespace {

using namespace AudioEngine;
using AudioEngine::VL2::Application::ModuleRunner;

constexpr float kKitRate = 48000.0f;
constexpr std::uint32_t kKitFrames = 64;
// The long buffer for the gain, mixer and ramp kernels. At 4096 samples the cost of the call and
// of any set-up spreads thin, while the 64-sample runs show what one slice pays.
constexpr std::uint32_t kKitKernel = 4096;
const std::string kKitGraphicEq =
    "http://guitarix.sourceforge.net/plugins/gx_graphiceq_#_graphiceq_";
// A curve that leaves no band flat, the same shape on both sides.
constexpr float kKitCurve[7] = {6.0f, -3.0f, 2.0f, -4.0f, 5.0f, -2.0f, 3.0f};

// Repeatable noise from a 32-bit linear congruential generator that wraps by unsigned overflow:
// the same seed gives the same samples, so two benchmarks can be fed alike. The shift keeps the
// upper 24 bits, which a float holds exactly, and dividing by 2^24 gives 0 up to just below 1.
// Less 0.5 and times 0.6, the samples run from -0.3 to just under 0.3.
std::vector<float> KitNoise(std::size_t n, std::uint32_t seed) {
    std::vector<float> out(n);
    for (float& x : out) {
        seed = seed * 1664525u + 1013904223u;
        x = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.6f;
    }
    return out;
}

void BM_EqGraphicOurs(benchmark::State& state) {
    using Eq = VL2::EqGraphicVL2<VL2::EqGraphicVL2Traits<float>>;
    ModuleRunner runner(std::make_unique<Eq>(), kKitRate);
    const int freqs[7] = {100, 200, 400, 800, 1600, 3200, 6400};
    // Each band is addressed by its frequency written as text, so "100" gets 6 dB and "6400" gets
    // 3 dB. The order of the frequencies must match the order of the curve.
    for (int k = 0; k < 7; ++k) runner.Set(std::to_string(freqs[k]), kKitCurve[k]);
    runner.Set("Q", 1.4f);
    const std::vector<float> noise = KitNoise(64 * kKitFrames, 17);
    std::size_t at = 0;
    // One iteration is one slice. The time covers the copy into the runner's input and the In and
    // Out calls as well as Run.
    for (auto _ : state) {
        std::copy_n(noise.begin() + static_cast<std::ptrdiff_t>(at), kKitFrames, runner.In("In"));
        runner.Run(kKitFrames);
        benchmark::DoNotOptimize(runner.Out("Out")[0]);
        // The noise is 64 slices long, so the last start, 4032, wraps to exactly 0. A length that
        // is not a multiple of the slice would let the copy read past the end.
        at = (at + kKitFrames) % noise.size();
    }
    state.SetItemsProcessed(state.iterations() * kKitFrames);
}

// The counterpart of BM_EqGraphicOurs: seed, length, rate and slice size must stay equal on both
// sides, or the ratio printed by main compares different work.
void BM_EqGraphicTheirs(benchmark::State& state) {
    lmbench::Lv2Settings settings;
    settings.sampleRate = kKitRate;
    settings.maxBlockLength = kKitFrames;
    // Their eleven bands: the same curve on the bands nearest ours, the rest flat.
    settings.controls = {{"G2", kKitCurve[0]}, {"G3", kKitCurve[1]}, {"G4", kKitCurve[2]},
                         {"G5", kKitCurve[3]}, {"G6", kKitCurve[4]}, {"G7", kKitCurve[5]},
                         {"G8", kKitCurve[6]}};
    std::string error;
    auto plugin = lmbench::Lv2Plugin::Load(kKitGraphicEq, settings, error);
    // The loop below hands over one pointer for each direction, so a plug-in with more channels
    // must be turned away before Run. When loading failed there is no plug-in to ask, and the
    // loader's own message is reported. After SkipWithError the empty loop runs no iterations.
    if (!plugin || plugin->AudioInputCount() != 1 || plugin->AudioOutputCount() != 1) {
        state.SkipWithError(plugin ? "not a mono plug-in" : error.c_str());
        for (auto _ : state) {}
        return;
    }
    const std::vector<float> noise = KitNoise(64 * kKitFrames, 17);
    std::vector<float> out(kKitFrames);
    std::size_t at = 0;
    for (auto _ : state) {
        // The plug-in reads straight from the noise, without a copy; Run takes an array of channel
        // pointers, here with a single entry.
        const float* in[1] = {noise.data() + at};
        float* o[1] = {out.data()};
        plugin->Run(in, o, kKitFrames);
        benchmark::DoNotOptimize(out[0]);
        at = (at + kKitFrames) % noise.size();
    }
    state.SetItemsProcessed(state.iterations() * kKitFrames);
}

// state.range(0): sections; state.range(1): 1 for the four-wide routine.
void BM_Cascade(benchmark::State& state) {
    const auto sections = static_cast<std::size_t>(state.range(0));
    BiquadCascade cascade(sections);
    // The sections sit an octave apart: three give 100, 200 and 400, seven reach 6400. The
    // remainder keeps the gain index inside the curve for larger counts, but a ninth section would
    // land at 25600, above half the sample rate.
    for (std::size_t k = 0; k < sections; ++k) {
        BiquadFilterDetails::CoeffsZ<float> c;
        cascade.SetCoefficients(
            k, FilterPeakDetails::PeakDecibelToCoeffsZ{100.0f * static_cast<float>(1 << k), 1.4f,
                                                       kKitCurve[k % 7]}
                   .Map(c, kKitRate));
    }
    const std::vector<float> noise = KitNoise(64 * kKitFrames, 5);
    std::vector<float> out(kKitFrames);
    std::size_t at = 0;
    for (auto _ : state) {
        // The choice is made inside the timed loop, but it is the same on every pass and costs
        // both routines alike.
        if (state.range(1))
            cascade.RunSse(noise.data() + at, out.data(), kKitFrames);
        else
            cascade.RunScalar(noise.data() + at, out.data(), kKitFrames);
        benchmark::DoNotOptimize(out.data());
        at = (at + kKitFrames) % noise.size();
    }
    state.SetItemsProcessed(state.iterations() * kKitFrames);
}

// state.range(0): samples; state.range(1): 1 for the four-wide routine.
void BM_Gain(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const std::vector<float> in = KitNoise(n, 7);
    std::vector<float> out(n);
    for (auto _ : state) {
        if (state.range(1))
            ScaleFlushedSse(out.data(), in.data(), n, 0.5f);
        else
            ScaleFlushed(out.data(), in.data(), n, 0.5f);
        benchmark::DoNotOptimize(out.data());
    }
}

// Two seeds give two different inputs, and both routines get the same pair and the same gains.
void BM_Mixer(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const std::vector<float> a = KitNoise(n, 9), b = KitNoise(n, 11);
    std::vector<float> out(n);
    for (auto _ : state) {
        if (state.range(1))
            MixFlushedSse(out.data(), a.data(), b.data(), n, 0.5f, 0.25f);
        else
            MixFlushedScalar(out.data(), a.data(), b.data(), n, 0.5f, 0.25f);
        benchmark::DoNotOptimize(out.data());
    }
}

// The smoothed linear stage's ramp across a slice.
void BM_Ramp(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const std::vector<float> in = KitNoise(n, 13);
    std::vector<float> out(n);
    // Scaled by the length so that the steps add up to -0.5 over the buffer whatever its size:
    // -0.0078125 a sample for 64 samples, about -0.000122 for 4096.
    const float step = -0.5f / static_cast<float>(n);
    for (auto _ : state) {
        if (state.range(1))
            LinearComb1RampSse(out.data(), in.data(), n, 0.1f, 0.9f, step);
        else
            LinearComb1Ramp(out.data(), in.data(), n, 0.1f, 0.9f, step);
        benchmark::DoNotOptimize(out.data());
    }
}

// The slot arrays with every slot "Empty": the whole cost is the wrappers and selectors.
void BM_StompSlotsEmpty(benchmark::State& state) {
    // No slot is set here, so the figure depends on a newly built array starting with its slots
    // "Empty". The input is filled once, before timing, which keeps that copy out of the result.
    ModuleRunner runner(std::make_unique<VL2::Application::StompArray>(), kKitRate);
    const std::vector<float> noise = KitNoise(kKitFrames, 3);
    std::copy(noise.begin(), noise.end(), runner.In("In"));
    for (auto _ : state) {
        runner.Run(kKitFrames);
        benchmark::DoNotOptimize(runner.Out("Out")[0]);
    }
}

// The rack is stereo, yet main divides its time by one mono copy, so merely copying both sides
// would already come to about 2x.
void BM_RackSlotsEmpty(benchmark::State& state) {
    ModuleRunner runner(std::make_unique<VL2::Application::PostFxRack>(), kKitRate);
    const std::vector<float> noise = KitNoise(kKitFrames, 3);
    std::copy(noise.begin(), noise.end(), runner.In("InL"));
    std::copy(noise.begin(), noise.end(), runner.In("InR"));
    for (auto _ : state) {
        runner.Run(kKitFrames);
        benchmark::DoNotOptimize(runner.Out("OutL")[0]);
    }
}

// One copy of a mono slice: what a pass-through needs at least.
void BM_CopySlice(benchmark::State& state) {
    const std::vector<float> in = KitNoise(kKitFrames, 3);
    std::vector<float> out(kKitFrames);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kKitFrames * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the copied bytes as read, so that it cannot drop a memcpy whose
        // result nothing uses.
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_EqGraphicOurs);
BENCHMARK(BM_EqGraphicTheirs);
// The arguments become part of the benchmark's name, as in "BM_Cascade/7/1" for seven sections,
// four-wide. main looks the results up by these names, so a change here needs the same change
// there.
BENCHMARK(BM_Cascade)->ArgsProduct({{3, 7}, {0, 1}});
BENCHMARK(BM_Gain)->ArgsProduct({{kKitFrames, kKitKernel}, {0, 1}});
BENCHMARK(BM_Mixer)->ArgsProduct({{kKitFrames, kKitKernel}, {0, 1}});
BENCHMARK(BM_Ramp)->ArgsProduct({{kKitFrames, kKitKernel}, {0, 1}});
BENCHMARK(BM_StompSlotsEmpty);
BENCHMARK(BM_RackSlotsEmpty);
BENCHMARK(BM_CopySlice);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Processor time, not wall time, so waiting while other programs run is not counted.
    lm_bench::RatioReporter reporter(lm_bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The first time over the second, or 0 when either is not positive, as after a skipped
    // plug-in. For the equaliser a smaller figure is better; for scalar over four-wide a larger
    // one is: 100 ns against 50 ns gives 2.
    auto ratio = [&](const std::string& a, const std::string& b) {
        const double x = reporter.Nanos(a), y = reporter.Nanos(b);
        return x > 0 && y > 0 ? x / y : 0.0;
    };
    std::printf("\nStomp and rack kit, 48 kHz, 64-frame slices\n");
    std::printf("graphic EQ, ours / guitarix (target <= 0.8): %.2f\n",
                ratio("BM_EqGraphicOurs", "BM_EqGraphicTheirs"));
    for (const char* sections : {"3", "7"})
        std::printf("biquad pipeline, %s sections, scalar / four-wide: %.2f\n", sections,
                    ratio(std::string("BM_Cascade/") + sections + "/0",
                          std::string("BM_Cascade/") + sections + "/1"));
    // The full name is needed for the lookup, for example "BM_Gain/64/0" over "BM_Gain/64/1";
    // kernel + 3 skips "BM_" for the printed label only.
    for (const char* kernel : {"BM_Gain", "BM_Mixer", "BM_Ramp"})
        for (const std::uint32_t n : {kKitFrames, kKitKernel})
            std::printf("%s, %u samples, scalar / four-wide (target >= 2): %.2f\n", kernel + 3, n,
                        ratio(std::string(kernel) + "/" + std::to_string(n) + "/0",
                              std::string(kernel) + "/" + std::to_string(n) + "/1"));
    const double copy = reporter.Nanos("BM_CopySlice");
    std::printf("six Empty stomp slots: %.0f ns per slice (%.1fx one slice copy)\n",
                reporter.Nanos("BM_StompSlotsEmpty"), ratio("BM_StompSlotsEmpty", "BM_CopySlice"));
    std::printf("four Empty rack slots: %.0f ns per slice (%.1fx one slice copy, %.0f ns)\n",
                reporter.Nanos("BM_RackSlotsEmpty"), ratio("BM_RackSlotsEmpty", "BM_CopySlice"),
                copy);
    benchmark::Shutdown();
    return 0;
}
