// The DSP library against its references, each measured in the same run:
//   kernels on 4096 floats   : a plain scalar loop (the SIMD family should be ≥ 3× faster)
//   Fourier transform        : a raw FFTW plan of the same length (≤ 1.2× its time)
//   partitioned convolver    : zita-convolver with the same 64-frame partitions (≤ 1.0× its time)
// The ratios are printed at the end, from processor time rather than wall time: the machines
// these run on are shared, and a run that waited for the processor would count another
// program's work.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(LM_HAVE_ZITA)
#include <pthread.h>
#include <sched.h>
#include <zita-convolver.h>
#endif

#include "dsp/TAlignedStorage.h"
#include "dsp/TBuffer.h"
#include "dsp/TComplexBuffer.h"
#include "dsp/TConvolver.h"
#include "dsp/TFourierTransform.h"

using namespace TDSP;

namespace {

// Times buffer kernels, Fourier transforms and convolvers side by side with reference
// implementations and turns the pairs into ratios. main registers each case under a name ending in
// its variant, such as "/simd", "/ours" or "/reference", and RatioReporter collects the processor
// time under that name while the benchmarks run. PrintRatios then finds the partner of an entry by
// swapping the ending, so the names are the only link between the two sides. Both sides of a pair
// also use the same lengths, and a changed name or size on one side loses or spoils the ratio.
constexpr uint32_t kKernelLength = 4096;

// The fixed seed makes the data repeatable: two benchmarks that pass the same length and seed work
// on identical values in [-1, 1).
std::vector<float> Random(uint32_t n, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(generator);
    return v;
}

// The references are kept scalar: the compiler must not vectorise them.
#if defined(__clang__)
#define LM_SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#define LM_SCALAR_FUNCTION
#else
#define LM_SCALAR_LOOP
// GCC takes the restriction per function and Clang per loop, so each reference needs both macros:
// this one before the function and LM_SCALAR_LOOP directly before its loop.
#define LM_SCALAR_FUNCTION __attribute__((optimize("no-tree-vectorize")))
#endif

LM_SCALAR_FUNCTION void ScalarAdd(float* d, const float* a, const float* b, uint32_t n) {
    LM_SCALAR_LOOP
    for (uint32_t i = 0; i < n; ++i) d[i] = a[i] + b[i];
}
LM_SCALAR_FUNCTION void ScalarMultiply(float* d, const float* a, float x, uint32_t n) {
    LM_SCALAR_LOOP
    for (uint32_t i = 0; i < n; ++i) d[i] = a[i] * x;
}
LM_SCALAR_FUNCTION void ScalarMultiplyAdd(float* d, const float* a, const float* b, uint32_t n) {
    LM_SCALAR_LOOP
    for (uint32_t i = 0; i < n; ++i) d[i] += a[i] * b[i];
}
// Full scale is 32768, so -32768 becomes -1.0 and 16384 becomes 0.5; +1.0 is never reached.
LM_SCALAR_FUNCTION void ScalarFromInt16(float* d, const int16_t* v, uint32_t n) {
    LM_SCALAR_LOOP
    for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<float>(v[i]) * (1.0f / 32768.0f);
}
// Scales, clips and rounds, and leaves the scaled value in the source as well: 0.5 is written out
// as 16384 and s[i] becomes 16384.0. A second pass over the same source would therefore clip
// nearly everything, which is why RunKernel refills it. An input of 1.0 gives 32768 and is clipped
// to 32767, the largest int16_t.
LM_SCALAR_FUNCTION void ScalarToInt16(int16_t* out, float* s, uint32_t n) {
    LM_SCALAR_LOOP
    for (uint32_t i = 0; i < n; ++i) {
        float v = s[i] * 32768.0f;
        v = v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v);
        s[i] = v;
        out[i] = static_cast<int16_t>(std::lrint(v));
    }
}

