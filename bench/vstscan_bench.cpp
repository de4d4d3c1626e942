// One check of a plug-in file by the scanner program in a child process (start, load, open, a
// few blocks, close, unload), for every plug-in under /usr/lib/vst and our own amp; no verdict is
// kept, so each iteration checks anew. Target: at most 0.5 s a plug-in. The summary after the
// runs gives the mean, the slowest and how many passed the target.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/vsthost/DVstPluginChecks.h"

using namespace quillfen;

namespace {

constexpr double kVstScanTargetSeconds = 0.5;

struct VstScanTiming {
    std::string file;
    double seconds = 0.0;
    bool usable = false;
};
std::vector<VstScanTiming> gVstScanTimings;

std::vector<std::string> VstScanFiles() {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/lib/vst", error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().extension() == ".so") files.push_back(it->path().string());
    std::sort(files.begin(), files.end());
#ifdef EMBERAMP_SO
    files.push_back(EMBERAMP_SO);
#endif
    return files;
}

void BM_CheckPlugin(benchmark::State& state, const std::string& file) {
    double slowest = 0.0;
    bool usable = false;
    for (auto _ : state) {
        DVstPluginChecks checks(VSTSCAN_SCANNER, DString());
        const auto started = std::chrono::steady_clock::now();
        const DVstPluginChecks::Verdict verdict = checks.Check(file);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        slowest = std::max(slowest, took.count());
        usable = verdict.usable;
        if (!verdict.usable) state.SetLabel("unusable: " + std::string(verdict.reason.c_str()));
    }
    gVstScanTimings.push_back({file, slowest, usable});
}

}  // namespace

int main(int argc, char** argv) {
    for (const std::string& file : VstScanFiles())
        benchmark::RegisterBenchmark(
            ("check/" + std::filesystem::path(file).filename().string()).c_str(), BM_CheckPlugin,
            file)
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gVstScanTimings.empty()) return 0;
    double sum = 0.0;
    const VstScanTiming* slowest = &gVstScanTimings.front();
    int within = 0, usable = 0;
    for (const VstScanTiming& t : gVstScanTimings) {
        sum += t.seconds;
        if (t.seconds > slowest->seconds) slowest = &t;
        within += t.seconds <= kVstScanTargetSeconds;
        usable += t.usable;
    }
    std::printf(
        "plug-in checks: %zu files, %d usable; slowest of 3 per file: mean %.3f s, "
        "slowest %.3f s (%s); %d of %zu within the %.1f s target\n",
        gVstScanTimings.size(), usable, sum / double(gVstScanTimings.size()), slowest->seconds,
        slowest->file.c_str(), within, gVstScanTimings.size(), kVstScanTargetSeconds);
    return 0;
}
