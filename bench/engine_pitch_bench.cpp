// The pitch effects on the audio thread. Worst slices: 64-frame slices of a plucked note with
// harmonics run one by one and timed each; the maximum and the 99th percentile are printed
// against the slice period (the detector's worst slice is the one where all four analyzers
// complete a frame: four forward and four backward transforms). The real DFT runs beside FFTW's
// own out-of-place plan of the same size, on fresh input every iteration; ratios at the end.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchRatios.h"
#include "engine/dsp/FDPitchShifter.h"
#include "engine/dsp/RealDft.h"
#include "engine/models/stomps/HarmonizerStomp.h"
#include "engine/models/stomps/PitchDetector.h"

namespace {

constexpr int kSlice = 64;
constexpr int kInputs = 16;  // distinct frames the transforms cycle through

// Equal n and seed give equal samples, so the engine and FFTW benchmarks, both passing seed 5,
// transform identical frames.
std::vector<float> PitchBenchNoise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

// Plucked notes of six harmonics, a new note every half second.
std::vector<float> PitchBenchPlucks(double rate, int frames) {
    const double notes[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63};
    std::vector<float> x(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        // The index wraps after six notes: at 44.1 kHz a note lasts 22050 frames, so frame 22050
        // starts note 1 and frame 132300 returns to note 0.
        const int note = (i / static_cast<int>(rate / 2)) % 6;
        // Seconds since the current note began. Going back to zero restarts the harmonics at zero
        // phase and the decay at full level, which gives each note a fresh attack.
        const double t = std::fmod(i, rate / 2) / rate;
        double v = 0.0;
        for (int k = 1; k <= 6; ++k)
            v += std::sin(2.0 * std::numbers::pi * k * notes[note] * t) / k;
        // The harmonic weights 1 + 1/2 + ... + 1/6 sum to 2.45, so the factor 0.3 keeps every
        // sample within about 0.74.
        x[i] = static_cast<float>(0.3 * v * std::exp(-3.0 * t));
    }
    return x;
}

struct SliceTimes {
    double maximum = 0.0, p99 = 0.0, period = 0.0;  // nanoseconds
};

// Runs `slice(offset)` over every 64-frame slice of `frames` and times each.
SliceTimes TimeSlices(double rate, int frames, const std::function<void(int)>& slice) {
    std::vector<double> times;
    // A last partial slice is left out: 264600 frames give 4134 slices and 24 unused frames.
    for (int offset = 0; offset + kSlice <= frames; offset += kSlice) {
        const auto start = std::chrono::steady_clock::now();
        slice(offset);
        // The second clock reading is taken while the argument is evaluated, before the vector can
        // grow, so reallocation stays out of the measured interval. This is wall time, so a slice
        // interrupted by other work counts in full.
        times.push_back(
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    SliceTimes result;
    result.maximum = times.back();
    // With 4134 sorted times the index is 4092, leaving 41 entries above it; the integer division
    // keeps it below the size.
    result.p99 = times[times.size() * 99 / 100];
    result.period = kSlice / rate * 1e9;
    return result;
}

void PrintSlices(const char* what, double rate, const SliceTimes& t) {
    std::printf("  %-34s %6.1f kHz: max %8.0f ns (%.3f of the period), p99 %7.0f ns (%.4f)\n", what,
                rate / 1000.0, t.maximum, t.maximum / t.period, t.p99, t.p99 / t.period);
}

void WorstSlices() {
    std::printf("\nWorst 64-frame slices against the slice period:\n");
    for (double rate : {44100.0, 96000.0}) {
        // Six seconds hold twelve half-second notes, so each of the six pitches is played twice.
        const int frames = static_cast<int>(rate) * 6;
        const auto x = PitchBenchPlucks(rate, frames);
        // Built anew for each rate and set up before TimeSlices starts, so construction and rate
        // changes are not in the slice times.
        AudioEngine::VL2::MultiPDWrapper detector;
        detector.SetSampleRate(static_cast<float>(rate));
        PrintSlices("pitch detector", rate, TimeSlices(rate, frames, [&](int offset) {
                        detector.Analyse(x.data() + offset, kSlice);
                    }));

        AudioEngine::VL2::HarmonizerCore harmonizer;
        harmonizer.SetSampleRate(static_cast<float>(rate));
        // A reference, not a copy: the levels and intervals set below act on the harmonizer's own
        // engine, which must outlive the timed run.
        dsp::PitchShifterState& engine = harmonizer.Engine();
        engine.SetMix(1.0f);
        for (int v = 0; v < 3; ++v) {
            engine.SetVoiceLevel(v, 1.0f);
            // Gives the three voices different intervals: 2, -3 and 6 for v = 0, 1 and 2.
            engine.SetVoiceInterval(v, v == 1 ? -3 : 2 + 2 * v);
        }
        std::vector<float> outL(kSlice), outR(kSlice);
        PrintSlices("harmonizer (detector + 3 voices)", rate,
                    TimeSlices(rate, frames, [&](int offset) {
                        engine.MixPair(outL.data(), outR.data(), x.data() + offset,
                                       x.data() + offset, kSlice, x.data() + offset);
                    }));

        dsp::FDPolyPS shifter;
        shifter.SetSampleRate(static_cast<float>(rate));
        shifter.SetShift(7.0f);
        std::vector<float> out(kSlice);
        PrintSlices("polyphonic pitch shifter", rate, TimeSlices(rate, frames, [&](int offset) {
                        shifter.Process(out.data(), x.data() + offset, kSlice);
                    }));
    }
}

// Owns one uninitialised FFTW allocation. Copying is deleted because two owners would free the
// same pointer twice.
struct PitchBenchAligned {
    explicit PitchBenchAligned(std::size_t n)
        : p(static_cast<float*>(fftwf_malloc(sizeof(float) * n))) {}
    ~PitchBenchAligned() { fftwf_free(p); }
    PitchBenchAligned(const PitchBenchAligned&) = delete;
    PitchBenchAligned& operator=(const PitchBenchAligned&) = delete;
    float* p;
};

// Forward and backward in place, as the detector's analyzers run them.
void BM_EngineRealDft(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto source = PitchBenchNoise(static_cast<std::size_t>(n) * kInputs, 5);
    // A real transform of n points has n/2 + 1 complex bins, or n + 2 floats: 258 for n = 256. The
    // in-place result needs those two extra floats.
    PitchBenchAligned buffer(static_cast<std::size_t>(n) + 2);
    dsp::RealDft dft(n);
    int frame = 0;
    for (auto _ : state) {
        // The transforms overwrite their input, so the frame is copied in again each time. Both
        // benchmarks pay for this copy inside the timing, which pulls their ratio slightly towards
        // 1.
        std::memcpy(buffer.p, source.data() + static_cast<std::size_t>(frame) * n,
                    sizeof(float) * n);
        frame = (frame + 1) % kInputs;
        dft.Forward(buffer.p);
        dft.Backward(buffer.p);
        benchmark::DoNotOptimize(buffer.p);
        benchmark::ClobberMemory();
    }
}

// FFTW's own out-of-place r2c and c2r plans, unscaled.
void BM_FftwOutOfPlace(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto source = PitchBenchNoise(static_cast<std::size_t>(n) * kInputs, 5);
    PitchBenchAligned in(static_cast<std::size_t>(n)), bins(static_cast<std::size_t>(n) + 2);
    auto* spectrum = reinterpret_cast<fftwf_complex*>(bins.p);
    // FFTW_ESTIMATE chooses a plan without running trial transforms, so planning is quick and the
    // buffers need no contents yet.
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, in.p, spectrum, FFTW_ESTIMATE);
    // Executing this plan may destroy the spectrum, which is harmless here because the forward
    // plan rewrites it on every iteration. The result is n times the input, and the next copy
    // replaces it, so values never build up.
    fftwf_plan backward = fftwf_plan_dft_c2r_1d(n, spectrum, in.p, FFTW_ESTIMATE);
    int frame = 0;
    for (auto _ : state) {
        std::memcpy(in.p, source.data() + static_cast<std::size_t>(frame) * n, sizeof(float) * n);
        frame = (frame + 1) % kInputs;
        fftwf_execute(forward);
        fftwf_execute(backward);
        benchmark::DoNotOptimize(in.p);
        benchmark::ClobberMemory();
    }
    // Both plans refer to the aligned buffers, which are freed only when the function returns,
    // after the plans are gone.
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(backward);
}

}  // namespace

int main(int argc, char** argv) {
    const int sizes[] = {256, 512, 1024, 2048, 4096};
    for (int n : sizes) {
        // Arg(n) appends the size to the name, giving "dft/engine/256". The lookups after the run
        // build the same strings, so a renamed benchmark must be changed in both places.
        benchmark::RegisterBenchmark("dft/engine", BM_EngineRealDft)->Arg(n);
        benchmark::RegisterBenchmark("dft/fftw_out_of_place", BM_FftwOutOfPlace)->Arg(n);
    }
    benchmark::Initialize(&argc, argv);
    lm_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf(
        "\nReal DFT forward + backward, engine (in place, scaled) against FFTW out of place:\n");
    for (int n : sizes) {
        const double a = reporter.Nanos("dft/engine/" + std::to_string(n));
        const double b = reporter.Nanos("dft/fftw_out_of_place/" + std::to_string(n));
        // A row needs two positive times, so a size filtered out on the command line is skipped
        // and the ratio never divides by zero.
        if (a > 0 && b > 0)
            std::printf("  %5d points: %8.0f ns vs %8.0f ns, ratio %.2f\n", n, a, b, a / b);
    }
    // Not a registered benchmark, so it runs whatever filter was given, and only after the
    // transforms have finished.
    WorstSlices();
    benchmark::Shutdown();
    return 0;
}
