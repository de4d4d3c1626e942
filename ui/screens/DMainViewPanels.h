#pragma once
// The main view's panels, built from the skin's zips in the chosen skin folder and bound to the
// application's nodes. Each builder answers null when its zip is missing or unreadable (the
// start-up has told the user about damaged skins already).
//
// These builders stand where the panel factory's builders go: once it is in the program, each
// one becomes a call of the factory's builder of the same name (the panels' names, zips and node
// paths are the same), and the custom controls (riff screen, riff and song timelines, riff
// list) enter the panels through its creators.
//
// Threads: the window's thread (the main view builds its panels when it is attached).

#include "ui/controls/DPanelView.h"

namespace quillfen {

class DMainViewPanels {
public:
    // folder ends with "/"; empty when the program found no skin.
    explicit DMainViewPanels(const DString& folder) : mFolder(folder) {}

    DPanelView* BuildSongPanel() const;
    DPanelView* BuildRiffListPanel() const;
    DPanelView* BuildRiffRecorderPanel() const;
    DPanelView* BuildInputPanel() const;
    DPanelView* BuildInputOpenPanel() const;

private:
    DPanelView* MakePanel(const char* name, const char* zip) const;

    DString mFolder;
};

}  // namespace quillfen
