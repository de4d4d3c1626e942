// The amp engine's time-based effects at 48 kHz in 64-frame slices, each beside its closest
// guitarix-lv2 counterpart run through the bench's LV2 host in the same process on the same
// guitar-like signal (mono against mono, stereo against stereo); the table at the end gives ours
// / theirs per frame against the target of 0.8. Then the set-up of a full two-chain engine (two
// stomp arrays and two racks, every model of every slot built) at 44.1 and 96 kHz.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchRatios.h"
#include "bench/lv2/Lv2Host.h"
#include "engine/models/postfx/ChorusCE1Rack.h"
#include "engine/models/postfx/ChorusRack.h"
#include "engine/models/postfx/PostFxSet.h"
#include "engine/models/postfx/RackDelays.h"
#include "engine/models/stomps/ChorusCE1.h"
#include "engine/models/stomps/MemoryMan.h"
#include "engine/models/stomps/StompSet.h"
#include "engine/models/stomps/Tremolo.h"
#include "engine/module/ModuleRunner.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2::Application;

// Measures each effect as a pair of registered benchmarks and prints a table from what the
// reporter collected. TimeFxCases ties a module factory and its settings to the URI of the plugin
// it is compared with; main turns each entry into an "/ours" and a "/theirs" benchmark, and both
// step through the one signal held by TimeFxSignal in the same way. Results are fetched by
// benchmark name, so the names given at registration and those in the final lookups have to agree.
constexpr float kTimeFxRate = 48000.0f;
constexpr double kTimeFxTarget = 0.8;
const std::string kTimeFxGx = "http://guitarix.sourceforge.net/plugins/";

// Plucked notes with a few harmonics, a new one every quarter second, the right a fifth higher.
std::vector<float> TimeFxStrum(float interval) {
    const auto frames = static_cast<std::size_t>(kTimeFxRate * 4);
    std::vector<float> x(frames, 0.0f);
    // At 48 kHz 12000 samples are the quarter second between notes, so the four seconds (192000
    // frames) hold 16 notes.
    for (std::size_t start = 0, note = 0; start < frames; start += 12000, ++note) {
        // Steps of seven semitones folded into two octaves: notes 0 to 4 lie 0, 7, 14, 21 and 4
        // semitones above the base, so note 1 of the left channel is 82.41 * 2^(7/12), about 123.5
        // Hz.
        const float f0 =
            82.41f * interval * std::pow(2.0f, static_cast<float>((note * 7) % 24) / 12);
        // A note rings for up to one second, four times the note spacing, so as many as four
        // overlap; that is why samples are added to x and not assigned. At the cut the envelope is
        // down to exp(-4), about 0.018.
        for (std::size_t i = start; i < frames && i < start + 48000; ++i) {
            const float t = static_cast<float>(i - start) / kTimeFxRate;
            float v = 0.0f;
            for (int k = 1; k <= 6; ++k)
                v += std::sin(6.2831853f * f0 * static_cast<float>(k) * t) / k;
            x[i] += 0.4f * std::exp(-4.0f * t) * v;
        }
    }
    return x;
}

// Both channels are synthesised together on the first call and then kept, so later calls only hand
// out a reference. Channel 0 is the left, any other number the right.
const std::vector<float>& TimeFxSignal(int channel) {
    static const std::vector<float> left = TimeFxStrum(1.0f), right = TimeFxStrum(1.5f);
    return channel == 0 ? left : right;
}

struct TimeFxCase {
    const char* name;
    // A factory and not a module, because the library may call a benchmark function several times
    // while it settles the iteration count, and each call needs a fresh instance.
    std::function<std::unique_ptr<Module>()> make;
    // Applied to our module only, in this order; the counterpart is given nothing but the sample
    // rate.
    std::vector<std::pair<const char*, float>> settings;
    // Selects the port names in TimeFxOurs: InL, InR and OutL when true, In and Out when false. It
    // must match the module that make builds.
    bool stereo;
    std::string theirs;
};

template <class T>
std::function<std::unique_ptr<Module>()> TimeFxMake() {
    return [] { return std::make_unique<T>(); };
}
// The two wrappers differ in their ports: the cases below use TimeFxStomp with stereo false and
// TimeFxRack with stereo true.
template <class T>
using TimeFxStomp = ModuleArrayElement<ModuleVL2<T>>;
template <class T>
using TimeFxRack = ModuleArrayElement<PostFxVL2<T, 15>>;

