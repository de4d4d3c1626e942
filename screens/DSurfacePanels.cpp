/*
 * Checks the skin's panel files and the riff colour grid up front, then builds the riff and song
 * panels by tying control names in each skin file to node paths and commands. Create is the entry
 * point: it returns an object only when each required file could be read, and it keeps the layer
 * panel's resource and the colour grid for later use. The Build methods load their resources
 * through SurfaceLoad, apart from the layer panel, which uses the one Create kept.
 */
#include "screens/DSurfacePanels.h"

#include "core/DException.h"
#include "core/DPath.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/controls/DLabel.h"
#include "screens/DRiffLayerPanelView.h"
#include "screens/DRiffListView.h"
#include "screens/DRiffScreen.h"
#include "screens/DRiffTimeline.h"
#include "screens/DSelectorPanelView.h"
#include "screens/DSongLayersPanelView.h"
#include "screens/DSongTimeline.h"

namespace quillfen {

namespace {

// Not owned: SetSurfacePanels only stores the pointer, and whoever holds the object decides how
// long it lives.
DSurfacePanels* gSurfacePanels = nullptr;

// The layer panel shows three pages: plain, with its effects, with its waveform.
constexpr int32_t kSurfaceLayerPages = 3;

// Through the factory's shared resources when it serves the same folder, so each zip is read
// once per process; else straight from the file.
DPanelResourcePtr SurfaceLoad(const DString& path) {
    DLarkspurPanelFactory* factory = ThePanelFactory();
    const DString folder = factory ? factory->ResourcePath() : DString();
    // Only files directly in the factory's folder qualify: with the folder /skin/, the path
    // /skin/song.zip is asked for as song.zip, while /skin/alt/song.zip is read straight from
    // disk. The check for an empty folder is needed because any path would match an empty prefix.
    if (factory && !folder.empty() && path.StartsWith(folder) &&
        path.find('/', folder.size()) == DString::npos)
        return factory->Resource(path.substr(folder.size()));
    return LoadPanelZip(path);
}

}  // namespace

DSurfacePanels* TheSurfacePanels() { return gSurfacePanels; }
void SetSurfacePanels(DSurfacePanels* panels) { gSurfacePanels = panels; }

// Create walks this list in order and stops at the first failure, so the order decides which
// problem is reported.
const DStringList& DSurfacePanels::RequiredPanels() {
    static const DStringList panels{"riff_recorder.zip", "riff_layer.zip",  "riff_list.zip",
                                    "riffbrick.zip",     "song_layers.zip", "song.zip"};
    return panels;
}

// The name is appended without a separator, so the folder must end in one; the panel folder is
// joined in the same way.
DString DSurfacePanels::ColorGridPath(const DString& resourcesFolder) {
    return resourcesFolder + "main.dat?riffbrickcolorgrid.bmp";
}

DSurfacePanels::DSurfacePanels(const DString& folder, const DString& resourcesFolder)
    : mFolder(folder), mResources(resourcesFolder) {}

DSurfacePanels::~DSurfacePanels() {
    // Clears the global pointer only if it still refers to this object, so destroying an old set
    // after a new one was installed leaves the new one in place.
    if (gSurfacePanels == this) gSurfacePanels = nullptr;
}

// Returns null at the first problem with a message in error; on success error is left untouched.
std::unique_ptr<DSurfacePanels> DSurfacePanels::Create(const DString& folder,
                                                       const DString& resourcesFolder,
                                                       DString& error) {
    std::unique_ptr<DSurfacePanels> panels(new DSurfacePanels(folder, resourcesFolder));
    for (const DString& name : RequiredPanels()) {
        const DString path = folder + name;
        if (!DPath::Exists(path)) {
            error = "The skin panel \"" + path + "\" is missing.";
            return nullptr;
        }
        try {
            // Each panel is loaded here even though only the layer's resource is kept, so a
            // damaged file gives an error text now instead of an exception from a Build method,
            // none of which catches one.
            DPanelResourcePtr resource = SurfaceLoad(path);
            if (name == "riff_layer.zip") {
                if (resource->BackdropCount() < kSurfaceLayerPages) {
                    error = "The skin panel \"" + path + "\" has " +
                            DString(long(resource->BackdropCount())) + " backdrop pages, not " +
                            DString(long(kSurfaceLayerPages)) + ".";
                    return nullptr;
                }
                // Kept so that the layer panels share one resource instead of looking it up for
                // each layer.
                panels->mRiffLayer = resource;
            }
        } catch (const DException& e) {
            error = "The skin panel \"" + path + "\" cannot be read: " + e.Text();
            return nullptr;
        }
    }
    // The bricks take their colours by cell from the grid; a grid without pixels would leave
    // every lookup dividing by zero.
    const DString grid = ColorGridPath(resourcesFolder);
    bool loaded = false;
    // A missing grid, a failed load and an exception all end in the same message, so the
    // exception's own text is not passed on.
    try {
        loaded = DPath::Exists(grid) && panels->mColorGrid.LoadFromPath(grid);
    } catch (const DException&) {
        loaded = false;
    }
    if (!loaded || panels->mColorGrid.Width() <= 0 || panels->mColorGrid.Height() <= 0) {
        error = "The riff colour grid \"" + grid + "\" is missing or not an image.";
        return nullptr;
    }
    return panels;
}

DPanelResourcePtr DSurfacePanels::RiffBrickResource() {
    return SurfaceLoad(mFolder + "riffbrick.zip");
}

std::unique_ptr<DSongLayersPanelView> DSurfacePanels::BuildSongLayersPanel() {
    auto panel = std::make_unique<DSongLayersPanelView>(SurfaceLoad(mFolder + "song_layers.zip"));
    // Both switches use full paths under .app.lb.rs, the node that DSongLayersPanelView looks up
    // as its switcher, so they do not depend on the riff the panel targets.
    panel->AddButton("Mute", ".app.lb.rs.tapemute", "on", "off", false);
    panel->AddButton("Solo", ".app.lb.rs.tapesolo", "on", "off", false);
    return panel;
}

std::unique_ptr<DPanelView> DSurfacePanels::BuildRiffRecorderPanel() {
    const DString path = mFolder + "riff_recorder.zip";
    // Callers must be ready for null here: the file is looked for again at build time, which the
    // other Build methods do not do.
    if (!DPath::Exists(path)) return nullptr;
    auto panel = std::make_unique<DPanelView>("riffrecorder", SurfaceLoad(path));
    DPanelControlCreator<DRiffScreen> screen;
    DPanelControlCreator<DRiffTimeline> timeline;
    panel->AddButton("AutoMuteLayers", "automute", "on", "off", true);
    panel->AddButton("SingleShotRecord", "oneshot", "on", "off", true);
    // These paths contain the panel's name, riffrecorder, and the name of the LayerView control
    // added below. Renaming either means changing each path that mentions it, here and in the
    // scroll knob and the page buttons.
    panel->AddCommandButton("DeleteAll", "<this>~riffrecorder.LayerView", "deleteall", false);
    panel->AddCommandButton("UnSoloAll", "<this>~riffrecorder.LayerView", "unsoloall", false);
    panel->AddScrollKnob("LayerScroll", "<this>~riffrecorder.LayerView.scrollalias");
    panel->AddCustom("LayerView", "NULL", screen);
    panel->AddCustom("TimeLine", ".app.lb.rs.looptp", timeline);
    panel->SetLabelStyle(0, true, "Comsat NavyUnit", 1.2f, DColor::Black());
    panel->AddLabel("RiffName", "title", true, 13);
    panel->AddKnob("RiffGain", "riffgain.riffgain");
    // The five page buttons share this one node, and each stands for a different value of it, so
    // at most one matches the current page. Stop, Play and Record share the transport's mode in
    // the same way.
    const DString pages = "<this>~riffrecorder.LayerView.SelectedView";
    panel->AddButton("LayerSelect", pages, "layers", "NULL", true);
    panel->AddButton("BackupsSelect", pages, "BackupsView", "NULL", true);
    panel->AddButton("RiffEffectsSelect", pages, "EffectView", "NULL", true);
    panel->AddButton("JamtetherSelect", pages, "jamtether", "NULL", true);
    panel->AddButton("HelpSelect", pages, "help", "NULL", true);
    panel->AddButton("Stop", ".app.lb.rs.looptp.mode", "Stop", "NULL", true);
    panel->AddButton("Play", ".app.lb.rs.looptp.mode", "Play", "NULL", true);
    panel->AddButton("Record", ".app.lb.rs.looptp.mode", "Record", "NULL", true);
    panel->AddNestedList("LeadIn", "leadin", '\n', true);
    panel->AddButton("Arm", ".app.lb.pelk.arm", "true", "false", true);
    panel->AddButton("SetTempo", ".app.lb.pelk.settempo", "on", "off", true);
    panel->SetLabelStyle(1, true, "Comsat NavyUnit", 1.2f, DColor::Black());
    panel->AddSpinner("Tempo", "transport.tempo", 1000, 1000);
    panel->AddSpinner("Length", "transport.length", 1, 1);
    // The skin's Names are crossed with the nodes: "Denom" shows the numerator.
    panel->AddSpinner("Denom", "transport.timesignumerator", 1, 1);
    // Built by hand because this spinner steps through a fixed list of values, 2, 4, 8 and 16, and
    // so needs more settings than the AddSpinner calls above pass. Its font and size repeat the
    // label style set before the other spinners; change them together.
    const int32_t numer = panel->FindControl("Numer");
    auto* denominator = new DScalableSpinner("Numer", panel->Resource(), numer);
    denominator->SetIncrement(1);
    denominator->SetDivisor(1);
    denominator->SetNodePath("transport.timesigdenominator");
    denominator->SetDrawMode(1);
    denominator->SetFontName("Comsat NavyUnit");
    denominator->SetFontSize(1.2f);
    denominator->SetValueList({2, 4, 8, 16});
    panel->AddControl(denominator);
    return panel;
}

std::unique_ptr<DRiffLayerPanelView> DSurfacePanels::BuildRiffLayerPanel() {
    // Relies on the resource stored by Create, so it is meant for an object that Create returned.
    auto panel = std::make_unique<DRiffLayerPanelView>(mRiffLayer);
    panel->AddCommandButton("Delete", "<this>~rifflayerpanel", "deletelayer", true);
    panel->AddCommandButton("Duplicate", "<this>~rifflayerpanel", "duplicatelayer", true);
    panel->AddButton("UserImage", "icon", "on", "off", true);
    panel->AddButton("Effects", "fxedit", "on", "off", true);
    panel->AddButton("EffectsShow", "<this>~rifflayerpanel.fxshow", "on", "off", true);
    panel->AddButton("Info", "<this>~rifflayerpanel.infoshow", "on", "off", true);
    panel->AddKnob("Gain", "gain.gain");
    panel->AddButton("Mute", "mute", "on", "off", true);
    panel->AddKnob("Pan", "Panner.pan.pan");
    panel->AddButton("Solo", "solo", "on", "off", true);
    panel->AddLabel("Title", "title", true, 13);
    panel->AddButton("Lock", "lock", "on", "off", true);
    // The marks lie closer together towards the top, 12 apart at the low end and 1 apart near 0,
    // and both meters share them so that their scales agree.
    const std::vector<float> marks{-60, -48, -36, -30, -24, -18, -12, -6, -3, -2, -1, 0};
    panel->AddScaledMeter("LeftMeter", "meterLeft", marks, 1.0f, 0.3f);
    panel->AddScaledMeter("RightMeter", "meterRight", marks, 1.0f, 0.3f);
    // The layer's effect bar, shown while its effects are open; the panel shows through it.
    DLarkspurPanelFactory* factory = ThePanelFactory();
    // Without a factory or a registered builder the panel is still returned, just without an
    // effect bar.
    if (factory && DLarkspurPanelFactory::HasBuilder(DLarkspurPanelFactory::kEffectSelectorPanel)) {
        std::unique_ptr<DView> bar = factory->BuildEffectSelectorPanel(false);
        if (auto* selectorBar = dynamic_cast<DSelectorPanelView*>(bar.get()))
            selectorBar->SetDrawsBackdrop(false);
        // The unique_ptr gives up the view before AddView, otherwise it would delete the panel's
        // child at the end of this block. The raw pointer stays in use for placing and hiding it.
        DView* child = bar.release();
        panel->AddView(child);
        child->SetPosition(1.5f, 5.5f);
        child->Hide();
    }
    return panel;
}

std::unique_ptr<DPanelView> DSurfacePanels::BuildRiffListPanel() {
    auto panel =
        std::make_unique<DPanelView>("rifflistview", SurfaceLoad(mFolder + "riff_list.zip"));
    DPanelControlCreator<DRiffListView> list;
    panel->AddCustom("RiffList", ".app.lb.rs", list);
    // The path names this panel and its RiffList control, so it has to change with either name.
    panel->AddScrollKnob("ScrollKnob", "<this>~rifflistview.RiffList.verticalscroller");
    panel->AddCommandButton("delete", ".app", "deleteriff", false);
    panel->AddCommandButton("Duplicate", ".app", "copyriff", false);
    panel->AddCommandButton("create", ".app", "newriff", false);
    panel->AddCommandButton("import", ".app", "openriff", false);
    panel->AddCommandButton("export", ".app", "saveriff", false);
    return panel;
}

std::unique_ptr<DPanelView> DSurfacePanels::BuildSongPanel() {
    auto panel = std::make_unique<DPanelView>("songview", SurfaceLoad(mFolder + "song.zip"));
    panel->AddButton("logo", ".app.about", "On", "Off", true);
    panel->AddCommandButton("new", ".app", "newsong", false);
    panel->AddCommandButton("open", ".app", "opensong", false);
    panel->AddCommandButton("save", ".app", "savesong", false);
    panel->AddCommandButton("save_as", ".app", "savesongas", false);
    panel->AddCommandButton("mix", ".app", "mixsong", false);
    panel->AddCommandButton("airsong", ".app", "airsong", false);
    panel->AddCommandButton("rew", ".app.lb.rs", "Rewind", true);
    panel->AddButton("stop", ".app.lb.rs.songtp.mode", "Stop", "NULL", true);
    panel->AddButton("play", ".app.lb.rs.songtp.mode", "Play", "NULL", true);
    panel->AddCommandButton("fwd", ".app.lb.rs", "FastForward", true);
    DPanelControlCreator<DSongTimeline> timeline;
    // The target has to be the riff switcher: DSongTimeline casts it to DRiffSwitcher, and with
    // another node it would neither copy a playlist nor attach to the song transport.
    panel->AddCustom("songtimeline", ".app.lb.rs", timeline);
    panel->AddKnob("gain", ".app.lb.mastergain.mastergain");
    const std::vector<float> marks{-48, -24, -12, -6, -3, 0};
    // The skin's meter Names are crossed with the channels.
    panel->AddScaledMeter("meterright", ".app.lb.rs.meterLeft", marks, 0.3f, 0.05f);
    panel->AddScaledMeter("meterleft", ".app.lb.rs.meterRight", marks, 0.3f, 0.05f);
    panel->SetBackdrop(6);
    return panel;
}

}  // namespace quillfen
