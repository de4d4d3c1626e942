#pragma once
// Popup labels: a label bound to a string choice node that, when clicked, lets the user pick
// another choice from a popup menu whose entries nest at a separator. The label shows the last
// piece of the value (unless told to show the whole value as bound).
//
// Threads: the window's thread. The menu is modal: a click shows it and returns once it closed,
// the pick already applied to the node (see DPopupMenu); then the gesture's end is reported.

#include "ui/controls/DLabel.h"
#include "ui/framework/DPopupMenu.h"

namespace quillfen {

class DControlStringNode;

class DPopupLabel : public DLabel {
public:
    DPopupLabel(const DString& name, DPanelResourcePtr resource, int32_t index);

    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint&, int32_t) override {}
    // Throws DException "PopupLabel only targets DControlStringNode." for another kind of node.
    void TargetChanged() override;
    DControlStringNode* StringNode() const { return mStringNode; }

private:
    DControlStringNode* mStringNode = nullptr;
};

class DNestedPopupLabel : public DPopupLabel {
public:
    DNestedPopupLabel(const DString& name, DPanelResourcePtr resource, int32_t index);

    void SetSeparator(char separator) { mMenu.SetSeparator(separator); }
    char Separator() const { return mMenu.Separator(); }
    void SetOption(bool lastPieceOnly) { mLastPieceOnly = lastPieceOnly; }
    DPopupMenu& Menu() { return mMenu; }
    // Where the menu opened last, in screen pixels.
    DPoint MenuPoint() const { return mMenuPoint; }

    void Notify(DMessagePtr message) override;
    void BeginEditing() override;
    void EndEditing() override;
    DString EditText() const override { return DString(); }

private:
    bool mLastPieceOnly = true;
    DPopupMenu mMenu;
    DPoint mMenuPoint;
};

}  // namespace quillfen
