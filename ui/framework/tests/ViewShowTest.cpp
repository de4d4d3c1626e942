// Counted hiding and showing through the view tree, on a headless window driven on the test's
// thread: a hidden parent takes its children out of drawing and input, showing it brings them
// back, and counts nest.

#include <gtest/gtest.h>

#include "ui/framework/tests/FrameworkTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

constexpr DColor kShowPaper{255, 255, 255, 255};
constexpr DColor kShowGroup{120, 120, 120, 255};
constexpr DColor kShowA{0, 0, 255, 255};
constexpr DColor kShowB{0, 255, 0, 255};

class ShowProbe : public ProbeView {
public:
    using ProbeView::ProbeView;
    void Shown() override { events.push_back("shown"); }
    void Hidden() override { events.push_back("hidden"); }
};

// A 400 x 200 pixel window at scale 10 on white; a grey group (2, 2, 20, 10) holds "a"
// (1, 1, 5, 5) and "b" (10, 1, 5, 5): a's middle is pixel (55, 55), b's is (145, 55).
struct ShowDesk {
    DWindow window{"showdesk", {0, 0, 400, 200}};
    ShowProbe* group = new ShowProbe("group", {2, 2, 20, 10}, kShowGroup);
    ShowProbe* a = new ShowProbe("a", {1, 1, 5, 5}, kShowA);
    ShowProbe* b = new ShowProbe("b", {10, 1, 5, 5}, kShowB);
    ShowDesk() {
        window.SetScale({10, 10});
        window.RootView()->paintsBackground = true;
        window.RootView()->backgroundColor = kShowPaper;
        group->AddView(a);
        group->AddView(b);
        window.AddView(group);
        window.Open();
        window.Paint();
    }
    DColor PixelAt(int x, int y) { return PixelOf(window.BackBuffer(), x, y); }
    void Send(DMessagePtr m) { window.Handle(m); }
    void Click(float x, float y) {
        Send(Mouse(kMouseDownMessage, x, y));
        Send(Mouse(kMouseUpMessage, x, y));
    }
    void Wheel(float x, float y) {
        auto m = Mouse(kMouseWheelMessage, x, y, 0);
        m->AddInt("Wheel", 120, kItemWheel);
        Send(m);
    }
    void Type(int32_t special) {
        auto key = DMessage::Make(kKeyMessage);
        key->AddInt("Key", special);
        Send(key);
    }
    void ClearEvents() {
        for (ShowProbe* v : {group, a, b}) v->events.clear();
    }
};

}  // namespace

TEST(ViewShow, AHiddenParentTakesItsChildrenOutOfDrawingAndInputUntilShown) {
    ShowDesk d;
    ASSERT_EQ(d.PixelAt(55, 55), kShowA);
    ASSERT_EQ(d.PixelAt(145, 55), kShowB);
    // a holds the capture, takes the wheel and keys; the pointer hovers over b.
    d.a->SetMouseCapture(true);
    d.a->SetWheelTracking(true);
    d.a->SetKeyFocus(true);
    d.b->SetHoverTracking(true);
    d.Send(Mouse(kMouseMoveMessage, 145, 55, 0));
    ASSERT_TRUE(d.b->PointerInside());
    ASSERT_EQ(d.window.CaptureList().size(), 2u);
    d.ClearEvents();

    d.group->Hide();
    for (ShowProbe* v : {d.group, d.a, d.b}) {
        EXPECT_EQ(v->ShowCount(), 0) << v->Name().CStr();
        EXPECT_FALSE(v->IsShown()) << v->Name().CStr();
        EXPECT_EQ(v->events, std::vector<std::string>{"hidden"}) << v->Name().CStr();
    }
    // The capture and the hover are given back: the window no longer hands them the mouse.
    EXPECT_TRUE(d.window.CaptureList().empty());
    EXPECT_FALSE(d.a->HoldsCapture());
    EXPECT_FALSE(d.b->PointerInside());
    // Hiding reports nothing; the owner erases the area.
    EXPECT_EQ(d.window.Damage(), DRect{});
    d.window.RootView()->Invalidate();
    d.window.Paint();
    EXPECT_EQ(d.PixelAt(55, 55), kShowPaper);
    EXPECT_EQ(d.PixelAt(145, 55), kShowPaper);
    EXPECT_EQ(d.PixelAt(25, 25), kShowPaper);

    d.ClearEvents();
    d.Click(55, 55);
    d.Send(Mouse(kMouseMoveMessage, 150, 60, 0));
    d.Wheel(55, 55);
    d.Type(1);
    for (ShowProbe* v : {d.group, d.a, d.b})
        EXPECT_TRUE(v->events.empty()) << v->Name().CStr() << " " << v->events.front();

    // Showing the group brings every child back and redraws it, with no invalidation by hand.
    d.group->Show();
    for (ShowProbe* v : {d.group, d.a, d.b}) {
        EXPECT_TRUE(v->IsShown()) << v->Name().CStr();
        EXPECT_EQ(v->events, std::vector<std::string>{"shown"}) << v->Name().CStr();
    }
    EXPECT_EQ(d.window.Damage(), (DRect{20, 20, 200, 100}));
    d.window.Paint();
    EXPECT_EQ(d.PixelAt(55, 55), kShowA);
    EXPECT_EQ(d.PixelAt(145, 55), kShowB);
    EXPECT_EQ(d.PixelAt(25, 25), kShowGroup);
    d.ClearEvents();
    d.Click(55, 55);
    d.Wheel(55, 55);
    d.Type(1);
    EXPECT_EQ(d.a->events, (std::vector<std::string>{"down", "up", "wheel", "key1"}));
    d.Send(Mouse(kMouseMoveMessage, 145, 55, 0));
    EXPECT_EQ(d.b->events, (std::vector<std::string>{"enter", "move"}));
}

TEST(ViewShow, CountsNestWhereverAChildJoinsOrLeaves) {
    ShowDesk d;
    // Hidden on its own, b stays hidden through its parent's hide and show.
    d.b->Hide();
    d.group->Hide();
    d.group->Show();
    EXPECT_FALSE(d.b->IsShown());
    EXPECT_TRUE(d.a->IsShown());
    d.window.Paint();
    EXPECT_EQ(d.PixelAt(145, 55), kShowGroup);
    d.ClearEvents();
    d.Click(145, 55);
    EXPECT_TRUE(d.b->events.empty());
    EXPECT_EQ(d.group->events, (std::vector<std::string>{"down", "up"}));
    d.b->Show();
    EXPECT_TRUE(d.b->IsShown());
    d.window.Paint();
    EXPECT_EQ(d.PixelAt(145, 55), kShowB);

    // A view that joins a hidden parent is held down by it like the others: once the parent
    // shows again, one Hide of its own hides it.
    d.group->Hide();
    auto* late = new ShowProbe("late", {6, 6, 2, 2});
    d.group->AddView(late);
    EXPECT_FALSE(late->IsShown());
    d.group->Show();
    EXPECT_TRUE(late->IsShown());
    late->Hide();
    EXPECT_FALSE(late->IsShown());
    late->Show();

    // One that leaves a hidden parent gets that count back.
    d.group->Hide();
    d.group->RemoveView(late);
    EXPECT_EQ(late->ShowCount(), 1);
    EXPECT_TRUE(late->IsShown());
    delete late;
}
