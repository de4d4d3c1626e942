// The main view over the shipped 1024 skin in a headless window: the panels stacked as the main
// window shows them and bound to the application's nodes, and the open input monitor panel that
// the monitor layer's effect switch opens and closes over the bottom of the view.

#include <gtest/gtest.h>

#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/controls/tests/ControlsTestSupport.h"
#include "screens/DLarkspurMainView.h"
#include "screens/DSelectorButton.h"
#include "screens/DSelectorPanelView.h"
#include "screens/DSelectorScreens.h"
#include "screens/DSelectorView.h"
#include "screens/tests/ViewGeometry.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// ".app.lb.mlyr.fxedit" beside the main view; "LayerView" stands for the riff screen, which the
// panel factory puts into the riff recorder.
struct MainViewDesk : Desk {
    DNode monitorLayer{"mlyr"};
    StringSpy fxedit{"fxedit", "off"};
    StringSpy transportMode{"mode", "Stop"};
    DNode songPlayer{"rs"};
    DNode loopTransport{"looptp"};
    DLarkspurMainView* view = nullptr;
    DView* riffScreen = nullptr;

    explicit MainViewDesk(bool withEffectSwitch = true, bool withRiffScreen = true,
                          int skin = 1024) {
        fxedit.SetChoices({"on", "off"});
        transportMode.SetChoices({"Stop", "Play", "Record"});
        if (withEffectSwitch) {
            lb.AddChild(&monitorLayer);
            monitorLayer.AddChild(&fxedit);
        }
        lb.AddChild(&songPlayer);
        songPlayer.AddChild(&loopTransport);
        loopTransport.AddChild(&transportMode);
        view = new DLarkspurMainView(SkinFolder(skin));
        window.AddView(view);
        if (withRiffScreen) {
            // Added once the recorder is built where the skin puts it, as the factory's custom
            // control would be.
            auto* recorder = dynamic_cast<DPanelView*>(view->RiffRecorderPanel());
            riffScreen = new DView("LayerView", LayerViewFrame(*recorder));
            recorder->AddView(riffScreen);
        }
    }
    static DRect LayerViewFrame(const DPanelView& recorder) {
        DMessagePtr d = recorder.Resource()->ControlDescription(recorder.FindControl("LayerView"));
        int64_t l = 0, t = 0, w = 0, h = 0;
        d->FindInt64("boundsleft", l);
        d->FindInt64("boundstop", t);
        d->FindInt64("boundswidth", w);
        d->FindInt64("boundsheight", h);
        return {float(l) / 10, float(t) / 10, float(w) / 10, float(h) / 10};
    }
    ~MainViewDesk() {
        if (withMonitorLayer()) {
            monitorLayer.RemoveChild(&fxedit);
            lb.RemoveChild(&monitorLayer);
        }
        loopTransport.RemoveChild(&transportMode);
        songPlayer.RemoveChild(&loopTransport);
        lb.RemoveChild(&songPlayer);
    }
    bool withMonitorLayer() const { return monitorLayer.Parent() != nullptr; }
    bool Shown(DView* panel, const char* control) {
        DView* v = panel->FindView(control);
        return v && v->IsShown();
    }
};

TEST(MainViewTest, StacksTheFourPanelsAndHidesTheOpenInputPanelOverItsBottom) {
    MainViewDesk desk;
    DLarkspurMainView& view = *desk.view;
    EXPECT_EQ(view.Path(), ".app.desk.winvu.larkspurmainview");
    std::vector<DView*> panels{view.SongPanel(), view.RiffListPanel(), view.RiffRecorderPanel(),
                               view.InputPanel()};
    const char* names[] = {"songview", "rifflistview", "riffrecorder", "inputpanel"};
    float y = 0;
    for (size_t i = 0; i < panels.size(); ++i) {
        ASSERT_NE(panels[i], nullptr) << names[i];
        EXPECT_EQ(panels[i]->Name(), names[i]);
        EXPECT_EQ(panels[i]->Frame().left, 0.0f) << names[i];
        EXPECT_FLOAT_EQ(panels[i]->Frame().top, y) << names[i] << " lies under the one before";
        EXPECT_GT(panels[i]->Frame().height, 10.0f) << names[i] << " sized to its backdrop";
        y += panels[i]->Frame().height;
    }
    EXPECT_FLOAT_EQ(view.Frame().width, view.SongPanel()->Frame().width);
    EXPECT_FLOAT_EQ(view.Frame().height, y);

    DView* open = view.InputOpenPanel();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->Name(), "inputopenpanel");
    EXPECT_FALSE(open->IsShown());
    EXPECT_FLOAT_EQ(open->Frame().left, view.InputPanel()->Frame().width * 0.185f);
    EXPECT_FLOAT_EQ(open->Frame().Bottom(), view.Frame().height) << "its bottom on the view's";
    EXPECT_EQ(view.EffectEditNode(), &desk.fxedit);
    DNode* play = nullptr;
    EXPECT_TRUE(desk.app.FindNode(".app.desk.winvu.larkspurmainview.riffrecorder.Play", play));
    EXPECT_EQ(play, view.RiffRecorderPanel()->FindView("Play"))
        << "the tutorial finds the controls by their paths";
}

