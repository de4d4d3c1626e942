// The stomp models at 48 kHz in 64-frame slices: processor time per sample, oversampling off and
// on, beside the closest guitarix-lv2 plug-in run through the bench's LV2 host in the same
// process on the same noise (target: ours at most 0.8x theirs, except the two circuit models
// with per-sample serial solvers: the tube screamer at most 1.5x, the dynacomp at most 2.0x); and
// the worst slice that carries a tube-screamer "Drive" change, as a share of the slice period.
// The drive and dynamics pairs also run on the guitar signal, each judged by its target there too.
//
// Like for like: the plug-ins have no oversampling switch and run at the host's rate, so the
// ratio compares our models with "Oversample" "Off"; the "on/theirs" column shows what the x4
// clipping stage costs against the same plug-in. The tube screamer runs at the plug-in's default
// drive (0.5). The dynacomp's counterpart is a feed-forward compressor, not a circuit model: its
// ratio measures our circuit against a cheaper algorithm, not the same one.
//
// The solver lookups: the tube screamer's clipping stage alone, the same recursion with its
// diode current found by the spline's bisection, by the magnitude-cell index with a walk, and by
// the packed lookup the model uses (all give the same values bit for bit), and, as the floor of
// the recursion's own arithmetic, with a straight line in place of the curve. A per-sample
// solver waits on its lookup every sample, so these times are latencies, not throughputs.
//
// For instruction counts that repeat from run to run (the machines are shared and noisy):
//   valgrind --tool=callgrind --toggle-collect='*RunFixedSlices*'
//       build/bench/sidebyside_stomps_bench --fixed-run 3000 TubeScreamer [guitar]
// (one command line) counts that many slices of our model, "Oversample" off, on the bench's
// noise or on the guitar signal, after the set-up and nothing else.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/BenchRatios.h"
#include "bench/GuitarSignal.h"
#include "bench/lv2/Lv2Host.h"
#include "engine/framework/SplineSegmentIndex.h"
#include "engine/models/stomps/BossOc2.h"
#include "engine/models/stomps/Crusher.h"
#include "engine/models/stomps/Dynacomp.h"
#include "engine/models/stomps/FuzzFace.h"
#include "engine/models/stomps/Overdrive.h"
#include "engine/models/stomps/TubeScreamer.h"
#include "engine/models/stomps/Wah.h"
#include "engine/module/ModuleRunner.h"

