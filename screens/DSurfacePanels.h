#pragma once
// The builders of the recording surface's panels: the riff recorder, the layer panel (one per
// recorded layer), the riff list, the song layers strip and the song panel, with the custom
// controls they hold (the riff screen "LayerView", the riff timeline "TimeLine"). Each builder
// loads its panel zip from the folder of the window's width, creates the controls in the order
// the panel's description expects and returns the panel; the caller adds it to its parent,
// watches a node with it and places it.
//
// Start-up: Create checks every archive these panels need before anything is built, so a skin
// folder that lacks one, or holds a layer panel without its three pages, stops the program with
// a message naming the file instead of failing later inside a view.
//
// Threads: made on the start-up path, then used on the main window's thread only.

#include <memory>

#include "ui/controls/DPanelView.h"
#include "ui/framework/DBitmap.h"

namespace quillfen {

class DRiffLayerPanelView;
class DSongLayersPanelView;

class DSurfacePanels {
public:
    // The panel zips this family needs, and the riff list's colour grid inside "main.dat".
    static const DStringList& RequiredPanels();
    static DString ColorGridPath(const DString& resourcesFolder);

    // Null, with the error text, when a panel zip or the colour grid is missing or unreadable.
    // folder ends with "/"; resourcesFolder is the program's "resources" folder ending with "/".
    static std::unique_ptr<DSurfacePanels> Create(const DString& folder,
                                                  const DString& resourcesFolder, DString& error);
    ~DSurfacePanels();

    const DString& ResourcePath() const { return mFolder; }
    const DString& ResourcesFolder() const { return mResources; }

    std::unique_ptr<DPanelView> BuildRiffRecorderPanel();
    std::unique_ptr<DRiffLayerPanelView> BuildRiffLayerPanel();
    std::unique_ptr<DPanelView> BuildRiffListPanel();
    std::unique_ptr<DSongLayersPanelView> BuildSongLayersPanel();
    // Loaded afresh for each row of bricks.
    DPanelResourcePtr RiffBrickResource();
    // Never empty once made (Create refuses a grid without pixels).
    const DBitmap& ColorGrid() const { return mColorGrid; }
    std::unique_ptr<DPanelView> BuildSongPanel();
    DPanelResourcePtr RiffLayerResource() const { return mRiffLayer; }

private:
    DSurfacePanels(const DString& folder, const DString& resourcesFolder);

    DString mFolder;
    DString mResources;
    DPanelResourcePtr mRiffLayer;
    DBitmap mColorGrid;
};

// The process's builders while a program runs (null before and after); the views that build
// panels of their own (the riff screen, each layer stack) find them here.
DSurfacePanels* TheSurfacePanels();
void SetSurfacePanels(DSurfacePanels* panels);

}  // namespace quillfen
