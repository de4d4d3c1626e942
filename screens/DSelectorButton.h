#pragma once
// The stretchable button of the selector bars: a left cap, a middle piece repeated to the width
// and a right cap, with the button's name across it. It selects one value of a target node
// (lit while the node holds it), shows and toggles an on/off node through its right cap, and in
// its popup form opens the choices of a string choice node from a triangle on its left.
//
// The pieces come from the descriptions "selectleft", "selectmid" and "selectright" of its
// resource; a resource without them gets plain drawn pieces, so a skin that lacks them still
// shows working buttons.
//
// Threads: the window's thread; the nodes' notices arrive as messages.

#include "audio/graph/DControlStringNode.h"
#include "ui/controls/DPanelView.h"
#include "ui/framework/DPopupMenu.h"

namespace quillfen {

class DSelectorButton : public DPanelView {
public:
    static constexpr DColor kTextColor{75, 57, 45, 255};
    // The plain pieces: the name stands out at least 4.5 to 1 from either face, and the on/off
    // cap is a dark socket while off and lit green while on, apart from the face in both.
    static constexpr DColor kPlainFace{200, 190, 176, 255};
    static constexpr DColor kPlainLit{226, 200, 150, 255};
    static constexpr DColor kPlainCapOff{92, 86, 80, 255};
    static constexpr DColor kPlainCapOn{120, 200, 90, 255};

    DSelectorButton(DPanelResourcePtr resource, const DString& name, const DString& value,
                    const DString& secondText, bool popup);
    ~DSelectorButton() override;

    void SetPopupNode(DNode* node);
    void SetOnNode(DNode* node);
    void SetTargetNode(DNode* node);
    DControlStringNode* PopupNode() const { return mPopupNode; }
    DNode* OnNode() const { return mOnNode; }
    DNode* TargetNode() const { return mTargetNode; }
    const DString& Value() const { return mValue; }
    bool IsPopup() const { return mPopup; }
    bool IsSelected() const { return mSelected; }
    bool IsOn() const { return mOn; }
    // The selector bar's activity: an inactive button never shows the selected look.
    void SetActiveLook(bool active);
    bool HasActiveLook() const { return mActive; }

    // Two middle pieces and the right cap (two more middle pieces in the popup form) and the
    // name, in view units.
    float PreferredWidth();
    // The label's size for a button this high: its full size in a bar tall enough, smaller in the
    // narrow skin's lower bar, so that the whole row still fits the window.
    void FitLabelTo(float height);
    static constexpr float kLabelSize = 1.4f;
    static constexpr float kLabelShareOfHeight = 0.4f;
    DRect RightCapRect() const { return mRightCap; }
    DRect PopupArrowRect() const;

    void TargetReleased(DNode* node) override;
    void Notify(DMessagePtr notice) override;
    void AttachedToWindow() override;
    void Draw(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;

private:
    // Left frames 0 and 2, middle frames 0 and 2, right frames 0 to 3.
    enum Piece {
        kLeftSelected,
        kLeft,
        kMidSelected,
        kMid,
        kRightSelected,
        kRightSelectedOn,
        kRight,
        kRightOn
    };
    void LoadPieces();
    DPoint PieceSize(int piece) const;
    void DrawPiece(int piece, float x);
    bool ReadState(DNode* node, DString& value) const;
    void Observe(DNode*& slot, DNode* node);

    bool mPopup;
    DControlStringNode* mPopupNode = nullptr;
    DPopupMenu mMenu;
    DString mValue;
    DString mSecondText;
    DNode* mOnNode = nullptr;
    DNode* mTargetNode = nullptr;
    bool mSelected = false;
    bool mOn = false;
    DBitmap mPieces[8];
    bool mPiecesLoaded = false;
    DRect mRightCap{0, 0, 0, 0};
    bool mActive = true;
};

}  // namespace quillfen
