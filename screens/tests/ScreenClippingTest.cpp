// The main view over each shipped skin in a headless window, painted into its back buffer: the
// riff screen's pages scroll inside the screen and nowhere else, what the wheel uncovers is
// painted again, and a panel hidden under another one neither shows through nor takes clicks.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DTransportNode.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DStringNode.h"
#include "screens/DLarkspurMainView.h"
#include "screens/DRiffScreen.h"
#include "screens/DRiffView.h"
#include "screens/DSelectorScreens.h"
#include "screens/DSelectorView.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "screens/DSurfaceRegistration.h"
#include "screens/tests/SurfaceTestSupport.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/framework/DWindowMessages.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

constexpr int kClipScale = 10;

// The window's pixels after a paint, as 0xRRGGBB values, row by row.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    uint32_t At(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

// Kept beside the build for a reviewer to look at.
void KeepShot(const DWindow& window, const std::string& name) {
    const std::string folder = std::string(LM_BINARY_DIR) + "/screens/screenshots/";
    std::filesystem::create_directories(folder);
    window.BackBuffer().SavePng(folder + name + ".png");
}

// The whole window is repainted, as after an expose or beside a meter's redraw at the far end:
// only the views that changed draw, each inside what its ancestors show of it.
Pixels Painted(DWindow& window, const std::string& shot = std::string()) {
    window.InvalidateAll();
    window.Paint();
    if (!shot.empty()) KeepShot(window, shot);
    DBitmap& back = const_cast<DBitmap&>(window.BackBuffer());
    Pixels out;
    out.width = back.Width();
    out.height = back.Height();
    out.rgb.resize(size_t(out.width) * size_t(out.height));
    back.LockPixels();
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const DColor c = back.PixelAt(x, y);
            out.rgb[size_t(y) * size_t(out.width) + size_t(x)] =
                uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
        }
    back.UnlockPixels();
    return out;
}

// A view's frame in window pixels.
struct PixelRect {
    int left, top, right, bottom;
    bool Holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

PixelRect PixelsOf(const DView& view) {
    const DRect r = view.ParentView() ? view.ParentView()->ToWindow(view.Frame()) : view.Frame();
    return {int(r.left * kClipScale + 0.5f), int(r.top * kClipScale + 0.5f),
            int(r.Right() * kClipScale + 0.5f), int(r.Bottom() * kClipScale + 0.5f)};
}

// How many pixels differ between two paints, outside (or inside) a rectangle.
size_t Changed(const Pixels& a, const Pixels& b, const PixelRect& r, bool inside) {
    size_t n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (r.Holds(x, y) == inside && a.At(x, y) != b.At(x, y)) ++n;
    return n;
}

double WhiteShare(const Pixels& p, const PixelRect& r) {
    size_t white = 0, all = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x, ++all) white += p.At(x, y) == 0xFFFFFF;
    return all ? double(white) / double(all) : 0.0;
}

