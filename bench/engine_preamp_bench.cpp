// Cost per sample at 48 kHz in 64-frame slices of:
//  - the passive tone stack's 3 x 3 recursion (MarshallJCM800) and the state-space N = 4
//    recursion (THDBivalve), run directly;
//  - a first-generation preamp model (two filter sections, MarshallJCM800 stack, soft clip) with
//    its clipper Off and On (four times oversampled).
// Each is printed at the end as a share of the whole engine's budget of 625 ns per sample, and
// the clipper On against Off as a ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/EngineBenchEnvironment.h"
#include "engine/models/preamp/Preamp.h"
#include "engine/models/stomps/FilterPeak.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL1;

// Times tone-filter and preamp code on a synthetic signal and prints the results as per-sample
// costs. Both benchmark templates build their object and input before the timed loop, then feed
// one slice per iteration, moving through the same looped signal. RatioReporter turns the time of
// an iteration into nanoseconds per sample and stores it under the benchmark's name. After the
// run, main looks those names up, so the registered names and the strings in main must match
// exactly, or a result drops out of the summary.
constexpr std::uint32_t kFrames = 64;
constexpr float kRate = 48000.0f;
// A sample lasts about 20833 ns at 48 kHz, so this is 3 % of real time, or 40 us for a slice of
// 64.
constexpr double kBudgetNs = 625.0;

std::vector<float> GuitarLike() {
    // A whole number of slices, 6208 samples, so a read of kFrames from any slice start stays
    // inside the vector. The signal lasts about 0.13 s, so the decay below never reaches its 0.5 s
    // restart.
    std::vector<float> x(kFrames * 97);
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double t = static_cast<double>(n) / kRate;
        x[n] = static_cast<float>(0.4 * std::sin(2 * M_PI * 110 * t) +
                                  0.2 * std::sin(2 * M_PI * 330 * t) *
                                      std::exp(-3 * std::fmod(t, 0.5)));
    }
    return x;
}

template <class Schematic>
void BM_Recursion(benchmark::State& state) {
    Schematic schematic;
    float bass = 0.5f, mid = 0.5f, treble = 0.5f;
    schematic.MapControls(bass, mid, treble);
    // Done once before the loop, so the cost of this call is not in the figure.
    schematic.UpdateNetwork(bass, mid, treble, kRate);
    AntiDenormalNoiseState noise;
    const std::vector<float> input = GuitarLike();
    std::vector<float> out(kFrames);
    std::size_t at = 0;
    for (auto _ : state) {
        schematic.ProcessSamples(input.data() + at, out.data(), kFrames, bass, mid, treble, kRate,
                                 noise);
        // The last slice starts at 6144; adding 64 gives 6208, which wraps to 0.
        at = (at + kFrames) % input.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

struct SoftClip {
    // The result stays within -1 to 1: an input of 0.6 gives tanh(0.9), about 0.72.
    static float Apply(float x) { return static_cast<float>(std::tanh(1.5 * x)); }
};

struct Bank {
    struct Peak : PreampFilterZMapper {
        // The unnamed float is ignored, so only volume and rate shape the section: volume 0.5
        // passes 3 as the last value, and 0 passes 0.
        BiquadFilterDetails::CoeffsZ<float>& Map(BiquadFilterDetails::CoeffsZ<float>& out, float,
                                                 float volume, float rate) const override {
            return FilterPeakDetails::PeakDecibelToCoeffsZ{720.0f, 0.7f, 6.0f * volume}.Map(out,
                                                                                            rate);
        }
    };
    static PreampFilterZMappers Make() {
        PreampFilterZMappers mappers;
        mappers.push_back(std::make_unique<Peak>());
        mappers.push_back(std::make_unique<Peak>());
        return mappers;
    }
};

using Model = PreampPostEq<PreampTraits<Function<SoftClip>, PreampFilters<Bank>, 0, 10, 0>>;

template <int Oversample>
void BM_Preamp(benchmark::State& state) {
    // The environment and the source are declared before the model, which is given pointers to
    // both, so they are destroyed after it.
    lm_bench::EngineBenchEnvironment environment(kFrames, kRate);
    OutputBuffered source(kFrames, "Source", "");
    Model model;
    model.Initialise(&environment);
    model.ConnectInput("In", &source);
    model.Connect();
    model.ResolvePorts();
    model.BindPorts();
    model.ResetParameters();
    // Set after ResetParameters, so that the reset cannot undo these values.
    model.SetParameter("EqModel", 1.0f);
    model.SetParameter("GainPre", 12.0f);
    model.SetParameter("Oversample", static_cast<float>(Oversample));
    // Fetched once, so the loop relies on the output buffer keeping its address from one Process
    // call to the next.
    const float* out = model.FindOutput("Out")->GetData();
    const std::vector<float> input = GuitarLike();
    std::size_t at = 0;
    for (auto _ : state) {
        // This copy is timed too, equally with the clipper Off and On, which draws their ratio
        // slightly towards 1.
        std::copy_n(input.data() + at, kFrames, source.GetData());
        model.Process();
        at = (at + kFrames) % input.size();
        benchmark::DoNotOptimize(out[kFrames - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK_TEMPLATE(BM_Recursion, ToneEqSchematicMarshallJCM800)->Name("BM_Passive3x3");
BENCHMARK_TEMPLATE(BM_Recursion, ToneEqSchematicTHDBivalve)->Name("BM_StateSpace4");
BENCHMARK_TEMPLATE(BM_Preamp, 0)->Name("BM_PreampClipperOff");
BENCHMARK_TEMPLATE(BM_Preamp, 1)->Name("BM_PreampClipperOn");

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The adjusted time is per iteration, in nanoseconds as no benchmark here sets another
        // unit: 6400 ns becomes 100 ns per sample. With repetitions, a later run of the same name
        // replaces the earlier one.
        for (const Run& run : runs)
            if (!run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedCPUTime() / kFrames;
        ConsoleReporter::ReportRuns(runs);
    }
    // CPU ns per sample: the machines are shared, and the wall clock counts other work too.
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nShares of the engine's budget of %.0f ns per sample (48 kHz, 64 frames):\n",
                kBudgetNs);
    for (const char* name :
         {"BM_Passive3x3", "BM_StateSpace4", "BM_PreampClipperOff", "BM_PreampClipperOn"}) {
        const auto it = reporter.times.find(name);
        // A benchmark that was filtered out on the command line or failed has no entry, and its
        // line is skipped.
        if (it != reporter.times.end())
            std::printf("%-24s %7.2f ns/sample  %5.1f %% of the budget\n", name, it->second,
                        100.0 * it->second / kBudgetNs);
    }
    const auto off = reporter.times.find("BM_PreampClipperOff");
    const auto on = reporter.times.find("BM_PreampClipperOn");
    if (off != reporter.times.end() && on != reporter.times.end() && off->second > 0)
        std::printf("clipper On against Off     %6.2fx\n", on->second / off->second);
    benchmark::Shutdown();
    return 0;
}
