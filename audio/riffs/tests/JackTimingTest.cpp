// A riff with a metronome played through the JACK driver on dummy servers at 44100, 48000 and
// 96000 Hz, measured on the server's own ports: the program counts 44100 Hz whatever the
// server's rate, so a click lands every half second at 120 beats per minute and a two-bar riff
// (two accented bars) lasts four seconds. The ten-minute run is in bench/.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/backing/DMetronome.h"
#include "audio/backing/tests/DrummerRig.h"
#include "audio/graph/DAsioBay.h"
#include "audio/riffs/tests/SongRig.h"
#include "platform/asio/JackProbe.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;

// The onsets of separate sounds (each after at least `gap` samples below 5 % of `level`):
// where a sound rises through half of its own peak, placed between the two samples. The
// resamplers' filters are symmetric, so that point stays where it was in the program.
struct Onset {
    double at;
    float peak;
};

std::vector<Onset> Onsets(const std::vector<float>& x, float level, size_t gap) {
    std::vector<Onset> onsets;
    size_t quiet = gap;
    bool armed = true;
    for (size_t i = 1; i < x.size(); ++i) {
        const float v = std::fabs(x[i]);
        if (armed && v >= 0.2f * level) {
            armed = false;
            float peak = 0.0f;
            for (size_t j = i; j < std::min(x.size(), i + 200); ++j)
                peak = std::max(peak, std::fabs(x[j]));
            const float half = 0.5f * peak;
            for (size_t j = std::max<size_t>(i, 20) - 19; j < x.size(); ++j) {
                const double a = std::fabs(x[j - 1]), b = std::fabs(x[j]);
                if (a < half && b >= half) {
                    onsets.push_back({double(j - 1) + (half - a) / (b - a), peak});
                    break;
                }
            }
        }
        quiet = v < 0.05f * level ? quiet + 1 : 0;
        if (quiet >= gap) armed = true;
    }
    return onsets;
}

struct Server {
    int rate;
    int period;
};

class JackTiming : public ::testing::TestWithParam<Server> {};

TEST_P(JackTiming, ClicksEveryHalfSecondAndATwoBarRiffLastsFourSeconds) {
    const Server s = GetParam();
    asio::JackTestServer server(LM_BINARY_DIR, s.rate, s.period);
    ASSERT_TRUE(server.Up()) << "jackd could not start a dummy server at " << s.rate << " Hz";
    AsioSetJackServers({server.Name()});

    test::TempFolder loops;
    test::SongRig rig(256);
    DLooper application{"app"};
    application.Run();
    rig.root.SetApplicationNode(&application);
    // Two bars of 4/4 at 120 beats per minute; the metronome's click is a short step, twice as
    // loud on the first beat of a bar (its accent).
    DRiffBay* riff = rig.AddRiff("riff1", 2, 2, 120000);
    ASSERT_EQ(riff->Transport().LengthInSamples(), 176400);
    platform::rex::LoadLibrary();
    test::WriteLoop(loops, "click.rx2", test::StepLoop(15360, {0}, 1, 300, 0.5f));
    test::WriteLoop(loops, "accent.rx2", test::StepLoop(15360, {0}, 1, 300, 1.0f));
    riff->Metronome()->LoadPart(test::PartMessage(loops, {{"click", 1}, {"accent", 1, true}}));

    DAsioBay asio("asio");
    rig.root.AddBay(&asio);
    asio.SetupDevice();
    ASSERT_TRUE(asio.SetDeviceByName(DString(AsioJackDriverName(server.Name()))));
    EXPECT_EQ(asio.SampleRate(), 44100.0f) << "the program's rate on any server";
    rig.root.Connect("rs", "MixLeft", "asio", "ASIOoutput1");
    rig.root.Connect("rs", "MixRight", "asio", "ASIOoutput2");
    rig.root.SetDriverBay(&asio);
    rig.root.Run();

    // Recorded from before the riff starts, a little longer than one loop; a late cycle of the
    // dummy server (no real-time priority on a busy machine) drops or repeats frames, so such a
    // recording is made again.
    const double seconds = 4.8;
    std::vector<float> left;
    int xruns = 0;
    for (int attempt = 0; attempt < 3 && (attempt == 0 || xruns > 0); ++attempt) {
        rig.player.LoopTransport().Stop();
        test::DrainLooper(application);
        asio::JackProbe probe;
        std::string why;
        ASSERT_TRUE(probe.Open(server.Name(), why)) << why;
        ASSERT_TRUE(
            probe.Start("lutemill:in_1", "lutemill:out_1", "lutemill:out_2", 0.0f, 1.0f, seconds));
        rig.player.LoopTransport().Play();
        const size_t wanted = size_t(seconds * s.rate);
        for (auto until = std::chrono::steady_clock::now() + 15s;
             probe.Recorded() < wanted && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(5ms);
        probe.Stop();
        ASSERT_GE(probe.Recorded(), wanted);
        left = probe.Left();
        xruns = probe.Xruns();
    }
    rig.root.Stop();
    rig.root.SetDriverBay(nullptr);
    rig.root.RemoveBay(&asio);
    test::DrainLooper(application);
    application.Quit(false);
    application.WaitForThread(5000000);
    EXPECT_EQ(xruns, 0) << "every recording met a late cycle";

    // Every click, and the accents among them (twice as loud).
    const float loudest = *std::max_element(left.begin(), left.end());
    ASSERT_GT(loudest, 0.05f) << "the metronome plays";
    std::vector<double> clicks, accents;
    for (const Onset& onset : Onsets(left, 0.5f * loudest, size_t(0.1 * s.rate))) {
        clicks.push_back(onset.at);
        if (onset.peak > 0.75f * loudest) accents.push_back(onset.at);
    }
    ASSERT_GE(clicks.size(), 9u) << "more than one loop of the riff";
    // The metronome places a click on the program's sample grid: within one sample at 44100 Hz.
    const double grid = double(s.rate) / 44100.0 + 0.01;
    for (size_t k = 1; k < clicks.size(); ++k)
        EXPECT_NEAR(clicks[k] - clicks[0], double(k) * 0.5 * s.rate, grid) << "click " << k;
    // A bar is four clicks: the riff's two bars, from one accent to the next but one, last 4 s.
    ASSERT_GE(accents.size(), 3u);
    EXPECT_NEAR(accents[1] - accents[0], 2.0 * s.rate, grid);
    EXPECT_NEAR(accents[2] - accents[0], 4.0 * s.rate, grid) << "a two-bar riff at 120 BPM";
}

INSTANTIATE_TEST_SUITE_P(Servers, JackTiming,
                         ::testing::Values(Server{44100, 1024}, Server{48000, 1024},
                                           Server{96000, 2048}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

}  // namespace
}  // namespace quillfen
