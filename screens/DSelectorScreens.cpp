/*
 * Assembles the selector bars and the effect selector view for the panel factory.
 * RegisterSelectorScreens hands over the builders; each bar builder turns a table of labels, pages
 * and node paths into buttons. BuildEffectSelectorView gets its own bar back through the factory,
 * so the effect bar's builder must be registered before a view with a bar is assembled. Sizes are
 * taken from backdrops, since the new panels have not been laid out yet.
 */
#include "screens/DSelectorScreens.h"

#include <memory>

#include "core/DException.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DLarkspurWindow.h"
#include "screens/DDrumScreen.h"
#include "screens/DSelectorPanelView.h"
#include "screens/DSelectorView.h"

namespace quillfen {

namespace {

// The page is the value the button writes to the choice node, so it must equal the name of a
// choice view for a press to show one. litBy is the path of the node behind the button's on/off
// cap.
struct SelectorBarButton {
    const char* label;
    const char* page;
    const char* litBy;
};

// The table's order is the order of the side buttons in the row.
constexpr SelectorBarButton kEffectBarButtons[] = {{"FILTER", "wah", "AutoWah.bypass"},
                                                   {"SHAPER", "od", "Overdrive.bypass"},
                                                   {"EQ", "eq", "Eq.bypass"},
                                                   {"COMPRESSOR", "cmp", "Compressor.bypass"},
                                                   {"MODULATOR", "mod", "Modulator.bypass"},
                                                   {"DELAY", "dly", "Echo.bypass"},
                                                   {"REVERB", "rev", "Reverb.bypass"}};

// These page names are also keys in DBackupSelectorView::EffectLayerOf; renaming one here alone
// would cut the link to its effect layer.
constexpr SelectorBarButton kBackupBarButtons[] = {
    {"GROOVECRATE", "drummerpanel", "drumbay.drummer.power"},
    {"METRONOME", "metronomepanel", "metronome.power"}};

std::unique_ptr<DSelectorPanelView> NewSelectorBar(DLarkspurPanelFactory& factory,
                                                   const DString& name, const DString& target) {
    return std::make_unique<DSelectorPanelView>(name, factory.Resource("selector_bar.zip"),
                                                factory.Resource("selector_button.zip"), target);
}

std::unique_ptr<DView> BuildEffectSelectorBar(DLarkspurPanelFactory& factory, bool withAmp) {
    auto bar = NewSelectorBar(factory, DLarkspurPanelFactory::kEffectSelectorPanel,
                              "<this>~EffectView.SelectedView");
    // The amplifier's is the only popup button, so it comes first in the row, ahead of the side
    // buttons added below.
    if (withAmp) {
        bar->SetPopupPath(".app.lb.AMP.plugin");
        bar->AddButton("AMP", "none", ".app.lb.AMP.bypass");
    }
    for (const SelectorBarButton& b : kEffectBarButtons)
        bar->AddSideButton(b.label, b.page, b.litBy);
    return bar;
}

// The flag is unnamed because this bar has no amplifier button; the parameter is there to match
// the builder signature.
std::unique_ptr<DView> BuildBackupSelectorBar(DLarkspurPanelFactory& factory, bool) {
    auto bar = NewSelectorBar(factory, DLarkspurPanelFactory::kBackupSelectorPanel,
                              "<this>~BackupsView.SelectedView");
    for (const SelectorBarButton& b : kBackupBarButtons)
        bar->AddSideButton(b.label, b.page, b.litBy);
    return bar;
}

}  // namespace

// Turns the backdrop's pixels into view units. Without a context the window's fixed scale is used:
// were it 10, a backdrop of 500 by 40 pixels would give 50 by 4.
DPoint BuiltPanelSize(const DPanelView& panel, const DGraphicsContext* context) {
    DBitmap backdrop;
    if (panel.Resource()) panel.Resource()->BackdropImage(backdrop, panel.BackdropIndex());
    const DPoint pixels{float(backdrop.Width()), float(backdrop.Height())};
    if (context) return context->UnscalePoint(pixels);
    return {pixels.x / DLarkspurWindow::kScale, pixels.y / DLarkspurWindow::kScale};
}

void BuildEffectSelectorView(DLarkspurPanelFactory& factory, DSelectorView& selector, bool withBar,
                             bool withAmp) {
    // May be null while the selector has no context; BuiltPanelSize handles that case.
    const DGraphicsContext* context = selector.Context().get();
    std::vector<std::unique_ptr<DPanelView>> pages = factory.BuildEffectPanels();
    if (pages.empty()) DTHROW("BuildEffectSelectorView - no effect pages");
    // The auto-wah page's size stands for every page.
    const DPoint pageSize = BuiltPanelSize(*pages.front(), context);
    // The selector takes the pages over below, but their position depends on the preset panel and
    // the bar, measured later. These plain pointers keep them reachable until then.
    std::vector<DView*> placed;
    for (auto& page : pages) {
        placed.push_back(page.get());
        selector.AddChoiceView(page.release());
    }
    // Stays 0 without a bar, so the same sums below then place everything at the top.
    float barHeight = 0.0f;
    if (withBar) {
        std::unique_ptr<DView> bar =
            factory.Build(DLarkspurPanelFactory::kEffectSelectorPanel, withAmp);
        if (auto* panel = dynamic_cast<DPanelView*>(bar.get())) {
            const DPoint barSize = BuiltPanelSize(*panel, context);
            barHeight = barSize.y;
            bar->Resize(barSize.x, barSize.y);
        }
        DView* header = bar.release();
        selector.SetHeaderView(header, true);
        header->SetPosition(0.1f, 0.0f);
    }
    std::unique_ptr<DPanelView> presets = factory.BuildEffectPresetPanel();
    const DPoint presetSize = BuiltPanelSize(*presets, context);
    DPanelView* content = presets.release();
    selector.SetContentView(content);
    if (withBar) content->SetPosition(0.0f, barHeight);
    // The presets stand on the left, the pages on the right, the bar above both. With pages of 40
    // by 30, presets 20 wide and a bar 5 high, the block is 60 by 35 and the pages sit at (20, 5).
    selector.Resize(pageSize.x + presetSize.x, pageSize.y + barHeight);
    // The first page added is already the shown one; this makes the choice node name it too.
    selector.SelectIndex(0);
    // Hidden pages are placed as well, since Notify only shows and hides them and never moves
    // them.
    for (DView* page : placed) page->SetPosition(presetSize.x, barHeight);
}

void RegisterSelectorScreens() {
    DLarkspurPanelFactory::RegisterBuilder(DLarkspurPanelFactory::kEffectSelectorPanel,
                                           BuildEffectSelectorBar);
    DLarkspurPanelFactory::RegisterBuilder(DLarkspurPanelFactory::kBackupSelectorPanel,
                                           BuildBackupSelectorBar);
    DLarkspurPanelFactory::RegisterSelectorViewBuilder(
        [](DLarkspurPanelFactory& factory, DView& view, bool withBar, bool withAmp) {
            // The factory passes a plain view, so its type is checked here; any other kind of view
            // throws.
            auto* selector = dynamic_cast<DSelectorView*>(&view);
            if (!selector) DTHROW("BuildSelectorView - the view is no selector view");
            BuildEffectSelectorView(factory, *selector, withBar, withAmp);
        });
    DLarkspurPanelFactory::RegisterCreator("Screen",
                                           std::make_shared<DPanelControlCreator<DDrumScreen>>());
}

}  // namespace quillfen
