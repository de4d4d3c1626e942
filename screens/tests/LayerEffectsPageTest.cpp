// A layer's effect page where it opens, on every skin the program ships: the main view built as
// the program builds it (the panel factory and the recording surface's panels of that skin) in a
// headless window of the main view's size, a riff with recorded layers, and the user's clicks on
// a layer's effects switch and on its selector bar's effect buttons. The bar lies under the
// layer's row, never over it; the shared effect editor opens under the bar, and the bar with its
// buttons (whose right caps switch each effect on) and every effect page with its preset panel
// lie whole inside the riff screen and the window, with nothing of the recorder drawn over them.
// Closing the effects gives the recorder back what the screen covered, and the input's effects
// and a layer's never stand open together.

#include <gtest/gtest.h>

#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DTransportNode.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/framework/DWindowMessages.h"
#include "screens/DLarkspurMainView.h"
#include "screens/DRiffLayerPanelView.h"
#include "screens/DRiffScreen.h"
#include "screens/DRiffView.h"
#include "screens/DSelectorButton.h"
#include "screens/DSelectorPanelView.h"
#include "screens/DSelectorScreens.h"
#include "screens/DSelectorView.h"
#include "screens/DSurfaceRegistration.h"
#include "screens/tests/SurfaceTestSupport.h"
#include "screens/tests/ViewGeometry.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

bool LayerFxOverlap(const DRect& a, const DRect& b) {
    constexpr float kTouch = 1e-3f;
    return a.left < b.Right() - kTouch && b.left < a.Right() - kTouch &&
           a.top < b.Bottom() - kTouch && b.top < a.Bottom() - kTouch;
}

// The main view of one skin with the nodes its panels bind, and a current riff of three ready
// layers.
struct LayerFxRig {
    SurfaceDesk desk;
    DNode rs{"rs"};
    DTransportNode looptp{"looptp", 44100.0f, true, 960};
    DNode monitorLayer{"mlyr"};
    DControlStringNode inputFx{"fxedit", "off"};
    std::unique_ptr<DRiffBay> riff;
    DLarkspurMainView* view = nullptr;
    DRiffScreen* screen = nullptr;
    DRiffView* stack = nullptr;

    explicit LayerFxRig(int skin) {
        inputFx.SetChoices({"on", "off"});
        desk.lb.AddChild(&rs);
        rs.AddChild(&looptp);
        desk.lb.AddChild(&monitorLayer);
        monitorLayer.AddChild(&inputFx);
        looptp.SetLengthInBars(4);
        riff = desk.MakeRiff("riff1");
        desk.window.SetClientSize(skin, skin);
        view = new DLarkspurMainView(SurfaceSkinFolder(skin));
        desk.window.AddView(view);
        desk.window.SetClientSize(int(view->Frame().width * 10), int(view->Frame().height * 10));
        SongPlayerNotice(DRiffSwitcher::kRiffAdded);
        SongPlayerNotice(DRiffSwitcher::kCurrentRiff);
        screen = dynamic_cast<DRiffScreen*>(view->FindView("riffrecorder.LayerView"));
        if (!screen) return;
        stack = screen->StackFor(riff.get());
        for (int32_t slot = 0; stack && slot < 3; ++slot) {
            auto ready = LayerNotice(DRiffBay::kLayerLoadedNotice, *riff, slot);
            ready->AddInt64("loading", 1);
            stack->Handle(ready);
        }
        if (stack) stack->ResizeLayersView(1);
    }
    ~LayerFxRig() {
        desk.window.RootView()->RemoveView(view);
        delete view;
        monitorLayer.RemoveChild(&inputFx);
        desk.lb.RemoveChild(&monitorLayer);
    }
    void SongPlayerNotice(int32_t what) {
        auto notice = DMessage::Make(what);
        notice->AddRiffBay("riff", riff.get());
        rs.SendToTargets(notice);
    }
    void Click(const DView& control) {
        const DRect b = control.Bounds();
        const DPoint middle{b.left + b.width / 2, b.top + b.height / 2};
        desk.MouseAt(control, kMouseDownMessage, middle);
        desk.MouseAt(control, kMouseUpMessage, middle);
    }
    // The recorder's views other than the screen that are shown and lie over the screen.
    std::vector<DView*> RecorderViewsOverScreen() const {
        std::vector<DView*> over;
        const DRect on = MainViewInWindow(*screen);
        for (DView* v : view->RiffRecorderPanel()->Subviews())
            if (v != screen && v->IsShown() && LayerFxOverlap(MainViewInWindow(*v), on))
                over.push_back(v);
        return over;
    }
};

