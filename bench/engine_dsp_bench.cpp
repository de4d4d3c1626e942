// The engine DSP library's FFT beside FFTW at the same sizes, and the cost per sample of each
// processor on the engine's 64-frame slices. The ratios are printed after the runs.
//
// Every iteration reads a fresh slice of a guitar-like recording: a processor fed its own
// output, or silence, would measure an overflowing or subnormal buffer (or an idle dynamics
// stage) instead of playing. Processors from input to output read the slice where it lies;
// those that work in place get it copied into their buffer first, the copy timed with them.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/dsp/AmpSim.h"
#include "engine/dsp/Convolution.h"
#include "engine/dsp/FDPitchShifter.h"
#include "engine/dsp/Harmonizer.h"
#include "engine/dsp/Kernels.h"
#include "engine/dsp/MixerEffects.h"
#include "engine/dsp/MixerReverbs.h"
#include "engine/dsp/RealFFT.h"
#include "engine/dsp/RealTimeEff.h"
#include "engine/dsp/SpringReverb.h"
#include "engine/dsp/TunerEngine.h"
#include "engine/dsp/UtilityFilters.h"

namespace {

// Stereo buffers hold 2 * kSlice interleaved floats and mono ones kSlice. The take hands out
// slices on a 64-frame grid, so this size walks it without gaps.
constexpr int kSlice = 64;

// Uniform noise in -0.5 to 0.5. The seed is fixed, so each run sees the same values for a given n.
std::vector<float> Noise(int n, unsigned seed = 1) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = d(gen);
    return v;
}

// Owns storage from fftwf_malloc, which is aligned for SIMD code where a plain float vector need
// not be. The noise fill means that no buffer starts out as zeros or uninitialised memory.
struct AlignedBuf {
    explicit AlignedBuf(int n)
        : p(static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<size_t>(n)))), n(n) {
        auto v = Noise(n, 7);
        for (int i = 0; i < n; ++i) p[i] = v[i];
    }
    // A copy would hold the same pointer and free it twice.
    AlignedBuf(const AlignedBuf&) = delete;
    AlignedBuf& operator=(const AlignedBuf&) = delete;
    ~AlignedBuf() { fftwf_free(p); }
    float* p;
    int n;
};

