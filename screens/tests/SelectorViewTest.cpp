// The selector views: pages chosen by the "SelectedView" node, the current riff followed through
// the riff switcher's alias, the riffs a backing selector refuses, and the effect layer that a
// backing selector hands its linked effect selector.

#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "core/DAliasNode.h"
#include "screens/DSelectorView.h"
#include "screens/tests/ScreenRig.h"

using namespace quillfen;
using namespace quillfen::screens_test;
using quillfen::testing::ProbeView;

namespace {

// ".app.lb.rs.currentriffalias" over two riffs and the tape riff, all below ".app.lb".
struct RiffDesk {
    ScreenDesk desk;
    ScratchDir dir{"selector"};
    DLooper worker{"worker"};
    DNode lb{"lb"};
    DNode rs{"rs"};
    DAliasNode alias{"currentriffalias", nullptr};
    DRiffBay* riff1;
    DRiffBay* riff2;
    DRiffBay* tape;
    RiffDesk() {
        desk.app.AddChild(&lb);
        lb.AddChild(&rs);
        rs.AddChild(&alias);
        const DString folder(dir.path.string() + "/");
        riff1 = new DRiffBay("riff1", &worker, folder, folder, nullptr, 2, false, false);
        riff2 = new DRiffBay("riff2", &worker, folder, folder, nullptr, 2, false, false);
        tape = new DRiffBay("TAPERIFF", &worker, folder, folder, nullptr, 2, true, false);
        for (DRiffBay* riff : {riff1, riff2, tape}) lb.AddChild(riff);
        alias.SetTarget(riff1);
    }
    ~RiffDesk() {
        // The views go before the riffs they watch.
        const std::vector<DView*> views = desk.window.RootView()->Subviews();
        for (DView* view : views) {
            desk.window.RootView()->RemoveView(view);
            delete view;
        }
        alias.SetTarget(nullptr);
        for (DRiffBay* riff : {riff1, riff2, tape}) {
            lb.RemoveChild(riff);
            delete riff;
        }
        rs.RemoveChild(&alias);
        lb.RemoveChild(&rs);
        desk.app.RemoveChild(&lb);
    }
    DNode* Node(DNode* from, const char* path) {
        DNode* found = nullptr;
        return from->FindNode(path, found) ? found : nullptr;
    }
};

// A selector with three pages.
template <class Selector>
Selector* MakeSelector(const DString& name, const DString& nodePath = DString()) {
    auto* selector = new Selector(name, {0, 0, 40, 20}, nodePath);
    for (const char* page : {"drummerpanel", "metronomepanel", "notes"})
        selector->AddChoiceView(new ProbeView(page, {0, 0, 40, 20}));
    return selector;
}

// Pretends a connected collaboration in which riff2 was made by someone else.
class CollaborationSelector : public DBackupSelectorView {
public:
    using DBackupSelectorView::DBackupSelectorView;
    DRiffBay* others = nullptr;

protected:
    bool IsOtherMusiciansRiff(DRiffBay* riff) override { return riff == others; }
};

}  // namespace

TEST(SelectorView, ThePageNamedByTheChoiceNodeIsShownAndWatchesTheTarget) {
    RiffDesk d;
    auto* selector = MakeSelector<DSelectorView>("selector");
    d.desk.window.AddView(selector);
    const auto& pages = selector->ChoiceViews();
    DStringList choices;
    EXPECT_EQ(selector->ChoiceNode().Choices(choices),
              (DStringList{"drummerpanel", "metronomepanel", "notes"}));
    EXPECT_EQ(selector->ChoiceNode().Path(), selector->Path() + ".SelectedView");
    EXPECT_EQ(selector->ShownView(), pages[0]);
    EXPECT_TRUE(pages[0]->IsShown());
    EXPECT_FALSE(pages[1]->IsShown());
    selector->SelectIndex(0);
    selector->SetTarget(d.riff1);
    EXPECT_EQ(selector->Target(), d.riff1);
    EXPECT_EQ(pages[0]->Target(), d.riff1);
    EXPECT_EQ(pages[1]->Target(), nullptr);

    selector->SelectIndex(1);
    EXPECT_EQ(selector->ShownView(), pages[1]);
    EXPECT_FALSE(pages[0]->IsShown());
    EXPECT_TRUE(pages[1]->IsShown());
    EXPECT_EQ(pages[1]->Target(), d.riff1);

    // A name without a page, and the shown page's own name, change nothing.
    for (const char* name : {"nosuchpanel", "metronomepanel"}) {
        selector->ChoiceNode().SetValue(name);
        EXPECT_EQ(selector->ShownView(), pages[1]) << name;
        EXPECT_TRUE(pages[1]->IsShown());
        EXPECT_FALSE(pages[0]->IsShown());
    }

    // A node path turns the given node into one further along; null stops every watcher.
    auto* fx = MakeSelector<DSelectorView>("fx", "rifffx");
    d.desk.window.AddView(fx);
    fx->SetTarget(d.riff1);
    EXPECT_EQ(fx->Target(), d.Node(d.riff1, "rifffx"));
    fx->SelectIndex(0);
    fx->SetTarget(nullptr);
    EXPECT_EQ(fx->Target(), nullptr);
    EXPECT_EQ(fx->ShownView()->Target(), nullptr);
}

