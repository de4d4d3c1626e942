// Headless drawing: a window opened on the test's thread, painted by hand, read back from its
// back buffer.

#include <gtest/gtest.h>

#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/tests/FrameworkTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

constexpr DColor kBlue{0, 0, 255, 255};
constexpr DColor kGreen{0, 255, 0, 255};
constexpr DColor kNothing{0, 0, 0, 0};

// A 200 x 100 pixel window at scale 10 (20 x 10 view units) holding a child with a filled and
// outlined background and, inside it, a grandchild that reaches past the child's right edge.
struct Scene {
    DWindow window;
    ProbeView* child = new ProbeView("child", {2, 1, 6, 4}, kBlue);
    ProbeView* grandchild = new ProbeView("grandchild", {4, 1, 10, 2}, kGreen);
    explicit Scene(bool resizable = false)
        : window("scene", {0, 0, 200, 100}, DWindow::kFramed, 0, resizable) {
        window.SetScale({10, 10});
        child->backgroundKind = 1;
        child->borderColor = {255, 0, 0, 255};
        child->AddView(grandchild);
        window.AddView(child);
        window.Open();
        window.Paint();
    }
};

// What the platform window reports when the display has sized the window.
DMessagePtr SizeNotice(float width, float height) {
    auto sized = DMessage::Make(kSizedMessage);
    sized->AddRect("SizedRect", {0, 0, width, height});
    return sized;
}

}  // namespace

TEST(ViewRender, ChildFillBorderAndClippedGrandchildAtScale) {
    Scene s;
    const DBitmap& back = s.window.BackBuffer();
    ASSERT_EQ(back.Width(), 200);
    ASSERT_EQ(back.Height(), 100);
    EXPECT_EQ(s.window.ViewFrame(), (DRect{0, 0, 20, 10}));

    EXPECT_EQ(PixelOf(back, 25, 45), kBlue);     // the child's fill, away from the border
    EXPECT_EQ(PixelOf(back, 15, 30), kNothing);  // left of the child
    EXPECT_EQ(PixelOf(back, 25, 55), kNothing);  // below it
    // A 1-pixel border centred on the left edge (x = 20): its outer half is cut by the child's
    // clip, its inner half mixes red into the fill.
    EXPECT_EQ(PixelOf(back, 19, 30), kNothing);
    EXPECT_GT(PixelOf(back, 20, 30).red, 100);
    EXPECT_LT(PixelOf(back, 20, 30).blue, 160);
    EXPECT_EQ(PixelOf(back, 21, 30), kBlue);

    // The grandchild is drawn inside the child (window x 60..80) and cut at its right edge.
    EXPECT_EQ(PixelOf(back, 65, 30), kGreen);
    EXPECT_EQ(PixelOf(back, 78, 30), kGreen);
    EXPECT_EQ(PixelOf(back, 85, 30), kNothing);
    EXPECT_EQ(PixelOf(back, 150, 30), kNothing);
    EXPECT_EQ(PixelOf(back, 65, 15), kBlue);  // above it, inside the child
}

TEST(ViewRender, DamageIsExactlyTheInvalidatedRectangleAndOnlyItIsRepainted) {
    Scene s;
    EXPECT_EQ(s.window.Damage(), DRect{});
    EXPECT_FALSE(s.child->IsDirty());

    // The child changes colour without being invalidated: only damaged pixels may show it.
    s.child->backgroundColor = {255, 255, 0, 255};
    s.grandchild->backgroundColor = {0, 128, 0, 255};
    s.grandchild->Invalidate();
    // Origin (2 + 4, 1 + 1) units, 10 x 2 units, at scale 10; not cut to the child.
    EXPECT_EQ(s.window.Damage(), (DRect{60, 20, 100, 20}));
    EXPECT_FALSE(s.child->IsDirty());
    s.window.Paint();
    EXPECT_EQ(s.window.Damage(), DRect{});
    const DBitmap& back = s.window.BackBuffer();
    EXPECT_EQ(PixelOf(back, 65, 30), (DColor{0, 128, 0, 255}));
    EXPECT_EQ(PixelOf(back, 25, 45), kBlue);  // not repainted

    // Invalidating the child marks its whole subtree, each view reporting its own rectangle.
    s.child->Invalidate();
    EXPECT_TRUE(s.grandchild->IsDirty());
    EXPECT_EQ(s.window.Damage(), (DRect{20, 10, 140, 40}));
    s.window.Paint();
    EXPECT_EQ(PixelOf(back, 25, 45), (DColor{255, 255, 0, 255}));
    EXPECT_EQ(PixelOf(back, 65, 30), (DColor{0, 128, 0, 255}));
}

