// The engine's own real FFT against a raw FFTW plan of the same size, and the tuner's cost per
// sample on 64-frame blocks of a plucked-string signal. Every iteration transforms or analyses
// input it has not seen before: a rotating set of frames for the FFT, a long recording for the
// tuner. Ratios are printed after the runs, from processor time rather than wall time: the
// machines these run on are shared.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/dsp/RealFFT.h"
#include "engine/dsp/TunerEngine.h"

namespace {

constexpr int kFrames = 16;  // distinct input frames the FFT runs cycle through

std::vector<float> Noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

// FFTW's aligned storage for both sides, so neither pays for misalignment.
struct Aligned {
    explicit Aligned(std::size_t n) : p(static_cast<float*>(fftwf_malloc(sizeof(float) * n))) {}
    ~Aligned() { fftwf_free(p); }
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
    float* p;
};

void BM_OurFFT(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto source = Noise(static_cast<std::size_t>(n) * kFrames, 7);
    Aligned buf(static_cast<std::size_t>(n));
    dsp::RealFFT::Forward(buf.p, n);  // builds the plan outside the timing
    int frame = 0;
    for (auto _ : state) {
        std::memcpy(buf.p, source.data() + static_cast<std::size_t>(frame) * n, sizeof(float) * n);
        frame = (frame + 1) % kFrames;
        dsp::RealFFT::Forward(buf.p, n);
        benchmark::DoNotOptimize(buf.p);
        benchmark::ClobberMemory();
    }
}

void BM_FftwFFT(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto source = Noise(static_cast<std::size_t>(n) * kFrames, 7);
    Aligned in(static_cast<std::size_t>(n));
    Aligned out(static_cast<std::size_t>(n) + 2);
    auto* spectrum = reinterpret_cast<fftwf_complex*>(out.p);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.p, spectrum, FFTW_MEASURE);
    int frame = 0;
    for (auto _ : state) {
        std::memcpy(in.p, source.data() + static_cast<std::size_t>(frame) * n, sizeof(float) * n);
        frame = (frame + 1) % kFrames;
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out.p);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
}

// Plucked strings: decaying harmonics, a new note every half second, a little noise.
std::vector<float> Guitar(float rate, int seconds) {
    const int total = static_cast<int>(rate) * seconds;
    std::vector<float> x(static_cast<std::size_t>(total));
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double notes[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63};
    const int length = static_cast<int>(rate / 2);
    for (int i = 0; i < total; ++i) {
        const double hz = notes[(i / length) % 6];
        const double t = (i % length) / double(rate);
        double v = 0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(2 * std::numbers::pi * hz * h * t) * std::exp(-t * 3 * h) / h;
        x[static_cast<std::size_t>(i)] = static_cast<float>(0.3 * v) + 0.001f * noise(gen);
    }
    return x;
}

void BM_Tuner(benchmark::State& state) {
    constexpr int kBlock = 64;
    const auto in = Guitar(48000.0f, 12);
    dsp::TunerEngine tuner;
    tuner.SetSampleRate(48000.0f);
    std::vector<float> out(kBlock);
    std::size_t position = 0;
    for (auto _ : state) {
        tuner.Process(out.data(), in.data() + position, kBlock);
        position += kBlock;
        if (position + kBlock > in.size()) position = 0;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            times[run.benchmark_name()] = run.GetAdjustedCPUTime();
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end() && items->second.value > 0)
                perSample[run.benchmark_name()] = 1e9 / items->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times, perSample;
};

}  // namespace

int main(int argc, char** argv) {
    const int sizes[] = {64, 256, 1024, 4096};
    for (int n : sizes) {
        benchmark::RegisterBenchmark("fft/ours", BM_OurFFT)->Arg(n);
        benchmark::RegisterBenchmark("fft/fftw", BM_FftwFFT)->Arg(n);
    }
    benchmark::RegisterBenchmark("tuner/guitar_48k_64", BM_Tuner);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nReal FFT, ours against FFTW (same size, fresh input; target <= 1.2x):\n");
    for (int n : sizes) {
        const std::string a = "fft/ours/" + std::to_string(n), b = "fft/fftw/" + std::to_string(n);
        if (reporter.times.count(a) && reporter.times.count(b))
            std::printf("  %5d points: %8.0f ns vs %8.0f ns, ratio %.2f\n", n, reporter.times[a],
                        reporter.times[b], reporter.times[a] / reporter.times[b]);
    }
    if (reporter.perSample.count("tuner/guitar_48k_64"))
        std::printf("\nTuner, 48 kHz, 64-frame blocks, plucked strings: %.2f ns per sample\n",
                    reporter.perSample["tuner/guitar_48k_64"]);
    benchmark::Shutdown();
    return 0;
}
