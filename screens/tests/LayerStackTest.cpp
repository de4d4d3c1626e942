// The layer stack and its layer panels: panels follow the riff's notices, a drag reorders them
// and writes the 24-entry order back to the riff, a stored order that does not fit the panels
// is rebuilt (never read past the slot table), the state text blocks the layer commands, and
// "deleteall" goes to the application only after the user said Yes.

#include "audio/riffs/DRiffBridge.h"
#include "screens/DRiffLayerPanelView.h"
#include "screens/DRiffView.h"
#include "screens/tests/SurfaceTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// The riff screen's part for the stack: a shown parent that scrolls vertically.
struct StackRig {
    SurfaceDesk desk;
    std::unique_ptr<DRiffBay> riff = desk.MakeRiff("riff1");
    DView* screen = new DView("screen", {0, 0, 80, 80});
    DRiffView* stack = nullptr;

    StackRig() {
        // As wide as the skin's layer panels (backdrop pixels at the desk's scale), as the riff
        // screen is, so a press anywhere on a panel reaches it.
        int64_t pixels = 0;
        desk.panels->RiffLayerResource()->BackdropDescription()->FindInt64("boundswidth", pixels);
        const float width = float(pixels) / desk.window.ScaleFactors().x;
        screen->Resize(width, 80);
        desk.window.AddView(screen);
        screen->SetObserving(false, true);
        stack = new DRiffView({0, 0, width, 80}, riff.get(), nullptr);
        screen->AddView(stack);
        stack->Watch(riff.get());
    }
    // The views go before the riff they watch.
    ~StackRig() {
        desk.window.RootView()->RemoveView(screen);
        delete screen;
    }
    void Loaded(int32_t slot) {
        auto m = LayerNotice(DRiffBay::kLayerLoadedNotice, *riff, slot);
        m->AddInt64("loading", 1);
        stack->Handle(m);
    }
    DRiffLayerPanelView* Panel(int32_t slot) { return stack->PanelForLayer(riff->Layer(slot)); }
    std::vector<int32_t> Stored() {
        std::vector<int32_t> order;
        riff->LayerOrder(order);
        return order;
    }
    void StoreText(const std::vector<int32_t>& entries) {
        DStringList keys, values;
        for (size_t i = 0; i < entries.size(); ++i) {
            keys.push_back(DString(long(i)));
            values.push_back(DString(long(entries[i])));
        }
        DString text;
        JoinPairLists(keys, values, text);
        // A fresh riff caches nothing shorter than its slots, so the text is what it reads.
        riff->LayerIndexesNode().SetValue(text);
    }
    // Presses a panel on its title strip (above its controls), pulls it past the slop and lets
    // go at a stack point.
    void Drag(int32_t slot, const DPoint& to) {
        DRiffLayerPanelView* panel = Panel(slot);
        const DPoint grip{panel->Frame().width - 2, 1.5f};
        desk.MouseAt(*panel, kMouseDownMessage, grip);
        desk.MouseAt(*panel, kMouseMoveMessage, {grip.x + 0.5f, grip.y + 0.5f});
        desk.MouseAt(*stack, kMouseMoveMessage, to);
        desk.MouseAt(*stack, kMouseUpMessage, to);
    }
};

std::vector<int32_t> WithEmptySlots(std::vector<int32_t> head) {
    head.resize(DRiffView::kSlots, -1);
    return head;
}

}  // namespace

TEST(LayerStack, PanelsStackInArrivalOrderAndDraggingTheLastToTheTopRewritesAll24Entries) {
    StackRig rig;
    for (int32_t slot : {0, 1, 2}) rig.Loaded(slot);
    ASSERT_EQ(rig.stack->DisplayOrder(), (std::vector<int32_t>{0, 1, 2}));
    const float h = rig.Panel(0)->Frame().height;
    ASSERT_GT(h, 1.0f);
    EXPECT_FLOAT_EQ(rig.Panel(2)->Frame().top, 2 * h);
    // Loaded layers do not write the order; the one created now would.
    EXPECT_EQ(rig.riff->LayerIndexesNode().Value().find("[[0,1,2"), 0u);

    // Into the first panel's upper half, below the strip that scrolls the stack.
    ASSERT_GT(h / 2, DRiffView::kStripHeight);
    rig.Drag(2, {5, (DRiffView::kStripHeight + h / 2) / 2});
    EXPECT_EQ(rig.stack->DisplayOrder(), (std::vector<int32_t>{2, 0, 1}));
    EXPECT_FLOAT_EQ(rig.Panel(2)->Frame().top, 0.0f);
    EXPECT_FLOAT_EQ(rig.Panel(1)->Frame().top, 2 * h);
    EXPECT_EQ(rig.Stored(), WithEmptySlots({1, 2, 0}));
    EXPECT_TRUE(rig.stack->IsFading());
    EXPECT_FALSE(rig.stack->IsDragging());
}

