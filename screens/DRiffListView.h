#pragma once
// The riff list: every riff of the song as a coloured brick at a fixed cell (column, row) of a
// six-column grid, which grows by rows as riffs arrive or move down and keeps at most one empty
// row at its end (never fewer than 3 rows). A brick's colour comes from the colour grid
// "riffbrickcolorgrid.bmp": the pixel (column mod width, 2 × row mod height). The song's tape
// riff has no brick; the song layers panel at the list's corner stands for it.
//
// A riff keeps its cell in its "listcolumn" and "listrow" nodes; the list follows their changes
// through its column-row watcher, and a cell already taken leaves the riff where it was.
//
// Threads: the main window's thread only; riff switcher notices arrive as posted messages.

#include <memory>
#include <vector>

#include "ui/framework/DPanelControl.h"
#include "screens/DFunkyObserverNode.h"

namespace quillfen {

class DRiffBay;
class DRiffBrickView;
class DSongLayersPanelView;

class DRiffListView : public DPanelControl {
public:
    static constexpr int32_t kColumns = 6;
    static constexpr int32_t kMinimumRows = 3;
    // A stored row beyond this (a damaged or hostile song) is taken as the last row.
    static constexpr int64_t kMaximumRows = 256;

    DRiffListView(const DString& name, DPanelResourcePtr resource, int32_t index);
    ~DRiffListView() override;

    void SetDragScrolling(bool on);
    DRiffBrickView* FindBrick(DRiffBay* riff);
    DRiffBrickView* FirstEmptyBrick();
    DRiffBrickView* BrickAt(int64_t column, int64_t row) const;
    DRiffBrickView* SelectedBrick() const { return mSelected; }
    // Between a collaboration's "begin_sync" and "end_sync": added riffs wait for its end.
    bool IsSyncing() const { return mSyncing; }
    size_t RowCount() const { return mRows.size(); }
    DSongLayersPanelView* SongLayersPanel() const { return mSongLayers; }

    void Handle(DMessagePtr message) override;
    void AttachedToWindow() override;
    void Draw(const DRect&) override {}
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void MouseMoved(const DPoint& point, int32_t buttons) override;
    void MouseWheel(const DPoint& point, int32_t buttons, int32_t wheel) override;
    void TimerTick() override;
    void OriginChanged() override;
    void TargetChanged() override {}

private:
    void AddRow();
    void PlaceRiff(DRiffBay* riff);
    void ColumnRowChanged(DMessagePtr message);
    void RemoveRiff(DRiffBay* riff);
    void SelectRiff(DRiffBay* riff);
    void TrimEmptyRows();
    void ScrollToShow(DRiffBrickView* brick);
    void SetContentHeight(float height);
    bool RowIsEmpty(size_t row) const;
    void EndSync();

    DSongLayersPanelView* mSongLayers = nullptr;
    std::vector<std::vector<DRiffBrickView*>> mRows;
    DRiffBrickView* mSelected = nullptr;
    DFunkyObserverNode<DRiffListView> mColumnRowWatcher;
    DRect mTopStrip, mBottomStrip;
    int mActiveStrip = 0;  // 0 none, 1 top, 2 bottom
    float mScrollStep = 1.0f;
    float mColumnPitch = 0;
    float mMinimumHeight = 0;
    DNode* mSwitcher = nullptr;
    DNode* mBridge = nullptr;
    std::vector<DRiffBay*> mPending;
    bool mSyncing = false;
    DPanelResourcePtr mBrickResource;
    int32_t mBrickIndex = -1;
};

}  // namespace quillfen
