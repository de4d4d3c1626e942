#include "app/DLarkspurEntry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/DDrumPackInstall.h"
#include "app/DFileTypes.h"
#include "app/DLarkspurApp.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "platform/CrashHandler.h"
#include "platform/PlatformFiles.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "ui/dialogs/DWindowUser.h"

namespace quillfen::DLarkspurEntry {

namespace {

// Without windows the user reads the program's messages on the terminal.
class TerminalUser : public DRecordingUser {
public:
    int Ask(int kind, const DString& caption, const DString& text) override {
        std::fprintf(stderr, "Lutemill: %s: %s\n", caption.CStr(), text.CStr());
        return DRecordingUser::Ask(kind, caption, text);
    }
};

int64_t EntryMonotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Once the start-up has finished (the window is up and no longer busy), reports the time and
// asks the application to quit, so the bench measures a ready program.
void QuitWhenReady(DLarkspurApp& app) {
    std::printf("ready %lld\n", static_cast<long long>(EntryMonotonicNanoseconds()));
    std::printf("quitting %lld\n", static_cast<long long>(EntryMonotonicNanoseconds()));
    std::fflush(stdout);
    app.PostMessage(&app, DLarkspurApp::kQuitRequest);
}

}  // namespace

DString CommandLine(const std::vector<DString>& arguments) {
    DString line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) line += " ";
        line += arguments[i];
    }
    return line;
}

DString DocumentPath(const DString& commandLine) {
    if (commandLine.empty() || commandLine == "/RegisterTypes" || commandLine == "/newinstance")
        return DString();
    // A song's link opened with the program (from a browser or the desktop) is an address, not a
    // file: it is handed over as it came, for the running program to join.
    if (IsCollaborationSongURL(commandLine)) return commandLine;
    return DPath::FromNative(DPath::Absolute(commandLine));
}

int Run(const std::vector<DString>& arguments, const Options& options) {
    TerminalUser terminal;
    // A run may be answered up front (scripted runs, tests).
    if (const char* script = std::getenv("LM_USER_ANSWERS")) {
        if (!terminal.LoadScript(script))
            std::fprintf(stderr, "Lutemill: LM_USER_ANSWERS not understood: %s\n", script);
    }
    if (const char* log = std::getenv("LM_USER_LOG")) terminal.SetLogFile(log);
    // The user sees real windows once the display is up; a scripted run keeps its answers, and
    // without a display the terminal answers.
    std::unique_ptr<DWindowUser> windows;
    if (!options.user && !std::getenv("LM_USER_ANSWERS"))
        windows = std::make_unique<DWindowUser>(terminal);
    DAppUser& user = options.user ? *options.user
                     : windows    ? static_cast<DAppUser&>(*windows)
                                  : static_cast<DAppUser&>(terminal);
    const DString commandLine = CommandLine(arguments);
    const DString documentPath = DocumentPath(commandLine);
    if (commandLine == "/RegisterTypes") {
        // The program's own file, wherever it was started from: the desktop knows no PATH of
        // the user's shell.
        if (!DFileTypes::Register(DPath::FromNative(platform::ExecutablePath())))
            user.Ask(kDialogInformation, "Error", "The file types could not be registered.");
        return 0;
    }
    const DString folder = options.runtimeFolder.empty() ? DString(platform::UserRuntimeFolder())
                                                         : options.runtimeFolder;
    if (folder.empty()) {
        user.Ask(kDialogInformation, "Error", "No private runtime folder for Lutemill.");
        return -1;
    }
    platform::SingleInstance instance(folder, kInstanceName);
    const bool handOver = commandLine != "/newinstance";
    if (commandLine.ToLower().EndsWith(".qfd")) {
        if (!platform::SingleInstance::HandOver(instance.SocketPath(), documentPath))
            DDrumPackInstall::Install(documentPath, user);
        return 0;
    }
    if (handOver && platform::SingleInstance::HandOver(instance.SocketPath(), documentPath))
        return 0;
    if (!instance.TryLock()) {
        user.Ask(kDialogInformation, "Error", kAlreadyRunning);
        return -1;
    }
    platform::InstallCrashHandler(DPath::LogsPath(), "Lutemill", nullptr);
    platform::BlockTerminationSignals();

    DLarkspurApp::Options appOptions;
    appOptions.user = &user;
    // An installed program times its web site at start-up; a run from the build tree or from a
    // script (tests) never reaches outside on its own.
    appOptions.pingWebSite = !std::getenv("LM_APPLICATION_PATH") && !std::getenv("LM_USER_ANSWERS");
    if (options.quitWhenReady) {
        appOptions.started = [] {
            if (DLarkspurApp* app = DLarkspurApp::Instance()) QuitWhenReady(*app);
        };
    }
    auto app = std::make_unique<DLarkspurApp>(documentPath, appOptions);
    DLarkspurApp* application = app.get();
    instance.Listen(
        [application](const std::string& text) { application->HandOverCommandLine(text); });
    // The signal's thread posts the quit request while the application may be going: the post
    // ends before the application is let go, and none starts after.
    struct QuitLine {
        std::mutex lock;
        DLarkspurApp* app = nullptr;
    };
    auto quitLine = std::make_shared<QuitLine>();
    quitLine->app = application;
    platform::WatchTerminationSignals([quitLine] {
        std::lock_guard<std::mutex> guard(quitLine->lock);
        if (quitLine->app) quitLine->app->PostMessage(quitLine->app, DLarkspurApp::kQuitRequest);
    });
    app->Run();
    app->WaitForThread(INT64_MAX);
    {
        std::lock_guard<std::mutex> guard(quitLine->lock);
        quitLine->app = nullptr;
    }
    instance.Stop();
    const bool failed = app->StartFailed();
    try {
        app.reset();
    } catch (...) {}
    return failed ? 1 : 0;
}

}  // namespace quillfen::DLarkspurEntry