// Plucked strings at 48 kHz: a new note every 0.35 s on a guitar's range, each a sum of
// harmonics that decay faster the higher they are, the right channel a slightly detuned and
// delayed copy. Several seconds long, so that a benchmark never settles on one short loop.
// Slices start at multiples of 64 frames of 16-byte aligned storage, as the SSE code needs.
class GuitarTake {
public:
    static constexpr int kRate = 48000;
    // 262144 frames, about 5.5 s, which is exactly 4096 slices of 64. It has to stay a multiple of
    // 64 for the wrap in Next to keep slices on the grid.
    static constexpr int kFrames = 1 << 18;
    // Both buffers carry kMaxSlice extra frames, so a slice that starts just before the end can be
    // read on without a wrap.
    GuitarTake() : mono_(kFrames + kMaxSlice), stereo_(2 * (kFrames + kMaxSlice)) {
        static const double kNotes[] = {82.41,  110.0,  146.83, 196.0,  246.94,
                                        329.63, 164.81, 220.0,  123.47, 392.0};
        // Interleaved left and right, summed in double because up to nine notes overlap: each
        // rings for 3 s and a new one starts every 0.35 s.
        std::vector<double> sum(2 * static_cast<size_t>(kFrames), 0.0);
        const int spacing = static_cast<int>(0.35 * kRate);
        // The fixed seed gives every run of the program the same note levels, and so the same
        // recording.
        std::mt19937 gen(11);
        std::uniform_real_distribution<double> level(0.25, 0.8);
        // With 16800 frames between notes, 16 of them start within the recording, so the table of
        // ten wraps once.
        for (int start = 0, k = 0; start < kFrames; start += spacing, ++k) {
            const double f0 = kNotes[k % std::size(kNotes)], a = level(gen);
            for (int c = 0; c < 2; ++c) {
                // The right channel is 0.2 % sharp, for instance 110.22 Hz against 110 Hz, so the
                // two channels drift in and out of phase and never hold equal data for long.
                const double f = f0 * (c == 0 ? 1.0 : 1.002);
                const int begin = start + c * 7;
                // A note stops after 3 s or at the end of the recording. By 3 s its slowest
                // harmonic, decaying at 2.4 per second, is down to about 0.0007 of its start, so
                // the cut is slight.
                for (int i = begin; i < kFrames && i - begin < 3 * kRate; ++i) {
                    const double t = double(i - begin) / kRate;
                    double v = 0;
                    // The limit of 21600 Hz keeps harmonics below half the sample rate. The
                    // highest note here has its eighth harmonic near 3.1 kHz, so all eight are
                    // summed; the limit matters only if much higher notes are added.
                    for (int h = 1; h <= 8 && h * f < 0.45 * kRate; ++h)
                        v += std::exp(-t * (1.5 + 0.9 * h)) / h *
                             std::sin(2 * 3.141592653589793 * h * f * t);
                    sum[2 * static_cast<size_t>(i) + c] += a * v;
                }
            }
        }
        // The slices past the end repeat the start, so that any slice is contiguous.
        for (int i = 0; i < kFrames + kMaxSlice; ++i) {
            const size_t j = static_cast<size_t>(i % kFrames);
            stereo_.p[2 * i] = static_cast<float>(sum[2 * j]);
            stereo_.p[2 * i + 1] = static_cast<float>(sum[2 * j + 1]);
            // The mono take is the mean of both channels, so it carries their slow beating too.
            mono_.p[i] = static_cast<float>(0.5 * (sum[2 * j] + sum[2 * j + 1]));
        }
    }
    // The next `frames` frames of `channels` (1 or 2, interleaved), at most 32768 frames.
    const float* Next(int frames, int channels) {
        // The pointer is taken before the position moves on. It leads into the shared recording,
        // so callers may only read through it; a processor that writes to its input must use
        // CopyNext.
        const float* from =
            channels == 2 ? stereo_.p + 2 * static_cast<size_t>(position_) : mono_.p + position_;
        // Rounded up to a multiple of 64, so that the next slice stays aligned: 64 frames advance
        // by 64, and 100 would advance by 128.
        position_ += (frames + 63) / 64 * 64;
        // One subtraction is enough, since a step is at most 32768 frames and the position was
        // below kFrames before it.
        if (position_ >= kFrames) position_ -= kFrames;
        return from;
    }
    // The same, copied into `to`, for processors that work in place.
    void CopyNext(float* to, int frames, int channels) {
        std::memcpy(to, Next(frames, channels),
                    sizeof(float) * static_cast<size_t>(frames * channels));
    }

private:
    // The longest slice that Next may be asked for. The largest FFT size in main equals it, so a
    // larger size needs this raised as well.
    static constexpr int kMaxSlice = 32768;
    AlignedBuf mono_, stereo_;
    int position_ = 0;
};

// One recording for the whole program, built on the first call. Its position carries over from one
// benchmark to the next, so where a benchmark starts reading depends on what ran before it.
GuitarTake& Take() {
    static GuitarTake take;
    return take;
}

// ------------------------------------------------------------------------------------------------
// FFT

void BM_OurFFT(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    AlignedBuf buf(n);
    for (auto _ : state) {
        // Forward is given a single buffer, so it is refilled for every transform. BM_FftwFFT
        // makes the same copy inside its timed loop, which keeps the ratio between the two even.
        Take().CopyNext(buf.p, n, 1);
        dsp::RealFFT::Forward(buf.p, n);
        benchmark::DoNotOptimize(buf.p);
        benchmark::ClobberMemory();
    }
}

void BM_FftwFFT(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    AlignedBuf in(n);
    // A real transform of n points has n / 2 + 1 complex bins, for instance 33 for 64 points.
    auto* out = static_cast<fftwf_complex*>(
        fftwf_malloc(sizeof(fftwf_complex) * static_cast<size_t>(n / 2 + 1)));
    // Planning with FFTW_MEASURE runs trial transforms and overwrites both arrays, so it comes
    // before the first copy of input. It also stays outside the loop, since it takes far longer
    // than one transform. The plan is tied to these two arrays, which have to live as long as it
    // is executed.
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.p, out, FFTW_MEASURE);
    for (auto _ : state) {
        Take().CopyNext(in.p, n, 1);
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
}

// ------------------------------------------------------------------------------------------------
// Processors: one 64-frame slice of fresh input per iteration; items = samples (frames for the
// stereo mixer effects).

