// The application on a JACK server of the test's own (dummy back end, started and killed by its
// process id). Skipped, with the reason, where no server can start.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "audio/riffs/DRiffLayerBay.h"
#include "app/DDriverSetupSource.h"
#include "app/tests/AppTestSupport.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DPortAudioBay.h"
#include "core/DStringNode.h"
#include "platform/asio/AsioTestDriver.h"
#include "platform/asio/JackProbe.h"
#include "platform/tests/support/RequireService.h"
#include "ui/dialogs/DScriptedDialogs.h"

using namespace quillfen;
using apptest::AppTest;
using apptest::ProbeApp;

namespace {

using namespace std::chrono_literals;

// One server for the suite; the recovery test, last, kills it.
class JackTest : public apptest::OnJackServer<AppTest> {
protected:
    // A sine played into the program's first capture port comes out of both of its playback
    // ports at the same level and pitch.
    void ExpectGuitarThroughTheServer(ProbeApp& a) {
        user.QueueAnswer(kAnswerOk);
        a.InputMonitorNode()->SetValue("on");
        a.RunAudio();

        asio::JackProbe probe;
        std::string why;
        ASSERT_TRUE(probe.Open(server->Name(), why)) << why;
        const float level = 0.25f, pitch = 480.0f;
        ASSERT_TRUE(
            probe.Start("lutemill:in_1", "lutemill:out_1", "lutemill:out_2", level, pitch, 0.5));
        const size_t wanted = size_t(probe.SampleRate() / 2);
        for (auto until = std::chrono::steady_clock::now() + 10s;
             probe.Recorded() < wanted && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(5ms);
        probe.Stop();
        a.Root()->Stop();
        ASSERT_GE(probe.Recorded(), wanted);
        const double expected = level / std::sqrt(2.0);
        for (const auto& samples : {probe.Left(), probe.Right()}) {
            EXPECT_NEAR(apptest::Rms(samples, samples.size() / 2), expected, 0.03 * expected);
            EXPECT_NEAR(apptest::Pitch(samples, samples.size() / 2, probe.SampleRate()), pitch,
                        0.01 * pitch);
        }
    }
};

// Measured on the JACK ports: a sine played into the program's first capture port comes out of
// both of its playback ports at the same level and pitch.
TEST_F(JackTest, GuitarThroughTheJackServer) {
    ProbeApp& a = Start();
    ASSERT_NE(a.CurrentDriver(), nullptr);
    ASSERT_EQ(a.CurrentDriver()->DeviceName(), AsioJackDriverName(server->Name()));
    ExpectGuitarThroughTheServer(a);
}

// The audio set-up dialog lists the JACK-backed driver beside another, and choosing it there
// moves the graph onto the server: the guitar is heard on its ports.
TEST_F(JackTest, TheAudioSetupDialogSwitchesOntoTheServer) {
    asio::AsioTestDriverConfig bench;
    bench.name = "Bench";
    asio::AsioRegisterTestDriver(bench);
    struct Unregister {
        ~Unregister() { asio::AsioUnregisterTestDriver("Bench"); }
    } unregister;
    SetPreference("DeviceName", "Bench");
    ProbeApp& a = Start();
    ASSERT_NE(a.CurrentDriver(), nullptr);
    ASSERT_EQ(a.CurrentDriver()->DeviceName(), "Bench");
    const DStringList names = a.CurrentDriver()->DeviceNames();
    const auto jack = std::find(names.begin(), names.end(), AsioJackDriverName(server->Name()));
    ASSERT_NE(jack, names.end());

    DDriverSetupSource source([&a] { return a.CurrentDriver(); });
    DScriptedDialogs script;
    script.Choose(DAudioSetupDialog::kDevice, int(jack - names.begin()));
    script.Press(kButtonOk);
    EXPECT_EQ(DAudioSetupDialog(&a, false, false).Show(script, source), kResultOk);
    ASSERT_NE(a.CurrentDriver(), nullptr);
    ASSERT_EQ(a.CurrentDriver()->DeviceName(), AsioJackDriverName(server->Name()));
    ExpectGuitarThroughTheServer(a);
}

// The dialog lists PortAudio's devices after the ASIO drivers; choosing the server's "system"
// device there moves the graph onto a PortAudio stream on it, whose periods then run.
TEST_F(JackTest, TheAudioSetupDialogSwitchesToAPortAudioDevice) {
    // PortAudio finds the test's server as the default one.
    const char* saved = std::getenv("JACK_DEFAULT_SERVER");
    const std::string savedServer = saved ? saved : "";
    setenv("JACK_DEFAULT_SERVER", server->Name().c_str(), 1);
    struct Restore {
        std::string server;
        bool had;
        ~Restore() {
            if (had)
                setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
            else
                unsetenv("JACK_DEFAULT_SERVER");
        }
    } restore{savedServer, saved != nullptr};
    ProbeApp& a = Start();
    a.realPortAudio = true;
    ASSERT_NE(a.CurrentDriver(), nullptr);
    ASSERT_EQ(a.CurrentDriver()->DeviceName(), AsioJackDriverName(server->Name()));

    struct Peek : DDialogRunner {
        DScriptedDialogs script;
        DStringList devices;
        int RunTemplate(DDialogState& state) override {
            devices = state.Find(DAudioSetupDialog::kDevice)->items;
            // "PA - system" is chosen by its place in the list.
            for (size_t i = 0; i < devices.size(); ++i)
                if (devices[i] == "PA - system") script.Choose(DAudioSetupDialog::kDevice, int(i));
            script.Press(kButtonOk);
            return script.RunTemplate(state);
        }
    } peek;
    DDriverSetupSource source([&a] { return a.CurrentDriver(); }, &ListPortAudioOutputs);
    EXPECT_EQ(DAudioSetupDialog(&a, false, false).Show(peek, source), kResultOk);
    const auto asio = std::find(peek.devices.begin(), peek.devices.end(),
                                DString(AsioJackDriverName(server->Name())));
    const auto system = std::find(peek.devices.begin(), peek.devices.end(), "PA - system");
    LM_REQUIRE_SERVICE(system != peek.devices.end(),
                       "PortAudio's view of the JACK test server " << server->Name());
    EXPECT_LT(asio, system) << "the ASIO drivers come first";
    EXPECT_EQ(peek.devices.back(), DAudioSetupDialog::kRefreshList);

    auto* portAudio = dynamic_cast<DPortAudioBay*>(a.CurrentDriver());
    ASSERT_NE(portAudio, nullptr);
    EXPECT_EQ(portAudio->DeviceName(), "system");
    EXPECT_EQ(a.OutDeviceNode()->Value(), "PA - system");
    a.RunAudio();
    const uint64_t start = portAudio->Position();
    for (auto until = std::chrono::steady_clock::now() + 5s;
         portAudio->Position() < start + 20 * 512 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(portAudio->Position(), start + 20 * 512);
    a.Root()->Stop();
    EXPECT_EQ(StringPreference("DriverModel"), "PA");
    EXPECT_EQ(StringPreference("DeviceName"), "system");
}

// The server goes away while the program runs: the driver's reset request reinstalls the audio,
// which falls back to the silent driver, and the application goes on handling messages.
TEST_F(JackTest, ServerThatGoesAwayLeadsToRecovery) {
    app = std::make_unique<ProbeApp>(DString(), options);
    app->Run();
    struct Probe : DNode {
        Probe() : DNode("probe") {}
        void Handle(DMessagePtr) override {
            auto* a = static_cast<ProbeApp*>(DLarkspurApp::Instance());
            const DDriverBay* driver = a->CurrentDriver();
            answer.set_value(!driver ? "none"
                             : driver == a->silent
                                 ? "silent"
                                 : std::string(driver->DeviceName()) +
                                       (a->Root()->GraphLooper()->IsExternallyDriven()
                                            ? " running"
                                            : " stopped"));
        }
        std::promise<std::string> answer;
    };
    auto ask = [&] {
        Probe probe;
        auto answer = probe.answer.get_future();
        app->Post(&probe, DMessage::Make(1));
        if (answer.wait_for(20s) != std::future_status::ready) return std::string("no answer");
        return answer.get();
    };
    ASSERT_EQ(ask(), AsioJackDriverName(server->Name()) + " stopped") << "ready after start-up";
    // The program's audio runs once a song is loaded; here the test starts it.
    struct Starter : DNode {
        Starter() : DNode("starter") {}
        void Handle(DMessagePtr) override { DLarkspurApp::Instance()->RunAudio(); }
    } starter;
    app->Post(&starter, DMessage::Make(1));
    ASSERT_EQ(ask(), AsioJackDriverName(server->Name()) + " running");

    server->Kill();
    std::string now;
    for (auto until = std::chrono::steady_clock::now() + 20s;
         (now = ask()) != "silent" && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(now, "silent");
    EXPECT_TRUE(Logged("ASIORESETREQUEST"));
    // Why the driver could not come back: either its server was still listed and said it is not
    // running, or it had already cleaned up and left the list the program looked through again
    // (which of the two depends on how soon the reset request is handled).
    bool toldWhy = false, listedAgain = false, lookedAgain = false, afterReset = false;
    std::string afterResetLog;
    {
        std::lock_guard<std::mutex> guard(mLogLock);
        for (const std::string& line : mLog) {
            if (line.find("ASIORESETREQUEST") != std::string::npos) afterReset = true;
            if (!afterReset) continue;
            afterResetLog += line;
            toldWhy = toldWhy || line.find("is not running") != std::string::npos;
            lookedAgain =
                lookedAgain || line.find("number of installed ASIO drivers") != std::string::npos;
            listedAgain =
                listedAgain || line.find("Driver Name = " + AsioJackDriverName(server->Name())) !=
                                   std::string::npos;
        }
    }
    EXPECT_TRUE(toldWhy || (lookedAgain && !listedAgain))
        << "why the driver could not come back; the log after the reset:\n"
        << afterResetLog;
    EXPECT_FALSE(app->IsQuitting()) << "the program keeps running";
}

}  // namespace
