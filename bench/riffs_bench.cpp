// Mix-down speed against real time, measured in the same run:
//   ten seconds of a riff with eight recorded layers played from their files, summed and written
//   to a 16-bit WAV file by the mix-down driver, in 512-frame periods
//   vs the ten seconds of real time the song lasts (target: at least 50x faster).
// And one audio period of the song player with a riff of eight layers, each with its whole effect
// chain switched on, plus drums and a metronome playing, at 64 frames and 48 kHz
//   vs the period's own length, 1.333 ms (target: at most 25 %).
// The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <cmath>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatios.h"
#include "audio/backing/DDrummer.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DMetronome.h"
#include "audio/effects/DEffectBay.h"
#include "audio/graph/DAudioFileDriverBay.h"
#include "audio/graph/DDriverBay.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DTransportNode.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "audio/riffs/DWaveFile.h"
#include "core/DFileStream.h"
#include "core/DLooper.h"
#include "dsp/TBuffer.h"
#include "platform/rex/Rex.h"

using namespace quillfen;
namespace rex = platform::rex;

namespace {

// Runs two benchmarks on audio graphs wired by hand from bays. MixDown writes take files, routes
// the recorder's layer ports through SumBay into the file driver, and times the span from starting
// that driver until a message reaches Done. RiffPeriod plays one riff through a player and times
// single ProcessBuffer calls on a driver that the benchmark steps itself. MixDown leaves its
// result in gRatio, while main works out the period's share from the reporter's time and prints
// both.
constexpr int kLayers = 8;
constexpr int64_t kFrames = 441000;  // ten seconds
// Song seconds per render second, overwritten by each iteration, so the last one is printed. It
// stays 0 when MixDown did not run, and main then prints nothing for it.
double gRatio = 0.0;

// Sums the layers' exports, as the layer bays and the mixer would, and ends the song.
class SumBay : public DBay {
public:
    // Layer i uses input 2i for its left side and 2i + 1 for its right: layer 3 arrives on in6 and
    // in7. MixDown connects by these names and Process indexes by the same rule, so the two must
    // change together.
    SumBay() : DBay("sum") {
        for (int i = 0; i < 2 * kLayers; ++i) {
            inputs.push_back(std::make_unique<DAudioPort>("in" + DString(long(i)), DPort::kImport));
            AddPort(inputs.back().get());
        }
        AddPort(&left);
        AddPort(&right);
    }
    // The ports are members of this class and are destroyed before the DBay base, which was given
    // their addresses, so they are removed and disconnected here first.
    ~SumBay() override {
        for (auto& in : inputs) RemovePort(in.get()), in->DisconnectAll();
        RemovePort(&left), left.DisconnectAll();
        RemovePort(&right), right.DisconnectAll();
    }
    void Prepare(DMessage& setup) override {
        int32_t maxbuf = 1;
        setup.FindInt("maxbuf", maxbuf);
        l = TDSP::CreateTBuffer(uint32_t(maxbuf), 44100.0f, "l");
        r = TDSP::CreateTBuffer(uint32_t(maxbuf), 44100.0f, "r");
        // The ports get raw pointers while l and r own the buffers. A repeated Prepare frees the
        // old buffers in the assignments above, so the ports must be pointed at the new ones.
        left.SetBuffer(l.get());
        right.SetBuffer(r.get());
    }
    // Demand travels upstream: the frame count asked of the left output is passed on to the peer
    // of each connected input. The right output is not consulted, so both sides must be asked for
    // the same count.
    void PropagateFrameCount() override {
        int n = left.HasRequestedFrames() ? left.RequestedFrames() : 0;
        for (auto& in : inputs)
            if (in->IsConnected()) static_cast<DAudioPort*>(in->Peer())->RequestFrames(n);
    }
    void Process() override {
        int n = left.HasRequestedFrames() ? left.RequestedFrames() : 0;
        // Add accumulates, so last period's sum has to be cleared first.
        l->Zero();
        r->Zero();
        for (int i = 0; i < kLayers; ++i) {
            TDSP::TBuffer* a = inputs[size_t(2 * i)]->InputBuffer();
            TDSP::TBuffer* b = inputs[size_t(2 * i + 1)]->InputBuffer();
            // A layer with no buffer or no frames this period adds nothing and so counts as
            // silence.
            if (a && inputs[size_t(2 * i)]->InputFrameCount() > 0) l->Add(*a);
            if (b && inputs[size_t(2 * i + 1)]->InputFrameCount() > 0) r->Add(*b);
        }
        left.SetFrameCount(n);
        right.SetFrameCount(n);
        frames += n;
        // With 512-frame periods, 861 of them make 440832 frames and the 862nd brings the count to
        // 441344, so the transport is stopped in that one.
        if (frames >= kFrames && transport) transport->Stop();
    }
    std::vector<std::unique_ptr<DAudioPort>> inputs;
    DAudioPort left{"left", DPort::kExport};
    DAudioPort right{"right", DPort::kExport};
    std::unique_ptr<TDSP::TBuffer> l, r;
    // Never reset, so a second song needs a new SumBay; MixDown builds one per iteration.
    int64_t frames = 0;
    // Not owned. While it is null the bay sums but does not end the song.
    DTransportNode* transport = nullptr;
};

// With Run and Stop empty, starting the graph starts no driving here; cycles come from explicit
// ProcessBuffer calls in RiffPeriod. In MixDown it is the graph's driver bay while the file driver
// does the running.
class HandDriver : public DTestDriverBay {
public:
    HandDriver() : DTestDriverBay("driverbay") {}
    void Run() override {}
    void Stop() override {}
};

// Stands in as the application node and treats whatever message it receives as the end of the mix.
// The flag is atomic so that it can be set on one thread while the benchmark polls it on another.
class Done : public DNode {
public:
    Done() : DNode("app") {}
    void Handle(DMessagePtr) override { finished.store(true); }
    std::atomic<bool> finished{false};
};

void MixDown(benchmark::State& state) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/riffs-bench-XXXXXX";
    const std::string folder = std::string(::mkdtemp(pattern)) + "/";
    std::vector<int16_t> take(size_t(kFrames) * 2);
    // A sawtooth from -10000 to 9999, cheap to make and not silent. The arithmetic is unsigned, so
    // i = 0 wraps below zero and the conversion to int16_t brings it back as -10000.
    for (size_t i = 0; i < take.size(); ++i) take[i] = int16_t((i * 37) % 20000 - 10000);
    for (int i = 0; i < kLayers; ++i) {
        FILE* f = std::fopen((folder + "take" + std::to_string(i) + ".psi").c_str(), "wb");
        std::fwrite(take.data(), 2, take.size(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        // The whole graph is rebuilt for each iteration, because the transport, the finished flag
        // and SumBay's count serve one song only.
        DLooper worker("filelooper");
        worker.SetIdleWait(50);
        worker.Run();
        Done app;
        DLooperBay root("lb");
        DTransportNode transport("transport", 44100.0f, false, 960);
        root.AddChild(&transport);
        transport.SetLengthInBars(5);  // 441000 frames at 120 beats per minute
        root.SetApplicationNode(&app);
        auto recorder =
            std::make_unique<DRiffRecorderBay>("recorder", &worker, folder, folder, 0, 2, kLayers);
        recorder->WatchTransport(&transport);
        SumBay sum;
        sum.transport = &transport;
        HandDriver driver;
        DAudioFileDriverBay mix("mixdown");
        root.AddBay(recorder.get());
        root.AddBay(&sum);
        root.AddBay(&driver);
        root.AddBay(&mix);
        for (int i = 0; i < kLayers; ++i) {
            recorder->OpenLayer(i, DString(folder + "take" + std::to_string(i) + ".psi"));
            root.Connect("recorder", "layer" + DString(long(i)), "sum",
                         "in" + DString(long(2 * i)));
            root.Connect("recorder", "layer" + DString(long(i)) + "R", "sum",
                         "in" + DString(long(2 * i + 1)));
        }
        root.Connect("sum", "left", "driverbay", "left");
        root.Connect("sum", "right", "driverbay", "right");
        // The sum's outputs feed two receivers, the driver bay above and the file driver here.
        root.Connect("sum", "left", "mixdown", "mixleft");
        root.Connect("sum", "right", "mixdown", "mixright");
        root.SetDriverBay(&driver);
        recorder->Cue(false, 0);
        std::unique_ptr<DFileStream> file(
            DFileStream::Create(DString(folder + "mix.wav"), DFileStream::kWrite));
        auto wave = std::make_unique<DWaveFile>(file.get(), 44100.0f, 2, 2);
        mix.SetOutputFile(wave.get());
        mix.SetTransport(&transport);
        // The clock starts once the takes are opened and the graph is wired, so set-up is not part
        // of the figure.
        auto start = std::chrono::steady_clock::now();
        root.GraphLooper()->SetExternallyDriven(true);
        mix.Run();
        while (!app.finished.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The wait above polls about every 200 microseconds. At the 50x target a render takes 200
        // ms, so polling adds roughly 0.1 %.
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The benchmark is registered with UseManualTime, so this value is what gets reported;
        // set-up and teardown do not count.
        state.SetIterationTime(seconds);
        gRatio = (double(kFrames) / 44100.0) / seconds;
        mix.Stop();
        // The wave file was built on the stream's raw pointer, and the mix driver on the wave
        // file's, so they are let go in the order driver, wave file, stream.
        wave.reset();
        file.reset();
        root.Stop();
        root.SetDriverBay(nullptr);
        root.RemoveBay(recorder.get());
        // The recorder was given the worker's address, so it is destroyed before that looper
        // quits.
        recorder.reset();
        worker.Quit(false);
        worker.WaitForThread(INT64_MAX);
        // The transport is a local declared after root and so is destroyed before it; root has to
        // drop its pointer first.
        root.RemoveChild(&transport);
    }
    (void)std::system(("rm -rf '" + folder + "'").c_str());
}

BENCHMARK(MixDown)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

constexpr int kPeriodFrames = 64;
constexpr double kPeriodSeconds = double(kPeriodFrames) / 48000.0;
// A fraction, not a percentage: a mean of 200 microseconds gives 0.15, printed as 15.0 %. Zero
// means that RiffPeriod did not run.
double gPeriodShare = 0.0;

// A one-bar loop with a decaying burst on every quarter note.
void WriteRexLoop(const std::string& path) {
    rex::Loop loop;
    loop.channels = 2;
    // Four quarters of 15360 ticks; this has to match the spacing of the slices below.
    loop.loopTicks = 61440;
    for (uint32_t s = 0; s < 4; ++s) {
        // Counted in frames, hence the division by two for interleaved stereo: the slices start at
        // frames 0, 4000, 8000 and 12000.
        const uint32_t first = uint32_t(loop.samples.size()) / 2;
        // The burst decays from 0.5 to about 0.0006 over its 4000 frames, so it ends close to
        // silence. Both channels get the same signal.
        for (uint32_t i = 0; i < 4000; ++i)
            for (int c = 0; c < 2; ++c)
                loop.samples.push_back(0.5f * std::exp(-float(i) / 600.0f) *
                                       std::sin(6.2831853f * 180.0f * float(i) / 44100.0f));
        // The third slice, for example, is at tick 30720, starts at frame 8000 and is 4000 frames
        // long.
        loop.slices.push_back({s * 15360, first, 4000});
    }
    const std::vector<char> bytes = rex::EncodeLoop(loop);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Describes a part with a single section. The loop is named without its extension, so "groove"
// must stay in step with the groove.rx2 that RiffPeriod writes into the same folder.
DMessagePtr RexPart(const std::string& folder, int64_t intensity) {
    auto part = DMessage::Make();
    part->AddString("PartPath", DString(folder));
    part->AddString("DrumSection0.rexfile", "groove");
    part->AddInt64("DrumSection0.intensity", intensity);
    part->AddString("DrumSection0.fill", "false");
    return part;
}

void RiffPeriod(benchmark::State& state) {
    char pattern[] = "/tmp/riffs-period-bench-XXXXXX";
    const std::string folder = std::string(::mkdtemp(pattern)) + "/";
    rex::LoadLibrary();
    WriteRexLoop(folder + "groove.rx2");
    {
        // This inner scope destroys the graph and the loopers before the folder with their files
        // is deleted.
        DLooper worker("filelooper");
        worker.SetIdleWait(50);
        worker.Run();
        DLooper app("app");
        app.Run();
        DLooperBay root("lb");
        root.SetApplicationNode(&app);
        DRiffSwitcher player("rs");
        HandDriver driver;
        // Size and rate must agree with kPeriodFrames and kPeriodSeconds, or the share that main
        // prints is measured against the wrong period.
        driver.SetFrameCount(kPeriodFrames);
        driver.SetSampleRate(48000.0f);
        root.AddBay(&player);
        root.AddBay(&driver);
        root.Connect("rs", "MixLeft", "driverbay", "left");
        root.Connect("rs", "MixRight", "driverbay", "right");
        auto riff = std::make_unique<DRiffBay>("riff1", &worker, DString(folder), DString(folder),
                                               nullptr, kLayers, false, false);
        // Set before the length is read below, since the takes are sized from it.
        riff->Transport().SetLengthInBars(2);
        player.AddRiff(riff.get(), nullptr);
        const int64_t loop = riff->Transport().LengthInSamples();
        std::vector<int16_t> take(size_t(loop) * 2);
        // Ranges from -4000 to 3999. The eight identical takes line up, so their plain sum peaks
        // at 32000, still inside the 16-bit range.
        for (size_t i = 0; i < take.size(); ++i) take[i] = int16_t((i * 37) % 8000 - 4000);
        for (int i = 0; i < kLayers; ++i) {
            const std::string path = folder + "layer" + std::to_string(i) + ".psi";
            FILE* f = std::fopen(path.c_str(), "wb");
            std::fwrite(take.data(), 2, take.size(), f);
            std::fclose(f);
            riff->RecorderBay()->OpenLayer(i, DString(path));
            riff->LayerLoaded(i, -1);
            riff->Layer(i)->SetMute(false);
        }
        // Drums and metronome play the same loop file and differ only in the intensity passed.
        riff->DrummerBay()->Drummer().LoadPart(RexPart(folder, 50));
        riff->Metronome()->LoadPart(RexPart(folder, 1));
        root.SetDriverBay(&driver);
        // SetOff(false) switches an effect on. Doing it for whole chains before the graph runs
        // means that the warm-up already includes them.
        for (int i = 0; i < kLayers; ++i)
            for (DEffectBay* effect : riff->Layer(i)->Chain()) effect->SetOff(false);
        root.Run();
        player.LoopTransport().Play();
        // Twenty untimed periods, 1280 frames or about 27 ms, keep the cost of the first buffers
        // out of the figure.
        for (int i = 0; i < 20; ++i) driver.ProcessBuffer();
        // One iteration is one period, so the mean time per iteration can be compared directly
        // with kPeriodSeconds.
        for (auto _ : state) driver.ProcessBuffer();
        root.Stop();
        root.SetDriverBay(nullptr);
        // The player holds a raw pointer to the riff, which is destroyed at the end of this scope,
        // so the song is cleared first.
        player.ClearSong();
        root.RemoveBay(&player);
        // The loopers quit only after the graph has stopped, and each thread is waited for before
        // its looper leaves scope.
        app.Quit(false);
        app.WaitForThread(INT64_MAX);
        worker.Quit(false);
        worker.WaitForThread(INT64_MAX);
    }
    (void)std::system(("rm -rf '" + folder + "'").c_str());
}

BENCHMARK(RiffPeriod)->Unit(benchmark::kMicrosecond);

// The ratios are printed after the run, and each is skipped when its benchmark left no result, for
// example because a filter excluded it.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    lm_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reporter keeps nanoseconds whatever unit the benchmark prints in.
    if (const double nanos = reporter.Nanos("RiffPeriod"); nanos > 0)
        gPeriodShare = nanos * 1e-9 / kPeriodSeconds;
    benchmark::Shutdown();
    if (gRatio > 0)
        std::printf(
            "\nmix-down of one riff with %d layers, 10 s: real time / render time = %.1f (target "
            ">= 50)\n",
            kLayers, gRatio);
    if (gPeriodShare > 0)
        std::printf(
            "one 64-frame period at 48 kHz of a riff with %d layers (all effects on), drums and "
            "metronome: %.1f %% of the period (target <= 25 %%)\n",
            kLayers, 100.0 * gPeriodShare);
    // The targets are only printed: missing one does not change the exit code.
    return 0;
}
