// The riff recorder panel as the user meets it in a headless window: the builder's controls and
// their nodes, the transport buttons, the crossed time-signature spinners, the riff timeline's
// bar ruler, playhead, click to seek and status overlay (by pixels of the painted window), the
// riff screen's stacks and pages, and the start-up check of the skin folder.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DTransportNode.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DStringNode.h"
#include "ui/controls/DLabel.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "screens/DRiffLayerPanelView.h"
#include "screens/DRiffListView.h"
#include "screens/DRiffScreen.h"
#include "screens/DRiffTimeline.h"
#include "screens/DRiffView.h"
#include "screens/DSongLayersPanelView.h"
#include "screens/DSurfaceRegistration.h"
#include "screens/tests/SurfaceTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// View coordinates are multiplied by this to reach back-buffer pixels: a point at window position
// (2, 3) is read from pixel (20, 30).
constexpr int kRecorderScale = 10;

// Gives each test a window with a recorder panel watching "riff1". Members are destroyed in
// reverse order, so the desk, declared first, outlives the nodes and the riff made from it. Keep
// it first.
struct RecorderRig {
    SurfaceDesk desk;
    DNode rs{"rs"};
    DTransportNode looptp{"looptp", 44100.0f, true, 960};
    DStringNode status{"status", ""};
    DControlStringNode about{"about", "Off"};
    std::unique_ptr<DRiffBay> riff = desk.MakeRiff("riff1");
    DPanelView* panel = nullptr;
    DRiffTimeline* timeline = nullptr;
    DRiffScreen* screen = nullptr;

    // The nodes join the tree before the panel is built. Nothing hands looptp to the panel, yet
    // the timeline ends up targeting it, so it has to be reachable through the tree by then.
    RecorderRig() {
        desk.lb.AddChild(&rs);
        rs.AddChild(&looptp);
        desk.app.AddChild(&status);
        desk.app.AddChild(&about);
        looptp.SetLengthInBars(4);
        // Released from its unique_ptr because the window also needs the view. The rig owns this
        // raw pointer, and the destructor deletes it.
        panel = desk.panels->BuildRiffRecorderPanel().release();
        desk.window.AddView(panel);
        panel->Watch(riff.get());
        // The casts give null when the control is missing or of another type. The first test
        // asserts on both pointers.
        timeline = dynamic_cast<DRiffTimeline*>(panel->Control("TimeLine"));
        screen = dynamic_cast<DRiffScreen*>(panel->Control("LayerView"));
    }
    // The panel is taken out of the window and deleted in the body, before any member goes, so its
    // views end while the riff, the nodes and the desk still exist. The status and about nodes
    // leave the app node before they are destroyed.
    ~RecorderRig() {
        desk.window.RootView()->RemoveView(panel);
        delete panel;
        desk.app.RemoveChild(&status);
        desk.app.RemoveChild(&about);
    }
    DColor At(const DView& view, float x, float y) {
        // Painting first makes the pixel show the latest state, so a caller can change a node and
        // read the colour without painting itself.
        desk.window.Paint();
        const DPoint p = view.ToWindow(DPoint{x, y});
        return PixelOf(desk.window.BackBuffer(), int(p.x * kRecorderScale),
                       int(p.y * kRecorderScale));
    }
    // Sends the press and the release at the same point, given in the view's own coordinates, as
    // one full click.
    void Click(const DView& view, const DPoint& at) {
        desk.MouseAt(view, kMouseDownMessage, at);
        desk.MouseAt(view, kMouseUpMessage, at);
    }
};

// The alpha test keeps out transparent pixels, whose colour channels may all be zero. The
// thresholds leave room for soft edges, while the playhead's grey of 120 does not count.
bool IsBlack(const DColor& c) { return c.red < 40 && c.green < 40 && c.blue < 40 && c.alpha > 200; }

