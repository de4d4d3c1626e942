// The main window, headless and driven on the test's thread: its size and place on the desktop,
// the busy start, what it hands to the application (its parent) and what it keeps, and the
// rectangle it redraws under a drag.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/DLog.h"
#include "ui/framework/DMainViewBase.h"
#include "ui/framework/DLarkspurWindow.h"
#include "ui/framework/DWindowMessages.h"
#include "ui/framework/tests/FrameworkTestSupport.h"

using namespace quillfen;

namespace {

// A plain function serves as the provider, so the desktop it reports lives here, where a test can
// change it between windows.
DRect gMainWindowDesktop;
DRect MainWindowTestDesktop() { return gMainWindowDesktop; }

// The application's place: a looper that never runs, so what the window posts to it is handled
// at once, here.
class RecordingApplication : public DLooper {
public:
    RecordingApplication() : DLooper("app") {}
    // Holds on to the message pointer itself, so a test can check for the very object sent and not
    // just an equal one.
    void Handle(DMessagePtr message) override { received.push_back(message); }
    std::vector<int32_t> Codes() const {
        std::vector<int32_t> codes;
        for (const auto& m : received) codes.push_back(m->What());
        return codes;
    }
    std::vector<DMessagePtr> received;
};

// Each test gets a fresh application and log, but the desktop provider and the log sink are
// global, so SetUp installs them and TearDown takes them out again. No window is made in SetUp: a
// test may first change the desktop or the main view maker.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        gMainWindowDesktop = {0, 0, 1280, 800};
        previous = SetDesktopBoundsProvider(&MainWindowTestDesktop);
        SetLogSink(&MainWindowTest::Capture, this);
    }
    void TearDown() override {
        if (window) {
            // The window leaves its parent before it is destroyed: nodes do not own their
            // children, and the application must not be left pointing at it. Both steps come
            // before the sink is cleared, so what the window logs on its way out still reaches
            // this fixture.
            app.RemoveChild(window.get());
            window.reset();
        }
        SetLogSink(nullptr, nullptr);
        SetDesktopBoundsProvider(previous);
    }
    DLarkspurWindow& OpenWindow() {
        window = std::make_unique<DLarkspurWindow>();
        // Joined to the application before opening, because the opened message goes to the parent.
        app.AddChild(window.get());
        window->Open();
        return *window;
    }
    // The context is the fixture that SetUp passed to SetLogSink. The text is copied into the log,
    // so the entry need not outlive the call.
    static void Capture(const char* entry, void* context) {
        static_cast<MainWindowTest*>(context)->log.emplace_back(entry);
    }

    DDesktopBoundsProvider previous = nullptr;
    RecordingApplication app;
    std::unique_ptr<DLarkspurWindow> window;
    std::vector<std::string> log;
};

TEST_F(MainWindowTest, SizesItselfToTheMainViewAndSitsOnTheDesktop) {
    struct Case {
        DRect desktop;
        DRect frame;
    };
    // Centred across; a fifth of the free height down, 20 pixels more when that is 30 or less.
    const Case cases[] = {
        {{0, 0, 1280, 800}, {190, 40, 900, 600}},
        {{0, 0, 1024, 700}, {62, 40, 900, 600}},
        {{0, 0, 1920, 1080}, {510, 96, 900, 600}},
    };
    // Second case: (1024 - 900) / 2 = 62 across; 100 pixels are free in height and a fifth of that
    // is 20, not above 30, so 20 more make 40. In the third, a fifth of 480 is 96 and stands as it
    // is.
    for (const Case& c : cases) {
        gMainWindowDesktop = c.desktop;
        DLarkspurWindow w;
        EXPECT_EQ(w.Name(), "Lutemill");
        EXPECT_EQ(w.Kind(), DWindow::kFramed);
        EXPECT_EQ(w.CloseBehaviour(), 0);
        EXPECT_EQ(w.MainView(), nullptr) << "no main view before the window opens";
        EXPECT_EQ(w.EffectEditNode(), nullptr);
        w.Open();
        EXPECT_EQ(w.Frame(), c.frame) << c.desktop.width << "x" << c.desktop.height;
        // Ten pixels to a unit: the main view's 90 by 60 units make the 900 by 600 frame.
        EXPECT_EQ(w.ScaleFactors(), (DPoint{10, 10}));
        ASSERT_NE(w.MainView(), nullptr);
        // This window has no parent, so the path starts at its own name.
        EXPECT_EQ(w.MainView()->Path(), ".Lutemill.winvu.larkspurmainview");
        EXPECT_EQ(w.MainView()->Frame(), (DRect{0, 0, 90, 60}));
        EXPECT_EQ(w.ViewFrame(), (DRect{0, 0, 90, 60}));
        EXPECT_TRUE(w.IsBusy()) << "busy until the application has started";
        EXPECT_EQ(w.EffectEditNode(), nullptr) << "the stand-in main view has no effect editor";
        EXPECT_EQ(w.MainViewPanel(), nullptr);
    }
}