namespace {

using namespace AudioEngine;
using AudioEngine::VL2::Application::ModuleRunner;

constexpr float kStompRate = 48000.0f;
constexpr std::uint32_t kStompFrames = 64;
const std::string kStompGx = "http://guitarix.sourceforge.net/plugins/";

struct StompBench {
    const char* name;
    std::function<std::unique_ptr<Module>()> make;
    bool oversampled;
    std::string theirs;   // empty: no counterpart
    double target = 0.8;  // ours / theirs, oversampling off
    bool guitar = false;  // also judged on the guitar signal (the drive and dynamics pairs)
};

const std::vector<StompBench>& StompBenches() {
    static const std::vector<StompBench> benches = {
        {"Overdrive", [] { return std::make_unique<VL2::Overdrive>(); }, true,
         kStompGx + "gx_mxrdist_#_mxrdist_", 0.8, true},
        {"TubeScreamer",
         [] { return std::make_unique<VL2::TubeScreamer<VL2::TubeScreamerTraits>>(); }, true,
         kStompGx + "gxts9#ts9sim", 1.5, true},
        {"FuzzFace", [] { return std::make_unique<VL2::FuzzFace<VL2::FuzzFaceTraits<float>>>(); },
         true, kStompGx + "gx_fuzzface_#_fuzzface_", 0.8, true},
        {"Wah", [] { return std::make_unique<VL1::Wah<VL1::WahTraits>>(); }, false,
         kStompGx + "gx_colwah_#_colwah_"},
        {"Dynacomp", [] { return std::make_unique<VL2::Dynacomp>(); }, false,
         kStompGx + "gx_compressor#_compressor", 2.0, true},
        {"Crusher", [] { return std::make_unique<VL2::Crusher>(); }, false, ""},
        {"BossOC2", [] { return std::make_unique<VL2::BossOc2<VL2::BossOc2Traits>>(); }, false, ""},
    };
    return benches;
}

std::vector<float> StompNoise(std::size_t n) {
    std::vector<float> out(n);
    std::uint32_t seed = 17;
    for (float& x : out) {
        seed = seed * 1664525u + 1013904223u;
        x = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.6f;
    }
    return out;
}

void SetUpOurs(ModuleRunner& runner, const StompBench& bench, bool oversample) {
    runner.Set("Oversample", oversample ? 1.0f : 0.0f);
    runner.Set("Level", 1.0f);
    runner.Set("Oct1Level", 1.0f);
    if (std::string_view(bench.name) == "TubeScreamer") runner.Set("Drive", 0.5f);
}

// The bench's noise, or the guitar signal: a compressor's detectors and a clipper's diodes work
// differently on a plucked note's attack and decay than on steady noise.
std::vector<float> StompInput(bool guitar) {
    return guitar ? lm_bench::GuitarLike(kStompFrames, kStompRate) : StompNoise(64 * kStompFrames);
}

void Ours(benchmark::State& state, const StompBench& bench, bool oversample, bool guitar = false) {
    ModuleRunner runner(bench.make(), kStompRate);
    SetUpOurs(runner, bench, oversample);
    const std::vector<float> noise = StompInput(guitar);
    // The buffers found once, as the plug-in's are handed over: finding them by name each slice
    // is the runner's cost, not the model's, and the plug-ins' side pays nothing like it.
    float* in = runner.In("In");
    const float* out = runner.Out("Out");
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(noise.begin() + static_cast<std::ptrdiff_t>(at), kStompFrames, in);
        runner.Run(kStompFrames);
        benchmark::DoNotOptimize(out[0]);
        at = (at + kStompFrames) % noise.size();
    }
    state.SetItemsProcessed(state.iterations() * kStompFrames);
}

void Theirs(benchmark::State& state, const std::string& uri, bool guitar = false) {
    lmbench::Lv2Settings settings;
    settings.sampleRate = kStompRate;
    settings.maxBlockLength = kStompFrames;
    std::string error;
    auto plugin = lmbench::Lv2Plugin::Load(uri, settings, error);
    if (!plugin || plugin->AudioInputCount() != 1 || plugin->AudioOutputCount() != 1) {
        state.SkipWithError(plugin ? "not a mono plug-in" : error.c_str());
        for (auto _ : state) {}
        return;
    }
    const std::vector<float> noise = StompInput(guitar);
    std::vector<float> out(kStompFrames);
    std::size_t at = 0;
    for (auto _ : state) {
        const float* in[1] = {noise.data() + at};
        float* o[1] = {out.data()};
        plugin->Run(in, o, kStompFrames);
        benchmark::DoNotOptimize(out[0]);
        at = (at + kStompFrames) % noise.size();
    }
    state.SetItemsProcessed(state.iterations() * kStompFrames);
}

enum class StompLookup { kBisection, kSegmentIndex, kPacked, kStraightLine };

