#pragma once
// The main window's content view, "larkspurmainview", 90 by 60 units. The screens replace this
// stand-in with the real main view (song panel, riff list, riff recorder, input panel); until
// then it is an empty view that gives the main window its size, and the panels and nodes the
// window and the application ask it for are none.
//
// Threads: as every view, the window's thread.

#include "ui/framework/DView.h"

namespace quillfen {

class DLarkspurMainView : public DView {
public:
    static constexpr const char* kName = "larkspurmainview";

    DLarkspurMainView() : DView(kName, {0, 0, 90, 60}) {}

    // The four panels, top to bottom as the window invalidates them under a drag, and the open
    // input monitor panel over the bottom of the view; none in the stand-in.
    virtual DView* SongPanel() const { return nullptr; }
    virtual DView* RiffListPanel() const { return nullptr; }
    virtual DView* RiffRecorderPanel() const { return nullptr; }
    virtual DView* InputPanel() const { return nullptr; }
    virtual DView* InputOpenPanel() const { return nullptr; }
    // The input panel's node and the node the layer effect editor follows.
    virtual DNode* InputPanelNode() const { return nullptr; }
    virtual DNode* EffectEditNode() const { return nullptr; }
};

}  // namespace quillfen
