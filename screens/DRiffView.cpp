/*
 * Stacks one panel per layer of a riff, with a shared effect editor placed under the panel whose
 * effects are open. mSlots is indexed by the layer's own index, while mOrder lists slots from top
 * to bottom; positions in both must agree. Handle adds and removes panels, and ResizeLayersView
 * then lays them out and scrolls the parent. A drag ends in DropDragged, which hands the new order
 * to the riff through RenumberLayers; ReorderLayers takes the riff's order back. During a
 * collaboration sync new layers wait in mDeferred until EndSync.
 */
#include "screens/DRiffView.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "core/DAppUser.h"
#include "core/DLooper.h"
#include "ui/framework/DWindow.h"
#include "screens/DRiffLayerPanelView.h"
#include "screens/DRiffScreen.h"
#include "screens/DSelectorPanelView.h"
#include "screens/DSelectorView.h"
#include "screens/DSurfacePanels.h"

namespace quillfen {

namespace {

constexpr float kRiffViewStripHeight = DRiffView::kStripHeight;

// The riff's order is taken only when it fits the panels shown: at most the slot table's
// entries, each -1 exactly where a slot has no panel, every position in 0 .. 23 and none twice.
bool RiffViewOrderFits(const std::vector<int32_t>& list,
                       const std::array<bool, DRiffView::kSlots>& hasPanel) {
    std::array<bool, DRiffView::kSlots> taken{};
    for (size_t i = 0; i < list.size(); ++i) {
        const int32_t entry = list[i];
        // The entry must be -1 exactly when the slot is empty. hasPanel is indexed without a
        // bounds check, so the caller has to cut the list to kSlots first. With panels in slots 0
        // and 2, {1, -1, 0} passes, while {1, 0, -1} fails at slot 1.
        if ((entry == -1) != !hasPanel[i]) return false;
        if (entry == -1) continue;
        if (entry < 0 || entry >= DRiffView::kSlots || taken[size_t(entry)]) return false;
        taken[size_t(entry)] = true;
    }
    return true;
}

// Destroys a removed panel on the window's looper, after the handler that removed it; a message
// that is never run still frees it with the functor.
class RiffViewPanelDisposal : public DMessageFunctor {
public:
    // Takes ownership of the panel, so the caller must not delete it or use it after the message
    // has been posted.
    explicit RiffViewPanelDisposal(DRiffLayerPanelView* panel) : mPanel(panel) {}
    void Invoke() override { mPanel.reset(); }

private:
    std::unique_ptr<DRiffLayerPanelView> mPanel;
};

// The collaboration bridge while its connection is up, else null.
DRiffBridge* RiffViewConnectedBridge() {
    DRiffBridge* bridge = TheRiffBridge();
    return bridge && bridge->IsConnected() ? bridge : nullptr;
}

}  // namespace

DRiffView::DRiffView(const DRect& frame, DRiffBay* riff, DView* effectSelector)
    : DView(riff ? riff->Name() + "View" : DString("View"), frame),
      mRiff(riff),
      mEffectSelector(effectSelector) {
    // The editor becomes a child once and stays hidden until a layer's effects are opened; the
    // code below also copes with having no editor at all.
    if (mEffectSelector) {
        AddView(mEffectSelector);
        mEffectSelector->Hide();
    }
}

DRiffView::~DRiffView() { LetGoOfLayerIndexes(); }

void DRiffView::LetGoOfLayerIndexes() {
    // A riff deleted before its notices reached this view has already left its sources: its node
    // is gone and is not told.
    const std::vector<DNode*> sources = Sources();
    if (mLayerIndexes && std::find(sources.begin(), sources.end(), mLayerIndexes) != sources.end())
        mLayerIndexes->RemoveTarget(this);
    mLayerIndexes = nullptr;
}

void DRiffView::AttachedToWindow() {
    if (ParentView()) Resize(ParentView()->Frame().width, ParentView()->Frame().height);
    SetInterceptsChildrenMouse(true);
    transparent = true;
}

void DRiffView::TargetChanged() {
    // The former riff's order node is released before the new one is watched. A target that is no
    // riff leaves mLayerIndexes null, and Notify then ignores order changes.
    LetGoOfLayerIndexes();
    auto* riff = dynamic_cast<DRiffBay*>(Target());
    if (riff) {
        mLayerIndexes = &riff->LayerIndexesNode();
        mLayerIndexes->AddTarget(this);
    }
}

int32_t DRiffView::SlotOf(const DRiffLayerBay* layer) const {
    if (!layer) return -1;
    const int32_t slot = layer->Index();
    // Gives -1 for an index outside the slot table as well as for a null layer, so callers must
    // test the result before indexing mSlots.
    return slot >= 0 && slot < kSlots ? slot : -1;
}

int32_t DRiffView::PositionOf(const DRiffLayerPanelView* panel) const {
    // Counts from the top of the stack, starting at 0. Callers add 1 for ResizeLayersView, so a
    // panel that is not found becomes 0, which matches no layer there.
    for (size_t i = 0; i < mOrder.size(); ++i)
        if (mSlots[size_t(mOrder[i])].panel == panel) return int32_t(i);
    return -1;
}

DRiffLayerPanelView* DRiffView::PanelForLayer(DRiffLayerBay* layer) const {
    const int32_t slot = SlotOf(layer);
    return slot < 0 ? nullptr : mSlots[size_t(slot)].panel;
}

DRiffLayerPanelView* DRiffView::AddLayerView(DRiffLayerBay* layer, bool loaded) {
    const int32_t slot = SlotOf(layer);
    DSurfacePanels* panels = TheSurfacePanels();
    if (slot < 0 || !panels) return nullptr;
    // A second notice for the same layer gets the existing panel, so a slot does not enter mOrder
    // twice.
    if (mSlots[size_t(slot)].panel) return mSlots[size_t(slot)].panel;
    DRiffLayerPanelView* panel = panels->BuildRiffLayerPanel().release();
    mSlots[size_t(slot)].panel = panel;
    mSlots[size_t(slot)].layer = layer;
    AddView(panel);
    panel->transparent = true;
    mSelected = panel;
    panel->SetSelected(true);
    // Remembered as the height of a slot without a panel, which MaxHeight uses.
    mEmptySlotHeight = panel->Frame().height;
    mOrder.push_back(slot);
    // New layers go to the bottom, so the position is the last index of mOrder, read after the
    // push.
    mSlots[size_t(slot)].position = int32_t(mOrder.size()) - 1;
    panel->Watch(layer);
    // A loaded layer does not write the order back: the riff still holds the saved one, and
    // writing now would replace it with the order of arrival before ReorderLayers has read it.
    if (!loaded) RenumberLayers();
    ResizeLayersView(int32_t(mOrder.size()));
    return panel;
}

void DRiffView::RemoveLayerView(DRiffLayerBay* layer, bool bulk) {
    const int32_t slot = SlotOf(layer);
    DRiffLayerPanelView* panel = PanelForLayer(layer);
    if (!panel) return;
    if (panel == mSelected) {
        mSelected = nullptr;
        // Ends a running fade together with the selection it was drawn for, so that the timer does
        // not go on for a panel that is leaving.
        StopFade();
        panel->SetSelected(false);
    }
    if (panel->IsFxShown() || mEffectLayer == layer) {
        // The open editor is detached from the layer before the panel goes, so that it does not
        // stay on screen under a panel that no longer exists.
        if (mEffectLayer) mEffectLayer->SetFxEdit(false);
        mEffectLayer = nullptr;
        if (mEffectSelector) {
            TargetEditor(nullptr);
            mEffectSelector->Hide();
        }
    }
    RemoveView(panel);
    // The position is saved before the slot is reset, since both the erase and the renumbering
    // below need it.
    const int32_t position = mSlots[size_t(slot)].position;
    mSlots[size_t(slot)] = Slot{};
    if (position >= 0 && position < int32_t(mOrder.size())) mOrder.erase(mOrder.begin() + position);
    // Closes the gap in the positions: after position 1 leaves 0, 1, 2, 3, the former 2 and 3
    // become 1 and 2, matching the shortened mOrder.
    for (Slot& entry : mSlots)
        if (entry.position > position) --entry.position;
    panel->Condemn();
    // With a window the panel's deletion is posted, because this call may have come from one of
    // its own handlers; without a window there is no looper to post to and it is deleted at once.
    if (Window()) {
        auto message = DMessage::Make(kRunFunctionMessage);
        message->AddFunctor("runfunction", std::make_shared<RiffViewPanelDisposal>(panel));
        PostMessage(Window(), message);
    } else {
        delete panel;
    }
    layer->SetFxEdit(false);
    // When all layers are being deleted the order is not written back after each one.
    if (!bulk) RenumberLayers();
    ResizeLayersView(-1);
    FitScreen();
}

void DRiffView::RenumberLayers() {
    if (!mRiff) return;
    // The list is indexed by slot and holds positions, with -1 for a slot without a panel. It is
    // copied under the lock, which is released before SetLayerOrder is called, so the riff does
    // not run with this view's lock held.
    std::vector<int32_t> positions(kSlots, -1);
    {
        DLockPtr lock = GetLock();
        std::unique_lock<DLock> guard;
        if (lock) guard = std::unique_lock<DLock>(*lock);
        for (size_t s = 0; s < kSlots; ++s)
            positions[s] = mSlots[s].panel ? mSlots[s].position : -1;
    }
    mRiff->SetLayerOrder(positions);
}

void DRiffView::ReorderLayers() {
    // During a sync the riff's order may name layers whose panels are still deferred; EndSync
    // calls this again once they exist.
    if (mSuspended) return;
    std::vector<int32_t> list;
    bool fits = false;
    std::array<bool, kSlots> hasPanel{};
    for (size_t s = 0; s < kSlots; ++s) hasPanel[s] = mSlots[s].panel != nullptr;
    if (mRiff) {
        mRiff->LayerOrder(list);
        // Must come before the check, which reads one hasPanel entry for each list entry.
        if (list.size() > size_t(kSlots)) list.resize(kSlots);
        fits = RiffViewOrderFits(list, hasPanel);
    }
    mOrder.clear();
    if (fits) {
        for (size_t s = 0; s < list.size(); ++s) {
            if (list[s] == -1) continue;
            mSlots[s].position = list[s];
            // Inserts each slot before the first one with an equal or higher position, so mOrder
            // ends up sorted. The list {2, -1, 0, 1} gives {0}, then {2, 0}, then {2, 3, 0}: slot
            // 2 on top, slot 0 at the bottom.
            auto at = std::find_if(mOrder.begin(), mOrder.end(), [&](int32_t other) {
                return mSlots[size_t(other)].position >= list[s];
            });
            mOrder.insert(at, int32_t(s));
        }
    } else {
        // An order that does not fit the panels is dropped for plain slot order, which is then
        // written back so that riff and view agree again.
        for (size_t s = 0; s < kSlots; ++s) {
            if (mSlots[s].panel) {
                mSlots[s].position = int32_t(mOrder.size());
                mOrder.push_back(int32_t(s));
            } else {
                mSlots[s].position = -1;
            }
        }
        if (mRiff) RenumberLayers();
    }
    ResizeLayersView(-1);
}

float DRiffView::MoveLayers() {
    float y = 0;
    for (int32_t slot : mOrder) {
        DRiffLayerPanelView* panel = mSlots[size_t(slot)].panel;
        if (!panel) break;
        panel->SetPosition(0, y);
        y += panel->Frame().height;
        if (panel->IsFxShown() && mEffectSelector) {
            // The editor takes up room between its layer and the next one, so the panels below
            // move down by its height.
            mEffectSelector->SetPosition(panel->Frame().left, panel->Frame().Bottom());
            y += mEffectSelector->Frame().height;
        }
    }
    return y + 1.0f;
}

float DRiffView::MaxHeight() const {
    float height = 0;
    int32_t panels = 0;
    for (int32_t slot : mOrder) {
        DRiffLayerPanelView* panel = mSlots[size_t(slot)].panel;
        if (!panel) continue;
        ++panels;
        height += panel->Frame().height;
        if (panel->IsFxShown() && mEffectSelector) height += mEffectSelector->Frame().height;
    }
    // Adds room for the riff's unused slots. With 2 panels of height 3, 8 slots and an empty
    // height of 3, the result is 6 + 18 = 24.
    const int32_t slots = mRiff ? std::min(mRiff->LayerCount(), kSlots) : kSlots;
    return height + mEmptySlotHeight * float(std::max(0, slots - panels));
}

float DRiffView::HeightBefore(int32_t index) const {
    float y = 0;
    int32_t counted = 0;
    for (int32_t slot : mOrder) {
        // Gives the top edge of the gap numbered index: 0 is above the first panel, and an index
        // at or past the panel count gives the bottom of the stack. An open editor counts as part
        // of the layer above it.
        if (counted >= index) break;
        DRiffLayerPanelView* panel = mSlots[size_t(slot)].panel;
        if (!panel) continue;
        ++counted;
        y += panel->Frame().height;
        if (panel->IsFxShown() && mEffectSelector) y += mEffectSelector->Frame().height;
    }
    return y;
}

int32_t DRiffView::NearestLayer() const {
    int32_t counted = 0;
    for (int32_t slot : mOrder) {
        DRiffLayerPanelView* panel = mSlots[size_t(slot)].panel;
        if (!panel) continue;
        const DRect f = panel->Frame();
        // Returns a gap, not a panel: the upper half of panel i gives i and the lower half i + 1.
        // With three panels, the lower half of the second gives 2. A point on no panel, such as
        // one over the open editor, falls to the end and gives 3.
        if (mDragPoint.x > f.left && mDragPoint.x < f.left + f.width && mDragPoint.y > f.top &&
            mDragPoint.y < f.top + f.height)
            return counted + (mDragPoint.y > f.top + f.height * 0.5f ? 1 : 0);
        ++counted;
    }
    return counted;
}

void DRiffView::ResizeLayersView(int32_t n) {
    DView* parent = ParentView();
    // Layout is skipped while the stack or its parent is hidden, so the parent's scroll position
    // is not touched for a page that is not in sight.
    if (ShowCount() <= 0 || !parent || !parent->IsShown()) return;
    const float visible = parent->Frame().height;
    // The stack is at least as tall as the visible area, so a short stack still fills the page.
    const float h = std::max(MoveLayers(), visible);
    Resize(Bounds().width, h);
    parent->SetBounds({Bounds().left, Bounds().top, Bounds().width, h});
    float y = parent->Bounds().top;
    // n is the layer's place counted from 1; -1 or 0 matches none and leaves y at the top of the
    // bounds just set. Otherwise y moves as little as needed: with 20 visible, y = 0 and a layer
    // from 18 to 24, it becomes 4.
    if (n > -1) {
        float top = 0;
        int32_t index = 0;
        for (int32_t slot : mOrder) {
            DRiffLayerPanelView* panel = mSlots[size_t(slot)].panel;
            if (!panel) break;
            float bottom = top + panel->Frame().height;
            if (panel->IsFxShown() && mEffectSelector) bottom += mEffectSelector->Frame().height;
            if (++index == n) {
                if (top < y)
                    y = top;
                else if (y + visible < bottom)
                    y = bottom - visible;
                break;
            }
            top = bottom;
        }
    }
    parent->ScrollTo(0, y);
    parent->Invalidate();
}

void DRiffView::StopFade() {
    // The timer also drives scrolling by the edge strips, so it is left alone when no fade is
    // running.
    if (!mFading) return;
    mFading = false;
    mFade = 80.0f;
    SetViewTimer(false);
}

void DRiffView::BeginDrag(bool on, DRiffLayerPanelView* panel) {
    if (on) {
        SetMouseCapture(true);
        if (panel) mSelected = panel;
        // A fade left from an earlier drop is cancelled; at its end it would clear mSelected,
        // which this drag needs.
        mFading = false;
        mFade = 80.0f;
        mDragging = true;
        DView* parent = ParentView();
        if (parent) {
            const DRect b = parent->Bounds(), f = parent->Frame();
            // The strips lie at the edges of the visible part but are kept in content coordinates,
            // so each scroll step has to move them along.
            mTopStrip = {b.left, b.top, b.width, kRiffViewStripHeight};
            mBottomStrip = {b.left, b.top + f.height - kRiffViewStripHeight, f.width,
                            kRiffViewStripHeight};
        }
        return;
    }
    SetMouseCapture(false);
    mDragging = false;
    // Stops the timer only if a strip had started it.
    if (mActiveStrip != Strip::kNone) {
        mActiveStrip = Strip::kNone;
        mStripColor = {80, 80, 80, 255};
        SetViewTimer(false);
    }
}

float DRiffView::StripSpeed(const DPoint& point) const {
    // The speed is the distance scrolled per tick and grows toward the outer edge. The top strip
    // gives 2.5 at its upper edge and 0.5 two units lower; the bottom strip starts at 0.5 and
    // gains one for each unit down.
    if (mActiveStrip == Strip::kTop) return 2.5f - (point.y - mTopStrip.top);
    return (point.y - mBottomStrip.top) + 0.5f;
}

void DRiffView::MouseDown(const DPoint& point, int32_t buttons) {
    for (int32_t slot : mOrder) {
        DRiffLayerPanelView* panel = mSlots[size_t(slot)].panel;
        if (!panel || !panel->Frame().Contains(point)) continue;
        if (panel != mSelected) {
            if (mSelected) {
                mSelected->SetSelected(false);
                mSelected->Invalidate();
            }
            // Must precede the change of mSelected: the last step of a fade clears the selection
            // and would drop the newly chosen panel.
            StopFade();
            mSelected = panel;
            panel->SetSelected(true);
        }
        break;
    }
    Invalidate();
}

void DRiffView::MouseMoved(const DPoint& point, int32_t buttons) {
    if (!mDragging) return;
    const DRect* strip = mActiveStrip == Strip::kTop      ? &mTopStrip
                         : mActiveStrip == Strip::kBottom ? &mBottomStrip
                                                          : nullptr;
    // A strip stays active while the pointer is inside it, and only its speed changes. Leaving it
    // stops the timer, and the other strip can become active on the next move at the earliest.
    if (strip && strip->Contains(point)) {
        mScrollSpeed = StripSpeed(point);
    } else if (strip) {
        mStripColor = {80, 80, 80, 255};
        mActiveStrip = Strip::kNone;
        SetViewTimer(false);
        mScrollSpeed = 0.5f;
    } else if (mTopStrip.Contains(point) || mBottomStrip.Contains(point)) {
        mActiveStrip = mTopStrip.Contains(point) ? Strip::kTop : Strip::kBottom;
        SetViewTimer(true);
        mScrollSpeed = StripSpeed(point);
        mStripColor = {180, 180, 180, 255};
    }
    mDragPoint = point;
    Invalidate();
    if (ParentView()) ParentView()->Invalidate();
}

void DRiffView::MouseUp(const DPoint& point, int32_t buttons) {
    if (!mDragging) return;
    // Kept because DropDragged and NearestLayer work from mDragPoint and take no point of their
    // own.
    mDragPoint = point;
    BeginDrag(false, nullptr);
}

void DRiffView::Dropped(DMessagePtr message) {
    int32_t dragging = 0;
    // Drags of another kind are ignored, as they say nothing about the layer held in mSelected.
    if (message && message->FindInt("dragging", dragging) &&
        dragging == DRiffLayerPanelView::kLayerDrag)
        DropDragged();
}

void DRiffView::DropDragged() {
    if (!mSelected) return;
    // A drop outside the stack changes no order; the panel just fades out of its selection.
    if (!Bounds().Contains(mDragPoint)) {
        mFading = true;
        mFade = 100.0f;
        SetViewTimer(true);
        return;
    }
    int32_t a = NearestLayer();
    const int32_t c = PositionOf(mSelected);
    // Gaps c and c + 1 are the edges of the dragged panel itself, so dropping there moves nothing,
    // and neither the order nor the riff is touched.
    if (c < 0 || a == c || (c < a && a == c + 1)) return;
    const int32_t slot = mOrder[size_t(c)];
    mOrder.erase(mOrder.begin() + c);
    // Taking the panel out shifts the later gaps up by one. Moving A in A B C D to gap 2 erases
    // index 0, lowers a to 1 and gives B A C D.
    if (c < a) --a;
    mOrder.insert(mOrder.begin() + std::min<size_t>(size_t(a), mOrder.size()), slot);
    // The positions in the slots must follow mOrder before RenumberLayers, which reads the slots
    // and not mOrder.
    for (size_t i = 0; i < mOrder.size(); ++i) mSlots[size_t(mOrder[i])].position = int32_t(i);
    mFading = true;
    mFade = 100.0f;
    SetViewTimer(true);
    RenumberLayers();
    // a is now the panel's index from 0, and ResizeLayersView counts from 1.
    ResizeLayersView(a + 1);
}

void DRiffView::TimerTick() {
    DView* parent = ParentView();
    if (mActiveStrip != Strip::kNone && parent) {
        const float offset = parent->Bounds().top;
        if (mActiveStrip == Strip::kTop) {
            const float y = offset - mScrollSpeed;
            // At the top the scroll is set to exactly 0, both strips return to their places for an
            // unscrolled page, and the strip lets go of the timer.
            if (y <= 0) {
                mTopStrip.top = 0;
                mBottomStrip.top = parent->Frame().height - kRiffViewStripHeight;
                parent->ScrollTo(0, 0);
                mActiveStrip = Strip::kNone;
                mStripColor = {80, 80, 80, 255};
                SetViewTimer(false);
            } else {
                mTopStrip.top -= mScrollSpeed;
                mBottomStrip.top -= mScrollSpeed;
                parent->ScrollTo(0, y);
            }
        } else {
            const float y = offset + mScrollSpeed;
            // A step that would pass the end of the content is left out. The strip stays active,
            // so its colour remains until the pointer leaves or the drag ends.
            if (!(parent->Bounds().height - parent->Frame().height < y)) {
                mTopStrip.top += mScrollSpeed;
                mBottomStrip.top += mScrollSpeed;
                parent->ScrollTo(0, y);
            }
        }
        Invalidate();
    }
    if (mFading) {
        // Starting from 100 and losing 10 per tick, the fade ends on the tenth tick, which also
        // clears the selection.
        mFade -= 10.0f;
        if (mSelected) mSelected->Invalidate();
        Invalidate();
        if (mFade <= 0) {
            SetViewTimer(false);
            if (mSelected) mSelected->SetSelected(false);
            mSelected = nullptr;
            mFading = false;
        }
    }
}

void DRiffView::DrawOverChildren(const DRect& part) {
    auto grown = [](const DRect& f) {
        return DRect{f.left - 0.1f, f.top - 0.1f, f.width + 0.2f, f.height + 0.2f};
    };
    DClipState state = FrameState();
    // The three looks exclude each other, with dragging first: the filled panel, strips and drop
    // mark, then the fading fill, then a plain outline for a resting selection.
    if (mDragging && mSelected) {
        state.fillColor = {255, 255, 0, 80};
        PushState(state);
        DrawFill(grown(mSelected->Frame()));
        PopState();
        state.fillColor = {mStripColor.red, mStripColor.green, mStripColor.blue, 80};
        PushState(state);
        DrawFill(mTopStrip);
        DrawFill(mBottomStrip);
        PopState();
        // The mark is a bar 0.3 high centred on the gap that DropDragged would use, since both ask
        // NearestLayer.
        const float y = HeightBefore(NearestLayer());
        state.fillColor = {0, 255, 0, 80};
        PushState(state);
        DrawFill({0, y - 0.15f, Bounds().width, 0.3f});
        PopState();
    } else if (mFading && mSelected) {
        // mFade serves directly as the alpha value; the clamp keeps it within a byte.
        state.fillColor = {255, 255, 0, uint8_t(std::clamp(mFade, 0.0f, 255.0f))};
        PushState(state);
        DrawFill(grown(mSelected->Frame()));
        PopState();
    } else if (mSelected) {
        state.penColor = {255, 255, 0, 80};
        state.penWidth = 0.1f;
        PushState(state);
        DrawRect(grown(mSelected->Frame()));
        PopState();
    }
}

void DRiffView::LayerReady(DRiffLayerBay* layer, bool loading) {
    DRiffLayerPanelView* panel = PanelForLayer(layer);
    // A layer that already has a panel is handled even during a sync; only those still needing one
    // are put off.
    if (!panel && mSuspended) {
        mDeferred.push_back(layer);
        return;
    }
    if (!panel) panel = AddLayerView(layer, loading);
    // Only a layer that was not part of a load takes a status text off the application.
    if (!loading) {
        DNode* app = nullptr;
        if (FindNode(".app", app) && app) PostMessage(app, kPopStatus);
    }
    if (!panel) return;
    panel->ClearState();
    BindEffectBar(*panel, layer);
}

void DRiffView::BindEffectBar(DRiffLayerPanelView& panel, DRiffLayerBay* layer) {
    auto* editor = dynamic_cast<DSelectorView*>(mEffectSelector);
    DSelectorPanelView* bar = panel.EffectBar();
    if (!editor || !bar) return;
    // The bar stands in as the editor's header for a moment, so that it watches the layer too.
    editor->SetHeaderView(bar, false);
    // The bar is linked to the editor's page choice before the layer is set as the target, so that
    // it already listens when the editor changes.
    bar->SetActive(false);
    bar->SetTargetPath(editor->Path() + ".SelectedView");
    editor->SetTarget(layer);
    editor->ClearHeaderView();
}

void DRiffView::TargetEditor(DNode* node) {
    if (auto* editor = dynamic_cast<DSelectorView*>(mEffectSelector))
        editor->SetTarget(node);
    else if (mEffectSelector)
        mEffectSelector->Watch(node);
}

void DRiffView::EffectEditSwitched(DRiffLayerBay* layer, const DString& state) {
    // A switch from the layer being edited closes the editor whatever the state text says, even
    // "on".
    if (layer && layer == mEffectLayer) {
        mEffectLayer = nullptr;
        if (mEffectSelector) {
            TargetEditor(nullptr);
            mEffectSelector->Hide();
        }
    } else if (layer && state == "on") {
        // There is one editor for the whole stack, so the layer that held it has its edit state
        // turned off before the new one takes over.
        if (mEffectLayer) mEffectLayer->SetFxEdit(false);
        mEffectLayer = layer;
        if (mEffectSelector) {
            TargetEditor(layer);
            if (mEffectSelector->ShowCount() <= 0) mEffectSelector->Show();
        }
    }
    const int32_t slot = SlotOf(layer);
    // Runs for an "off" from another layer too, which leaves the editor as it is but may still
    // change the layout.
    ResizeLayersView(slot >= 0 ? mSlots[size_t(slot)].position + 1 : -1);
    FitScreen();
}

void DRiffView::AddLoadedLayers() {
    DRiffRecorderBay* recorder = mRiff ? mRiff->RecorderBay() : nullptr;
    if (!recorder || mSuspended) return;
    bool added = false;
    for (int32_t slot = 0; slot < std::min(mRiff->LayerCount(), kSlots); ++slot) {
        DString file;
        int64_t start = 0;
        DRiffLayerBay* layer = mRiff->Layer(slot);
        // Slots that already have a panel, or for which the recorder gives no file, are passed
        // over, so the method can be called again without making duplicates.
        if (!layer || mSlots[size_t(slot)].panel || !recorder->SlotFile(slot, file, start))
            continue;
        // Passing true keeps the riff's saved order from being overwritten layer by layer;
        // ReorderLayers applies it once after the loop.
        LayerReady(layer, true);
        added = true;
    }
    if (added) ReorderLayers();
}

float DRiffView::OpenEditorSpan() const {
    // A null mEffectLayer leads to a null panel here, so the span is 0 with no layer open.
    // Otherwise it covers the layer's own panel and the editor below it.
    DRiffLayerPanelView* panel = PanelForLayer(mEffectLayer);
    if (!panel || !mEffectSelector || mEffectSelector->ShowCount() <= 0 || !panel->IsFxShown())
        return 0.0f;
    return panel->Frame().height + mEffectSelector->Frame().height;
}

void DRiffView::RevealEditor() {
    const int32_t slot = SlotOf(mEffectLayer);
    ResizeLayersView(slot >= 0 ? mSlots[size_t(slot)].position + 1 : -1);
}

void DRiffView::FitScreen() {
    // Does nothing under a parent that is not a riff screen.
    if (auto* screen = dynamic_cast<DRiffScreen*>(ParentView())) screen->FitLayerEditor();
}

void DRiffView::Handle(DMessagePtr message) {
    DRiffBay* riff = nullptr;
    DNode* node = nullptr;
    message->FindRiffBay("riff", riff);
    message->FindNode("rifflayer", node);
    auto* layer = dynamic_cast<DRiffLayerBay*>(node);
    switch (message->What()) {
        case DRiffBay::kLayerCreated: {
            // Creation and load notices for another riff are ignored, as their layer indexes would
            // point into this stack's slots.
            if (riff != mRiff || !layer) return;
            if (mSuspended) {
                mDeferred.push_back(layer);
                return;
            }
            DRiffLayerPanelView* panel = AddLayerView(layer, false);
            // Only the user's own new take is being recorded here; a collaborator's arrives.
            if (panel && (!RiffViewConnectedBridge() || layer->Creator() == LoggedInUserName()))
                panel->SetState("recording", true);
            return;
        }
        case DRiffBay::kLayerLoadedNotice: {
            if (riff != mRiff || !layer) return;
            int64_t loading = 0;
            // An item "loading" counts as true unless it is an integer 0: a missing item means a
            // finished new layer, while one of another type still means loading.
            LayerReady(layer, message->HasItem("loading") &&
                                  (!message->FindInt64("loading", loading) || loading != 0));
            return;
        }
        case DRiffBay::kLayerDeleted:
            if (layer) RemoveLayerView(layer, message->HasItem("deleteall"));
            return;
        case DRiffBay::kLayerClearedNotice:
            if (layer) RemoveLayerView(layer, false);
            return;
        case DRiffBay::kLayerMessage: {
            DString text;
            DRiffLayerPanelView* panel = PanelForLayer(layer);
            // Texts of one character or none are dropped, so they reach neither the status display
            // nor the panel.
            if (!panel || !message->FindString("message", text) || text.size() <= 1) return;
            DNode* app = nullptr;
            if (mRiff && FindNode(".app", app) && app) {
                auto status = DMessage::Make(kPushStatus);
                status->AddString("status", mRiff->Title() + ": " + text);
                PostMessage(app, status);
            }
            panel->SetState(text, false);
            return;
        }
        case DRiffLayerPanelView::kEffectEditSwitched: {
            DNode* switched = nullptr;
            DString state = "off";
            message->FindNode("layer", switched);
            message->FindString("state", state);
            EffectEditSwitched(dynamic_cast<DRiffLayerBay*>(switched), state);
            return;
        }
        case DRiffLayerPanelView::kHeightChanged:
            // Keeps the selected layer in sight after a height change; with none selected no layer
            // is sought.
            ResizeLayersView(mSelected ? PositionOf(mSelected) + 1 : -1);
            FitScreen();
            return;
        default:
            DView::Handle(message);
    }
}

void DRiffView::Notify(DMessagePtr message) {
    DString text;
    if (DRiffBridge* bridge = RiffViewConnectedBridge();
        bridge && message->FindString(bridge->Path(), text)) {
        if (text == "begin_sync")
            mSuspended = true;
        else if (text == "end_sync")
            EndSync();
        // Text from the bridge is used up here, even when it is neither of the two sync words.
        return;
    }
    if (!mSuspended && mLayerIndexes && message->FindString(mLayerIndexes->Path(), text))
        ReorderLayers();
}

void DRiffView::EndSync() {
    // AddLayerView is called directly because LayerReady would append to mDeferred while this loop
    // walks it, as mSuspended is still set. A layer queued by both its creation and its load
    // notice gets its existing panel the second time.
    for (DRiffLayerBay* layer : mDeferred) {
        if (layer->IconNode().Value() == "none") {
            layer->SetUserIcon(layer->OriginalCreator());
            // A change report, so that the icon reaches the collaboration.
            PostMessage(&layer->IconNode(), DMessage::Make(16));
        }
        if (DRiffLayerPanelView* panel = AddLayerView(layer, true)) panel->ClearState();
    }
    mDeferred.clear();
    // Must be cleared before ReorderLayers, which returns at once while suspended. That call
    // applies the order whose change notices were skipped during the sync.
    mSuspended = false;
    ReorderLayers();
}

void DRiffView::CommandReceived(const DString& command, DMessagePtr message) {
    // Acts only while the stack is in sight, so a command does not reach a riff whose layers the
    // user cannot see.
    if (ShowCount() <= 0 || (ParentView() && !ParentView()->IsShown())) return;
    if (!Window() || !mRiff || !message) return;
    if (command == "deleteall") {
        DAppUser* user = CurrentAppUser();
        if (!user) return;
        const DString text =
            RiffViewConnectedBridge()
                ? "This action cannot be reverted. This is not undoable.\nDo you really want to "
                  "DELETE ALL UNLOCKED layers you own?"
                : "This action cannot be reverted. This is not undoable.\nDo you really want to "
                  "DELETE ALL UNLOCKED layers?";
        const int answer = user->Ask(kDialogYesNo, "Confirm Delete All", text);
        // Any answer other than yes ends here, before the message is changed or posted.
        if (answer != kAnswerYes) return;
        DNode* app = nullptr;
        if (!FindNode(".app", app) || !app) return;
        // The command message itself is passed on, with the riff added as its target, so the
        // application knows whose layers to delete; no panel is removed here, that follows from
        // the delete notices in Handle.
        message->AddRiffBay("target", mRiff);
        PostMessage(app, message);
    } else if (command == "unsoloall") {
        PostMessage(mRiff, message);
    }
}

}  // namespace quillfen
