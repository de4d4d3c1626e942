// The song player on the hand-stepped driver: riff switching at exact samples, the song's tail,
// the lead-in before a recording, and the bookkeeping of riffs, names, meters and the playlist.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DMetronome.h"
#include "audio/riffs/tests/SongRig.h"
#include "core/DAliasNode.h"

namespace quillfen {
namespace {

using test::NoticeSink;
using test::SongRig;

constexpr int64_t kSongBar = 44100;  // one bar of 4/4 at 240 BPM

TEST(SongPlayer, TheSecondRiffStartsExactlyAtItsPlaceAndTheTailStopsTheSong) {
    SongRig rig;
    DRiffBay* a = rig.AddRiff("riff1", 1);
    DRiffBay* b = rig.AddRiff("riff2", 1);
    rig.LoadConstantLayer(b, 0.5f);
    DMessage song(DRiffSwitcher::kSongPlaylist);
    song.AddString(".lb.rs.edit0.riff", "riff1");
    song.AddString(".lb.rs.edit1.riff", "riff2");
    rig.player.RestoreValues(song);
    ASSERT_EQ(rig.player.SongPlaylist().Count(), 2u);
    EXPECT_EQ(rig.player.SongPlaylist().At(1).start, kSongBar);
    EXPECT_TRUE(a->Transport().IsLocked()) << "a riff in the song keeps its length";
    rig.player.SetStartOffset(4410);
    rig.Start();
    DBufferedFileStream::RealTime.store(false);
    rig.player.SongTransport().Play();
    // The first period handles the play notice and already plays the song's first frames.
    int64_t furthest = 0;
    for (int p = 0; p < 400 && (p < 2 || rig.player.PlayState() != 0); ++p) {
        rig.Step();
        furthest = std::max(furthest, rig.player.SongTransport().SamplePosition());
    }
    ASSERT_TRUE(rig.player.SongTransport().IsStopped());
    ASSERT_GT(rig.left.size(), size_t(2 * kSongBar));
    // Riff 1 is silent; riff 2's layer opens with the recorder's fade, sample 0 of which is 0.
    const float* ramp = DRiffRecorderBay::RampShape()->Data();
    for (int64_t q = 0; q <= kSongBar; ++q) ASSERT_EQ(rig.left[size_t(q)], 0.0f) << q;
    const float full = rig.left[size_t(kSongBar + 200)];
    ASSERT_GT(full, 0.0f);
    for (int k : {1, 2, 32, 63})
        EXPECT_NEAR(rig.left[size_t(kSongBar + k)], full * ramp[k], 1e-6f) << "fade frame " << k;
    EXPECT_FLOAT_EQ(rig.left[size_t(kSongBar + 64)], full);
    // The song ran past its end by the tail, stopping in the period that reached it, and the
    // song player went idle with the song transport back at the start.
    EXPECT_GE(furthest, 2 * kSongBar + 4410);
    EXPECT_LT(furthest, 2 * kSongBar + 4410 + 512);
    EXPECT_EQ(rig.player.PlayState(), 0);
    EXPECT_EQ(rig.player.SongTransport().SamplePosition(), 0);
}

// With the application's looper as control looper, the audio thread hands most of the riffs'
// transport changes there: the next riff still starts exactly at its place in the song. (The
// song itself starts in the first or the second period, as the control looper is quick or not:
// the mix is read on the song's time.)
struct ControlledSong {
    ControlledSong() {
        control.Run();
        rig.root.SetApplicationNode(&control);
    }
    ~ControlledSong() {
        rig.root.Stop();
        rig.root.SetDriverBay(nullptr);
        test::DrainLooper(control);
        control.Quit(false);
        control.WaitForThread(5000000);
    }
    DLooper control{"app"};
    SongRig rig;
};

TEST(SongPlayer, WithAControlLooperTheNextRiffStillStartsExactlyAtItsPlace) {
    ControlledSong song;
    SongRig& rig = song.rig;
    rig.AddRiff("riff1", 1);
    DRiffBay* b = rig.AddRiff("riff2", 1);
    rig.LoadConstantLayer(b, 0.5f);
    DMessage playlist(DRiffSwitcher::kSongPlaylist);
    playlist.AddString(".lb.rs.edit0.riff", "riff1");
    playlist.AddString(".lb.rs.edit1.riff", "riff2");
    rig.player.RestoreValues(playlist);
    rig.Start();
    DBufferedFileStream::RealTime.store(false);
    rig.player.SongTransport().Play();
    int64_t songStart = -1;  // the mix's frame at which the song's frame 0 played
    while (rig.left.size() < size_t(kSongBar + 2048)) {
        rig.Step();
        ASSERT_TRUE(test::DrainLooper(song.control));
        const int64_t position = rig.player.SongTransport().SamplePosition();
        if (songStart < 0 && position > 0) songStart = int64_t(rig.left.size()) - position;
    }
    ASSERT_GE(songStart, 0);
    EXPECT_EQ(rig.player.PlayState(), 3);
    EXPECT_EQ(rig.player.SoundingRiff(), b);
    EXPECT_TRUE(b->Transport().IsPlaying());
    const float* ramp = DRiffRecorderBay::RampShape()->Data();
    const float* mix = rig.left.data() + songStart;
    for (int64_t q = 0; q <= kSongBar; ++q) ASSERT_EQ(mix[q], 0.0f) << q;
    const float full = mix[kSongBar + 200];
    ASSERT_GT(full, 0.0f);
    for (int k : {1, 2, 32, 63})
        EXPECT_NEAR(mix[kSongBar + k], full * ramp[k], 1e-6f) << "fade frame " << k;
}

TEST(SongPlayer, RecordingWithAMetronomeLeadInStartsTheRiffAfterTwoBars) {
    SongRig rig;
    DRiffBay* riff = rig.AddRiff("riff1", 1, 8);
    riff->LeadInNode().SetValue("Metronome");
    rig.Start();
    rig.Step();
    ASSERT_EQ(rig.player.CurrentRiff(), riff);
    DRiffBay* leadIn = rig.player.LeadInRiff();
    ASSERT_NE(leadIn, nullptr);
    rig.player.LoopTransport().Record();
    // Period by period: find where the lead-in started and where the riff started.
    int64_t frames = 0, leadInStart = -1;
    std::vector<std::pair<int64_t, int64_t>> riffPositions;  // frames done, riff position
    for (int p = 0; p < 260; ++p) {
        rig.Step();
        frames += 512;
        const int64_t leadPosition = leadIn->Transport().SamplePosition();
        if (leadInStart < 0 && leadPosition > 0) leadInStart = frames - leadPosition;
        if (riff->Transport().IsRecording())
            riffPositions.emplace_back(frames, riff->Transport().SamplePosition());
        if (p == 20) {
            EXPECT_TRUE(leadIn->Metronome()->IsOn()) << "the count-in clicks";
            EXPECT_FALSE(leadIn->DrummerBay()->Drummer().IsOn());
            EXPECT_EQ(leadIn->Transport().Tempo(), 240000) << "at the riff's tempo";
            EXPECT_EQ(rig.player.SoundingRiff(), leadIn);
        }
    }
    ASSERT_GE(leadInStart, 0);
    ASSERT_FALSE(riffPositions.empty());
    // The riff's loop position is the time since the lead-in began, less the two bars.
    for (auto [done, position] : riffPositions) {
        if (position > 0) {
            ASSERT_EQ(position, done - leadInStart - 2 * kSongBar) << done;
        }
    }
    EXPECT_EQ(rig.player.SoundingRiff(), riff);
    const auto statuses = rig.app.Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "LEAD IN"), statuses.end());
    EXPECT_EQ(statuses.back(), "(clear)") << "the status clears when the riff starts";
}