// The black columns of one row of the timeline's background image.
std::vector<int> BlackColumns(const DBitmap& image, int y) {
    std::vector<int> out;
    // Scanning left to right gives the columns in ascending order, so the result can be compared
    // directly with a list of expected line positions.
    for (int x = 0; x < image.Width(); ++x)
        if (IsBlack(PixelOf(image, x, y))) out.push_back(x);
    return out;
}

}  // namespace

TEST(RiffRecorder, BuildsItsControlsBoundToTheRiffAndTheLoopTransport) {
    RecorderRig rig;
    ASSERT_NE(rig.timeline, nullptr);
    ASSERT_NE(rig.screen, nullptr);
    // The timeline must hold this very node and not merely an equal one, so that a click on it
    // moves the same transport the buttons drive.
    EXPECT_EQ(rig.timeline->Target(), &rig.looptp);
    // "Play" writes the loop transport's mode.
    rig.Click(*rig.panel->Control("Play"), {2, 1});
    EXPECT_EQ(rig.looptp.Mode(), "Play");
    rig.Click(*rig.panel->Control("Stop"), {2, 1});
    EXPECT_EQ(rig.looptp.Mode(), "Stop");
    // "Denom" shows the numerator, "Numer" the denominator, stepping only through 2 .. 16.
    auto* numer = dynamic_cast<DSpinner*>(rig.panel->Control("Numer"));
    ASSERT_NE(numer, nullptr);
    EXPECT_EQ(numer->ValueList(), (std::vector<int64_t>{2, 4, 8, 16}));
    DNode* node = nullptr;
    // The same pointer serves all three lookups, so a failed one has to stop the test. Otherwise
    // the next check would compare against the node found before it.
    ASSERT_TRUE(rig.riff->FindNode("transport.timesigdenominator", node));
    EXPECT_EQ(numer->Target(), node);
    ASSERT_TRUE(rig.riff->FindNode("transport.timesignumerator", node));
    EXPECT_EQ(rig.panel->Control("Denom")->Target(), node);
    ASSERT_TRUE(rig.riff->FindNode("title", node));
    EXPECT_EQ(rig.panel->Control("RiffName")->Target(), node);
    // The page buttons and the scroll knob reach the riff screen's own nodes.
    EXPECT_EQ(rig.panel->Control("LayerSelect")->Target(), &rig.screen->SelectedViewNode());
    // Compares the alias itself and not the node behind it, because what the alias points to
    // changes with the page on show.
    EXPECT_EQ(rig.panel->Control("LayerScroll")->TargetAlias(), &rig.screen->ScrollAlias());
    EXPECT_EQ(rig.panel->Control("DeleteAll")->Target(), rig.screen);
}