struct KernelData {
    std::unique_ptr<TBuffer> s, a, b;
    std::vector<int16_t> samples16;
    // Only the SIMD family gets TBufferSSE; the generic family and the scalar reference both work
    // on plain TBuffer storage.
    explicit KernelData(bool simd) : samples16(kKernelLength) {
        auto make = [simd](uint32_t seed) {
            std::unique_ptr<TBuffer> buffer(
                simd ? static_cast<TBuffer*>(new TBufferSSE(kKernelLength, 44100, ""))
                     : new TBuffer(kKernelLength, 44100, ""));
            buffer->Copy(Random(kKernelLength, seed).data(), kKernelLength);
            return buffer;
        };
        s = make(1);
        a = make(2);
        b = make(3);
        // The largest value is 4095 * 7 = 28665, so the ramp fits int16_t without wrapping.
        for (uint32_t i = 0; i < kKernelLength; ++i) samples16[i] = static_cast<int16_t>(i * 7);
    }
};

// The order has to match kKernelNames, and kToInt16 has to stay last because RegisterKernels uses
// it as the end of its loop.
enum Kernel { kAdd, kMultiply, kMultiplyAdd, kFromInt16, kToInt16 };
const char* const kKernelNames[] = {"add", "multiply", "multiply_add", "from_int16", "to_int16"};

