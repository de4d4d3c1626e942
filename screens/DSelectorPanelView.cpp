/*
 * Keeps a row of buttons, each paired with the path of its on/off node, and binds them to nodes.
 * Adding a button only records it and makes it a subview. BindControls later turns the paths into
 * nodes, running whenever the watched node or the target path changes. Geometry is separate: the
 * first Draw calls LayOut, which sizes and places the row from left to right.
 */
#include "screens/DSelectorPanelView.h"

#include <cmath>

#include "ui/framework/DGraphicsContext.h"
#include "screens/DSelectorButton.h"

namespace quillfen {

DSelectorPanelView::DSelectorPanelView(const DString& name, DPanelResourcePtr bar,
                                       DPanelResourcePtr button, const DString& targetPath)
    : DPanelView(name, std::move(bar)),
      mButtonResource(std::move(button)),
      mTargetPath(targetPath) {
    AddChild(&mActive);
}

// The active node is a member of this object, so it leaves the child list before the members are
// destroyed.
DSelectorPanelView::~DSelectorPanelView() { RemoveChild(&mActive); }

void DSelectorPanelView::AddButton(const DString& label, const DString& value,
                                   const DString& onPath) {
    auto* button = new DSelectorButton(mButtonResource, label, value, onPath, true);
    mPopups.push_back({button, onPath});
    AddView(button);
}

void DSelectorPanelView::AddSideButton(const DString& label, const DString& value,
                                       const DString& onPath) {
    auto* button = new DSelectorButton(mButtonResource, label, value, onPath, false);
    mPlain.push_back({button, onPath});
    AddView(button);
}

std::vector<DSelectorButton*> DSelectorPanelView::Buttons() const {
    std::vector<DSelectorButton*> row;
    for (const Entry& entry : mPopups) row.push_back(entry.button);
    for (const Entry& entry : mPlain) row.push_back(entry.button);
    return row;
}

// Only the side buttons change their look; popup buttons keep theirs. A call that changes nothing
// returns before touching the node.
void DSelectorPanelView::SetActive(bool active) {
    if ((mActive.Value() > 0) == active) return;
    for (const Entry& entry : mPlain) entry.button->SetActiveLook(active);
    mActive.SetValue(active ? 1 : 0);
    Invalidate();
}

// The path is tried from the bar first. Once that yields a base, its answer is final: a remainder
// not found there gives null, and the watched node is not tried.
DNode* DSelectorPanelView::ResolveNode(const DString& path) {
    DString remainder;
    DNode* found = nullptr;
    if (DNode* base = ResolvePath(path, remainder))
        return base->FindNode(remainder, found) ? found : nullptr;
    DNode* watched = Target();
    return watched && watched->FindNode(path, found) ? found : nullptr;
}

void DSelectorPanelView::BindControls() {
    // With no watched node every button is unbound, even where its path would resolve from the
    // bar.
    const bool watching = Target() != nullptr;
    for (const std::vector<Entry>* list : {&mPlain, &mPopups}) {
        for (const Entry& entry : *list) {
            DSelectorButton& button = *entry.button;
            DNode* on = watching ? ResolveNode(entry.onPath) : nullptr;
            DNode* target = watching ? ResolveNode(mTargetPath) : nullptr;
            // Setters run only when the node differs, so binding again is cheap. SetPopupPath does
            // not bind by itself; its path takes effect at the next pass.
            if (on != button.OnNode()) button.SetOnNode(on);
            if (target != button.TargetNode()) button.SetTargetNode(target);
            if (list == &mPopups) {
                DNode* popup = watching ? ResolveNode(mPopupPath) : nullptr;
                if (popup != button.PopupNode()) button.SetPopupNode(popup);
            }
        }
    }
}

void DSelectorPanelView::LayOut() {
    const float scale = Context() ? Context()->Scale().x : 1.0f;
    const float height = Bounds().height * kButtonHeight;
    // Every button starts on a whole device pixel, whatever the window's scale.
    float x = std::ceil(kFirstX * scale) / scale;
    float end = 0.0f;
    for (DSelectorButton* button : Buttons()) {
        // The label is fitted first, because the preferred width depends on the name's size.
        button->FitLabelTo(height);
        button->Resize(button->PreferredWidth(), height);
        button->SetPosition(x, kTop);
        end = button->Frame().Right();
        // Rounds up to the next device pixel: at scale 10, x 1 and width 5.23 give 6.83 with the
        // gap, 68.3 pixels, so the next button starts at 6.9.
        x = std::ceil((button->Frame().width + x + kGap) * scale) / scale;
    }
    // A backdrop narrower than the row would leave the last buttons outside the bar, where no
    // press reaches them: the bar grows to hold its row.
    if (end > Frame().width) SetWidth(end);
}

void DSelectorPanelView::Draw(const DRect& part) {
    if (mDrawsBackdrop) DPanelView::Draw(part);
    // The flag is never set again, so all buttons must be added before the first drawing.
    if (mNeedsLayout) {
        LayOut();
        mNeedsLayout = false;
    }
}

}  // namespace quillfen
