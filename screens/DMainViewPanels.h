#pragma once
// The main view's panels, built from the skin's zips in the chosen skin folder and bound to the
// application's nodes. Each builder answers null when its zip is missing or unreadable (the
// start-up has told the user about damaged skins already).
//
// The panel factory, when the process has one, builds them: its own builders for the input
// panels, and the registered builders of the recording surface for the song panel, the riff list
// and the riff recorder. A panel the factory cannot build yet (no factory, or no builder
// registered for it) comes from the stand-in builders here, which make the same panel (name,
// zip, controls and node paths) without the custom controls of other screens (riff screen,
// timelines, riff list). The effect view inside the open input panel needs the factory.
//
// Threads: the window's thread (the main view builds its panels when it is attached).

#include "ui/controls/DPanelView.h"

namespace quillfen {

class DLarkspurPanelFactory;

class DMainViewPanels {
public:
    // folder ends with "/"; empty when the program found no skin.
    explicit DMainViewPanels(const DString& folder) : mFolder(folder) {}

    DView* BuildSongPanel() const;
    DView* BuildRiffListPanel() const;
    DView* BuildRiffRecorderPanel() const;
    DView* BuildInputPanel() const;
    DView* BuildInputOpenPanel() const;
    // Fills the selector with the seven effect pages, the effect preset panel and the selector
    // bar with the amplifier's button; false when there is no factory or it cannot.
    bool BuildEffectView(DView& selector) const;

private:
    DPanelView* MakePanel(const char* name, const char* zip) const;
    // The factory's panel of a registered builder, null when it cannot build it.
    static DView* FromFactory(const char* panel);

    DString mFolder;
};

}  // namespace quillfen