// The tube screamer's clipping stage at 48 kHz over noise of the level the bench's model feeds
// it, its diode current found the way asked.
void Lookup(benchmark::State& state, StompLookup how) {
    using VL2::TubeScreamerTraitsDetails::KAlgorithm;
    KAlgorithm stage;
    stage.Build(kStompRate, 0.5f);
    AudioMath::SplineSegmentIndex index(VL2::TubeScreamerTraitsDetails::kDiodeCells);
    index.Build(stage.spline);
    const std::vector<float> noise = StompNoise(64 * kStompFrames);
    std::vector<float> out(kStompFrames);
    std::size_t at = 0;
    const KMethodDetails::Discrete2& s = stage.discrete;
    KAlgorithm::State st;
    const float slope = stage.spline.GetRange().slopeMax;
    for (auto _ : state) {
        const float* in = noise.data() + at;
        if (how == StompLookup::kPacked) {
            stage.Run(in, out.data(), kStompFrames);
        } else {
            for (std::uint32_t k = 0; k < kStompFrames; ++k) {
                const float u = in[k], w = u + st.u1;
                const float t0 = (s.ad.m[0] * st.t.v[0] + s.ad.m[1] * st.t.v[1] + s.bd.v[0] * w) +
                                 stage.g.v[0] * st.i1;
                const float t1 = (s.ad.m[2] * st.t.v[0] + s.ad.m[3] * st.t.v[1] + s.bd.v[1] * w) +
                                 stage.g.v[1] * st.i1;
                float i = 0.0f;
                if (how == StompLookup::kBisection)
                    i = stage.spline.Evaluate(t1);
                else if (how == StompLookup::kSegmentIndex)
                    i = index.Evaluate(stage.spline, t1);
                else
                    i = t1 * slope;
                st.t.v[0] = (t0 + 1e-18f) - 1e-18f;
                st.t.v[1] = (t1 + 1e-18f) - 1e-18f;
                st.u1 = u;
                st.i1 = i;
                out[k] = u + (t1 + s.cd.v[1] * i);
            }
        }
        benchmark::DoNotOptimize(out[0]);
        at = (at + kStompFrames) % noise.size();
    }
    state.SetItemsProcessed(state.iterations() * kStompFrames);
}

// The slowest and the median of many slices that each begin with a new drive, in nanoseconds.
// The slowest also carries whatever preemption the shared machine adds.
std::pair<double, double> DriveChangeSlices() {
    ModuleRunner runner(std::make_unique<VL2::TubeScreamer<VL2::TubeScreamerTraits>>(), kStompRate);
    const std::vector<float> noise = StompNoise(kStompFrames);
    std::copy(noise.begin(), noise.end(), runner.In("In"));
    std::vector<double> times;
    for (int k = 0; k < 2000; ++k) {
        const auto start = std::chrono::steady_clock::now();
        runner.Set("Drive", static_cast<float>(k % 100) / 99.0f);
        runner.Run(kStompFrames);
        const auto stop = std::chrono::steady_clock::now();
        if (k >= 100)
            times.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times.back(), times[times.size() / 2]};
}

// Kept out of line, so that callgrind can count these slices alone. The hash of every output
// sample's bits shows whether a change left the output as it was.
[[gnu::noinline]] std::uint64_t RunFixedSlices(ModuleRunner& runner,
                                               const std::vector<float>& input, int slices) {
    float* in = runner.In("In");
    const float* out = runner.Out("Out");
    std::uint64_t hash = 14695981039346656037ull;
    std::size_t at = 0;
    for (int k = 0; k < slices; ++k) {
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), kStompFrames, in);
        runner.Run(kStompFrames);
        for (std::uint32_t j = 0; j < kStompFrames; ++j) {
            std::uint32_t bits;
            std::memcpy(&bits, out + j, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
        at = (at + kStompFrames) % input.size();
    }
    return hash;
}

