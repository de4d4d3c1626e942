/*
 * Loads the skin's panel zips, hands out shared copies, and finds the builders and creators that
 * other libraries register. CreatePanelFactory makes the single factory, whose constructor reads
 * the required zips; from then on NewPanel and Resource answer from the cache and go to disk only
 * for a zip not yet loaded. The registry is kept apart from the factory, so registrations can come
 * first and outlast DeletePanelFactory. A lookup that finds no builder throws, while one that
 * finds no creator gets one that makes nothing.
 */
#include "ui/controls/DLarkspurPanelFactory.h"

#include "core/DException.h"
#include "core/DPath.h"
#include "ui/controls/DPanelView.h"

namespace quillfen {

namespace {

struct FactoryRegistry {
    std::map<DString, DLarkspurPanelFactory::Builder> builders;
    std::map<DString, std::shared_ptr<DControlCreator>> creators;
    DLarkspurPanelFactory::SelectorViewBuilder selectorView;
};

// The registry is constructed on first use, so even code running during static initialization can
// register, whatever the order of the source files.
FactoryRegistry& TheFactoryRegistry() {
    static FactoryRegistry registry;
    return registry;
}

DLarkspurPanelFactory* gPanelFactory = nullptr;

}  // namespace

const DStringList& DLarkspurPanelFactory::RequiredZips() {
    // Every panel the screens load by name: all are read at start-up, so a missing or damaged
    // one stops the start with its name, and none is read again later.
    return SkinPanelNames();
}

DLarkspurPanelFactory::DLarkspurPanelFactory(const DString& folder) : mFolder(folder) {
    for (const DString& zip : RequiredZips()) Resource(zip);
    // One layer panel is built per layer of every riff: its frames are decoded once, now.
    const DPanelResourcePtr layer = Resource("riff_layer.zip");
    // The returned images are dropped on purpose: the calls are made for the decoding, and
    // mResources keeps this same resource for the layer panels built later.
    for (int32_t i = 0; i < layer->ControlCount(); ++i) {
        layer->Images(i, DPanelResource::kVisual);
        layer->Images(i, DPanelResource::kMask);
    }
}

DLarkspurPanelFactory::~DLarkspurPanelFactory() = default;

DPanelResourcePtr DLarkspurPanelFactory::Resource(const DString& zip) {
    auto found = mResources.find(zip);
    if (found != mResources.end()) return found->second;
    // Counted before the load, so a failed read counts too. Nothing is cached when LoadPanelZip
    // throws, and the next request reads again: one failure and then a success give a count of 2.
    ++mReads[zip];
    DPanelResourcePtr resource = LoadPanelZip(mFolder + zip);
    mResources.emplace(zip, resource);
    return resource;
}

int32_t DLarkspurPanelFactory::ReadCount(const DString& zip) const {
    auto found = mReads.find(zip);
    return found == mReads.end() ? 0 : found->second;
}

std::unique_ptr<DPanelView> DLarkspurPanelFactory::NewPanel(const DString& name,
                                                            const DString& zip) {
    return std::make_unique<DPanelView>(name, Resource(zip));
}

void DLarkspurPanelFactory::SetPanelLabelStyle(DPanelView& panel, int32_t drawMode) {
    panel.SetLabelStyle(drawMode, true, "Comsat NavyUnit", 1.2f, DColor{0, 0, 0, 255});
}

const DBitmap& DLarkspurPanelFactory::RiffRecorderWallpaper() {
    if (!mWallpaper.IsLoaded()) {
        const DString path = DPath::ResourcesPath() + "riff_recorder_wallpaper.png";
        if (DPath::Exists(path)) {
            // A file that exists but cannot be loaded is only logged; the caller then gets the
            // bitmap without a picture.
            try {
                mWallpaper.LoadFromPath(path);
            } catch (const DException& e) {
                e.Log();
            }
        }
    }
    return mWallpaper;
}

void DLarkspurPanelFactory::RegisterBuilder(const DString& panel, Builder builder) {
    TheFactoryRegistry().builders[panel] = std::move(builder);
}

void DLarkspurPanelFactory::RegisterSelectorViewBuilder(SelectorViewBuilder builder) {
    TheFactoryRegistry().selectorView = std::move(builder);
}

void DLarkspurPanelFactory::RegisterCreator(const DString& control,
                                            std::shared_ptr<DControlCreator> creator) {
    TheFactoryRegistry().creators[control] = std::move(creator);
}

bool DLarkspurPanelFactory::HasBuilder(const DString& panel) {
    return TheFactoryRegistry().builders.count(panel) != 0;
}

std::unique_ptr<DView> DLarkspurPanelFactory::Build(const DString& panel, bool option) {
    auto found = TheFactoryRegistry().builders.find(panel);
    // An entry that holds an empty function is treated like a missing one.
    if (found == TheFactoryRegistry().builders.end() || !found->second)
        DTHROW("No builder for the panel \"" + panel + "\"");
    return found->second(*this, option);
}

void DLarkspurPanelFactory::BuildSelectorView(DView& selector, bool withBar, bool withAmp) {
    const SelectorViewBuilder& builder = TheFactoryRegistry().selectorView;
    if (!builder) DTHROW("No builder for the effect selector view");
    builder(*this, selector, withBar, withAmp);
}

DControlCreator& DLarkspurPanelFactory::Creator(const DString& control) {
    // One shared instance for all unknown names; being static, it can be returned by reference.
    static DControlCreator nothing;
    auto found = TheFactoryRegistry().creators.find(control);
    return found == TheFactoryRegistry().creators.end() || !found->second ? nothing
                                                                          : *found->second;
}

DLarkspurPanelFactory* CreatePanelFactory(const DString& folder) {
    if (!gPanelFactory) {
        // Whatever start-up read ahead and the factory did not take (another skin width) is
        // never asked for again.
        struct DropAfter {
            // Runs when the constructor succeeds and also when it throws, because dropAfter is
            // declared before the new below.
            ~DropAfter() { DropPanelsReadAhead(); }
        } dropAfter;
        gPanelFactory = new DLarkspurPanelFactory(folder);
    }
    return gPanelFactory;
}

DLarkspurPanelFactory* ThePanelFactory() { return gPanelFactory; }

DPanelResourcePtr SkinPanel(const DString& folder, const DString& zip) {
    // The folders are compared as text, so the same folder written without its final "/" misses
    // the cache and the zip is read again.
    if (gPanelFactory && gPanelFactory->ResourcePath() == folder)
        return gPanelFactory->Resource(zip);
    return LoadPanelZip(folder + zip);
}

void DeletePanelFactory() {
    delete gPanelFactory;
    // Cleared so that ThePanelFactory returns null and a later CreatePanelFactory makes a new
    // factory.
    gPanelFactory = nullptr;
}

}  // namespace quillfen