TEST(RiffRecorder, TheTimelineDrawsBarLinesAndBeatTicksByTheLoopsLength) {
    struct Case {
        int64_t bars;
        int64_t step;  // bars between numbered lines
        bool ticks;
        bool scanTicks;  // beats far enough apart to tell a tick from a line
    };
    // As the loop grows, the numbered lines thin out from every bar to every 16th, and the beat
    // ticks are gone by 40 bars. At 200 and 300 bars the beats are too crowded to probe one by
    // one.
    for (const Case& c : {Case{4, 1, true, true}, Case{16, 1, true, true}, Case{40, 4, false, true},
                          Case{200, 8, false, false}, Case{300, 16, false, false}}) {
        SCOPED_TRACE(c.bars);
        // A new rig for each length, so nothing drawn for one case can carry over into the next.
        RecorderRig rig;
        rig.looptp.SetLengthInBars(c.bars);
        // Fetched after the length is set, so the image is the one drawn for this case.
        const DBitmap& image = *rig.timeline->Background();
        const int W = image.Width(), H = image.Height();
        ASSERT_GT(W, 100);
        std::vector<int> lines;
        // Bar 0 falls on column 0 and the end of the loop on column W - 1. With an image 301 wide
        // and 4 bars the lines are at 0, 75, 150, 225 and 300. With 300 bars and a step of 16 the
        // last line is bar 288, short of the right edge.
        for (int64_t bar = 0; bar <= c.bars; bar += c.step)
            lines.push_back(int(std::trunc(float(bar) * float(W - 1) / float(c.bars))));
        // Row 1 is near the top, where only the numbered lines may be black. The lists must match
        // exactly, so a missing line fails as surely as an extra one.
        EXPECT_EQ(BlackColumns(image, 1), lines);
        // The loop transport is taken to have four beats to the bar.
        const int64_t beats = c.bars * 4;
        const int tickRow = H - 2;
        for (int64_t beat = 0; c.scanTicks && beat <= beats; ++beat) {
            // Beats that start a bar are left out, since a bar line there would be black whether
            // or not ticks are drawn.
            if (beat % 4 == 0) continue;
            const int x = int(std::trunc(float(beat) * float(W - 1) / float(beats)));
            // Away from the bar numbers, which sit right of each numbered line.
            const int64_t sinceLine = beat % (4 * c.step);
            // The distance in pixels from the last numbered line. With an image 301 wide and 4
            // bars, beat 1 is 18 pixels along and skipped, while beat 2 is 37 along and checked.
            if (sinceLine * (W - 1) / beats < 30) continue;
            EXPECT_EQ(IsBlack(PixelOf(image, x, tickRow)), c.ticks) << "beat " << beat;
        }
        // Ink right of a line: the numbers at the bottom of each numbered line, "BAR" above the
        // first only for loops of 15 bars or fewer, nothing between numbered lines.
        auto inked = [&](int from, int to, int top, int bottom) {
            int count = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = from; x < to; ++x) count += IsBlack(PixelOf(image, x, y));
            // A few black pixels are not taken for text; a digit or a word leaves more than three.
            return count > 3;
        };
        // Starts two pixels right of the line so the line's own ink is not counted, and stops
        // above the row where the ticks are probed.
        EXPECT_TRUE(inked(lines[0] + 2, lines[0] + 12, H / 2, H - 3)) << "number 1";
        EXPECT_EQ(inked(lines[0] + 2, lines[0] + 20, 2, H / 2 - 2), c.bars <= 15) << "BAR";
        EXPECT_TRUE(inked(lines[1] + 2, lines[1] + 12, H / 2, H - 3)) << "second number";
        if (c.step > 1) {
            // The start of the second bar, which has no line when the step is above 1. With 40
            // bars and an image 401 wide this is column 10, between the lines at 0 and 40.
            const int unnumbered = int(std::trunc(float(W - 1) / float(c.bars)));
            EXPECT_FALSE(IsBlack(PixelOf(image, unnumbered, 1))) << "no line at bar 2";
        }
    }
}

TEST(RiffRecorder, TheStatusOverlayShowsTheProgressBarAndGoesWithAnEmptyText) {
    RecorderRig rig;
    DRiffTimeline& t = *rig.timeline;
    const float w = t.Frame().width, y = t.Frame().height * 0.3f;
    rig.status.SetValue("");
    // The colour with no progress text, kept as the reference for both the darkening and the final
    // return to normal.
    const DColor plainInside = rig.At(t, w * 0.40f, y);
    rig.status.SetValue("UPLOADING FILES... 45%");
    EXPECT_EQ(t.StatusText(), "UPLOADING FILES... 45%");
    // At 45% the bar ends between the two probes, at 0.40 and 0.50 of the width, so one reads the
    // bar and the other the overlay alone.
    const DColor barInside = rig.At(t, w * 0.40f, y), barOutside = rig.At(t, w * 0.50f, y);
    // Under the bar the dark overlay is tinted yellow; past it the overlay is plain.
    EXPECT_GT(int(barInside.red) - int(barInside.blue), 20);
    EXPECT_LT(int(barOutside.red) - int(barOutside.blue), 10);
    EXPECT_LT(barOutside.red + barOutside.green, plainInside.red + plainInside.green);
    rig.status.SetValue("DONE 100%");
    const DColor full = rig.At(t, w * 0.95f, y);
    EXPECT_GT(int(full.red) - int(full.blue), 20);
    rig.status.SetValue("");
    // Exact equality, so even a faint remainder of the overlay would fail.
    EXPECT_EQ(rig.At(t, w * 0.40f, y), plainInside);
}