// The transport buttons write the loop transport's mode, bound by their absolute paths once the
// recorder follows a riff.
TEST(MainViewTest, TheRecordersPlayButtonSetsTheLoopTransportPlaying) {
    MainViewDesk desk;
    DNode riff{"riff1"};
    desk.lb.AddChild(&riff);
    desk.view->CurrentRiffChanged(reinterpret_cast<DRiffBay*>(&riff));
    EXPECT_EQ(desk.view->RiffRecorderPanel()->Target(), &riff);
    EXPECT_EQ(desk.view->InputPanel()->Target(), &riff);
    DView* play = desk.view->RiffRecorderPanel()->FindView("Play");
    ASSERT_NE(play, nullptr);
    desk.Click(*play, {1, 1});
    EXPECT_EQ(desk.transportMode.Value(), "Play");
    desk.Click(*desk.view->RiffRecorderPanel()->FindView("Stop"), {1, 1});
    EXPECT_EQ(desk.transportMode.Value(), "Stop");
    desk.view->CurrentRiffChanged(nullptr);
    desk.lb.RemoveChild(&riff);
}

TEST(MainViewTest, TheEffectSwitchOpensAndClosesTheInputEffectsAndRestoresTheRiffScreen) {
    MainViewDesk desk;
    DLarkspurMainView& view = *desk.view;
    DView* input = view.InputPanel();
    const float height = desk.riffScreen->Frame().height;
    for (int round = 0; round < 2; ++round) {
        desk.fxedit.SetValue("on");
        ASSERT_TRUE(view.InputEffectsOpen()) << "round " << round;
        for (const char* hidden : {"OutputMeterLeft", "OutputMeterRight", "Gain", "Pan"})
            EXPECT_FALSE(desk.Shown(input, hidden)) << hidden;
        // The open panel lies over the closed one's effect switch, which must not show (nor
        // paint itself) through it; the input's choice at the left is not covered.
        EXPECT_FALSE(desk.Shown(input, "Effects"));
        EXPECT_TRUE(desk.Shown(input, "InputLabel"));
        const float opened = view.InputOpenPanel()->Origin().y - desk.riffScreen->Origin().y;
        EXPECT_FLOAT_EQ(desk.riffScreen->Frame().height, opened)
            << "the riff screen ends where the open panel begins";
        EXPECT_FLOAT_EQ(view.SavedLayerViewHeight(), height);

        // A second "on" changes nothing: the saved height stays the first one.
        desk.fxedit.SetValue("off");
        desk.fxedit.SetValue("on");
        desk.fxedit.SetValue("on");
        EXPECT_FLOAT_EQ(view.SavedLayerViewHeight(), height);

        desk.fxedit.SetValue("off");
        EXPECT_FALSE(view.InputEffectsOpen());
        EXPECT_FLOAT_EQ(desk.riffScreen->Frame().height, height) << "exactly its earlier height";
        EXPECT_EQ(view.SavedLayerViewHeight(), 0.0f);
        for (const char* shown : {"OutputMeterLeft", "OutputMeterRight", "Gain", "Pan"})
            EXPECT_TRUE(desk.Shown(input, shown)) << shown;
    }
}

TEST(MainViewTest, WithoutARiffScreenTheInputEffectsStillOpenAndClose) {
    MainViewDesk desk(true, false);
    desk.fxedit.SetValue("on");
    EXPECT_TRUE(desk.view->InputEffectsOpen());
    EXPECT_EQ(desk.view->SavedLayerViewHeight(), 0.0f) << "no height saved";
    desk.fxedit.SetValue("off");
    EXPECT_FALSE(desk.view->InputEffectsOpen());
}

TEST(MainViewTest, WithoutTheMonitorLayerNothingOpensTheInputEffects) {
    MainViewDesk desk(false, false);
    EXPECT_EQ(desk.view->EffectEditNode(), nullptr);
    auto notice = DMessage::Make(kValueMessage);
    notice->AddString(".app.lb.mlyr.fxedit", "on");
    desk.view->Handle(notice);
    EXPECT_FALSE(desk.view->InputEffectsOpen());
}

TEST(MainViewTest, WithoutASkinTheViewKeepsItsFirstFrameAndHasNoPanels) {
    Desk desk;
    auto* view = new DLarkspurMainView("");
    desk.window.AddView(view);
    EXPECT_EQ(view->Frame(), (DRect{0, 0, 90, 60}));
    EXPECT_EQ(view->SongPanel(), nullptr);
    EXPECT_EQ(view->InputOpenPanel(), nullptr);
}

}  // namespace

