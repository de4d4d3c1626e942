// The program at 44100 Hz over servers at other rates: the rate bridge on its own (offline, every
// rate and period); and the JACK driver's ports, which stay registered through stops. The pitch
// measured on servers at each rate is in timing/ (a program the sanitizer builds leave out).
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/asio/AsioHost.h"
#include "platform/asio/AsioRateBridge.h"
#include "platform/tests/support/JackTestServer.h"

using namespace quillfen::asio;
using quillfen::testing::JackTestServer;

namespace {

using namespace std::chrono_literals;

struct Bridged {
    unsigned serverRate;
    long period;
};

// Offline: a sine at the server's input, the host copying its input to its output (as the program
// does with the live input), for a few seconds of server time. The output is the same sine,
// delayed by exactly the round trip the bridge reports, without a dry cycle; the host runs at
// exactly its own rate.
TEST(AsioRateBridge, CarriesASineOverEveryRateWithTheDelayItReports) {
    const std::vector<Bridged> cases = {{48000, 256},  {48000, 64},   {96000, 64},
                                        {96000, 1024}, {88200, 128},  {22050, 256},
                                        {32000, 333},  {192000, 512}, {48000, 4096}};
    for (const Bridged& c : cases) {
        SCOPED_TRACE(std::to_string(c.serverRate) + " Hz, period " + std::to_string(c.period));
        const double ratio = 44100.0 / double(c.serverRate);
        const long block = AsioRateBridge::HostBlockFor(c.serverRate, 44100, c.period, 32);
        AsioRateBridge bridge;
        ASSERT_TRUE(bridge.Setup(c.serverRate, 44100, c.period, block, 2, 2));
        EXPECT_GT(bridge.RoundTripDelay(), block);
        std::vector<float> in0(size_t(c.period)), in1(size_t(c.period)), out0(size_t(c.period)),
            out1(size_t(c.period));
        std::vector<float> hostIn0(static_cast<size_t>(block)), hostIn1(static_cast<size_t>(block));
        const float* in[2] = {in0.data(), in1.data()};
        float* out[2] = {out0.data(), out1.data()};
        float* hostIn[2] = {hostIn0.data(), hostIn1.data()};
        const float* hostOut[2] = {hostIn0.data(), hostIn1.data()};
        const double step = 2 * M_PI * 1000.0 / double(c.serverRate);
        const long cycles = long(3.0 * c.serverRate / double(c.period));
        const double delay = double(bridge.RoundTripDelay()) / ratio;  // in server frames
        long hostBlocks = 0;
        double worst = 0;
        for (long k = 0; k < cycles; ++k) {
            for (long i = 0; i < c.period; ++i) {
                const double t = double(k * c.period + i);
                in0[size_t(i)] = float(0.5 * std::sin(step * t));
                in1[size_t(i)] = -in0[size_t(i)];
            }
            bridge.PushInput(c.period, in);
            while (bridge.HostBlockReady()) {
                bridge.TakeHostBlock(hostIn);
                bridge.GiveHostBlock(hostOut);
                ++hostBlocks;
            }
            bridge.PullOutput(c.period, out);
            for (long i = 0; i < c.period; ++i) {
                const double t = double(k * c.period + i) - delay;
                if (t < 200) continue;  // the resampler's settling after the silent start
                const double expected = 0.5 * std::sin(step * t);
                worst = std::max(worst, std::abs(out0[size_t(i)] - expected));
                worst = std::max(worst, std::abs(out1[size_t(i)] + expected));
            }
        }
        EXPECT_EQ(bridge.Underruns(), 0u);
        EXPECT_LT(worst, 2e-3) << "the output is the input, delayed by the reported round trip";
        const double hostFrames = double(cycles * c.period) * ratio;
        EXPECT_NEAR(double(hostBlocks * block), hostFrames, double(block + bridge.InputDelay() + 2))
            << "the host runs at 44100 Hz";
    }
}

// Silence in gives exact silence out, and a channel-less side still keeps the pace.
TEST(AsioRateBridge, SidesWithoutChannelsKeepThePace) {
    AsioRateBridge bridge;
    ASSERT_TRUE(bridge.Setup(48000, 44100, 256, 256, 0, 2));
    std::vector<float> a(256, 1.0f), b(256, 1.0f);
    float* out[2] = {a.data(), b.data()};
    long blocks = 0;
    for (int k = 0; k < 1875; ++k) {  // 10 s
        bridge.PushInput(256, nullptr);
        while (bridge.HostBlockReady()) {
            bridge.TakeHostBlock(nullptr);
            bridge.GiveHostBlock(nullptr);
            ++blocks;
        }
        bridge.PullOutput(256, out);
        for (float x : a) ASSERT_EQ(x, 0.0f);
    }
    EXPECT_NEAR(double(blocks), 441000.0 / 256.0, 2.0);
    EXPECT_EQ(bridge.Underruns(), 0u);
}

// A patchbay sees the program's ports stay through every stop and run of the driver and while
// it has no buffers: none is announced as gone, all are listed, and routes stay made.
std::atomic<int> gGone{0};

TEST(AsioJackPorts, StayRegisteredAcrossStopAndRun) {
    JackTestServer server(LM_BINARY_DIR);
    ASSERT_TRUE(server.Up()) << server.Why();
    AsioSetJackServers({server.Name()});
    ASSERT_TRUE(loadAsioDriver(AsioJackDriverName(server.Name()).c_str()));
    ASIODriverInfo info;
    ASSERT_EQ(ASIOInit(&info), ASE_OK) << info.errorMessage;

    jack_status_t status{};
    jack_client_t* patch =
        jack_client_open("patchbay", jack_options_t(JackNoStartServer | JackServerName), &status,
                         server.Name().c_str());
    ASSERT_TRUE(patch);
    gGone = 0;
    jack_set_port_registration_callback(
        patch, [](jack_port_id_t, int registered, void*) { gGone += registered ? 0 : 1; }, nullptr);
    jack_port_t* sink =
        jack_port_register(patch, "sink", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ASSERT_TRUE(sink);
    ASSERT_EQ(jack_activate(patch), 0);

    long size = 0, unused = 0;
    ASSERT_EQ(ASIOGetBufferSize(&unused, &unused, &size, &unused), ASE_OK);
    ASIOCallbacks callbacks;
    callbacks.bufferSwitch = [](long, ASIOBool) {};
    callbacks.sampleRateDidChange = [](ASIOSampleRate) {};
    callbacks.asioMessage = [](long, long, void*, double*) -> long { return 0; };
    std::vector<ASIOBufferInfo> infos(2);
    infos[1].channelNum = 1;
    ASSERT_EQ(ASIOCreateBuffers(infos.data(), 2, size, &callbacks), ASE_OK);
    ASSERT_EQ(ASIOStart(), ASE_OK);
    ASSERT_EQ(jack_connect(patch, "lutemill:out_1", "patchbay:sink"), 0);

    auto listed = [&] {
        std::set<std::string> names;
        if (const char** ports = jack_get_ports(patch, "^lutemill:", nullptr, 0)) {
            for (const char** p = ports; *p; ++p) names.insert(*p);
            jack_free(ports);
        }
        return names;
    };
    const std::set<std::string> before = listed();
    ASSERT_EQ(before.count("lutemill:out_1"), 1u);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(ASIOStop(), ASE_OK);
        EXPECT_EQ(listed(), before) << "stopped, round " << round;
        ASSERT_EQ(ASIODisposeBuffers(), ASE_OK);
        EXPECT_EQ(listed(), before) << "without buffers, round " << round;
        ASSERT_EQ(ASIOCreateBuffers(infos.data(), 2, size, &callbacks), ASE_OK);
        ASSERT_EQ(ASIOStart(), ASE_OK);
        EXPECT_EQ(listed(), before) << "running again, round " << round;
    }
    // A removal would have reached the patchbay's notification thread by the time it answers a
    // request of its own: connecting again is one such round trip.
    jack_disconnect(patch, "lutemill:out_1", "patchbay:sink");
    EXPECT_EQ(jack_connect(patch, "lutemill:out_1", "patchbay:sink"), 0);
    EXPECT_EQ(gGone.load(), 0) << "ports announced as gone";
    ASIOStop();
    ASIODisposeBuffers();
    ASIOExit();
    jack_client_close(patch);
}

}  // namespace
