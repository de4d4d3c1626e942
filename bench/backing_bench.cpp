// The backing instruments' cost per period against the period's own length, in the same run:
//   one 64-frame period at 44.1 kHz of a drummer (three groove levels and a fill, Variation up),
//   a metronome and a four-slot REX bay with four loops, all playing a looping riff
//   vs the 1.45 ms of real time that period lasts.
// The share of the period they use is printed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "audio/backing/DMetronome.h"
#include "audio/backing/DMultiRexBay.h"
#include "audio/graph/DTransportNode.h"
#include "core/DLooper.h"
#include "platform/rex/Rex.h"

using namespace quillfen;
namespace rex = platform::rex;

namespace {

// Writes four synthetic loop files to a temporary folder, loads them into a drummer, a metronome
// and a four-slot bay, and times how long the three take to render period after period. All three
// watch one transport, which is advanced only after each has processed, so they render the same
// stretch of time. The average cost goes through gShare to main, which prints it once the
// benchmarks have run. kFrames is the prepared maximum, the request size, the transport step and
// the length the cost is divided by, so these stay in agreement.
constexpr int kFrames = 64;
// Fraction of real time, not a percentage. It stays 0 when the benchmark did not run, and main
// then prints no summary.
double gShare = 0.0;

// A one-bar loop with a decaying burst on every sixteenth note.
std::string WriteLoop(const std::filesystem::path& folder, const std::string& name, int channels,
                      float frequency) {
    rex::Loop loop;
    loop.channels = uint32_t(channels);
    loop.loopTicks = 61440;
    // Sixteen slices 3840 ticks apart fill the 61440 ticks of the loop exactly, so the count, the
    // spacing and loopTicks have to change together.
    for (uint32_t s = 0; s < 16; ++s) {
        // Samples are interleaved, so dividing by the channel count gives a frame position: slice
        // 3 starts at frame 6000 in a mono and in a stereo loop alike.
        const uint32_t first = uint32_t(loop.samples.size()) / uint32_t(channels);
        for (uint32_t i = 0; i < 2000; ++i)
            for (int c = 0; c < channels; ++c)
                loop.samples.push_back(0.5f * std::exp(-float(i) / 400.0f) *
                                       std::sin(6.2831853f * frequency * float(i) / 44100.0f));
        loop.slices.push_back({s * 3840, first, 2000});
    }
    const std::vector<char> bytes = rex::EncodeLoop(loop);
    const std::filesystem::path path = folder / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path.string();
}

DMessagePtr Part(const std::string& folder, const std::vector<std::pair<std::string, int>>& loops,
                 int fills) {
    auto part = DMessage::Make();
    part->AddString("PartPath", DString(folder + "/"));
    for (size_t i = 0; i < loops.size(); ++i) {
        const DString d = "DrumSection" + DString(long(i));
        part->AddString(d + ".rexfile", DString(loops[i].first));
        part->AddInt64(d + ".intensity", loops[i].second);
        // The last "fills" entries become fills: with four loops and one fill only index 3 is
        // marked. The comparison is done in int, so a fill count above the loop count goes
        // negative and marks them all instead of wrapping.
        part->AddString(d + ".fill", int(i) >= int(loops.size()) - fills ? "true" : "false");
    }
    return part;
}

void BackingPeriod(benchmark::State& state) {
    rex::LoadLibrary();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lm-backing-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Alternates mono and stereo files at 200, 400, 600 and 800 Hz, so both channel layouts are
    // part of the measured load.
    for (int i = 0; i < 4; ++i)
        WriteLoop(folder, "loop" + std::to_string(i) + ".rx2", 1 + i % 2, 200.0f * float(i + 1));
    {
        DLooper app("app");
        DTransportNode transport("transport", 44100.0f, true, 960);
        DDrummer drummer("drummer");
        DMetronome metronome("metronome");
        DMultiRexBay slots(4, "fourrex");
        app.AddChild(&transport);
        for (DNode* n : std::initializer_list<DNode*>{&drummer, &metronome, &slots})
            app.AddChild(n);
        drummer.WatchTransport(&transport);
        metronome.WatchTransport(&transport);
        slots.WatchTransport(&transport);
        DMessage setup;
        setup.AddInt("maxbuf", kFrames);
        setup.AddFloat("samplerate", 44100.0f);
        drummer.Prepare(setup);
        metronome.Prepare(setup);
        slots.Prepare(setup);
        drummer.VariationNode().SetValue(1.5f);
        drummer.LoadPart(
            Part(folder.string(), {{"loop0", 30}, {"loop1", 50}, {"loop2", 70}, {"loop3", 50}}, 1));
        metronome.LoadPart(Part(folder.string(), {{"loop0", 1}, {"loop1", 1}}, 1));
        for (int i = 0; i < 4; ++i)
            slots.LoadSlot(i, DString((folder / ("loop" + std::to_string(i) + ".rx2")).string()));
        transport.Play();

        auto period = [&] {
            for (uint32_t j = 0; j < DDrummer::kOutputCount; ++j) {
                drummer.Output(j).RequestFrames(kFrames);
                metronome.Output(j).RequestFrames(kFrames);
            }
            slots.Left().RequestFrames(kFrames);
            drummer.Process();
            metronome.Process();
            slots.Process();
            // Moving the transport before all three have processed would put them at different
            // positions within one period.
            transport.Advance(kFrames);
        };
        int64_t periods = 0;
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            period();
            ++periods;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A period lasts 64 / 44100 s, about 1451 us, so an average of 14.5 us gives 0.01, printed
        // as 1.00%. A later call of this function overwrites the value.
        if (periods > 0) gShare = (seconds / double(periods)) / (double(kFrames) / 44100.0);
        // The nodes are locals, so they are detached from app before their destructors run at the
        // end of this block.
        for (DNode* n : std::initializer_list<DNode*>{&slots, &metronome, &drummer, &transport})
            app.RemoveChild(n);
    }
    std::filesystem::remove_all(folder);
}

BENCHMARK(BackingPeriod)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gShare > 0)
        std::printf(
            "\ndrummer + metronome + four REX slots, 64-frame period at 44.1 kHz: %.2f%% of the "
            "period's real time\n",
            100.0 * gShare);
    return 0;
}
