// The selector bars and the effect selector view as the panel factory builds them over the
// shipped skin: button order, the row's layout on whole pixels, binding and selection through
// the bar, the bar's activity, and the view's layout with and without its bar.

#include <algorithm>
#include <cmath>

#include "ui/controls/DLarkspurPanelFactory.h"
#include "screens/DSelectorButton.h"
#include "screens/DSelectorPanelView.h"
#include "screens/DSelectorScreens.h"
#include "screens/DSelectorView.h"
#include "screens/tests/ScreenRig.h"

using namespace quillfen;
using namespace quillfen::screens_test;

namespace {

// The factory over the 1280-pixel skin with this library's builders registered, and a layer
// with the bypass nodes of two effects.
struct BarDesk {
    ScreenDesk desk{1280, 800};
    DLarkspurPanelFactory* factory = nullptr;
    DNode layer{"layer"};
    DNode echo{"Echo"}, reverb{"Reverb"};
    DControlStringNode echoBypass{"bypass", "on"}, reverbBypass{"bypass", "off"};
    BarDesk() {
        RegisterSelectorScreens();
        DeletePanelFactory();
        factory = CreatePanelFactory(DString(std::string(LM_BINARY_DIR) + "/app/resources/1280/"));
        desk.app.AddChild(&layer);
        layer.AddChild(&echo);
        layer.AddChild(&reverb);
        echo.AddChild(&echoBypass);
        reverb.AddChild(&reverbBypass);
    }
    ~BarDesk() {
        const std::vector<DView*> views = desk.window.RootView()->Subviews();
        for (DView* view : views) {
            desk.window.RootView()->RemoveView(view);
            delete view;
        }
        DeletePanelFactory();
    }
    std::unique_ptr<DSelectorPanelView> Bar(const char* name, bool option = false) {
        std::unique_ptr<DView> view = factory->Build(name, option);
        auto* bar = dynamic_cast<DSelectorPanelView*>(view.get());
        if (bar) view.release();
        return std::unique_ptr<DSelectorPanelView>(bar);
    }
};

}  // namespace

namespace {

// Pressing a button's body shows the page it names, and only that button looks selected.
void PressEachSideButton(ScreenDesk& desk, DSelectorView& view, DSelectorPanelView& bar) {
    std::vector<DSelectorButton*> sides;
    for (DSelectorButton* button : bar.Buttons())
        if (!button->IsPopup()) sides.push_back(button);
    ASSERT_EQ(sides.size(), view.ChoiceViews().size()) << "each page has one button";
    std::vector<bool> shown(view.ChoiceViews().size(), false);
    // From the last to the first, so that the first press already changes the page.
    for (auto it = sides.rbegin(); it != sides.rend(); ++it) {
        DSelectorButton* button = *it;
        SCOPED_TRACE(std::string(button->Name()));
        const DPoint body{1.0f, button->Frame().height / 2};
        desk.Mouse(*button, kMouseDownMessage, body, kLeftButton);
        desk.Mouse(*button, kMouseUpMessage, body, kLeftButton);
        ASSERT_NE(view.ShownView(), nullptr);
        EXPECT_EQ(view.ShownView()->Name(), button->Value());
        EXPECT_EQ(view.ChoiceNode().Value(), button->Value());
        for (DSelectorButton* other : sides) EXPECT_EQ(other->IsSelected(), other == button);
        for (size_t i = 0; i < shown.size(); ++i)
            if (view.ChoiceViews()[i] == view.ShownView()) shown[i] = true;
    }
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_TRUE(shown[i]) << "no button shows " << view.ChoiceViews()[i]->Name();
}

}  // namespace

// Every button of the effect bar shows its page, with and without the amp's pop-up button in
// front, which chooses the amp's plug-in rather than a page.
TEST(SelectorBar, EachEffectButtonShowsItsPage) {
    for (bool withAmp : {false, true}) {
        SCOPED_TRACE(withAmp);
        BarDesk d;
        auto* view = new DSelectorView("EffectView", {0, 0, 100, 40}, DString());
        d.factory->BuildSelectorView(*view, true, withAmp);
        d.desk.window.AddView(view);
        d.desk.window.Paint();
        view->SetTarget(&d.layer);
        auto* bar = dynamic_cast<DSelectorPanelView*>(view->HeaderView());
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->Buttons().front()->IsPopup(), withAmp);
        EXPECT_EQ(bar->PopupPath(), withAmp ? ".app.lb.AMP.plugin" : "");
        PressEachSideButton(d.desk, *view, *bar);
    }
}