template <class Body>
void RunSlices(benchmark::State& state, int samplesPerSlice, Body body) {
    for (auto _ : state) {
        body();
        // Makes the compiler treat the output as read, so it cannot drop the stores of a buffer
        // that nothing looks at afterwards.
        benchmark::ClobberMemory();
    }
    // The library turns this count into items_per_second, which RatioReporter inverts into the
    // time per sample. A wrong samplesPerSlice therefore scales the printed cost without any other
    // sign.
    state.SetItemsProcessed(state.iterations() * samplesPerSlice);
}

void BM_KernelAddGeneric(benchmark::State& state) {
    AlignedBuf a(2 * kSlice);  // the destination sums fresh sources: a bounded walk
    // This call takes its length in floats, both channels together, whereas mixAddRamp below takes
    // frames and a channel count.
    RunSlices(state, 2 * kSlice,
              [&] { utils::GenericKernels().add(a.p, Take().Next(kSlice, 2), 2 * kSlice); });
}
void BM_KernelRampGeneric(benchmark::State& state) {
    AlignedBuf a(2 * kSlice);  // the destination sums fresh sources: a bounded walk
    RunSlices(state, 2 * kSlice, [&] {
        utils::GenericKernels().mixAddRamp(a.p, Take().Next(kSlice, 2), 0.5f, 1e-6f, kSlice, 2);
    });
}

// A stereo processor from input to output.
template <class Proc>
void BM_Stereo(benchmark::State& state, Proc& proc) {
    // The processor comes by reference, so its state runs on from slice to slice. A non-const
    // reference cannot bind to a temporary, which is why each caller names its lambda before
    // passing it.
    AlignedBuf out(2 * kSlice);
    RunSlices(state, 2 * kSlice, [&] { proc(out.p, Take().Next(kSlice, 2)); });
}

void BM_Biquad(benchmark::State& state) {
    utils::BiquadFilter f;
    f.SetFormat(2, 48000);
    // The frequency is passed as 2 * pi * 1000, about 6283, that is, 1000 Hz in radians per
    // second.
    f.DesignLowPass(2 * 3.14159f * 1000, 0.7f);
    auto run = [&](float* out, const float* in) { f.Process(out, in, kSlice); };
    BM_Stereo(state, run);
}
void BM_BiquadSse(benchmark::State& state) {
    utils::BiquadFilterKATMAI f;
    f.SetFormat(2, 48000);
    // The same format and design as in BM_Biquad, so that the SSE against generic ratio in main
    // compares equal work. Change both together.
    f.DesignLowPass(2 * 3.14159f * 1000, 0.7f);
    auto run = [&](float* out, const float* in) { f.Process(out, in, kSlice); };
    BM_Stereo(state, run);
}
void BM_Bilin(benchmark::State& state) {
    utils::BilinFilter f;
    f.SetFormat(2, 48000);
    f.DesignLowPass(2 * 3.14159f * 1000);
    auto run = [&](float* out, const float* in) { f.Process(out, in, kSlice); };
    BM_Stereo(state, run);
}
void BM_LevelDetect(benchmark::State& state) {
    utils::LevelDetect d;
    d.SetFormat(2, 48000);
    auto run = [&](float*, const float* in) {
        // Detection leaves the output buffer alone, so its result has to be kept alive here or the
        // call could be optimised away.
        benchmark::DoNotOptimize(d.Detect(in, kSlice, nullptr, nullptr));
    };
    BM_Stereo(state, run);
}
void BM_FastClipperLaw7(benchmark::State& state) {
    utils::FastClipper c;
    // BM_ClipperLaw8 uses the same four values after the law number, which keeps the two clippers'
    // settings comparable.
    c.SetLaw(7, 0.4f, -0.4f, 0.2f, -0.2f);
    AlignedBuf buf(2 * kSlice);
    RunSlices(state, 2 * kSlice, [&] {
        // Clipping the same buffer again would meet only samples that are already clipped, so each
        // pass starts from the unclipped signal.
        Take().CopyNext(buf.p, kSlice, 2);
        c.Process(buf.p, kSlice);
    });
}
void BM_ClipperLaw8(benchmark::State& state) {
    utils::Clipper c;
    c.Init(8, 0.4f, -0.4f, 0.2f, -0.2f);
    AlignedBuf buf(2 * kSlice);
    RunSlices(state, 2 * kSlice, [&] {
        Take().CopyNext(buf.p, kSlice, 2);
        c.Process(buf.p, kSlice);
    });
}
void BM_AutoFader(benchmark::State& state) {
    dsp::AutoFader f(100);
    // The rate comes first here and the channel count second, the reverse of the filters above.
    f.SetFormat(48000, 2);
    int k = 0;
    auto run = [&](float* out, const float* in) {
        // Every 100th slice, or 6400 frames, the direction changes: at k = 100 the quotient is 1
        // and it fades out, at k = 200 it is 2 and it fades in. The run thus covers fades as well
        // as the stretches between them.
        if (++k % 100 == 0) (k / 100) % 2 ? f.FadeOut() : f.FadeIn();
        f.Process(out, in, kSlice);
    };
    BM_Stereo(state, run);
}

