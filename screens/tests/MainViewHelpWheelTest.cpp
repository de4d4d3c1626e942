// The main view as the program builds it (the panel factory over the shipped skin, the recording
// surface's panels registered) in a headless window, driven by the mouse: the help page that the
// recorder's page button and the song panel's logo bring up in the riff screen, its topic
// buttons, and the wheel steps that the window hands to the riff screen and the riff list.

#include <gtest/gtest.h>

#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DTransportNode.h"
#include "core/DStringNode.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/framework/DWindowMessages.h"
#include "ui/controls/DLabel.h"
#include "screens/DLarkspurMainView.h"
#include "screens/DRiffListView.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "screens/DRiffScreen.h"
#include "screens/DRiffView.h"
#include "screens/DSurfaceRegistration.h"
#include "screens/tests/SurfaceTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// The nodes the main view's panels bind, the main view attached to the window, and the current
// riff followed by its recorder.
struct MainViewUserRig {
    SurfaceDesk desk;
    DNode rs{"rs"};
    DTransportNode looptp{"looptp", 44100.0f, true, 960};
    DNode monitorLayer{"mlyr"};
    DControlStringNode fxedit{"fxedit", "off"};
    DStringNode status{"status", ""};
    DControlStringNode about{"about", "Off"};
    DStringNode version{"version", "LutemillQ7 build 2.6.5.3383"};
    std::unique_ptr<DRiffBay> riff;
    std::unique_ptr<DRiffBay> lowRiff;
    DLarkspurMainView* view = nullptr;
    DRiffScreen* screen = nullptr;
    DPanelView* help = nullptr;

    MainViewUserRig() {
        fxedit.SetChoices({"on", "off"});
        desk.lb.AddChild(&rs);
        rs.AddChild(&looptp);
        desk.lb.AddChild(&monitorLayer);
        monitorLayer.AddChild(&fxedit);
        desk.app.AddChild(&status);
        desk.app.AddChild(&about);
        desk.app.AddChild(&version);
        looptp.SetLengthInBars(4);
        riff = desk.MakeRiff("riff1");
        view = new DLarkspurMainView(SurfaceSkinFolder());
        desk.window.AddView(view);
        SongPlayerNotice(DRiffSwitcher::kRiffAdded, *riff);
        SongPlayerNotice(DRiffSwitcher::kCurrentRiff, *riff);
        screen = dynamic_cast<DRiffScreen*>(view->FindView("riffrecorder.LayerView"));
        if (screen) help = dynamic_cast<DPanelView*>(screen->FindView("help"));
    }
    ~MainViewUserRig() {
        desk.window.RootView()->RemoveView(view);
        delete view;
        desk.app.RemoveChild(&status);
        desk.app.RemoveChild(&about);
        desk.app.RemoveChild(&version);
        monitorLayer.RemoveChild(&fxedit);
        desk.lb.RemoveChild(&monitorLayer);
    }
    // A notice of the song player, as it sends it to the views that observe it.
    void SongPlayerNotice(int32_t what, DRiffBay& bay) {
        auto notice = DMessage::Make(what);
        notice->AddRiffBay("riff", &bay);
        rs.SendToTargets(notice);
    }
    // Layers in the first slots of the current riff, so that its stack is taller than the
    // riff screen; and a riff far down the list, so that the list is taller than its view.
    void FillBeyondTheViews(int32_t layers, int64_t lowRow) {
        DRiffView* stack = screen->StackFor(riff.get());
        ASSERT_NE(stack, nullptr);
        for (int32_t slot = 0; slot < layers; ++slot) {
            auto loaded = LayerNotice(DRiffBay::kLayerLoadedNotice, *riff, slot);
            loaded->AddInt64("loading", 1);
            stack->Handle(loaded);
        }
        lowRiff = desk.MakeRiff("low");
        lowRiff->ApplyListPosition(0, lowRow);
        SongPlayerNotice(DRiffSwitcher::kRiffAdded, *lowRiff);
    }
    void Click(const DView& control) {
        desk.MouseAt(control, kMouseDownMessage, {1, 1});
        desk.MouseAt(control, kMouseUpMessage, {1, 1});
    }
    void ClickControl(DView* panel, const char* name) {
        ASSERT_NE(panel, nullptr);
        DView* control = panel->FindView(name);
        ASSERT_NE(control, nullptr) << name;
        Click(*control);
    }
    // A wheel message as the window gets it: the pointer in window pixels (this window lies at
    // the desktop's origin) over a point of a view's visible part.
    void Wheel(const DView& over, const DPoint& local, int32_t wheel) {
        const DPoint p = over.ToWindow(local);
        auto m = Mouse(kMouseWheelMessage, p.x * 10, p.y * 10, 0);
        m->AddInt("Wheel", wheel, 2);
        desk.Send(m);
    }
    // The point in the middle of a view's visible part, in its bounds coordinates.
    static DPoint Middle(const DView& v) {
        const DRect b = v.Bounds();
        return {b.left + v.Frame().width / 2, b.top + v.Frame().height / 2};
    }
};