// The backing bar, in the riff screen's backing view, shows the drummer's and the metronome's
// pages.
TEST(SelectorBar, EachBackingButtonShowsItsPage) {
    BarDesk d;
    auto* view = new DSelectorView("BackupsView", {0, 0, 100, 40}, DString());
    for (const char* page : {"drummerpanel", "metronomepanel"})
        view->AddChoiceView(new DView(page, {0, 5, 100, 35}));
    std::unique_ptr<DView> built = d.factory->BuildBackupSelectorPanel();
    auto* bar = dynamic_cast<DSelectorPanelView*>(built.get());
    ASSERT_NE(bar, nullptr);
    view->SetHeaderView(built.release(), true);
    d.desk.window.AddView(view);
    view->SelectIndex(0);
    d.desk.window.Paint();
    view->SetTarget(&d.layer);
    PressEachSideButton(d.desk, *view, *bar);
}

// The row starts at (1, 0.35); each button is as wide as it wants and 0.65 of the bar high, and
// each next one starts 0.6 further on, rounded up to a whole device pixel at any scale.
TEST(SelectorBar, RowLandsOnWholeDevicePixelsAtEveryScale) {
    for (float scale : {10.0f, 7.3f, 13.0f}) {
        SCOPED_TRACE(scale);
        BarDesk d;
        d.desk.window.SetScale({scale, scale});
        DSelectorPanelView* bar =
            d.Bar(DLarkspurPanelFactory::kEffectSelectorPanel, true).release();
        d.desk.window.AddView(bar);
        d.desk.window.Paint();
        const auto buttons = bar->Buttons();
        ASSERT_EQ(buttons.size(), 8u);
        EXPECT_NEAR(buttons[0]->Frame().left, std::ceil(scale) / scale, 1e-4);
        float previousEnd = -1.0f;
        for (DSelectorButton* button : buttons) {
            const DRect f = button->Frame();
            EXPECT_FLOAT_EQ(f.top, 0.35f);
            EXPECT_NEAR(f.height, bar->Frame().height * 0.65f, 1e-4);
            EXPECT_GT(f.width, 0.0f);
            const float pixels = f.left * scale;
            EXPECT_NEAR(pixels, std::round(pixels), 2e-3) << button->Name();
            if (previousEnd >= 0) {
                EXPECT_GE(f.left, previousEnd + 0.6f - 1e-4) << button->Name();
                EXPECT_LT(f.left, previousEnd + 0.6f + 1.0f / scale + 1e-4) << button->Name();
            }
            previousEnd = f.Right();
        }
        // The bar holds its whole row, so every button can be pressed.
        EXPECT_GE(bar->Frame().width, buttons.back()->Frame().Right());
        // Wider names give wider buttons.
        EXPECT_GT(buttons[4]->Frame().width, buttons[3]->Frame().width);  // COMPRESSOR, EQ
    }
}

// In an effect view, the bar's buttons choose the page, light up from the layer's bypass nodes,
// and an inactive bar becomes active when one is pressed.
TEST(SelectorBar, ButtonsChooseThePageAndFollowTheirNodes) {
    BarDesk d;
    auto* view = new DSelectorView("EffectView", {0, 0, 100, 40}, DString());
    d.factory->BuildSelectorView(*view, true, false);
    d.desk.window.AddView(view);
    d.desk.window.Paint();
    auto* bar = dynamic_cast<DSelectorPanelView*>(view->HeaderView());
    ASSERT_NE(bar, nullptr);
    view->SetTarget(&d.layer);
    const auto buttons = bar->Buttons();
    DSelectorButton* filter = buttons[0];
    DSelectorButton* delay = buttons[5];
    DSelectorButton* reverb = buttons[6];
    EXPECT_EQ(filter->TargetNode(), &view->ChoiceNode());
    EXPECT_TRUE(filter->IsSelected());
    EXPECT_FALSE(delay->IsSelected());
    EXPECT_EQ(delay->OnNode(), &d.echoBypass);
    EXPECT_TRUE(delay->IsOn());
    EXPECT_FALSE(reverb->IsOn());
    EXPECT_EQ(filter->OnNode(), nullptr) << "the layer has no AutoWah here";

    // Pressing DELAY's body shows the delay page.
    d.desk.Mouse(*delay, kMouseDownMessage, {1.0f, delay->Frame().height / 2}, kLeftButton);
    d.desk.Mouse(*delay, kMouseUpMessage, {1.0f, delay->Frame().height / 2}, kLeftButton);
    EXPECT_EQ(view->ChoiceNode().Value(), "dly");
    EXPECT_EQ(view->ShownView()->Name(), "dly");
    EXPECT_TRUE(delay->IsSelected());
    EXPECT_FALSE(filter->IsSelected());

    // The reverb's bypass turned on elsewhere lights its button.
    d.reverbBypass.SetValue("on");
    EXPECT_TRUE(reverb->IsOn());

    // An inactive bar shows no selected look until a button is pressed.
    bar->SetActive(false);
    EXPECT_EQ(bar->ActiveNode().Value(), 0);
    EXPECT_FALSE(delay->HasActiveLook());
    d.desk.Mouse(*reverb, kMouseDownMessage, {1.0f, reverb->Frame().height / 2}, kLeftButton);
    EXPECT_EQ(bar->ActiveNode().Value(), 1);
    EXPECT_TRUE(delay->HasActiveLook());
    EXPECT_EQ(view->ShownView()->Name(), "rev");

    // Watching nothing unbinds every button.
    view->SetTarget(nullptr);
    EXPECT_EQ(delay->OnNode(), nullptr);
    EXPECT_EQ(delay->TargetNode(), nullptr);
}

