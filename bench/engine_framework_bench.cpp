// Cost of the engine framework against plain loops doing the same work:
//  - one 64-frame host block through a graph of 50 small modules with a parameter ramp running,
//    against the same 50 gain stages and ramp called directly;
//  - 2x and 4x oversampling (up chain, pass-through, down chain) per sample, against the same
//    zero-padding, all-pass and decimation arithmetic written as plain loops.
// Processor time, not wall time: the machines these run on are shared, and a slice that waited
// for the processor would count another program's work. Where even that is too noisy,
// "--slices=N" runs N slices of the engine and of its direct reference and nothing else, for an
// instruction count: under callgrind, the inclusive cost per call of GraphSliceCase::Step
// against DirectSliceCase::Step.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/framework/EngineFacade.h"
#include "engine/framework/ModuleHost.h"
#include "engine/framework/MultiRate.h"

#include "bench/BenchRatios.h"

namespace {

using namespace AudioEngine;

constexpr int kModules = 50;
constexpr std::uint32_t kFrames = 64;
constexpr std::uint32_t kInputBlocks = 97;  // the slices cycle through this many fresh inputs

// Input both sides read a new 64-frame stretch of every iteration.
std::vector<float> SliceInput() {
    std::vector<float> input(kFrames * kInputBlocks);
    std::uint32_t seed = 1;
    for (float& x : input) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return input;
}

// The one operation both sides run, so the comparison measures the framework around it.
[[gnu::noinline]] void ScaleKernel(const float* x, float* y, std::uint32_t n, float g) {
    for (std::uint32_t k = 0; k < n; ++k) y[k] = g * x[k];
}

class SmallGain : public ModuleBasic {
public:
    SmallGain() : ModuleBasic(ModuleInfo("Gain", "", 0)) {}
    SmallGain(const SmallGain& other) : ModuleBasic(other) {}
    void DeclareParameters() override {
        AddParameter(Parameter("Gain", "", 0.0f, 2.0f, 1.0f), "Gain");
    }
    void BindPorts() override {
        in_ = FindInput("In");
        out_ = FindOutput("Out");
        gain_ = FindParameter("Gain");
    }
    void ProcessScalar() override {
        ScaleKernel(in_->GetData(), out_->GetData(), CurrentFrames(), gain_->GetValue());
    }

private:
    Input* in_ = nullptr;
    Output* out_ = nullptr;
    ParameterBase* gain_ = nullptr;
};

struct Creators : ModuleCreatorSet {
    Creators() { Register<SmallGain>("Gain"); }
};

ProcessGraphRecord SeriesGraph() {
    ProcessGraphRecord graph;
    for (int i = 0; i < kModules; ++i) graph.modules.push_back({"Gain", "G" + std::to_string(i)});
    for (int i = 1; i < kModules; ++i)
        graph.connections.push_back(
            {"G" + std::to_string(i - 1), "Out", "G" + std::to_string(i), "In"});
    graph.inputLinks.emplace("In", AudioEngine::ProcessGraphRecord::PortLink{"G0", "In"});
    graph.outputLinks["Out"] = {"G" + std::to_string(kModules - 1), "Out"};
    return graph;
}

// One slice of each side per call, kept out of line so that an instruction-count profile
// (callgrind's inclusive cost per call of Step) compares the two sides without the set-up.
class GraphSliceCase {
public:
    GraphSliceCase() : facade_(std::make_unique<ModuleHost<Creators>>(SeriesGraph())) {}
    [[gnu::noinline]] void Step() {
        ins_[0] = in_.data() + (static_cast<std::uint32_t>(slices_) % kInputBlocks) * kFrames;
        if (slices_++ % 60 == 0) {
            // A new full-range target keeps one continuous ramp running all the time.
            facade_.SetParameterRaw("Gain_G25", up_ ? 2.0f : 0.0f);
            up_ = !up_;
        }
        facade_.Process(ins_, outs_, kFrames);
        benchmark::DoNotOptimize(out_.data());
    }

private:
    Vosk::VL2SPM::Engine::EngineFacade facade_;
    const std::vector<float> in_ = SliceInput();
    std::vector<float> out_ = std::vector<float>(kFrames);
    const float* ins_[1] = {nullptr};
    float* outs_[1] = {out_.data()};
    bool up_ = true;
    int slices_ = 0;
};

class DirectSliceCase {
public:
    [[gnu::noinline]] void Step() {
        const std::uint32_t n = frames_;
        if (slices_++ % 60 == 0) target_ = target_ == 2.0f ? 0.0f : 2.0f;
        const float diff = target_ - gains_[25];
        gains_[25] = std::fabs(diff) <= kStep ? target_ : gains_[25] + (diff > 0 ? kStep : -kStep);
        const float* x =
            in_.data() + (static_cast<std::uint32_t>(slices_) % kInputBlocks) * kFrames;
        for (int m = 0; m < kModules; ++m) {
            float* y = buffers_[static_cast<std::size_t>(m)].data();
            ScaleKernel(x, y, n, gains_[static_cast<std::size_t>(m)]);
            x = y;
        }
        for (std::uint32_t k = 0; k < kFrames; ++k) out_[k] = x[k];
        benchmark::DoNotOptimize(out_.data());
        benchmark::ClobberMemory();
    }

private:
    static constexpr float kStep = 2.0f * (static_cast<float>(kFrames) / 44100.0f) / 0.1f;
    std::vector<std::vector<float>> buffers_ =
        std::vector<std::vector<float>>(kModules, std::vector<float>(kFrames));
    std::vector<float> gains_ = std::vector<float>(kModules, 1.0f);
    const std::vector<float> in_ = SliceInput();
    std::vector<float> out_ = std::vector<float>(kFrames);
    float target_ = 2.0f;
    int slices_ = 0;
    volatile std::uint32_t frames_ = kFrames;
};

void BM_GraphSlice(benchmark::State& state) {
    GraphSliceCase slice;
    for (auto _ : state) slice.Step();
}
BENCHMARK(BM_GraphSlice);

void BM_GraphSliceDirect(benchmark::State& state) {
    DirectSliceCase slice;
    for (auto _ : state) slice.Step();
}
BENCHMARK(BM_GraphSliceDirect);

// The environment of a host running one module on 64-frame slices.
class SliceEnvironment : public EnvironmentLocal {
public:
    std::uint32_t MaxSliceSize() override { return kFrames; }
    std::uint32_t CurrentFrames() override { return kFrames; }
    float SampleRate() override { return 44100.0f; }
};

template <class Traits>
void BM_Oversampling(benchmark::State& state) {
    SliceEnvironment environment;
    OutputBuffered source(kFrames, "Src", "");
    for (std::uint32_t k = 0; k < kFrames; ++k)
        source.GetData()[k] = std::sin(0.1f * static_cast<float>(k));
    MultiRate::ModuleMultiRate<MultiRate::Bypass, Traits> wrapper;
    wrapper.Initialise(&environment);
    wrapper.ConnectInput("In", &source);
    wrapper.Connect();
    wrapper.ResolvePorts();
    wrapper.BindPorts();
    for (auto _ : state) {
        wrapper.Process();
        benchmark::DoNotOptimize(wrapper.FindOutput("Out")->GetData());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// The same arithmetic as plain loops: per 2x stage, pad (or filter first), the two all-pass
// paths with their one-sample path-B delay, and decimate.
struct AllPass {
    float c, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    void Run(const float* x, float* y, std::uint32_t n) {
        for (std::uint32_t k = 0; k < n; ++k) {
            const float out = x2 + c * (x[k] - y2);
            y[k] = out;
            x2 = x1;
            x1 = x[k];
            y2 = y1;
            y1 = out;
        }
    }
};
struct HalfBandDirect {
    AllPass a{0.236471027f}, b{0.714542150f};
    float delayed = 0;
    std::vector<float> pa = std::vector<float>(256), pb = std::vector<float>(256);
    void Run(const float* x, float* y, std::uint32_t n) {
        a.Run(x, pa.data(), n);
        b.Run(x, pb.data(), n);
        y[0] = 0.5f * (pa[0] + delayed);
        for (std::uint32_t i = 1; i < n; ++i) y[i] = 0.5f * (pa[i] + pb[i - 1]);
        delayed = pb[n - 1];
    }
};

template <int Stages>
void BM_OversamplingDirect(benchmark::State& state) {
    HalfBandDirect up[Stages], down[Stages];
    std::vector<float> x(kFrames), t(256), u(256);
    for (std::uint32_t k = 0; k < kFrames; ++k) x[k] = std::sin(0.1f * static_cast<float>(k));
    for (auto _ : state) {
        std::uint32_t n = kFrames;
        const float* in = x.data();
        for (int s = 0; s < Stages; ++s) {
            for (std::uint32_t i = 0; i < n; ++i) {
                t[2 * i] = 2.0f * in[i];
                t[2 * i + 1] = 0.0f;
            }
            n *= 2;
            up[s].Run(t.data(), u.data(), n);
            in = u.data();
        }
        for (int s = 0; s < Stages; ++s) {
            down[s].Run(in, t.data(), n);
            n /= 2;
            for (std::uint32_t i = 0; i < n; ++i) u[i] = t[2 * i];
            in = u.data();
        }
        benchmark::DoNotOptimize(u.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK_TEMPLATE(BM_Oversampling, MultiRate::ModuleMultiRateTraits<2, 1, 2>)
    ->Name("BM_Oversampling2x");
BENCHMARK_TEMPLATE(BM_OversamplingDirect, 1)->Name("BM_Oversampling2xDirect");
BENCHMARK_TEMPLATE(BM_Oversampling, MultiRate::ModuleMultiRateTraits<2, 2, 2>)
    ->Name("BM_Oversampling4x");
BENCHMARK_TEMPLATE(BM_OversamplingDirect, 2)->Name("BM_Oversampling4xDirect");

}  // namespace

int main(int argc, char** argv) {
    // "--slices=N": N slices of each side and nothing else, for an instruction-count profile,
    // which stays repeatable on a loaded machine where times do not.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--slices=", 0) != 0) continue;
        const long count = std::stol(argument.substr(9));
        GraphSliceCase graph;
        DirectSliceCase direct;
        for (long k = 0; k < count; ++k) graph.Step();
        for (long k = 0; k < count; ++k) direct.Step();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    lm_bench::RatioReporter reporter(lm_bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* name, const char* subject, const char* reference, double target) {
        const auto s = reporter.times.find(subject);
        const auto r = reporter.times.find(reference);
        if (s == reporter.times.end() || r == reporter.times.end() || r->second <= 0) return;
        const double value = s->second / r->second;
        std::printf("%-48s %6.2fx its reference (target <= %.1fx)%s\n", name, value, target,
                    value <= target ? "" : "  MISSED");
    };
    std::printf("\nRatios against the references run in the same process:\n");
    ratio("engine slice: 50 modules, 64 frames, ramping", "BM_GraphSlice", "BM_GraphSliceDirect",
          1.3);
    ratio("2x oversampling per sample", "BM_Oversampling2x", "BM_Oversampling2xDirect", 1.5);
    ratio("4x oversampling per sample", "BM_Oversampling4x", "BM_Oversampling4xDirect", 1.5);
    benchmark::Shutdown();
    return 0;
}
