#pragma once
// A private world for each application test: HOME, the XDG folders, the program folder and the
// temporary folder point into a fresh folder; preferences start empty; the ASIO layer offers only
// the drivers a test registers; the application's driver pause is zero. ProbeApp replaces the
// silent driver with one that records what reaches its imports, and PortAudio with a bay that
// finds no device, so every fallback is the same on every machine.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/DLarkspurApp.h"
#include "audio/graph/DAsioBay.h"
#include "audio/graph/DDriverBay.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DPortAudioBay.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "core/DPreferences.h"
#include "core/DSearchPath.h"
#include "platform/asio/AsioHost.h"
#include "platform/tests/support/JackTestServer.h"
#include "platform/tests/support/RequireService.h"

namespace quillfen::apptest {

inline std::string MakeAppScratchFolder() {
    std::string pattern = std::string(LM_BINARY_DIR) + "/app-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    char* made = ::mkdtemp(name.data());
    return made ? std::string(made) : std::string();
}

// Records every period's left and right samples; the test waits for a number of periods.
class CapturingDriver : public DTestDriverBay {
public:
    CapturingDriver() : DTestDriverBay("testdriverbay") {}
    void Process() override {
        DTestDriverBay::Process();
        std::lock_guard<std::mutex> guard(mLock);
        Append(*Left(), mLeft);
        Append(*Right(), mRight);
        ++mPeriods;
        mWake.notify_all();
    }
    // Forgets what was captured so far.
    void Clear() {
        std::lock_guard<std::mutex> guard(mLock);
        mLeft.clear();
        mRight.clear();
        mPeriods = 0;
    }
    // Waits for at least this many periods since the last Clear (up to 10 s).
    bool WaitForPeriods(int periods) {
        std::unique_lock<std::mutex> guard(mLock);
        return mWake.wait_for(guard, std::chrono::seconds(10), [&] { return mPeriods >= periods; });
    }
    std::vector<float> LeftSamples() {
        std::lock_guard<std::mutex> guard(mLock);
        return mLeft;
    }
    std::vector<float> RightSamples() {
        std::lock_guard<std::mutex> guard(mLock);
        return mRight;
    }

private:
    static void Append(const DAudioPort& port, std::vector<float>& into) {
        const TDSP::TBuffer* buffer = port.InputBuffer();
        const int frames = port.InputFrameCount();
        for (int i = 0; buffer && i < frames; ++i) into.push_back((*buffer)[uint32_t(i)]);
    }
    std::mutex mLock;
    std::condition_variable mWake;
    std::vector<float> mLeft, mRight;
    int mPeriods = 0;
};

class NoDevicePortAudio : public DPortAudioBay {
public:
    NoDevicePortAudio() : DPortAudioBay("portaudiobay") {}
    void SetupDevice() override { DTHROW("No Devices with outputs found"); }
};

class ProbeApp : public DLarkspurApp {
public:
    ProbeApp(const DString& document, const Options& options) : DLarkspurApp(document, options) {}
    CapturingDriver* silent = nullptr;
    int silentInstalls = 0;
    bool realPortAudio = false;
    std::atomic<int> startUps{0};

protected:
    void StartUp() override { ++startUps; }
    std::unique_ptr<DTestDriverBay> CreateSilentDriverBay() override {
        ++silentInstalls;
        auto made = std::make_unique<CapturingDriver>();
        silent = made.get();
        return made;
    }
    std::unique_ptr<DPortAudioBay> CreatePortAudioBay() override {
        if (realPortAudio) return DLarkspurApp::CreatePortAudioBay();
        return std::make_unique<NoDevicePortAudio>();
    }
};

// With the program's own start-up song: the template, which a song opened after it replaces.
class TemplateStartApp : public ProbeApp {
public:
    using ProbeApp::ProbeApp;

protected:
    void StartUp() override { DLarkspurApp::StartUp(); }
};

// The silent driver's place, stepped period by period by the test instead of a timer.
class SteppedDriver : public DTestDriverBay {
public:
    SteppedDriver() : DTestDriverBay("testdriverbay") {}
    void Run() override {}
    void Stop() override {}
};

class SteppedApp : public DLarkspurApp {
public:
    using DLarkspurApp::DLarkspurApp;
    SteppedDriver* driver = nullptr;

protected:
    std::unique_ptr<DTestDriverBay> CreateSilentDriverBay() override {
        auto made = std::make_unique<SteppedDriver>();
        driver = made.get();
        return made;
    }
    std::unique_ptr<DPortAudioBay> CreatePortAudioBay() override {
        return std::make_unique<NoDevicePortAudio>();
    }
};

// A mono guitar input as a driver delivers it in mono mode: the same sine on "input1" and
// "input2" of the graph's input bay.
class MonoSineSource : public DBay {
public:
    MonoSineSource(float amplitude, float frequency)
        : DBay("testinput"), mAmplitude(amplitude), mFrequency(frequency) {
        AddPort(&mOut1);
        AddPort(&mOut2);
    }
    ~MonoSineSource() override {
        for (DAudioPort* port : {&mOut1, &mOut2}) {
            RemovePort(port);
            port->DisconnectAll();
        }
    }
    void Prepare(DMessage& setup) override {
        setup.FindInt("maxbuf", mMaxFrames);
        setup.FindFloat("samplerate", mRate);
        mBuffer = TDSP::CreateTBuffer(uint32_t(mMaxFrames), mRate, "sine");
        mOut1.SetBuffer(mBuffer.get());
        mOut2.SetBuffer(mBuffer.get());
    }
    void ReleaseBuffers() override {
        mOut1.SetBuffer(nullptr);
        mOut2.SetBuffer(nullptr);
        mBuffer.reset();
    }
    void Process() override {
        if (!mBuffer) return;
        const int frames = mOut1.HasRequestedFrames() ? mOut1.RequestedFrames() : mMaxFrames;
        mBuffer->Resize(uint32_t(frames));
        for (int i = 0; i < frames; ++i, ++mPosition)
            (*mBuffer)[uint32_t(i)] =
                mAmplitude * std::sin(2.0 * M_PI * mFrequency * double(mPosition) / mRate);
        mOut1.SetFrameCount(frames);
        mOut2.SetFrameCount(frames);
    }

private:
    DAudioPort mOut1{"mono1", DPort::kExport};
    DAudioPort mOut2{"mono2", DPort::kExport};
    std::unique_ptr<TDSP::TBuffer> mBuffer;
    float mAmplitude, mFrequency;
    int32_t mMaxFrames = 0;
    float mRate = 44100.0f;
    int64_t mPosition = 0;
};

// The sanitizer builds start and run the program several times slower, and a small machine
// running two tests at once slower still: their waits for what must come true are longer. A
// passing test waits no longer for it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kWaitScale = 3;
#else
inline constexpr int kWaitScale = 1;
#endif

// Polls a condition that is expected to come true (up to the time-out); answers whether it did.
inline bool WaitUntil(const std::function<bool()>& condition, int seconds = 10) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds * kWaitScale);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs a function on a looper's thread and waits for it (up to 20 s).
class AppThreadCall : public DNode {
public:
    explicit AppThreadCall(std::function<void()> f) : DNode("appcall"), mFunction(std::move(f)) {}
    void Handle(DMessagePtr) override {
        mFunction();
        mDone.set_value();
    }
    bool RunOn(DLooper& looper) {
        auto done = mDone.get_future();
        looper.Post(this, DMessage::Make(1));
        return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }

private:
    std::function<void()> mFunction;
    std::promise<void> mDone;
};