// The nodes the main view's panels bind, the main view of one skin attached to a window of its
// size, and a current riff.
struct ClipRig {
    explicit ClipRig(int skin) : desk(skin, skin + 20, 1100) {
        fxedit.SetChoices({"on", "off"});
        desk.lb.AddChild(&rs);
        rs.AddChild(&looptp);
        desk.lb.AddChild(&monitorLayer);
        monitorLayer.AddChild(&fxedit);
        desk.app.AddChild(&status);
        desk.app.AddChild(&about);
        looptp.SetLengthInBars(4);
        riff = desk.MakeRiff("riff1");
        view = new DLarkspurMainView(SurfaceSkinFolder(skin));
        desk.window.AddView(view);
        SongPlayerNotice(DRiffSwitcher::kRiffAdded, *riff);
        SongPlayerNotice(DRiffSwitcher::kCurrentRiff, *riff);
        screen = dynamic_cast<DRiffScreen*>(view->FindView("riffrecorder.LayerView"));
    }
    ~ClipRig() {
        desk.window.RootView()->RemoveView(view);
        delete view;
        desk.app.RemoveChild(&status);
        desk.app.RemoveChild(&about);
        monitorLayer.RemoveChild(&fxedit);
        desk.lb.RemoveChild(&monitorLayer);
    }
    void SongPlayerNotice(int32_t what, DRiffBay& bay) {
        auto notice = DMessage::Make(what);
        notice->AddRiffBay("riff", &bay);
        rs.SendToTargets(notice);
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
    void Wheel(const DView& over, int32_t wheel) {
        const DRect b = over.Bounds();
        const DPoint p =
            over.ToWindow(DPoint{b.left + over.Frame().width / 2, b.top + over.Frame().height / 2});
        auto m = Mouse(kMouseWheelMessage, p.x * kClipScale, p.y * kClipScale, 0);
        m->AddInt("Wheel", wheel, 2);
        desk.Send(m);
    }

    SurfaceDesk desk;
    DNode rs{"rs"};
    DTransportNode looptp{"looptp", 44100.0f, true, 960};
    DNode monitorLayer{"mlyr"};
    DControlStringNode fxedit{"fxedit", "off"};
    DStringNode status{"status", ""};
    DControlStringNode about{"about", "Off"};
    std::unique_ptr<DRiffBay> riff;
    DLarkspurMainView* view = nullptr;
    DRiffScreen* screen = nullptr;
};

class ScreenClipping : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        RegisterSurfacePanels();
        RegisterSelectorScreens();
        ASSERT_NE(CreatePanelFactory(SurfaceSkinFolder(GetParam())), nullptr);
    }
    void TearDown() override { DeletePanelFactory(); }
};

// The backing page is taller than the screen: the wheel scrolls it within the screen, the rest of
// the window stays as it was, the screen is not left blank, and scrolling back paints exactly
// what was there before.
TEST_P(ScreenClipping, TheWheelScrollsTheBackingPageInsideTheScreenOnly) {
    ClipRig rig(GetParam());
    ASSERT_NE(rig.screen, nullptr);
    rig.ClickControl(rig.view->RiffRecorderPanel(), "BackupsSelect");
    ASSERT_EQ(rig.screen->ShownView(), rig.screen->BackupsView());
    const std::string skin = std::to_string(GetParam());
    const Pixels before = Painted(rig.desk.window, "clip-backing-" + skin + "-top");
    const PixelRect screen = PixelsOf(*rig.screen);
    const float top = rig.screen->Bounds().top;

    for (int i = 0; i < 40; ++i) rig.Wheel(*rig.screen, -120);
    const Pixels down = Painted(rig.desk.window, "clip-backing-" + skin + "-scrolled");
    EXPECT_GT(rig.screen->Bounds().top, top) << "the page is taller than the screen";
    EXPECT_EQ(Changed(before, down, screen, false), 0u) << "drawn outside the riff screen";
    EXPECT_LT(WhiteShare(down, screen), 0.05) << "the scrolled screen is left blank";

    for (int i = 0; i < 40; ++i) rig.Wheel(*rig.screen, 120);
    const Pixels up = Painted(rig.desk.window, "clip-backing-" + skin + "-back");
    EXPECT_EQ(rig.screen->Bounds().top, top);
    EXPECT_EQ(Changed(before, up, screen, false), 0u);
    EXPECT_EQ(Changed(before, up, screen, true), 0u) << "scrolled back, the page is as it was";
}

