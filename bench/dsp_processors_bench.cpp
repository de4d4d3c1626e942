// Cost per sample of every signal processor of the DSP library at 64- and 512-frame blocks. The
// table at the end gives nanoseconds per sample; at 48 kHz one sample lasts 20833 ns.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchRatios.h"
#include "dsp/TBiquadFilter.h"
#include "dsp/TCompressor.h"
#include "dsp/TDelayEffect.h"
#include "dsp/TFeedbackDelayNetwork.h"
#include "dsp/TFirstOrderFilter.h"
#include "dsp/TLimiter.h"
#include "dsp/TOscillator.h"
#include "dsp/TParametricFilter.h"
#include "dsp/TPhaser.h"
#include "dsp/TSpectrumSplitter.h"
#include "dsp/TUniversalCombFilter.h"
#include "dsp/TWaveShaper.h"

using namespace TDSP;

namespace {

// Times signal processors on random blocks of 64 and 512 frames and prints nanoseconds per frame.
// Register fills one map with named factories; main turns each entry into two benchmarks, whose
// bodies build fresh buffers, call the factory for the block size and then time the step it
// returns. A step keeps its processor alive and works on the Buffers handed to it, so the
// processor's state runs on from block to block. The table is printed from what the reporter
// gathered, so it has to come after the run.
constexpr float kRate = 48000.0f;

// The blocks a step may use: in is the input and out the result main keeps alive, aux serves as a
// second input or a modulation signal, and aux2 takes whatever else a step writes.
struct Buffers {
    std::unique_ptr<TBuffer> in, out, aux, aux2;
    explicit Buffers(uint32_t n)
        : in(CreateTBuffer(n, kRate, "in")),
          out(CreateTBuffer(n, kRate, "out")),
          aux(CreateTBuffer(n, kRate, "aux")),
          aux2(CreateTBuffer(n, kRate, "aux2")) {
        // The fixed seed gives every benchmark of one block size the same samples. Values of in
        // lie between -0.5 and 0.5; aux is mapped to a positive range, from 0.5 + 0.5 * -0.5 =
        // 0.25 up to 0.75.
        std::mt19937 generator(7);
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        for (uint32_t i = 0; i < n; ++i) {
            (*in)[i] = d(generator);
            (*aux)[i] = 0.5f + 0.5f * d(generator);
        }
    }
};

// A processor under test: set up once, then one call per block.
using Step = std::function<void(Buffers&)>;
using Factory = std::function<Step(uint32_t block)>;

// Built on the first call and shared by Register and main. The map sorts by name, so benchmarks
// are registered alphabetically, not in the order written below, and a name assigned twice would
// keep only the later factory.
std::map<std::string, Factory>& Processors() {
    static std::map<std::string, Factory> all;
    return all;
}

// Must run before main walks the map. The factories hold processors in a shared_ptr because a
// std::function needs a copyable callable, which a captured unique_ptr would prevent; copies of a
// step therefore share one processor and its state.
void Register() {
    auto& p = Processors();
    p["biquad"] = [](uint32_t) {
        auto f = std::shared_ptr<TBiquadFilter>(CreateTBiquadFilter(""));
        f->SetPeak(kRate, 1000, 1, 6);
        return Step([f](Buffers& b) { f->Process(*b.in, *b.out); });
    };
    p["first_order_lowpass"] = [](uint32_t) {
        auto f = std::shared_ptr<TFirstOrderFilter>(CreateTFirstOrderFilter(""));
        return Step([f](Buffers& b) { f->Lowpass(1000.0f, *b.in, *b.out); });
    };
    p["first_order_swept"] = [](uint32_t n) {
        auto f = std::shared_ptr<TFirstOrderFilter>(CreateTFirstOrderFilter(""));
        auto freqs = std::shared_ptr<TBuffer>(CreateTBuffer(n, kRate, ""));
        // Filled once, outside the timed loop: the step uses the call that takes a buffer of
        // frequencies, while the value stays at 2000.
        freqs->Set(2000.0f);
        return Step([f, freqs](Buffers& b) { f->Allpass(*freqs, *b.in, *b.out); });
    };
    p["parametric"] = [](uint32_t) {
        auto f = std::shared_ptr<TParametricFilter>(CreateTParametricFilter(kRate, ""));
        // The settings travel with every call here, so whatever Lowpass does with them is part of
        // the measured time.
        return Step([f](Buffers& b) { f->Lowpass(1200, 2, *b.in, *b.out); });
    };
    p["parametric_modulated"] = [](uint32_t n) {
        auto f = std::shared_ptr<TParametricFilter>(CreateTParametricFilter(kRate, ""));
        auto cutoffs = std::shared_ptr<TBuffer>(CreateTBuffer(n, kRate, ""));
        cutoffs->Set(1500.0f);
        return Step([f, cutoffs](Buffers& b) { f->BandpassModulated(*cutoffs, 2, *b.in, *b.out); });
    };
    p["spectrum_splitter"] = [](uint32_t) {
        auto s = std::shared_ptr<TSpectrumSplitter>(CreateTSpectrumSplitter(""));
        s->SetCrossover(kRate, 700);
        return Step([s](Buffers& b) { s->Split(*b.in, *b.out, *b.aux2); });
    };
    p["compressor"] = [](uint32_t) {
        auto c = std::shared_ptr<TCompressor>(CreateTCompressorWithParameters(1, 50, 4, -20, ""));
        return Step([c](Buffers& b) { c->Process(*b.in, *b.out, *b.aux2); });
    };
    p["limiter_linked_stereo"] = [](uint32_t) {
        auto l = std::shared_ptr<TLimiter>(CreateTLimiterWithParameters(1, 50, 10, -3, ""));
        return Step([l](Buffers& b) {
            // Both channels go through one call, but the table divides by the frame count alone,
            // so this figure is the cost of a stereo pair of samples.
            TBuffer* ins[] = {b.in.get(), b.aux.get()};
            TBuffer* outs[] = {b.out.get(), b.aux2.get()};
            l->ProcessLinked(ins, outs, 2);
        });
    };
    p["tape_shaper"] = [](uint32_t) {
        auto s = std::shared_ptr<TTapeShaper>(CreateTTapeShaper(0.7f, 0.2f, ""));
        return Step([s](Buffers& b) { s->Process(*b.in, *b.out); });
    };
    p["fuzz_shaper"] = [](uint32_t) {
        auto s = std::shared_ptr<TFuzzShaper>(CreateTFuzzShaper(0.05f, 100, 3000, ""));
        return Step([s](Buffers& b) { s->Process(*b.in, *b.out); });
    };
    p["pitch_shaper"] = [](uint32_t n) {
        // The block size goes into the construction here, which is why a Factory receives it; the
        // step is then run on Buffers of that same size.
        auto s = std::shared_ptr<TPitchShaper>(CreateTPitchShaper(4096, kRate, n, 5000, 80, ""));
        s->SetPitchChange(1.5f);
        return Step([s](Buffers& b) { s->Process(*b.in, *b.out); });
    };
    p["oscillator_sine"] = [](uint32_t) {
        auto o = std::shared_ptr<TOscillator>(CreateTOscillator(kSineWave, 0, 1, ""));
        o->SetFrequency(2);
        return Step([o](Buffers& b) { o->Generate(*b.out); });
    };
    p["oscillator_triangle"] = [](uint32_t) {
        auto o = std::shared_ptr<TOscillator>(CreateTOscillator(kTriangleWave, 0, 1, ""));
        o->SetFrequency(2);
        return Step([o](Buffers& b) { o->Generate(*b.out); });
    };
    p["noise_pink"] = [](uint32_t) {
        auto o = std::shared_ptr<TOscillator>(CreateTOscillator(kPinkNoise, -1, 1, ""));
        return Step([o](Buffers& b) { o->Generate(*b.out); });
    };
    p["comb_allpass"] = [](uint32_t n) {
        auto c = std::shared_ptr<TUniversalCombFilter>(CreateTUniversalCombFilter(2, 517, n, ""));
        return Step([c](Buffers& b) { c->Process(*b.in, *b.out); });
    };
    p["phaser"] = [](uint32_t) {
        auto ph = std::shared_ptr<TPhaser>(CreateTPhaser(""));
        ph->SetRange(200, 1000);
        ph->SetWetLevel(0.7f);
        return Step([ph](Buffers& b) {
            // Each block starts from the same modulation values, whatever Process does to aux2.
            // The copy is part of the measured time.
            b.aux2->Copy(*b.aux);
            ph->Process(*b.in, *b.aux2, *b.out);
        });
    };
    p["fdn_4_lines"] = [](uint32_t n) {
        const float times[] = {30.2f, 37.1f, 44.0f, 52.9f};
        auto f = std::shared_ptr<TFeedbackDelayNetwork>(
            CreateTFeedbackDelayNetwork(4, times, n, kRate, ""));
        // Sixteen entries for four lines. Each row and each column of four holds two entries of
        // magnitude 0.5, so the magnitudes add up to 1 either way.
        const float m[] = {0,    0.5f, 0.5f, 0,     -0.5f, 0,    0,     0.5f,
                           0.5f, 0,    0,    -0.5f, 0,     0.5f, -0.5f, 0};
        f->SetFeedbackMatrix(m);
        f->SetAllDampingFrequencies(5000);
        return Step([f](Buffers& b) { f->Process(*b.in, *b.out); });
    };
    p["modulated_delay"] = [](uint32_t) {
        auto e = std::shared_ptr<TDelayEffect>(CreateTDelayEffect(kRate, 20, ""));
        e->SetDelayTime(3);
        e->SetMix(0.5f);
        e->SetFeedback(0.5f);
        return Step([e](Buffers& b) { e->Process(*b.in, *b.aux, *b.out); });
    };
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    for (const auto& [name, factory] : Processors()) {
        for (uint32_t frames : {64u, 512u}) {
            // A lambda cannot capture a structured binding in C++17, so the factory is copied into
            // a plain variable first.
            Factory make = factory;
            benchmark::RegisterBenchmark((name + "/" + std::to_string(frames)).c_str(),
                                         [make, frames](benchmark::State& state) {
                                             // The library may call this body several times while
                                             // it searches for an iteration count. Each call
                                             // starts from new buffers and a new processor, both
                                             // made before the loop starts the clock.
                                             Buffers buffers(frames);
                                             Step step = make(frames);
                                             for (auto _ : state) {
                                                 step(buffers);
                                                 // Nobody reads the result, so these two calls keep
                                                 // the compiler from dropping the writes to it.
                                                 benchmark::DoNotOptimize(buffers.out->Data());
                                                 benchmark::ClobberMemory();
                                             }
                                         });
        }
    }
    benchmark::Initialize(&argc, argv);
    lm_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nCost per sample (ns); a sample at 48 kHz lasts 20833 ns\n");
    for (const auto& [name, nanos] : reporter.times) {
        // The frame count is read back from the name: "biquad/64" gives 64, and 640 ns per block
        // would print as 10.00. The number must stay the last part of the name, as stoul throws on
        // text that does not start with one.
        const auto frames = static_cast<uint32_t>(std::stoul(name.substr(name.rfind('/') + 1)));
        std::printf("  %-36s %8.2f\n", name.c_str(), nanos / frames);
    }
    benchmark::Shutdown();
    return 0;
}
