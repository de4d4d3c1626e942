#pragma once
// What the main window needs of its content view, "larkspurmainview": the four panels it
// invalidates under a drag, the open input monitor panel, and the nodes the application asks it
// for. The program's screens make the real main view (song panel, riff list, riff recorder,
// input panel) and install its maker on the window at start-up; without a maker the window holds
// this plain 90 by 60 unit view, whose panels and nodes are none.
//
// Threads: as every view, the window's thread.

#include <functional>

#include "ui/framework/DView.h"

namespace quillfen {

class DMainViewBase : public DView {
public:
    static constexpr const char* kName = "larkspurmainview";

    DMainViewBase() : DView(kName, {0, 0, 90, 60}) {}

    // The four panels, top to bottom as the window invalidates them under a drag, and the open
    // input monitor panel over the bottom of the view.
    virtual DView* SongPanel() const { return nullptr; }
    virtual DView* RiffListPanel() const { return nullptr; }
    virtual DView* RiffRecorderPanel() const { return nullptr; }
    virtual DView* InputPanel() const { return nullptr; }
    virtual DView* InputOpenPanel() const { return nullptr; }
    // The input panel's node and the node the layer effect editor follows.
    virtual DNode* InputPanelNode() const { return nullptr; }
    virtual DNode* EffectEditNode() const { return nullptr; }
};

// Makes the main window's content view; called on the window's thread when the window opens.
using DMainViewMaker = std::function<DMainViewBase*()>;

}  // namespace quillfen
