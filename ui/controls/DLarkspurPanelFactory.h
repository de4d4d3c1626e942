#pragma once
// The one maker of the main window's named panels. Created once per process (CreatePanelFactory)
// with the skin folder chosen for the window width, it reads each panel zip of that folder at
// most once and shares the resource among every panel built from it, so rebuilding a screen
// costs only views and controls. The zips every screen needs are read when the factory is made:
// a missing or damaged one is named then (DException) rather than met later as an empty panel.
//
// Panels whose classes live above this library (the recording surface, the selector views, the
// collaboration view) come in through a registry keyed by panel name: their library registers a
// builder once (RegisterBuilder), and Build(name) or the typed operations below call it. Custom
// controls of other libraries that the panels built here place (the drum screen "Screen", the
// icon button "MonitorIcon") come in the same way through RegisterCreator, keyed by the control's
// Name. Registration is process-wide and may happen before or after the factory exists; a later
// registration under the same key replaces the earlier one.
//
// Threads: the main window's thread (creation before that thread exists); nothing is locked.

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/controls/DControlCreator.h"
#include "ui/framework/DBitmap.h"
#include "ui/framework/DPanelResource.h"

namespace quillfen {

class DPanelView;
class DView;

class DLarkspurPanelFactory {
public:
    // Builds one named panel; `option` is the one flag some builders take (the amplifier button
    // of the effect selector bar), ignored by the others. Returns a view owned by the caller.
    using Builder = std::function<std::unique_ptr<DView>(DLarkspurPanelFactory&, bool option)>;
    // Fills a selector view (a DSelectorView) with the effect pages, the preset panel and, when
    // asked, the selector bar.
    using SelectorViewBuilder =
        std::function<void(DLarkspurPanelFactory&, DView& selector, bool withBar, bool withAmp)>;

    // Keys of the registered builders, the panels' own names.
    static constexpr const char* kSongPanel = "songview";
    static constexpr const char* kRiffListPanel = "rifflistview";
    static constexpr const char* kRiffRecorderPanel = "riffrecorder";
    static constexpr const char* kSongLayersPanel = "songlayers";
    static constexpr const char* kRiffLayerPanel = "rifflayerpanel";
    static constexpr const char* kEffectSelectorPanel = "effectselector";
    static constexpr const char* kBackupSelectorPanel = "backupselector";
    static constexpr const char* kLinkView = "jamtether";

    // The zips read at creation: every panel the screens load by name.
    static const DStringList& RequiredZips();

    virtual ~DLarkspurPanelFactory();
    DLarkspurPanelFactory(const DLarkspurPanelFactory&) = delete;
    DLarkspurPanelFactory& operator=(const DLarkspurPanelFactory&) = delete;

    // The skin folder, ending with "/"; callers append their own file names.
    DString ResourcePath() const { return mFolder; }
    // The panel zip of the skin folder, read on first use and shared afterwards; throws naming
    // the file when it cannot be read.
    DPanelResourcePtr Resource(const DString& zip);
    // How often the zip was read from disk (0 or 1 for a well-behaved process).
    int32_t ReadCount(const DString& zip) const;
    // A panel view named `name` over the shared resource of `zip`.
    std::unique_ptr<DPanelView> NewPanel(const DString& name, const DString& zip);
    // The factory's label style for the labels, popup labels and spinners created next: the
    // draw mode given, upper case, "Comsat NavyUnit" at 1.2 units, opaque black.
    static void SetPanelLabelStyle(DPanelView& panel, int32_t drawMode);
    // "riff_recorder_wallpaper.png" of the general resources folder; empty while the file is
    // missing (tried again at the next call), loaded once after that.
    const DBitmap& RiffRecorderWallpaper();
    // "riffbrick.zip", from which each riff brick makes its own panel.
    DPanelResourcePtr RiffBrickResource() { return Resource("riffbrick.zip"); }