int FixedRun(int slices, std::string_view model, bool guitar) {
    for (const StompBench& bench : StompBenches()) {
        if (model != bench.name) continue;
        ModuleRunner runner(bench.make(), kStompRate);
        SetUpOurs(runner, bench, false);
        const std::vector<float> input = StompInput(guitar);
        const std::uint64_t hash = RunFixedSlices(runner, input, slices);
        std::printf("%s, %d slices of %s, output hash %016llx\n", bench.name, slices,
                    guitar ? "the guitar signal" : "noise", static_cast<unsigned long long>(hash));
        return 0;
    }
    std::fprintf(stderr, "no stomp model named %.*s\n", static_cast<int>(model.size()),
                 model.data());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    for (int k = 1; k + 2 < argc; ++k)
        if (std::strcmp(argv[k], "--fixed-run") == 0) {
            const bool guitar = k + 3 < argc && std::strcmp(argv[k + 3], "guitar") == 0;
            return FixedRun(std::atoi(argv[k + 1]), argv[k + 2], guitar);
        }
    for (const StompBench& bench : StompBenches()) {
        benchmark::RegisterBenchmark((std::string("BM_Ours/") + bench.name + "/Off").c_str(),
                                     [&bench](benchmark::State& s) { Ours(s, bench, false); });
        if (bench.oversampled)
            benchmark::RegisterBenchmark((std::string("BM_Ours/") + bench.name + "/On").c_str(),
                                         [&bench](benchmark::State& s) { Ours(s, bench, true); });
        if (!bench.theirs.empty())
            benchmark::RegisterBenchmark(
                (std::string("BM_Theirs/") + bench.name).c_str(),
                [&bench](benchmark::State& s) { Theirs(s, bench.theirs); });
        if (bench.guitar && !bench.theirs.empty()) {
            benchmark::RegisterBenchmark(
                (std::string("BM_Ours/") + bench.name + "/Guitar").c_str(),
                [&bench](benchmark::State& s) { Ours(s, bench, false, true); });
            benchmark::RegisterBenchmark(
                (std::string("BM_Theirs/") + bench.name + "/Guitar").c_str(),
                [&bench](benchmark::State& s) { Theirs(s, bench.theirs, true); });
        }
    }
    const std::pair<const char*, StompLookup> lookups[] = {
        {"Bisection", StompLookup::kBisection},
        {"SegmentIndex", StompLookup::kSegmentIndex},
        {"Packed", StompLookup::kPacked},
        {"StraightLine", StompLookup::kStraightLine}};
    for (const auto& [name, how] : lookups)
        benchmark::RegisterBenchmark((std::string("BM_Lookup/") + name).c_str(),
                                     [how = how](benchmark::State& s) { Lookup(s, how); });
    benchmark::Initialize(&argc, argv);
    lm_bench::RatioReporter reporter(lm_bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto perSample = [&](const std::string& name) {
        const double t = reporter.Nanos(name);
        return t < 0 ? -1.0 : t / kStompFrames;
    };
    std::printf("\nStomps at 48 kHz, 64-frame slices, CPU ns per sample\n");
    std::printf("%-14s %9s %9s %9s %8s %8s\n", "model", "off", "on", "guitarix", "ratio",
                "on/theirs");
    for (const StompBench& bench : StompBenches()) {
        const std::string base = std::string("BM_Ours/") + bench.name;
        const double off = perSample(base + "/Off"), on = perSample(base + "/On");
        const double theirs = perSample(std::string("BM_Theirs/") + bench.name);
        std::printf("%-14s %9.2f %9.2f %9.2f %8.2f %8.2f\n", bench.name, off, on, theirs,
                    theirs > 0 && off > 0 ? off / theirs : 0.0,
                    theirs > 0 && on > 0 ? on / theirs : 0.0);
    }
    // Each judged figure on a line of its own with its own target, for the bench table.
    std::printf("\n");
    for (const StompBench& bench : StompBenches()) {
        const double off = perSample(std::string("BM_Ours/") + bench.name + "/Off");
        const double theirs = perSample(std::string("BM_Theirs/") + bench.name);
        if (theirs > 0 && off > 0)
            std::printf("ratio: stomp %s, ours / guitarix = %.2f (target <= %.1f)\n", bench.name,
                        off / theirs, bench.target);
        const double oursGuitar = perSample(std::string("BM_Ours/") + bench.name + "/Guitar");
        const double theirsGuitar = perSample(std::string("BM_Theirs/") + bench.name + "/Guitar");
        if (oursGuitar > 0 && theirsGuitar > 0)
            std::printf(
                "ratio: stomp %s on the guitar signal, ours / guitarix = %.2f (target <= %.1f)\n",
                bench.name, oursGuitar / theirsGuitar, bench.target);
    }
    std::printf("\nTube screamer clipping stage alone, ns per sample:");
    for (const auto& [name, how] : lookups)
        std::printf(" %s %.2f", name, perSample(std::string("BM_Lookup/") + name));
    std::printf("\n");
    const auto [worst, median] = DriveChangeSlices();
    const double period = 1e9 * kStompFrames / kStompRate;
    std::printf(
        "\nTube screamer, slices with a Drive change (slice period %.0f ns): worst %.0f ns "
        "(%.1f%%), median %.0f ns (%.1f%%)\n",
        period, worst, 100.0 * worst / period, median, 100.0 * median / period);
    benchmark::Shutdown();
    return 0;
}
