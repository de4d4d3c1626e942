// One 64-frame period of our amp at 48 kHz: through the host bay's process call (what the effect
// chain runs) against processReplacing called directly on the same instance and buffers. Then the
// bay inside a running graph (source, amp, driver): the period with the amp on less the period
// with it off (passing through) is what hosting the amp costs there, against the direct call.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/effects/tests/EffectRig.h"
#include "audio/vsthost/DVstHostBay.h"
#include "bench/BenchRatios.h"
#include "dsp/TBuffer.h"

using namespace quillfen;

namespace {

constexpr uint32_t kVstBenchFrames = 64;
constexpr float kVstBenchRate = 48000.0f;
constexpr double kVstBenchTarget = 1.05;
constexpr int kVstBenchRepetitions = 15;

// The bay with our amp loaded and started, a guitar-like signal and the period's buffers.
struct VstBenchHost {
    VstBenchHost() : folder(std::filesystem::temp_directory_path() / "lm_vsthost_bench") {
        std::filesystem::create_directories(folder);
        bay = std::make_unique<DVstHostBay>("AMP", folder.string() + "/");
        loaded = bay->LoadVstPlugin(EMBERAMP_SO);
        if (loaded) bay->EffectInit(kVstBenchFrames, kVstBenchRate, nullptr);
        signal.resize(48000);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 0.3f * std::exp(-float(i % 12000) / 3000.0f) * std::sin(0.0515f * float(i));
        for (int c = 0; c < 2; ++c) {
            in[c] = TDSP::CreateTBuffer(kVstBenchFrames, kVstBenchRate, "in");
            out[c] = TDSP::CreateTBuffer(kVstBenchFrames, kVstBenchRate, "out");
        }
    }
    ~VstBenchHost() {
        bay.reset();
        std::filesystem::remove_all(folder);
    }
    // The next period's input, the same work for both ways of calling.
    void Feed() {
        for (int c = 0; c < 2; ++c) in[c]->Copy(signal.data() + position, kVstBenchFrames);
        position = (position + kVstBenchFrames) % (signal.size() - kVstBenchFrames);
    }
    std::filesystem::path folder;
    std::unique_ptr<DVstHostBay> bay;
    bool loaded = false;
    std::vector<float> signal;
    size_t position = 0;
    std::unique_ptr<TDSP::TBuffer> in[2], out[2];
};

VstBenchHost& VstBench() {
    static VstBenchHost host;
    return host;
}

void ThroughTheBay(benchmark::State& state) {
    VstBenchHost& host = VstBench();
    if (!host.loaded) {
        state.SkipWithError("Emberamp.so did not load");
        return;
    }
    TDSP::TBuffer* ins[2] = {host.in[0].get(), host.in[1].get()};
    TDSP::TBuffer* outs[2] = {host.out[0].get(), host.out[1].get()};
    for (auto _ : state) {
        host.Feed();
        host.bay->EffectProcess(ins, outs, nullptr, 0, 0, kVstBenchFrames, 0);
        benchmark::DoNotOptimize(host.out[0]->Data()[0]);
    }
}

void Direct(benchmark::State& state) {
    VstBenchHost& host = VstBench();
    if (!host.loaded) {
        state.SkipWithError("Emberamp.so did not load");
        return;
    }
    Vst::AEffect* effect = host.bay->Effect();
    float* ins[2] = {host.in[0]->Data(), host.in[1]->Data()};
    float* outs[2] = {host.out[0]->Data(), host.out[1]->Data()};
    for (auto _ : state) {
        host.Feed();
        effect->processReplacing(effect, ins, outs, Vst::Int32(kVstBenchFrames));
        benchmark::DoNotOptimize(host.out[0]->Data()[0]);
    }
}

// The same amp in a graph the test driver runs by hand; the source replays the signal for ever.
struct VstBenchGraph {
    VstBenchGraph() : folder(std::filesystem::temp_directory_path() / "lm_vsthost_bench_graph") {
        std::filesystem::create_directories(folder);
        bay = std::make_unique<DVstHostBay>("AMP", folder.string() + "/");
        loaded = bay->LoadVstPlugin(EMBERAMP_SO);
        rig = std::make_unique<test::EffectRig>(*bay, int(kVstBenchFrames), kVstBenchRate, false);
        std::vector<float> signal(48000);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 0.3f * std::exp(-float(i % 12000) / 3000.0f) * std::sin(0.0515f * float(i));
        rig->source.signal[0] = rig->source.signal[1] = signal;
    }
    ~VstBenchGraph() {
        rig.reset();
        bay.reset();
        std::filesystem::remove_all(folder);
    }
    // Switches the amp and waits until the graph runs it so.
    bool Switch(bool on) {
        bay->SetOff(!on);
        return rig->PeriodsUntil([&] { return bay->IsOff() != on && bay->IsActive() == on; });
    }
    void Period() {
        if (rig->source.position + kVstBenchFrames > rig->source.signal[0].size())
            rig->source.position = 0;
        rig->driver.ProcessBuffer();
    }
    std::filesystem::path folder;
    std::unique_ptr<DVstHostBay> bay;
    std::unique_ptr<test::EffectRig> rig;
    bool loaded = false;
};

VstBenchGraph& VstGraph() {
    static VstBenchGraph graph;
    return graph;
}

void GraphPeriod(benchmark::State& state, bool on) {
    VstBenchGraph& graph = VstGraph();
    if (!graph.loaded || !graph.Switch(on)) {
        state.SkipWithError("the amp did not switch");
        return;
    }
    for (auto _ : state) {
        graph.Period();
        benchmark::DoNotOptimize(graph.rig->driver.Left()->InputFrameCount());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The subjects differ by a few per cent on a shared, noisy machine: their repetitions are
    // interleaved at random, so a busy moment falls on each alike (a flag given later wins).
    std::vector<char*> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    // Medians of repeated runs: a noisy moment weighs on one run, not on the ratio.
    benchmark::RegisterBenchmark("period/bay", ThroughTheBay)
        ->Repetitions(kVstBenchRepetitions)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("period/direct", Direct)
        ->Repetitions(kVstBenchRepetitions)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("graph/amp-on", GraphPeriod, true)
        ->Repetitions(kVstBenchRepetitions)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("graph/amp-off", GraphPeriod, false)
        ->Repetitions(kVstBenchRepetitions)
        ->ReportAggregatesOnly(true);
    lm_bench::RatioReporter reporter(lm_bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Names carry the repetitions ("period/bay/repeats:15").
    const auto byPrefix = [&](const std::string& prefix) {
        auto it = reporter.times.lower_bound(prefix);
        return it != reporter.times.end() && it->first.rfind(prefix, 0) == 0 ? it
                                                                             : reporter.times.end();
    };
    const auto bay = byPrefix("period/bay");
    const auto direct = byPrefix("period/direct");
    const auto on = byPrefix("graph/amp-on");
    const auto off = byPrefix("graph/amp-off");
    const auto end = reporter.times.end();
    std::printf("\nOne %u-frame period of Emberamp at %.0f Hz (CPU ns)\n", kVstBenchFrames,
                kVstBenchRate);
    if (bay == end || direct == end) {
        std::printf("  (not measured)\n");
    } else {
        const double ratio = bay->second / direct->second;
        std::printf("  %-36s %10.1f\n  %-36s %10.1f\n  ratio %.3f (target <= %.2f) %s\n",
                    "through the host bay", bay->second, "processReplacing direct", direct->second,
                    ratio, kVstBenchTarget, ratio <= kVstBenchTarget ? "" : "missed");
        if (on != end && off != end) {
            const double hosted = on->second - off->second;
            const double graphRatio = hosted / direct->second;
            std::printf(
                "  %-36s %10.1f\n  %-36s %10.1f\n  in the graph: (on - off) / direct %.3f "
                "(target <= %.2f) %s\n",
                "graph period, amp on", on->second, "graph period, amp off (through)", off->second,
                graphRatio, kVstBenchTarget, graphRatio <= kVstBenchTarget ? "" : "missed");
        }
    }
    benchmark::Shutdown();
    return 0;
}
