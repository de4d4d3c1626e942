// The song mix-down through the application's own job: a song of 4 riffs of 2 bars at 120 beats
// a minute (16 s), each riff with 8 layers of 16-bit stereo takes whose eight built-in effects
// (all but the automation gain) are on, rendered to a float Wave file. The figure is the song's
// length over the wall time of the whole job, from the job's start to the file closed and the
// audio device running again. Target: at least 50 times real time.
//
// The application runs headless in a scratch home below the build folder, with the timer driver.
// The scratch home has a plug-in folder of its own, empty, and the checks of the program's own
// plug-ins end before the first mix: a user's mix-down does not compete with a first scan of the
// machine's plug-ins, whose verdicts the program keeps once made.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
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

constexpr int kRiffs = 4;
constexpr int kLayersPerRiff = 8;
constexpr int kRiffFrames = 4 * 44100;  // 2 bars of 4/4 at 120 beats a minute
constexpr double kSongSeconds = kRiffs * 4.0;

std::string gHome;
std::unique_ptr<DRecordingUser> gUser;
std::unique_ptr<DLarkspurApp> gApp;
std::string gSong, gMix;

void Run(const std::vector<std::string>& command) { lm_bench::RunBenchCommand(command); }

void MakeSong() {
    lm_bench::BenchSongShape shape;
    shape.riffs = kRiffs;
    shape.takesPerRiff = kLayersPerRiff;
    shape.takeFrames = kRiffFrames;
    shape.amplitude = 3000.0;
    shape.playlist = true;
    shape.tempo = 120000;
    shape.bars = 2;
    shape.layerEffects = {"AutoWah", "Overdrive", "Panner",     "Modulator",
                          "Echo",    "Reverb",    "Compressor", "Eq"};
    lm_bench::MakeBenchSong(gHome, gSong, shape);
}

void Prepare() {
    if (gApp) return;
    gHome = lm_bench::MakeHeadlessProgramHome("mixdown-bench");
    gSong = gHome + "/bench.lms";
    gMix = gHome + "/mix.wav";
    MakeSong();
    gUser = std::make_unique<DRecordingUser>();
    DLarkspurApp::Options options;
    options.user = gUser.get();
    options.driverClosePauseMilliseconds = 0;
    // The song opens as the program's start-up song, as when a user launches it with a song: a
    // load of its own could come before the start-up's, which would then replace it.
    gApp = std::make_unique<DLarkspurApp>(DString(gSong), options);
    gApp->Run();
    for (int i = 0; i < 12000 && !(gApp->IsStarted() && gApp->SongArchivePath() == gSong &&
                                   !gApp->IsOpeningSong() && !gApp->IsLoading());
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (auto* amp = dynamic_cast<DVstHostBay*>(gApp->AmpBay())) amp->WaitForPluginChecks();
}

void BM_MixDownSong(benchmark::State& state) {
    Prepare();
    for (auto _ : state) {
        gUser->QueueAnswer(kAnswerOk);
        gUser->QueueMixFormat(2);
        gUser->QueueSaveFile(gMix);
        gApp->RunSongJobAndWait(&DLarkspurApp::MixDownSong, DMessage::Make());
        // Cleared once the file is closed and the audio device runs again.
        while (gApp->IsMixing()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const int64_t bytes = DPath::FileSize(gMix);
    if (gApp->SongArchivePath() != gSong) state.SkipWithError("the song did not open");
    if (bytes < int64_t(kSongSeconds * 44100) * 8) state.SkipWithError("the mix is not whole");
    state.counters["xRealTime"] =
        benchmark::Counter(kSongSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MixDownSong)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    lm_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double t = reporter.Nanos("BM_MixDownSong");
    if (t > 0)
        std::printf("mix-down speed: %.1f x real time (target >= 50)\n", kSongSeconds * 1e9 / t);
    if (gApp) {
        gApp->PostMessage(gApp.get(), DLarkspurApp::kQuitRequest);
        gApp->WaitForThread(INT64_MAX);
        gApp.reset();
    }
    if (!std::getenv("LM_BENCH_KEEP_HOME")) Run({"rm", "-rf", gHome});
    benchmark::Shutdown();
    return 0;
}
