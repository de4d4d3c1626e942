// Input routing on a headless window driven on the test's thread: hit testing, capture and busy
// state, the wheel, hover, keys and the key mapper, drags and the tooltip.

#include <gtest/gtest.h>

#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DKeyMapper.h"
#include "ui/framework/tests/FrameworkTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

class Recorder : public DNode {
public:
    explicit Recorder(const DString& name) : DNode(name) {}
    void Handle(DMessagePtr m) override {
        DString command;
        m->FindString("CommandValue", command);
        commands.push_back(std::to_string(m->What()) + ":" + command.CStr());
    }
    std::vector<std::string> commands;
};

// A 400 x 200 pixel window at scale 10 with two overlapping views, the later one on top.
struct Desk {
    DWindow window{"desk", {0, 0, 400, 200}};
    ProbeView* below = new ProbeView("below", {2, 2, 10, 10});
    ProbeView* above = new ProbeView("above", {8, 2, 10, 10});
    Desk() {
        window.SetScale({10, 10});
        window.AddView(below);
        window.AddView(above);
        window.Open();
    }
    void Send(DMessagePtr m) { window.Handle(m); }
};

}  // namespace

TEST(Input, HitTestingFollowsShownOrderAndStrictBounds) {
    Desk d;
    struct Case {
        float x, y;  // pixels
        const char* target;
        DPoint local;
    } cases[] = {
        {100, 50, "above", {2, 3}},  // the overlap: the one shown last
        {50, 50, "below", {3, 3}},  {170, 50, "above", {9, 3}},
        {80, 50, "none", {}},  // on above's left edge: below's interior, so below... see next
        {20, 50, "none", {}},  // on below's left edge: the root's
    };
    // A point on an edge belongs to no child at that edge; (80, 50) lies inside below.
    cases[3].target = "below";
    cases[3].local = {6, 3};
    for (const auto& c : cases) {
        d.below->events.clear();
        d.above->events.clear();
        d.Send(Mouse(kMouseDownMessage, c.x, c.y));
        ProbeView* hit = std::string(c.target) == "above"
                             ? d.above
                             : (std::string(c.target) == "below" ? d.below : nullptr);
        for (ProbeView* v : {d.below, d.above}) {
            EXPECT_EQ(v->events.size(), v == hit ? 1u : 0u)
                << c.x << "," << c.y << " " << v->Name().CStr();
        }
        if (hit) {
            EXPECT_EQ(hit->points.back(), c.local);
            hit->points.clear();
        }
    }
    d.above->Hide();
    d.Send(Mouse(kMouseDownMessage, 100, 50));
    EXPECT_EQ(d.below->events.back(), "down");
}

TEST(Input, BusyWindowDropsInputButLetsCapturingViewsSeeTheRelease) {
    Desk d;
    d.below->SetMouseCapture(true);
    d.window.SetBusy(true);  // no thread: the post is handled at once
    d.window.SetBusy(true);
    d.Send(Mouse(kMouseDownMessage, 50, 50));
    d.Send(Mouse(kMouseMoveMessage, 60, 50));
    EXPECT_TRUE(d.below->events.empty());
    d.Send(Mouse(kMouseUpMessage, 100, 50));  // over "above", which must not see it
    EXPECT_EQ(d.below->events, std::vector<std::string>{"up"});
    EXPECT_TRUE(d.above->events.empty());

    DNode app("app");
    auto* rs = new Recorder("rs");
    app.AddChild(rs);
    app.AddChild(&d.window);
    d.window.MapKey(' ', ".app.rs", "playtoggle");
    auto key = DMessage::Make(kKeyMessage);
    key->AddInt("Char", ' ');
    d.Send(key);
    EXPECT_TRUE(rs->commands.empty());
    d.window.SetBusy(false);
    d.Send(key);
    EXPECT_EQ(rs->commands, std::vector<std::string>{"1:playtoggle"});
    app.RemoveChild(&d.window);
    app.RemoveChild(rs);  // nodes do not own their children
    delete rs;
}

