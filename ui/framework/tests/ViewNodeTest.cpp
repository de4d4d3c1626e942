// Views observing nodes: through an alias that is re-pointed, and the scroll notices that move a
// view's content; on a headless window driven on the test's thread, where posts land at once.

#include <gtest/gtest.h>

#include "ui/framework/tests/FrameworkTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// The alias contract: its state names the node it stands for under its own path, and pointing it
// elsewhere sends that state to its observers as a value notice.
class ViewNodeAlias : public DNode {
public:
    ViewNodeAlias(const DString& name, DNode* target) : DNode(name, "DAliasNode"), mNamed(target) {}
    void StoreState(DMessage& message) const override { message.AddNode(Path(), mNamed); }
    void Point(DNode* node) {
        mNamed = node;
        auto notice = DMessage::Make(kValueMessage);
        StoreState(*notice);
        SendToTargets(notice);
    }

private:
    DNode* mNamed;
};

class NoticeView : public ProbeView {
public:
    using ProbeView::ProbeView;
    void Notify(DMessagePtr message) override {
        float value = 0;
        message->FindFloat("value", value);
        notices.push_back(value);
    }
    void TargetChanged() override { ++targetChanges; }
    std::vector<float> notices;
    int targetChanges = 0;
};

DMessagePtr ValueNotice(float value) {
    auto notice = DMessage::Make(kValueMessage);
    notice->AddFloat("value", value);
    return notice;
}

// Nodes that the window's view observes, all under one parent node. They outlive the window
// (members go last first), as the nodes a program's views observe outlive its windows.
struct ViewNodeSet {
    DNode nodes{"nodes"};
    DNode* first = new DNode("first");
    DNode* second = new DNode("second");
    ViewNodeAlias* alias = new ViewNodeAlias("current", first);
    ViewNodeSet() {
        nodes.AddChild(first);
        nodes.AddChild(second);
        nodes.AddChild(alias);
    }
    ~ViewNodeSet() {
        for (DNode* node : {static_cast<DNode*>(alias), second, first}) {
            nodes.RemoveChild(node);
            delete node;
        }
    }
};

struct ViewNodeBench : ViewNodeSet {
    DWindow window{"observer", {0, 0, 200, 200}};
    NoticeView* view = new NoticeView("view", {0, 0, 5, 5});
    ViewNodeBench() {
        window.AddView(view);
        window.Open();
    }
};

}  // namespace

TEST(ViewNode, AnAliasIsFollowedToItsNodeAndWhereverItIsPointed) {
    ViewNodeBench b;
    b.view->Watch(b.alias);
    EXPECT_EQ(b.view->Target(), b.first);
    EXPECT_EQ(b.view->TargetAlias(), b.alias);
    b.first->SendToTargets(ValueNotice(1));
    EXPECT_EQ(b.view->notices, std::vector<float>{1});

    // Pointing the alias elsewhere moves the view; the old node no longer reaches it.
    b.alias->Point(b.second);
    EXPECT_EQ(b.view->Target(), b.second);
    b.first->SendToTargets(ValueNotice(2));
    b.second->SendToTargets(ValueNotice(3));
    EXPECT_EQ(b.view->notices, (std::vector<float>{1, 3}));
    EXPECT_EQ(b.view->targetChanges, 2);

    // A watch message names a plain node: the alias is left behind only for notices it sends.
    auto watch = DMessage::Make(kWatchTargetMessage);
    watch->AddNode("target", b.first);
    b.view->Handle(watch);
    EXPECT_EQ(b.view->Target(), b.first);
    // A scroll node's size notice has no target and changes nothing.
    b.view->Handle(DMessage::Make(kScrollSizeMessage));
    EXPECT_EQ(b.view->Target(), b.first);
}

TEST(ViewNode, AViewGoingFirstLeavesNoObserverBehind) {
    ViewNodeBench b;
    b.view->Watch(b.alias);
    b.window.RootView()->RemoveView(b.view);
    delete b.view;
    // Both the alias and the node it named would post to a deleted view (the sanitiser build
    // shows it); nothing is left to reach.
    EXPECT_TRUE(b.alias->Targets().empty());
    EXPECT_TRUE(b.first->Targets().empty());
    b.alias->Point(b.second);
}

TEST(ViewNode, ScrollPositionNoticesMoveTheContentAndRedrawIt) {
    const DColor kMark{250, 40, 40, 255}, kPaper{255, 255, 255, 255};
    DWindow window("scroller", {0, 0, 100, 100});
    auto* pane = new ProbeView("pane", {0, 0, 10, 10}, kPaper);
    pane->SetObserving(true, true);
    pane->SetBounds({0, 0, 30, 50});
    pane->AddView(new ProbeView("mark", {20, 40, 2, 2}, kMark));
    window.AddView(pane);
    window.Open();
    window.Paint();

    const DString scrollers = pane->Path();
    const struct {
        const char* item;
        float position;
        DRect bounds;
    } cases[] = {
        {".horizontalscroller.position", 0.5f, {10, 0, 30, 50}},
        {".verticalscroller.position", 1.0f, {10, 40, 30, 50}},
        {".horizontalscroller.position", 1.0f, {20, 40, 30, 50}},
        {".nothing.position", 0.0f, {20, 40, 30, 50}},
    };
    for (const auto& c : cases) {
        auto notice = DMessage::Make(kScrollPositionMessage);
        notice->AddFloat(scrollers + c.item, c.position);
        notice->AddFloat(scrollers + ".horizontalscroller.size", 0.3f);
        pane->Handle(notice);
        EXPECT_EQ(pane->Bounds(), c.bounds) << c.item << " " << c.position;
    }
    // Another view's scroller is not this one's.
    auto other = DMessage::Make(kScrollPositionMessage);
    other->AddFloat(".elsewhere.horizontalscroller.position", 0.0f);
    EXPECT_FALSE(pane->FollowScroller(*other));

    // The move redrew the pane (its frame's place with the content's size): the mark at content
    // (20, 40) now shows at its top-left.
    EXPECT_EQ(window.Damage(), (DRect{0, 0, 30, 50}));
    window.Paint();
    DBitmap reader;
    reader.ShareFrom(window.BackBuffer());
    reader.LockPixels();
    EXPECT_EQ(reader.PixelAt(1, 1), kMark);
    EXPECT_EQ(reader.PixelAt(3, 3), kPaper);
}
