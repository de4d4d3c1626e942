// Start-up and shutdown of the Lutemill program as wall time of a child process. The child
// runs in a scratch home with the "quit when ready" switch: it prints the monotonic time at which
// its start-up has finished (audio graph running, main window opened with its main view's panels
// built from the skin, and no longer busy) and at which it asks to quit; start-up is spawn to
// ready, shutdown is the quit request to the child's exit (the window closed, the graph and the
// loopers gone). With a display the window is on it (the test services' virtual one under
// scripts/test); without one it runs headless. The reference in the same run is the spawn of a
// program that does nothing (/bin/true), so the ratio shows what the program itself adds.
// Targets: start <= 1 s, shutdown <= 0.5 s.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Process.h"

namespace {

double gStartSeconds = -1.0, gShutdownSeconds = -1.0, gSpawnSeconds = -1.0;

int64_t AppBenchNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PrepareScratchHome() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string home = std::string(LM_BINARY_DIR) + "/app-bench-home-" + std::to_string(::getpid());
    std::string made;
    quillfen::platform::RunProgram({"mkdir", "-p", home + "/run"}, made);
    ::chmod((home + "/run").c_str(), 0700);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    ::setenv("LM_QUIT_WHEN_READY", "1", 1);
    // The timer driver stands in for a device, the same on every machine.
    ::setenv("LM_ASIO_JACK_SERVERS", "", 1);
}

void StartAndShutDown(benchmark::State& state) {
    PrepareScratchHome();
    double start = 0.0, shutdown = 0.0;
    int runs = 0;
    for (auto _ : state) {
        std::string output;
        const int64_t spawned = AppBenchNow();
        const int status = quillfen::platform::RunProgram({LUTEMILL_PROGRAM}, output);
        const int64_t ended = AppBenchNow();
        long long ready = 0, quitting = 0;
        std::istringstream lines(output);
        for (std::string word; lines >> word;) {
            if (word == "ready") lines >> ready;
            if (word == "quitting") lines >> quitting;
        }
        if (status != 0 || ready == 0 || quitting == 0) {
            state.SkipWithError("the program did not report a ready graph");
            return;
        }
        start += double(ready - spawned) * 1e-9;
        shutdown += double(ended - quitting) * 1e-9;
        ++runs;
        state.SetIterationTime(double(ended - spawned) * 1e-9);
    }
    gStartSeconds = start / runs;
    gShutdownSeconds = shutdown / runs;
    state.counters["start_s"] = gStartSeconds;
    state.counters["shutdown_s"] = gShutdownSeconds;
}
BENCHMARK(StartAndShutDown)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void SpawnNothing(benchmark::State& state) {
    double total = 0.0;
    int runs = 0;
    for (auto _ : state) {
        std::string output;
        const int64_t spawned = AppBenchNow();
        quillfen::platform::RunProgram({"true"}, output);
        const double seconds = double(AppBenchNow() - spawned) * 1e-9;
        total += seconds;
        ++runs;
        state.SetIterationTime(seconds);
    }
    gSpawnSeconds = total / runs;
}
BENCHMARK(SpawnNothing)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gStartSeconds >= 0.0 && gShutdownSeconds >= 0.0) {
        std::printf(
            "\nLutemill start-up to a ready graph and main window (%s): %.3f s (target <= 1 s), "
            "%.1fx an empty process's spawn\n",
            std::getenv("DISPLAY") && !std::getenv("LM_HEADLESS") ? "on the display" : "headless",
            gStartSeconds, gSpawnSeconds > 0.0 ? gStartSeconds / gSpawnSeconds : 0.0);
        std::printf("Lutemill shutdown from the quit request: %.3f s (target <= 0.5 s)\n",
                    gShutdownSeconds);
    }
    std::string ignored;
    if (const char* home = std::getenv("HOME");
        home && std::string(home).find("app-bench-home-") != std::string::npos)
        quillfen::platform::RunProgram({"rm", "-rf", home}, ignored);
    return 0;
}