// With a bar: the bar at (0.1, 0), the preset panel under it on the left, the pages right of the
// preset panel under the bar; the view as wide as a page and the preset panel and as high as a
// page and the bar. Without: the same with no bar height.
TEST(SelectorBar, EffectSelectorViewLayoutWithAndWithoutBar) {
    BarDesk d;
    for (bool withBar : {true, false}) {
        SCOPED_TRACE(withBar);
        auto* view = new DSelectorView("EffectView", {0, 0, 10, 10}, DString());
        d.factory->BuildSelectorView(*view, withBar, true);
        d.desk.window.AddView(view);
        std::vector<std::string> pages;
        for (DView* page : view->ChoiceViews()) pages.push_back(std::string(page->Name()));
        EXPECT_EQ(pages, (std::vector<std::string>{"wah", "od", "mod", "dly", "rev", "cmp", "eq"}));
        DView* presets = view->ContentView();
        ASSERT_NE(presets, nullptr);
        EXPECT_EQ(presets->Name(), "effectpreset");
        const DRect page = view->ChoiceViews()[0]->Frame();
        const float barHeight = withBar ? view->HeaderView()->Frame().height : 0.0f;
        if (withBar) {
            ASSERT_NE(view->HeaderView(), nullptr);
            EXPECT_EQ(view->HeaderView()->Frame().left, 0.1f);
            EXPECT_EQ(view->HeaderView()->Frame().top, 0.0f);
            EXPECT_GT(barHeight, 0.0f);
        } else {
            EXPECT_EQ(view->HeaderView(), nullptr);
        }
        EXPECT_EQ(presets->Frame().left, 0.0f);
        EXPECT_FLOAT_EQ(presets->Frame().top, barHeight);
        for (DView* p : view->ChoiceViews()) {
            EXPECT_FLOAT_EQ(p->Frame().left, presets->Frame().width) << p->Name();
            EXPECT_FLOAT_EQ(p->Frame().top, barHeight) << p->Name();
        }
        EXPECT_FLOAT_EQ(view->Frame().width, page.width + presets->Frame().width);
        EXPECT_FLOAT_EQ(view->Frame().height, page.height + barHeight);
        EXPECT_EQ(view->ShownView()->Name(), "wah");
        EXPECT_EQ(view->ChoiceNode().Value(), "wah");
    }
}

namespace {

double SelectorLuminance(const DColor& c) {
    auto channel = [](uint8_t v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
}

double SelectorContrast(const DColor& a, const DColor& b) {
    const double x = SelectorLuminance(a), y = SelectorLuminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

}  // namespace

// An effect's on/off cap is seen whether the effect is on or off: off, it stands apart from the
// button's face; on, it looks unlike off. The button's name reads against both faces.
TEST(SelectorBar, TheOnOffCapShowsInBothStatesAndTheNameReads) {
    BarDesk d;
    auto* view = new DSelectorView("EffectView", {0, 0, 100, 40}, DString());
    d.factory->BuildSelectorView(*view, true, false);
    d.desk.window.AddView(view);
    view->SetTarget(&d.layer);
    auto* bar = dynamic_cast<DSelectorPanelView*>(view->HeaderView());
    ASSERT_NE(bar, nullptr);
    DSelectorButton* reverb = bar->Buttons()[6];
    ASSERT_FALSE(reverb->IsOn());
    const auto pixel = [&](const DPoint& local) {
        d.desk.window.Paint();
        const DPoint at = reverb->ToWindow(local);
        return quillfen::testing::PixelOf(d.desk.window.BackBuffer(), int(at.x * 10),
                                          int(at.y * 10));
    };
    d.desk.window.Paint();
    const DRect cap = reverb->RightCapRect();
    ASSERT_GT(cap.width, 0.0f);
    const DPoint capCentre{cap.left + cap.width / 2, cap.top + cap.height / 2};
    // The face under the name's first letter's left, clear of the text.
    const DPoint face{cap.left - 0.2f, 0.92f * reverb->Frame().height};
    const DColor off = pixel(capCentre);
    const DColor faceColour = pixel(face);
    EXPECT_GE(SelectorContrast(off, faceColour), 3.0) << "the off cap vanishes into the face";
    EXPECT_GE(SelectorContrast(DSelectorButton::kTextColor, faceColour), 4.5);
    EXPECT_GE(SelectorContrast(DSelectorButton::kTextColor, DSelectorButton::kPlainLit), 4.5);
    d.reverbBypass.SetValue("on");
    ASSERT_TRUE(reverb->IsOn());
    EXPECT_GE(SelectorContrast(pixel(capCentre), off), 3.0) << "on and off caps look alike";
}