TEST(ViewRender, ScrolledContentDrawsAndInvalidatesWhereItIsShown) {
    DWindow window("scroll", {0, 0, 100, 100});
    auto* pane = new ProbeView("pane", {0, 10, 10, 5}, {255, 255, 255, 255});
    pane->SetObserving(false, true);
    pane->SetBounds({0, 0, 10, 200});
    auto* item = new ProbeView("item", {0, 102, 10, 2}, kGreen);
    pane->AddView(item);
    window.AddView(pane);
    window.Open();

    pane->SetBoundsOrigin(0, 100);
    EXPECT_EQ(pane->Bounds().top, 100.0f);
    EXPECT_EQ(item->Origin().y, 10.0f + 102.0f - 100.0f);
    pane->SetBoundsOrigin(0, 1000);  // past the end: the content's last screenful
    EXPECT_EQ(pane->Bounds().top, 195.0f);
    pane->SetBoundsOrigin(0, -5);
    EXPECT_EQ(pane->Bounds().top, 0.0f);
    pane->SetBoundsOrigin(0, 100);

    window.Paint();
    // Content y 150 of a pane scrolled to 100 lies 50 below the pane's top (window y 60).
    item->Hide();  // a hidden child reports nothing
    pane->InvalidateRect({0, 150, 50, 20});
    EXPECT_EQ(window.Damage(), (DRect{0, 60, 50, 20}));
    item->Show();

    window.Paint();
    pane->Invalidate();
    window.Paint();
    DBitmap reader;
    reader.ShareFrom(window.BackBuffer());
    reader.LockPixels();
    EXPECT_EQ(reader.PixelAt(5, 12), kGreen);  // item at window y 12..14
    EXPECT_EQ(reader.PixelAt(5, 11), (DColor{255, 255, 255, 255}));
    EXPECT_EQ(reader.PixelAt(5, 14), (DColor{255, 255, 255, 255}));
}

namespace {

// Fills its whole bounds and outlines them in a state of its own, as the controls draw.
class OwnStateView : public DView {
public:
    OwnStateView(const DString& name, const DRect& frame, DColor color)
        : DView(name, frame), mColor(color) {}
    void Draw(const DRect&) override {
        DClipState state = FrameState();
        state.fillColor = mColor;
        state.penColor = mColor;
        state.penWidth = 1.0f;
        PushState(state);
        DrawFill(Bounds());
        DrawRect({-1, -1, Bounds().width + 2, Bounds().height + 2});
        PopState();
    }
    void DrawOverChildren(const DRect&) override {
        DClipState state = FrameState();
        state.fillColor = mColor;
        PushState(state);
        DrawFill({-5, -5, Bounds().width + 10, Bounds().height + 10});
        PopState();
    }

private:
    DColor mColor;
};

}  // namespace

