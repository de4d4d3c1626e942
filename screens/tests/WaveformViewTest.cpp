// The waveform view: the analysis of a layer file drawn as an overview under the playhead, the
// window of the loop it shows, and the release of an analysis that is still running or stuck.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "screens/DAnalysisRelease.h"
#include "screens/DBarGraphAutomationView.h"
#include "screens/DWaveformView.h"
#include "screens/tests/ScreenRig.h"

using namespace quillfen;
using namespace quillfen::screens_test;
using quillfen::testing::PixelOf;

namespace {

constexpr DColor kOverview = DWaveformView::kOverviewColor;

// The view (100 x 10 units: 1000 x 100 pixels) at the window's top-left, bound to the desk's
// automation node and analysed to the end.
struct WaveformScene {
    ScreenDesk desk;
    DWaveformView* view;
    WaveformScene(const std::string& path, int64_t offset) : desk(1200, 300) {
        view = new DWaveformView("waveform", {0, 0, 100, 10}, DString(path), offset, DBitmap());
        desk.window.AddView(view);
        view->Watch(&desk.automation);
    }
    bool Analyse() {
        desk.Tick();
        if (!view->HasAnalysis()) return false;
        const bool ended = WaitUntil([&] { return !view->IsAnalysing(); });
        desk.Tick();
        desk.window.Paint();
        return ended;
    }
};

bool IsOverview(const DColor& c) {
    return std::abs(c.red - kOverview.red) < 8 && std::abs(c.green - kOverview.green) < 8 &&
           std::abs(c.blue - kOverview.blue) < 8 && c.alpha > 200;
}

// The first row (from the top) of a pixel column that shows the overview colour, -1 when none.
int OverviewTop(const DBitmap& image, int x, int height) {
    for (int y = 0; y < height; ++y)
        if (IsOverview(PixelOf(image, x, y))) return y;
    return -1;
}

}  // namespace

// Full-scale sines of whole periods in each block: one entry per 256 frames from the layer's
// offset and one for the end, at the level of left + right, drawn to the height that level gives.
TEST(WaveformView, FullScaleSineGivesOneEntryPerBlockAtItsLevelAndDrawsIt) {
    struct Case {
        const char* name;
        float left, right;
        double decibels;  // 20 log10 of the RMS of left + right
    };
    const Case cases[] = {
        {"both channels", 1.0f, 1.0f, 20.0 * std::log10(std::sqrt(2.0))},  // +3.01 dB
        {"left only", 1.0f, 0.0f, 20.0 * std::log10(std::sqrt(0.5))},      // -3.01 dB
        {"quarter scale", 0.125f, 0.125f, 20.0 * std::log10(0.25 / std::sqrt(2.0))},
    };
    ScratchDir dir("waveform");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One bar at 120 BPM in 4/4 is 88200 frames: the overview spans the whole view.
        const std::string path = dir.File(std::string(c.name) + ".psf");
        WriteSineLayer(path, 88200, c.left, c.right);
        WaveformScene scene(path, 0);
        scene.desk.transport.SetLengthInBars(1);
        scene.view->Watch(&scene.desk.automation);
        ASSERT_TRUE(scene.Analyse());
        const auto& entries = scene.view->Entries();
        ASSERT_EQ(entries.size(), 346u);  // 345 blocks (the last one short) and the end
        for (size_t i = 0; i + 1 < entries.size(); ++i) {
            ASSERT_EQ(entries[i].first, int64_t(i) * 256);
            if (i + 2 < entries.size()) {
                ASSERT_NEAR(entries[i].second, c.decibels, 0.01) << i;
            }
        }
        EXPECT_EQ(entries.back().first, 88200);
        EXPECT_EQ(scene.view->WindowEnd(), 88200);

        // Columns reach floor(100 x level / -36) pixels from the top (the top for levels over
        // 0 dB), everywhere across the view.
        const int expected = std::max(0, int(std::floor(100.0 * c.decibels / -36.0)));
        const DBitmap& back = scene.desk.window.BackBuffer();
        for (int x : {10, 250, 500, 750, 980}) {
            const int top = OverviewTop(back, x, 100);
            EXPECT_NEAR(top, expected, 1) << "column at x " << x;
        }
        EXPECT_FALSE(IsOverview(PixelOf(back, 1050, 50))) << "nothing right of the view";
    }
}

TEST(WaveformView, LayerOffsetShiftsTheOverviewAndThePlayheadFollowsTheTransport) {
    ScratchDir dir("waveform");
    const std::string path = dir.File("late.psf");
    // Half a bar of sound that starts half a bar into a one-bar loop.
    WriteSineLayer(path, 44100, 1.0f, 1.0f);
    WaveformScene scene(path, 44100);
    scene.desk.transport.SetLengthInBars(1);
    scene.view->Watch(&scene.desk.automation);
    ASSERT_TRUE(scene.Analyse());
    EXPECT_EQ(scene.view->Entries().front().first, 44100);
    const DBitmap& back = scene.desk.window.BackBuffer();
    EXPECT_EQ(OverviewTop(back, 250, 100), -1) << "the first half of the loop is empty";
    EXPECT_NE(OverviewTop(back, 750, 100), -1);

    scene.desk.transport.SetSamplePosition(22050);  // a quarter of the loop
    scene.desk.Tick();
    scene.desk.window.Paint();
    const DColor head = PixelOf(back, 250, 50);
    EXPECT_GT(head.red, 200);
    EXPECT_GT(head.green, 200);
    EXPECT_EQ(PixelOf(back, 250, 1).alpha, 0) << "the playhead starts 0.3 below the top";
}