TEST(Input, CursorKindsAndTheBusyWaitCursor) {
    Desk d;
    EXPECT_EQ(d.window.Cursor(), 0);  // the arrow after opening
    // Each kind is kept as asked; one out of range keeps the one before it.
    const struct {
        int32_t asked, held;
    } cases[] = {{4, 4}, {9, 9}, {13, 13}, {14, 13}, {-1, 13}, {1, 1}, {0, 0}};
    for (const auto& c : cases) {
        d.below->SetCursor(c.asked);
        EXPECT_EQ(d.window.Cursor(), c.held) << "asked " << c.asked;
    }
    d.above->SetCursor(4);
    d.window.SetBusy(true);  // no thread: the post is handled at once
    EXPECT_EQ(d.window.Cursor(), 2);
    d.window.SetBusy(false);
    EXPECT_EQ(d.window.Cursor(), 0);
    EXPECT_EQ(d.window.ShownCursor(), 0);  // headless: the kind held

    // A detached view asks nothing of any window.
    d.window.RootView()->RemoveView(d.above);
    d.above->SetCursor(3);
    EXPECT_EQ(d.window.Cursor(), 0);
    delete d.above;
}

TEST(Input, KeysGoToTheFocusViewFirstThenTheKeyMapper) {
    Desk d;
    DNode app("app");
    auto* rs = new Recorder("rs");
    app.AddChild(rs);
    app.AddChild(&d.window);
    d.window.MapKey(' ', ".app.rs", "first");
    d.window.MapKey(' ', ".app.rs", "playtoggle");  // replaces
    d.window.MapKey('\r', ".app.rs", "recordtoggle");
    d.window.MapKey('x', ".app.nothing", "lost");
    EXPECT_EQ(d.window.KeyMapper()->Count(), 3u);
    auto typed = [&](int32_t special, int32_t c) {
        auto key = DMessage::Make(kKeyMessage);
        key->AddInt("Key", special);
        key->AddInt("Char", c);
        d.Send(key);
    };
    typed(0, ' ');
    typed(0, 13);
    typed(0, 'x');
    typed(0, 'q');
    EXPECT_EQ(rs->commands, (std::vector<std::string>{"1:playtoggle", "1:recordtoggle"}));

    d.above->SetKeyFocus(true);
    typed(kKeyLeft, 0);
    typed(0, ' ');
    EXPECT_EQ(d.above->events, (std::vector<std::string>{"key1", "char "}));
    EXPECT_EQ(rs->commands.size(), 2u);
    // A focus view that leaves the window never gets keys again.
    d.window.RootView()->RemoveView(d.above);
    typed(0, ' ');
    EXPECT_EQ(d.above->events.size(), 2u);
    EXPECT_EQ(rs->commands.size(), 3u);
    delete d.above;
    app.RemoveChild(&d.window);
    app.RemoveChild(rs);  // nodes do not own their children
    delete rs;
}

TEST(Input, WheelGoesToRegisteredViewsAtTheirOwnPositions) {
    Desk d;
    d.below->SetWheelTracking(true);
    auto wheel = [&](float x, float y, int32_t notches) {
        auto m = Mouse(kMouseWheelMessage, x, y, 0);
        m->AddInt("Wheel", notches, kItemWheel);
        d.Send(m);
    };
    wheel(50, 40, -120);
    ASSERT_EQ(d.below->events, std::vector<std::string>{"wheel"});
    EXPECT_EQ(d.below->points.back(), (DPoint{3, 2}));
    EXPECT_EQ(d.below->lastWheel, -120);
    EXPECT_TRUE(d.above->events.empty());  // not registered, though under the pointer
    wheel(300, 40, 120);                   // outside below's visible part
    EXPECT_EQ(d.below->events.size(), 1u);

    // Leaving the window's tree takes the view off the wheel list for good.
    d.window.RootView()->RemoveView(d.below);
    EXPECT_FALSE(d.below->IsWheelTracking());
    wheel(50, 40, 120);
    EXPECT_EQ(d.below->events.size(), 1u);
    delete d.below;
}

