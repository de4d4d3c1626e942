// The riff list and its bricks in a headless window: the six-column grid and its colours from
// the colour grid, placing riffs by their stored cells, moving them (by the cell nodes and by a
// drag of the brick), rows growing and trimming, the copy and new-riff drops, the refusal of a
// layer of another length, the brick menu's commands, and the song layers panel at the corner.

#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DNodeLink.h"
#include "screens/DRiffBrickView.h"
#include "screens/DRiffListView.h"
#include "screens/DSongLayersPanelView.h"
#include "screens/tests/SurfaceTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

struct ListRig {
    SurfaceDesk desk;
    DNode rs{"rs"};
    DPanelView* panel = nullptr;
    DRiffListView* list = nullptr;
    std::vector<std::unique_ptr<DRiffBay>> riffs;

    ListRig() {
        desk.lb.AddChild(&rs);
        panel = desk.panels->BuildRiffListPanel().release();
        desk.window.AddView(panel);
        list = dynamic_cast<DRiffListView*>(panel->Control("RiffList"));
    }
    ~ListRig() {
        desk.window.RootView()->RemoveView(panel);
        delete panel;
    }
    DRiffBay* Add(const DString& name, int64_t column, int64_t row, bool tape = false) {
        riffs.push_back(tape ? std::make_unique<DRiffBay>(
                                   name, &desk.worker, desk.folder.string() + "/",
                                   (desk.folder / "layers").string() + "/", nullptr, 4, true, false)
                             : desk.MakeRiff(name));
        DRiffBay* riff = riffs.back().get();
        if (tape) desk.lb.AddChild(riff);
        riff->ApplyListPosition(column, row);
        list->Handle(Notice(DRiffSwitcher::kRiffAdded, riff));
        return riff;
    }
    static DMessagePtr Notice(int32_t code, DRiffBay* riff) {
        auto m = DMessage::Make(code);
        m->AddRiffBay("riff", riff);
        return m;
    }
    DRiffBrickView* Brick(int64_t column, int64_t row) { return list->BrickAt(column, row); }
};

}  // namespace

TEST(RiffList, SixBricksARowFlushRightColouredByTheGridAtColumnAndTwiceTheRow) {
    ListRig rig;
    ASSERT_NE(rig.list, nullptr);
    ASSERT_EQ(rig.list->RowCount(), 3u);
    DBitmap grid;
    grid.ShareFrom(rig.desk.panels->ColorGrid());
    grid.LockPixels();
    ASSERT_GT(grid.Width(), 0);
    for (int64_t row = 0; row < 3; ++row) {
        for (int64_t column = 0; column < 6; ++column) {
            DRiffBrickView* brick = rig.Brick(column, row);
            ASSERT_NE(brick, nullptr);
            EXPECT_EQ(brick->backgroundColor,
                      grid.PixelAt(int(column % grid.Width()), int(2 * row % grid.Height())));
            EXPECT_FLOAT_EQ(brick->Frame().top, float(row) * brick->Frame().height);
        }
    }
    const DRiffBrickView* last = rig.Brick(5, 0);
    EXPECT_NEAR(last->Frame().Right(), rig.list->Bounds().width, 0.01f);
    // Painted: the brick's colour fills the brick (its empty look is see-through at the edge).
    EXPECT_NE(rig.Brick(0, 0)->backgroundColor, rig.Brick(1, 0)->backgroundColor);
    EXPECT_NE(rig.Brick(0, 0)->backgroundColor, rig.Brick(0, 1)->backgroundColor);
}

