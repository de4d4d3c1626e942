/*
 * Exercises nodes that hold a value and tell their targets when it changes, together with the
 * control node, its notice pool, and storing and restoring values by path. Apart from the last two
 * tests, each one hangs its nodes under a looper that has no thread, so a notice reaches the
 * observer before the call that caused it returns. The nodes are locals, so the tests take them
 * out of the tree before they end. The last two tests build the self-test tree and run a real
 * application loop.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "core/DApplication.h"
#include "core/DControlNode.h"
#include "core/DFloatNode.h"
#include "core/DIntNode.h"
#include "core/DLooper.h"
#include "core/DStringNode.h"
#include "core/DThread.h"

using namespace quillfen;

namespace {

class Observer : public DNode {
public:
    using DNode::DNode;
    // Shared pointers keep the notices alive, so a test can still look into them after they have
    // been handled.
    std::vector<DMessagePtr> received;
    void Handle(DMessagePtr m) override { received.push_back(m); }
    std::vector<int32_t> Codes() const {
        std::vector<int32_t> codes;
        for (auto& m : received) codes.push_back(m->What());
        return codes;
    }
};

// A looper that is not running: notices are handled at once, on this thread.
struct Fixture : testing::Test {
    DLooper looper{"app"};
    Observer observer{"observer"};
    void SetUp() override { looper.AddChild(&observer); }
    void TearDown() override { looper.RemoveChild(&observer); }
};

using ValueNodes = Fixture;

}  // namespace

TEST_F(ValueNodes, IntNodeSendsAValueNoticeOnlyWhenTheValueChanges) {
    DIntNode node("count", 0);
    looper.AddChild(&node);
    node.SetValue(5);  // no targets: no notice
    node.AddTarget(&observer);
    // The value is already 5, so nothing is sent even though a target now listens.
    node.SetValue(5);
    EXPECT_TRUE(observer.received.empty());
    node.SetValue(6);
    ASSERT_EQ(observer.received.size(), 1u);
    const DMessage& notice = *observer.received[0];
    EXPECT_EQ(notice.What(), kValueMessage);
    // The path starts with a dot and then the looper's name, so it depends on where the node
    // hangs.
    EXPECT_EQ(notice.InlineName(), ".app.count");
    EXPECT_EQ(notice.InlineKind(), kInlineInt64);
    EXPECT_EQ(notice.InlineInt64(), 6);
    looper.RemoveChild(&node);
}

TEST_F(ValueNodes, StoreAndRestoreByPath) {
    DNode group("group");
    DIntNode i("i", 7);
    DFloatNode f("f", 0.5f);
    DStringNode s("s", "hi");
    looper.AddChild(&group);
    group.AddChild(&i);
    group.AddChild(&f);
    group.AddChild(&s);
    DMessage stored;
    group.StoreValues(stored);
    // One item for each value node; the plain group adds none of its own.
    EXPECT_EQ(stored.ItemCount(), 3u);
    EXPECT_TRUE(stored.HasItem(".app.group.f"));

    // The values are cleared so that a restore which did nothing would show.
    i.SetValue(0);
    f.SetValue(0);
    s.SetValue("");
    DMessage partial;
    partial.AddInt64(".app.group.i", 9);
    group.RestoreValues(partial);
    EXPECT_EQ(i.Value(), 9);
    EXPECT_EQ(f.Value(), 0.0f);  // nothing for its path: unchanged
    group.RestoreValues(stored);
    EXPECT_EQ(i.Value(), 7);
    EXPECT_EQ(f.Value(), 0.5f);
    EXPECT_EQ(s.Value(), "hi");

    DMessage notice(kValueMessage);  // a value notice restores as well
    notice.SetName(".app.group.s");
    notice.SetString("from notice");
    s.RestoreState(notice);
    EXPECT_EQ(s.Value(), "from notice");

    DMessage moved;
    // The given name takes the place of the group's own path, so .app.group.i is stored as
    // PRESET.i.
    group.StoreStateAs(moved, "PRESET");
    EXPECT_TRUE(moved.HasItem("PRESET.i"));
    // Taken apart from the leaves upward, before the locals are destroyed.
    group.RemoveChild(&i);
    group.RemoveChild(&f);
    group.RemoveChild(&s);
    looper.RemoveChild(&group);
}

TEST_F(ValueNodes, StringNodeClearAnnouncesOnlyARealChange) {
    DStringNode s("s", "");
    looper.AddChild(&s);
    s.AddTarget(&observer);
    s.Clear();
    EXPECT_TRUE(observer.received.empty());
    s.SetValue("x");
    s.Clear();
    // One notice for x and one for the real Clear; the Clear of the empty string before them sent
    // none.
    ASSERT_EQ(observer.received.size(), 2u);
    EXPECT_EQ(observer.received[1]->InlineKind(), kInlineString);
    EXPECT_TRUE(observer.received[1]->InlineString().empty());
    looper.RemoveChild(&s);
}

TEST_F(ValueNodes, ControlNodeAnnouncesItsEnabledState) {
    DControlNode control("gain", "DCFN", true);
    looper.AddChild(&control);
    Observer second("second");
    looper.AddChild(&second);
    control.AddTarget(&observer);
    EXPECT_EQ(observer.Codes(), (std::vector<int32_t>{kEnabledMessage}));
    control.AddTarget(&second);  // every target hears it again, the new one included
    EXPECT_EQ(observer.Codes(), (std::vector<int32_t>{kEnabledMessage, kEnabledMessage}));
    EXPECT_EQ(second.Codes(), (std::vector<int32_t>{kEnabledMessage}));

    observer.received.clear();
    control.SetDisabled(true);
    // The child already holds 1 and sends no second value notice, but the control repeats its
    // disabled message. The first call gives two codes and this one gives one.
    control.SetDisabled(true);
    // One notice of the "disabled" child (passed on), two disabled messages.
    EXPECT_EQ(observer.Codes(),
              (std::vector<int32_t>{kValueMessage, kDisabledMessage, kDisabledMessage}));
    EXPECT_EQ(observer.received[0]->InlineName(), ".app.gain.disabled");
    int64_t disabled = 0;
    // The message carries the new state as an integer item under the child's full path.
    EXPECT_TRUE(observer.received[1]->FindInt64(".app.gain.disabled", disabled));
    EXPECT_EQ(disabled, 1);
    EXPECT_TRUE(control.IsDisabled());

    // 1168 enables around the restore and disables again.
    observer.received.clear();
    control.Handle(DMessage::Make(kRestoreDisabledMessage));
    EXPECT_TRUE(control.IsDisabled());
    // The child goes from 1 to 0, the control reports enabled, the child goes back to 1, and the
    // control reports disabled.
    EXPECT_EQ(observer.Codes(), (std::vector<int32_t>{kValueMessage, kEnabledMessage, kValueMessage,
                                                      kDisabledMessage}));
    looper.RemoveChild(&second);
    looper.RemoveChild(&control);
}

// A control disabled while its subtree is still being built (no looper to carry a notice) keeps
// the state, and tells it to whoever watches once the subtree is in place.
TEST_F(ValueNodes, ControlNodeDisabledBeforeItsSubtreeIsAttachedTellsItLater) {
    DNode bay("bay");
    DControlNode control("gain", "DCFN", true);
    bay.AddChild(&control);
    // The target is already there when the control is disabled, so there is somebody to tell but
    // no looper to carry the notice.
    control.AddTarget(&bay);
    control.SetDisabled(true);
    EXPECT_TRUE(control.IsDisabled());
    looper.AddChild(&bay);
    // Adding a target announces the current state, so exactly one disabled message arrives, under
    // the path the control has now.
    control.AddTarget(&observer);
    ASSERT_EQ(observer.Codes(), (std::vector<int32_t>{kDisabledMessage}));
    int64_t disabled = 0;
    EXPECT_TRUE(observer.received[0]->FindInt64(".app.bay.gain.disabled", disabled));
    EXPECT_EQ(disabled, 1);
    // Both targets are taken off before the control leaves the tree, so it no longer refers to
    // either of them.
    control.RemoveTarget(&observer);
    control.RemoveTarget(&bay);
    looper.RemoveChild(&bay);
    bay.RemoveChild(&control);
}

TEST_F(ValueNodes, ControlNodePoolReusesOnlyFreeNotices) {
    DControlNode control("gain", "DCFN", true);
    looper.AddChild(&control);
    DMessagePtr held = control.PooledNotice();
    EXPECT_EQ(held->InlineName(), ".app.gain");
    DMessagePtr next = control.PooledNotice();
    EXPECT_NE(held, next);
    std::vector<DMessagePtr> all{held, next};
    // Together with the first two this makes kPoolSize + 3 notices, all held at once. More are in
    // use than the pool has room for, and still no two may be the same object.
    for (size_t i = 2; i < DControlNode::kPoolSize + 3; ++i) all.push_back(control.PooledNotice());
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]);
    control.SetName("level");
    // A notice handed out after the rename carries the new path.
    EXPECT_EQ(control.PooledNotice()->InlineName(), ".app.level");
    EXPECT_EQ(held->InlineName(), ".app.gain");  // a notice in someone's hands keeps its name
    looper.RemoveChild(&control);
}

TEST_F(ValueNodes, EditEndedMarksTheTreeChangedOnlyWhenTracking) {
    struct Song : DLooper {
        using DLooper::DLooper;
        std::vector<DString> changed;
        // Records the path the tree reports as changed, so the test sees both whether a report
        // came and for which node.
        void NodeChanged(const DString& path) override { changed.push_back(path); }
    } song("song");
    DControlNode control("gain", "DCFN", false);
    song.AddChild(&control);
    control.Handle(DMessage::Make(kEditEndedMessage));
    EXPECT_TRUE(song.changed.empty());
    song.SetChangeTracking(true);
    // The flag was set on the looper and is seen from the control below it.
    EXPECT_TRUE(control.IsChangeTracking());
    control.Handle(DMessage::Make(kEditEndedMessage));
    EXPECT_EQ(song.changed, (std::vector<DString>{".song.gain"}));
    song.RemoveChild(&control);
}

TEST(DNodeSelfTest, BuildsAndDeletesItsTree) {
    // The caller owns the whole tree and has to delete its nodes one by one, as done below.
    DNode* root = DNode::NodeTest();
    DNode* inty = nullptr;
    ASSERT_TRUE(root->FindNode(".root.clone.inty", inty));
    EXPECT_EQ(static_cast<DIntNode*>(inty)->Value(), 2);
    std::vector<DNode*> all;
    std::vector<DNode*> stack{root};
    while (!stack.empty()) {
        DNode* n = stack.back();
        stack.pop_back();
        // A node is noted before its children are pushed, so each parent stands ahead of its
        // children in the list.
        all.push_back(n);
        for (DNode* c : n->Children()) stack.push_back(c);
    }
    EXPECT_EQ(all.size(), 13u);
    root->Condemn(false);
    // Walking the list backwards deletes children before their parents.
    for (auto it = all.rbegin(); it != all.rend(); ++it) delete *it;
    DNode::UnitTest();
}

TEST(DApplication, RunsItsLoopWithTheAboutNode) {
    DApplication app("app");
    DNode* about = nullptr;
    ASSERT_TRUE(app.FindNode(".app.about", about));
    EXPECT_EQ(app.About()->Value(), "Off");
    struct Counter : DNode {
        using DNode::DNode;
        // Atomic because the application's thread counts while the test reads.
        std::atomic<int> handled{0};
        void Handle(DMessagePtr) override { ++handled; }
    } w("w");
    app.AddChild(&w);
    app.Run();
    app.Post(&w, DMessage::Make(3));
    // The wait is bounded, so a message that never arrives fails the check below rather than
    // hanging the test.
    for (int i = 0; i < 2000 && w.handled.load() == 0; ++i) DThread::Sleep(1);
    EXPECT_EQ(w.handled.load(), 1);
    app.Quit(false);
    // The loop's thread must be over before w is removed, since w is declared after the
    // application and is destroyed before it.
    EXPECT_TRUE(app.WaitForThread(5000000));
    app.RemoveChild(&w);
}