// Built like the program: surface panels registered and the panel factory made first.
class MainViewUser : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterSurfacePanels();
        ASSERT_NE(CreatePanelFactory(SurfaceSkinFolder()), nullptr);
    }
    void TearDown() override { DeletePanelFactory(); }
};

TEST_F(MainViewUser, TheRecordersHelpButtonAndTheLogoBringUpTheHelpPages) {
    MainViewUserRig rig;
    ASSERT_NE(rig.screen, nullptr) << "the recorder holds the riff screen";
    ASSERT_NE(rig.help, nullptr);
    DView* version = rig.help->FindView("version");
    ASSERT_NE(version, nullptr);
    EXPECT_FALSE(rig.help->IsShown());

    rig.ClickControl(rig.view->RiffRecorderPanel(), "HelpSelect");
    EXPECT_EQ(rig.screen->SelectedViewNode().Value(), "help");
    EXPECT_EQ(rig.screen->ShownView(), rig.help);
    EXPECT_TRUE(rig.help->IsShown());
    EXPECT_FALSE(version->IsShown()) << "the index page hides the version";

    // Topic buttons: their numbers do not follow the panel's order.
    const struct {
        const char* button;
        int32_t page;
    } topics[] = {{"SongLayers", 8}, {"Effects", 5}, {"Support", 9}};
    for (const auto& topic : topics) {
        rig.ClickControl(rig.help, "index");
        ASSERT_TRUE(rig.help->FindView(topic.button)->IsShown()) << topic.button;
        rig.ClickControl(rig.help, topic.button);
        EXPECT_EQ(rig.help->BackdropIndex(), topic.page) << topic.button;
        EXPECT_FALSE(rig.help->FindView("QuickStart")->IsShown()) << topic.button;
        EXPECT_FALSE(version->IsShown()) << topic.button;
    }

    // Back on the layers, the song panel's logo asks for the about page: help page 10.
    rig.ClickControl(rig.view->RiffRecorderPanel(), "LayerSelect");
    EXPECT_FALSE(rig.help->IsShown());
    rig.ClickControl(rig.view->SongPanel(), "logo");
    EXPECT_EQ(rig.about.Value(), "On");
    EXPECT_EQ(rig.screen->ShownView(), rig.help);
    EXPECT_EQ(rig.help->BackdropIndex(), 10);
    EXPECT_TRUE(version->IsShown()) << "the about page shows the version";
    // Whole, as long as the program's name and build make it.
    auto* label = dynamic_cast<DLabel*>(version);
    ASSERT_NE(label, nullptr);
    rig.desk.window.Paint();
    EXPECT_EQ(label->Text(), rig.version.Value());
    EXPECT_EQ(label->DisplayedText(), rig.version.Value()) << "the version is cut";

    // The quick start's button starts the tutorial and goes back to the index.
    rig.ClickControl(rig.help, "index");
    rig.ClickControl(rig.help, "QuickStart");
    EXPECT_EQ(rig.desk.app.Commands("walkthrough").size(), 1u);
    EXPECT_EQ(rig.help->BackdropIndex(), 1);
}