// A mono processor from input to output.
void BM_Mono(benchmark::State& state, const std::function<void(float*, const float*)>& proc) {
    AlignedBuf out(kSlice);
    RunSlices(state, kSlice, [&] { proc(out.p, Take().Next(kSlice, 1)); });
}

// A mono processor in place (or one that writes into its input), on a fresh copy.
void BM_MonoInPlace(benchmark::State& state, const std::function<void(float*, float*)>& proc) {
    // Both buffers are passed on; a processor that works wholly in place ignores the first.
    AlignedBuf in(kSlice), out(kSlice);
    RunSlices(state, kSlice, [&] {
        Take().CopyNext(in.p, kSlice, 1);
        proc(out.p, in.p);
    });
}

void BM_Delayer(benchmark::State& state) {
    dsp::Delayer d(1000, kSlice);
    BM_Mono(state, [&](float* out, const float* in) { d.Process(out, in, kSlice); });
}
void BM_CIIR(benchmark::State& state) {
    dsp::CIIR eq;
    eq.SetSampleRate(48000);
    eq.SetPeaking(1000, 1, 6);
    eq.Reset();
    BM_MonoInPlace(state, [&](float*, float* in) { eq.Process(in, kSlice); });
}
void BM_Butterworth6(benchmark::State& state) {
    dsp::CHOFilterASO f(6);
    f.SetFormat(1, 48000);
    f.SetCutoff(800);
    BM_MonoInPlace(state, [&](float*, float* in) { f.Process(in, kSlice); });
}
void BM_DirectConvolver1024(benchmark::State& state) {
    dsp::DirectConvolver c;
    // A noise impulse has hardly any zero taps that could be skipped. It stays in scope until the
    // runs are over, so it does not matter whether the convolver copies it or keeps the pointer.
    auto h = Noise(1024, 3);
    c.SetImpulse(h.data(), 1024);
    // The benchmark's argument picks the routine: 0 is registered as the plain one and 1 as the
    // SSE one.
    c.SetKernelRoutine(state.range(0) != 0);
    BM_Mono(state, [&](float* out, const float* in) { c.Process(out, in, kSlice); });
}
void BM_Tuner(benchmark::State& state) {
    dsp::TunerEngine t;
    t.SetSampleRate(48000);
    BM_Mono(state, [&](float* out, const float* in) { t.Process(out, in, kSlice); });
}

// Reports a constant pitch and does no analysis, so the harmonizer is timed without the cost of
// pitch detection. Frequency and period describe the same note, 220 Hz or about 218.2 samples at
// 48 kHz, and have to be changed together.
class FixedDetector : public dsp::RealTimePitchDetectorA {
public:
    void Analyse(const float*, int) override {}
    float GetFrequency() const override { return 220.0f; }
    float GetPeriod() const override { return 48000.0f / 220.0f; }
    bool IsPitchValid() const override { return true; }
};

void BM_Harmonizer3Voices(benchmark::State& state) {
    // Declared before the shifter, which is given its address, so that it is destroyed after it.
    FixedDetector det;
    dsp::PitchShifterState h;
    h.Init(3, &det);
    for (int v = 0; v < 3; ++v) {
        h.SetVoiceLevel(v, 0.5f);
        // The three voices get the intervals -2, 0 and 2.
        h.SetVoiceInterval(v, 2 * v - 2);
    }
    std::vector<float> l(kSlice), r(kSlice), ol(kSlice), orr(kSlice);
    RunSlices(state, kSlice, [&] {
        // MixPair wants separate channels, so the interleaved slice is split first, inside the
        // timed body. Items are counted as frames, so the printed cost covers both channels and
        // the split.
        const float* in = Take().Next(kSlice, 2);
        for (int j = 0; j < kSlice; ++j) {
            l[j] = in[2 * j];
            r[j] = in[2 * j + 1];
        }
        h.MixPair(ol.data(), orr.data(), l.data(), r.data(), kSlice);
    });
}
void BM_FDPitchShifter(benchmark::State& state) {
    dsp::FDPolyPS ps;
    ps.SetShift(7);
    BM_Mono(state, [&](float* out, const float* in) { ps.Process(out, in, kSlice); });
}

