#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/DLooper.h"
#include "core/DNode.h"

using namespace quillfen;

namespace {

// Counts what reaches a node.
class Recorder : public DNode {
public:
    using DNode::DNode;
    std::vector<DMessagePtr> notices;
    std::vector<DNode*> gone;
    std::vector<DString> commands;
    void Notify(DMessagePtr m) override { notices.push_back(m); }
    void SourceRemoved(DNode* s) override { gone.push_back(s); }
    void CommandReceived(const DString& c, DMessagePtr) override { commands.push_back(c); }
};

// app / lb / rs / deep, with a second child "other" under app.
struct Tree {
    DNode app{"app"}, lb{"lb"}, rs{"rs"}, deep{"deep"}, other{"other"};
    Tree() {
        app.AddChild(&lb);
        lb.AddChild(&rs);
        rs.AddChild(&deep);
        app.AddChild(&other);
    }
};

}  // namespace

TEST(DNode, PathsFollowTheTree) {
    Tree t;
    EXPECT_EQ(t.deep.Path(), ".app.lb.rs.deep");
    t.lb.SetName("bay");
    EXPECT_EQ(t.deep.Path(), ".app.bay.rs.deep");
    t.app.RemoveChild(&t.lb);
    EXPECT_EQ(t.lb.Path(), ".bay");
    EXPECT_EQ(t.deep.Path(), ".bay.rs.deep");
    EXPECT_EQ(t.lb.Parent(), nullptr);
    t.other.AddChild(&t.lb);  // moving keeps one parent
    EXPECT_EQ(t.deep.Path(), ".app.other.bay.rs.deep");
    EXPECT_EQ(t.app.CountChildren(), 1u);
}

TEST(DNode, PathResolution) {
    Tree t;
    struct Case {
        DNode* from;
        const char* path;
        DNode* expected;
    };
    const Case cases[] = {
        {&t.deep, ".app.lb", &t.lb},
        {&t.app, "lb", &t.lb},
        {&t.app, ".", &t.app},
        {&t.rs, "", &t.rs},
        {&t.deep, "~", &t.rs},
        {&t.deep, "~.x.y", &t.rs},
        {&t.deep, "~app.other", &t.other},
        {&t.deep, "~lb.rs", &t.rs},
        {&t.lb, "lb.rs.deep", &t.deep},
        {&t.lb, "rs", &t.rs},
        {&t.other, ".lb.rs", &t.rs},
        {&t.app, "app", &t.app},
        {&t.app, "nothing", nullptr},
        {&t.app, "~", nullptr},
        {&t.lb, "rs.missing", nullptr},
        {&t.deep, "~nowhere", nullptr},
    };
    for (const Case& c : cases) {
        DNode* found = reinterpret_cast<DNode*>(1);
        bool ok = c.from->FindNode(c.path, found);
        EXPECT_EQ(ok, c.expected != nullptr) << c.from->Path() << " " << c.path;
        EXPECT_EQ(found, c.expected) << c.from->Path() << " " << c.path;
    }
}

TEST(DNode, TargetsAreUniqueAndCondemnTellsObservers) {
    DNode source("source");
    Recorder observer("observer");
    source.AddTarget(&observer);
    source.AddTarget(&observer);
    EXPECT_EQ(source.Targets().size(), 1u);
    EXPECT_EQ(observer.Sources().size(), 1u);
    source.Condemn(true);
    ASSERT_EQ(observer.gone.size(), 1u);  // no looper runs: told at once
    EXPECT_EQ(observer.gone[0], &source);
    EXPECT_TRUE(source.Targets().empty());
    EXPECT_TRUE(observer.Sources().empty());
    source.AddTarget(&observer);
    EXPECT_TRUE(source.Targets().empty());  // a condemned node takes no targets
    auto m = DMessage::Make(kValueMessage);
    source.Handle(m);  // and handles nothing
}

TEST(DNode, DeletingANodeLeavesNoPointerBehind) {
    DNode parent("parent");
    Recorder observer("observer");
    {
        DNode child("child");
        parent.AddChild(&child);
        child.AddTarget(&observer);
    }
    EXPECT_EQ(parent.CountChildren(), 0u);
    EXPECT_TRUE(observer.Sources().empty());
}

TEST(DNode, HandleRoutesFrameworkCodes) {
    DLooper looper("looper");
    Recorder node("node"), button("button");
    looper.AddChild(&node);
    looper.AddChild(&button);
    auto command = DMessage::Make(kCommandMessage);
    command->AddString("CommandValue", "newriff");
    command->AddNode("CommandButton", &button);
    node.PostMessage(&node, command);  // the looper is not running: handled at once
    ASSERT_EQ(node.commands.size(), 1u);
    EXPECT_EQ(node.commands[0], "newriff");
    ASSERT_EQ(button.commands.size(), 1u);
    EXPECT_EQ(button.commands[0], "ack");
    node.PostMessage(&node, kCommandMessage);  // without "CommandValue": nothing
    EXPECT_EQ(node.commands.size(), 1u);
    auto value = DMessage::Make(kValueMessage);
    node.Handle(value);
    EXPECT_EQ(node.notices.size(), 1u);
    looper.RemoveChild(&node);
    looper.RemoveChild(&button);
}

