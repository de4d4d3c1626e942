// Every page of the main window in the real program, at each skin width, as the user meets it:
// the program started with the skin of that width and its real main view on the display, a riff
// holding one layer, and the pages opened with xdotool clicks on their buttons: the layers, the
// layer's effects with each effect page, the backing page with the drummer (and its drum screen)
// and the metronome, the riff's effects with each effect page, the link page and the help page;
// the riff list and the song timeline stand above them all the while. For each page the screen's
// image is checked: every control of the page lies inside the window, the wheel turned to each
// end changes nothing outside the riff screen, and no flat white or black area is left where the
// skin draws none. The 1280-wide screenshots are kept in the build's screens/screenshots folder
// (pages-1280-*.png).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "platform/tests/support/RequireService.h"
#include "screens/DLarkspurMainView.h"
#include "screens/DRiffLayerPanelView.h"
#include "screens/DRiffScreen.h"
#include "screens/DRiffView.h"
#include "screens/DSelectorPanelView.h"
#include "screens/DSelectorView.h"
#include "screens/tests/display/RiffDisplayTest.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/framework/DLarkspurWindow.h"
#include "ui/framework/tests/DisplayTools.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using apptest::AppThreadCall;
using apptest::WaitUntil;
using testing::Shell;

// A window rectangle in pixels.
struct PixelBox {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

class PagesDisplay : public RiffDisplayTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        AppTest::SetUp();
        RequireDisplay({"xdotool", "xwd"});
        // The program's resources, as they lie beside it.
        const std::string shipped = std::string(LM_BINARY_DIR) + "/app/resources/";
        for (const auto& entry : std::filesystem::directory_iterator(shipped))
            ::symlink(entry.path().c_str(),
                      (mRoot + "/app/resources/" + entry.path().filename().string()).c_str());
        SetPreference("FirstLaunch", int64_t(1));
        SetPreference("WindowWidth", int64_t(GetParam()));
        InstallLarkspurMainView();
    }
    void TearDown() override {
        QuitProgram([&] {
            if (!main) return;
            app->LarkspurWindow()->RootView()->RemoveView(main);
            delete main;
            main = nullptr;
        });
        AppTest::TearDown();
        DLarkspurWindow::SetMainViewMaker(nullptr);
        DeletePanelFactory();
    }
    std::pair<int, int> PixelOf(const DView& view, const DPoint& local) {
        std::pair<int, int> out;
        OnWindow([&] {
            const DPoint at = view.ToWindow(local);
            out = {int(at.x * scale), int(at.y * scale)};
        });
        return out;
    }
    PixelBox BoxOf(const DView& view) {
        PixelBox box;
        OnWindow([&] {
            const DRect r = view.ParentView()->ToWindow(view.Frame());
            box = {int(r.left * scale + 0.5f), int(r.top * scale + 0.5f),
                   int(r.Right() * scale + 0.5f), int(r.Bottom() * scale + 0.5f)};
        });
        return box;
    }
    void ClickAt(const DView& view, const DPoint& local) {
        const auto p = PixelOf(view, local);
        Xdo("mousemove --window " + std::to_string(id) + " " + std::to_string(p.first) + " " +
            std::to_string(p.second) + " click 1");
    }
    void ClickMiddle(const DView& view) {
        DRect b;
        OnWindow([&] {
            b = {view.Bounds().left, view.Bounds().top, view.Frame().width, view.Frame().height};
        });
        ClickAt(view, {b.left + b.width / 2, b.top + b.height / 2});
    }
    // The part of the window that lies on the display's screen, in window pixels: a window
    // wider or taller than the screen has no image beyond it.
    PixelBox OnScreen() {
        auto number = [](const std::string& text, const std::string& key) {
            const size_t at = text.find(key);
            return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
        };
        const std::string root = Shell("xwininfo -root");
        const std::string own = Shell("xwininfo -id " + std::to_string(id));
        const int x = number(own, "Absolute upper-left X:"),
                  y = number(own, "Absolute upper-left Y:");
        const int w = number(own, "Width:"), h = number(own, "Height:");
        return {std::max(0, -x), std::max(0, -y), std::min(w, number(root, "Width:") - x),
                std::min(h, number(root, "Height:") - y)};
    }
    // The display's image of the window once it shows what the window drew.
    testing::XwdCapture Capture(const std::string& name) {
        testing::XwdCapture capture;
        bool same = false;
        size_t lastDiffer = 0;
        int drawnWidth = 0, drawnHeight = 0;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!same && std::chrono::steady_clock::now() < deadline) {
            const std::string dump = Shell("xwd -silent -id " + std::to_string(id));
            DBitmap drawn = app->LarkspurWindow()->ScreenCopy();
            drawnWidth = drawn.Width();
            drawnHeight = drawn.Height();
            // A window manager may keep a window that is larger than its screen smaller than
            // the window asked: what lies on the screen of both is compared.
            if (drawn.IsLoaded() && capture.Read(dump)) {
                drawn.LockPixels();
                size_t differ = 0;
                const int bottom = std::min({visible.bottom, capture.height, drawn.Height()});
                const int right = std::min({visible.right, capture.width, drawn.Width()});
                for (int y = visible.top; y < bottom; ++y)
                    for (int x = visible.left; x < right; ++x) {
                        const DColor d = drawn.PixelAt(x, y);
                        const DColor c = capture.pixels[size_t(y * capture.width + x)];
                        differ += d.red != c.red || d.green != c.green || d.blue != c.blue;
                    }
                drawn.UnlockPixels();
                lastDiffer = differ;
                same = differ == 0;
                if (same && GetParam() == 1280) {
                    const std::string folder = std::string(LM_BINARY_DIR) + "/screens/screenshots/";
                    std::filesystem::create_directories(folder);
                    drawn.SavePng(folder + "pages-1280-" + name + ".png");
                }
            }
            if (!same) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(same) << name << ": the display never showed the window's drawing ("
                          << lastDiffer << " pixels differ; shown " << capture.width << " x "
                          << capture.height << ", drawn " << drawnWidth << " x " << drawnHeight
                          << ")";
        return capture;
    }
    // Every shown view of the main view lies inside the window; a page's views lie inside the
    // riff screen's width too.
    void ExpectInsideWindow(const std::string& name) {
        OnWindow([&] {
            const DRect client = app->LarkspurWindow()->ViewFrame();
            const DRect screenBox = screen->ParentView()->ToWindow(screen->Frame());
            std::vector<const DView*> walk{main};
            while (!walk.empty()) {
                const DView* v = walk.back();
                walk.pop_back();
                if (!v->IsShown()) continue;
                const DRect r = v->ParentView()->ToWindow(v->Frame());
                constexpr float kSlack = 0.05f;
                bool inPage = false;
                for (const DView* p = v->ParentView(); p; p = p->ParentView())
                    inPage |= p == screen;
                if (!inPage) {
                    EXPECT_TRUE(r.left >= -kSlack && r.top >= -kSlack &&
                                r.Right() <= client.width + kSlack &&
                                r.Bottom() <= client.height + kSlack)
                        << name << ": " << v->Path().CStr() << " at (" << r.left << ", " << r.top
                        << ", " << r.width << " x " << r.height << ") outside the window";
                } else {
                    // A page's view lies across the screen's width and within what the screen
                    // scrolls through.
                    const float contentTop = screenBox.top - screen->Bounds().top;
                    EXPECT_TRUE(r.left >= screenBox.left - kSlack &&
                                r.Right() <= screenBox.Right() + kSlack &&
                                r.top >= contentTop - kSlack &&
                                r.Bottom() <= contentTop + screen->Bounds().height + kSlack)
                        << name << ": " << v->Path().CStr() << " at (" << r.left << ", " << r.top
                        << ", " << r.width << " x " << r.height
                        << ") out of the riff screen's reach";
                }
                for (const DView* child : v->Subviews()) walk.push_back(child);
            }
        });
    }
    // Blocks of one flat white or black, where the skin draws none: the riff screen's area
    // (its wallpaper, its pages) and the window around the main view.
    void ExpectNoFlatArea(const testing::XwdCapture& c, const std::string& name) {
        const PixelBox inside = BoxOf(*screen);
        const PixelBox mainBox = BoxOf(*main);
        auto flat = [&](int x0, int y0, int size) {
            const DColor first = c.pixels[size_t(y0 * c.width + x0)];
            const bool white = first.red == 255 && first.green == 255 && first.blue == 255;
            const bool black = first.red == 0 && first.green == 0 && first.blue == 0;
            if (!white && !black) return false;
            for (int y = y0; y < y0 + size; ++y)
                for (int x = x0; x < x0 + size; ++x) {
                    const DColor p = c.pixels[size_t(y * c.width + x)];
                    if (p.red != first.red || p.green != first.green || p.blue != first.blue)
                        return false;
                }
            return true;
        };
        int found = 0;
        for (int y = inside.top; y + 12 <= std::min(inside.bottom, visible.bottom) && found < 3;
             y += 12)
            for (int x = inside.left; x + 12 <= std::min(inside.right, visible.right) && found < 3;
                 x += 12)
                if (flat(x, y, 12)) {
                    ADD_FAILURE() << name << ": flat area in the riff screen at " << x << ", " << y;
                    ++found;
                }
        for (int y = visible.top; y + 8 <= std::min(c.height, visible.bottom) && found < 3; y += 8)
            for (int x = visible.left; x + 8 <= std::min(c.width, visible.right) && found < 3;
                 x += 8)
                if (!mainBox.Holds(x, y) && flat(x, y, 8)) {
                    ADD_FAILURE() << name << ": flat area beside the main view at " << x << ", "
                                  << y;
                    ++found;
                }
    }
    // Pixels that differ outside a box.
    size_t ChangedOutside(const testing::XwdCapture& a, const testing::XwdCapture& b,
                          const PixelBox& box) {
        if (a.width != b.width || a.height != b.height) return size_t(a.width) * a.height;
        // The recorder's scroll knob follows the screen's scrolling, as it should.
        const PixelBox knob = BoxOf(*recorder->FindView("LayerScroll"));
        size_t n = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const DColor p = a.pixels[size_t(y * a.width + x)];
                const DColor q = b.pixels[size_t(y * b.width + x)];
                if (visible.Holds(x, y) && !box.Holds(x, y) && !knob.Holds(x, y) &&
                    (p.red != q.red || p.green != q.green || p.blue != q.blue)) {
                    if (n++ == 0) firstChange = {x, y};
                }
            }
        return n;
    }
    float ScreenTop() {
        float top = 0;
        OnWindow([&] { top = screen->Bounds().top; });
        return top;
    }
    // Turns the wheel over the riff screen until the page stops moving.
    void WheelToEnd(bool down) {
        const auto p = PixelOf(*screen, {screen->Bounds().left + 2, screen->Bounds().top + 2});
        Xdo("mousemove --window " + std::to_string(id) + " " + std::to_string(p.first) + " " +
            std::to_string(p.second));
        float before = ScreenTop();
        for (int round = 0; round < 20; ++round) {
            Xdo(std::string("click --repeat 4 --delay 1 ") + (down ? "5" : "4"));
            float now = before;
            // The wheel's steps reach the window's thread in their own time.
            WaitUntil([&] { return (now = ScreenTop()) != before; }, 1);
            if (now == before) return;
            before = now;
        }
    }
    // One page: inside the window, no flat area, and the wheel to each end draws nothing
    // outside the riff screen.
    void CheckPage(const std::string& name, bool wheel = true) {
        Xdo("mousemove --window " + std::to_string(id) + " 2 2");
        const testing::XwdCapture shown = Capture(name);
        ExpectInsideWindow(name);
        ExpectNoFlatArea(shown, name);
        if (!wheel) return;
        const PixelBox box = BoxOf(*screen);
        WheelToEnd(true);
        const testing::XwdCapture end = Capture(name + "-scrolled");
        EXPECT_EQ(ChangedOutside(shown, end, box), 0u)
            << name << ": drawn outside the screen, first at " << firstChange.first << ", "
            << firstChange.second;
        ExpectNoFlatArea(end, name + " scrolled");
        WheelToEnd(false);
        EXPECT_EQ(ScreenTop(), 0.0f) << name;
        Xdo("mousemove --window " + std::to_string(id) + " 2 2");
        const testing::XwdCapture back = Capture(name + "-back");
        EXPECT_EQ(ChangedOutside(shown, back, box), 0u) << name << ": drawn outside the screen";
    }
    // Clicks a selector bar's button by its label and waits for its page.
    void ChooseOnBar(DSelectorView& selector, DSelectorPanelView& bar, const char* label,
                     const char* page) {
        DView* button = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            OnWindow([&] { button = bar.IsLaidOut() ? bar.FindView(label) : nullptr; });
            return button != nullptr;
        })) << label;
        ClickMiddle(*button);
        ASSERT_TRUE(WaitUntil([&] {
            DString value;
            OnWindow([&] { value = selector.ChoiceNode().Value(); });
            return value == page;
        })) << label
            << " chose no " << page;
    }
    void ShowPage(const char* button, DView* page) {
        ClickMiddle(*recorder->FindView(button));
        ASSERT_TRUE(WaitUntil([&] {
            DView* shown = nullptr;
            OnWindow([&] { shown = screen->ShownView(); });
            return shown == page;
        })) << button;
    }

    std::pair<int, int> firstChange;
    PixelBox visible;
    float scale = DLarkspurWindow::kScale;
    DLarkspurMainView* main = nullptr;
    DView* recorder = nullptr;
    DRiffScreen* screen = nullptr;
};

