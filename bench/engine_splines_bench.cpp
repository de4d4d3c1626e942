// Cost of one spline evaluation by the segment lookup it uses: bisection over the points (the
// natural splines over sheared, uneven curves) against the uniform grid's one multiply and
// truncation (the clip curves), for curves of 201 to 2001 points, and the closed-form clip law
// that the spline clippers stand beside. The ratios print at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/framework/ClipLaws.h"
#include "engine/framework/Curve.h"

#include "bench/BenchRatios.h"

namespace {

using namespace AudioEngine::AudioMath;

constexpr int kFrames = 64;

SplineCubicDouble MakeSpline(int points, SegmentLookup lookup) {
    std::vector<double> y(static_cast<std::size_t>(points));
    for (int i = 0; i < points; ++i)
        y[static_cast<std::size_t>(i)] = std::tanh(8.0 * i / points - 4.0);
    CurveDouble curve;
    curve.SetUniform(y.data(), static_cast<std::uint32_t>(points), -1.0, 1.0);
    return SplineCubicDouble(curve, SplineSettings{.lookup = lookup});
}

// A slice's worth of inputs spread over the whole curve, so the lookups do not repeat.
std::vector<double> Inputs() {
    std::vector<double> in(kFrames * 16);
    std::uint32_t state = 12345;
    for (double& x : in) {
        state = state * 1664525u + 1013904223u;
        x = static_cast<double>(state) / 4294967296.0 * 1.98 - 0.99;
    }
    return in;
}

void BM_Spline(benchmark::State& state, SegmentLookup lookup) {
    const SplineCubicDouble spline = MakeSpline(static_cast<int>(state.range(0)), lookup);
    const std::vector<double> in = Inputs();
    std::size_t offset = 0;
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kFrames; ++i)
            sum += spline.Evaluate(in[offset + static_cast<std::size_t>(i)]);
        offset = (offset + kFrames) % in.size();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_SplineGrid(benchmark::State& state) { BM_Spline(state, SegmentLookup::kGrid); }
void BM_SplineBisection(benchmark::State& state) { BM_Spline(state, SegmentLookup::kBisection); }

void BM_ClosedFormClip(benchmark::State& state) {
    const AudioEngine::VL1::PreampVintageCrunchDetails::ClipFunction law;
    const std::vector<double> in = Inputs();
    std::size_t offset = 0;
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < kFrames; ++i)
            sum += law(static_cast<float>(1.4 * in[offset + static_cast<std::size_t>(i)]));
        offset = (offset + kFrames) % in.size();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_SplineGrid)->Arg(201)->Arg(401)->Arg(1001)->Arg(2001);
BENCHMARK(BM_SplineBisection)->Arg(201)->Arg(401)->Arg(1001)->Arg(2001);
BENCHMARK(BM_ClosedFormClip);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    lm_bench::RatioReporter reporter(lm_bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nBisection against the uniform-grid lookup, same spline, same inputs:\n");
    for (const char* points : {"201", "401", "1001", "2001"}) {
        const auto grid = reporter.times.find(std::string("BM_SplineGrid/") + points);
        const auto search = reporter.times.find(std::string("BM_SplineBisection/") + points);
        if (grid == reporter.times.end() || search == reporter.times.end() || grid->second <= 0)
            continue;
        std::printf("%5s points: bisection %6.2fx the grid (%.2f ns against %.2f ns a sample)\n",
                    points, search->second / grid->second, search->second / kFrames,
                    grid->second / kFrames);
    }
    benchmark::Shutdown();
    return 0;
}