class LayerEffectsPage : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterSurfacePanels();
        RegisterSelectorScreens();
        mEarlier = ThePanelFactory() ? ThePanelFactory()->ResourcePath() : DString();
    }
    void TearDown() override {
        DeletePanelFactory();
        if (!mEarlier.empty()) CreatePanelFactory(mEarlier);
    }
    DString mEarlier;
};

TEST_F(LayerEffectsPage, OnEverySkinTheWholePageAndItsBarOpenInsideTheRiffScreenUnderTheRow) {
    for (int skin : {800, 1024, 1280}) {
        SCOPED_TRACE(skin);
        DeletePanelFactory();
        ASSERT_NE(CreatePanelFactory(SurfaceSkinFolder(skin)), nullptr);
        LayerFxRig rig(skin);
        ASSERT_NE(rig.screen, nullptr);
        ASSERT_NE(rig.stack, nullptr);
        DLarkspurMainView& view = *rig.view;
        DRiffScreen& screen = *rig.screen;
        const DRect resting = screen.Frame();
        DRiffLayerBay* layer = rig.riff->Layer(1);
        DRiffLayerPanelView* panel = rig.stack->PanelForLayer(layer);
        ASSERT_NE(panel, nullptr);
        DSelectorPanelView* bar = panel->EffectBar();
        ASSERT_NE(bar, nullptr);
        auto* editor = dynamic_cast<DSelectorView*>(rig.stack->FindView("EffectView"));
        ASSERT_NE(editor, nullptr);
        // The layer's row: the panel's own controls.
        std::vector<DView*> row;
        for (DView* child : panel->Subviews())
            if (child != bar && child->IsShown()) row.push_back(child);
        ASSERT_GE(row.size(), 10u);
        ASSERT_TRUE(rig.RecorderViewsOverScreen().empty());

        // The effects switch: the bar shows under the row, on the panel's taller effects page.
        rig.Click(*panel->FindView("EffectsShow"));
        ASSERT_EQ(panel->FxShowNode().Value(), "on");
        ASSERT_TRUE(bar->IsShown());
        rig.desk.window.Paint();  // the bar lays its buttons out as it is drawn
        EXPECT_TRUE(MainViewWithin(*bar, *panel));
        for (DView* control : row)
            EXPECT_FALSE(LayerFxOverlap(MainViewInWindow(*bar), MainViewInWindow(*control)))
                << "the bar lies over the row's " << control->Name();
        ASSERT_EQ(bar->Buttons().size(), 7u);

        // Each effect button of the bar opens its page in the editor under the bar.
        for (size_t i = 0; i < bar->Buttons().size(); ++i) {
            DSelectorButton* button = bar->Buttons()[i];
            SCOPED_TRACE(button->Name());
            rig.Click(*button);
            rig.desk.window.Paint();
            ASSERT_EQ(rig.stack->EffectLayer(), layer);
            ASSERT_TRUE(editor->IsShown());
            DView* page = editor->ShownView();
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->Name(), button->Value());
            EXPECT_GE(MainViewInWindow(*editor).top, MainViewInWindow(*bar).Bottom() - 1e-3f)
                << "the editor opens under the bar";
            // Whole, in the riff screen's visible part and in the window: the bar, each of its
            // buttons (with the cap that switches the effect on), the page and its controls, and
            // the preset panel.
            std::vector<const DView*> shown{bar, editor, page, editor->ContentView()};
            for (DView* b : bar->Buttons()) shown.push_back(b);
            for (DView* control : page->Subviews()) shown.push_back(control);
            for (const DView* v : shown) {
                ASSERT_NE(v, nullptr);
                EXPECT_TRUE(MainViewWithin(*v, screen));
                EXPECT_TRUE(MainViewWithin(*v, view));
            }
            // Nothing of the recorder lies over the screen, and the screen stays in the recorder
            // and clear of the input panel.
            EXPECT_TRUE(rig.RecorderViewsOverScreen().empty())
                << rig.RecorderViewsOverScreen().front()->Name();
            EXPECT_TRUE(MainViewWithin(screen, *view.RiffRecorderPanel()));
            EXPECT_FLOAT_EQ(screen.Frame().width, resting.width);
        }

        // The effects switch again: the editor closes and the recorder is whole again.
        rig.Click(*panel->FindView("EffectsShow"));
        EXPECT_EQ(rig.stack->EffectLayer(), nullptr);
        EXPECT_FALSE(editor->IsShown());
        EXPECT_FALSE(bar->IsShown());
        EXPECT_EQ(screen.Frame(), resting);
        EXPECT_FALSE(screen.IsOpenForLayerEditor());
        for (DView* v : view.RiffRecorderPanel()->Subviews())
            EXPECT_TRUE(v->IsShown()) << v->Name();
    }
}