constexpr struct {
    const char* label;
    const char* page;
} kEffectPages[] = {{"FILTER", "wah"},    {"SHAPER", "od"}, {"EQ", "eq"},     {"COMPRESSOR", "cmp"},
                    {"MODULATOR", "mod"}, {"DELAY", "dly"}, {"REVERB", "rev"}};

TEST_P(PagesDisplay, EveryPageLiesInsideTheWindowAndScrollsInsideTheRiffScreen) {
    DLarkspurWindow* window = RunToStartUp();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return (id = window->NativeHandle()) != 0; }, 20));
    OnWindow([&] {
        for (DView* view : window->RootView()->Subviews())
            if (auto* found = dynamic_cast<DLarkspurMainView*>(view)) main = found;
        if (main) {
            recorder = main->RiffRecorderPanel();
            screen = dynamic_cast<DRiffScreen*>(main->FindView("riffrecorder.LayerView"));
        }
        scale = window->ScaleFactors().x;
    });
    ASSERT_NE(main, nullptr) << "the program's main view";
    ASSERT_NE(screen, nullptr);

    // A riff holding one layer, current.
    const std::string layers = mRoot + "/home/Layers/";
    ::mkdir(layers.c_str(), 0700);
    OnApp([&] {
        app->StartLoopers();
        riff = new DRiffBay("riff1", app->FileLooper(), mRoot + "/home/", layers, app->LiveLayer(),
                            4, false, false);
        riff->Transport().SetLengthInBars(2);
        const int64_t frames = riff->Transport().LengthInSamples();
        apptest::WriteAppFile(layers + "take.psi", std::string(size_t(frames) * 4, '\0'));
        ASSERT_TRUE(riff->RecorderBay()->OpenLayer(0, layers + "take.psi"));
        app->SongPlayer()->AddRiff(riff, nullptr);
        app->SongPlayer()->PostRiffMessage(riff);
    });
    DRiffView* stack = WaitForShownStack(screen);
    ASSERT_NE(stack, nullptr) << "the riff's stack shown";
    OnApp([&] { riff->LayerLoaded(0, -1); });
    DRiffLayerPanelView* layer = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        OnWindow([&] { layer = stack->PanelForLayer(riff->Layer(0)); });
        return layer != nullptr;
    })) << "the layer's panel";
    Xdo("windowactivate --sync " + std::to_string(id));
    visible = OnScreen();
    // The test display holds the widest skin's window with its frame: every pixel is checked.
    int windowWidth = 0, windowHeight = 0;
    OnWindow([&] {
        windowWidth = int(main->Frame().width * scale);
        windowHeight = int(main->Frame().height * scale);
    });
    EXPECT_EQ(visible.left, 0);
    EXPECT_EQ(visible.top, 0);
    EXPECT_GE(visible.right, windowWidth) << "the window's right edge is off the screen";
    EXPECT_GE(visible.bottom, windowHeight) << "the window's bottom edge is off the screen";
    ASSERT_GT(visible.right - visible.left, 0);

    CheckPage("layers");

    // The layer's effects, each page of its bar.
    ClickMiddle(*layer->FindView("Effects"));
    ASSERT_TRUE(WaitUntil([&] {
        bool open = false;
        OnWindow([&] { open = layer->IsFxShown(); });
        return open;
    })) << "the layer's effects switch";
    auto* layerBar = dynamic_cast<DSelectorPanelView*>(layer->FindView("effectselector"));
    auto* layerEffects = dynamic_cast<DSelectorView*>(stack->FindView("EffectView"));
    ASSERT_NE(layerBar, nullptr);
    ASSERT_NE(layerEffects, nullptr);
    for (const auto& effect : kEffectPages) {
        ChooseOnBar(*layerEffects, *layerBar, effect.label, effect.page);
        // The pages share one size: the wheel is tried on the first.
        CheckPage(std::string("layer-effects-") + effect.page, effect.page == kEffectPages[0].page);
    }
    ClickMiddle(*layer->FindView("Effects"));

    // The backing page with the drummer and its drum screen, then the metronome.
    DBackupSelectorView* backups = screen->BackupsView();
    ASSERT_NE(backups, nullptr);
    ShowPage("BackupsSelect", backups);
    auto* backupBar = dynamic_cast<DSelectorPanelView*>(backups->HeaderView());
    ASSERT_NE(backupBar, nullptr);
    ChooseOnBar(*backups, *backupBar, "GROOVECRATE", "drummerpanel");
    CheckPage("backing-drummer");
    ChooseOnBar(*backups, *backupBar, "METRONOME", "metronomepanel");
    CheckPage("backing-metronome");

    // The riff's effects, each page.
    DSelectorView* riffEffects = screen->RiffEffectView();
    ASSERT_NE(riffEffects, nullptr);
    ShowPage("RiffEffectsSelect", riffEffects);
    auto* riffBar = dynamic_cast<DSelectorPanelView*>(riffEffects->HeaderView());
    ASSERT_NE(riffBar, nullptr);
    for (const auto& effect : kEffectPages) {
        ChooseOnBar(*riffEffects, *riffBar, effect.label, effect.page);
        CheckPage(std::string("riff-effects-") + effect.page, effect.page == kEffectPages[0].page);
    }

    if (DView* link = screen->FindView("jamtether")) {
        ShowPage("JamtetherSelect", link);
        CheckPage("link");
    }
    DView* help = screen->FindView("help");
    ASSERT_NE(help, nullptr);
    ShowPage("HelpSelect", help);
    CheckPage("help");
}

INSTANTIATE_TEST_SUITE_P(Skins, PagesDisplay, ::testing::Values(800, 1024, 1280));

}  // namespace
}  // namespace quillfen