// Simulation objects, mono, 64 frames per call.
template <class Make>
void BM_Sim(benchmark::State& state, Make make) {
    // Made and configured before the loop, so set-up is not timed. These objects are given back
    // through Release, not delete.
    auto obj = make();
    BM_Mono(state, [&](float* out, const float* in) { obj->Process(out, in, kSlice); });
    obj->Release();
}

void BM_Cabinet(benchmark::State& state) {
    dsp::IVLCabinetSim* cab = dsp::CreateCabinetSim(1, 48000);
    // The argument is the cabinet's number. It is chosen before Start, and both calls come before
    // the first timed slice.
    cab->SetCabinet(static_cast<int>(state.range(0)));
    cab->Start();
    BM_MonoInPlace(state, [&](float* out, float* in) { cab->Process(out, in, kSlice); });
    cab->Release();
}

// Mixer effects on interleaved stereo at their default settings; items = frames.
template <class Effect>
void BM_Mixer(benchmark::State& state) {
    Effect fx;
    fx.SetFormat(2, 48000);
    fx.SetInputChannels(2);
    fx.Start();
    AlignedBuf out(2 * kSlice);
    // Items are frames here, so the printed figure covers two samples. To set it beside the stereo
    // processors above, which count 128 items per slice, halve it.
    RunSlices(state, kSlice, [&] { fx.Process(out.p, Take().Next(kSlice, 2), kSlice); });
}

// Keeps every run's time per iteration for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Means, medians and other aggregates of repeated runs are left out, as are runs that
            // never iterated. With repetitions the last one overwrites those before it.
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            const double ns =
                r.GetAdjustedRealTime();  // per iteration, in the run's time unit (ns)
            // The key is the full name with its arguments, such as fft/ours/1024, and main builds
            // the same strings to look it up. The value is wall-clock time, and counts as
            // nanoseconds only while no benchmark sets another time unit.
            times[r.benchmark_name()] = ns;
            const auto items = r.counters.find("items_per_second");
            if (items != r.counters.end() && items->second.value > 0)
                perSample[r.benchmark_name()] = 1e9 / items->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times, perSample;
};

}  // namespace