// One body serves all three families, so the switch, the family test and the barriers cost each of
// them the same. Families 1 and 2 make the same calls; the type of buffer built by KernelData
// decides which implementation runs.
void RunKernel(benchmark::State& state, Kernel kernel,
               int family) {  // 0 reference, 1 generic, 2 simd
    KernelData data(family == 2);
    TBuffer& s = *data.s;
    std::vector<int16_t> out(kKernelLength);
    for (auto _ : state) {
        switch (kernel) {
            case kAdd:
                if (family == 0)
                    ScalarAdd(s.Data(), data.a->Data(), data.b->Data(), kKernelLength);
                else
                    s.Add(*data.a, *data.b);
                break;
            case kMultiply:
                if (family == 0)
                    ScalarMultiply(s.Data(), data.a->Data(), 0.5f, kKernelLength);
                else
                    s.Multiply(*data.a, 0.5f);
                break;
            case kMultiplyAdd:
                if (family == 0)
                    ScalarMultiplyAdd(s.Data(), data.a->Data(), data.b->Data(), kKernelLength);
                else
                    s.MultiplyAdd(*data.a, *data.b);
                s.Data()[0] = 0.0f;
                break;
            case kFromInt16:
                if (family == 0)
                    ScalarFromInt16(s.Data(), data.samples16.data(), kKernelLength);
                else
                    s.FromInt16(data.samples16.data(), kKernelLength);
                break;
            case kToInt16:
                if (family == 0)
                    ScalarToInt16(out.data(), s.Data(), kKernelLength);
                else
                    s.ToInt16(out.data(), kKernelLength);
                s.Copy(*data.a);  // keep the values in range for the next pass
                break;
        }
        // Exposing the pointers and then clobbering memory makes the compiler treat the results as
        // read, so it cannot drop a pass whose output is otherwise unused.
        benchmark::DoNotOptimize(s.Data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// The ToInt16 passes include a copy back to keep the input in range; the reference pays it too.
void RegisterKernels() {
    // The position in this list is the family number RunKernel expects, and PrintRatios searches
    // for the "simd" and "reference" spellings.
    const char* families[] = {"reference", "generic", "simd"};
    // k and f are captured by value because the lambdas run long after these loops have ended.
    for (int k = 0; k <= kToInt16; ++k)
        for (int f = 0; f < 3; ++f)
            benchmark::RegisterBenchmark(
                (std::string("kernel_") + kKernelNames[k] + "/4096/" + families[f]).c_str(),
                [k, f](benchmark::State& state) { RunKernel(state, static_cast<Kernel>(k), f); });
}

void FourierOurs(benchmark::State& state, int32_t order, bool inverse) {
    const uint32_t n = 1u << order;
    std::unique_ptr<TFourierTransform> fft(CreateTFourierTransform(order, ""));
    std::unique_ptr<TBuffer> signal(CreateTBuffer(n, 44100, ""));
    signal->Copy(Random(n, 4).data(), n);
    // A real signal of n samples has n / 2 + 1 distinct bins, for example 33 for n = 64.
    std::unique_ptr<TComplexBuffer> spectrum(CreateTComplexBuffer(n / 2 + 1, 44100, ""));
    // Fills the spectrum before timing starts, so that the inverse case has the transform of a
    // real signal to work on.
    fft->Forward(*signal, *spectrum);
    for (auto _ : state) {
        if (inverse)
            fft->Inverse(*spectrum, *signal);
        else
            fft->Forward(*signal, *spectrum);
        benchmark::DoNotOptimize(signal->Data());
        benchmark::DoNotOptimize(spectrum->Real().Data());
        benchmark::ClobberMemory();
    }
}

void FourierReference(benchmark::State& state, int32_t order, bool inverse) {
    const int n = 1 << order;
    float* real = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex* spectrum = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
    fftwf_set_timelimit(FFTW_NO_TIMELIMIT);
    // FFTW_MEASURE overwrites both arrays while it tries out plans, so the input is written only
    // after the plan exists.
    fftwf_plan plan = inverse ? fftwf_plan_dft_c2r_1d(n, spectrum, real, FFTW_MEASURE)
                              : fftwf_plan_dft_r2c_1d(n, real, spectrum, FFTW_MEASURE);
    auto x = Random(static_cast<uint32_t>(n), 4);
    std::memcpy(real, x.data(), sizeof(float) * static_cast<size_t>(n));
    // A complex-to-real plan may destroy its input on each run. A spectrum of zeros stays finite
    // however often the inverse is repeated without a refill.
    std::memset(spectrum, 0, sizeof(fftwf_complex) * static_cast<size_t>(n / 2 + 1));
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(real);
        benchmark::DoNotOptimize(spectrum);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(real);
    fftwf_free(spectrum);
}

constexpr uint32_t kBlock = 64;

void ConvolverOurs(benchmark::State& state, uint32_t taps) {
    std::unique_ptr<TBuffer> impulse(CreateTBuffer(taps, 44100, ""));
    impulse->Copy(Random(taps, 5).data(), taps);
    std::unique_ptr<TConvolver> conv(CreateTConvolver(*impulse, kBlock, 0, "bench"));
    std::unique_ptr<TBuffer> block(CreateTBuffer(kBlock, 44100, ""));
    auto x = Random(kBlock, 6);
    for (auto _ : state) {
        // Process writes its result over its input, so the block is refilled each time; otherwise
        // the convolver would be fed its own output. The reference copies its input inside the
        // timed loop too.
        block->Copy(x.data(), kBlock);
        conv->Process(*block, *block);
        benchmark::DoNotOptimize(block->Data());
        benchmark::ClobberMemory();
    }
}

#if defined(LM_HAVE_ZITA)
void ConvolverReference(benchmark::State& state, uint32_t taps) {
    auto h = Random(taps, 5);
    Convproc conv;
    // Set before configure, so that the plans made for the partitions are measured ones.
    conv.set_options(Convproc::OPT_FFTW_MEASURE);
    // One partition size equal to the block: everything runs in the caller's thread, as ours.
    if (conv.configure(1, 1, taps, kBlock, kBlock, kBlock, 0.0f) != 0 ||
        conv.impdata_create(0, 0, 1, h.data(), 0, static_cast<int32_t>(taps)) != 0 ||
        conv.start_process(0, SCHED_OTHER) != 0) {
        state.SkipWithError("zita-convolver refused the configuration");
        return;
    }
    auto x = Random(kBlock, 6);
    for (auto _ : state) {
        // Seeds 5 and 6 match ConvolverOurs, so both convolve the same block with the same impulse
        // response.
        std::memcpy(conv.inpdata(0), x.data(), kBlock * sizeof(float));
        conv.process(true);
        benchmark::DoNotOptimize(conv.outdata(0));
        benchmark::ClobberMemory();
    }
    conv.stop_process();
    conv.cleanup();
}
#endif

// Keeps each benchmark's time per iteration for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Picks up the times on their way to the normal console table. Failed runs are skipped, since
    // their time would give a meaningless ratio. The adjusted time is per iteration in the
    // benchmark's own unit, so both sides of a pair have to keep the same unit.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred) mTimes[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        std::printf("\nRatios against the references of this run\n");
        for (const auto& entry : mTimes) {
            const std::string& name = entry.first;
            const double time = entry.second;
            // Expects the name to contain "from": a failed rfind would hand npos to replace, which
            // throws. The callers below have tested for the ending first. With
            // "kernel_add/4096/simd" it yields "kernel_add/4096/reference" to look up, or
            // "kernel_add/4096" to print.
            auto replace = [&name](const std::string& from, const std::string& to) {
                std::string other = name;
                other.replace(name.rfind(from), from.size(), to);
                return other;
            };
            // The length test keeps size() - 5 from wrapping below zero on a short name. Generic
            // and reference entries match neither branch and get no line of their own.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, "/simd") == 0) {
                auto ref = mTimes.find(replace("/simd", "/reference"));
                // Here the reference is divided by our time, so higher is better: 900 ns against
                // 300 ns prints 3.00x. The branch below divides the other way round, and lower is
                // better.
                if (ref != mTimes.end())
                    std::printf(
                        "  %-40s SIMD family %.2fx faster than a scalar loop (target >= 3)\n",
                        replace("/simd", "").c_str(), ref->second / time);
            } else if (name.find("/ours") != std::string::npos) {
                auto ref = mTimes.find(replace("/ours", "/reference"));
                // Without a reference time, as when zita-convolver is not built in or failed,
                // there is nothing to compare with.
                if (ref == mTimes.end()) continue;
                const bool fourier = name.rfind("fourier", 0) == 0;
                std::printf("  %-40s %.2fx the reference's time (target <= %.1f)\n",
                            replace("/ours", "").c_str(), time / ref->second, fourier ? 1.2 : 1.0);
            }
        }
    }

private:
    std::map<std::string, double> mTimes;
};

}  // namespace