TEST(RiffList, RiffsTakeTheirStoredCellsOrTheFirstEmptyOneAndTheGridGrowsToTheirRow) {
    ListRig rig;
    DRiffBay* a = rig.Add("a", 2, 1);
    EXPECT_EQ(rig.Brick(2, 1)->Riff(), a);
    // The brick gives the riff its colour and its cell.
    EXPECT_EQ(a->Color(), rig.Brick(2, 1)->backgroundColor.Argb());
    DRiffBay* b = rig.Add("b", 2, 1);
    EXPECT_EQ(rig.Brick(0, 0)->Riff(), b);
    EXPECT_EQ(b->ListColumn(), 0);
    EXPECT_EQ(b->ListRow(), 0);
    DRiffBay* c = rig.Add("c", 4, 6);
    EXPECT_EQ(rig.list->RowCount(), 7u);
    EXPECT_EQ(rig.Brick(4, 6)->Riff(), c);
    // Selecting it finds its brick in the last row, which adds one empty row after it.
    rig.list->Handle(ListRig::Notice(DRiffSwitcher::kCurrentRiff, c));
    EXPECT_EQ(rig.list->RowCount(), 8u);
    EXPECT_TRUE(rig.Brick(4, 6)->IsSelected());
    // A stored row from a damaged file cannot grow the grid without bound.
    rig.Add("far", 0, int64_t(1) << 40);
    EXPECT_LE(rig.list->RowCount(), size_t(DRiffListView::kMaximumRows + 1));
}

TEST(RiffList, MovingARiffToAnEmptyCellKeepsItsSelectionAndAnOccupiedCellChangesNothing) {
    ListRig rig;
    DRiffBay* a = rig.Add("a", 0, 0);
    DRiffBay* b = rig.Add("b", 1, 0);
    rig.list->Handle(ListRig::Notice(DRiffSwitcher::kCurrentRiff, a));
    a->SetListPosition(3, 1);
    EXPECT_EQ(rig.Brick(0, 0)->Riff(), nullptr);
    EXPECT_EQ(rig.Brick(3, 1)->Riff(), a);
    EXPECT_TRUE(rig.Brick(3, 1)->IsSelected());
    EXPECT_EQ(rig.list->SelectedBrick(), rig.Brick(3, 1));
    // Onto b's cell: the riff stays where it is.
    a->SetListPosition(1, 0);
    EXPECT_EQ(rig.Brick(3, 1)->Riff(), a);
    EXPECT_EQ(rig.Brick(1, 0)->Riff(), b);
}

TEST(RiffList, MovingTheLastRowsRiffsUpTrimsTheGridToOneEmptyRowButNotBelowThree) {
    ListRig rig;
    DRiffBay* a = rig.Add("a", 0, 6);
    DRiffBay* b = rig.Add("b", 5, 7);
    EXPECT_GE(rig.list->RowCount(), 8u);
    a->SetListPosition(0, 0);
    b->SetListPosition(1, 0);
    EXPECT_EQ(rig.list->RowCount(), 3u);
    EXPECT_EQ(rig.Brick(1, 0)->Riff(), b);
}

TEST(RiffList, DraggingABrickOntoAnEmptyCellMovesTheRiffThere) {
    ListRig rig;
    DRiffBay* a = rig.Add("a", 0, 0);
    DRiffBrickView* from = rig.Brick(0, 0);
    DRiffBrickView* to = rig.Brick(4, 2);
    const DPoint grip{from->Frame().width * 0.5f, from->Frame().height * 0.5f};
    rig.desk.MouseAt(*from, kMouseDownMessage, grip);
    rig.desk.MouseAt(*from, kMouseMoveMessage, {grip.x + 1, grip.y + 1});
    EXPECT_TRUE(rig.desk.window.IsDragging());
    rig.desk.MouseAt(*to, kMouseMoveMessage, grip);
    rig.desk.MouseAt(*to, kMouseUpMessage, grip);
    EXPECT_EQ(rig.Brick(4, 2)->Riff(), a);
    EXPECT_EQ(rig.Brick(0, 0)->Riff(), nullptr);
    EXPECT_EQ(a->ListColumn(), 4);
    EXPECT_EQ(a->ListRow(), 2);
}