// Every shown view of a page, in the screen's bounds coordinates, lies across the screen's width
// and within the page's scrollable height.
::testing::AssertionResult PageFits(const DRiffScreen& screen, const DView& page) {
    const float width = screen.Frame().width, height = screen.Bounds().height;
    std::vector<std::pair<const DView*, DRect>> walk{{&page, page.Frame()}};
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    bool failed = false;
    while (!walk.empty()) {
        auto [view, r] = walk.back();
        walk.pop_back();
        if (view->ShowCount() <= 0) continue;
        constexpr float kSlack = 0.05f;
        if (r.left < -kSlack || r.Right() > width + kSlack || r.top < -kSlack ||
            r.Bottom() > height + kSlack) {
            if (!failed) result = ::testing::AssertionFailure();
            failed = true;
            result << view->Path().CStr() << " (" << r.left << ", " << r.top << ", " << r.width
                   << " x " << r.height << ") outside " << width << " x " << height << "; ";
        }
        for (const DView* child : view->Subviews())
            walk.push_back({child,
                            {r.left + child->Frame().left - view->Bounds().left,
                             r.top + child->Frame().top - view->Bounds().top, child->Frame().width,
                             child->Frame().height}});
    }
    return result;
}

// Each page of the riff screen, and each panel that a page shows in turn, fits the screen's
// width and is reached by scrolling the screen.
TEST_P(ScreenClipping, EveryPageFitsTheScreenOrScrollsToShowAllOfIt) {
    ClipRig rig(GetParam());
    ASSERT_NE(rig.screen, nullptr);
    DView* recorder = rig.view->RiffRecorderPanel();
    // The backing page with each instrument the bar offers.
    rig.ClickControl(recorder, "BackupsSelect");
    DBackupSelectorView* backups = rig.screen->BackupsView();
    ASSERT_NE(backups, nullptr);
    for (const char* instrument : {"drummerpanel", "metronomepanel"}) {
        backups->ChoiceNode().SetValue(instrument);
        ASSERT_TRUE(backups->FindView(instrument)->IsShown()) << instrument;
        EXPECT_TRUE(PageFits(*rig.screen, *backups)) << instrument;
    }
    DView* drummer = backups->FindView("drummerpanel");
    backups->ChoiceNode().SetValue("drummerpanel");
    for (const char* control : {"Part", "Session", "Screen", "Variation"})
        EXPECT_TRUE(drummer->FindView(control)->IsShown()) << control;
    // The riff's effects with each effect page, and the help page.
    rig.ClickControl(recorder, "RiffEffectsSelect");
    DSelectorView* effects = rig.screen->RiffEffectView();
    ASSERT_EQ(rig.screen->ShownView(), effects);
    for (const char* page : {"wah", "od", "eq", "cmp", "mod", "dly", "rev"}) {
        effects->ChoiceNode().SetValue(page);
        EXPECT_TRUE(PageFits(*rig.screen, *effects)) << page;
    }
    rig.ClickControl(recorder, "HelpSelect");
    EXPECT_TRUE(PageFits(*rig.screen, *rig.screen->ShownView()));
    // The layers with a layer's effects open under its panel.
    rig.ClickControl(recorder, "LayerSelect");
    DRiffView* stack = rig.screen->StackFor(rig.riff.get());
    ASSERT_NE(stack, nullptr);
    auto loaded = LayerNotice(DRiffBay::kLayerLoadedNotice, *rig.riff, 0);
    loaded->AddInt64("loading", 1);
    stack->Handle(loaded);
    ASSERT_FALSE(stack->Subviews().empty());
    rig.riff->Layer(0)->SetFxEdit(true);
    EXPECT_TRUE(PageFits(*rig.screen, *stack));
}