TEST(WaveformView, MissingOrSpecialFileGivesAnEmptyOverview) {
    ScratchDir dir("waveform");
    const std::string fifo = dir.File("pipe.psf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir.File("missing.psf"), fifo}) {
        SCOPED_TRACE(path);
        WaveformScene scene(path, 0);
        // A pipe is never opened: opening it would block the window thread.
        ASSERT_TRUE(scene.Analyse());
        EXPECT_TRUE(scene.view->Entries().empty());
        EXPECT_EQ(OverviewTop(scene.desk.window.BackBuffer(), 500, 100), -1);
    }
}

// A locked transport (the song layers riff) shows eight bars around the position, and the
// automation child follows the same window.
TEST(WaveformView, LockedTransportScrollsBothViewsAroundThePosition) {
    ScratchDir dir("waveform");
    WaveformScene scene(dir.File("missing.psf"), 0);
    auto* automation = new DBarGraphAutomationView("Automation", {0, 0, 100, 10});
    scene.view->AddView(automation);
    automation->Watch(&scene.desk.automation);
    scene.desk.transport.SetLengthInBars(960);
    scene.desk.transport.SetLengthLocked(true);
    const int64_t eightBars = 8 * 88200;
    struct Step {
        int64_t position, start;
    };
    for (const Step& step : {Step{1000, 0}, Step{eightBars / 2 + 5000, 5000},
                             Step{20 * 88200, 20 * 88200 - eightBars / 2}}) {
        scene.desk.transport.SetSamplePosition(step.position);
        scene.desk.Tick();
        EXPECT_EQ(scene.view->WindowStart(), step.start);
        EXPECT_EQ(scene.view->WindowEnd(), step.start + eightBars);
        EXPECT_EQ(automation->WindowStart(), step.start);
        EXPECT_EQ(automation->WindowEnd(), step.start + eightBars);
    }
    scene.desk.transport.SetLengthLocked(false);
    scene.desk.transport.SetLengthInBars(2);
    scene.desk.Tick();
    EXPECT_EQ(scene.view->WindowStart(), 0);
    EXPECT_EQ(scene.view->WindowEnd(), 2 * 88200);
}

// Closing the view while the analysis runs stops it at once: the release returns well within a
// second and the analysis thread has ended by then.
TEST(WaveformView, ReleaseMidAnalysisEndsWithinASecond) {
    ScratchDir dir("waveform");
    const std::string path = dir.File("long.psf");
    WriteSineLayer(path, int64_t(44100) * 120, 0.5f, 0.5f);  // two minutes
    WaveformScene scene(path, 0);
    scene.desk.Tick();
    ASSERT_TRUE(scene.view->HasAnalysis());
    // The handshake: the analysis has delivered a good part of the file, painted as it grows
    // (the painter's reads and the analysis's appends meet here under the thread sanitizer).
    ASSERT_TRUE(WaitUntil([&] {
        scene.desk.Tick();
        scene.desk.window.Paint();
        return scene.view->Entries().size() >= 2000;
    }));
    const auto before = std::chrono::steady_clock::now();
    scene.view->Release();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_FALSE(scene.view->HasAnalysis());
    EXPECT_EQ(scene.view->AutomationNode(), nullptr);
    const auto targets = scene.desk.automation.Targets();
    EXPECT_EQ(std::count(targets.begin(), targets.end(), scene.view), 0);
    EXPECT_EQ(ReapReleasedAnalyses(), 0u) << "nothing left running";
}

// An analysis whose read is stuck (a pipe nobody writes to) cannot hold up the release: it is
// kept aside and freed once its read returns.
TEST(WaveformView, StuckAnalysisIsReleasedWithinTheBoundAndFreedLater) {
    ScratchDir dir("waveform");
    const std::string fifo = dir.File("stuck.psf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing (without blocking), so that the analysis can open it for reading.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    auto analysis = std::make_unique<DAudioFileAnalysisLooper>(DString(fifo), 256, 0);
    ASSERT_TRUE(analysis->HasStream());
    DAudioFileAnalysisLooper* watched = analysis.get();
    analysis->Run();
    std::vector<float> block(512, 0.5f);
    ASSERT_EQ(::write(writer, block.data(), block.size() * sizeof(float)),
              ssize_t(block.size() * sizeof(float)));
    // The first block has been measured; the next read waits for data that never comes.
    ASSERT_TRUE(WaitUntil([&] { return watched->LevelCount() == 1; }));

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReleaseAnalysisWithin(std::move(analysis), 100000));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(ReapReleasedAnalyses(), 1u);

    ::close(writer);  // the read returns at the end of the pipe
    EXPECT_TRUE(WaitUntil([] { return ReapReleasedAnalyses() == 0; }));
}