// One effect editor at a time: the input's effects close a layer's and shorten the screen as
// they did; a layer's effects then close the input's and take their room again.
TEST_F(LayerEffectsPage, TheInputsEffectsAndALayersCloseEachOther) {
    ASSERT_NE(CreatePanelFactory(SurfaceSkinFolder(1024)), nullptr);
    LayerFxRig rig(1024);
    ASSERT_NE(rig.stack, nullptr);
    DRiffScreen& screen = *rig.screen;
    const float resting = screen.Frame().height;
    DRiffLayerBay* layer = rig.riff->Layer(0);
    DRiffLayerPanelView* panel = rig.stack->PanelForLayer(layer);
    ASSERT_NE(panel, nullptr);
    rig.Click(*panel->FindView("EffectsShow"));
    rig.desk.window.Paint();
    ASSERT_NE(panel->EffectBar(), nullptr);
    ASSERT_FALSE(panel->EffectBar()->Buttons().empty());
    DSelectorButton& filter = *panel->EffectBar()->Buttons().front();
    rig.Click(filter);
    ASSERT_EQ(rig.stack->EffectLayer(), layer);
    ASSERT_GT(screen.Frame().height, resting) << "the screen makes room for the page";

    rig.inputFx.SetValue("on");
    ASSERT_TRUE(rig.view->InputEffectsOpen());
    EXPECT_EQ(rig.stack->EffectLayer(), nullptr) << "the layer's editor closed";
    EXPECT_FALSE(screen.IsOpenForLayerEditor());
    EXPECT_FLOAT_EQ(screen.Frame().height,
                    rig.view->InputOpenPanel()->Origin().y - screen.Origin().y)
        << "the screen ends where the open input panel begins";
    EXPECT_FLOAT_EQ(rig.view->SavedLayerViewHeight(), resting);

    // The layer's bar stays up; its effect button opens the layer's page again.
    ASSERT_EQ(panel->FxShowNode().Value(), "on");
    ASSERT_TRUE(filter.IsShown());
    rig.Click(filter);
    EXPECT_EQ(rig.inputFx.Value(), "off");
    EXPECT_FALSE(rig.view->InputEffectsOpen()) << "the input's effects closed";
    EXPECT_EQ(rig.stack->EffectLayer(), layer);
    EXPECT_TRUE(screen.IsOpenForLayerEditor());
    auto* editor = dynamic_cast<DSelectorView*>(rig.stack->FindView("EffectView"));
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->ShownView(), nullptr);
    EXPECT_TRUE(MainViewWithin(*editor->ShownView(), screen));

    rig.Click(*panel->FindView("EffectsShow"));
    EXPECT_FLOAT_EQ(screen.Frame().height, resting);
}

}  // namespace
