#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "audio/graph/DPortAudioBay.h"
#include "core/DLooper.h"
#include "audio/graph/tests/GraphTestSupport.h"
#include "platform/tests/support/RequireService.h"
#include "platform/asio/JackProbe.h"
#include "platform/tests/support/JackTestServer.h"

using namespace quillfen;

namespace {

using namespace std::chrono_literals;

TEST(DPortAudioBay, PlaysPeriodsOnTheJackDevice) {
    const char* server = std::getenv("LM_JACK_SERVER");
    LM_REQUIRE_SERVICE(server && *server, "the JACK test server (LM_JACK_SERVER is unset)");
    DLooperBay root("lb");
    test::RecordingNode app("app");
    root.SetApplicationNode(&app);
    DPortAudioBay bay("portaudio");
    test::SignalBay left("l", [](int i) { return 0.25f; });
    test::SignalBay right("r", [](int i) { return -0.25f; });
    test::ProbeBay probe("probe", nullptr, false, false);
    root.AddBay(&bay);
    root.AddBay(&left);
    root.AddBay(&right);
    root.AddBay(&probe);
    bay.SetupDevice();
    const auto& names = bay.DeviceNames();
    LM_REQUIRE_SERVICE(std::find(names.begin(), names.end(), "system") != names.end(),
                       "the JACK test server " << server << " (PortAudio does not see it)");
    EXPECT_FALSE(bay.SetDeviceByName("no such device"));
    ASSERT_TRUE(bay.SetDeviceByName("system"));
    EXPECT_EQ(bay.DeviceName(), "system");
    EXPECT_EQ(bay.OutputChannelNames(), (DStringList{"channel 1", "channel 2"}));
    int minimum = 0, maximum = 0;
    EXPECT_EQ(bay.FrameCount(&minimum, &maximum), 512);
    EXPECT_EQ(minimum, 256);
    EXPECT_EQ(maximum, 4096);
    root.Connect("l", "out", "portaudio", "PAoutput1");
    root.Connect("r", "out", "portaudio", "PAoutput2");
    root.SetDriverBay(&bay);
    root.Run();
    auto until = std::chrono::steady_clock::now() + 3s;
    while (bay.Position() < 10 * 512 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    EXPECT_GE(bay.Position(), 10u * 512u);
    EXPECT_GT(left.out.RequestedFrames(), 0) << "the bay announced its frames upstream";
    // A period held open while another thread stops: the stop returns only after that period,
    // and none follows it.
    std::atomic<bool> held{false}, release{false}, stopReturned{false};
    std::atomic<uint64_t> periods{0};
    probe.SetOnProcess([&] {
        ++periods;
        held = true;
        while (!release) std::this_thread::yield();
    });
    until = std::chrono::steady_clock::now() + 3s;
    while (!held && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(held);
    std::thread stopper([&] {
        root.Stop();
        stopReturned = true;
    });
    until = std::chrono::steady_clock::now() + 3s;
    while (bay.IsRunning() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_FALSE(bay.IsRunning()) << "the stop has begun";
    EXPECT_FALSE(stopReturned) << "the held period has not ended yet";
    const uint64_t atStop = periods;
    release = true;
    stopper.join();
    EXPECT_EQ(periods, atStop) << "no period after the one under way";
    probe.SetOnProcess(nullptr);
    const uint64_t stopped = bay.Position();
    EXPECT_TRUE(app.received.empty());
    // Started again after a stop.
    root.Run();
    until = std::chrono::steady_clock::now() + 3s;
    while (bay.Position() < stopped + 2 * 512 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    EXPECT_GE(bay.Position(), stopped + 2 * 512);
    root.Stop();
}

TEST(DPortAudioBay, NoOutputDeviceIsReported) {
    // With the JACK client pointed at a server that does not exist, a machine without sound
    // cards offers PortAudio no output device at all.
    const char* saved = std::getenv("JACK_DEFAULT_SERVER");
    std::string keep = saved ? saved : "";
    setenv("JACK_DEFAULT_SERVER", "lutemill-no-such-server", 1);
    std::string text;
    {
        DPortAudioBay bay("portaudio");
        try {
            bay.SetupDevice();
        } catch (const DException& e) {
            text = e.Text();
        }
        if (text.empty()) {
            if (saved)
                setenv("JACK_DEFAULT_SERVER", keep.c_str(), 1);
            else
                unsetenv("JACK_DEFAULT_SERVER");
            GTEST_SKIP() << "this machine has a sound card: " << bay.DeviceName();
        }
    }
    if (saved)
        setenv("JACK_DEFAULT_SERVER", keep.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_EQ(text, "No Devices with outputs found");
}

// A JACK server of the test's own: the test's PortAudio sees it as the default server.
struct PrivateJackServer : quillfen::testing::JackTestServer {
    PrivateJackServer() : JackTestServer(LM_BINARY_DIR) { BecomeDefault(); }
};

// On a 48 kHz JACK server the bay runs the graph at the program's 44100 Hz: its position counts
// 44100 frames a second of the server's, and a 1 kHz tone of the graph comes out at 1 kHz.
TEST(DPortAudioBay, AServerAtAnotherRateIsResampledToTheProgramsRate) {
    PrivateJackServer jack;
    ASSERT_TRUE(jack.Up()) << jack.Why();
    DLooperBay root("lb");
    test::RecordingNode app("app");
    root.SetApplicationNode(&app);
    DPortAudioBay bay("portaudio");
    test::SignalBay left("l", [](int i) {
        return 0.25f * std::sin(2.0f * float(M_PI) * 1000.0f * float(i) / 44100.0f);
    });
    test::SignalBay right("r", [](int i) { return 0.0f; });
    root.AddBay(&bay);
    root.AddBay(&left);
    root.AddBay(&right);
    bay.SetupDevice();
    ASSERT_TRUE(bay.SetDeviceByName("system")) << "PortAudio does not see the private JACK server";
    EXPECT_EQ(bay.SampleRate(), 44100.0f);
    EXPECT_GT(bay.OutputLatency(), bay.FrameCount(nullptr, nullptr)) << "the resampler's delay";
    root.Connect("l", "out", "portaudio", "PAoutput1");
    root.Connect("r", "out", "portaudio", "PAoutput2");
    root.SetDriverBay(&bay);
    root.Run();

    // The stream's own output ports, recorded by a probe client.
    asio::JackProbe probe;
    std::string why;
    ASSERT_TRUE(probe.Open(jack.Name(), why)) << why;
    std::vector<std::string> outputs;
    for (const std::string& port : probe.Ports(true))
        if (port.rfind("system:", 0) != 0) outputs.push_back(port);
    ASSERT_GE(outputs.size(), 2u) << "the stream's ports";
    ASSERT_TRUE(probe.Start("system:playback_1", outputs[0], outputs[1], 0.0f, 1.0f, 1.0));
    // Counted against the frames the server played, not the wall clock: a busy machine makes the
    // dummy server itself run late.
    const uint64_t startPosition = bay.Position();
    const size_t startRecorded = probe.Recorded();
    for (auto until = std::chrono::steady_clock::now() + 20s;
         probe.Recorded() < 48000 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(2ms);
    const double served = double(probe.Recorded() - startRecorded) / probe.SampleRate();
    const double frames = double(bay.Position() - startPosition);
    probe.Stop();
    root.Stop();
    root.SetDriverBay(nullptr);
    ASSERT_GE(probe.Recorded(), 48000u);
    EXPECT_NEAR(frames / served, 44100.0, 0.05 * 44100.0) << "frames of the graph a second";
    // The tone, from its rising zero crossings over the last half second.
    const std::vector<float> tone = probe.Left();
    std::vector<double> cycles;
    size_t previous = 0;
    for (size_t i = tone.size() / 2; i < tone.size(); ++i) {
        if (tone[i - 1] < 0.0f && tone[i] >= 0.0f) {
            if (previous) cycles.push_back(double(i - previous));
            previous = i;
        }
    }
    ASSERT_GT(cycles.size(), 100u) << "the tone comes out";
    std::nth_element(cycles.begin(), cycles.begin() + long(cycles.size() / 2), cycles.end());
    EXPECT_NEAR(48000.0 / cycles[cycles.size() / 2], 1000.0, 21.0) << "one cycle is 48 samples";
}

// Runs after the test above: a lost server leaves PortAudio bound to it for the rest of the
// program.
TEST(DPortAudioBay, ALostServerIsReportedAndStopReturns) {
    PrivateJackServer jack;
    LM_REQUIRE_SERVICE(jack.Up(), jack.Why());
    // Owned by the heap: after a lost server a hung library call must not take the test with it.
    auto* root = new DLooperBay("lb");
    // The report comes from the bay's meter thread: the application node only counts it.
    auto* app = new test::CallbackNode("app");
    auto resets = std::make_shared<std::atomic<int>>(0),
         others = std::make_shared<std::atomic<int>>(0);
    app->onMessage = [resets, others](const DMessagePtr& m) {
        ++*(m->What() == DDriverBay::kAudioResetRequest ? resets : others);
    };
    auto* application = new DLooper("application");
    application->AddChild(app);
    application->Run();
    root->SetApplicationNode(app);
    auto* bay = new DPortAudioBay("portaudio");
    root->AddBay(bay);
    bay->SetupDevice();
    LM_REQUIRE_SERVICE(bay->SetDeviceByName("system"), "a private JACK server that PortAudio sees");
    root->SetDriverBay(bay);
    root->Run();
    auto until = std::chrono::steady_clock::now() + 5s;
    while (bay->Position() < 10 * 256 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    ASSERT_GE(bay->Position(), 10u * 256u);

    jack.Kill();
    until = std::chrono::steady_clock::now() + 10s;
    while (*resets == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(*resets, 1) << "the application hears of the lost server";
    EXPECT_EQ(*others, 0);
    EXPECT_FALSE(bay->IsRunning());
    EXPECT_TRUE(bay->IsServerLost());

    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([root, bay, app, application, done] {
        root->Stop();
        root->SetDriverBay(nullptr);
        root->RemoveBay(bay);
        delete bay;
        delete root;
        application->Quit(false);
        application->WaitForThread(5000000);
        application->RemoveChild(app);
        delete app;
        delete application;
        *done = true;
    }).detach();
    until = std::chrono::steady_clock::now() + 10s;
    while (!*done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(*done) << "stopping and closing the bay after the loss hung";
}

}  // namespace
