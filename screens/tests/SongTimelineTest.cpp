// The song panel's timeline over a real song player: riffs dragged in from the riff list become
// blocks at the nearest boundary, blocks move and leave by dragging, the ruler seeks, and the
// image shows the ruler's lines, the blocks in their riffs' colours and the hint of an empty
// song (by pixels of the timeline's image).

#include <cmath>

#include "audio/riffs/DRiffSwitcher.h"
#include "screens/DSongLayersPanelView.h"
#include "screens/DSongTimeline.h"
#include "screens/tests/SurfaceTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

constexpr int64_t kOneBar = 88200;  // one 4/4 bar at 120 BPM and 44.1 kHz

// The timeline is borrowed from the panel, while the panel and the switcher are plain pointers
// that the rig deletes itself.
struct SongRig {
    SurfaceDesk desk;
    DRiffSwitcher* switcher = new DRiffSwitcher("rs");
    std::vector<std::unique_ptr<DRiffBay>> riffs;
    DPanelView* panel = nullptr;
    DSongTimeline* timeline = nullptr;

    SongRig() {
        // The switcher joins the tree before the panel watches the application, so that absolute
        // paths leading through it can be found.
        desk.lb.AddChild(switcher);
        panel = desk.panels->BuildSongPanel().release();
        desk.window.AddView(panel);
        // Its paths are absolute: attached to the application, the controls bind.
        panel->Watch(&desk.app);
        // The cast gives null if the control is missing or of another type; the first test asserts
        // that it is not.
        timeline = dynamic_cast<DSongTimeline*>(panel->Control("songtimeline"));
    }
    // Taken down from the watchers to the watched: the panel, whose timeline keeps a playlist of
    // riff pointers, then the riffs, then the switcher whose song also names them.
    ~SongRig() {
        desk.window.RootView()->RemoveView(panel);
        delete panel;
        riffs.clear();
        desk.lb.RemoveChild(switcher);
        delete switcher;
    }
    // The rig keeps the riff, so the returned pointer holds until the rig goes, even when the
    // vector grows. The colour is 0xAARRGGBB: 0xFFD04030 shows as red 0xD0, green 0x40, blue 0x30.
    DRiffBay* Riff(const DString& name, int64_t bars, uint32_t color) {
        riffs.push_back(desk.MakeRiff(name));
        DRiffBay* riff = riffs.back().get();
        riff->Transport().SetTempo(120000);
        riff->Transport().SetLengthInBars(bars);
        riff->SetColor(color);
        riff->SetTitle(name);
        return riff;
    }
    // A brick of the riff list dragged in and let go at x (view units along the timeline).
    void DropRiff(DRiffBay* riff, float x) {
        auto drag = DMessage::Make(DSongTimeline::kRiffDrag);
        drag->AddRiffBay("dragriff", riff);
        // The drag begins 3 units above the timeline and only then moves in, so the timeline meets
        // it as one arriving from outside. BeginDrag wants window coordinates, whereas MouseAt is
        // given points local to the timeline.
        const DPoint start = timeline->ToWindow(DPoint{x, -3});
        desk.window.BeginDrag(start, nullptr, 0.7f, {0, 0}, drag);
        // 0.7 of the height lies in the block area, below the ruler, which takes the top 0.45.
        const DPoint over{x, timeline->Frame().height * 0.7f};
        desk.MouseAt(*timeline, kMouseMoveMessage, {x, -3});
        desk.MouseAt(*timeline, kMouseMoveMessage, over);
        desk.MouseAt(*timeline, kMouseUpMessage, over);
    }
    // The scale depends on the display length, which grows with a song longer than the transport's
    // length. Work out x afresh after a drop rather than keeping an earlier one.
    float XOf(int64_t samples) const {
        return float(double(samples) / double(timeline->DisplayLength())) * timeline->Frame().width;
    }
    // Reads the switcher's own playlist, not the timeline's copy, so the tests see what the song
    // really holds, in order, with each start in samples.
    std::vector<std::pair<DRiffBay*, int64_t>> Song() const {
        std::vector<std::pair<DRiffBay*, int64_t>> out;
        const DRiffPlaylist& list = switcher->SongPlaylist();
        for (size_t i = 0; i < list.Count(); ++i)
            out.emplace_back(list.At(i).item, list.At(i).start);
        return out;
    }
};

