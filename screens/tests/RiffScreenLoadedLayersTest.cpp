// A song's riff whose layers were loaded before the riff screen heard of the riff (a song opened
// from the command line loads while the main window is still being built): the screen's stack of
// that riff shows a panel for each layer that holds a take, in the riff's stored order, and the
// layers' own notices that come later add no second panel.

#include <gtest/gtest.h>

#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "screens/DRiffLayerPanelView.h"
#include "screens/DRiffScreen.h"
#include "screens/DRiffView.h"
#include "screens/tests/ScreenRig.h"
#include "screens/tests/SurfaceTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

DMessagePtr LoadedLayersNotice(int32_t code, DRiffBay* riff) {
    auto m = DMessage::Make(code);
    m->AddRiffBay("riff", riff);
    return m;
}

TEST(RiffScreenLoadedLayers, LayersLoadedBeforeTheScreenHeardOfTheRiffGetTheirPanels) {
    SurfaceDesk desk;
    std::unique_ptr<DRiffBay> riff = desk.MakeRiff("riff1");
    riff->Transport().SetLengthInBars(1);
    // Takes in slots 1 and 3, stored in the display order 3 above 1; slot 0 stays empty.
    for (int32_t slot : {1, 3}) {
        const std::string take =
            (desk.folder / "layers" / ("take" + std::to_string(slot) + ".psf")).string();
        screens_test::WriteSineLayer(take, 88200, 0.5f, 0.5f);
        ASSERT_TRUE(riff->RecorderBay()->OpenLayer(slot, take));
    }
    std::vector<int32_t> order(DRiffView::kSlots, -1);
    order[3] = 0;
    order[1] = 1;
    riff->SetLayerOrder(order);

    DPanelView* recorder = desk.panels->BuildRiffRecorderPanel().release();
    desk.window.AddView(recorder);
    auto* screen = dynamic_cast<DRiffScreen*>(recorder->Control("LayerView"));
    ASSERT_NE(screen, nullptr);
    screen->Handle(LoadedLayersNotice(2565, riff.get()));
    screen->Handle(LoadedLayersNotice(2566, riff.get()));
    DRiffView* stack = screen->StackFor(riff.get());
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(screen->ShownView(), stack);
    EXPECT_EQ(stack->DisplayOrder(), (std::vector<int32_t>{3, 1}));
    DRiffLayerPanelView* top = stack->PanelForLayer(riff->Layer(3));
    DRiffLayerPanelView* below = stack->PanelForLayer(riff->Layer(1));
    ASSERT_NE(top, nullptr);
    ASSERT_NE(below, nullptr);
    EXPECT_EQ(stack->PanelForLayer(riff->Layer(0)), nullptr) << "an empty slot has no panel";
    EXPECT_LT(top->Frame().top, below->Frame().top);
    EXPECT_TRUE(top->IsShown());
    EXPECT_EQ(top->Target(), riff->Layer(3));

    // The layer's ready notice arriving now changes nothing.
    auto ready = LayerNotice(DRiffBay::kLayerLoadedNotice, *riff, 1);
    ready->AddInt64("loading", 1);
    stack->Handle(ready);
    EXPECT_EQ(stack->DisplayOrder(), (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(stack->PanelForLayer(riff->Layer(1)), below);

    screen->Handle(LoadedLayersNotice(2568, riff.get()));
    desk.window.RootView()->RemoveView(recorder);
    delete recorder;
}

}  // namespace