TEST(RiffRecorder, AClickWhileStoppedSeeksAndThePlayheadFollowsButNotWhilePlaying) {
    RecorderRig rig;
    rig.status.SetValue("");
    DRiffTimeline& t = *rig.timeline;
    const float w = t.Frame().width;
    rig.Click(t, {w * 0.5f, t.Frame().height * 0.5f});
    // Half the width maps to half the loop's ticks, with no rounding allowed.
    EXPECT_EQ(rig.looptp.TickPosition(), rig.looptp.LengthInTicks() / 2);
    // One pixel is 0.1 of a unit at this scale, so the playhead may be about one pixel off the
    // click.
    EXPECT_NEAR(t.PlayheadX(), w * 0.5f, 0.11f);
    // The playhead's three columns: grey, light grey, black.
    rig.desk.window.Paint();
    const DPoint p = t.ToWindow(DPoint{0, t.Frame().height * 0.5f});
    // The playhead is rounded to the nearest pixel within the timeline before the view's offset is
    // added. At 12.34 units it lands on pixel 123, and a view starting at 2 units moves that to
    // 143.
    const int px = int(std::floor(t.PlayheadX() * kRecorderScale + 0.5f) + p.x * kRecorderScale);
    const int py = int(p.y * kRecorderScale);
    EXPECT_EQ(PixelOf(rig.desk.window.BackBuffer(), px, py), (DColor{120, 120, 120, 255}));
    EXPECT_EQ(PixelOf(rig.desk.window.BackBuffer(), px + 1, py), (DColor{180, 180, 180, 255}));
    EXPECT_EQ(PixelOf(rig.desk.window.BackBuffer(), px + 2, py), (DColor{0, 0, 0, 255}));

    rig.looptp.SetMode("Play");
    rig.Click(t, {w * 0.25f, t.Frame().height * 0.5f});
    // The position is still the one from the first click: the click at a quarter was ignored. The
    // exact match also relies on nothing in the test advancing the transport.
    EXPECT_EQ(rig.looptp.TickPosition(), rig.looptp.LengthInTicks() / 2);
}

TEST(RiffRecorder, TheRiffScreenKeepsAStackPerRiffAndShowsTheCurrentOnesOnTheLayersPage) {
    RecorderRig rig;
    auto second = rig.desk.MakeRiff("riff2");
    auto notice = [](int32_t code, DRiffBay* riff) {
        auto m = DMessage::Make(code);
        m->AddRiffBay("riff", riff);
        return m;
    };
    rig.screen->Handle(notice(2565, rig.riff.get()));
    rig.screen->Handle(notice(2565, second.get()));
    ASSERT_EQ(rig.screen->StackCount(), 2u);
    // Having stacks is not enough to show one. The page stays empty until a riff is made current
    // by the next message.
    EXPECT_EQ(rig.screen->ShownView(), nullptr);
    rig.screen->Handle(notice(2566, second.get()));
    EXPECT_EQ(rig.screen->ShownView(), rig.screen->StackFor(second.get()));
    EXPECT_TRUE(rig.screen->StackFor(second.get())->IsShown());
    EXPECT_FALSE(rig.screen->StackFor(rig.riff.get())->IsShown());
    // A page that names no view changes nothing.
    rig.screen->SelectedViewNode().SetValue("nosuchpage");
    EXPECT_EQ(rig.screen->ShownView(), rig.screen->StackFor(second.get()));
    rig.screen->Handle(notice(2566, rig.riff.get()));
    EXPECT_EQ(rig.screen->ShownView(), rig.screen->StackFor(rig.riff.get()));
    // The recorder's "DeleteAll" reaches the shown stack, which asks the user.
    rig.desk.user.QueueAnswer(kAnswerNo);
    // The answer has to be queued before this click, because the question is asked while the click
    // is handled.
    rig.Click(*rig.panel->Control("DeleteAll"), {2, 1});
    // Stops the test unless exactly one question was asked, since the next line reads the first
    // entry.
    ASSERT_EQ(rig.desk.user.Asked().size(), 1u);
    EXPECT_EQ(rig.desk.user.Asked()[0].caption, "Confirm Delete All");
    rig.screen->Handle(notice(2568, rig.riff.get()));
    rig.screen->Handle(notice(2568, second.get()));
    EXPECT_EQ(rig.screen->StackCount(), 0u);
    EXPECT_EQ(rig.screen->ShownView(), nullptr);
    // With the last stack gone, the screen's visible area starts at the origin again, with no
    // scroll offset left behind.
    EXPECT_EQ(rig.screen->Bounds(),
              (DRect{0, 0, rig.screen->Frame().width, rig.screen->Frame().height}));
}