// A subtree built away from any looper takes the looper and its lock, to its deepest node, once
// it joins a looper's tree; moving it to another looper's tree or taking it out follows through
// the whole subtree, and a looper inside it keeps its own.
TEST(DNode, ASubtreeTakesTheLooperOfTheTreeItJoins) {
    Tree t;
    DLooper inner("inner");
    DNode innerChild("innerchild");
    inner.AddChild(&innerChild);
    t.deep.AddChild(&inner);
    for (DNode* node : {&t.app, &t.lb, &t.rs, &t.deep, &t.other}) {
        EXPECT_EQ(node->Looper(), nullptr) << node->Path().CStr();
        EXPECT_EQ(node->GetLock(), nullptr) << node->Path().CStr();
    }
    DLooper first("first"), second("second");
    for (DLooper* looper : {&first, &second}) {
        looper->AddChild(&t.app);  // a move: out of the first looper's tree, into the second's
        for (DNode* node : {&t.app, &t.lb, &t.rs, &t.deep, &t.other}) {
            EXPECT_EQ(node->Looper(), looper) << node->Path().CStr();
            EXPECT_EQ(node->GetLock(), looper->GetLock()) << node->Path().CStr();
        }
        EXPECT_EQ(inner.Looper(), &inner);
        EXPECT_EQ(innerChild.Looper(), &inner);
    }
    second.RemoveChild(&t.app);
    for (DNode* node : {&t.app, &t.lb, &t.rs, &t.deep, &t.other}) {
        EXPECT_EQ(node->Looper(), nullptr) << node->Path().CStr();
        EXPECT_EQ(node->GetLock(), nullptr) << node->Path().CStr();
    }
    EXPECT_EQ(innerChild.Looper(), &inner);
    t.deep.RemoveChild(&inner);
    inner.RemoveChild(&innerChild);
}

TEST(DNode, NodeAddedNoticeOnlyUnderALooper) {
    DNode plain("plain");
    Recorder watcher("watcher");
    plain.AddTarget(&watcher);
    DNode child("child");
    plain.AddChild(&child);
    EXPECT_TRUE(watcher.notices.empty());

    DLooper looper("looper");
    DNode parent("parent");
    looper.AddChild(&parent);
    Recorder top("top");
    looper.AddTarget(&top);
    parent.AddTarget(&watcher);
    DNode added("added");
    parent.AddChild(&added);
    ASSERT_EQ(watcher.notices.size(), 1u);
    ASSERT_EQ(top.notices.size(), 1u);  // ancestors announce it too
    DNode* node = nullptr;
    EXPECT_TRUE(top.notices[0]->FindNode("NodeAdded", node));
    EXPECT_EQ(node, &added);
    EXPECT_EQ(added.Looper(), &looper);
    parent.RemoveChild(&added);
    EXPECT_EQ(added.Looper(), nullptr);
    looper.RemoveChild(&parent);
}

TEST(DNode, CloneCopiesChildrenButNoLinks) {
    DNode root("root");
    DNode child("child");
    root.AddChild(&child);
    DNode observer("observer");
    root.AddTarget(&observer);
    std::unique_ptr<DNode> copy(root.Clone());
    EXPECT_EQ(copy->Path(), ".root");
    ASSERT_EQ(copy->CountChildren(), 1u);
    std::unique_ptr<DNode> childCopy(copy->ChildAt(0));
    EXPECT_EQ(childCopy->Path(), ".root.child");
    EXPECT_TRUE(copy->Targets().empty());
    copy->RemoveChild(childCopy.get());
}

// A notice goes only to nodes that are targets when it reaches them: a target that an earlier
// target's handler removes, or deletes, gets nothing, and nothing of it is touched.
TEST(DNode, ATargetRemovedOrDeletedDuringANoticeIsNotReached) {
    // Never run: posts to its nodes are handled at once, on the sender's thread.
    DLooper app("app");
    DNode source("source");
    app.AddChild(&source);

    struct Remover : Recorder {
        using Recorder::Recorder;
        std::function<void()> onNotice;
        void Notify(DMessagePtr m) override {
            Recorder::Notify(m);
            if (onNotice) onNotice();
        }
    };
    Remover first("first");
    Recorder removed("removed");
    app.AddChild(&first);
    app.AddChild(&removed);
    source.AddTarget(&first);
    source.AddTarget(&removed);
    first.onNotice = [&] { source.RemoveTarget(&removed); };
    source.SendToTargets(DMessage::Make(kValueMessage));
    EXPECT_EQ(first.notices.size(), 1u);
    EXPECT_TRUE(removed.notices.empty());

    auto* doomed = new Recorder("doomed");
    app.AddChild(doomed);
    source.AddTarget(doomed);
    first.onNotice = [&] { delete doomed; };
    source.SendToTargets(DMessage::Make(kValueMessage));
    EXPECT_EQ(first.notices.size(), 2u);
    first.onNotice = nullptr;
    app.RemoveChild(&first);
    app.RemoveChild(&removed);
    app.RemoveChild(&source);
}