TEST(RiffList, DropsOnBricks) {
    ListRig rig;
    DRiffBay* a = rig.Add("a", 0, 0);
    auto drop = [](int32_t code) {
        auto m = DMessage::Make(1);
        m->AddUnsigned("dragging", uint32_t(code), kItemDragging);
        return m;
    };
    // The application's answer once its job ends, through the link the drop carried.
    auto answer = [](const DMessagePtr& posted, DRiffBrickView* brick) {
        DNodeLinkPtr link;
        ASSERT_TRUE(posted->FindItem("brickviewlink", link) && link);
        auto clear = DMessage::Make(kCommandMessage);
        clear->AddString("CommandValue", "clearloading");
        brick->Handle(clear);
    };
    // A right-button brick drag onto an empty cell asks the application for a copy there.
    auto copy = drop(DRiffBrickView::kBrickDrag);
    copy->AddRiffBay("copyriff", a);
    rig.Brick(2, 1)->Dropped(copy);
    auto posted = rig.desk.app.Commands("copyriff");
    ASSERT_EQ(posted.size(), 1u);
    int64_t row = -1, column = -1;
    EXPECT_TRUE(posted[0]->FindInt64("row", row));
    EXPECT_TRUE(posted[0]->FindInt64("column", column));
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 2);
    EXPECT_TRUE(rig.Brick(2, 1)->IsLoading());
    answer(posted[0], rig.Brick(2, 1));
    EXPECT_FALSE(rig.Brick(2, 1)->IsLoading());
    // A brick drag onto a brick that holds a riff does nothing.
    auto onto = drop(DRiffBrickView::kBrickDrag);
    onto->AddRiffBay("copyriff", a);
    rig.Brick(0, 0)->Dropped(onto);
    EXPECT_EQ(rig.desk.app.Commands("copyriff").size(), 1u);

    // A layer of another length, by even one sample, is refused with a message.
    auto layer = drop(DRiffBrickView::kLayerDrag);
    layer->AddInt64("rifflengthinsamples", a->Transport().LengthInSamples() + 1);
    rig.Brick(0, 0)->Dropped(layer);
    ASSERT_EQ(rig.desk.user.Asked().size(), 1u);
    EXPECT_EQ(rig.desk.user.Asked()[0].caption, "Copy Layer Not Possible");
    EXPECT_EQ(rig.desk.user.Asked()[0].kind, kDialogInformation);
    // A layer dropped on an empty cell makes a new riff there.
    auto fresh = drop(DRiffBrickView::kLayerDrag);
    fresh->AddInt64("rifflengthinsamples", 44100);
    rig.Brick(5, 2)->Dropped(fresh);
    posted = rig.desk.app.Commands("newriff");
    ASSERT_EQ(posted.size(), 1u);
    DString copylayer;
    EXPECT_TRUE(posted[0]->FindString("copylayer", copylayer));
    DNode* brick = nullptr;
    EXPECT_TRUE(posted[0]->FindNode("brickview", brick));
    EXPECT_EQ(brick, rig.Brick(5, 2));
    EXPECT_TRUE(rig.Brick(5, 2)->IsLoading());
    answer(posted[0], rig.Brick(5, 2));
    EXPECT_FALSE(rig.Brick(5, 2)->IsLoading());
}

TEST(RiffList, TheBrickMenuPostsItsCommandsAndTheTitleFollowsTheRiff) {
    ListRig rig;
    DRiffBay* a = rig.Add("a", 0, 0);
    a->SetTitle("VERSE");
    EXPECT_EQ(rig.Brick(0, 0)->TitleText(), "VERSE");
    rig.Brick(0, 0)->MenuNode().SetValue("Delete Riff");
    auto posted = rig.desk.app.Commands("deleteriff");
    ASSERT_EQ(posted.size(), 1u);
    DRiffBay* riff = nullptr;
    EXPECT_TRUE(posted[0]->FindRiffBay("riff", riff));
    EXPECT_EQ(riff, a);
    rig.Brick(0, 0)->MenuNode().SetValue("Duplicate Riff");
    EXPECT_EQ(rig.desk.app.Commands("copyriff").size(), 1u);
    rig.Brick(0, 0)->MenuNode().SetValue("Export Riff");
    EXPECT_EQ(rig.desk.app.Commands("saveriff").size(), 1u);
    // Removing the riff empties its brick; the rows stay.
    rig.list->Handle(ListRig::Notice(DRiffSwitcher::kRiffRemoved, a));
    EXPECT_EQ(rig.Brick(0, 0)->Riff(), nullptr);
    EXPECT_TRUE(rig.Brick(0, 0)->TitleText().empty());
}

