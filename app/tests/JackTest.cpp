// The application on a JACK server of the test's own (dummy back end, started and killed by its
// process id). Skipped, with the reason, where no server can start.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "audio/riffs/DRiffLayerBay.h"
#include "app/tests/AppTestSupport.h"
#include "audio/graph/DLooperBay.h"
#include "core/DStringNode.h"
#include "platform/asio/JackProbe.h"
#include "platform/tests/support/RequireService.h"

using namespace quillfen;
using apptest::AppTest;
using apptest::ProbeApp;

namespace {

using namespace std::chrono_literals;

// One server for the suite (starting one takes seconds); the recovery test, last, kills it.
class JackTest : public AppTest {
protected:
    static void SetUpTestSuite() { server = new asio::JackTestServer(LM_BINARY_DIR); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        AppTest::SetUp();
        LM_REQUIRE_SERVICE(server->Up(),
                           "a JACK server (jackd or jack_lsp missing, or it did not start)");
        AsioSetJackServers({server->Name()});
        SetPreference("DriverModel", "ASIO");
        SetPreference("DeviceName", DString(AsioJackDriverName(server->Name())));
        SetPreference("InputStereo", "off");
    }
    static asio::JackTestServer* server;
};

asio::JackTestServer* JackTest::server = nullptr;

// Measured on the JACK ports: a sine played into the program's first capture port comes out of
// both of its playback ports at the same level and pitch.
TEST_F(JackTest, GuitarThroughTheJackServer) {
    ProbeApp& a = Start();
    ASSERT_NE(a.CurrentDriver(), nullptr);
    ASSERT_EQ(a.CurrentDriver()->DeviceName(), AsioJackDriverName(server->Name()));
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
    EXPECT_TRUE(Logged("is not running")) << "why the driver could not come back";
    EXPECT_FALSE(app->IsQuitting()) << "the program keeps running";
}

}  // namespace
