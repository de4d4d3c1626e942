#pragma once
// The selector bar: a panel with one row of selector buttons over a selector view. Every button
// writes its page into the target path's choice node ("<this>~EffectView.SelectedView"); the
// popup buttons also open the choices of the popup path's node. The buttons' nodes are resolved
// from the bar (and the node it watches) each time that node changes. The row is laid out once,
// at the first drawing, when text can be measured: popup buttons first, then the side buttons,
// each placed on a whole device pixel.
//
// Threads: the window's thread.

#include <vector>

#include "core/DIntNode.h"
#include "ui/controls/DPanelView.h"

namespace quillfen {

class DSelectorButton;

class DSelectorPanelView : public DPanelView {
public:
    static constexpr float kFirstX = 1.0f;
    static constexpr float kTop = 0.35f;
    static constexpr float kGap = 0.6f;
    static constexpr float kButtonHeight = 0.65f;  // of the bar's height

    DSelectorPanelView(const DString& name, DPanelResourcePtr bar, DPanelResourcePtr button,
                       const DString& targetPath);
    ~DSelectorPanelView() override;

    // A main button, with a popup of the popup path's choices.
    void AddButton(const DString& label, const DString& value, const DString& onPath);
    // A button without popup.
    void AddSideButton(const DString& label, const DString& value, const DString& onPath);
    void SetPopupPath(const DString& path) { mPopupPath = path; }
    const DString& PopupPath() const { return mPopupPath; }
    const DString& TargetPath() const { return mTargetPath; }
    void SetTargetPath(const DString& path) {
        mTargetPath = path;
        BindControls();
    }
    void SetDrawsBackdrop(bool on) { mDrawsBackdrop = on; }
    // The row has been laid out (at the first drawing).
    bool IsLaidOut() const { return !mNeedsLayout; }

    void SetActive(bool active) override;
    void Activate() { SetActive(true); }
    bool IsActive() const { return mActive.Value() > 0; }
    DIntNode& ActiveNode() { return mActive; }
    DNode* ResolveNode(const DString& path);
    // Popup buttons first, then side buttons: the order of the row.
    std::vector<DSelectorButton*> Buttons() const;

    void Draw(const DRect& part) override;
    void BindControls();
    void TargetChanged() override { BindControls(); }

private:
    struct Entry {
        DSelectorButton* button;
        DString onPath;
    };
    void LayOut();

    DPanelResourcePtr mButtonResource;
    DString mTargetPath;
    DString mPopupPath;
    std::vector<Entry> mPlain;
    std::vector<Entry> mPopups;
    bool mNeedsLayout = true;
    bool mDrawsBackdrop = true;
    DIntNode mActive{"active", 1};
};

}  // namespace quillfen