// The chorus and ce1 entries share one counterpart, which is therefore measured once under each
// name.
std::vector<TimeFxCase> TimeFxCases() {
    return {
        {"delay2000",
         TimeFxMake<TimeFxStomp<VL2::Delay<VL2::DelayTraitsBase<2000>>>>(),
         {{"Delay", 2000}, {"Feedback", 0.5f}, {"Level", 0.5f}},
         false,
         kTimeFxGx + "gx_digital_delay_#_digital_delay_"},
        {"lcr",
         TimeFxMake<TimeFxRack<VL2::DelayFx>>(),
         {{"Mode", 4}, {"Delay", 500}, {"Feedback", 0.5f}, {"Level", 0.5f}},
         true,
         kTimeFxGx + "gx_digital_delay_st_#_digital_delay_st_"},
        {"chorus",
         TimeFxMake<TimeFxRack<VL2::ChorusFx>>(),
         {{"Rate", 2}},
         true,
         kTimeFxGx + "gx_chorus_stereo#_chorus_stereo"},
        {"ce1",
         TimeFxMake<TimeFxRack<VL2::ChorusCE1Fx>>(),
         {{"AuralMode", 1}},
         true,
         kTimeFxGx + "gx_chorus_stereo#_chorus_stereo"},
        {"flanger",
         TimeFxMake<TimeFxStomp<VL2::Flanger<VL2::FlangerTraits>>>(),
         {{"Feedback", 0.5f}},
         false,
         kTimeFxGx + "gx_flanger#_flanger"},
        {"tremolo",
         TimeFxMake<TimeFxStomp<VL2::Tremolo<VL2::TremoloTraits>>>(),
         {},
         false,
         kTimeFxGx + "gx_tremolo#_tremolo"},
        {"memoryman",
         TimeFxMake<TimeFxStomp<VL2::MemoryMan<VL2::MemoryManTraits>>>(),
         {{"Depth", 0.5f}},
         false,
         kTimeFxGx + "gxtubedelay#tubedelay"},
    };
}

void TimeFxOurs(benchmark::State& state, const TimeFxCase& c) {
    // Construction and settings stay ahead of the loop, so only feeding and running the slice is
    // timed.
    ModuleRunner runner(c.make(), kTimeFxRate);
    for (const auto& [name, value] : c.settings) runner.Set(name, value);
    const std::vector<std::string> inputs =
        c.stereo ? std::vector<std::string>{"InL", "InR"} : std::vector<std::string>{"In"};
    const std::string output = c.stereo ? "OutL" : "Out";
    const std::size_t frames = TimeFxSignal(0).size();
    std::size_t at = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < inputs.size(); ++i)
            std::copy_n(TimeFxSignal(static_cast<int>(i)).data() + at, 64, runner.In(inputs[i]));
        runner.Run(64);
        benchmark::DoNotOptimize(runner.Out(output));
        // The next slice would end at at + 128, so the position wraps once that reaches the end:
        // with 192000 frames the last slice read starts at 191872, and the copy never runs past
        // the signal.
        at = at + 128 >= frames ? 0 : at + 64;
    }
    // Counts frames, not slices, so the items-per-second column reads as frames per second.
    state.SetItemsProcessed(state.iterations() * 64);
}

void TimeFxTheirs(benchmark::State& state, const std::string& uri) {
    lmbench::Lv2Settings settings;
    settings.sampleRate = kTimeFxRate;
    std::string error;
    std::unique_ptr<lmbench::Lv2Plugin> plugin = lmbench::Lv2Plugin::Load(uri, settings, error);
    if (!plugin) {
        // Once the run is marked as skipped the loop below has no iterations, and the function
        // leaves before plugin is used.
        state.SkipWithError(error.c_str());
        for (auto _ : state) {}
        return;
    }
    const uint32_t channels = plugin->AudioInputCount();
    // Two channels of input and output are passed whatever the plugin's layout, so a mono plugin
    // gets the same arrays as a stereo one.
    std::vector<float> out[2] = {std::vector<float>(64), std::vector<float>(64)};
    const std::size_t frames = TimeFxSignal(0).size();
    std::size_t at = 0;
    for (auto _ : state) {
        const float* in[2] = {TimeFxSignal(0).data() + at, TimeFxSignal(1).data() + at};
        float* o[2] = {out[0].data(), out[1].data()};
        plugin->Run(in, o, 64);
        benchmark::DoNotOptimize(out[0].data());
        at = at + 128 >= frames ? 0 : at + 64;
    }
    state.SetItemsProcessed(state.iterations() * 64);
    // Shows the plugin's audio input count beside its time, so the mono or stereo pairing can be
    // checked in the output.
    state.counters["channels"] = channels;
}

