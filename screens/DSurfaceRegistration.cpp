/*
 * Registers builders for five panels and creators for four controls with the panel factory.
 * Registering loads nothing: the builders run when the factory calls them, and they all go through
 * SurfacePanelsFor, which makes one shared set of builders and makes it anew when a factory with
 * another folder asks. The set is owned here, while TheSurfacePanels hands out a bare pointer to
 * it.
 */
#include "screens/DSurfaceRegistration.h"

#include <memory>

#include "core/DException.h"
#include "core/DPath.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "screens/DRiffLayerPanelView.h"
#include "screens/DRiffListView.h"
#include "screens/DRiffScreen.h"
#include "screens/DRiffTimeline.h"
#include "screens/DSongLayersPanelView.h"
#include "screens/DSongTimeline.h"
#include "screens/DSurfacePanels.h"

namespace quillfen {

namespace {

// The builders the registry calls share one set, made from the factory's folder.
DSurfacePanels& SurfacePanelsFor(DLarkspurPanelFactory& factory) {
    static std::unique_ptr<DSurfacePanels> owned;
    DSurfacePanels* current = TheSurfacePanels();
    // A set published elsewhere through SetSurfacePanels is used as well, provided its folder
    // matches.
    if (current && current->ResourcePath() == factory.ResourcePath()) return *current;
    // The skin folder is the resources folder followed by the window width and "/".
    const DString skin = factory.ResourcePath();
    // The search starts before the closing slash, so "/res/1024/" is cut after index 4 and gives
    // "/res/". The size check keeps size() - 2 from wrapping round. A folder with no earlier slash
    // falls back to the program's resources path.
    const size_t cut = skin.size() > 1 ? skin.rfind('/', skin.size() - 2) : DString::npos;
    const DString resources =
        cut == DString::npos ? DPath::ResourcesPath() : DString(skin.substr(0, cut + 1));
    DString error;
    owned = DSurfacePanels::Create(skin, resources, error);
    if (!owned) throw DException(0, error, __FILE__, __LINE__);
    SetSurfacePanels(owned.get());
    return *owned;
}

// Gives the builder lambdas one return type whatever the panel. Panel must be a complete type
// derived from DView here, and a null panel stays null.
template <class Panel>
std::unique_ptr<DView> SurfaceView(std::unique_ptr<Panel> panel) {
    return std::unique_ptr<DView>(panel.release());
}

}  // namespace

void RegisterSurfacePanels() {
    using Factory = DLarkspurPanelFactory;
    Factory::RegisterBuilder(Factory::kRiffRecorderPanel, [](Factory& factory, bool) {
        return SurfaceView(SurfacePanelsFor(factory).BuildRiffRecorderPanel());
    });
    Factory::RegisterBuilder(Factory::kRiffLayerPanel, [](Factory& factory, bool) {
        return SurfaceView(SurfacePanelsFor(factory).BuildRiffLayerPanel());
    });
    Factory::RegisterBuilder(Factory::kRiffListPanel, [](Factory& factory, bool) {
        return SurfaceView(SurfacePanelsFor(factory).BuildRiffListPanel());
    });
    Factory::RegisterBuilder(Factory::kSongLayersPanel, [](Factory& factory, bool) {
        return SurfaceView(SurfacePanelsFor(factory).BuildSongLayersPanel());
    });
    Factory::RegisterBuilder(Factory::kSongPanel, [](Factory& factory, bool) {
        return SurfaceView(SurfacePanelsFor(factory).BuildSongPanel());
    });
    Factory::RegisterCreator("LayerView", std::make_shared<DPanelControlCreator<DRiffScreen>>());
    Factory::RegisterCreator("TimeLine", std::make_shared<DPanelControlCreator<DRiffTimeline>>());
    Factory::RegisterCreator("RiffList", std::make_shared<DPanelControlCreator<DRiffListView>>());
    Factory::RegisterCreator("songtimeline",
                             std::make_shared<DPanelControlCreator<DSongTimeline>>());
}

}  // namespace quillfen