// The help page keeps its page while the input effects shorten the riff screen and give back its
// height.
TEST_F(MainViewUser, TheHelpPageStaysUpWhileTheInputEffectsOpenAndClose) {
    MainViewUserRig rig;
    ASSERT_NE(rig.help, nullptr);
    rig.ClickControl(rig.view->RiffRecorderPanel(), "HelpSelect");
    rig.ClickControl(rig.help, "Effects");
    const float height = rig.screen->Frame().height;
    rig.fxedit.SetValue("on");
    ASSERT_TRUE(rig.view->InputEffectsOpen());
    EXPECT_FLOAT_EQ(rig.screen->Frame().height,
                    rig.view->InputOpenPanel()->Origin().y - rig.screen->Origin().y);
    EXPECT_EQ(rig.screen->ShownView(), rig.help);
    rig.fxedit.SetValue("off");
    EXPECT_FLOAT_EQ(rig.screen->Frame().height, height);
    EXPECT_EQ(rig.screen->ShownView(), rig.help);
    EXPECT_EQ(rig.help->BackdropIndex(), 5);
}

TEST_F(MainViewUser, WheelStepsScrollTheRiffScreenByFourUnitsAndTheRiffListByOne) {
    MainViewUserRig rig;
    ASSERT_NE(rig.screen, nullptr);
    auto* list = dynamic_cast<DRiffListView*>(rig.view->FindView("rifflistview.RiffList"));
    ASSERT_NE(list, nullptr);
    rig.FillBeyondTheViews(6, 12);
    ASSERT_GT(rig.screen->Bounds().height, rig.screen->Frame().height + 8);
    ASSERT_GT(list->Bounds().height, list->Frame().height + 2);
    // Both follow what was added last: start from the top.
    rig.screen->ScrollTo(0, 0);
    list->ScrollTo(0, 0);

    // Each step: the wheel value (120 a notch, positive away from the user), and how far the
    // screen's and the list's content then lie below where they started.
    const struct {
        int32_t wheel;
        float screenTop;
        float listTop;
    } steps[] = {{-240, 8, 2}, {120, 4, 1}, {-120, 8, 2}, {240, 0, 0}};
    const float screenTop = rig.screen->Bounds().top;
    const float listTop = list->Bounds().top;
    for (const auto& step : steps) {
        const float listBefore = list->Bounds().top;
        rig.Wheel(*rig.screen, MainViewUserRig::Middle(*rig.screen), step.wheel);
        EXPECT_FLOAT_EQ(rig.screen->Bounds().top, screenTop + step.screenTop) << step.wheel;
        EXPECT_FLOAT_EQ(list->Bounds().top, listBefore)
            << "a wheel over the riff screen leaves the list";
        rig.Wheel(*list, MainViewUserRig::Middle(*list), step.wheel);
        EXPECT_FLOAT_EQ(list->Bounds().top, listTop + step.listTop) << step.wheel;
        EXPECT_FLOAT_EQ(rig.screen->Bounds().top, screenTop + step.screenTop)
            << "a wheel over the list leaves the riff screen";
    }
    // The song panel lies over neither: its wheel moves nothing.
    const float screenAt = rig.screen->Bounds().top;
    rig.Wheel(*rig.view->SongPanel(), {2, 2}, -120);
    EXPECT_FLOAT_EQ(rig.screen->Bounds().top, screenAt);
    EXPECT_FLOAT_EQ(list->Bounds().top, listTop);

    // With the input effects open the resized riff screen still steps by four units, and the
    // open input panel over the bottom of the view takes no wheel for it.
    rig.fxedit.SetValue("on");
    ASSERT_TRUE(rig.view->InputEffectsOpen());
    rig.screen->ScrollTo(0, 0);
    rig.Wheel(*rig.screen, MainViewUserRig::Middle(*rig.screen), -120);
    EXPECT_FLOAT_EQ(rig.screen->Bounds().top, 4.0f);
    rig.Wheel(*rig.view->InputOpenPanel(), {2, 2}, -120);
    EXPECT_FLOAT_EQ(rig.screen->Bounds().top, 4.0f);
    rig.fxedit.SetValue("off");
}

}  // namespace
