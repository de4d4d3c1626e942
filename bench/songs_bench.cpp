// Saving and opening a song of 20 riffs with 8 takes each (4 s of 16-bit stereo a take, 113 MB in
// all) through the application's own jobs, as wall time against copying the same bytes with
// "cp" in the same run. Save: the riff files, the song file and the archive written next to the
// old one and put in its place. Open: the archive inspected and unpacked into the song folder and
// every riff built with its takes. Target: each at most twice the copy.
// The copy is not made durable, while a save and an open end only once what they wrote is on the
// disk: the bench also times "cp" followed by a sync of the copy, what a durable copy of the same
// bytes costs on this disk, and prints both jobs against that as well.
//
// The application runs headless in a scratch home below the build folder, with the timer driver.
// As in the mix-down bench, the scratch home has a plug-in folder of its own, empty: a user's song
// job then does not compete with a first scan of the machine's plug-ins (a process per plug-in
// that a real user's program ran once, long before).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "app/DLarkspurApp.h"
#include "audio/vsthost/DVstHostBay.h"
#include "bench/BenchRatios.h"
#include "bench/BenchSong.h"
#include "core/DArchive.h"
#include "core/DPath.h"
#include "platform/Process.h"

using namespace quillfen;

namespace {

constexpr int kRiffs = 20;
constexpr int kTakesPerRiff = 8;
constexpr int kTakeFrames = 4 * 44100;

std::string gHome;
std::unique_ptr<DRecordingUser> gUser;
std::unique_ptr<DLarkspurApp> gApp;
std::string gSong, gSaved;

void Run(const std::vector<std::string>& command) { lm_bench::RunBenchCommand(command); }

// The song folder as the program writes it, packed into gSong.
void MakeSong() {
    lm_bench::BenchSongShape shape;
    shape.riffs = kRiffs;
    shape.takesPerRiff = kTakesPerRiff;
    shape.takeFrames = kTakeFrames;
    shape.takeTitles = true;
    lm_bench::MakeBenchSong(gHome, gSong, shape);
}

void Prepare() {
    if (gApp) return;
    gHome = lm_bench::MakeHeadlessProgramHome("songs-bench");
    gSong = gHome + "/bench.lms";
    gSaved = gHome + "/saved.lms";
    MakeSong();
    gUser = std::make_unique<DRecordingUser>();
    DLarkspurApp::Options options;
    options.user = gUser.get();
    options.driverClosePauseMilliseconds = 0;
    gApp = std::make_unique<DLarkspurApp>(DString(), options);
    gApp->Run();
    // The start-up song is the template; the bench's song replaces it below.
    for (int i = 0; i < 1000 && !gApp->IsStarted(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The start-up posts its song's load once started. Left in the song loader's queue, it would
    // run after the first timed open, over the open song, without a close (a second copy of every
    // riff of the bench's song, built into the song folder the bench's song was unpacked to).
    for (int i = 0; i < 5000 && !gApp->IsOpeningSong(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 10000 && gApp->IsOpeningSong(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gApp->StartLoopers();
    // The start-up's checks of the shipped amp plug-ins run in processes of their own; timed
    // alongside, they would share the bench's core with the jobs measured.
    if (auto* amp = dynamic_cast<DVstHostBay*>(gApp->AmpBay())) amp->WaitForPluginChecks();
}

// The program always closes the song before it loads another (opening over an open song would
// hold two riffs of each name, which share mixer channels by name).
void Open() {
    gApp->RunSongJobAndWait(&DLarkspurApp::RemoteCloseSong, DMessage::Make());
    auto load = DMessage::Make();
    load->AddString("path", gSong);
    gApp->RunSongJobAndWait(&DLarkspurApp::LoadSong, load);
}

void BM_CopyWithCp(benchmark::State& state) {
    Prepare();
    for (auto _ : state) Run({"cp", gSong, gSaved + ".copy"});
    std::remove((gSaved + ".copy").c_str());
}

void BM_CopyWithCpAndSync(benchmark::State& state) {
    Prepare();
    const std::string copy = gSaved + ".copy";
    for (auto _ : state) {
        Run({"cp", gSong, copy});
        const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) state.SkipWithError("the copy cannot be synced");
        if (fd >= 0) ::close(fd);
    }
    std::remove(copy.c_str());
}

void BM_OpenSong(benchmark::State& state) {
    Prepare();
    for (auto _ : state) {
        state.PauseTiming();
        gApp->RunSongJobAndWait(&DLarkspurApp::RemoteCloseSong, DMessage::Make());
        state.ResumeTiming();
        auto load = DMessage::Make();
        load->AddString("path", gSong);
        gApp->RunSongJobAndWait(&DLarkspurApp::LoadSong, load);
    }
    if (gApp->SongName() != "bench") state.SkipWithError("the song did not open");
}

void BM_SaveSong(benchmark::State& state) {
    Prepare();
    Open();
    for (auto _ : state) {
        gUser->QueueSaveFile(gSaved);
        gApp->RunSongJobAndWait(&DLarkspurApp::RemoteSaveSongAs, DMessage::Make());
    }
    if (DPath::FileSize(gSaved) < int64_t(kRiffs) * kTakesPerRiff * kTakeFrames * 4)
        state.SkipWithError("the song was not saved whole");
}

BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CopyWithCpAndSync)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenSong)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveSong)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    lm_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double copy = reporter.Nanos("BM_CopyWithCp");
    for (const char* name : {"BM_OpenSong", "BM_SaveSong"}) {
        const double t = reporter.Nanos(name);
        if (copy > 0 && t > 0) std::printf("%s / cp = %.2f (target <= 2)\n", name, t / copy);
    }
    const double durable = reporter.Nanos("BM_CopyWithCpAndSync");
    for (const char* name : {"BM_OpenSong", "BM_SaveSong"}) {
        const double t = reporter.Nanos(name);
        if (durable > 0 && t > 0)
            std::printf("%s / (cp, then sync of the copy) = %.2f\n", name, t / durable);
    }
    if (gApp) {
        gApp->PostMessage(gApp.get(), DLarkspurApp::kQuitRequest);
        gApp->WaitForThread(INT64_MAX);
        gApp.reset();
    }
    Run({"rm", "-rf", gHome});
    benchmark::Shutdown();
    return 0;
}
