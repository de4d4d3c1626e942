/*
 * Checks how backing loops become samples: one slice's playback with gain and a delayed start, the
 * fades at slice edges, a loop's scheduling in ticks, and the tick converter beneath it. Helpers
 * build slices of known values or write small loop files into a temporary folder, then render them
 * into zeroed buffers, where values or onsets are compared. Positions are in samples for slices
 * and in ticks for loops. Players of one path share a registered master that goes with its last
 * user.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "audio/backing/DBufferPlayer.h"
#include "audio/backing/DMultiRexPlayer.h"
#include "audio/backing/tests/BackingTestSupport.h"
#include "core/DException.h"
#include "dsp/TBuffer.h"

using namespace quillfen;
using namespace quillfen::test;

// Initialising this static registers the environment before main runs the tests. GoogleTest owns
// the object from then on, so the pointer must not be deleted.
static ::testing::Environment* const gRex = ::testing::AddGlobalTestEnvironment(new OpenRexLibrary);

namespace {

// Sample i holds i + 1, so a value tells which sample was played and 0 can only mean silence. Keep
// n at 32767 or less, or the values no longer fit 16 bits.
DBufferPlayer Ramp(uint32_t n) {
    std::shared_ptr<int16_t[]> s(new int16_t[n]);
    for (uint32_t i = 0; i < n; ++i) s[i] = int16_t(i + 1);
    return DBufferPlayer(s, n);
}

// Calls in a row give consecutive stretches, since the player keeps its position. Samples it
// leaves unwritten read as silence from the zeroed buffer.
std::vector<float> Play(DBufferPlayer& p, uint32_t size, float gain = 1.0f) {
    auto b = TDSP::CreateTBuffer(size, 44100.0f, "");
    b->Zero();
    p.Play(*b, gain);
    return std::vector<float>(b->Data(), b->Data() + size);
}

// Renders a player period by period the way a transport advances: each period's ticks are the
// difference of the tick positions of its end and start samples.
std::vector<float> RenderPeriods(DMultiRexPlayer& p, int64_t frames, int64_t period, float rate,
                                 int64_t tempo = 120000) {
    DPPQConverter clock(tempo, rate);
    std::vector<float> out;
    auto left = TDSP::CreateTBuffer(uint32_t(period), rate, "");
    auto right = TDSP::CreateTBuffer(uint32_t(period), rate, "");
    for (int64_t at = 0; at < frames; at += period) {
        left->Zero();
        right->Zero();
        // Subtracting absolute positions keeps truncation from adding up. At 120 BPM and 44.1 kHz,
        // 512 samples are 356.66 ticks: the first period gets 356 and the second 713 - 356 = 357.
        const int64_t ticks = clock.ToPPQ(at + period) - clock.ToPPQ(at);
        p.Render(left.get(), right.get(), ticks, 1.0f, 1.0f);
        out.insert(out.end(), left->Data(), left->Data() + period);
    }
    return out;
}

}  // namespace

TEST(DBufferPlayer, DelayedStartShortEndsAndSharedSamples) {
    DBufferPlayer a = Ramp(100);
    // A negative position is a delay in samples. After 64 silent samples it stands at -36, so the
    // first sample sounds at index 36 of the second call, and index 63 holds sample 27 with the
    // value 28.
    a.SetPosition(-100);
    std::vector<float> first = Play(a, 64);
    EXPECT_EQ(a.Position(), -36);
    for (float v : first) EXPECT_EQ(v, 0.0f);
    std::vector<float> second = Play(a, 64);
    EXPECT_EQ(a.Position(), 28);
    EXPECT_EQ(second[35], 0.0f);
    EXPECT_FLOAT_EQ(second[36], 1.0f / 32768.0f);
    EXPECT_FLOAT_EQ(second[63], 28.0f / 32768.0f);

    DBufferPlayer shortOne = Ramp(10);
    std::vector<float> out = Play(shortOne, 64);
    EXPECT_FLOAT_EQ(out[9], 10.0f / 32768.0f);
    EXPECT_EQ(out[10], 0.0f);
    EXPECT_TRUE(shortOne.IsFinished());
    EXPECT_EQ(Play(shortOne, 64), std::vector<float>(64, 0.0f));

    // Copies start at 0, sound independently and keep the samples after the source is gone.
    auto source = std::make_unique<DBufferPlayer>(Ramp(10));
    // Moved away from 0, so that the copy's position shows a fresh start and not a copied one.
    source->SetPosition(5);
    DBufferPlayer copy(*source);
    EXPECT_EQ(copy.Position(), 0);
    source.reset();
    EXPECT_FLOAT_EQ(Play(copy, 4)[0], 1.0f / 32768.0f);

    std::shared_ptr<int16_t[]> extremes(new int16_t[2]{-32768, 16384});
    DBufferPlayer e(extremes, 2);
    // Samples are divided by 32768, so -32768 gives exactly -1. The next call reads the second
    // sample: 16384 at gain 0.5 gives 0.25.
    EXPECT_EQ(Play(e, 1)[0], -1.0f);
    EXPECT_EQ(Play(e, 1, 0.5f)[0], 0.25f);
}

TEST(FadeSliceEdges, RampsEachEndByLength) {
    // The expected ramp is half the slice but at most 8 samples: 10 gives 5, 1000 gives 8, 3 gives
    // 1.
    struct Case {
        size_t n;
        size_t fade;
    } cases[] = {{10, 5}, {16, 8}, {1000, 8}, {3, 1}, {2, 1}};
    for (const Case& c : cases) {
        std::vector<float> s(c.n, 1.0f);
        FadeSliceEdges(s.data(), c.n);
        EXPECT_EQ(s.front(), 0.0f) << c.n;
        EXPECT_EQ(s.back(), 0.0f) << c.n;
        // With 16 samples and ramps of 8, index 8 already belongs to the closing ramp. With 1000,
        // indexes 8 and 991 bound the part at full level.
        if (c.n > 16) {
            EXPECT_FLOAT_EQ(s[1], 1.0f / float(c.fade)) << c.n;
            EXPECT_EQ(s[c.fade], 1.0f) << c.n;
            EXPECT_EQ(s[c.n - 1 - c.fade], 1.0f) << c.n;
        }
    }
    std::vector<float> one(1, 0.7f);
    FadeSliceEdges(one.data(), 1);
    EXPECT_EQ(one[0], 0.0f);  // silent, not NaN
}

TEST(DMultiRexPlayer, SchedulesAroundTheLoopEndToTheSample) {
    TempFolder folder;
    const DString path = WriteLoop(folder, "wrap.rx2", StepLoop(30720, {100, 30100}, 1, 200));
    DMultiRexPlayerPtr p = DMultiRexPlayer::Create(path, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->LoopLength(), 30720);
    EXPECT_EQ(p->Channels(), 1);
    EXPECT_EQ(p->Name(), "wrap");
    // With a null argument the load is complete when the call returns, which the next assertion
    // relies on.
    p->RequestLoad(nullptr);
    ASSERT_TRUE(p->IsLoaded());
    // The 1000 ticks from here cover the last 720 of this pass and the first 280 of the next. The
    // slice at 30100 falls 100 ticks in (sample 143), the one at 100 falls 820 ticks in (sample
    // 1177).
    p->SetPosition(30000);
    DPPQConverter c(120000, 44100.0f);
    auto l = TDSP::CreateTBuffer(uint32_t(c.FromPPQ(1000)), 44100.0f, "");
    l->Zero();
    p->Render(l.get(), nullptr, 1000, 1.0f, 1.0f);
    EXPECT_EQ(p->Position(), 280);
    const std::vector<int64_t> onsets =
        Onsets(std::vector<float>(l->Data(), l->Data() + l->Size()));
    ASSERT_EQ(onsets.size(), 2u) << ::testing::PrintToString(onsets);
    EXPECT_EQ(onsets[0], c.FromPPQ(30100 - 30000));
    EXPECT_EQ(onsets[1], c.FromPPQ(720 + 100));

    // A slice at tick 0 sounds once per pass, in the period that wraps.
    const DString zero = WriteLoop(folder, "zero.rx2", StepLoop(30720, {0}, 1, 50));
    DMultiRexPlayerPtr q = DMultiRexPlayer::Create(zero, 0);
    q->RequestLoad(nullptr);
    q->SetPosition(0);
    const std::vector<float> twoPasses = RenderPeriods(*q, 2 * 44100, 512, 44100.0f);
    // 173 periods of 512 reach just past the third pass.
    EXPECT_EQ(Onsets(twoPasses), (std::vector<int64_t>{0, 44100, 88200}));
    q.reset();
}

TEST(DMultiRexPlayer, PlayRangeStopsSchedulingAndLetsSlicesRingOut) {
    TempFolder folder;
    const DString path = WriteLoop(folder, "range.rx2", StepLoop(30720, {15000, 15300}, 1, 4000));
    DMultiRexPlayerPtr p = DMultiRexPlayer::Create(path, 0);
    p->RequestLoad(nullptr);
    p->PlayRange(0, 15360);
    auto l = TDSP::CreateTBuffer(1435, 44100.0f, "");
    // Fifteen periods of 1000 ticks reach 15000. The sixteenth is cut to the 360 ticks left in the
    // range, and only then does the player count as stopped.
    for (int period = 1; period <= 16; ++period) {
        l->Zero();
        p->Render(l.get(), nullptr, 1000, 1.0f, 1.0f);
        EXPECT_EQ(p->IsStopped(), period == 16) << period;
    }
    // The last window was [15000, 15360): both slices started and still sound.
    EXPECT_EQ(p->VoiceCount(), 2u);
    l->Zero();
    p->Render(l.get(), nullptr, 1000, 1.0f, 1.0f);
    EXPECT_GT(l->MaxAbs(), 0.0f);
    p->Stop();
    EXPECT_FALSE(p->HasVoices());
    p.reset();
}

TEST(DMultiRexPlayer, UsersOfOnePathShareOneMaster) {
    TempFolder folder;
    const DString path = WriteLoop(folder, "shared.rx2", StepLoop(30720, {0, 15360}));
    // Masters are counted across all players in the process, so the test compares with this
    // baseline and not with zero.
    const size_t before = DMultiRexPlayer::MasterCount();
    DMultiRexPlayerPtr a = DMultiRexPlayer::Create(path, 0);
    DMultiRexPlayerPtr b = DMultiRexPlayer::Create(path, 0);
    EXPECT_EQ(DMultiRexPlayer::MasterCount(), before + 1);
    EXPECT_EQ(DMultiRexPlayer::UserCount(path), 2);
    a->RequestLoad(nullptr);
    b->RequestLoad(nullptr);
    ASSERT_TRUE(b->IsLoaded());
    EXPECT_TRUE(a->SlicePlayer(0, 0)->SharesSamplesWith(*b->SlicePlayer(0, 0)));
    a.reset();
    EXPECT_TRUE(b->IsLoaded());
    EXPECT_EQ(DMultiRexPlayer::UserCount(path), 1);
    b.reset();
    EXPECT_EQ(DMultiRexPlayer::MasterCount(), before);
    EXPECT_EQ(DMultiRexPlayer::UserCount(path), 0);
}

TEST(DMultiRexPlayer, ErrorsRaiseTheLibrarysTextsAndRegisterNothing) {
    struct Case {
        // Codes can share a text, as 100 and 107 do, and 999 reads as Unknown. The exception's own
        // code is -1 in each case, so only the text tells the errors apart.
        int32_t code;
        const char* text;
    } cases[] = {{100, "Please upgrade rex.dll"}, {105, "REXError: Out of memory"},
                 {106, "REXError: FileCorrupt"},  {107, "Please upgrade rex.dll"},
                 {200, "REXError: DLLNotLoaded"}, {205, "REXError: InvalidSlice"},
                 {210, "REXError: InvalidTempo"}, {999, "REXError: Unknown"}};
    for (const Case& c : cases) {
        try {
            DMultiRexPlayer::REXError(c.code);
            ADD_FAILURE() << c.code;
        } catch (const DException& e) {
            EXPECT_EQ(e.Text(), c.text);
            EXPECT_EQ(e.Code(), -1);
        }
    }
    EXPECT_NO_THROW(DMultiRexPlayer::REXError(1));

    TempFolder folder;
    const size_t before = DMultiRexPlayer::MasterCount();
    // This file exists but holds no loop, while missing.rx2 does not exist. Neither failure may
    // leave a master registered.
    WriteText(folder.File("bad.rx2"), "RIFF....WAVEjunk");
    try {
        DMultiRexPlayer::Create(folder.File("bad.rx2"), 0);
        ADD_FAILURE();
    } catch (const DException& e) {
        EXPECT_EQ(e.Text(), "REXError: FileCorrupt");
    }
    EXPECT_THROW(DMultiRexPlayer::Create(folder.File("missing.rx2"), 0), DException);
    EXPECT_EQ(DMultiRexPlayer::MasterCount(), before);
    EXPECT_EQ(DMultiRexPlayer::Create("", 0), nullptr);
}

// The loop covers the same beats whatever the graph's rate: its slices start at the same times.
TEST(DMultiRexPlayer, LoopKeepsItsLengthInBeatsAt48kHz) {
    TempFolder folder;
    const DString path =
        WriteLoop(folder, "beats.rx2", StepLoop(30720, {0, 7680, 15360, 23040}, 1, 800));
    std::vector<double> seconds[2];
    const float rates[2] = {44100.0f, 48000.0f};
    for (int r = 0; r < 2; ++r) {
        DMultiRexPlayerPtr p = DMultiRexPlayer::Create(path, 0, rates[r]);
        p->RequestLoad(nullptr);
        p->SetPosition(0);
        // An eighth is 7680 ticks or 0.25 s: 11025 samples at 44.1 kHz, 12000 at 48 kHz. Stopping
        // at 2.2 s takes in the onset at 2.0 s but not the one at 2.25 s.
        const std::vector<float> out = RenderPeriods(*p, int64_t(2.2 * rates[r]), 64, rates[r]);
        for (int64_t at : Onsets(out)) seconds[r].push_back(double(at) / rates[r]);
        p.reset();
    }
    ASSERT_EQ(seconds[0].size(), 9u);  // two passes of four eighths, and the third pass's first
    ASSERT_EQ(seconds[1].size(), seconds[0].size());
    for (size_t i = 0; i < seconds[0].size(); ++i) {
        EXPECT_NEAR(seconds[0][i], 0.25 * double(i), 1.0 / 44100.0) << i;
        EXPECT_NEAR(seconds[1][i], 0.25 * double(i), 1.0 / 48000.0) << i;
    }
}

// The tick converter the players schedule with, at the reference points the players rely on.
TEST(DPPQConverter, ReferencePointsAndTruncationTowardZero) {
    // Tempo is in thousandths of a BPM and a beat has 15360 ticks, so one second at 90 BPM is 1.5
    // beats or 23040 ticks. Two samples back are -1.39 ticks and give -1, where rounding down
    // would give -2.
    struct Case {
        int64_t tempo;
        float rate;
        int64_t samples, ticks;
    } cases[] = {{120000, 44100.0f, 44100, 30720}, {90000, 48000.0f, 48000, 23040},
                 {90000, 48000.0f, 1, 0},          {120000, 44100.0f, -44100, -30720},
                 {120000, 44100.0f, -2, -1},       {120000, 48000.0f, 24000, 15360}};
    for (const Case& c : cases) {
        DPPQConverter converter(c.tempo, c.rate);
        EXPECT_EQ(converter.ToPPQ(c.samples), c.ticks)
            << c.tempo << " " << c.rate << " " << c.samples;
    }
    DPPQConverter converter(120000, 44100.0f);
    EXPECT_EQ(converter.FromPPQ(30720), 44100);
    EXPECT_EQ(converter.FromPPQ(-1), -1);                    // -1.43 toward zero
    // 100 samples are 69.66 ticks, kept as 69, and 69 ticks are 99.05 samples.
    EXPECT_EQ(converter.FromPPQ(converter.ToPPQ(100)), 99);  // a round trip may lose a sample
}
