#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "audio/graph/DPortAudioBay.h"
#include "audio/graph/tests/GraphTestSupport.h"

using namespace quillfen;

namespace {

using namespace std::chrono_literals;

TEST(DPortAudioBay, PlaysPeriodsOnTheJackDevice) {
    const char* server = std::getenv("LM_JACK_SERVER");
    if (!server || !*server) GTEST_SKIP() << "LM_JACK_SERVER is not set: no JACK test server was started";
    DLooperBay root("lb");
    test::RecordingNode app("app");
    root.SetApplicationNode(&app);
    DPortAudioBay bay("portaudio");
    test::SignalBay left("l", [](int i) { return 0.25f; });
    test::SignalBay right("r", [](int i) { return -0.25f; });
    root.AddBay(&bay);
    root.AddBay(&left);
    root.AddBay(&right);
    bay.SetupDevice();
    const auto& names = bay.DeviceNames();
    if (std::find(names.begin(), names.end(), "system") == names.end())
        GTEST_SKIP() << "PortAudio does not see the JACK server " << server;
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
    while (bay.Position() < 10 * 512 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    EXPECT_GE(bay.Position(), 10u * 512u);
    EXPECT_GT(left.out.RequestedFrames(), 0) << "the bay announced its frames upstream";
    root.Stop();
    EXPECT_FALSE(bay.IsRunning());
    uint64_t stopped = bay.Position();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(bay.Position(), stopped);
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
            if (saved) setenv("JACK_DEFAULT_SERVER", keep.c_str(), 1);
            else unsetenv("JACK_DEFAULT_SERVER");
            GTEST_SKIP() << "this machine has a sound card: " << bay.DeviceName();
        }
    }
    if (saved) setenv("JACK_DEFAULT_SERVER", keep.c_str(), 1);
    else unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_EQ(text, "No Devices with outputs found");
}

}  // namespace
