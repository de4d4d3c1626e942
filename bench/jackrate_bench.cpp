// The JACK layer at a server rate other than the program's 44100 Hz:
//   one server period of the rate bridge (stereo in, stereo out: both resamplers and the host's
//   blocks in between, the host copying its input) at 64 frames and 96 kHz
//   vs the period's own length, 0.667 ms (target: at most 5 %); 48 kHz and longer periods too.
// And the metronome of a two-bar riff at 120 BPM played through the JACK driver on a dummy server
// at 48 kHz for LM_JACK_TIMING_SECONDS (default 600) seconds, measured on the server's port:
//   every interval between clicks within one program sample of 0.5 s (no drift), every second
//   accent 4 s after the one before; a late server cycle (the dummy server has no real-time
//   priority) moves the clicks after it by whole periods, and is counted apart.
// The figures are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "audio/riffs/tests/JackMetronomeRig.h"
#include "bench/BenchRatios.h"
#include "platform/asio/AsioRateBridge.h"

using namespace quillfen;

namespace {

// A late server cycle moves every later click by whole server periods; the intervals between
// clicks tell the two apart: on the grid, off by whole periods (late cycles), or off otherwise.
struct Timing {
    double seconds = 0;
    size_t clicks = 0;
    size_t onGrid = 0, latePeriods = 0, otherwise = 0;
    double meanError = 0;     // server samples per interval, over those on the grid
    double worstOnGrid = -1;  // server samples
    size_t loops = 0, loopsOnGrid = 0;
    int xruns = 0;
    std::string why;
};
Timing gTiming;

void BridgePeriod(benchmark::State& state) {
    const auto rate = unsigned(state.range(0));
    const long period = long(state.range(1));
    const long block = asio::AsioRateBridge::HostBlockFor(rate, 44100, period, 32);
    asio::AsioRateBridge bridge;
    if (!bridge.Setup(rate, 44100, period, block, 2, 2)) {
        state.SkipWithError("no resampler for the rates");
        return;
    }
    const auto frames = static_cast<size_t>(period), blockFrames = static_cast<size_t>(block);
    std::vector<float> in0(frames), in1(frames), out0(frames), out1(frames), host0(blockFrames),
        host1(blockFrames);
    for (long i = 0; i < period; ++i) {
        in0[size_t(i)] = 0.5f * std::sin(0.01f * float(i));
        in1[size_t(i)] = -in0[size_t(i)];
    }
    const float* in[2] = {in0.data(), in1.data()};
    float* out[2] = {out0.data(), out1.data()};
    float* hostIn[2] = {host0.data(), host1.data()};
    const float* hostOut[2] = {host0.data(), host1.data()};
    for (auto _ : state) {
        bridge.PushInput(period, in);
        while (bridge.HostBlockReady()) {
            bridge.TakeHostBlock(hostIn);
            bridge.GiveHostBlock(hostOut);
        }
        bridge.PullOutput(period, out);
        benchmark::DoNotOptimize(out0[0]);
    }
    if (bridge.Underruns() != 0) state.SkipWithError("the bridge ran dry");
}
BENCHMARK(BridgePeriod)
    ->Args({96000, 64})
    ->Args({48000, 64})
    ->Args({48000, 256})
    ->Args({96000, 512})
    ->Unit(benchmark::kMicrosecond);

void MetronomeOnJack(benchmark::State& state) {
    const char* text = std::getenv("LM_JACK_TIMING_SECONDS");
    const double seconds = text ? std::max(5.0, std::atof(text)) : 600.0;
    for (auto _ : state) {
        test::JackMetronomeRig rig(48000, 1024);
        if (!rig.Ready()) {
            gTiming.why = rig.Why();
            state.SkipWithError(gTiming.why.c_str());
            return;
        }
        std::vector<float> left;
        gTiming.xruns = rig.Record(seconds, left, 1);
        if (gTiming.xruns < 0) {
            gTiming.why = rig.Why();
            state.SkipWithError(gTiming.why.c_str());
            return;
        }
        const double rate = rig.Rate();
        const float loudest = *std::max_element(left.begin(), left.end());
        std::vector<double> clicks, accents;
        for (const test::Onset& onset : test::Onsets(left, 0.5f * loudest, size_t(0.1 * rate))) {
            clicks.push_back(onset.at);
            if (onset.peak > 0.75f * loudest) accents.push_back(onset.at);
        }
        gTiming.seconds = seconds;
        gTiming.clicks = clicks.size();
        const double grid = rate / 44100.0 + 0.05, beat = 0.5 * rate, period = 1024.0;
        double errorSum = 0;
        gTiming.worstOnGrid = 0;
        for (size_t k = 1; k < clicks.size(); ++k) {
            const double error = clicks[k] - clicks[k - 1] - beat;
            const double periods = std::round(error / period);
            if (std::abs(error) <= grid) {
                ++gTiming.onGrid;
                errorSum += error;
                gTiming.worstOnGrid = std::max(gTiming.worstOnGrid, std::abs(error));
            } else if (periods != 0 && std::abs(error - periods * period) <= grid) {
                ++gTiming.latePeriods;
            } else {
                ++gTiming.otherwise;
            }
        }
        gTiming.meanError = gTiming.onGrid ? errorSum / double(gTiming.onGrid) : 0;
        for (size_t k = 2; k < accents.size(); ++k, ++gTiming.loops)
            gTiming.loopsOnGrid += std::abs(accents[k] - accents[k - 2] - 4.0 * rate) <= grid;
    }
}
BENCHMARK(MetronomeOnJack)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    lm_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const struct {
        int rate, period;
    } periods[] = {{96000, 64}, {48000, 64}, {48000, 256}, {96000, 512}};
    for (const auto& p : periods) {
        const double nanos = reporter.Nanos("BridgePeriod/" + std::to_string(p.rate) + "/" +
                                            std::to_string(p.period));
        if (nanos <= 0) continue;
        const double share = nanos * 1e-9 / (double(p.period) / double(p.rate));
        std::printf(
            "rate bridge, stereo both ways, %d frames at %d Hz: %.2f us, %.2f %% of the "
            "period%s\n",
            p.period, p.rate, nanos * 1e-3, 100.0 * share,
            p.rate == 96000 && p.period == 64 ? " (target <= 5 %)" : "");
    }
    if (gTiming.clicks > 0)
        std::printf(
            "metronome on a 48 kHz JACK server, %.0f s: %zu clicks; of the intervals %zu within "
            "one program sample (1.088) of 24000 samples (worst %.3f, mean %+.5f: drift over the "
            "run %+.2f samples), %zu off by whole server periods (%d late server cycles), %zu "
            "otherwise; two-bar loops of 4 s: %zu of %zu\n",
            gTiming.seconds, gTiming.clicks, gTiming.onGrid, gTiming.worstOnGrid, gTiming.meanError,
            gTiming.meanError * double(gTiming.onGrid), gTiming.latePeriods, gTiming.xruns,
            gTiming.otherwise, gTiming.loopsOnGrid, gTiming.loops);
    else if (!gTiming.why.empty())
        std::printf("metronome on JACK: not measured (%s)\n", gTiming.why.c_str());
    return 0;
}