TEST(RiffRecorder, AStartUpWithoutAPanelOrTheColourGridStopsWithTheFileNamed) {
    const std::filesystem::path folder = SurfaceScratch("surface-missing-panels");
    const std::string skin = folder.string() + "/", resources = skin;
    // Rebuilds the folder from nothing with every required panel and the archive, so the damage
    // done by one case cannot reach the next.
    auto fresh = [&] {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        for (const DString& name : DSurfacePanels::RequiredPanels())
            std::filesystem::copy_file(SurfaceSkinFolder() + name.CStr(), folder / name.CStr());
        std::filesystem::copy_file(std::string(LM_BINARY_DIR) + "/app/resources/main.dat",
                                   folder / "main.dat");
    };
    DString error;
    fresh();
    // The untouched folder must pass first. Only then can a later failure be put down to the one
    // file a case has spoiled.
    EXPECT_TRUE(DSurfacePanels::Create(skin, resources, error)) << error;
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* named;
    };
    // The lambdas only describe the damage here; each runs in the loop below, after the folder is
    // rebuilt. Both archive cases expect the grid's name in the message, not the archive's.
    const std::vector<Case> cases = {
        {"recorder panel missing", [&] { std::filesystem::remove(folder / "riff_recorder.zip"); },
         "riff_recorder.zip"},
        {"layer panel of one page",
         [&] {
             // A readable zip of another panel, so the check has to look at the contents and not
             // just at whether the file opens.
             std::filesystem::copy_file(SurfaceSkinFolder() + "riff_list.zip",
                                        folder / "riff_layer.zip",
                                        std::filesystem::copy_options::overwrite_existing);
         },
         "riff_layer.zip"},
        {"song panel not a zip",
         [&] { std::ofstream(folder / "song.zip", std::ios::trunc) << "not a zip"; }, "song.zip"},
        {"archive without the grid",
         [&] {
             std::filesystem::copy_file(SurfaceSkinFolder() + "song.zip", folder / "main.dat",
                                        std::filesystem::copy_options::overwrite_existing);
         },
         "riffbrickcolorgrid.bmp"},
        {"no archive", [&] { std::filesystem::remove(folder / "main.dat"); },
         "riffbrickcolorgrid.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        c.spoil();
        // Cleared so that a message left by the case before cannot satisfy the search for the file
        // name.
        error.clear();
        EXPECT_FALSE(DSurfacePanels::Create(skin, resources, error));
        EXPECT_NE(error.find(c.named), DString::npos) << error;
    }
    std::filesystem::remove_all(folder);
}