// Only of use in the ruler: the block area's empty grey, 50 in each channel, would pass as black
// too.
bool SongTimelineBlack(const DColor& c) { return c.red < 60 && c.green < 60 && c.blue < 60; }

}  // namespace

TEST(SongTimeline, AnEmptySongShowsTheHintAndTheRulerLinesAndEndsATailBeyondTheSong) {
    SongRig rig;
    ASSERT_NE(rig.timeline, nullptr);
    EXPECT_EQ(rig.timeline->DisplayLength(),
              rig.switcher->SongTransport().LengthInSamples() + DSongTimeline::kTailSamples);
    const DBitmap& image = *rig.timeline->Image();
    const int W = image.Width(), H = image.Height(), RH = int(std::trunc(H * 0.45f));
    // Seven inner lines part the width into eighths; at a width of 800 they stand at 100, 200 and
    // so on to 700. The pixel two to the left must not be black, which keeps a wholly dark ruler
    // from passing.
    for (int i = 1; i < 8; ++i) {
        const int x = int(std::trunc(float(i) * float(W) / 8));
        EXPECT_TRUE(SongTimelineBlack(PixelOf(image, x, 3))) << "line " << i;
        EXPECT_FALSE(SongTimelineBlack(PixelOf(image, x - 2, 3))) << "beside line " << i;
    }
    // The hint's yellow lies in the block area, which is otherwise dark grey.
    int hint = 0;
    // Counts yellowish pixels in the left half, leaving out the area's first and last rows. Asking
    // for more than 20 keeps the check free of the exact shapes of the letters.
    for (int y = RH + 1; y < H - 1; ++y)
        for (int x = 0; x < W / 2; ++x) {
            const DColor c = PixelOf(image, x, y);
            hint += c.red > 150 && c.green > 150 && c.blue < 120;
        }
    EXPECT_GT(hint, 20);
    EXPECT_EQ(PixelOf(image, W - 3, H - 3), (DColor{50, 50, 50, 255}));
}

TEST(SongTimeline, DroppedRiffsSnapToTheNearestBoundaryAndShowInTheirColours) {
    SongRig rig;
    DRiffBay* a = rig.Riff("A", 2, 0xFFD04030u);
    DRiffBay* b = rig.Riff("B", 1, 0xFF3060D0u);
    DRiffBay* c = rig.Riff("C", 1, 0xFF30C060u);
    // With no blocks there is no boundary but the start, so a drop at bar 3 still lands at 0.
    rig.DropRiff(a, rig.XOf(kOneBar * 3));
    EXPECT_EQ(rig.Song(), (std::vector<std::pair<DRiffBay*, int64_t>>{{a, 0}}));
    // Dropped three quarters along A's two bars: A's end is nearer than its start.
    rig.DropRiff(b, rig.XOf(kOneBar * 3 / 2));
    EXPECT_EQ(rig.Song(), (std::vector<std::pair<DRiffBay*, int64_t>>{{a, 0}, {b, 2 * kOneBar}}));
    // Exactly halfway along A: the tie goes to the earlier boundary.
    rig.DropRiff(c, rig.XOf(kOneBar));
    // C is one bar long and pushes the later blocks on by that much: A from 0 to bar 1, B from bar
    // 2 to bar 3.
    EXPECT_EQ(rig.Song(),
              (std::vector<std::pair<DRiffBay*, int64_t>>{{c, 0}, {a, kOneBar}, {b, 3 * kOneBar}}));
    // The timeline's copy follows, and the right end shows the tail beyond the longer length.
    EXPECT_EQ(rig.timeline->Playlist().Count(), 3u);
    EXPECT_EQ(rig.timeline->DisplayLength(),
              std::max(rig.switcher->SongTransport().LengthInSamples(), 4 * kOneBar) +
                  DSongTimeline::kTailSamples);
    // Blocks end to end, each in its riff's colour.
    const DBitmap& image = *rig.timeline->Image();
    const int H = image.Height();
    // Image pixels per sample: the same mapping as XOf, but over the image's width instead of the
    // view's.
    const double perSample = double(image.Width()) / double(rig.timeline->DisplayLength());
    // The middles follow from the order C, A, B: C fills bars 0 to 1, A 1 to 3 and B 3 to 4,
    // giving 0.5, 2 and 3.5 bars.
    const struct {
        int64_t middle;
        DColor color;
    } blocks[] = {{kOneBar / 2, {0x30, 0xC0, 0x60, 255}},
                  {kOneBar * 2, {0xD0, 0x40, 0x30, 255}},
                  {kOneBar * 7 / 2, {0x30, 0x60, 0xD0, 255}}};
    for (const auto& block : blocks)
        EXPECT_EQ(PixelOf(image, int(double(block.middle) * perSample), H - 4), block.color);
}

