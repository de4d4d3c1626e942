// A riff with a metronome played through the JACK driver on dummy servers at 44100, 48000 and
// 96000 Hz, measured on the server's own ports: the program counts 44100 Hz whatever the
// server's rate, so a click lands every half second at 120 beats per minute and a two-bar riff
// (two accented bars) lasts four seconds. The ten-minute run is in bench/.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/riffs/tests/JackMetronomeRig.h"

namespace quillfen {
namespace {

struct Server {
    int rate;
    int period;
};

class JackTiming : public ::testing::TestWithParam<Server> {};

TEST_P(JackTiming, ClicksEveryHalfSecondAndATwoBarRiffLastsFourSeconds) {
    const Server s = GetParam();
    test::JackMetronomeRig rig(s.rate, s.period);
    ASSERT_TRUE(rig.Ready()) << rig.Why();
    ASSERT_EQ(rig.riff->Transport().LengthInSamples(), 176400);
    EXPECT_EQ(rig.asio.SampleRate(), 44100.0f) << "the program's rate on any server";
    std::vector<float> left;
    const int xruns = rig.Record(4.8, left);
    ASSERT_GE(xruns, 0) << rig.Why();
    EXPECT_EQ(xruns, 0) << "every recording met a late cycle";

    // Every click, and the accents among them (twice as loud).
    const float loudest = *std::max_element(left.begin(), left.end());
    ASSERT_GT(loudest, 0.05f) << "the metronome plays";
    std::vector<double> clicks, accents;
    for (const test::Onset& onset : test::Onsets(left, 0.5f * loudest, size_t(0.1 * s.rate))) {
        clicks.push_back(onset.at);
        if (onset.peak > 0.75f * loudest) accents.push_back(onset.at);
    }
    ASSERT_GE(clicks.size(), 9u) << "more than one loop of the riff";
    // The metronome places a click on the program's sample grid: within one sample at 44100 Hz.
    const double grid = double(s.rate) / 44100.0 + 0.05;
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
