// One audio period of the bay graph against its reference, measured in the same run:
//   root bay, driver bay and a stereo mixer with 10 stereo channels at 256 frames
//   vs the same mix as a plain loop over the same buffers (target: ≤ 1.5× its time).
// The ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "audio/graph/tests/MixerGraphRig.h"

using namespace quillfen;

namespace {

constexpr int kFrames = 256;
std::map<std::string, double> gTimes;

void GraphPeriod(benchmark::State& state) {
    test::MixerGraphRig rig(kFrames);
    for (auto _ : state) {
        rig.driver.ProcessBuffer();
        benchmark::DoNotOptimize(rig.mixer.MixLeft()->Buffer()->Data()[0]);
    }
}

// What the period computes, written directly: per channel the gain curve times the inputs added
// to the mix, then the master gain and the two meters.
void PlainMix(benchmark::State& state) {
    const int channels = test::MixerGraphRig::kChannels;
    std::vector<std::vector<float>> inputs(size_t(2 * channels), std::vector<float>(kFrames));
    for (size_t c = 0; c < inputs.size(); ++c)
        for (int i = 0; i < kFrames; ++i) inputs[c][size_t(i)] = 0.01f * float(c + 1) * float(i % 7);
    std::vector<float> gain(kFrames, 1.0f), master(kFrames, 1.0f), chL(kFrames), chR(kFrames), mixL(kFrames),
        mixR(kFrames);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) mixL[size_t(i)] = mixR[size_t(i)] = 0.0f;
        for (int c = 0; c < channels; ++c) {
            const float* l = inputs[size_t(2 * c)].data();
            const float* r = inputs[size_t(2 * c + 1)].data();
            for (int i = 0; i < kFrames; ++i) {
                chL[size_t(i)] = l[i] * gain[size_t(i)];
                chR[size_t(i)] = r[i] * gain[size_t(i)];
            }
            for (int i = 0; i < kFrames; ++i) {
                mixL[size_t(i)] += chL[size_t(i)];
                mixR[size_t(i)] += chR[size_t(i)];
            }
        }
        float peakL = 0.0f, peakR = 0.0f;
        for (int i = 0; i < kFrames; ++i) {
            mixL[size_t(i)] *= master[size_t(i)];
            mixR[size_t(i)] *= master[size_t(i)];
            peakL = std::max(peakL, std::fabs(mixL[size_t(i)]));
            peakR = std::max(peakR, std::fabs(mixR[size_t(i)]));
        }
        benchmark::DoNotOptimize(peakL);
        benchmark::DoNotOptimize(peakR);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(GraphPeriod);
BENCHMARK(PlainMix);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) gTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (gTimes.count("GraphPeriod") && gTimes.count("PlainMix") && gTimes["PlainMix"] > 0) {
        double ratio = gTimes["GraphPeriod"] / gTimes["PlainMix"];
        std::printf("\nmixer period, 10 stereo channels, %d frames: graph / plain loop = %.2f (target <= 1.5)\n",
                    kFrames, ratio);
    }
    return 0;
}