// A view that draws in its own state is held inside what its scrolled parent shows of it, also
// while the window repaints more than the views that changed (another view's damage, an
// expose): content scrolled out of the pane never lands on the views around the pane.
TEST(ViewRender, ContentThatDrawsInItsOwnStateStaysInsideItsScrolledParent) {
    DWindow window("own", {0, 0, 100, 100});
    window.SetScale({10, 10});
    auto* pane = new ProbeView("pane", {0, 3, 10, 4}, {255, 255, 255, 255});
    pane->SetObserving(false, true);
    pane->SetBounds({0, 0, 10, 12});
    auto* top = new OwnStateView("top", {1, 0.5f, 8, 2}, kGreen);
    auto* low = new OwnStateView("low", {1, 9, 8, 2}, kBlue);
    pane->AddView(top);
    pane->AddView(low);
    window.AddView(pane);
    window.Open();
    window.Paint();
    DBitmap reader;
    auto pixel = [&](int x, int y) {
        reader.ShareFrom(window.BackBuffer());
        reader.LockPixels();
        const DColor c = reader.PixelAt(x, y);
        reader.UnlockPixels();
        return c;
    };
    // Rows of the window above (0..30) and below (70..100) the pane stay as the first paint left
    // them: transparent black.
    auto outsideIsUntouched = [&] {
        for (int y : {0, 10, 25, 29, 70, 75, 90, 99})
            for (int x : {0, 5, 20, 50, 95})
                if (pixel(x, y) != kNothing) return ::testing::AssertionFailure() << x << ", " << y;
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(outsideIsUntouched());
    EXPECT_EQ(pixel(50, 45), kGreen);  // "top" at pane y 0.5..2.5, window y 35..55

    // Scrolled to the end, "top" lies above the pane and "low" inside it.
    for (float y : {8.0f, 3.0f, 0.0f}) {
        pane->ScrollTo(0, y);
        window.InvalidateAll();
        window.Paint();
        EXPECT_TRUE(outsideIsUntouched()) << "scrolled to " << y;
    }
    pane->ScrollTo(0, 8);
    window.InvalidateAll();
    window.Paint();
    EXPECT_EQ(pixel(50, 45), kBlue);  // "low" at pane y 9..11 of 8..12: window y 40..60
    EXPECT_EQ(pixel(50, 33), (DColor{255, 255, 255, 255}));
}

TEST(ViewRender, ShowCountsAndTreeRules) {
    DView parent("parent", {0, 0, 10, 10});
    auto* child = new DView("child", {1, 1, 2, 2});
    parent.AddView(child);
    EXPECT_TRUE(child->IsShown());
    child->Hide();
    parent.Hide();
    parent.Show();
    EXPECT_FALSE(child->IsShown());
    child->Show();
    EXPECT_TRUE(child->IsShown());

    DView other("other", {0, 0, 5, 5});
    EXPECT_THROW(other.AddView(child), DException);
    EXPECT_EQ(child->ParentView(), &parent);
    EXPECT_TRUE(other.Subviews().empty());
    EXPECT_EQ(parent.Subviews().size(), 1u);
}

TEST(ViewRender, TouchingFrameIsWalkedWithAnEmptyPart) {
    DWindow window("touch", {0, 0, 100, 100});
    auto* view = new ProbeView("edge", {10, 0, 5, 5});
    window.AddView(view);
    window.Open();
    window.Paint();
    const int before = view->draws;
    view->Invalidate();
    DView::DrawTree(view, {0, 0, 10, 10});  // touches the view's left edge only
    EXPECT_EQ(view->draws, before + 1);
    view->Invalidate();
    DView::DrawTree(view, {0, 0, 9.5f, 10});  // apart
    EXPECT_EQ(view->draws, before + 1);
}

TEST(ViewRender, ANewSizeRedrawsEveryViewIntoTheNewBuffer) {
    // Both ways a size arrives: set by the program, and noticed from the platform window (of a
    // window the user can resize).
    for (const bool noticed : {false, true}) {
        Scene s(noticed);
        s.window.RootView()->paintsBackground = true;
        s.window.RootView()->backgroundColor = kGreen;
        s.window.RootView()->Invalidate();
        s.window.Paint();
        if (noticed) {
            s.window.Handle(SizeNotice(300, 150));
        } else {
            s.window.SetClientSize(300, 150);
        }
        s.window.Paint();
        const DBitmap& buffer = s.window.BackBuffer();
        ASSERT_EQ(buffer.Width(), 300) << noticed;
        EXPECT_EQ(s.window.RootView()->Frame(), (DRect{0, 0, 30, 15})) << noticed;
        EXPECT_EQ(PixelOf(buffer, 290, 140), kGreen) << noticed;  // the new area
        EXPECT_EQ(PixelOf(buffer, 10, 5), kGreen) << noticed;     // the old area, drawn again
        EXPECT_EQ(PixelOf(buffer, 45, 35), kBlue) << noticed;     // the child, drawn again
    }
}

TEST(ViewRender, AStaleSizeNoticeLeavesAWindowThatIsNotResizableAtItsSize) {
    // The display's 1 x 1 pixels of a window it has not sized yet, reported after the program
    // set the size: a window the user can resize takes them, any other keeps its size and views.
    for (const bool resizable : {false, true}) {
        Scene s(resizable);
        s.window.RootView()->paintsBackground = true;
        s.window.RootView()->backgroundColor = kGreen;
        s.window.SetClientSize(300, 150);
        s.window.Paint();
        s.window.Handle(SizeNotice(1, 1));
        s.window.Paint();
        const DRect frame = s.window.Frame();
        if (resizable) {
            EXPECT_EQ(frame.width, 1.0f);
            EXPECT_EQ(s.window.BackBuffer().Width(), 1);
            continue;
        }
        EXPECT_EQ(frame.width, 300.0f);
        EXPECT_EQ(frame.height, 150.0f);
        EXPECT_EQ(s.window.RootView()->Frame(), (DRect{0, 0, 30, 15}));
        ASSERT_EQ(s.window.BackBuffer().Width(), 300);
        EXPECT_EQ(PixelOf(s.window.BackBuffer(), 290, 140), kGreen);
        // The display then reports the size asked for again: taken as any size notice.
        s.window.Handle(SizeNotice(300, 150));
        EXPECT_EQ(s.window.Frame(), (DRect{0, 0, 300, 150}));
    }
}

TEST(ViewRender, AWindowManagerThatInsistsOnASizeGetsItAfterAFewRequests) {
    Scene s;
    s.window.SetClientSize(300, 150);
    int notices = 0;
    while (notices < 20 && s.window.Frame().width != 250) {
        s.window.Handle(SizeNotice(250, 120));
        ++notices;
    }
    EXPECT_GT(notices, 1) << "the first notice is refused";
    EXPECT_EQ(s.window.Frame(), (DRect{0, 0, 250, 120})) << "never a request without end";
    EXPECT_EQ(s.window.RootView()->Frame(), (DRect{0, 0, 25, 12}));
    // A size the program sets afterwards is held again.
    s.window.SetClientSize(300, 150);
    s.window.Handle(SizeNotice(250, 120));
    EXPECT_EQ(s.window.Frame().width, 300.0f);
}