TEST(RiffList, TheTapeRiffHasNoBrickButLightsTheSongLayersPanel) {
    ListRig rig;
    DSongLayersPanelView* songLayers = rig.list->SongLayersPanel();
    ASSERT_NE(songLayers, nullptr);
    EXPECT_EQ(songLayers->Frame().left, rig.list->Frame().left);
    DRiffBay* tape = rig.Add("TAPERIFF", 0, 0, true);
    EXPECT_EQ(rig.Brick(0, 0)->Riff(), nullptr);
    EXPECT_EQ(songLayers->Target(), tape);
    DRiffBay* a = rig.Add("a", 0, 0);
    rig.list->Handle(ListRig::Notice(DRiffSwitcher::kCurrentRiff, tape));
    EXPECT_EQ(songLayers->BackdropIndex(), 2);
    rig.list->Handle(ListRig::Notice(DRiffSwitcher::kCurrentRiff, a));
    EXPECT_EQ(songLayers->BackdropIndex(), 1);
    EXPECT_TRUE(rig.Brick(0, 0)->IsSelected());
    rig.list->Handle(ListRig::Notice(DRiffSwitcher::kCurrentRiff, tape));
    EXPECT_FALSE(rig.Brick(0, 0)->IsSelected());
    EXPECT_EQ(rig.list->SelectedBrick(), nullptr);
}

TEST(RiffList, RiffsAddedDuringACollaborationSyncArePlacedAtItsEndAndTheFirstSelected) {
    DRiffBridge bridge;
    bridge.SetConnected(true);
    SetTheRiffBridge(&bridge);
    {
        ListRig rig;
        rig.desk.app.AddChild(&bridge);
        auto sync = [&](const char* what) {
            auto m = DMessage::Make(9);
            m->AddString(bridge.Path(), what);
            rig.list->Handle(m);
        };
        sync("begin_sync");
        EXPECT_TRUE(rig.list->IsSyncing());
        DRiffBay* a = rig.Add("a", 1, 0);
        DRiffBay* b = rig.Add("b", 2, 0);
        EXPECT_EQ(rig.Brick(1, 0)->Riff(), nullptr);
        sync("end_sync");
        EXPECT_FALSE(rig.list->IsSyncing());
        EXPECT_EQ(rig.Brick(1, 0)->Riff(), a);
        EXPECT_EQ(rig.Brick(2, 0)->Riff(), b);
        EXPECT_TRUE(rig.Brick(1, 0)->IsSelected());

        // Another user's riff keeps "Delete Riff" out of its menu while connected.
        SetLoggedInUserName("me");
        a->Layer(0)->SetCreator("someone");
        DStringList choices;
        rig.Brick(1, 0)->RefreshMenu();
        rig.Brick(1, 0)->MenuNode().Choices(choices);
        EXPECT_EQ(choices, (DStringList{"Switch Riff", "Duplicate Riff", "Export Riff"}));
        bridge.SetConnected(false);
        rig.Brick(1, 0)->RefreshMenu();
        rig.Brick(1, 0)->MenuNode().Choices(choices);
        EXPECT_EQ(choices.back(), "Delete Riff");
        SetLoggedInUserName("");

        // A synchronisation whose connection went away drops what waited.
        bridge.SetConnected(true);
        sync("begin_sync");
        rig.Add("lost", 4, 0);
        bridge.SetConnected(false);
        DRiffBay* c = rig.Add("c", 5, 0);
        EXPECT_FALSE(rig.list->IsSyncing());
        EXPECT_EQ(rig.Brick(5, 0)->Riff(), c);
        EXPECT_EQ(rig.Brick(4, 0)->Riff(), nullptr);
        rig.desk.app.RemoveChild(&bridge);
    }
    SetTheRiffBridge(nullptr);
}