int main(int argc, char** argv) {
    // Comes before any transform or convolver is created, as those are built inside the benchmark
    // bodies; the references plan with FFTW_MEASURE.
    SetPlanningEffort(TPlanningEffort::kThorough);
    RegisterKernels();
    // Orders 6 to 12 give lengths of 64 to 4096, each in both directions.
    for (int order = 6; order <= 12; ++order) {
        for (bool inverse : {false, true}) {
            std::string base = std::string(inverse ? "fourier_inverse/" : "fourier_forward/") +
                               std::to_string(1 << order);
            benchmark::RegisterBenchmark(
                (base + "/ours").c_str(),
                [order, inverse](benchmark::State& s) { FourierOurs(s, order, inverse); });
            benchmark::RegisterBenchmark(
                (base + "/reference").c_str(),
                [order, inverse](benchmark::State& s) { FourierReference(s, order, inverse); });
        }
    }
    // With 64-frame partitions these lengths run from 8 partitions (512 taps) to 128 (8192 taps).
    for (uint32_t taps : {512u, 1024u, 2048u, 4096u, 8192u}) {
        std::string base = "convolver_64_frames/" + std::to_string(taps);
        benchmark::RegisterBenchmark((base + "/ours").c_str(),
                                     [taps](benchmark::State& s) { ConvolverOurs(s, taps); });
#if defined(LM_HAVE_ZITA)
        benchmark::RegisterBenchmark((base + "/reference").c_str(),
                                     [taps](benchmark::State& s) { ConvolverReference(s, taps); });
#endif
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, because mTimes is filled only while the benchmarks report.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