TEST(SongTimeline, ABlockDraggedOutOfTheTimelineLeavesTheSongAsAWindowDrag) {
    SongRig rig;
    DRiffBay* a = rig.Riff("A", 1, 0xFFD04030u);
    DRiffBay* b = rig.Riff("B", 1, 0xFF3060D0u);
    rig.DropRiff(a, 1);
    // A ends at bar 1, and 1.5 is nearer to that than to 0, so B follows A.
    rig.DropRiff(b, rig.XOf(kOneBar * 3 / 2));
    ASSERT_EQ(rig.Song().size(), 2u);
    const float y = rig.timeline->Frame().height * 0.7f;
    const float x = rig.XOf(kOneBar / 2);
    rig.desk.MouseAt(*rig.timeline, kMouseMoveMessage, {x, y});
    rig.desk.MouseAt(*rig.timeline, kMouseDownMessage, {x, y});
    rig.desk.MouseAt(*rig.timeline, kMouseMoveMessage, {x + 1, y});
    // One unit of movement with the button down already lifts A out, and B closes the gap by
    // moving to 0. The release outside then has nothing more to remove.
    EXPECT_EQ(rig.Song(), (std::vector<std::pair<DRiffBay*, int64_t>>{{b, 0}}));
    rig.desk.MouseAt(*rig.timeline, kMouseMoveMessage, {x, -10});
    EXPECT_TRUE(rig.desk.window.IsDragging());
    rig.desk.MouseAt(*rig.timeline, kMouseUpMessage, {x, -10});
    EXPECT_EQ(rig.Song(), (std::vector<std::pair<DRiffBay*, int64_t>>{{b, 0}}));
}

TEST(SongTimeline, APressInTheRulerSeeksAndResumesPlayingOnlyIfItWasPlaying) {
    SongRig rig;
    DRiffBay* a = rig.Riff("A", 4, 0xFFD04030u);
    rig.DropRiff(a, 1);
    DTransportNode& song = rig.switcher->SongTransport();
    // Taken after the drop, so that it uses the display length the press will meet.
    const float x = rig.XOf(kOneBar * 2);
    rig.desk.MouseAt(*rig.timeline, kMouseMoveMessage, {x, 0.5f});
    rig.desk.MouseAt(*rig.timeline, kMouseDownMessage, {x, 0.5f});
    EXPECT_TRUE(rig.timeline->IsSeeking());
    rig.desk.MouseAt(*rig.timeline, kMouseUpMessage, {x, 0.5f});
    EXPECT_FALSE(rig.timeline->IsSeeking());
    // The position passes through view coordinates and back, so it may be off by a fiftieth of a
    // bar: 1764 samples, or 40 ms.
    EXPECT_NEAR(double(song.SamplePosition()), double(kOneBar * 2), double(kOneBar) / 50);
    EXPECT_FALSE(song.IsPlaying());
    // The tick brings the playhead to the transport's new position before it is read.
    rig.timeline->TimerTick();
    EXPECT_NEAR(rig.timeline->PlayheadX(), x, 0.2f);
}