TEST(RiffRecorder, ThePanelFactoryBuildsTheSurfacePanelsThroughItsRegistry) {
    RegisterSurfacePanels();
    DLarkspurPanelFactory* factory = CreatePanelFactory(SurfaceSkinFolder());
    ASSERT_NE(factory, nullptr);
    // Taken as a baseline, so the check at the end does not depend on how many reads the factory
    // has already done.
    const int32_t reads = factory->ReadCount("riff_layer.zip");
    std::unique_ptr<DView> recorder = factory->BuildRiffRecorderPanel();
    auto* panel = dynamic_cast<DPanelView*>(recorder.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->Name(), "riffrecorder");
    EXPECT_NE(dynamic_cast<DRiffScreen*>(panel->Control("LayerView")), nullptr);
    EXPECT_NE(dynamic_cast<DRiffTimeline*>(panel->Control("TimeLine")), nullptr);
    // Layer panels share the factory's one read of their zip.
    for (int i = 0; i < 5; ++i) {
        std::unique_ptr<DView> layer = factory->BuildRiffLayerPanel();
        EXPECT_NE(dynamic_cast<DRiffLayerPanelView*>(layer.get()), nullptr);
    }
    EXPECT_EQ(factory->ReadCount("riff_layer.zip"), reads);
    std::unique_ptr<DView> list = factory->BuildRiffListPanel();
    // The cast to a reference throws if the list is not a panel view, which also fails the test.
    EXPECT_NE(dynamic_cast<DRiffListView*>(dynamic_cast<DPanelView&>(*list).Control("RiffList")),
              nullptr);
    // The temporary pointer keeps the panel alive until the whole statement ends, so the cast is
    // made on a living object.
    EXPECT_NE(dynamic_cast<DSongLayersPanelView*>(factory->BuildSongLayersPanel().get()), nullptr);
    EXPECT_EQ(factory->BuildSongPanel()->Name(), "songview");
    // The surface panels and the factory outlast a single test, so both are taken down here and
    // the next test begins without them.
    SetSurfacePanels(nullptr);
    DeletePanelFactory();
}

TEST(RiffRecorder, TheHelpPageFollowsItsButtonsAndTheAboutRequest) {
    DLarkspurPanelFactory* factory = CreatePanelFactory(SurfaceSkinFolder());
    ASSERT_NE(factory, nullptr);
    {
        // The rig sits in its own block so that the panel and its help page are destroyed before
        // the factory is deleted.
        RecorderRig rig;
        DView* help = rig.screen->FindView("help");
        ASSERT_NE(help, nullptr);
        auto* helpPanel = dynamic_cast<DPanelView*>(help);
        ASSERT_NE(helpPanel, nullptr);
        DView* version = helpPanel->FindView("version");
        ASSERT_NE(version, nullptr);
        EXPECT_FALSE(help->IsShown());
        rig.screen->SelectedViewNode().SetValue("help");
        EXPECT_EQ(rig.screen->ShownView(), help);
        EXPECT_TRUE(help->IsShown());
        // The command text travels twice: as the first argument of CommandReceived and inside the
        // message as "CommandValue".
        auto command = [](const char* text) {
            auto m = DMessage::Make(1);
            m->AddString("CommandValue", text);
            return m;
        };
        rig.screen->CommandReceived("helpselect 10", command("helpselect 10"));
        EXPECT_EQ(helpPanel->BackdropIndex(), 10);
        EXPECT_TRUE(version->IsShown());
        EXPECT_FALSE(helpPanel->FindView("QuickStart")->IsShown());
        EXPECT_TRUE(helpPanel->FindView("index")->IsShown());
        rig.screen->CommandReceived("index", command("index"));
        EXPECT_EQ(helpPanel->BackdropIndex(), 1);
        EXPECT_FALSE(version->IsShown());
        EXPECT_TRUE(helpPanel->FindView("QuickStart")->IsShown());
        // The quick start starts the tutorial and returns to the index.
        rig.screen->CommandReceived("helpselect 4", command("helpselect 4"));
        // The page was moved to 4 just before, so finding it at 1 afterwards shows that this
        // command brought it back.
        rig.screen->CommandReceived("helpselect 2", command("helpselect 2"));
        EXPECT_EQ(rig.desk.app.Commands("walkthrough").size(), 1u);
        EXPECT_EQ(helpPanel->BackdropIndex(), 1);
        // A help button of the panel reaches the screen.
        rig.Click(*helpPanel->FindView("About"), {2, 1});
        EXPECT_EQ(helpPanel->BackdropIndex(), 10);
        // The about request shows the help page on its page 10, whatever page was up.
        rig.screen->SelectedViewNode().SetValue("layers");
        rig.about.SetValue("On");
        // The request also writes the page node, so the page buttons bound to it agree with the
        // view on show.
        EXPECT_EQ(rig.screen->SelectedViewNode().Value(), "help");
        EXPECT_EQ(rig.screen->ShownView(), help);
        EXPECT_EQ(helpPanel->BackdropIndex(), 10);
    }
    DeletePanelFactory();
}