TEST(SongPlayer, RecordingWhileNotEnabledTellsTheApplicationAndStaysIdle) {
    SongRig rig;
    rig.AddRiff("riff1", 1);
    rig.player.SetRecordingEnabled(false);
    rig.Start();
    rig.player.LoopTransport().Record();
    rig.Step(3);
    EXPECT_EQ(rig.player.PlayState(), 0);
    EXPECT_TRUE(rig.player.LoopTransport().IsStopped());
    const auto codes = rig.app.Codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), DRiffSwitcher::kRecordingDisabled),
              codes.end());
}

TEST(SongPlayer, PlayingARiffNeverUsesTheLeadIn) {
    SongRig rig;
    DRiffBay* riff = rig.AddRiff("riff1", 1);
    riff->LeadInNode().SetValue("Metronome");
    rig.Start();
    rig.player.LoopTransport().Play();
    rig.Step(4);
    EXPECT_EQ(rig.player.SoundingRiff(), riff);
    EXPECT_TRUE(riff->Transport().IsPlaying());
    EXPECT_TRUE(rig.player.LeadInRiff()->Transport().IsStopped());
    EXPECT_GT(riff->Transport().SamplePosition(), 0);
    rig.player.LoopTransport().Stop();
    rig.Step(2);
    EXPECT_EQ(rig.player.PlayState(), 0);
    EXPECT_EQ(riff->Transport().SamplePosition(), 0);
}