    // Registry.
    static void RegisterBuilder(const DString& panel, Builder builder);
    static void RegisterSelectorViewBuilder(SelectorViewBuilder builder);
    static void RegisterCreator(const DString& control, std::shared_ptr<DControlCreator> creator);
    static bool HasBuilder(const DString& panel);
    // The registered builder's panel; throws naming the panel when none is registered.
    std::unique_ptr<DView> Build(const DString& panel, bool option = false);
    // The registered creator of a custom control; without one, a creator that makes nothing, so
    // the panel simply lacks that control.
    DControlCreator& Creator(const DString& control);

    // Panels of the registered builders.
    std::unique_ptr<DView> BuildSongPanel() { return Build(kSongPanel); }
    std::unique_ptr<DView> BuildRiffListPanel() { return Build(kRiffListPanel); }
    std::unique_ptr<DView> BuildRiffRecorderPanel() { return Build(kRiffRecorderPanel); }
    std::unique_ptr<DView> BuildSongLayersPanel() { return Build(kSongLayersPanel); }
    std::unique_ptr<DView> BuildRiffLayerPanel() { return Build(kRiffLayerPanel); }
    std::unique_ptr<DView> BuildEffectSelectorPanel(bool withAmp) {
        return Build(kEffectSelectorPanel, withAmp);
    }
    std::unique_ptr<DView> BuildBackupSelectorPanel() { return Build(kBackupSelectorPanel); }
    std::unique_ptr<DView> BuildLinkView() { return Build(kLinkView); }
    // Throws when no selector view builder is registered.
    void BuildSelectorView(DView& selector, bool withBar, bool withAmp);

    // Backing instrument panels, bound below a riff bay.
    std::unique_ptr<DPanelView> BuildDrummerPanel();
    std::unique_ptr<DPanelView> BuildMetronomePanel();
    std::unique_ptr<DPanelView> BuildRexPlayerPanel();
    std::unique_ptr<DPanelView> BuildReWirePanel();
    std::unique_ptr<DPanelView> BuildBackupPresetPanel();
    // Effect panels, bound below a layer bay.
    std::unique_ptr<DPanelView> BuildAutoWahPanel();
    std::unique_ptr<DPanelView> BuildOverdrivePanel();
    std::unique_ptr<DPanelView> BuildModulatorPanel();
    std::unique_ptr<DPanelView> BuildEchoPanel();
    std::unique_ptr<DPanelView> BuildReverbPanel();
    std::unique_ptr<DPanelView> BuildCompressorPanel();
    std::unique_ptr<DPanelView> BuildEqPanel();
    std::unique_ptr<DPanelView> BuildEffectPresetPanel();
    // The seven effect pages in the selector's order: wah, od, mod, dly, rev, cmp, eq.
    std::vector<std::unique_ptr<DPanelView>> BuildEffectPanels();
    // Input monitor, help.
    std::unique_ptr<DPanelView> BuildInputPanel();
    std::unique_ptr<DPanelView> BuildInputOpenPanel();
    std::unique_ptr<DPanelView> BuildHelpPanel();

private:
    friend DLarkspurPanelFactory* CreatePanelFactory(const DString& folder);
    explicit DLarkspurPanelFactory(const DString& folder);
    void AddMonitorControls(DPanelView& panel);

    DString mFolder;
    std::map<DString, DPanelResourcePtr> mResources;
    std::map<DString, int32_t> mReads;
    DBitmap mWallpaper;
};

// The process's factory: made on the first call from `folder` (later calls return it and ignore
// their argument). Throws, leaving no factory, when a required zip cannot be read.
DLarkspurPanelFactory* CreatePanelFactory(const DString& folder);
// The factory, or null before CreatePanelFactory and after DeletePanelFactory.
DLarkspurPanelFactory* ThePanelFactory();
// The panel archive zip of folder: the factory's own when the factory was made for that folder,
// so that the main window's views read each panel once; else read now (throws like LoadPanelZip).
// On the main window's thread, like the factory.
DPanelResourcePtr SkinPanel(const DString& folder, const DString& zip);
// Deletes the factory at shutdown; panels already built keep their resources.
void DeletePanelFactory();

}  // namespace quillfen
