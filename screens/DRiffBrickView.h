#pragma once
// One cell of the riff list: a coloured brick showing a riff's title, or an empty cell. A click
// makes its riff current; a left-button drag moves the riff to an empty cell, a right-button drag
// copies it there; a layer dropped on it is copied into its riff when the lengths agree (else
// the user is told why not), and a layer dropped on an empty cell makes a new riff; the right-
// click menu switches to, duplicates, exports or deletes the riff. Only the riff list makes
// bricks (DRiffListView::AddRow).
//
// Threads: the main window's thread only; riff notices arrive as posted messages.

#include <memory>

#include "audio/graph/DControlStringNode.h"
#include "core/DNodeLink.h"
#include "ui/framework/DBitmapContext.h"
#include "ui/framework/DPanelControl.h"
#include "ui/framework/DPopupMenu.h"

namespace quillfen {

class DRiffBay;

class DRiffBrickView : public DPanelControl {
public:
    enum : int32_t { kBrickDrag = 2306, kLayerDrag = 2323, kCopyLayerIntoRiff = 2312 };
    static constexpr float kDragSlop = 0.2f;
    static constexpr float kTitleShareOfHeight = 0.55f;

    DRiffBrickView(const DString& name, DPanelResourcePtr resource, int32_t index);
    ~DRiffBrickView() override;

    DRiffBay* Riff() const;
    void SetSelected(bool on);
    bool IsSelected() const { return mSelected; }
    // A layer or a riff copy dropped on an empty cell marks the brick loading until a riff is
    // given to it or the application's new-riff or copy-riff job ends: the job answers with the
    // command "clearloading" through the link the drop carried ("brickviewlink"), also when it
    // made no riff.
    void ClearLoading();
    bool IsLoading() const { return mLoading; }
    bool IsDragHover() const { return mDragHover; }
    void SetGridCell(int64_t column, int64_t row);
    int64_t Column() const { return mColumn; }
    int64_t Row() const { return mRow; }
    const DString& TitleText() const { return mTitle; }
    // The title does not fit the brick whole (it is drawn cut, with an ellipsis).
    bool IsTitleShortened();
    DControlStringNode& MenuNode() { return mMenuChoice; }
    void RefreshMenu() { UpdateDeleteChoice(); }

    void TargetReleased(DNode* node) override;
    void Notify(DMessagePtr message) override;
    void AttachedToWindow() override;
    void Draw(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void MouseMoved(const DPoint& point, int32_t buttons) override;
    void MouseEntered(const DPoint& point, int32_t buttons, DMessagePtr message) override;
    void MouseExited(const DPoint& point, int32_t buttons, DMessagePtr message) override;
    void Dropped(DMessagePtr message) override;
    void TargetChanged() override;
    void CommandReceived(const DString& command, DMessagePtr message) override;

private:
    void SwitchToRiff();
    void PostCommand(const DString& command, bool withRiff, bool withView);
    DNode* Application();
    void StartDrag();
    void StopObservingTitle();
    // The whole title in the window's tooltip under the brick, while the mouse is over it.
    void ShowWholeTitle(bool show);
    // Withholds "Delete Riff" from the menu while connected to a collaboration whose riff
    // another user created, and gives it back after.
    void UpdateDeleteChoice();

    int64_t mColumn = 0, mRow = 0;
    DString mTitle;
    DNode* mTitleNode = nullptr;
    DBitmap mEmptyLook, mRiffLook, mSelectedLook;
    bool mSelected = false;
    bool mDragHover = false;
    bool mLoading = false;
    // Cut when the brick goes: a job ending after that answers no one.
    DNodeLinkPtr mLink = std::make_shared<DNodeLink>(this);
    bool mLeftPressed = false;
    bool mRightPressed = false;
    bool mDeleteWithheld = false;
    bool mTooltipShown = false;
    DRiffBay* mDraggedRiff = nullptr;
    DPoint mPressPoint;
    DControlStringNode mMenuChoice;
    DPopupMenu mMenu;
};

}  // namespace quillfen