TEST(Input, HoverEntersMovesAndExitsAroundTheBounds) {
    Desk d;
    d.below->SetHoverTracking(true);
    d.Send(Mouse(kMouseMoveMessage, 50, 50, 0));   // inside: captured on entering
    d.Send(Mouse(kMouseMoveMessage, 60, 50, 0));   // inside, now through the capture
    d.Send(Mouse(kMouseMoveMessage, 300, 50, 0));  // outside
    d.Send(Mouse(kMouseMoveMessage, 310, 50, 0));  // outside: no longer captured
    EXPECT_EQ(d.below->events, (std::vector<std::string>{"enter", "move", "move", "exit", "move"}));
    EXPECT_TRUE(d.window.CaptureList().empty());

    // A view that holds the capture keeps it across enter and leave.
    d.below->events.clear();
    d.below->SetMouseCapture(true);
    d.Send(Mouse(kMouseMoveMessage, 50, 50, 0));
    d.Send(Mouse(kMouseMoveMessage, 300, 50, 0));
    EXPECT_EQ(d.below->events, (std::vector<std::string>{"enter", "move", "exit", "move"}));
    EXPECT_EQ(d.window.CaptureList().size(), 1u);
}

TEST(Input, DragRectangleFollowsTheMouseAndTheDropCarriesThePayload) {
    Desk d;
    auto image = std::make_shared<DBitmap>();
    image->Create(40, 20);
    auto payload = DMessage::Make(2306);
    payload->AddString("riff", "intro");
    d.window.BeginDrag({5, 5}, image, 0.5f, {1, 1}, payload);
    EXPECT_TRUE(d.window.IsDragging());
    EXPECT_EQ(d.window.DragRect(), (DRect{4, 4, 4, 2}));  // 40 x 20 pixels at scale 10
    d.window.BeginDrag({9, 9}, image, 1.0f, {0, 0}, DMessage::Make(1));  // ignored while one runs
    EXPECT_EQ(d.window.DragRect(), (DRect{4, 4, 4, 2}));

    d.window.Paint();
    d.Send(Mouse(kMouseMoveMessage, 150, 60));
    EXPECT_EQ(d.window.DragRect(), (DRect{14, 5, 4, 2}));
    // The old place (grown by 2 units) and the new one are damaged.
    const DRect damage = d.window.Damage();
    EXPECT_LE(damage.left, 20.0f);
    EXPECT_GE(damage.Right(), 180.0f);
    d.Send(Mouse(kMouseUpMessage, 150, 60));
    EXPECT_FALSE(d.window.IsDragging());
    EXPECT_EQ(d.above->events.back(), "drop");
}

TEST(Input, TooltipMeasuresOnceAndHidesToNothing) {
    Desk d;
    d.window.SetTooltipText("Gain 3.5 dB");
    auto context = d.window.CreateGraphicsContext();
    const float width = context->MeasureText("Gain 3.5 dB", d.window.TooltipView()->font);
    EXPECT_FLOAT_EQ(d.window.TooltipView()->Frame().width, width * 1.25f);
    EXPECT_FLOAT_EQ(d.window.TooltipView()->Frame().height, 1.8f);

    d.window.ShowTooltip(true, {3, 4});
    EXPECT_EQ(d.window.TooltipView()->Frame().Origin(), (DPoint{3, 4}));
    d.window.Paint();
    // Drawn over the screen copy, never into the back buffer.
    DBitmap screen = d.window.ScreenCopy();
    screen.LockPixels();
    DBitmap back;
    back.ShareFrom(d.window.BackBuffer());
    back.LockPixels();
    EXPECT_EQ(back.PixelAt(31, 41), (DColor{0, 0, 255, 255}));  // the view below, untouched
    EXPECT_GT(screen.PixelAt(31, 41).red, 150);                 // whitened by the tooltip
    EXPECT_GE(screen.PixelAt(31, 41).blue, 250);
    EXPECT_EQ(screen.PixelAt(150, 150), back.PixelAt(150, 150));
    d.window.ShowTooltip(false, {});
    EXPECT_EQ(d.window.TooltipView()->Frame().width, 0.0f);
    EXPECT_EQ(d.window.TooltipView()->Frame().height, 0.0f);
    EXPECT_FALSE(d.window.TooltipView()->IsShown());
}
