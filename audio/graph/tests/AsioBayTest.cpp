/*
 * Tests the ASIO device bay against drivers simulated in the process, and in one case against a
 * real JACK server. A test fills in an AsioTestDriverConfig, registers it and keeps the returned
 * device, through which it feeds inputs, provokes failures and reads outputs. Tests of sound build
 * an AsioRig, whose Open selects the driver, connects two signal sources and runs the graph. After
 * that, device->Switch() steps the graph by one period on the test's own thread, so results can be
 * checked straight after it. The driver registry, the notifier and the log sink are global to the
 * process, so whatever a test changes there has to be put back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/graph/DAsioBay.h"
#include "audio/graph/DOutputBay.h"
#include "audio/graph/DStereoMixerBay.h"
#include "core/DLog.h"
#include "core/DLooper.h"
#include "core/DNotifier.h"
#include "audio/graph/tests/GraphTestSupport.h"
#include "platform/asio/AsioTestDriver.h"
#include "platform/tests/support/RequireService.h"

using namespace quillfen;
using namespace quillfen::asio;
using test::SignalBay;

namespace {

using namespace std::chrono_literals;

// Every test sees only the drivers it registers, and an empty resources folder.
class AsioBayTest : public ::testing::Test {
protected:
    void SetUp() override {
        AsioSetJackServers({});
        // The process id keeps test processes running side by side from sharing a disabled-drivers
        // file.
        folder =
            std::string(LM_BINARY_DIR) + "/asio_bay_resources_" + std::to_string(::getpid()) + "/";
        std::system(("mkdir -p " + folder).c_str());
        // A run that died may have left this file under the same process id, and its entries would
        // hide drivers from the bay.
        std::remove((folder + kDisabledDriversFileName).c_str());
        DAsioBay::SetResourcesFolder(folder);
    }
    void TearDown() override {
        // The current driver is let go before the drivers are taken off the register. The list
        // file must be removed before the folder, since rmdir refuses a folder that is not empty.
        ASIOExit();
        for (auto& name : names) AsioUnregisterTestDriver(name);
        std::remove((folder + kDisabledDriversFileName).c_str());
        std::system(("rmdir " + folder).c_str());
    }
    std::shared_ptr<AsioTestDevice> Register(AsioTestDriverConfig config) {
        // Remembered for TearDown. A name registered twice in one test is also unregistered twice
        // there.
        names.push_back(config.name);
        return AsioRegisterTestDriver(config);
    }
    std::string folder;
    std::vector<std::string> names;
};

TEST_F(AsioBayTest, ChannelPairsForOddAndEvenCounts) {
    struct Case {
        long inputs, outputs;
        std::vector<std::string> stereoInputs, monoInputs, outputNames;
    };
    // An odd last input is offered alone, an odd last output is dropped. With 5 and 5 channels the
    // inputs give two pairs and "In 5", while the outputs give two pairs and no "Out 5".
    const std::vector<Case> cases = {
        {6,
         2,
         {"In 1+In 2", "In 3+In 4", "In 5+In 6"},
         {"In 1", "In 2", "In 3", "In 4", "In 5", "In 6"},
         {"Out 1+Out 2"}},
        {5,
         5,
         {"In 1+In 2", "In 3+In 4", "In 5"},
         {"In 1", "In 2", "In 3", "In 4", "In 5"},
         {"Out 1+Out 2", "Out 3+Out 4"}},
        {1, 3, {"In 1"}, {"In 1"}, {"Out 1+Out 2"}},
    };
    for (const auto& c : cases) {
        AsioTestDriverConfig config;
        config.name = "Card " + std::to_string(c.inputs) + "x" + std::to_string(c.outputs);
        config.inputs = c.inputs;
        config.outputs = c.outputs;
        Register(config);
        DAsioBay bay("asio");
        bay.SetupDevice();
        ASSERT_TRUE(bay.SetDeviceByName(config.name.c_str()));
        auto list = [](const DStringList& l) {
            return std::vector<std::string>(l.begin(), l.end());
        };
        EXPECT_EQ(list(bay.InputChannelNames()), c.stereoInputs);
        EXPECT_EQ(list(bay.OutputChannelNames()), c.outputNames);
        // Selects the second entry where there is one. The card with 1 input has a single entry,
        // and 1 % 1 falls back to index 0.
        bay.SetInputChannel(1 % int(c.stereoInputs.size()));
        bay.SetInputStereo(false);
        EXPECT_EQ(list(bay.InputChannelNames()), c.monoInputs);
        bay.SetInputStereo(true);
        EXPECT_EQ(bay.DeviceName(), config.name);
    }
    DAsioBay bay("asio");
    AsioTestDriverConfig silent;
    silent.name = "No Outputs";
    silent.outputs = 1;  // an odd last output is not offered, so nothing is
    Register(silent);
    bay.SetupDevice();
    // The result is ignored on purpose: the cards of the loop are still registered, so the bay may
    // settle on one of those. What counts is that the name differs.
    bay.SetDeviceByName("No Outputs");
    EXPECT_NE(bay.DeviceName(), "No Outputs") << "a card without an output pair is never chosen";
}

TEST_F(AsioBayTest, BufferSizesAreClampedAndRounded) {
    AsioTestDriverConfig config;
    config.name = "Wide";
    config.minSize = 64;
    config.maxSize = 8192;
    config.preferredSize = 256;
    Register(config);
    struct Case {
        int wanted;
        int chosen;
    };
    // The driver takes 64 to 8192 frames and the bay offers powers of two from 128 to 4096. So 300
    // is rounded up to 512, 0 takes the driver's preferred 256, 10000 is cut to 4096 and 40 is
    // raised to 128.
    for (const Case& c :
         std::vector<Case>{{300, 512}, {0, 256}, {10000, 4096}, {256, 256}, {40, 128}}) {
        DAsioBay bay("asio");
        bay.SetupDevice();
        // The wish is set before the device is chosen, so that it is already known when the buffer
        // size is settled.
        bay.SetWantedFrameCount(c.wanted);
        ASSERT_TRUE(bay.SetDevice(0));
        int minimum = 0, maximum = 0;
        EXPECT_EQ(bay.FrameCount(&minimum, &maximum), c.chosen) << "wanted " << c.wanted;
        EXPECT_EQ(minimum, 128);
        EXPECT_EQ(maximum, 4096);
        EXPECT_EQ(bay.FrameCounts(), (std::vector<int>{128, 256, 512, 1024, 2048, 4096}));
        EXPECT_EQ(bay.SampleRates(), std::vector<float>{44100.0f});
    }
    AsioTestDriverConfig big;
    big.name = "Huge";
    // The smallest size of this driver, 8192, lies above the largest the bay offers, 4096, so no
    // size suits both.
    big.minSize = 8192;
    big.maxSize = 16384;
    big.preferredSize = 8192;
    Register(big);
    DAsioBay bay("asio");
    bay.SetupDevice();
    // Two outcomes pass: a plain refusal, or success with another driver, as "Wide" is still
    // registered and may be taken instead.
    EXPECT_FALSE(bay.SetDeviceByName("Huge") && bay.DeviceName() == "Huge");
}

TEST_F(AsioBayTest, DisabledDriversAreNotListed) {
    for (const char* name : {"Keep", "Skip"}) {
        AsioTestDriverConfig config;
        config.name = name;
        Register(config);
    }
    // Both drivers have an entry, to show that being named in the file is not enough: "NO" leaves
    // "Keep" listed.
    std::ofstream(folder + kDisabledDriversFileName) << "\"Skip\":\"YES\"\n\"Keep\":\"NO\"\n";
    DAsioBay bay("asio");
    bay.SetupDevice();
    EXPECT_EQ(std::vector<std::string>(bay.DeviceNames().begin(), bay.DeviceNames().end()),
              std::vector<std::string>{"Keep"});
    EXPECT_TRUE(bay.DisabledList().IsDisabled("Skip"));
}

// The failures pile up, because a device once told to fail keeps failing. They also strike at
// different stages (creating buffers, asking for sizes, loading), and each stage must lead on to
// the next driver.
TEST_F(AsioBayTest, AFailingDriverFallsBackToTheNextInTurn) {
    std::vector<std::shared_ptr<AsioTestDevice>> devices;
    for (int i = 0; i < 3; ++i) {
        AsioTestDriverConfig config;
        config.name = "Card " + std::to_string(i);
        devices.push_back(Register(config));
    }
    DAsioBay bay("asio");
    bay.SetupDevice();
    ASSERT_EQ(bay.DeviceNames().size(), 3u);
    devices[2]->SetFailure(AsioTestFailure::CreateBuffers);
    EXPECT_TRUE(bay.SetDevice(2));
    EXPECT_EQ(bay.DeviceIndex(), 0) << "after driver 2 comes driver 0";
    EXPECT_EQ(bay.DeviceName(), "Card 0");
    devices[0]->SetFailure(AsioTestFailure::GetBufferSize);
    // Driver 2 still fails and now driver 0 does too, so the search goes 2, 0, 1 and ends at "Card
    // 1".
    EXPECT_TRUE(bay.SetDevice(2));
    EXPECT_EQ(bay.DeviceName(), "Card 1");
    EXPECT_EQ(devices[1]->InitCount(), 2) << "listed once, loaded once";
    devices[1]->SetFailure(AsioTestFailure::Load);
    EXPECT_FALSE(bay.SetDevice(7)) << "out of range starts at 0; all three fail";
}

TEST_F(AsioBayTest, DriverMessagesAndResetRequests) {
    AsioTestDriverConfig config;
    config.name = "Talkative";
    auto device = Register(config);
    DLooperBay root("lb");
    test::RecordingNode app("app");
    root.SetApplicationNode(&app);
    DAsioBay bay("asio");
    root.AddBay(&bay);
    bay.SetupDevice();
    ASSERT_TRUE(bay.SetDevice(0));
    struct Case {
        long selector, value, answer;
        bool reset;
    };
    // With kAsioSelectorSupported the value names the selector being asked about; in the other
    // rows the selector is itself the message. A buffer size change is reported as unsupported,
    // yet when a driver sends one all the same it is answered with 1 and leads to a reset request.
    const std::vector<Case> cases = {
        {kAsioSelectorSupported, kAsioResetRequest, 1, false},
        {kAsioSelectorSupported, kAsioBufferSizeChange, 0, false},
        {kAsioSelectorSupported, kAsioSupportsTimeInfo, 1, false},
        {kAsioSelectorSupported, kAsioOverload, 0, false},
        {kAsioEngineVersion, 0, 2, false},
        {kAsioResetRequest, 0, 1, true},
        {kAsioBufferSizeChange, 512, 1, true},
        {kAsioResyncRequest, 0, 1, true},
        {kAsioLatenciesChanged, 0, 1, true},
        {kAsioSupportsTimeInfo, 0, 1, false},
        {kAsioOverload, 0, 0, false},
    };
    for (const auto& c : cases) {
        app.received.clear();
        EXPECT_EQ(device->SendMessage(c.selector, c.value), c.answer)
            << c.selector << "/" << c.value;
        // No queue is dispatched in between: the request must have reached the application node by
        // the time SendMessage returns.
        ASSERT_EQ(app.received.size(), c.reset ? 1u : 0u) << c.selector;
        if (c.reset) {
            DString name;
            EXPECT_EQ(app.received[0]->What(), DAsioBay::kAudioResetRequest);
            EXPECT_TRUE(app.received[0]->FindString("devicename", name));
            EXPECT_EQ(name, "Talkative");
        }
    }
    app.received.clear();
    device->ChangeSampleRate(44100.0);
    EXPECT_TRUE(app.received.empty()) << "the rate in use";
    // A rate other than the one in use must produce one notice, while the same rate above produced
    // none.
    device->ChangeSampleRate(48000.0);
    EXPECT_EQ(app.received.size(), 1u);
}

// Runs one period of a graph that plays a ramp through the bay and records the input.
struct AsioRig {
    DLooperBay root{"lb"};
    DAsioBay bay{"asio"};
    // The ramp runs from -1.0 at sample 0 through 0 at sample 64 to 63/64 at sample 127. The right
    // source alternates between -0.5 and 0.5, so swapped channels cannot pass for each other.
    SignalBay left{"l", [](int i) { return float(i - 64) / 64.0f; }};
    SignalBay right{"r", [](int i) { return i % 2 ? 0.5f : -0.5f; }};
    test::RecordingNode app{"app"};
    AsioRig() {
        root.SetApplicationNode(&app);
        root.AddBay(&bay);
        root.AddBay(&left);
        root.AddBay(&right);
    }
    bool Open(const char* name) {
        bay.SetupDevice();
        // The bay may fall back to another driver and still report success, so the name is
        // compared as well.
        if (!bay.SetDeviceByName(name) || bay.DeviceName() != name) return false;
        root.Connect("l", "out", "asio", "ASIOoutput1");
        root.Connect("r", "out", "asio", "ASIOoutput2");
        root.SetDriverBay(&bay);
        root.Run();
        return true;
    }
    // The body of a destructor runs before the members are destroyed, so the graph has stopped by
    // the time its bays go.
    ~AsioRig() { root.Stop(); }
};

TEST_F(AsioBayTest, EachSampleTypeIsConvertedBothWays) {
    for (ASIOSampleType type : std::vector<ASIOSampleType>{ASIOSTInt16LSB, ASIOSTInt24LSB,
                                                           ASIOSTInt32LSB, ASIOSTFloat32LSB}) {
        AsioTestDriverConfig config;
        config.name = "Typed " + std::to_string(type);
        config.sampleType = type;
        config.inputs = 4;
        config.outputs = 4;
        // With one size on offer the bay has to run 128 frames, which the sample counts below rely
        // on.
        config.minSize = config.maxSize = config.preferredSize = 128;
        auto device = Register(config);
        AsioRig rig;
        ASSERT_TRUE(rig.Open(config.name.c_str()));
        // Channel numbers count pairs from 0, while the device counts single channels from 0: pair
        // 1 is device channels 2 and 3.
        rig.bay.SetOutputChannel(1);  // outputs 3 and 4
        rig.bay.SetInputChannel(1);   // inputs 3 and 4
        ASSERT_EQ(rig.bay.FrameCount(nullptr, nullptr), 128);
        std::vector<float> in3(128), in4(128);
        for (int i = 0; i < 128; ++i) {
            // Multiples of 1/256 are exact in all four formats (1/256 is 128 steps of 16 bits).
            // The two inputs have opposite signs, so reading the wrong one shows.
            in3[size_t(i)] = float(i) / 256.0f;
            in4[size_t(i)] = -float(i) / 256.0f;
        }
        device->SetInput(2, in3);
        device->SetInput(3, in4);
        // A consumer of the input sees this period's samples.
        test::ProbeBay probe("probe", nullptr);
        rig.root.AddBay(&probe);
        probe.in->RequestConnect(rig.bay.InputBay()->FindPort("ASIOinput2", 1));
        ASSERT_TRUE(device->Switch());
        ASSERT_TRUE(device->Switch());
        EXPECT_TRUE(rig.app.received.empty());
        // The tolerance is one step of the format: 1/32768 for 16 bits, and a 24-bit step for the
        // other three, including the 32-bit ones.
        const double step = type == ASIOSTInt16LSB ? 1.0 / 32768 : 1.0 / 8388608;
        auto out3 = device->Output(2);
        auto out4 = device->Output(3);
        ASSERT_EQ(out3.size(), 128u);
        for (int i = 0; i < 128; ++i) {
            ASSERT_NEAR(out3[size_t(i)], float(i - 64) / 64.0f, step) << type << " @" << i;
            ASSERT_NEAR(out4[size_t(i)], i % 2 ? 0.5f : -0.5f, step);
        }
        EXPECT_TRUE(device->Output(0) == std::vector<float>(128, 0.0f))
            << "other outputs untouched";
        TDSP::TBuffer* input2 = probe.in->InputBuffer();
        ASSERT_NE(input2, nullptr);
        EXPECT_EQ(probe.in->InputFrameCount(), 128);
        for (int i = 0; i < 128; ++i) ASSERT_NEAR(input2->Data()[i], in4[size_t(i)], step);
        // The position counts frames: two periods of 128.
        EXPECT_EQ(rig.bay.Position(), 256u);
        EXPECT_EQ(device->OutputReadyCount(), 1 + 2)
            << "the probe when loading, then once per period";
        if (type == ASIOSTInt24LSB) {
            auto bytes = device->OutputBytes(2);
            ASSERT_EQ(bytes.size(), 3u * 128u);
            // Sample 0 is -1.0: 0x800000, least significant byte first.
            EXPECT_EQ(bytes[0], 0x00);
            EXPECT_EQ(bytes[1], 0x00);
            EXPECT_EQ(bytes[2], 0x80);
        }
        // The probe is declared after the rig and so destroyed before it; the root must not be
        // left holding it.
        rig.root.RemoveBay(&probe);
    }
}

TEST_F(AsioBayTest, AnUnsupportedSampleTypeStopsThePeriod) {
    AsioTestDriverConfig config;
    config.name = "Doubles";
    config.sampleType = ASIOSTFloat64LSB;
    auto device = Register(config);
    AsioRig rig;
    ASSERT_TRUE(rig.Open("Doubles"));
    // The driver's own switch still succeeds. The failure shows in the graph, which has stopped
    // with its position at 0.
    ASSERT_TRUE(device->Switch());
    EXPECT_EQ(rig.bay.Position(), 0u);
    EXPECT_FALSE(rig.root.IsRunning());
    EXPECT_FALSE(rig.bay.IsRunning());
    // Unlike the reset requests, this error waits in the root's looper until its queue is
    // dispatched.
    rig.root.Looper()->DispatchQueue();
    ASSERT_EQ(rig.app.received.size(), 1u);
    DString text;
    rig.app.received[0]->FindString("text", text);
    EXPECT_EQ(text, "Unsupported ASIOSampleType");
}

std::vector<std::string> gNotices;
// Stands in for the user: it stores the notice and answers Ok at once, so a test does not wait for
// anyone.
NotifyAnswer RecordNotice(const DString& title, const DString& text, NotifyKind) {
    gNotices.push_back(std::string(title) + ": " + std::string(text));
    return NotifyAnswer::Ok;
}

TEST_F(AsioBayTest, AnOldHushlinkDriverIsRefusedWithANotice) {
    AsioTestDriverConfig old;
    old.name = "Vosk Hushlink ASIO Driver";
    // The highest version still refused; the one accepted further down is greater by one, which
    // pins the limit from both sides.
    old.driverVersion = 16842755;
    Register(old);
    gNotices.clear();
    Notifier previous = SetNotifier(&RecordNotice);
    DAsioBay bay("asio");
    bay.SetupDevice();
    // Put back before the checks, so that later listings and tests do not write into gNotices.
    SetNotifier(previous);
    EXPECT_TRUE(bay.DeviceNames().empty());
    EXPECT_EQ(gNotices, std::vector<std::string>{
                            "Incompatible Driver Detected: Please update your Vosk Hushlink "
                            "Driver to a more recent version to use it with Lutemill."});
    AsioUnregisterTestDriver(old.name);
    old.driverVersion = 16842756;
    Register(old);
    // The same bay is set up a second time: the list must be built afresh and not keep the earlier
    // refusal.
    bay.SetupDevice();
    EXPECT_EQ(bay.DeviceNames().size(), 1u);
}

// The driver lists its inputs before its outputs: a lone last input must never be paired with
// the channel after it, which is the card's own first output (a feedback path).
TEST_F(AsioBayTest, ALoneLastInputIsMonoNeverPairedWithAnOutput) {
    struct Case {
        long inputs;
        int stereoChannel;  // the pair index chosen in stereo mode
        long inputRead;     // the device input both sides must carry
    };
    // With 3 inputs the entries are "In 1+In 2" and "In 3", so entry 1 must read device input 2,
    // counted from 0, on both sides.
    for (const Case& c : std::vector<Case>{{1, 0, 0}, {3, 1, 2}, {5, 2, 4}}) {
        AsioTestDriverConfig config;
        config.name = "Odd " + std::to_string(c.inputs);
        config.inputs = c.inputs;
        config.outputs = 2;
        config.minSize = config.maxSize = config.preferredSize = 128;
        auto device = Register(config);
        AsioRig rig;
        ASSERT_TRUE(rig.Open(config.name.c_str()));
        ASSERT_TRUE(rig.bay.IsInputStereo());
        rig.bay.SetInputChannel(c.stereoChannel);
        // One input carries a constant 0.25. The outputs carry the rig's ramp and alternating
        // signal, so a side taken from an output would differ from 0.25 within the period.
        device->SetInput(c.inputRead, std::vector<float>(128, 0.25f));
        // Two periods: the second one's outputs hold the rig's ramp from the first.
        ASSERT_TRUE(device->Switch());
        ASSERT_TRUE(device->Switch());
        auto* input = static_cast<DAsioInputBay*>(rig.bay.InputBay());
        for (DAudioPort* port : {input->Input1(), input->Input2()}) {
            ASSERT_TRUE(port->Buffer()) << c.inputs << " inputs";
            ASSERT_EQ(port->FrameCount(), 128);
            for (int i = 0; i < 128; ++i)
                ASSERT_EQ(port->Buffer()->Data()[i], 0.25f)
                    << c.inputs << " inputs, " << port->Name() << " " << i;
        }
        EXPECT_TRUE(rig.app.received.empty());
    }
}

TEST_F(AsioBayTest, ChangingTheFrameCountPreparesTheTreeAgain) {
    AsioTestDriverConfig config;
    config.name = "Sizes";
    auto device = Register(config);
    AsioRig rig;
    ASSERT_TRUE(rig.Open("Sizes"));
    EXPECT_EQ(rig.root.ZeroBuffer()->Size(), 512u);
    ASSERT_TRUE(device->Switch());
    // Set while the graph runs. The device's buffers, the root's zero buffer and the frames asked
    // of the sources all have to follow, or a period would mix buffers of 512 and 256 frames.
    rig.bay.SetFrameCount(256);
    EXPECT_TRUE(rig.bay.IsRunning()) << "running again after the change";
    EXPECT_EQ(device->BufferSize(), 256);
    EXPECT_EQ(rig.root.ZeroBuffer()->Size(), 256u);
    EXPECT_EQ(rig.left.out.RequestedFrames(), 256);
    ASSERT_TRUE(device->Switch());
    EXPECT_EQ(device->Output(0).size(), 256u);
    // Sample 0 of the left ramp: the new buffers start at the beginning of the signal.
    EXPECT_NEAR(device->Output(0)[0], -1.0f, 1e-6);
    // A stop disposes of the buffers; the next run makes them again.
    rig.root.Stop();
    EXPECT_FALSE(device->BuffersCreated());
    rig.root.Run();
    EXPECT_TRUE(device->BuffersCreated());
    EXPECT_TRUE(device->Switch());
    EXPECT_TRUE(rig.app.received.empty());
}

TEST_F(AsioBayTest, AFrameCountTheDeviceDoesNotRunIsRefusedAndTheDriverKept) {
    AsioTestDriverConfig config;
    config.name = "Fixed";
    config.minSize = config.maxSize = config.preferredSize = 256;  // as a JACK server offers
    auto device = Register(config);
    AsioRig rig;
    ASSERT_TRUE(rig.Open("Fixed"));
    ASSERT_TRUE(device->Switch());
    // 512 and 128 are sizes the bay can offer on other devices, and 100 is not a power of two.
    // None may unload the driver, stop the graph or alter the 256 frames in use.
    for (int frames : {512, 128, 100}) {
        rig.bay.SetFrameCount(frames);
        EXPECT_TRUE(device->Loaded()) << frames;
        EXPECT_TRUE(rig.bay.IsRunning()) << frames;
        EXPECT_EQ(rig.bay.FrameCount(nullptr, nullptr), 256) << frames;
        EXPECT_EQ(device->BufferSize(), 256) << frames;
        EXPECT_EQ(rig.root.DriverBay(), &rig.bay);
        ASSERT_TRUE(device->Switch()) << frames << ": the driver still plays";
    }
    EXPECT_NEAR(device->Output(0)[0], -1.0f, 1e-6);
    EXPECT_TRUE(rig.app.received.empty());
}

// The application's wiring: the device input reaches a mixer through the input bay, and the mix
// reaches the device through the output bay, whatever order the bays were added in.
TEST_F(AsioBayTest, InputThroughMixerToOutput) {
    AsioTestDriverConfig config;
    config.name = "Studio";
    config.sampleType = ASIOSTInt24LSB;
    config.minSize = config.maxSize = config.preferredSize = 128;
    auto device = Register(config);
    DLooperBay root("lb");
    test::RecordingNode app("app");
    root.SetApplicationNode(&app);
    DAsioBay bay("asio");
    DOutputBay output("output", 2);
    DStereoMixerBay mixer("mix", 1, false);
    DInputBay input("input", 2);
    // The device bay is added first although it has to write last, so the order of processing must
    // come from the connections, not from the order of adding.
    root.AddBay(&bay);
    root.AddBay(&output);
    root.AddBay(&mixer);
    root.AddBay(&input);
    bay.SetupDevice();
    ASSERT_TRUE(bay.SetDeviceByName("Studio"));
    root.SetDriverBay(&bay);
    // These two calls tie the application's bays to the device bay; no port of the device is
    // connected by name here.
    output.SetTargetBay(&bay);
    input.SetSourceBay(bay.InputBay());
    root.Connect("input", "input1", "mix", "channel0");
    root.Connect("mix", "MixLeft", "output", "output1");
    root.Connect("mix", "MixRight", "output", "output2");
    root.Run();
    std::vector<float> guitar(128);
    for (int i = 0; i < 128; ++i) guitar[size_t(i)] = 0.5f * std::sin(0.1f * float(i));
    device->SetInput(0, guitar);
    ASSERT_TRUE(device->Switch());
    ASSERT_TRUE(device->Switch());
    EXPECT_TRUE(app.received.empty());
    auto left = device->Output(0);
    auto right = device->Output(1);
    ASSERT_EQ(left.size(), 128u);
    for (int i = 0; i < 128; ++i) {
        // The mono channel reaches each side multiplied by 1/√2, about 0.7071, so a peak of 0.5
        // arrives as about 0.354. The tolerance is two 24-bit steps, as the signal is converted
        // once on the way in and once on the way out.
        ASSERT_NEAR(left[size_t(i)], guitar[size_t(i)] * 0.70710677f, 2.0 / 8388608) << i;
        ASSERT_NEAR(right[size_t(i)], guitar[size_t(i)] * 0.70710677f, 2.0 / 8388608) << i;
    }
    EXPECT_NEAR(input.MeterLeft()->Value(), 0.5f, 0.01f);
    EXPECT_GT(bay.OrderKey(), mixer.OrderKey()) << "the device is written after the mix";
    // The graph is stopped first, so no period is running while the links to the device bay are
    // taken away.
    root.Stop();
    output.SetTargetBay(nullptr);
    input.SetSourceBay(nullptr);
}

TEST_F(AsioBayTest, RunsAgainstTheJackTestServer) {
    const char* server = std::getenv("LM_JACK_SERVER");
    LM_REQUIRE_SERVICE(server && *server, "the JACK test server (LM_JACK_SERVER is unset)");
    AsioSetJackServers({server});
    AsioRig rig;
    LM_REQUIRE_SERVICE(rig.Open(AsioJackDriverName(server).c_str()),
                       "the JACK test server " << server << " (it cannot be reached)");
    // The server decides the period length, so the test asks just for a positive one and measures
    // its wait in periods.
    const int frames = rig.bay.FrameCount(nullptr, nullptr);
    EXPECT_GT(frames, 0);
    EXPECT_GT(rig.bay.SampleRate(), 0.0f);
    // Here the server drives the graph in its own time, so the test polls. Ten periods of 256
    // frames take about 58 ms at 44100 Hz; three seconds leave room for a slow machine.
    auto until = std::chrono::steady_clock::now() + 3s;
    while (rig.bay.Position() < uint64_t(10 * frames) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    EXPECT_GE(rig.bay.Position(), uint64_t(10 * frames));
    EXPECT_TRUE(rig.app.received.empty());
    rig.root.Stop();
    EXPECT_FALSE(rig.bay.IsRunning());
}

}  // namespace

namespace {

// Guards gNotes: the sink fills it on the application looper's thread while the test polls it on
// its own.
std::mutex gNotesLock;
std::vector<std::string> gNotes;

// Samples from the device that are not finite reach no bay: each is 0 for every consumer of the
// input, and the log has one line about them, written by the application's looper.
TEST_F(AsioBayTest, InputThatIsNotFiniteBecomesSilenceAndIsNotedOnce) {
    AsioTestDriverConfig config;
    config.name = "Broken input";
    config.inputs = 2;
    config.outputs = 2;
    config.minSize = config.maxSize = config.preferredSize = 128;
    auto device = Register(config);
    AsioRig rig;
    DLooper application("application");
    application.Run();
    // Replaces the rig's recording node with a looper that really runs, so that the log line is
    // written on a thread other than the one calling Switch.
    rig.root.SetApplicationNode(&application);
    SetLogSink(
        [](const char* entry, void*) {
            // Other log lines may come by during the test; those without the phrase are left out
            // of the count.
            std::lock_guard guard(gNotesLock);
            if (std::strstr(entry, "not numbers")) gNotes.emplace_back(entry);
        },
        nullptr);
    ASSERT_TRUE(rig.Open(config.name.c_str()));
    test::ProbeBay probe("probe", nullptr);
    rig.root.AddBay(&probe);
    probe.in->RequestConnect(rig.bay.InputBay()->FindPort("ASIOinput1", 1));
    std::vector<float> in(128);
    for (int i = 0; i < 128; ++i) in[size_t(i)] = float(i) / 256.0f;
    // Not a number and both infinities, with one in the last sample so that a loop ending too
    // early is noticed.
    in[3] = std::nanf("");
    in[70] = INFINITY;
    in[127] = -INFINITY;
    device->SetInput(0, in);
    for (int period = 0; period < 3; ++period) {
        ASSERT_TRUE(device->Switch());
        TDSP::TBuffer* seen = probe.in->InputBuffer();
        ASSERT_NE(seen, nullptr);
        for (int i = 0; i < 128; ++i) {
            // Compared exactly: the finite neighbours of a bad sample must come through unaltered,
            // not merely close.
            const float expected = i == 3 || i == 70 || i == 127 ? 0.0f : in[size_t(i)];
            ASSERT_EQ(seen->Data()[i], expected) << "period " << period << " @" << i;
        }
    }
    // Three bad samples in each of three periods. The counter goes on counting although the log
    // gets a single line.
    EXPECT_EQ(rig.bay.NonFiniteInputSamples(), 9u);
    size_t notes = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         notes == 0 && std::chrono::steady_clock::now() < until;) {
        // The sleep comes before the lock is taken, so the sink is not kept waiting during it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard guard(gNotesLock);
        notes = gNotes.size();
    }
    rig.root.Stop();
    // The looper is ended before the sink is removed and gNotes is read without the lock: a second
    // line still in its queue would otherwise be missed or race with the check.
    application.Quit(false);
    application.WaitForThread(5000000);
    SetLogSink(nullptr, nullptr);
    EXPECT_EQ(gNotes.size(), 1u) << "noted once";
    if (!gNotes.empty()) {
        EXPECT_NE(gNotes[0].find("Broken input"), std::string::npos);
    }
    // The looper and the probe are declared after the rig and destroyed before it, so the root has
    // to let go of both here.
    rig.root.SetApplicationNode(nullptr);
    rig.root.RemoveBay(&probe);
}

}  // namespace