TEST(RiffRecorder, TheBackingPageOfTheTapeRiffIsDimmedWithItsNotice) {
    RecorderRig rig;
    // Declared after the rig and so destroyed before it, which is why the screen must be told to
    // drop this riff before the test ends.
    auto tape = std::make_unique<DRiffBay>(
        "TAPERIFF", &rig.desk.worker, rig.desk.folder.string() + "/",
        (rig.desk.folder / "layers").string() + "/", nullptr, 4, true, false);
    rig.desk.lb.AddChild(tape.get());
    // A backing page as the backing instruments' view stands in it: white, by its name.
    auto* backing = new DView("BackupsView", {0, 0, rig.screen->Frame().width, 40});
    backing->paintsBackground = true;
    backing->backgroundColor = DColor::White();
    rig.screen->AddView(backing);
    backing->Hide();
    auto notice = [](int32_t code, DRiffBay* riff) {
        auto m = DMessage::Make(code);
        m->AddRiffBay("riff", riff);
        return m;
    };
    rig.screen->Handle(notice(2565, rig.riff.get()));
    rig.screen->Handle(notice(2566, rig.riff.get()));
    rig.screen->SelectedViewNode().SetValue("BackupsView");
    ASSERT_EQ(rig.screen->ShownView(), backing);
    const DPoint corner{1, 1};
    // The same page under an ordinary riff stays pure white, which shows that the dimming below
    // comes from the tape riff and not from the page.
    EXPECT_EQ(rig.At(*rig.screen, corner.x, corner.y), DColor::White()) << "a riff of its own";
    rig.screen->Handle(notice(2565, tape.get()));
    rig.screen->Handle(notice(2566, tape.get()));
    const DColor dimmed = rig.At(*rig.screen, corner.x, corner.y);
    EXPECT_LT(dimmed.red, 255);
    // Black at alpha 80 over white leaves 255 * (255 - 80) / 255 = 175, well inside the range from
    // 120 to 255.
    EXPECT_GT(dimmed.red, 120) << "black at alpha 80 over white";
    // The notice's box and its yellow text, inside what the screen shows.
    int yellow = 0;
    // Samples every half unit, which is five pixels, across the part of the screen where the
    // notice is expected.
    for (float y = 0.25f; y < rig.screen->Frame().height; y += 0.5f)
        for (float x = 15; x < 60; x += 0.5f) {
            const DColor c = rig.At(*rig.screen, x, y);
            // Each match adds one. Low blue is what marks the text: white and dimmed white have as
            // much blue as red, so neither is counted.
            yellow += c.red > 150 && c.green > 150 && c.blue < 100;
        }
    EXPECT_GT(yellow, 3);
    // Other pages show no notice.
    rig.screen->SelectedViewNode().SetValue("layers");
    EXPECT_NE(rig.screen->ShownView(), backing);
    // Both riffs are withdrawn while they still exist, so the screen holds no stack for a riff
    // that is already destroyed.
    rig.screen->Handle(notice(2568, tape.get()));
    rig.screen->Handle(notice(2568, rig.riff.get()));
}