TEST(SongTimeline, SeekingWhilePlayingPlaysOnAtTheRelease) {
    SongRig rig;
    DRiffBay* a = rig.Riff("A", 4, 0xFFD04030u);
    rig.DropRiff(a, 1);
    DTransportNode& song = rig.switcher->SongTransport();
    song.Play();
    ASSERT_TRUE(song.IsPlaying());
    const float x = rig.XOf(kOneBar);
    rig.desk.MouseAt(*rig.timeline, kMouseMoveMessage, {x, 0.5f});
    rig.desk.MouseAt(*rig.timeline, kMouseDownMessage, {x, 0.5f});
    // Stopped by hand in mid-seek, so that playing after the release can only come from the
    // timeline resuming what it found at the press.
    song.Stop();
    rig.desk.MouseAt(*rig.timeline, kMouseUpMessage, {x, 0.5f});
    EXPECT_TRUE(song.IsPlaying());
    song.Stop();
}

TEST(SongTimeline, TheSongLayersPanelMakesTheTapeRiffCurrentWhenClicked) {
    SongRig rig;
    DRiffBay* a = rig.Riff("A", 1, 0xFFD04030u);
    // Made by hand with the tape flag set, but kept among the rig's riffs so that it is freed
    // along with them.
    rig.riffs.push_back(std::make_unique<DRiffBay>(
        "TAPERIFF", &rig.desk.worker, rig.desk.folder.string() + "/",
        (rig.desk.folder / "layers").string() + "/", nullptr, 4, true, false));
    DRiffBay* tape = rig.riffs.back().get();
    rig.desk.lb.AddChild(tape);
    rig.switcher->AddRiff(a, nullptr);
    // Another riff is current first, so the click's effect on the tape riff can be told from the
    // starting state.
    rig.switcher->SelectRiff(a);
    DSongLayersPanelView* songLayers = rig.desk.panels->BuildSongLayersPanel().release();
    rig.desk.window.AddView(songLayers);
    songLayers->SetPosition(0, 50);
    // Watching no riff, a click does nothing.
    rig.desk.MouseAt(*songLayers, kMouseDownMessage, {songLayers->Frame().width - 1, 1});
    rig.desk.MouseAt(*songLayers, kMouseUpMessage, {songLayers->Frame().width - 1, 1});
    EXPECT_EQ(rig.switcher->CurrentRiff(), a);
    songLayers->Watch(tape);
    rig.desk.MouseAt(*songLayers, kMouseDownMessage, {songLayers->Frame().width - 1, 1});
    rig.desk.MouseAt(*songLayers, kMouseUpMessage, {songLayers->Frame().width - 1, 1});
    EXPECT_EQ(rig.switcher->CurrentRiff(), tape);
    rig.switcher->ClearSong();
    // This panel belongs to the test and watches the tape riff, so it must go before the rig frees
    // the riffs.
    rig.desk.window.RootView()->RemoveView(songLayers);
    delete songLayers;
}

TEST(SongTimeline, RulerTimesReadAsMinutesAndSeconds) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Seconds are cut, not rounded (4.99 gives 0:04), and padded to two digits; a time below zero
    // reads 0:00. Minutes run on past 59 with no hours, so 3600 gives 60:00, and 754 = 12 * 60 +
    // 34 gives 12:34.
    const Case cases[] = {{0.0, "0:00"},   {4.0, "0:04"},    {4.99, "0:04"},  {59.5, "0:59"},
                          {60.0, "1:00"},  {75.25, "1:15"},  {599.0, "9:59"}, {754.0, "12:34"},
                          {-0.01, "0:00"}, {3600.0, "60:00"}};
    for (const Case& c : cases) EXPECT_EQ(DSongTimeline::RulerTime(c.seconds), c.text) << c.seconds;
}