int main(int argc, char** argv) {
    // Comes before any benchmark creates a processor, so that one choice holds for all the runs.
    utils::SelectKernels(0x80);
    Take();  // made before the first run, so that no run's time includes it
    // Each size goes to both transforms and is used again for the closing table. None may exceed
    // the take's longest slice of 32768 frames.
    const int sizes[] = {64, 256, 1024, 4096, 32768};
    for (int n : sizes) {
        benchmark::RegisterBenchmark("fft/ours", BM_OurFFT)->Arg(n);
        benchmark::RegisterBenchmark("fft/fftw", BM_FftwFFT)->Arg(n);
    }
    benchmark::RegisterBenchmark("kernel/add_generic", BM_KernelAddGeneric);
    benchmark::RegisterBenchmark("kernel/ramp_generic", BM_KernelRampGeneric);
    benchmark::RegisterBenchmark("proc/biquad_stereo", BM_Biquad);
    benchmark::RegisterBenchmark("proc/biquad_sse_stereo", BM_BiquadSse);
    benchmark::RegisterBenchmark("proc/first_order_stereo", BM_Bilin);
    benchmark::RegisterBenchmark("proc/level_detect", BM_LevelDetect);
    benchmark::RegisterBenchmark("proc/fast_clipper_law7", BM_FastClipperLaw7);
    benchmark::RegisterBenchmark("proc/clipper_law8", BM_ClipperLaw8);
    benchmark::RegisterBenchmark("proc/auto_fader", BM_AutoFader);
    benchmark::RegisterBenchmark("proc/delayer", BM_Delayer);
    benchmark::RegisterBenchmark("proc/peaking_eq", BM_CIIR);
    benchmark::RegisterBenchmark("proc/butterworth6", BM_Butterworth6);
    // The argument becomes part of the reported name, so the ratios at the end look for this one
    // with /0 and its SSE partner with /1.
    benchmark::RegisterBenchmark("proc/direct_convolver_1024_plain", BM_DirectConvolver1024)
        ->Arg(0);
    benchmark::RegisterBenchmark("proc/direct_convolver_1024_sse", BM_DirectConvolver1024)->Arg(1);
    benchmark::RegisterBenchmark("proc/tuner", BM_Tuner);
    benchmark::RegisterBenchmark("proc/harmonizer_3_voices", BM_Harmonizer3Voices);
    benchmark::RegisterBenchmark("proc/fd_pitch_shifter", BM_FDPitchShifter);

    // The inner lambda builds the object and sets its model before BM_Sim starts timing. Each
    // simulation has its own type, which the template deduces.
    benchmark::RegisterBenchmark("sim/preamp_model4", [](benchmark::State& st) {
        BM_Sim(st, [] {
            auto* p = dsp::CreatePreAmpSim(nullptr);
            p->SetModel(4);
            return p;
        });
    });
    benchmark::RegisterBenchmark("sim/tube_eq", [](benchmark::State& st) {
        BM_Sim(st, [] { return dsp::CreateTubeEQSim(); });
    });
    benchmark::RegisterBenchmark("sim/post_eq", [](benchmark::State& st) {
        BM_Sim(st, [] { return dsp::CreatePostParamEQSim(); });
    });
    benchmark::RegisterBenchmark("sim/spring_reverb", [](benchmark::State& st) {
        BM_Sim(st, [] { return dsp::CreateSpringReverbSim(); });
    });
    benchmark::RegisterBenchmark("sim/cabinet_model2", BM_Cabinet)->Arg(2);
    benchmark::RegisterBenchmark("sim/cabinet_model8_modal", BM_Cabinet)->Arg(8);
    benchmark::RegisterBenchmark("mixer/plate_reverb", BM_Mixer<mixer::TPlateReverb>);
    benchmark::RegisterBenchmark("mixer/room_reverb", BM_Mixer<mixer::TRoomReverb>);
    benchmark::RegisterBenchmark("mixer/rotary", BM_Mixer<mixer::TLeslie>);
    benchmark::RegisterBenchmark("mixer/compressor", BM_Mixer<mixer::StereoCompressor>);
    benchmark::RegisterBenchmark("mixer/channel_effect", BM_Mixer<mixer::TChannelEffect2>);
    benchmark::RegisterBenchmark("mixer/resonant_cutoff", BM_Mixer<mixer::TResonantCutoff>);
    benchmark::RegisterBenchmark("mixer/phaser", BM_Mixer<mixer::CPhaserMXR>);

    // Takes the library's own options, such as a name filter, out of the arguments, so it has to
    // come before the run.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nFFT, ours against FFTW (same size, real forward):\n");
    for (int n : sizes) {
        const std::string a = "fft/ours/" + std::to_string(n), b = "fft/fftw/" + std::to_string(n);
        // A filter may have left out either run. Looking before indexing skips such a size;
        // operator[] would insert a zero and the ratio would divide by it.
        if (reporter.times.count(a) && reporter.times.count(b))
            std::printf("  %6d points: %8.0f ns vs %8.0f ns, ratio %.2f\n", n, reporter.times[a],
                        reporter.times[b], reporter.times[a] / reporter.times[b]);
    }
    std::printf("\nCost per sample (64-frame slices; per frame for the stereo mixer effects):\n");
    // The map is ordered, so the lines come out sorted by name and not in the order the benchmarks
    // ran.
    for (const auto& [name, ns] : reporter.perSample)
        std::printf("  %-40s %8.2f ns\n", name.c_str(), ns);
    // Prints nothing unless both were run. Below 1 the first is the faster: 5 ns against 10 ns
    // prints 0.50.
    const auto ratio = [&](const char* a, const char* b) {
        if (reporter.perSample.count(a) && reporter.perSample.count(b))
            std::printf("  %s / %s: %.2f\n", a, b, reporter.perSample[a] / reporter.perSample[b]);
    };
    std::printf("\nSSE against generic:\n");
    ratio("proc/biquad_sse_stereo", "proc/biquad_stereo");
    ratio("proc/direct_convolver_1024_sse/1", "proc/direct_convolver_1024_plain/0");
    benchmark::Shutdown();
    return 0;
}
