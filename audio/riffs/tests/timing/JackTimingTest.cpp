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
    // A late cycle of the server (the recording was made again, but a busy machine may have had
    // one in every try) moves the clicks after it: it may spoil the two spans it falls in.
    const double grid = double(s.rate) / 44100.0 + 0.05;
    const auto spans = [&](const std::vector<double>& at, size_t apart, double seconds) {
        size_t good = 0;
        for (size_t k = apart; k < at.size(); ++k)
            good += std::abs(at[k] - at[k - apart] - seconds * s.rate) <= grid;
        return good;
    };
    const size_t spoilt = 2 * size_t(xruns);
    EXPECT_GE(spans(clicks, 1, 0.5) + spoilt, clicks.size() - 1) << xruns << " late cycles";
    EXPECT_GE(spans(clicks, 1, 0.5), (clicks.size() - 1) / 2) << "clicks half a second apart";
    if (xruns == 0) {
        for (size_t k = 1; k < clicks.size(); ++k)
            EXPECT_NEAR(clicks[k] - clicks[0], double(k) * 0.5 * s.rate, grid) << "click " << k;
    }
    // A bar is four clicks: the riff's two bars, from one accent to the next but one, last 4 s.
    ASSERT_GE(accents.size(), 3u);
    EXPECT_GE(spans(accents, 2, 4.0) + spoilt, accents.size() - 2) << xruns << " late cycles";
    EXPECT_GE(spans(accents, 2, 4.0), 1u) << "a two-bar riff at 120 BPM lasts 4 s";
}

INSTANTIATE_TEST_SUITE_P(Servers, JackTiming,
                         ::testing::Values(Server{44100, 1024}, Server{48000, 1024},
                                           Server{96000, 2048}),
                         [](const auto& info) { return std::to_string(info.param.rate) + "Hz"; });

// The median of the frequencies of consecutive windows of a tenth of a second, from the rising
// zero crossings of each (a late server cycle spoils a window or two, not the median).
double MedianFrequency(const std::vector<float>& x, double rate) {
    const size_t window = size_t(rate / 10);
    std::vector<double> found;
    for (size_t at = 0; at + window <= x.size(); at += window) {
        double first = -1, last = -1;
        int crossings = 0;
        for (size_t i = at + 1; i < at + window; ++i) {
            if (x[i - 1] < 0 && x[i] >= 0) {
                const double where = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
                if (first < 0) first = where;
                last = where;
                ++crossings;
            }
        }
        if (crossings > 1) found.push_back(double(crossings - 1) * rate / (last - first));
    }
    if (found.empty()) return 0.0;
    std::nth_element(found.begin(), found.begin() + long(found.size() / 2), found.end());
    return found[found.size() / 2];
}

// A take recorded through a 48 kHz server, from a sine played into the program's first input,
// holds the riff's whole loop at 44100 Hz and plays back at the sine's pitch.
TEST(JackTake, ATakeRecordedThroughTheServerKeepsItsPitchAndLength) {
    test::JackMetronomeRig rig(48000, 1024, false);
    ASSERT_TRUE(rig.Ready()) << rig.Why();
    rig.riff->OneShotNode().SetValue("on");
    const float level = 0.25f, pitch = 441.0f;
    std::vector<float> during, after;
    // One loop of recording (then the one-shot riff plays), with a little to spare.
    ASSERT_GE(rig.Record(4.4, during, 1, test::JackMetronomeRig::Start::kRecord, level, pitch), 0)
        << rig.Why();
    DRiffRecorderBay& recorder = *rig.riff->RecorderBay();
    ASSERT_EQ(recorder.LoopLength(), 176400);
    ASSERT_TRUE(test::WaitFor([&] { return !recorder.IsRecording(); }))
        << "the one-shot take ends after one loop";
    const DRiffRecorderBay::LayerSlot* take = recorder.Slot(0);
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->length, 176400) << "the whole loop at 44100 Hz: 4 s";
    // The take plays back (unmuted, as the application does with a new layer), the input silent
    // now.
    test::DrainLooper(rig.Application());
    rig.riff->Layer(0)->SetMute(false);
    const int xruns =
        rig.Record(2.0, after, 3, test::JackMetronomeRig::Start::kAsItIs, 0.0f, pitch);
    ASSERT_GE(xruns, 0) << rig.Why();
    EXPECT_NEAR(MedianFrequency(after, 48000.0), double(pitch), 0.1) << xruns << " late cycles";
    size_t full = 0, windows = 0;
    for (size_t at = 0; at + 4800 <= after.size(); at += 4800, ++windows) {
        double sum = 0;
        for (size_t i = at; i < at + 4800; ++i) sum += double(after[i]) * after[i];
        full += std::abs(std::sqrt(sum / 4800) - level / std::sqrt(2.0)) < 0.1 * level;
    }
    EXPECT_GE(full + 2, windows) << "the take sounds throughout the loop";
}

}  // namespace
}  // namespace quillfen
