#pragma once
// The small panel at the riff list's corner that stands for the song's tape riff (the riff of
// the song layers): mute and solo switches for the song layers, a lit page while the tape riff
// is current, and a click that makes it current.
//
// Threads: the main window's thread only.

#include "ui/controls/DPanelView.h"

namespace quillfen {

class DRiffSwitcher;

class DSongLayersPanelView : public DPanelView {
public:
    explicit DSongLayersPanelView(DPanelResourcePtr resource);

    // Page 2 while the tape riff is current, else page 1.
    void SetSelected(bool selected);
    void AttachedToWindow() override;
    void MouseDown(const DPoint& point, int32_t buttons) override;

private:
    DRiffSwitcher* mSwitcher = nullptr;
};

}  // namespace quillfen