TEST(SelectorView, CurrentRiffSelectorFollowsTheAliasExceptForTheTapeRiff) {
    RiffDesk d;
    auto* backing = MakeSelector<DCurrentRiffSelectorView>("BackupView");
    auto* effects = MakeSelector<DCurrentRiffSelectorView>("EffectView");
    for (DSelectorView* s :
         {static_cast<DSelectorView*>(backing), static_cast<DSelectorView*>(effects)}) {
        s->SelectIndex(0);
        d.desk.window.AddView(s);  // attaching finds the alias and takes the current riff at once
    }
    EXPECT_EQ(backing->Target(), d.riff1);
    EXPECT_EQ(backing->ShownView()->Target(), d.riff1);

    d.alias.SetTarget(d.riff2);
    EXPECT_EQ(backing->Target(), d.riff2);
    EXPECT_EQ(effects->Target(), d.riff2);

    // The tape riff is nobody's to change from the backing panels; its effects still follow.
    d.alias.SetTarget(d.tape);
    EXPECT_EQ(backing->Target(), nullptr);
    EXPECT_EQ(backing->ShownView()->Target(), nullptr);
    EXPECT_EQ(effects->Target(), d.tape);

    // An alias pointed at something that is no riff reports no riff.
    d.alias.SetTarget(&d.rs);
    EXPECT_EQ(backing->Target(), nullptr);
    EXPECT_EQ(effects->Target(), nullptr);
}

TEST(SelectorView, BackupSelectorPointsItsEffectSelectorAtTheShownInstrumentsLayer) {
    RiffDesk d;
    auto* backing = MakeSelector<CollaborationSelector>("BackupView");
    auto* fx = MakeSelector<DSelectorView>("BackupFxView");
    backing->SetFxSelector(fx);
    backing->SelectIndex(0);
    d.desk.window.AddView(backing);
    EXPECT_EQ(fx->Target(), d.Node(d.riff1, "drumbayfx"));
    EXPECT_NE(fx->Target(), nullptr);

    backing->SelectIndex(1);
    EXPECT_EQ(fx->Target(), d.Node(d.riff1, "metronomefx"));
    // A page without an instrument leaves the effect selector where it was.
    backing->SelectIndex(2);
    EXPECT_EQ(fx->Target(), d.Node(d.riff1, "metronomefx"));
    backing->SelectIndex(1);

    d.alias.SetTarget(d.riff2);
    EXPECT_EQ(fx->Target(), d.Node(d.riff2, "metronomefx"));

    // Another musician's riff during a collaboration, like the tape riff, leaves both without
    // a target.
    backing->others = d.riff1;
    d.alias.SetTarget(d.riff1);
    EXPECT_EQ(backing->Target(), nullptr);
    EXPECT_EQ(fx->Target(), nullptr);
    d.alias.SetTarget(d.tape);
    EXPECT_EQ(fx->Target(), nullptr);
    d.alias.SetTarget(d.riff2);
    EXPECT_EQ(fx->Target(), d.Node(d.riff2, "metronomefx"));

    EXPECT_EQ(DBackupSelectorView::EffectLayerOf("fourrexpanel"), "fourrexfx");
    EXPECT_EQ(DBackupSelectorView::EffectLayerOf("rewirepanel"), "rewirefx");
    EXPECT_EQ(DBackupSelectorView::EffectLayerOf("notes"), "");
}