// A riff's name reads on its brick: a usual name whole, a long one cut after its start with the
// whole name in the tooltip while the mouse is over the brick.
TEST(RiffList, ABrickShowsItsNameWholeOrCutWithTheWholeInTheTooltip) {
    ListRig rig;
    DRiffBay* a = rig.Add("a", 0, 0);
    DRiffBay* b = rig.Add("b", 1, 0);
    a->SetTitle("Riff 12");
    b->SetTitle("The Long Bridge Before The Solo");
    rig.desk.window.Paint();
    DRiffBrickView* whole = rig.Brick(0, 0);
    DRiffBrickView* cut = rig.Brick(1, 0);
    EXPECT_FALSE(whole->IsTitleShortened());
    EXPECT_TRUE(cut->IsTitleShortened());
    const DPoint inside{whole->Bounds().width / 2, whole->Bounds().height / 2};
    rig.desk.MouseAt(*whole, kMouseMoveMessage, inside, 0);
    EXPECT_FALSE(rig.desk.window.IsTooltipShown()) << "a name shown whole needs no tooltip";
    rig.desk.MouseAt(*cut, kMouseMoveMessage, inside, 0);
    ASSERT_TRUE(rig.desk.window.IsTooltipShown());
    EXPECT_EQ(rig.desk.window.TooltipText(), "The Long Bridge Before The Solo");
    // Under the brick, where the pointer does not hide it.
    EXPECT_NEAR(rig.desk.window.TooltipView()->Frame().top, cut->ToWindow(cut->Bounds()).Bottom(),
                0.01f);
    rig.desk.MouseAt(*whole, kMouseMoveMessage, inside, 0);
    EXPECT_FALSE(rig.desk.window.IsTooltipShown());
}

// The window handles the song player's notices after the fact: a song closed right after its
// riffs arrived has deleted riffs that notices still waiting for the window name. Such a notice
// leaves the list alone, whether the riff was to be placed at once or when the collaboration's
// synchronisation ends; the living riffs around it are placed and selected as ever.
TEST(RiffList, NoticesNamingARiffDeletedSinceTheyWereSentLeaveTheListAlone) {
    DRiffBridge bridge;
    bridge.SetConnected(true);
    SetTheRiffBridge(&bridge);
    {
        ListRig rig;
        rig.desk.app.AddChild(&bridge);
        const auto drop = [&rig](const DRiffBay* riff) {
            for (auto it = rig.riffs.begin(); it != rig.riffs.end(); ++it) {
                if (it->get() != riff) continue;
                rig.desk.lb.RemoveChild(it->get());
                rig.riffs.erase(it);
                return;
            }
        };
        const auto holding = [&rig](const DRiffBay* riff) {
            for (size_t row = 0; row < rig.list->RowCount(); ++row)
                for (int64_t column = 0; column < 6; ++column)
                    if (rig.Brick(column, int64_t(row))->Riff() == riff) return true;
            return false;
        };

        std::unique_ptr<DRiffBay> gone = rig.desk.MakeRiff("gone");
        const DRiffBay* goneAddress = gone.get();
        const std::vector<DMessagePtr> late = {
            ListRig::Notice(DRiffSwitcher::kRiffAdded, gone.get()),
            ListRig::Notice(DRiffSwitcher::kCurrentRiff, gone.get()),
            ListRig::Notice(DRiffSwitcher::kRiffRemoved, gone.get())};
        rig.desk.lb.RemoveChild(gone.get());
        gone.reset();
        for (const DMessagePtr& notice : late) rig.list->Handle(notice);
        EXPECT_FALSE(holding(goneAddress));

        auto sync = [&](const char* what) {
            auto m = DMessage::Make(9);
            m->AddString(bridge.Path(), what);
            rig.list->Handle(m);
        };
        sync("begin_sync");
        DRiffBay* first = rig.Add("first", 1, 0);
        DRiffBay* closed = rig.Add("closed", 2, 0);
        DRiffBay* last = rig.Add("last", 3, 0);
        drop(closed);
        sync("end_sync");
        EXPECT_EQ(rig.Brick(1, 0)->Riff(), first);
        EXPECT_EQ(rig.Brick(2, 0)->Riff(), nullptr);
        EXPECT_EQ(rig.Brick(3, 0)->Riff(), last);
        EXPECT_TRUE(rig.Brick(1, 0)->IsSelected());

        // The first riff of a synchronisation is the one selected; gone, nothing is.
        sync("begin_sync");
        DRiffBay* leaving = rig.Add("leaving", 4, 0);
        drop(leaving);
        sync("end_sync");
        EXPECT_EQ(rig.Brick(4, 0)->Riff(), nullptr);
        EXPECT_TRUE(rig.Brick(1, 0)->IsSelected());
        rig.desk.app.RemoveChild(&bridge);
    }
    SetTheRiffBridge(nullptr);
}
