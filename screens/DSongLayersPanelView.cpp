/*
 * Lights a backdrop page on selection and turns a click into a request to the riff switcher, which
 * is looked up when the panel enters a window.
 */
#include "screens/DSongLayersPanelView.h"

#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffSwitcher.h"

namespace quillfen {

DSongLayersPanelView::DSongLayersPanelView(DPanelResourcePtr resource)
    : DPanelView("songlayers", std::move(resource)) {}

void DSongLayersPanelView::SetSelected(bool selected) {
    SetBackdrop(selected ? 2 : 1);
    Invalidate();
}

void DSongLayersPanelView::AttachedToWindow() {
    DPanelView::AttachedToWindow();
    DNode* node = nullptr;
    mSwitcher = FindNode(".app.lb.rs", node) ? dynamic_cast<DRiffSwitcher*>(node) : nullptr;
}

void DSongLayersPanelView::MouseDown(const DPoint& point, int32_t buttons) {
    auto* riff = dynamic_cast<DRiffBay*>(Target());
    // Without a switcher, or with a target that is no DRiffBay, the click does nothing.
    if (mSwitcher && riff) mSwitcher->PostRiffMessage(riff);
}

}  // namespace quillfen