namespace {

// With the program's panel factory the open input panel holds the monitor layer's effect pages,
// where the tutorial's "Amp" step finds the amplifier's button.
TEST(MainViewTest, WithThePanelFactoryTheOpenInputPanelHoldsTheEffectPages) {
    RegisterSelectorScreens();
    ASSERT_NE(CreatePanelFactory(SkinFolder(1280)), nullptr);
    MainViewDesk desk;
    DView* effects = desk.view->EffectView();
    ASSERT_NE(effects, nullptr);
    EXPECT_EQ(effects->ParentView(), desk.view->InputOpenPanel());
    const float inputWidth = desk.view->InputPanel()->Frame().width;
    EXPECT_FLOAT_EQ(effects->Frame().left, inputWidth * DLarkspurMainView::kEffectViewLeft);
    EXPECT_FLOAT_EQ(effects->Frame().top, inputWidth * DLarkspurMainView::kEffectViewTop);
    DNode* amp = nullptr;
    EXPECT_TRUE(desk.app.FindNode(
        ".app.desk.winvu.larkspurmainview.inputopenpanel.EffectView.effectselector.AMP", amp));
    EXPECT_EQ(desk.view->InputPanel()->Name(), "inputpanel");
    // The factory's 1280 skin (its input panel 1280 pixels wide), not the folder the view got.
    EXPECT_NEAR(desk.view->InputPanel()->Frame().width, 128.0f, 0.01f);
}

}  // namespace

namespace {

// On every skin the program ships, the open input panel holds the effect selector, the buttons
// of its bar and whichever effect page is chosen inside the main view, and opening it makes
// nothing grow: the main view keeps its size and the riff screen only gets shorter.
TEST(MainViewTest, OnEverySkinTheInputEffectsLieInsideTheWindowAndNothingGrows) {
    RegisterSelectorScreens();
    const DString earlier = ThePanelFactory() ? ThePanelFactory()->ResourcePath() : DString();
    for (int skin : {800, 1024, 1280}) {
        SCOPED_TRACE(skin);
        DeletePanelFactory();
        ASSERT_NE(CreatePanelFactory(SkinFolder(skin)), nullptr);
        MainViewDesk desk(true, true, skin);
        DLarkspurMainView& view = *desk.view;
        auto* effects = dynamic_cast<DSelectorView*>(view.EffectView());
        ASSERT_NE(effects, nullptr);
        EXPECT_NEAR(view.Frame().width, skin / 10.0f, 0.01f);
        const DRect main = view.Frame();
        const float screen = desk.riffScreen->Frame().height;
        desk.fxedit.SetValue("on");
        ASSERT_TRUE(view.InputEffectsOpen());
        desk.window.Paint();  // the bar lays its buttons out as it is drawn
        EXPECT_EQ(view.Frame(), main) << "the main view keeps its size";
        EXPECT_LE(desk.riffScreen->Frame().height, screen) << "the riff screen does not grow";
        EXPECT_GT(desk.riffScreen->Frame().height, 0.5f * screen) << "and keeps most of it";
        DView& open = *view.InputOpenPanel();
        EXPECT_TRUE(MainViewWithin(open, view));
        EXPECT_TRUE(MainViewWithin(*effects, open));
        auto* bar = dynamic_cast<DSelectorPanelView*>(effects->HeaderView());
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(MainViewWithin(*bar, *effects));
        ASSERT_EQ(bar->Buttons().size(), 8u);
        for (DSelectorButton* button : bar->Buttons()) EXPECT_TRUE(MainViewWithin(*button, *bar));
        ASSERT_NE(effects->ContentView(), nullptr);
        EXPECT_TRUE(MainViewWithin(*effects->ContentView(), *effects)) << "the preset panel";
        // The open panel's own controls lie in it, above the selector.
        for (const char* name : {"Hardware", "Effects", "Gain", "Pan", "OutputMeterRight"}) {
            DView* control = open.FindView(name);
            ASSERT_NE(control, nullptr) << name;
            EXPECT_TRUE(MainViewWithin(*control, open));
            EXPECT_LE(MainViewInWindow(*control).Bottom(), MainViewInWindow(*effects).top) << name;
        }
        // The input's meters, which go on moving, stay clear of it (they would draw over it).
        for (const char* name : {"InputMeterLeft", "InputMeterRight"}) {
            DView* meter = view.InputPanel()->FindView(name);
            ASSERT_NE(meter, nullptr) << name;
            EXPECT_TRUE(meter->IsShown()) << name;
            EXPECT_LE(MainViewInWindow(*meter).Right(), MainViewInWindow(open).left) << name;
        }
        const size_t pages = effects->ChoiceViews().size();
        ASSERT_EQ(pages, 7u);
        for (size_t i = 0; i < pages; ++i) {
            effects->SelectIndex(int32_t(i));
            DView* page = effects->ShownView();
            ASSERT_NE(page, nullptr);
            EXPECT_TRUE(MainViewWithin(*page, *effects)) << "page " << page->Name();
            for (DView* control : page->Subviews())
                EXPECT_TRUE(MainViewWithin(*control, *page))
                    << page->Name() << "." << control->Name();
        }
        desk.fxedit.SetValue("off");
        EXPECT_FLOAT_EQ(desk.riffScreen->Frame().height, screen);
    }
    DeletePanelFactory();
    if (!earlier.empty()) CreatePanelFactory(earlier);
}

}  // namespace