// Play pressed while the audio thread runs: the loop transport moves on at once, and the song
// player starts the riff only when it handles the notice, then sets the loop transport back to
// the riff's place. That setting's own notice must not send the riff back to where it was then:
// by the time it arrives the riff has played on, and it would play its first period (and its
// first beat) again.
TEST(SongPlayer, ARiffStartedWhileTheAudioThreadRunsNeverGoesBack) {
    ControlledSong song;
    SongRig& rig = song.rig;
    DRiffBay* riff = rig.AddRiff("riff1", 1, 8);
    rig.Start();
    std::atomic<int> periods{0}, backwards{0};
    // The audio thread; joined however the test ends.
    std::jthread audio([&](std::stop_token stop) {
        int64_t last = -1;
        while (!stop.stop_requested()) {
            if (!rig.driver.ProcessBuffer()) break;
            ++periods;
            const int64_t position = riff->Transport().SamplePosition();
            const bool playing = riff->Transport().IsPlaying();
            // Eight bars are longer than any start here: a playing riff only moves forward.
            if (playing && last >= 0 && position <= last) ++backwards;
            last = playing ? position : -1;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto waitFor = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return done();
    };
    const int64_t fourPeriods = 4 * rig.frameCount;
    int started = 0;
    for (int attempt = 0; attempt < 150; ++attempt) {
        rig.player.LoopTransport().Play();
        // A Play that a late notice of the last Stop undoes leaves the riff at rest; that is
        // not what is measured here, and such an attempt is only not counted.
        started += waitFor([&] { return riff->Transport().SamplePosition() > fourPeriods; });
        rig.player.LoopTransport().Stop();
        ASSERT_TRUE(waitFor([&] {
            return riff->Transport().IsStopped() && riff->Transport().SamplePosition() == 0;
        }));
        // Each start from rest: the stop's notices are all handled first.
        ASSERT_TRUE(test::DrainLooper(song.control));
        const int now = periods.load();
        ASSERT_TRUE(waitFor([&] { return periods.load() > now + 2; }));
    }
    audio.request_stop();
    audio.join();
    EXPECT_GE(started, 140);
    EXPECT_EQ(backwards.load(), 0) << "periods in which the playing riff went back";
}

TEST(SongPlayer, RiffNamesStayUniqueAndFeedTheLeadInChoices) {
    SongRig rig;
    DRiffBay* intro = rig.AddRiff("riff1", 0);
    DRiffBay* verse = rig.AddRiff("riff2", 0);
    intro->SetTitle("Intro");
    verse->SetTitle("Verse");
    rig.player.UpdateLeadInChoices();
    const DStringList expected{"None",          "Metronome", "Drummer Part",
                               "Drummer Count", "Intro",     "Verse"};
    EXPECT_EQ(rig.player.LeadInChoices(), expected);
    DStringList choices;
    intro->LeadInNode().Choices(choices);
    EXPECT_EQ(choices, expected);

    struct Case {
        const char* title;
        const char* unique;
    };
    DRiffBay* third = rig.AddRiff("riff3", 0);
    third->SetTitle("Verse(1)");
    for (const Case& c : {Case{"Verse", "Verse(2)"}, Case{"Intro", "Intro(1)"},
                          Case{"Solo", "Solo"}, Case{"Verse()", "Verse()"}})
        EXPECT_EQ(rig.player.UniqueRiffName(c.title, nullptr), DString(c.unique)) << c.title;
    intro->SetTitle("Verse()");
    EXPECT_EQ(rig.player.UniqueRiffName("Verse()", nullptr), DString("Verse(2)"));
    EXPECT_EQ(rig.player.UniqueRiffName("Verse(1)", third), DString("Verse(1)"));

    // Renaming the selected riff to a taken title gives the next free one.
    rig.player.SelectRiff(verse);
    verse->SetTitle("Verse()");
    DMessage notice(9);
    notice.AddString(verse->TitleNode().Path(), "Verse()");
    rig.player.Notify(std::make_shared<DMessage>(notice));
    EXPECT_EQ(verse->Title(), DString("Verse(2)"));

    // A lead-in naming a deleted riff falls back to the metronome.
    third->LeadInNode().SetValue("Verse(2)");
    rig.player.RemoveRiff(verse, true, -1);
    EXPECT_EQ(third->LeadInNode().Value(), DString("Metronome"));
    EXPECT_EQ(rig.player.CurrentRiff(), intro) << "the first remaining riff is selected";
}

TEST(SongPlayer, TheSongMeterFollowsTheSixteenthCount) {
    struct Case {
        std::vector<std::array<int64_t, 3>> riffs;  // numerator, denominator, bars
        int64_t numerator, denominator, bars;
    };
    const std::vector<Case> cases{
        {{{4, 4, 8}, {4, 4, 2}}, 4, 4, 10},
        // 8 bars of 4/4 and 4 of 3/4: 128 + 48 = 176 sixteenths, which 16 divides (11 bars).
        {{{4, 4, 8}, {3, 4, 4}}, 4, 4, 11},
        {{{4, 4, 1}, {3, 4, 1}, {3, 8, 1}}, 1, 8, 17},
        {{{4, 4, 1}, {3, 4, 4}}, 4, 4, 4},
        {{{3, 4, 1}, {6, 8, 1}}, 3, 4, 2},
        {{{7, 16, 1}, {4, 4, 1}}, 1, 16, 23},
        // x/32 adds nothing to the count.
        {{{4, 4, 1}, {5, 32, 4}}, 4, 4, 1},
    };
    for (const Case& c : cases) {
        SongRig rig;
        DMessage song(DRiffSwitcher::kSongPlaylist);
        for (size_t i = 0; i < c.riffs.size(); ++i) {
            DRiffBay* riff = rig.AddRiff("riff" + DString(long(i + 1)), 0, c.riffs[i][2]);
            riff->Transport().SetTimeSignature(c.riffs[i][0], c.riffs[i][1]);
            song.AddString(".lb.rs.edit" + DString(long(i)) + ".riff", riff->Name());
        }
        rig.player.RestoreValues(song);
        int64_t n = 0, d = 0, bars = 0;
        rig.player.SongMeter(n, d, bars);
        const std::array<int64_t, 3> got{n, d, bars};
        const std::array<int64_t, 3> want{c.numerator, c.denominator, c.bars};
        EXPECT_EQ(got, want) << c.riffs.size() << " riffs, first " << c.riffs[0][0] << "/"
                             << c.riffs[0][1];
    }
}

TEST(SongPlayer, ThePlaylistStoresRiffNamesAndRestoresBackToBack) {
    SongRig rig;
    DRiffBay* one = rig.AddRiff("riff1", 0, 1);
    DRiffBay* two = rig.AddRiff("riff2", 0, 2);
    DMessage stored(DRiffSwitcher::kSongPlaylist);
    stored.AddString(".lb.rs.edit0.riff", "riff1");
    stored.AddInt64(".lb.rs.edit0.start", 500);
    stored.AddString(".lb.rs.edit1.riff", "riff2");
    stored.AddInt64(".lb.rs.edit1.start", 999999);
    stored.AddString(".lb.rs.edit2.riff", "nosuchriff");
    stored.AddString(".lb.rs.edit3.riff", "riff1");
    rig.player.RestoreValues(stored);
    const DRiffPlaylist& song = rig.player.SongPlaylist();
    ASSERT_EQ(song.Count(), 3u) << "an unknown riff name is skipped";
    const int64_t expected[3][3] = {
        {0, kSongBar, 0}, {kSongBar, 2 * kSongBar, 0}, {3 * kSongBar, kSongBar, 0}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(song.At(i).start, expected[i][0]) << i;
        EXPECT_EQ(song.At(i).length, expected[i][1]) << i;
    }
    EXPECT_EQ(rig.player.SongTransport().LengthInSamples(), 4 * kSongBar);
    DMessage out;
    rig.player.StoreValues(out);
    DString name;
    EXPECT_TRUE(out.FindString(".lb.rs.edit0.riff", name));
    EXPECT_EQ(name, DString("riff1"));
    EXPECT_TRUE(out.FindString(".lb.rs.edit1.riff", name));
    EXPECT_EQ(name, DString("riff2"));
    int64_t start = 0;
    EXPECT_TRUE(out.FindInt64(".lb.rs.edit2.start", start));
    EXPECT_EQ(start, 3 * kSongBar);

    // Changing a riff's length moves the entries after it: the length node's own notice (its
    // value inline) reaches the song player.
    two->Transport().Unlock();
    one->Transport().Unlock();
    one->Transport().SetLengthInBars(2);
    EXPECT_EQ(song.At(0).length, 2 * kSongBar);
    EXPECT_EQ(song.At(1).start, 2 * kSongBar);
}

TEST(SongPlayer, EntryMessagesEditTheSongAndRemovingTheLastRiffAsksForANewOne) {
    SongRig rig;
    DRiffBay* a = rig.AddRiff("riff1", 0);
    DRiffBay* b = rig.AddRiff("riff2", 0);
    rig.player.PostInsertEntry(a, 0, kSongBar, 0);
    rig.player.PostInsertEntry(b, kSongBar, kSongBar, 0);
    rig.player.PostInsertEntry(b, 0, kSongBar, 0);
    const DRiffPlaylist& song = rig.player.SongPlaylist();
    ASSERT_EQ(song.Count(), 3u);
    EXPECT_EQ(song.At(0).item, b);
    EXPECT_EQ(song.At(1).item, a);
    EXPECT_EQ(song.At(1).start, kSongBar);
    EXPECT_TRUE(b->IsUsedBySong());
    rig.player.PostRemoveEntry(b, 0);
    rig.player.PostRemoveEntry(b, kSongBar);
    ASSERT_EQ(song.Count(), 1u);
    EXPECT_FALSE(b->IsUsedBySong());
    EXPECT_FALSE(b->Transport().IsLocked());
    EXPECT_TRUE(a->Transport().IsLocked());

    NoticeSink sink;
    rig.player.AddTarget(&sink);
    rig.player.SwitchRiffForClient(a, -1);
    rig.player.SwitchRiffForClient(b, -1);
    EXPECT_EQ(rig.player.RiffCount(), 0u);
    EXPECT_EQ(rig.player.CurrentRiff(), nullptr);
    EXPECT_TRUE(rig.player.SongPlaylist().IsEmpty());
    EXPECT_EQ(sink.Of(DRiffSwitcher::kRiffRemoved).size(), 2u);
    bool newRiff = false;
    for (auto& m : rig.app.messages)
        if (m->What() == 1 && m->InlineString() == "newriff") newRiff = true;
    EXPECT_TRUE(newRiff);
    rig.player.RemoveTarget(&sink);
}

// A song of riffs of one, two and one bar: [0, 44100), [44100, 132300), [132300, 176400).
struct ThreeRiffSong {
    ThreeRiffSong() {
        riffs = {rig.AddRiff("riff1", 1, 1), rig.AddRiff("riff2", 1, 2),
                 rig.AddRiff("riff3", 1, 1)};
        DMessage playlist(DRiffSwitcher::kSongPlaylist);
        for (long i = 0; i < 3; ++i)
            playlist.AddString(".lb.rs.edit" + DString(i) + ".riff", riffs[size_t(i)]->Name());
        rig.player.RestoreValues(playlist);
    }
    int64_t SongPosition() { return rig.player.SongTransport().SamplePosition(); }
    SongRig rig;
    std::array<DRiffBay*, 3> riffs{};
};

constexpr int64_t kSongEnd = 4 * kSongBar;

TEST(SongPlayer, RewindFastForwardAndSeekLandOnTheSongsPlaces) {
    ThreeRiffSong song;
    ASSERT_EQ(song.rig.player.SongTransport().LengthInSamples(), kSongEnd);
    struct Case {
        const char* command;  // a command, or "seek" to the position
        int64_t from, to;
    };
    const int64_t third = 3 * kSongBar;
    const Case cases[] = {
        {"FastForward", 0, 0},  // at an entry's start it stays there
        {"FastForward", 1, kSongBar},
        {"FastForward", kSongBar, kSongBar},
        {"FastForward", 2 * kSongBar, third},
        {"FastForward", third + 1, kSongEnd},  // past the last start: the song's end
        {"FastForward", kSongEnd, kSongEnd},
        {"Rewind", 0, 0},
        {"Rewind", 900, 0},
        {"Rewind", kSongBar, 0},        // at a boundary: the riff that ends there
        {"Rewind", kSongBar + 900, 0},  // just past a boundary: the riff before it
        {"Rewind", kSongBar + 10000, kSongBar},
        {"Rewind", third + kSongBar / 20, kSongBar},
        {"Rewind", third + kSongBar / 2, third},
        {"Rewind", kSongEnd, third},
        {"seek", -5, 0},
        {"seek", 100000, 100000},
        {"seek", kSongEnd + 1000, kSongEnd},  // beyond the end: the song's length
    };
    for (const Case& c : cases) {
        if (DString(c.command) == "seek") {
            song.rig.player.SeekSong(1234, false);
            song.rig.player.PostSongPosition(c.from);
        } else {
            song.rig.player.SeekSong(c.from, false);
            song.rig.player.CommandReceived(c.command, nullptr);
        }
        EXPECT_EQ(song.SongPosition(), c.to) << c.command << " from " << c.from;
        EXPECT_EQ(song.rig.player.PlayState(), 0) << "idle stays idle";
    }
    // An empty song leaves the position alone.
    SongRig empty;
    empty.AddRiff("riff1", 1);
    empty.player.SongTransport().SetSamplePosition(700);
    for (const char* command : {"FastForward", "Rewind"}) {
        empty.player.CommandReceived(command, nullptr);
        EXPECT_EQ(empty.player.SongTransport().SamplePosition(), 700) << command;
    }
}

TEST(SongPlayer, MovingThroughAPlayingSongResumesInTheRiffAtTheNewPlace) {
    struct Case {
        const char* command;
        int64_t from, to;
        size_t riff;  // the riff sounding at 'to'
    };
    const Case cases[] = {
        {"FastForward", 20000, kSongBar, 1}, {"Rewind", 3 * kSongBar + 2205, kSongBar, 1},
        {"Rewind", 100000, kSongBar, 1},     {"Rewind", kSongBar + 2000, 0, 0},
        {"seek", 30000, 150000, 2},  // a seek that resumes, mid-riff
    };
    for (const Case& c : cases) {
        ThreeRiffSong song;
        song.rig.Start();
        song.rig.player.SeekSong(c.from, false);
        song.rig.player.SongTransport().Play();
        song.rig.Step(3);
        ASSERT_EQ(song.rig.player.PlayState(), 3) << c.command << " from " << c.from;
        if (DString(c.command) == "seek")
            song.rig.player.SeekSong(c.to, true);
        else
            song.rig.player.CommandReceived(c.command, nullptr);
        song.rig.Step(3);
        EXPECT_EQ(song.rig.player.PlayState(), 3) << c.command << " from " << c.from;
        DRiffBay* riff = song.riffs[c.riff];
        EXPECT_EQ(song.rig.player.SoundingRiff(), riff) << c.command << " from " << c.from;
        EXPECT_TRUE(riff->Transport().IsPlaying()) << c.command << " from " << c.from;
        // Played on from the new place: the riff stands where the song does, less its start.
        const int64_t position = song.SongPosition();
        EXPECT_GT(position, c.to) << c.command << " from " << c.from;
        EXPECT_LE(position, c.to + 3 * 512) << c.command << " from " << c.from;
        const int64_t start = song.rig.player.SongPlaylist().At(c.riff).start;
        EXPECT_EQ(riff->Transport().SamplePosition(), position - start)
            << c.command << " from " << c.from;
    }
}

TEST(SongPlayer, ASecondTapeRiffReplacesTheFirst) {
    SongRig rig;
    DRiffBay* normal = rig.AddRiff("riff1", 0);
    DRiffBay* tape1 = rig.MakeRiff("TAPERIFF", 2, 1, 240000, true);
    rig.player.AddRiff(tape1, nullptr);
    EXPECT_EQ(rig.player.TapeRiff(), tape1);
    EXPECT_EQ(rig.player.CurrentRiff(), normal) << "the tape riff is not selected by adding it";
    EXPECT_EQ(rig.player.RiffCount(), 1u);
    // The song player deletes the replaced tape riff itself.
    rig.made.erase(std::find(rig.made.begin(), rig.made.end(), tape1));
    DRiffBay* tape2 = rig.MakeRiff("TAPERIFF2", 2, 1, 240000, true);
    rig.player.AddRiff(tape2, nullptr);
    EXPECT_EQ(rig.player.TapeRiff(), tape2);
    EXPECT_EQ(rig.root.FindBay("TAPERIFF"), nullptr);
    DStringList choices;
    tape2->LeadInNode().Choices(choices);
    EXPECT_EQ(choices, DStringList{"Not Available"});
}

// The riff pages follow the song player's "currentriffalias": it names the current riff as riffs
// come and tells its observers, and names nothing once the riff it named is gone.
TEST(SongPlayer, TheCurrentRiffAliasNamesTheCurrentRiffAndForgetsARemovedOne) {
    SongRig rig;
    DNode* found = nullptr;
    ASSERT_TRUE(rig.player.FindNode("currentriffalias", found));
    auto* alias = dynamic_cast<DAliasNode*>(found);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->Target(), nullptr);
    NoticeSink sink;
    alias->AddTarget(&sink);

    DRiffBay* a = rig.AddRiff("riff1", 0);
    DRiffBay* b = rig.AddRiff("riff2", 0);
    ASSERT_NE(rig.player.CurrentRiff(), nullptr);
    EXPECT_EQ(alias->Target(), rig.player.CurrentRiff());
    DNode* told = nullptr;
    ASSERT_FALSE(sink.messages.empty());
    EXPECT_TRUE(sink.messages.back()->FindNode(alias->Path(), told));
    EXPECT_EQ(told, rig.player.CurrentRiff());

    DRiffBay* current = rig.player.CurrentRiff();
    rig.player.SwitchRiffForClient(current, -1);
    EXPECT_NE(alias->Target(), current);
    EXPECT_EQ(alias->Target(), rig.player.CurrentRiff());
    rig.player.SwitchRiffForClient(current == a ? b : a, -1);
    EXPECT_EQ(rig.player.RiffCount(), 0u);
    EXPECT_EQ(alias->Target(), nullptr);
    ASSERT_TRUE(sink.messages.back()->FindNode(alias->Path(), told));
    EXPECT_EQ(told, nullptr);
    alias->RemoveTarget(&sink);
}

}  // namespace
}  // namespace quillfen