// Two chains' stomp arrays and racks, every model of every slot built and its memory made; the
// heap they hold (delay lines are most of it) is reported as a counter.
void TimeFxSetup(benchmark::State& state) {
    const auto rate = static_cast<float>(state.range(0));
    double bytes = 0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        // Declared inside the loop, so every iteration builds all four runners from nothing, and
        // their destruction at the end of the body is timed too.
        std::vector<std::unique_ptr<ModuleRunner>> chains;
        for (int chain = 0; chain < 2; ++chain) {
            chains.push_back(std::make_unique<ModuleRunner>(std::make_unique<StompArray>(), rate));
            chains.push_back(std::make_unique<ModuleRunner>(std::make_unique<PostFxRack>(), rate));
        }
        bytes = static_cast<double>(mallinfo2().uordblks - before);
        benchmark::DoNotOptimize(chains.data());
    }
    state.counters["heap_MB"] = bytes / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Synthesises both channels before any benchmark starts.
    TimeFxSignal(0);
    const std::vector<TimeFxCase> cases = TimeFxCases();
    for (const TimeFxCase& c : cases) {
        // The lambda holds its own copy of the case. Process CPU time also counts work done on
        // other threads of the process, for both sides alike.
        benchmark::RegisterBenchmark((std::string(c.name) + "/ours").c_str(),
                                     [c](benchmark::State& state) { TimeFxOurs(state, c); })
            ->MeasureProcessCPUTime();
        benchmark::RegisterBenchmark(
            (std::string(c.name) + "/theirs").c_str(),
            [uri = c.theirs](benchmark::State& state) { TimeFxTheirs(state, uri); })
            ->MeasureProcessCPUTime();
    }
    // Set-up is slow, so the count is fixed at two iterations per rate instead of being searched
    // for. The two rates are repeated in the list at the end of main.
    benchmark::RegisterBenchmark("setup", TimeFxSetup)
        ->Arg(44100)
        ->Arg(96000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    lm_bench::RatioReporter reporter(lm_bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nOurs against guitarix-lv2, 64-frame slices at %.0f Hz (CPU ns per frame)\n",
                kTimeFxRate);
    std::printf("  %-10s %10s %10s %7s %7s\n", "effect", "ours", "theirs", "ratio", "target");
    for (const TimeFxCase& c : cases) {
        const double ours = reporter.Nanos(std::string(c.name) + "/ours");
        const double theirs = reporter.Nanos(std::string(c.name) + "/theirs");
        // A negative time stands for no result; one missing side is enough to drop the ratio, and
        // the row still shows the effect's name.
        if (ours < 0 || theirs < 0) {
            std::printf("  %-10s %10s\n", c.name, "(not measured)");
            continue;
        }
        const double ratio = ours / theirs;
        // The reporter's times are per iteration, that is per 64-frame slice: 640 ns prints as
        // 10.0 ns per frame. The ratio needs no such division, and 0.85 would be marked as missed.
        std::printf("  %-10s %10.1f %10.1f %7.2f %7.2f %s\n", c.name, ours / 64, theirs / 64, ratio,
                    kTimeFxTarget, ratio <= kTimeFxTarget ? "" : "missed");
    }
    std::printf("\nSet-up of two chains' stomps and racks (CPU ms)\n");
    for (int rate : {44100, 96000}) {
        const double ns = reporter.Nanos("setup/" + std::to_string(rate));
        if (ns >= 0) std::printf("  %6d Hz  %8.1f\n", rate, ns / 1e6);
    }
    benchmark::Shutdown();
    return 0;
}