TEST(LayerStack, ADropOnThePanelsOwnPlaceChangesAndWritesNothingAndOneOutsideOnlyFades) {
    StackRig rig;
    for (int32_t slot : {0, 1, 2}) rig.Loaded(slot);
    rig.stack->RenumberLayers();
    const DString before = rig.riff->LayerIndexesNode().Value();
    const float h = rig.Panel(0)->Frame().height;
    // Just below its own top half, and in the lower half of the panel above it.
    for (const DPoint to : {DPoint{5, h * 1.75f}, DPoint{5, h * 0.75f}}) {
        rig.Drag(1, to);
        EXPECT_EQ(rig.stack->DisplayOrder(), (std::vector<int32_t>{0, 1, 2}));
        EXPECT_EQ(rig.riff->LayerIndexesNode().Value(), before);
    }
    rig.Drag(1, {5, rig.stack->Bounds().height + 5});
    EXPECT_EQ(rig.stack->DisplayOrder(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_TRUE(rig.stack->IsFading());
    EXPECT_EQ(rig.stack->Fade(), 100.0f);
    // The highlight fades in ten ticks and the selection goes with it.
    for (int i = 0; i < 10; ++i) rig.stack->TimerTick();
    EXPECT_FALSE(rig.stack->IsFading());
    EXPECT_EQ(rig.stack->SelectedPanel(), nullptr);
}

TEST(LayerStack, AStoredOrderIsTakenOnlyWhenItFitsThePanelsElseRebuiltInSlotOrder) {
    struct Case {
        const char* what;
        std::vector<int32_t> stored;
        std::vector<int32_t> order;  // display order that results
        bool rebuilt;
    };
    // Panels in slots 0, 2 and 5.
    const std::vector<Case> cases = {
        {"fits", WithEmptySlots({2, -1, 0, -1, -1, 1}), {2, 5, 0}, false},
        {"shorter list covering the panels", {1, -1, 2, -1, -1, 0}, {5, 0, 2}, false},
        {"-1 at a panel", WithEmptySlots({0, -1, -1, -1, -1, 1}), {0, 2, 5}, true},
        {"position at an empty slot", WithEmptySlots({0, 3, 1, -1, -1, 2}), {0, 2, 5}, true},
        {"position past the table", WithEmptySlots({0, -1, 99, -1, -1, 1}), {0, 2, 5}, true},
        {"negative position", WithEmptySlots({0, -1, -7, -1, -1, 1}), {0, 2, 5}, true},
        {"position twice", WithEmptySlots({1, -1, 1, -1, -1, 0}), {0, 2, 5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StackRig rig;
        for (int32_t slot : {0, 2, 5}) rig.Loaded(slot);
        rig.StoreText(c.stored);
        EXPECT_EQ(rig.stack->DisplayOrder(), c.order);
        if (c.rebuilt) {
            EXPECT_EQ(rig.Stored(), WithEmptySlots({0, -1, 1, -1, -1, 2}));
        }
    }
}

TEST(LayerStack, AListLongerThanTheSlotsIsCutTo24AndNeverIndexesPastThem) {
    StackRig rig;
    for (int32_t slot : {0, 1}) rig.Loaded(slot);
    // 40 entries: the 24 that matter fit; the 16 beyond would write past the slot table.
    std::vector<int32_t> stored = WithEmptySlots({1, 0});
    for (int i = 0; i < 16; ++i) stored.push_back(i);
    rig.StoreText(stored);
    EXPECT_EQ(rig.stack->DisplayOrder(), (std::vector<int32_t>{1, 0}));
    // Written back by the next change, the order has 24 entries again.
    rig.stack->RenumberLayers();
    EXPECT_EQ(rig.Stored(), WithEmptySlots({1, 0}));
}

TEST(LayerStack, ANewLayerShowsRecordingUntilReadyAndMeanwhileRefusesDeleteAndDuplicate) {
    StackRig rig;
    rig.stack->Handle(LayerNotice(DRiffBay::kLayerCreated, *rig.riff, 3));
    DRiffLayerPanelView* panel = rig.Panel(3);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->StateText(), "recording");
    EXPECT_TRUE(panel->IsStateShown());
    EXPECT_TRUE(panel->FxShowNode().IsDisabled());
    // A created layer writes the order at once.
    EXPECT_EQ(rig.Stored(), WithEmptySlots({-1, -1, -1, 0}));
    auto deleteLayer = DMessage::Make(1);
    deleteLayer->AddString("CommandValue", "deletelayer");
    panel->CommandReceived("deletelayer", deleteLayer);
    EXPECT_TRUE(rig.desk.app.Commands("deletelayer").empty());

    rig.stack->Handle(LayerNotice(DRiffBay::kLayerLoadedNotice, *rig.riff, 3));
    EXPECT_TRUE(panel->StateText().empty());
    EXPECT_FALSE(panel->FxShowNode().IsDisabled());
    panel->CommandReceived("deletelayer", deleteLayer);
    auto posted = rig.desk.app.Commands("deletelayer");
    ASSERT_EQ(posted.size(), 1u);
    DNode* target = nullptr;
    EXPECT_TRUE(posted[0]->FindNode("target", target));
    EXPECT_EQ(target, rig.riff->Layer(3));
    // The ready notice takes back the application's status text.
    bool popped = false;
    for (const DMessagePtr& m : rig.desk.app.messages) popped |= m->What() == DRiffView::kPopStatus;
    EXPECT_TRUE(popped);
}

TEST(LayerStack, AMessageStateFadesOutInThirtyFourTicksAndASecondTextWaits) {
    StackRig rig;
    rig.Loaded(0);
    DRiffLayerPanelView* panel = rig.Panel(0);
    panel->SetState("hello", false);
    panel->SetState("second", true);
    EXPECT_EQ(panel->StateText(), "hello");
    EXPECT_TRUE(panel->IsStateShown());
    int ticks = 0;
    while (!panel->StateText().empty() && ticks < 100) {
        panel->TimerTick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 34);
}

TEST(LayerStack, RemovingALayerClosesItsGapAndWritesTheOrder) {
    StackRig rig;
    for (int32_t slot : {0, 1, 2}) rig.Loaded(slot);
    rig.stack->Handle(LayerNotice(DRiffBay::kLayerDeleted, *rig.riff, 1));
    EXPECT_EQ(rig.Panel(1), nullptr);
    EXPECT_EQ(rig.stack->DisplayOrder(), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(rig.Stored(), WithEmptySlots({0, -1, 1}));
    EXPECT_FLOAT_EQ(rig.Panel(2)->Frame().top, rig.Panel(0)->Frame().height);
    // A layer without a panel changes nothing.
    rig.stack->Handle(LayerNotice(DRiffBay::kLayerDeleted, *rig.riff, 7));
    EXPECT_EQ(rig.stack->DisplayOrder(), (std::vector<int32_t>{0, 2}));
}

TEST(LayerStack, DeleteAllAsksTheUserAndReachesTheApplicationOnlyAfterYes) {
    StackRig rig;
    rig.Loaded(0);
    auto command = [] {
        auto m = DMessage::Make(1);
        m->AddString("CommandValue", "deleteall");
        return m;
    };
    rig.desk.user.QueueAnswer(kAnswerNo);
    rig.stack->CommandReceived("deleteall", command());
    ASSERT_EQ(rig.desk.user.Asked().size(), 1u);
    EXPECT_EQ(rig.desk.user.Asked()[0].caption, "Confirm Delete All");
    EXPECT_EQ(rig.desk.user.Asked()[0].kind, kDialogYesNo);
    EXPECT_TRUE(rig.desk.app.Commands("deleteall").empty());

    rig.desk.user.QueueAnswer(kAnswerYes);
    rig.stack->CommandReceived("deleteall", command());
    auto posted = rig.desk.app.Commands("deleteall");
    ASSERT_EQ(posted.size(), 1u);
    DRiffBay* target = nullptr;
    EXPECT_TRUE(posted[0]->FindRiffBay("target", target));
    EXPECT_EQ(target, rig.riff.get());

    // A hidden stack asks nothing.
    rig.stack->Hide();
    rig.stack->CommandReceived("deleteall", command());
    EXPECT_EQ(rig.desk.user.Asked().size(), 2u);
}

TEST(LayerStack, LayersAnnouncedDuringACollaborationSyncAppearAtItsEndInTheStoredOrder) {
    DRiffBridge bridge;
    bridge.SetConnected(true);
    SetTheRiffBridge(&bridge);
    {
        StackRig rig;
        rig.desk.app.AddChild(&bridge);
        auto sync = [&](const char* what) {
            auto m = DMessage::Make(9);
            m->AddString(bridge.Path(), what);
            rig.stack->Notify(m);
        };
        sync("begin_sync");
        EXPECT_TRUE(rig.stack->IsSuspended());
        for (int32_t slot : {0, 1, 2}) rig.Loaded(slot);
        rig.stack->Handle(LayerNotice(DRiffBay::kLayerCreated, *rig.riff, 3));
        EXPECT_TRUE(rig.stack->DisplayOrder().empty());
        // The order the collaboration brought, stored meanwhile.
        rig.StoreText(WithEmptySlots({3, 0, 2, 1}));
        EXPECT_TRUE(rig.stack->DisplayOrder().empty());
        sync("end_sync");
        EXPECT_FALSE(rig.stack->IsSuspended());
        EXPECT_EQ(rig.stack->DisplayOrder(), (std::vector<int32_t>{1, 3, 2, 0}));
        // The deferred layers arrive as loaded ones: no "recording" state.
        EXPECT_TRUE(rig.Panel(3)->StateText().empty());
        // While connected, delete-all asks about the user's own layers.
        rig.desk.user.QueueAnswer(kAnswerNo);
        auto command = DMessage::Make(1);
        command->AddString("CommandValue", "deleteall");
        rig.stack->CommandReceived("deleteall", command);
        ASSERT_EQ(rig.desk.user.Asked().size(), 1u);
        EXPECT_NE(rig.desk.user.Asked()[0].text.find("layers you own?"), DString::npos);
        rig.desk.app.RemoveChild(&bridge);
    }
    SetTheRiffBridge(nullptr);
}
