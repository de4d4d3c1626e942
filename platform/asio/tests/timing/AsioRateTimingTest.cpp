// The JACK driver on dummy servers at 44100, 48000 and 96000 Hz, measured on the server's ports:
// the program's tone keeps its pitch, and so does what comes back from its input. Timing on a
// dummy server means little under a sanitizer, which makes every cycle late: the sanitizer builds
// leave this program out.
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
#include "platform/tests/support/JackTestServer.h"

using namespace quillfen::asio;
using quillfen::testing::JackTestServer;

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
    ASSERT_TRUE(server.Up()) << server.Why();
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

}  // namespace
