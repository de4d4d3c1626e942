#pragma once
// The stretchable button of the selector bars: a left cap, a middle piece repeated across the
// width and a right cap, with the button's name in capitals. It stands for one value of a
// target node (selected while the node holds it, chosen by a click), toggles an on/off node
// through its right cap (drawn only with a second text), and in its popup form opens the choices
// of a string node as a popup menu from its triangle.
//
// The pictures come from three descriptions of the panel resource: "selectleft", "selectmid" and
// "selectright"; visual frame 0 is the selected look, 2 the other, and the right cap's frames 1
// and 3 the same with the on node on.
//
// Threads: the window's thread; nodes change only through posted messages and the menu.

#include "ui/controls/DPanelView.h"
#include "ui/framework/DColor.h"
#include "ui/framework/DPopupMenu.h"

namespace quillfen {

class DControlStringNode;

class DSelectorButton : public DPanelView {
public:
    DSelectorButton(DPanelResourcePtr resource, const DString& name, const DString& value,
                    const DString& secondText, bool popupForm);
    ~DSelectorButton() override;

    void SetPopupNode(DNode* node);
    void SetOnNode(DNode* node);
    void SetTargetNode(DNode* node);
    void SetActive(bool active) override {
        mActive = active;
        Invalidate();
    }
    bool IsActive() const { return mActive; }
    bool IsSelected() const { return mSelected; }
    bool IsOn() const { return mOn; }
    float PreferredWidth();
    const DRect& RightCapRect() const { return mRightCapRect; }
    DRect PopupArrowRect();
    // The visual frames the last paint used: left, middle, right.
    void ShownFrames(int& left, int& middle, int& right) const;

    void TargetReleased(DNode* node) override;
    void Notify(DMessagePtr message) override;
    void AttachedToWindow() override;
    void Draw(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;

private:
    // Picture sizes in view units.
    DPoint Size(const DBitmap& image) const;
    static bool Holds(DNode* node, const DString& text);
    void Observe(DNode*& slot, DNode* node);

    bool mPopupForm;
    DControlStringNode* mPopupNode = nullptr;
    DPopupMenu mMenu;
    DString mValue;
    DString mSecondText;
    DNode* mOnNode = nullptr;
    DNode* mTargetNode = nullptr;
    bool mSelected = false;
    bool mOn = false;
    DColor mTextColor{75, 57, 45, 255};
    DBitmap mLeft[2], mMiddle[2], mRight[4], mRightMask;
    DRect mRightCapRect{0, 0, 0, 0};
    bool mActive = true;
    int mShownLeft = -1, mShownMiddle = -1, mShownRight = -1;
};

}  // namespace quillfen
