#pragma once
// The application as the song benches run it: headless in the scratch home that
// MakeHeadlessProgramHome set up, with the timer driver, answering through a recording user.

#include <cstdint>
#include <memory>
#include <string>

#include "app/DLarkspurApp.h"
#include "audio/vsthost/DVstHostBay.h"
#include "core/DAppUser.h"

namespace lm_bench {

struct BenchApp {
    std::unique_ptr<quillfen::DRecordingUser> user;
    std::unique_ptr<quillfen::DLarkspurApp> app;
};

// Starts the application with `startupSong` as its start-up song (empty: the template). The device
// is closed without the pause a real sound card needs, so that a job's end is not padded by it.
inline BenchApp StartBenchApp(const std::string& startupSong) {
    BenchApp bench;
    bench.user = std::make_unique<quillfen::DRecordingUser>();
    quillfen::DLarkspurApp::Options options;
    options.user = bench.user.get();
    options.driverClosePauseMilliseconds = 0;
    bench.app = std::make_unique<quillfen::DLarkspurApp>(quillfen::DString(startupSong), options);
    bench.app->Run();
    return bench;
}

// The start-up's checks of the shipped amp plug-ins run in processes of their own; timed
// alongside, they would share the bench's core with the jobs measured.
inline void WaitForPluginChecks(quillfen::DLarkspurApp& app) {
    if (auto* amp = dynamic_cast<quillfen::DVstHostBay*>(app.AmpBay())) amp->WaitForPluginChecks();
}

// Quits the application and waits for its thread; nothing is left running on the scratch home.
inline void StopBenchApp(BenchApp& bench) {
    if (!bench.app) return;
    bench.app->PostMessage(bench.app.get(), quillfen::DLarkspurApp::kQuitRequest);
    bench.app->WaitForThread(INT64_MAX);
    bench.app.reset();
}

}  // namespace lm_bench