TEST_F(MainWindowTest, TellsTheApplicationItOpenedAndHandsOnOnlyDelayedOpens) {
    DLarkspurWindow& w = OpenWindow();
    ASSERT_EQ(app.Codes(), std::vector<int32_t>{kWindowOpenedMessage});
    DNode* opened = nullptr;
    EXPECT_TRUE(app.received[0]->FindNode("window", opened));
    EXPECT_EQ(opened, &w);
    app.received.clear();

    auto command = DMessage::Make(kCommandMessage);
    command->AddString("CommandValue", "opensong");
    w.Handle(command);
    EXPECT_TRUE(app.received.empty()) << "a plain command is the window's own";
    auto delayed = DMessage::Make(kCommandMessage);
    delayed->AddString("CommandValue", "opensong");
    // This item is the only difference from the command above, which stayed with the window.
    delayed->AddInt64("delayedopen", 1);
    w.Handle(delayed);
    ASSERT_EQ(app.received.size(), 1u);
    EXPECT_EQ(app.received[0], delayed) << "the same message, items and all";

    app.received.clear();
    w.Handle(DMessage::Make(kApplicationActivatedMessage));
    w.Handle(DMessage::Make(kApplicationDeactivatedMessage));
    auto handOver = DMessage::Make(DLarkspurWindow::kHandOverMessage);
    handOver->AddString("CommandLine", "/home/me/Kit.qfd");
    w.Handle(handOver);
    // Activated, deactivated and hand-over, in the order they were sent.
    ASSERT_EQ(app.Codes(), (std::vector<int32_t>{256, 257, 259}));
    DString commandLine;
    EXPECT_TRUE(app.received[2]->FindString("CommandLine", commandLine));
    EXPECT_EQ(commandLine, "/home/me/Kit.qfd");
}

TEST_F(MainWindowTest, CloseBoxLeavesTheWindowOpenAndTellsTheApplication) {
    DLarkspurWindow& w = OpenWindow();
    app.received.clear();
    w.Handle(DMessage::Make(kCloseMessage));
    EXPECT_TRUE(app.received.empty()) << "ignored while the start-up keeps the window busy";
    w.SetBusy(false);
    w.Handle(DMessage::Make(kCloseMessage));
    EXPECT_TRUE(w.IsOpen());
    ASSERT_EQ(app.Codes(), std::vector<int32_t>{kCloseMessage});
    DNode* closed = nullptr;
    EXPECT_TRUE(app.received[0]->FindNode("WindowClosed", closed));
    EXPECT_EQ(closed, &w);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& entry) {
        return entry.find("DLarkspurWindow::Quit\n") != std::string::npos;
    }));
    // A direct Close does end it, where the close message only reported to the parent.
    EXPECT_TRUE(w.Close()) << "only the application closes it";
    EXPECT_FALSE(w.IsOpen());
}

TEST_F(MainWindowTest, TitleAndDragCancelFromTheApplication) {
    DLarkspurWindow& w = OpenWindow();
    auto title = DMessage::Make(kTitleMessage);
    title->AddString("title", "Lutemill - Song*");
    w.Handle(title);
    EXPECT_EQ(w.Title(), "Lutemill - Song*");

    // Opening leaves the window busy, so that state is lifted before the drag begins.
    w.SetBusy(false);
    auto image = std::make_shared<DBitmap>();
    image->Create(40, 20);
    w.BeginDrag({10, 10}, image, 1.0f, {0, 0}, DMessage::Make(2306));
    ASSERT_TRUE(w.IsDragging());
    w.Handle(DMessage::Make(kCancelDragMessage));
    EXPECT_FALSE(w.IsDragging());
}