// A layer panel selected below what the screen shows of the layers keeps its outline inside the
// screen: none is left over the input panel, neither then nor after another riff is chosen.
TEST_P(ScreenClipping, TheSelectedLayersOutlineStaysInsideTheScreen) {
    ClipRig rig(GetParam());
    ASSERT_NE(rig.screen, nullptr);
    const Pixels empty = Painted(rig.desk.window);
    const PixelRect input = PixelsOf(*rig.view->InputPanel());
    DRiffView* stack = rig.screen->StackFor(rig.riff.get());
    ASSERT_NE(stack, nullptr);
    for (int32_t slot = 0; slot < 6; ++slot) {
        auto loaded = LayerNotice(DRiffBay::kLayerLoadedNotice, *rig.riff, slot);
        loaded->AddInt64("loading", 1);
        stack->Handle(loaded);
    }
    ASSERT_GT(stack->Frame().height, rig.screen->Frame().height);
    rig.screen->ScrollTo(0, 0);
    const std::string skin = std::to_string(GetParam());
    const Pixels layers = Painted(rig.desk.window, "clip-layers-" + skin);
    EXPECT_EQ(Changed(empty, layers, input, true), 0u) << "drawn over the input panel";

    auto other = rig.desk.MakeRiff("riff2");
    rig.SongPlayerNotice(DRiffSwitcher::kRiffAdded, *other);
    rig.SongPlayerNotice(DRiffSwitcher::kCurrentRiff, *other);
    const Pixels switched = Painted(rig.desk.window);
    EXPECT_EQ(Changed(empty, switched, input, true), 0u);
    // The second riff goes before the views, as the song player lets a riff go: its brick
    // observes its title.
    rig.SongPlayerNotice(DRiffSwitcher::kCurrentRiff, *rig.riff);
    rig.SongPlayerNotice(DRiffSwitcher::kRiffRemoved, *other);
}

// The deepest shown view under a window point, as the window's mouse routing finds it.
const DView* HitAt(const DView& root, const DPoint& window) {
    const DView* view = &root;
    for (;;) {
        const DPoint local{window.x - view->Origin().x, window.y - view->Origin().y};
        const DView* child = view->ChildAtPoint(local);
        if (!child) return view;
        view = child;
    }
}

bool Within(const DView* view, const DView* ancestor) {
    for (; view; view = view->ParentView())
        if (view == ancestor) return true;
    return false;
}

// With the input's effects open, the closed input panel's controls under the open panel are
// hidden: they paint nothing over it when they change, and take none of its clicks.
TEST_P(ScreenClipping, TheClosedInputPanelNeitherPaintsNorTakesClicksUnderTheOpenOne) {
    ClipRig rig(GetParam());
    DView* closed = rig.view->InputPanel();
    DView* open = rig.view->InputOpenPanel();
    ASSERT_NE(closed, nullptr);
    ASSERT_NE(open, nullptr);
    std::vector<int> counts;
    for (DView* control : closed->Subviews()) counts.push_back(control->ShowCount());
    rig.fxedit.SetValue("on");
    ASSERT_TRUE(open->IsShown());
    const Pixels opened = Painted(rig.desk.window, "clip-input-open-" + std::to_string(GetParam()));
    const DRect over = rig.view->ToWindow(open->Frame());
    int covered = 0;
    for (DView* control : closed->Subviews()) {
        const DRect r = closed->ToWindow(control->Frame());
        if (r.left >= over.Right() || r.Right() <= over.left || r.top >= over.Bottom() ||
            r.Bottom() <= over.top)
            continue;
        ++covered;
        EXPECT_FALSE(control->IsShown()) << control->Name();
        const DPoint middle{r.left + r.width / 2, r.top + r.height / 2};
        EXPECT_FALSE(Within(HitAt(*rig.desk.window.RootView(), middle), closed))
            << control->Name() << " takes a click meant for the open panel";
        // As a meter's or a switch's change redraws it.
        control->Invalidate();
    }
    EXPECT_GT(covered, 0);
    const Pixels redrawn = Painted(rig.desk.window);
    EXPECT_EQ(Changed(opened, redrawn, PixelsOf(*open), true), 0u);

    // Closed again, every control shows as before.
    rig.fxedit.SetValue("off");
    for (size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(closed->Subviews()[i]->ShowCount(), counts[i]) << closed->Subviews()[i]->Name();
}

INSTANTIATE_TEST_SUITE_P(Skins, ScreenClipping, ::testing::Values(800, 1024, 1280));

}  // namespace
