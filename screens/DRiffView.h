#pragma once
// The layer stack of one riff: its layers' panels one under the other in the riff's display
// order. The order lives in the riff's "layerindexes" node so that it is saved with the riff and
// shared with collaborators: a list indexed by slot (the layer's index in the riff, 0 to 23)
// whose entry is the layer's display position, -1 for an empty slot. The stack writes exactly
// 24 entries; reading, it takes at most 24 and accepts the list only when every entry lies in
// -1 .. 23, no position repeats, and -1 stands exactly at the slots without a panel. Any other
// list is rebuilt in slot order and written back, so a hand-edited or remote list can neither
// index past the slot table nor hide a layer.
//
// The user selects a panel by pressing it, drags it to another place (the riff screen scrolls
// while the pointer stays in the 2-unit strips at its visible top and bottom), and deletes all
// unlocked layers after a Yes/No question of the user's dialog service.
//
// Threads: the main window's thread only. Riff notices arrive as posted messages; the order is
// read and written under the window looper's lock; a removed panel is destroyed by a message to
// the window's looper, never inside the handler that removed it.

#include <array>
#include <vector>

#include "ui/framework/DView.h"

namespace quillfen {

class DRiffBay;
class DRiffLayerBay;
class DRiffLayerPanelView;

class DRiffView : public DView {
public:
    static constexpr int32_t kSlots = 24;
    // Height of the strips at the top and bottom that scroll the stack while a panel is dragged.
    static constexpr float kStripHeight = 2.0f;
    enum : int32_t { kPopStatus = 1294, kPushStatus = 1293 };

    // effectSelector: the shared effect editor shown under the layer whose effects are open
    // (may be null); the stack takes it as a child.
    DRiffView(const DRect& frame, DRiffBay* riff, DView* effectSelector);
    ~DRiffView() override;

    DRiffBay* Riff() const { return mRiff; }
    DRiffLayerPanelView* AddLayerView(DRiffLayerBay* layer, bool loaded);
    void RemoveLayerView(DRiffLayerBay* layer, bool bulk);
    void RenumberLayers();
    void ReorderLayers();
    float MoveLayers();
    float MaxHeight() const;
    int32_t NearestLayer() const;
    void ResizeLayersView(int32_t n);
    void BeginDrag(bool on, DRiffLayerPanelView* panel);
    DRiffLayerPanelView* PanelForLayer(DRiffLayerBay* layer) const;
    // Panels for the riff's layers that hold a take already: a song opened before the screen
    // heard of its riff has its layers loaded before this stack watched the riff.
    void AddLoadedLayers();
    // The height of the open effects' panel with the editor under it, 0 while none is open.
    float OpenEditorSpan() const;
    // Scrolls the open effects' panel and editor into view (their foot first when they are
    // taller than the screen: the editor and the bar above it are what the user works with).
    void RevealEditor();

    // For the screen and the tests: slots top to bottom, and the selected panel.
    const std::vector<int32_t>& DisplayOrder() const { return mOrder; }
    DRiffLayerPanelView* SelectedPanel() const { return mSelected; }
    DRiffLayerBay* EffectLayer() const { return mEffectLayer; }
    bool IsDragging() const { return mDragging; }
    bool IsFading() const { return mFading; }
    // Between a collaboration's "begin_sync" and "end_sync": new layers wait.
    bool IsSuspended() const { return mSuspended; }
    float Fade() const { return mFade; }
    DPoint DragPoint() const { return mDragPoint; }

    void Handle(DMessagePtr message) override;
    void Notify(DMessagePtr message) override;
    void CommandReceived(const DString& command, DMessagePtr message) override;
    void AttachedToWindow() override;
    void DrawOverChildren(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void MouseMoved(const DPoint& point, int32_t buttons) override;
    void Dropped(DMessagePtr message) override;
    void TimerTick() override;
    void TargetChanged() override;

private:
    void LetGoOfLayerIndexes();
    struct Slot {
        DRiffLayerPanelView* panel = nullptr;
        DRiffLayerBay* layer = nullptr;
        int32_t position = -1;
    };
    enum class Strip { kNone, kTop, kBottom };

    int32_t SlotOf(const DRiffLayerBay* layer) const;
    int32_t PositionOf(const DRiffLayerPanelView* panel) const;
    void DropDragged();
    void LayerReady(DRiffLayerBay* layer, bool loading);
    // The panel's effect bar picks the shared editor's pages; the editor then edits the layer.
    void BindEffectBar(DRiffLayerPanelView& panel, DRiffLayerBay* layer);
    // The shared editor and, when it is a selector, its shown page edit the node.
    void TargetEditor(DNode* node);
    void EffectEditSwitched(DRiffLayerBay* layer, const DString& state);
    // The riff screen makes room for an open editor, or takes its room back.
    void FitScreen();
    void StopFade();
    float StripSpeed(const DPoint& point) const;
    // The height of the panels before display index (panels and an open effect editor).
    float HeightBefore(int32_t index) const;

    void EndSync();

    std::vector<DRiffLayerBay*> mDeferred;
    std::vector<int32_t> mOrder;
    std::array<Slot, kSlots> mSlots;
    DRiffBay* mRiff;
    DRiffLayerPanelView* mSelected = nullptr;
    DRiffLayerBay* mEffectLayer = nullptr;
    DView* mEffectSelector;
    DColor mStripColor{80, 80, 80, 255};
    DRect mTopStrip, mBottomStrip;
    Strip mActiveStrip = Strip::kNone;
    DPoint mDragPoint;
    float mScrollSpeed = 0.8f;
    float mEmptySlotHeight = 3.0f;
    float mFade = 80.0f;
    bool mDragging = false;
    bool mFading = false;
    bool mSuspended = false;
    DNode* mLayerIndexes = nullptr;
};

}  // namespace quillfen
