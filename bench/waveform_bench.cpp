// The waveform overview's analysis of a five-minute stereo layer (16-bit and float files), timed
// from the start of the analysis thread to its end; the ratio printed is the layer's duration
// over that time (target: at least 200 times real time).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/riffs/DAudioFileAnalysisLooper.h"
#include "bench/BenchRatios.h"

using namespace quillfen;

namespace {

constexpr double kRate = 44100.0;
// 44100 * 300 gives 13,230,000 frames, each written as two samples.
constexpr int64_t kFrames = int64_t(kRate) * 300;  // five minutes

std::string gFolder;
double gRatio[2] = {0.0, 0.0};

// A guitar-like layer: a decaying plucked tone every half second, over a little noise.
template <class Sample>
void WriteLayer(const std::string& path, double scale) {
    std::ofstream out(path, std::ios::binary);
    std::vector<Sample> chunk;
    const int64_t chunkFrames = 44100;
    // The fixed seed gives the same noise for every file, so runs stay comparable.
    unsigned noise = 12345;
    for (int64_t start = 0; start < kFrames; start += chunkFrames) {
        chunk.clear();
        for (int64_t i = start; i < std::min(start + chunkFrames, kFrames); ++i) {
            // The tone restarts every 22050 frames. At 196 Hz half a second is exactly 98 cycles,
            // so the sine meets each restart at a zero crossing.
            const double t = double(i % 22050) / kRate;
            noise = noise * 1664525u + 1013904223u;
            // The upper 24 bits of the noise become a value in [0, 1), so the noise stays within
            // 0.0005 either way. With the tone's 0.6 the peak is below 0.601, under 19,700 at a
            // scale of 32767, which fits int16_t.
            const double v = 0.6 * std::exp(-4.0 * t) * std::sin(2.0 * M_PI * 196.0 * t) +
                             1e-3 * (double(noise >> 8) / double(1u << 24) - 0.5);
            chunk.push_back(Sample(v * scale));
            chunk.push_back(Sample(0.8 * v * scale));
        }
        out.write(reinterpret_cast<const char*>(chunk.data()),
                  std::streamsize(chunk.size() * sizeof(Sample)));
    }
}

void Analyse(benchmark::State& state) {
    const bool isFloat = state.range(0) != 0;
    const std::string path = gFolder + (isFloat ? "/layer.psf" : "/layer.psi");
    // The layer is written before the timed loop, and a repeated run with the same argument reuses
    // it.
    if (!std::filesystem::exists(path)) {
        if (isFloat)
            WriteLayer<float>(path, 1.0);
        else
            WriteLayer<int16_t>(path, 32767.0);
    }
    size_t levels = 0;
    for (auto _ : state) {
        DAudioFileAnalysisLooper analysis(DString(path), 256, 0);
        const auto start = std::chrono::steady_clock::now();
        // Construction stays outside the measured time. The polling can add about one sleep of 100
        // microseconds, little against the 1.5 s that the target allows for 300 s of sound.
        analysis.Run();
        while (!analysis.IsFinished()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // UseManualTime takes the duration from this call, so each iteration has to make it.
        state.SetIterationTime(seconds);
        levels = analysis.LevelCount();
    }
    state.counters["levels"] = double(levels);
}

BENCHMARK(Analyse)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The folder must be set before the benchmarks run, because Analyse builds its paths from it.
    gFolder = (std::filesystem::temp_directory_path() /
               ("lm-waveform-bench-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
                  .string();
    std::filesystem::create_directories(gFolder);
    lm_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The index is the benchmark's argument, 0 for 16-bit and 1 for float. A benchmark without a
    // positive time keeps ratio 0 and is not printed.
    for (int i = 0; i < 2; ++i)
        if (const double nanos = reporter.Nanos("Analyse/" + std::to_string(i)); nanos > 0)
            gRatio[i] = double(kFrames) / kRate / (nanos * 1e-9);
    benchmark::Shutdown();
    std::error_code error;
    std::filesystem::remove_all(gFolder, error);
    const char* names[2] = {"16-bit (.psi)", "float (.psf)"};
    for (int i = 0; i < 2; ++i)
        if (gRatio[i] > 0)
            std::printf(
                "ratio: waveform analysis of a 5-minute stereo %s layer, real time / analysis "
                "time = %.0f (target >= 200)\n",
                names[i], gRatio[i]);
    return 0;
}
