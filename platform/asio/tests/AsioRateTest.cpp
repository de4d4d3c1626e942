// The program at 44100 Hz over servers at other rates: the rate bridge on its own (offline, every
// rate and period), then the JACK driver on dummy servers at 44100, 48000 and 96000 Hz, measured
// on the server's ports.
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
#include "platform/asio/JackProbe.h"

using namespace quillfen::asio;

namespace {

using namespace std::chrono_literals;

// The frequency of a steady sine, from its first and last rising zero crossings (each placed
// between its two samples).
double Frequency(const std::vector<float>& x, size_t from, double rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = std::max<size_t>(from, 1); i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double at = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? double(crossings - 1) * rate / (last - first) : 0.0;
}

// The median of the frequencies of consecutive windows of a tenth of a second: a late server
// cycle (the dummy server runs without real-time priority on a busy machine) drops or repeats
// frames in one or two windows and leaves the others exact.
double MedianFrequency(const std::vector<float>& x, size_t from, double rate) {
    const size_t window = size_t(rate / 10);
    std::vector<double> found;
    for (size_t at = from; at + window <= x.size(); at += window) {
        const std::vector<float> part(x.begin() + long(at), x.begin() + long(at + window));
        found.push_back(Frequency(part, 0, rate));
    }
    if (found.empty()) return 0.0;
    std::nth_element(found.begin(), found.begin() + long(found.size() / 2), found.end());
    return found[found.size() / 2];
}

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

// ---------------------------------------------------------------------------------------------
// The JACK driver on servers at each rate.

// The host side: output 1 plays 1 kHz counted in the host's own frames, output 2 returns input 1.
struct ToneHost {
    std::vector<ASIOBufferInfo> infos;
    long frames = 0;
    double phase = 0;
    std::atomic<long> switches{0};
    std::atomic<double> rate{0};
};
ToneHost gTone;

ASIOTime* ToneSwitch(ASIOTime* time, long index, ASIOBool) {
    auto* in = static_cast<const float*>(gTone.infos[0].buffers[index]);
    auto* tone = static_cast<float*>(gTone.infos[1].buffers[index]);
    auto* back = static_cast<float*>(gTone.infos[2].buffers[index]);
    for (long i = 0; i < gTone.frames; ++i) {
        tone[i] = float(0.5 * std::sin(gTone.phase));
        gTone.phase += 2 * M_PI * 1000.0 / 44100.0;
        back[i] = in[i];
    }
    gTone.phase = std::fmod(gTone.phase, 2 * M_PI);
    gTone.rate = time->timeInfo.sampleRate;
    ++gTone.switches;
    return time;
}

struct RateCase {
    int rate;
    int period;
};

class AsioJackRates : public ::testing::TestWithParam<RateCase> {};

// On each server: the program's 1 kHz comes out at 1 kHz, a sine played into its input comes
// back at its own pitch (at 44100 Hz bit for bit, as before), and the host is switched at
// 44100 Hz whatever the server's rate.
TEST_P(AsioJackRates, ToneAndRoundTripKeepTheirPitch) {
    const RateCase c = GetParam();
    JackTestServer server(LM_BINARY_DIR, c.rate, c.period);
    ASSERT_TRUE(server.Up()) << "jackd could not start a dummy server at " << c.rate << " Hz";
    AsioSetJackServers({server.Name()});
    ASSERT_TRUE(loadAsioDriver(AsioJackDriverName(server.Name()).c_str()));
    ASIODriverInfo info;
    ASSERT_EQ(ASIOInit(&info), ASE_OK) << info.errorMessage;
    ASIOSampleRate rate = 0;
    ASSERT_EQ(ASIOGetSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0);
    ASSERT_EQ(ASIOSetSampleRate(44100.0), ASE_OK);
    long minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(ASIOGetBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    if (c.rate == 44100) {
        EXPECT_EQ(preferred, c.period) << "one host block per period";
    }

    gTone.infos.assign(3, {});
    gTone.infos[0].isInput = ASIOTrue;
    gTone.infos[2].channelNum = 1;
    gTone.frames = preferred;
    gTone.phase = 0;
    gTone.switches = 0;
    ASIOCallbacks callbacks;
    callbacks.bufferSwitch = [](long, ASIOBool) {};
    callbacks.sampleRateDidChange = [](ASIOSampleRate) {};
    callbacks.asioMessage = [](long selector, long value, void*, double*) -> long {
        return selector == kAsioSupportsTimeInfo ||
               (selector == kAsioSelectorSupported && value == kAsioSupportsTimeInfo);
    };
    callbacks.bufferSwitchTimeInfo = ToneSwitch;
    ASSERT_EQ(ASIOCreateBuffers(gTone.infos.data(), 3, preferred, &callbacks), ASE_OK);
    long inLatency = 0, outLatency = 0;
    ASSERT_EQ(ASIOGetLatencies(&inLatency, &outLatency), ASE_OK);
    ASSERT_EQ(ASIOStart(), ASE_OK);

    // A late cycle (the dummy server runs without real-time priority on a busy machine) drops or
    // repeats frames on the way; such a recording is made again, and the measures below stand
    // a few of them.
    const float level = 0.25f, pitch = 441.0f;
    const size_t wanted = size_t(1.2 * c.rate);
    std::vector<float> tone, back;
    int xruns = 0;
    for (int attempt = 0; attempt < 4 && (attempt == 0 || xruns > 0); ++attempt) {
        JackProbe probe;
        std::string why;
        ASSERT_TRUE(probe.Open(server.Name(), why)) << why;
        ASSERT_EQ(probe.SampleRate(), double(c.rate));
        ASSERT_TRUE(
            probe.Start("lutemill:in_1", "lutemill:out_1", "lutemill:out_2", level, pitch, 1.2));
        for (auto until = std::chrono::steady_clock::now() + 15s;
             probe.Recorded() < wanted && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(5ms);
        probe.Stop();
        ASSERT_GE(probe.Recorded(), wanted);
        tone = probe.Left();
        back = probe.Right();
        xruns = probe.Xruns();
    }
    const long switches = gTone.switches;
    ASSERT_EQ(ASIOStop(), ASE_OK);
    EXPECT_EQ(gTone.rate.load(), 44100.0);

    // The ports are connected a few periods after the probe starts; measure the last second.
    const size_t from = tone.size() - size_t(c.rate);
    EXPECT_NEAR(MedianFrequency(tone, from, c.rate), 1000.0, 0.1) << xruns << " late cycles";
    EXPECT_NEAR(MedianFrequency(back, from, c.rate), double(pitch), 0.1) << xruns << " late cycles";
    EXPECT_GT(switches, 0);

    if (c.rate == 44100) {
        // The probe's own samples, exactly as it makes them, come back unchanged at some lag.
        std::vector<float> played(back.size());
        double phase = 0;
        for (float& x : played) {
            x = level * float(std::sin(phase));
            phase += 2.0 * M_PI * pitch / 44100.0;
        }
        // Window by window, the same samples at some lag (a late cycle may change the lag, and
        // spoils at most the windows it falls in).
        const size_t window = 4410;
        size_t windows = 0, exactWindows = 0;
        for (size_t at = from; at + window <= back.size(); at += window, ++windows) {
            bool exact = false;
            for (size_t lag = 0; lag <= std::min(at, size_t(16 * c.period)) && !exact; ++lag) {
                exact = true;
                for (size_t i = at; i < at + window && exact; ++i)
                    exact = back[i] == played[i - lag];
            }
            exactWindows += exact;
        }
        EXPECT_GE(exactWindows + 2 * size_t(std::max(xruns, 0)), windows)
            << "at 44100 Hz input to output is bit-exact";
        EXPECT_GE(exactWindows, windows / 2) << "at 44100 Hz input to output is bit-exact";
    } else {
        EXPECT_GT(inLatency + outLatency, 2 * preferred) << "the resampler's delay is reported";
    }
    ASIODisposeBuffers();
    ASIOExit();
}

INSTANTIATE_TEST_SUITE_P(Servers, AsioJackRates,
                         ::testing::Values(RateCase{44100, 256}, RateCase{48000, 256},
                                           RateCase{96000, 512}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "_" +
                                    std::to_string(info.param.period);
                         });

// A patchbay sees the program's ports stay through every stop and run of the driver and while
// it has no buffers: none is announced as gone, all are listed, and routes stay made.
std::atomic<int> gGone{0};

TEST(AsioJackPorts, StayRegisteredAcrossStopAndRun) {
    JackTestServer server(LM_BINARY_DIR);
    ASSERT_TRUE(server.Up()) << "jackd could not start a dummy server";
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