TEST_F(MainWindowTest, DragRedrawsTheRectangleHoldingBothPositions) {
    DLarkspurWindow& w = OpenWindow();
    struct Case {
        DRect from;
        DPoint to;
        DRect moved;
        DRect redrawn;  // view units
    };
    // A 4 by 2 unit image moved and moved back redraws the same rectangle.
    const Case cases[] = {
        {{10, 10, 4, 2}, {8, 13}, {8, 13, 4, 2}, {8, 10, 6, 5}},
        {{8, 13, 4, 2}, {10, 10}, {10, 10, 4, 2}, {8, 10, 6, 5}},
        {{20, 20, 4, 2}, {21, 20}, {21, 20, 4, 2}, {20, 20, 5, 2}},
    };
    // First case: across, 10 to 14 and 8 to 12 join to 8 to 14, 6 wide; down, 10 to 12 and 13 to
    // 15 join to 10 to 15, 5 tall. Damage is in pixels, so the expected units are multiplied by
    // the scale of 10.
    for (const Case& c : cases) {
        // Painting clears the damage; otherwise a case would also carry the rectangle of the one
        // before it.
        w.Paint();
        ASSERT_EQ(w.Damage().width, 0.0f);
        // Passed in and out: DragTo takes the old place from it and leaves the new one there.
        DRect drag = c.from;
        w.DragTo(c.to, {0, 0}, drag);
        EXPECT_EQ(drag, c.moved);
        const DRect r = c.redrawn;
        EXPECT_EQ(w.Damage(), (DRect{r.left * 10, r.top * 10, r.width * 10, r.height * 10}))
            << "from " << c.from.left << "," << c.from.top;
    }
    // The grab offset is where the image is held: the rectangle follows the pointer minus it.
    DRect drag{0, 0, 4, 2};
    w.DragTo({5, 5}, {1, 1}, drag);
    EXPECT_EQ(drag, (DRect{4, 4, 4, 2}));
}

TEST_F(MainWindowTest, AWindowLargerThanTheDesktopKeepsItsCaptionOnIt) {
    struct Case {
        DRect desktop;
        int width, height;
        DPoint at;
    };
    const Case cases[] = {
        {{0, 0, 1280, 1024}, 904, 1529, {188, 0}},
        {{0, 0, 800, 600}, 1000, 500, {0, 40}},
        {{0, 0, 1280, 800}, 900, 600, {190, 40}},
    };
    // First case: (1280 - 904) / 2 = 188, and 1024 - 1529 is negative, so the top is held at 0.
    // Second: 1000 is wider than 800, so the left is held at 0 instead of -100, while the 100 free
    // pixels down give 20 + 20 = 40.
    for (const Case& c : cases)
        EXPECT_EQ(DLarkspurWindow::Placement(c.desktop, c.width, c.height), c.at)
            << c.width << "x" << c.height;
}

// What the program's screens install: a main view that sizes itself to its panels when it is
// attached. The window takes that size, not the view's first frame.
class MainWindowGrowingView : public DMainViewBase {
public:
    // The panel is made only here, so SongPanel answers null until the view is attached.
    void AttachedToWindow() override {
        panel = new DView("songview", {0, 0, 100, 30});
        AddView(panel);
        Resize(100, 70);
    }
    DView* SongPanel() const override { return panel; }
    DView* panel = nullptr;
};

TEST_F(MainWindowTest, TheInstalledMainViewIsTheOneTheWindowOpensWithAndSizesTo) {
    // The maker applies to later windows too, so it is cleared as soon as this one is open; the
    // view already made stays in use.
    DLarkspurWindow::SetMainViewMaker([] { return new MainWindowGrowingView(); });
    DLarkspurWindow& w = OpenWindow();
    DLarkspurWindow::SetMainViewMaker(nullptr);
    auto* view = dynamic_cast<MainWindowGrowingView*>(w.MainView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Path(), ".app.Lutemill.winvu.larkspurmainview");
    EXPECT_EQ(w.ViewFrame(), (DRect{0, 0, 100, 70}));
    // (1280 - 1000) / 2 = 140 across; 100 free pixels down give 20 + 20 = 40.
    EXPECT_EQ(w.Frame(), (DRect{140, 40, 1000, 700})) << "placed for its grown size";

    // A maker removed again: the next window holds the plain view.
    DLarkspurWindow plain;
    plain.Open();
    EXPECT_EQ(dynamic_cast<MainWindowGrowingView*>(plain.MainView()), nullptr);
    EXPECT_EQ(plain.MainView()->Frame(), (DRect{0, 0, 90, 60}));
}

}  // namespace
