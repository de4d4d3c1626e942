// Resizing through the view tree on a headless window: a resized parent moves or stretches the
// children that follow its edges, a view resized by its owner keeps its new margins, and the
// single-side setters leave the children alone.

#include <gtest/gtest.h>

#include "ui/framework/tests/FrameworkTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

class ResizeProbe : public ProbeView {
public:
    using ProbeView::ProbeView;
    void Resized() override {
        ++resized;
        if (watched) watchedAtResized = watched->Frame();
    }
    int resized = 0;
    const DView* watched = nullptr;
    DRect watchedAtResized{};
};

// A 40 x 20 unit parent on a window at scale 10; its child starts at (5, 5, 10, 5), so its
// margins are left 5, right 25, top 5 and bottom 10.
struct ResizeDesk {
    DWindow window{"resizedesk", {0, 0, 600, 400}};
    ResizeProbe* parent = new ResizeProbe("parent", {0, 0, 40, 20});
    ResizeProbe* child = new ResizeProbe("child", {5, 5, 10, 5});
    explicit ResizeDesk(uint32_t flags) {
        window.SetScale({10, 10});
        child->autoresize = flags;
        parent->AddView(child);
        window.AddView(parent);
        window.Open();
    }
};

constexpr uint32_t kResizeStretchW = DView::kStretchWidth | DView::kFollowHorizontally;
constexpr uint32_t kResizeStretchH = DView::kStretchHeight | DView::kFollowVertically;

TEST(ViewResize, ChildrenFollowTheParentsEdgesByTheirFlags) {
    struct Case {
        const char* what;
        uint32_t flags;
        DRect after;  // the child's frame once the parent is 60 x 30
    };
    const Case cases[] = {
        {"no flags", 0, {5, 5, 10, 5}},
        {"stretch width", kResizeStretchW, {5, 5, 30, 5}},
        {"keep the right margin", DView::kFollowHorizontally, {25, 5, 10, 5}},
        {"stretch height", kResizeStretchH, {5, 5, 10, 15}},
        {"keep the bottom margin", DView::kFollowVertically, {5, 15, 10, 5}},
        {"keep both margins",
         DView::kFollowHorizontally | DView::kFollowVertically,
         {25, 15, 10, 5}},
        {"stretch both", kResizeStretchW | kResizeStretchH, {5, 5, 30, 15}},
        // Flag 1 alone does nothing: the axis is followed only with flag 2.
        {"stretch without follow", DView::kStretchWidth, {5, 5, 10, 5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ResizeDesk desk(k.flags);
        desk.parent->Resize(60, 30);
        EXPECT_EQ(desk.child->Frame(), k.after);
    }
}

TEST(ViewResize, AViewResizedByItsOwnerKeepsItsNewMargins) {
    ResizeDesk desk(kResizeStretchW);
    // The owner widens the child by 10: its right margin is now 15, not the 25 it had.
    desk.child->Resize(20, 5);
    desk.parent->Resize(60, 20);
    EXPECT_EQ(desk.child->Frame(), (DRect{5, 5, 40, 5}));
}

TEST(ViewResize, ResizedRunsAfterTheChildrenHaveTheNewFrame) {
    ResizeDesk desk(kResizeStretchW);
    desk.parent->watched = desk.child;
    desk.parent->Resize(60, 20);
    EXPECT_EQ(desk.parent->resized, 1);
    EXPECT_EQ(desk.parent->watchedAtResized, (DRect{5, 5, 30, 5}));
    EXPECT_EQ(desk.child->resized, 1);
}

TEST(ViewResize, OneSideSettersLeaveTheChildrenAlone) {
    ResizeDesk desk(kResizeStretchW | kResizeStretchH);
    desk.parent->SetWidth(60);
    desk.parent->SetHeight(30);
    EXPECT_EQ(desk.parent->Frame(), (DRect{0, 0, 60, 30}));
    EXPECT_EQ(desk.parent->Bounds(), (DRect{0, 0, 60, 30}));
    EXPECT_EQ(desk.child->Frame(), (DRect{5, 5, 10, 5}));
    EXPECT_EQ(desk.parent->resized, 0);
}

}  // namespace
