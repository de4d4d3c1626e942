/*
 * Keeps a grid of bricks in step with the song's riffs. Posted notices from the riff switcher and
 * the collaboration bridge enter through Handle, which places, selects or removes a riff; during a
 * synchronisation, added riffs other than the tape riff queue in mPending until EndSync. Once
 * placed, a riff reports later moves through the column-row watcher, which shifts it between
 * bricks and adjusts the rows. The selection lies either on one brick, held in mSelected, or on
 * the song layers panel. Apart from that, a captured mouse and the view timer scroll the list
 * while something is dragged past its edges.
 */
#include "screens/DRiffListView.h"

#include <algorithm>
#include <cstdlib>

#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "ui/controls/DPanelView.h"
#include "screens/DRiffBrickView.h"
#include "screens/DSongLayersPanelView.h"
#include "screens/DSurfacePanels.h"
#include "ui/framework/DWindow.h"

namespace quillfen {

DRiffListView::DRiffListView(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPanelControl(name, std::move(resource), index),
      mColumnRowWatcher("columnrowwatcher", this, &DRiffListView::ColumnRowChanged) {
    AddChild(&mColumnRowWatcher);
}

// The switcher and the bridge would otherwise go on sending to a deleted view. The watcher is a
// member of this object, so it leaves the child list before it is destroyed.
DRiffListView::~DRiffListView() {
    if (mSwitcher) mSwitcher->RemoveTarget(this);
    if (mBridge) mBridge->RemoveTarget(this);
    // The song layers panel belongs to the parent view, which deletes it with its other
    // children.
    RemoveChild(&mColumnRowWatcher);
}

void DRiffListView::AttachedToWindow() {
    // A list with rows is already built; running on would add more rows, a second song layers
    // panel and further registrations.
    if (!mRows.empty()) return;
    DPanelControl::Build();
    SetObserving(false, true);
    SetWheelTracking(true);
    SetHeight(Frame().height - 0.4f);
    // Read after the trim above, and before the first AddRow, which uses both this height and the
    // column pitch.
    mMinimumHeight = Frame().height;
    mColumnPitch = Frame().width / kColumns;
    for (int32_t i = 0; i < kMinimumRows; ++i) AddRow();
    DSurfacePanels* panels = TheSurfacePanels();
    if (panels && ParentView()) {
        // The panel is a child of the parent view, so it takes its place from this list's frame
        // and does not scroll with the bricks. OriginChanged moves it along with the list.
        mSongLayers = panels->BuildSongLayersPanel().release();
        ParentView()->AddView(mSongLayers);
        mSongLayers->SetPosition(Frame().left, Frame().top);
    }
    DNode* switcher = nullptr;
    if (FindNode(".app.lb.rs", switcher) && switcher) {
        mSwitcher = switcher;
        switcher->AddTarget(this);
    }
    if (DRiffBridge* bridge = TheRiffBridge()) {
        mBridge = bridge;
        bridge->AddTarget(this);
    }
}

void DRiffListView::OriginChanged() {
    if (mSongLayers) mSongLayers->SetPosition(Frame().left, Frame().top);
}

void DRiffListView::SetContentHeight(float height) {
    SetBounds({Bounds().left, Bounds().top, Bounds().width, std::max(height, mMinimumHeight)});
    UpdateScrollers();
}

// Appends one full row of bricks and extends the scrollable height to its bottom edge. Without the
// surface panels it adds nothing, so a caller cannot take for granted that the row count grew.
void DRiffListView::AddRow() {
    DSurfacePanels* panels = TheSurfacePanels();
    if (!panels) return;
    // One brick resource serves every row of this list.
    if (!mBrickResource) {
        mBrickResource = panels->RiffBrickResource();
        // The temporary panel serves only to look up the control's index in the resource; both are
        // kept for later rows.
        DPanelView probe("riffbrick", mBrickResource);
        mBrickIndex = probe.FindControl("RiffBrick");
    }
    const DPanelResourcePtr& resource = mBrickResource;
    const int32_t index = mBrickIndex;
    const int64_t row = int64_t(mRows.size());
    DBitmap grid;
    grid.ShareFrom(panels->ColorGrid());
    grid.LockPixels();
    std::vector<DRiffBrickView*> bricks;
    float bottom = 0;
    for (int32_t column = 0; column < kColumns; ++column) {
        auto* brick = new DRiffBrickView("RiffBrick", resource, index);
        brick->SetGridCell(column, row);
        AddView(brick);
        // The row wraps around the colour grid: with 8 pixel rows, list rows 0 to 3 take pixel
        // rows 0, 2, 4 and 6, and row 4 starts again at 0.
        brick->backgroundColor = grid.PixelAt(column % grid.Width(), int(2 * row) % grid.Height());
        const float w = brick->Frame().width, h = brick->Frame().height;
        // Bricks no wider than the pitch stand flush right. With bounds 60 wide, a pitch of 10 and
        // bricks of 9, the first starts at 6 and the last at 51, ending at 60.
        brick->SetPosition(Bounds().width - kColumns * w + std::min(w, mColumnPitch) * column,
                           float(row) * h);
        bottom = float(row + 1) * h;
        bricks.push_back(brick);
    }
    grid.UnlockPixels();
    mRows.push_back(std::move(bricks));
    SetContentHeight(bottom);
}

DRiffBrickView* DRiffListView::BrickAt(int64_t column, int64_t row) const {
    if (row < 0 || row >= int64_t(mRows.size()) || column < 0 || column >= kColumns) return nullptr;
    return mRows[size_t(row)][size_t(column)];
}

// More than a lookup: finding the riff in the last row appends a row, so that a spare one follows
// it. The rows hold pointers, so brick pointers a caller already has stay valid.
DRiffBrickView* DRiffListView::FindBrick(DRiffBay* riff) {
    if (!riff) return nullptr;
    for (size_t r = 0; r < mRows.size(); ++r) {
        for (DRiffBrickView* brick : mRows[r]) {
            if (brick->Riff() != riff) continue;
            if (r + 1 == mRows.size()) AddRow();
            return brick;
        }
    }
    return nullptr;
}

// Searches row by row from the top left. When all cells are taken it adds a row and searches
// again.
DRiffBrickView* DRiffListView::FirstEmptyBrick() {
    for (;;) {
        for (size_t r = 0; r < mRows.size(); ++r) {
            for (DRiffBrickView* brick : mRows[r]) {
                if (brick->Riff()) continue;
                if (r + 1 == mRows.size()) AddRow();
                return brick;
            }
        }
        const size_t before = mRows.size();
        AddRow();
        // No row could be added, so another pass would find nothing either and the loop would not
        // end.
        if (mRows.size() == before) return nullptr;
    }
}

void DRiffListView::Handle(DMessagePtr message) {
    const int32_t what = message->What();
    DRiffBridge* bridge = TheRiffBridge();
    const bool connected = bridge && bridge->IsConnected();
    DString sync;
    // While connected, a text under the bridge's path is used up here even if it is neither of the
    // two markers.
    if (what == 9 && connected && message->FindString(bridge->Path(), sync)) {
        if (sync == "begin_sync")
            mSyncing = true;
        else if (sync == "end_sync")
            EndSync();
        return;
    }
    if (what == DRiffSwitcher::kRiffAdded || what == DRiffSwitcher::kCurrentRiff ||
        what == DRiffSwitcher::kRiffRemoved) {
        DNode* named = nullptr;
        if (!message->FindNode("riff", named) || !named) return;
        // A riff deleted since the notice was sent is never touched; the bricks that watched it
        // were told as it went.
        DRiffBay::Living living(named);
        auto* riff = living ? dynamic_cast<DRiffBay*>(named) : nullptr;
        if (!riff) {
            // The address is only compared here, not followed. Taking it out of the queue keeps
            // EndSync from meeting it.
            mPending.erase(std::remove(mPending.begin(), mPending.end(), named), mPending.end());
            return;
        }
        if (what == DRiffSwitcher::kRiffAdded) {
            // A synchronisation that lost its connection never ends: its riffs are dropped.
            if (mSyncing && !connected) {
                // The lost connection is noticed when the next riff is added. That riff is not
                // queued but handled at once below.
                mPending.clear();
                mSyncing = false;
            }
            // The tape riff goes straight to its panel even during a synchronisation, as it needs
            // no cell.
            if (riff->IsTapeRiff()) {
                if (mSongLayers) mSongLayers->Watch(riff);
            } else if (mSyncing) {
                mPending.push_back(riff);
            } else {
                PlaceRiff(riff);
            }
        } else if (what == DRiffSwitcher::kCurrentRiff) {
            SelectRiff(riff);
        } else {
            RemoveRiff(riff);
        }
        return;
    }
    DPanelControl::Handle(message);
}

void DRiffListView::PlaceRiff(DRiffBay* riff) {
    // A repeated notice for a riff that has a brick changes nothing. The search is done here
    // because FindBrick could add a row.
    for (const auto& row : mRows)
        for (DRiffBrickView* brick : row)
            if (brick->Riff() == riff) return;
    // A stored row far down (a damaged or hostile song) cannot make the grid without bound.
    const int64_t wanted = std::clamp<int64_t>(riff->ListRow(), 0, kMaximumRows - 1);
    while (int64_t(mRows.size()) <= wanted) AddRow();
    // A column outside 0 to 5 gives no brick, and a taken cell gives one with a riff; in both
    // cases the riff goes to the first empty brick instead.
    DRiffBrickView* brick = BrickAt(riff->ListColumn(), wanted);
    if (!brick || brick->Riff()) brick = FirstEmptyBrick();
    if (!brick) return;
    brick->Watch(riff);
    ScrollToShow(brick);
    // From now on a change of the riff's cell reaches ColumnRowChanged; RemoveRiff ends this.
    riff->ListColumnRowNode().AddTarget(&mColumnRowWatcher);
}

bool DRiffListView::RowIsEmpty(size_t row) const {
    // A brick still loading counts as occupied, since TrimEmptyRows deletes the bricks of rows
    // reported empty.
    for (DRiffBrickView* brick : mRows[row])
        if (brick->Riff() || brick->IsLoading()) return false;
    return true;
}

void DRiffListView::ColumnRowChanged(DMessagePtr message) {
    // The riff's cell arrives as one "[[column,row]|[c,r]]" text, so a move is one step even
    // though the riff keeps column and row in two nodes besides.
    if (mSyncing || !message || message->InlineName().empty()) return;
    const DString path = message->InlineName();
    DNode* node = nullptr;
    if (!FindNode(path, node) || !node) return;
    // The message names the cell node, whose parent is the riff itself.
    auto* riff = dynamic_cast<DRiffBay*>(node->Parent());
    DString text;
    DStringList keys, values;
    if (!riff || !message->FindString(path, text) || !SplitPairLists(text, keys, values) ||
        values.size() < 2)
        return;
    // For "[[column,row]|[2,4]]" the values are 2 and 4. A grid of 3 rows grows to 5 to reach row
    // 4, and since the target is then in the last row, a sixth follows at the end.
    const int64_t column = std::atoll(values[0].c_str());
    const int64_t row = std::clamp<int64_t>(std::atoll(values[1].c_str()), 0, kMaximumRows - 1);
    while (int64_t(mRows.size()) <= row) AddRow();
    DRiffBrickView* target = BrickAt(column, row);
    DRiffBrickView* current = FindBrick(riff);
    if (!target || target->Riff() || target == current) return;
    const bool wasSelected = current && current == mSelected;
    // The old brick lets go first, so the riff is not on two bricks at once; FindBrick would
    // return whichever came first.
    if (current) {
        current->Watch(nullptr);
        current->Invalidate();
    }
    target->Watch(riff);
    // True only when there is a current brick. mSelected has to move too, or it would stay on a
    // brick that no longer has a riff.
    if (wasSelected) {
        current->SetSelected(false);
        target->SetSelected(true);
        mSelected = target;
    }
    if (target->Row() + 1 == int64_t(mRows.size()))
        AddRow();
    else
        TrimEmptyRows();
}

void DRiffListView::EndSync() {
    mSyncing = false;
    DRiffBay* first = nullptr;
    // Each riff is held living while it is taken up: one deleted meanwhile is left out.
    std::vector<DRiffBay*> pending;
    // The queue is emptied before any riff is placed, so changes to mPending meanwhile do not
    // disturb this loop.
    pending.swap(mPending);
    // Taken from the back: with A, B and C queued, C is placed first and A last. If A and C want
    // the same free cell, C gets it, while the selection goes to A, the earliest queued riff still
    // living.
    while (!pending.empty()) {
        DRiffBay* riff = pending.back();
        pending.pop_back();
        if (DRiffBay::Living living(riff); living) {
            PlaceRiff(riff);
            first = riff;
        }
    }
    // Checked again because the guard inside the loop has ended by now.
    if (DRiffBay::Living living(first); living) SelectRiff(first);
    // The song timeline takes the song playlist that the synchronisation brought.
    if (Window()) {
        if (DView* timeline =
                Window()->RootView()->FindView("larkspurmainview.songview.songtimeline"))
            PostMessage(timeline, DMessage::Make(2570));
    }
}

void DRiffListView::RemoveRiff(DRiffBay* riff) {
    // A riff removed during a synchronisation must not be placed when it ends.
    mPending.erase(std::remove(mPending.begin(), mPending.end(), riff), mPending.end());
    if (mSongLayers && mSongLayers->Target() == riff) {
        mSongLayers->SetSelected(false);
        return;
    }
    riff->ListColumnRowNode().RemoveTarget(&mColumnRowWatcher);
    // The brick stays as an empty cell. Rows are not trimmed here, only after a move.
    if (DRiffBrickView* brick = FindBrick(riff)) {
        if (brick == mSelected) mSelected = nullptr;
        brick->SetSelected(false);
        brick->Watch(nullptr);
    }
}

void DRiffListView::SelectRiff(DRiffBay* riff) {
    if (riff->IsTapeRiff()) {
        if (mSongLayers) mSongLayers->SetSelected(true);
        if (mSelected) mSelected->SetSelected(false);
        mSelected = nullptr;
        return;
    }
    DRiffBrickView* brick = FindBrick(riff);
    // A riff still queued has no brick yet, so its notice has no effect; EndSync makes a selection
    // later.
    if (!brick) return;
    // The panel needs deselecting only when no brick was selected, because selecting a brick has
    // already cleared it.
    if (mSelected && mSelected != brick)
        mSelected->SetSelected(false);
    else if (!mSelected && mSongLayers)
        mSongLayers->SetSelected(false);
    mSelected = brick;
    brick->SetSelected(true);
    ScrollToShow(brick);
}

void DRiffListView::TrimEmptyRows() {
    while (mRows.size() > size_t(kMinimumRows)) {
        const size_t last = mRows.size() - 1;
        // Both of the last two rows must be empty, so one spare row remains. With 6 rows and riffs
        // only in rows 0 to 2, rows 5 and 4 go and row 3 stays.
        if (!RowIsEmpty(last) || !RowIsEmpty(last - 1)) return;
        for (DRiffBrickView* brick : mRows[last]) {
            // Each brick is detached and condemned while still whole, and only then deleted.
            RemoveView(brick);
            brick->Condemn();
            delete brick;
        }
        mRows.pop_back();
        SetContentHeight(mRows.empty() ? 0 : mRows.back().front()->Frame().Bottom());
        ScrollToShow(mSelected);
    }
}

// Scrolls no further than needed. With 4 to 10 visible, a brick from 9 to 12 scrolls the top to 6,
// and one from 3 to 6 scrolls it to 3. Without a brick the list returns to its top.
void DRiffListView::ScrollToShow(DRiffBrickView* brick) {
    const float top = brick ? brick->Frame().top : 0.0f;
    const float bottom = brick ? brick->Frame().Bottom() : 0.0f;
    const DRect visible = VisibleRect();
    if (top < visible.top)
        ScrollTo(0, top);
    else if (bottom > visible.Bottom())
        ScrollTo(0, bottom - visible.height);
}

void DRiffListView::MouseWheel(const DPoint& point, int32_t buttons, int32_t wheel) {
    // A wheel value of 120 moves the view up by one unit, and -240 moves it down by two.
    ScrollTo(Bounds().left, Bounds().top - float(wheel) / 120.0f);
}

void DRiffListView::SetDragScrolling(bool on) {
    // With the capture, moves keep arriving when the pointer is over the strips, which lie outside
    // the list's frame.
    SetMouseCapture(on);
    if (!on) return;
    const DRect f = Frame();
    mTopStrip = {f.left, f.top - 2.0f, f.width, 2.0f};
    mBottomStrip = {f.left, f.top + f.height, f.width, 2.0f};
}

void DRiffListView::MouseMoved(const DPoint& point, int32_t buttons) {
    if (!HoldsCapture()) return;
    // The point comes in scrolled content coordinates, the strips in the parent's. With the
    // frame's top at 10 and the bounds' top at 30, y 29 becomes 9, inside the top strip from 8 to
    // 10.
    const DPoint p{point.x - Bounds().left + Frame().left, point.y - Bounds().top + Frame().top};
    const DRect* active = mActiveStrip == 1   ? &mTopStrip
                          : mActiveStrip == 2 ? &mBottomStrip
                                              : nullptr;
    // Leaving a strip clears the state before the test below, so a jump straight to the other
    // strip restarts the timer within the same move.
    if (active && !active->Contains(p)) {
        mActiveStrip = 0;
        SetViewTimer(false);
    }
    if (mActiveStrip == 0) {
        if (mTopStrip.Contains(p))
            mActiveStrip = 1;
        else if (mBottomStrip.Contains(p))
            mActiveStrip = 2;
        if (mActiveStrip) SetViewTimer(true);
    }
}

void DRiffListView::TimerTick() {
    // The timer drives the scrolling, so it continues while the pointer rests in a strip. The
    // upward step stops at 0.
    if (mActiveStrip == 1)
        ScrollTo(0, std::max(0.0f, Bounds().top - mScrollStep));
    else if (mActiveStrip == 2)
        ScrollTo(0, Bounds().top + mScrollStep);
    Invalidate();
    if (ParentView()) ParentView()->Invalidate();
}

void DRiffListView::MouseUp(const DPoint& point, int32_t buttons) {
    if (!HoldsCapture()) return;
    SetMouseCapture(false);
    SetViewTimer(false);
    mActiveStrip = 0;
}

}  // namespace quillfen