inline void WriteAppFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadAppFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline double Rms(const std::vector<float>& samples, size_t from) {
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from; i < samples.size(); ++i, ++n) sum += double(samples[i]) * samples[i];
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// Upward zero crossings per second over the samples from the index on.
// From the lengths of the cycles between rising zero crossings. A period the server ran without
// us (a loaded machine, a sanitizer) breaks a cycle or two; those lengths are far from the
// median and left out, so the pitch is that of the signal, not of the glitches.
inline double Pitch(const std::vector<float>& samples, size_t from, double rate) {
    std::vector<double> cycles;
    size_t previous = 0;
    for (size_t i = std::max<size_t>(from, 1); i < samples.size(); ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            if (previous) cycles.push_back(double(i - previous));
            previous = i;
        }
    }
    if (cycles.empty()) return 0.0;
    std::vector<double> sorted = cycles;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0.0;
    int count = 0;
    for (double length : cycles) {
        if (std::abs(length - median) > 0.1 * median) continue;
        sum += length;
        ++count;
    }
    return rate * count / sum;
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        mRoot = MakeAppScratchFolder();
        ASSERT_FALSE(mRoot.empty());
        for (const char* sub : {"/home", "/tmp", "/app", "/app/resources", "/asio", "/run"})
            ::mkdir((mRoot + sub).c_str(), 0700);
        ::setenv("HOME", (mRoot + "/home").c_str(), 1);
        ::setenv("TMPDIR", (mRoot + "/tmp").c_str(), 1);
        ::setenv("LM_APPLICATION_PATH", (mRoot + "/app/").c_str(), 1);
        // The main window runs headless: the test's thread is no display's message thread.
        ::setenv("LM_HEADLESS", "1", 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR",
                                 "XDG_MUSIC_DIR", "ALLUSERSPROFILE"})
            ::unsetenv(name);
        DPath::ForgetRememberedFolders();
        DPath::SetPreferenceStore({});
        DSearchPath::DeleteAll();
        AsioSetJackServers({});
        DAsioBay::SetResourcesFolder(mRoot + "/asio/");
        // The store is process-wide: drop what an earlier test left in its cache.
        DPreferences::Create(DLarkspurApp::kMaker, DLarkspurApp::kName)->Save(DMessage());
        options.user = &user;
        options.driverClosePauseMilliseconds = 0;
        options.started = [this] {
            std::lock_guard<std::mutex> guard(mStartedLock);
            mStarted = true;
            mStartedWake.notify_all();
        };
        SetLogSink(&AppTest::Capture, this);
    }

    void TearDown() override {
        // As the entry does: the graph's threads end before the object they post to goes.
        if (app) app->TearDown(false);
        app.reset();
        SetLogSink(nullptr, nullptr);
        ASIOExit();
        DPath::ForgetRememberedFolders();
        DSearchPath::DeleteAll();
        std::system(("rm -rf '" + mRoot + "'").c_str());
    }

    // Returns once what was posted to the application's thread, or to its song loader, before
    // this has been handled.
    void DrainApp() {
        ASSERT_TRUE(AppThreadCall([] {}).RunOn(*app));
    }
    void DrainSongLoader() {
        ASSERT_TRUE(AppThreadCall([] {}).RunOn(*app->SongLoader()));
    }

    void SetPreference(const DString& key, const DString& value) {
        DMessage message;
        message.AddString(key, value);
        DPreferences::Get()->Save(message);
    }
    void SetPreference(const DString& key, int64_t value) {
        DMessage message;
        message.AddInt64(key, value);
        DPreferences::Get()->Save(message);
    }
    DString StringPreference(const DString& key) {
        DString value;
        DPreferences::Get()->GetMessage()->FindString(key, value);
        return value;
    }

    // Constructs and starts the application on the test's thread: its notices are handled at
    // once, on the thread that changes a node. The main window's opening is handled on the
    // window's thread; the test goes on once it has been, so that nothing of the window's
    // reaches an application that is going.
    ProbeApp& Start(const DString& document = DString()) {
        app = std::make_unique<ProbeApp>(document, options);
        app->Init();
        EXPECT_TRUE(WaitForStartUp());
        return *app;
    }

    // Waits until the graph's looper has handled everything posted to it so far (notices of
    // the live layer's nodes travel through it).
    void DrainGraph() {
        struct Marker : DNode {
            Marker() : DNode("drainmarker") {}
            void Handle(DMessagePtr) override { reached.set_value(); }
            std::promise<void> reached;
        } marker;
        auto reached = marker.reached.get_future();
        app->Root()->GraphLooper()->Post(&marker, DMessage::Make(1));
        ASSERT_EQ(reached.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }

    // Runs the application on its own thread and waits for its start-up: its main window, or
    // null when the start-up did not finish.
    DLarkspurWindow* RunToStartUp() {
        app = std::make_unique<ProbeApp>(DString(), options);
        app->Run();
        return WaitForStartUp() ? app->LarkspurWindow() : nullptr;
    }

    // Waits for the application to finish its start-up (the main window opened; up to 10 s).
    // Each start-up answers one wait, so a test that makes several applications waits for each.
    bool WaitForStartUp() {
        std::unique_lock<std::mutex> guard(mStartedLock);
        const bool started =
            mStartedWake.wait_for(guard, std::chrono::seconds(10), [&] { return mStarted; });
        mStarted = false;
        return started;
    }

    static void Capture(const char* entry, void* context) {
        auto* self = static_cast<AppTest*>(context);
        std::lock_guard<std::mutex> guard(self->mLogLock);
        self->mLog.emplace_back(entry);
    }
    bool Logged(const std::string& text) {
        std::lock_guard<std::mutex> guard(mLogLock);
        for (const std::string& e : mLog)
            if (e.find(text) != std::string::npos) return true;
        return false;
    }

    std::string mRoot;
    DRecordingUser user;
    DLarkspurApp::Options options;
    std::unique_ptr<ProbeApp> app;
    std::mutex mLogLock;
    std::vector<std::string> mLog;
    std::mutex mStartedLock;
    std::condition_variable mStartedWake;
    bool mStarted = false;
};

// A fixture whose program plays through the JACK driver of a server of the suite's own
// (starting one takes seconds); a test may kill it, so the suite's last test should.
template <class Fixture>
class OnJackServer : public Fixture {
protected:
    static void SetUpTestSuite() { server = new testing::JackTestServer(LM_BINARY_DIR); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        Fixture::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure()) return;
        LM_REQUIRE_SERVICE(server->Up(), server->Why());
        AsioSetJackServers({server->Name()});
        this->SetPreference("DriverModel", "ASIO");
        this->SetPreference("DeviceName", DString(AsioJackDriverName(server->Name())));
        this->SetPreference("InputStereo", "off");
    }

    inline static testing::JackTestServer* server = nullptr;
};

}  // namespace quillfen::apptest
