// A layer's effect page in the real program, as the user opens it: Lutemill on the display and on
// a JACK dummy server of the test's own, started in the narrowest skin with a song whose riff
// holds a recorded layer. A click on the layer's effects switch shows its selector
// bar under the layer's row, and a click on the bar's FILTER button opens the filter page under
// the bar; the screenshot (kept as a test artefact) shows the bar's seven buttons right above the
// page and the page's backdrop whole, top and foot, inside the riff screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/tests/ProgramTestSupport.h"
#include "app/tests/SongTestSupport.h"
#include "platform/tests/support/RequireService.h"
#include "ui/framework/DBitmap.h"
#include "ui/framework/DPanelResource.h"

namespace quillfen {
namespace {

constexpr int kLayerFxSkin = 800;

// A panel of the skin the test runs the program with.
struct LayerFxSkinPanel : apptest::SkinPanel {
    explicit LayerFxSkinPanel(const char* zip) : SkinPanel(kLayerFxSkin, zip) {}
};

class ProgramLayerEffects : public apptest::OnJackServer<apptest::AppTest> {
protected:
    void SetUp() override {
        OnJackServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
        for (const char* tool : {"xdotool", "xwd"})
            LM_REQUIRE_SERVICE(testing::HaveTool(tool), tool);
        SetPreference("FirstLaunch", int64_t(1));
        SetPreference("ShowTutorialOnLaunch", int64_t(0));
        SetPreference("WindowWidth", int64_t(kLayerFxSkin));
        ::mkdir((mRoot + "/songs").c_str(), 0700);
    }
    void TearDown() override {
        apptest::KillProgram(mChild);
        AppTest::TearDown();
    }
    void Spawn(const std::string& song) {
        mChild = apptest::SpawnProgram(
            {song}, apptest::ProgramEnvironment(
                        mRoot, {"LM_ASIO_JACK_SERVERS=" + server->Name(), "LM_USER_ANSWERS=no"}));
        ASSERT_GT(mChild, 0);
    }
    bool WaitForWindow(const std::string& title) {
        return apptest::WaitUntil(
            [&] {
                std::string id = testing::Shell("xdotool search --onlyvisible --name '^" + title +
                                                "$' 2>/dev/null | head -n 1");
                mWindow = std::strtoull(id.c_str(), nullptr, 10);
                return mWindow != 0;
            },
            30);
    }
    void ClickAt(int x, int y) {
        const std::string id = std::to_string(mWindow);
        std::system(("xdotool windowactivate --sync " + id +
                     " >/dev/null 2>&1; xdotool mousemove " + "--window " + id + " " +
                     std::to_string(x) + " " + std::to_string(y) + " click 1")
                        .c_str());
    }
    // The window's pixels now, kept as a test artefact under the name given.
    testing::XwdCapture Capture(const std::string& name) {
        const std::string shot = apptest::ArtefactPath(name + ".xwd");
        std::system(
            ("xwd -silent -id " + std::to_string(mWindow) + " > " + shot + " 2>/dev/null").c_str());
        testing::XwdCapture capture;
        capture.Read(apptest::ReadAppFile(shot));
        return capture;
    }

    pid_t mChild = -1;
    uint64_t mWindow = 0;
};

TEST_F(ProgramLayerEffects, ALayersFilterPageOpensWholeUnderItsBarInsideTheRiffScreen) {
    const std::string song = mRoot + "/songs/layered.lms";
    apptest::WriteSongFolder(song + ".folder", "Verse", {apptest::SongTake(88200, 441.0)});
    ASSERT_TRUE(PackFolderToArchive(song + ".folder/", song, false));
    Spawn(song);
    ASSERT_TRUE(WaitForWindow("Lutemill - layered"));

    // Where the skin puts things, in pixels of the window: the riff screen ("LayerView") in the
    // recorder under the song panel and the riff list, the layer's panel at its top.
    const LayerFxSkinPanel songPanel("song.zip"), list("riff_list.zip"),
        recorder("riff_recorder.zip"), layer("riff_layer.zip"), bar("selector_bar.zip"),
        presets("effects_presets.zip"), filter("ploxen.zip");
    const int recorderTop = songPanel.Backdrop("boundsheight") + list.Backdrop("boundsheight");
    const int recorderBottom = recorderTop + recorder.Backdrop("boundsheight");
    const DRect screen = recorder.Rect("LayerView");
    ASSERT_GT(screen.width, 0.0f);
    const int screenLeft = int(screen.left), screenTop = recorderTop + int(screen.top);
    const DRect effectsSwitch = layer.Rect("EffectsShow");
    const int barHeight = bar.Backdrop("boundsheight");
    const int pageLeft = screenLeft + presets.Backdrop("boundswidth");
    const int pageWidth = filter.Backdrop("boundswidth"),
              pageHeight = filter.Backdrop("boundsheight");

    // The song's layer shows in the riff screen once the song has loaded.
    const int switchX = screenLeft + int(effectsSwitch.left + effectsSwitch.width / 2);
    const int switchY = screenTop + int(effectsSwitch.top + effectsSwitch.height / 2);
    ASSERT_TRUE(apptest::WaitUntil(
        [&] {
            const testing::XwdCapture c = Capture("layer_effects_loaded");
            return switchX < c.width && switchY < c.height &&
                   !apptest::ColoursNear(c.pixels[size_t(switchY) * c.width + switchX],
                                         DColor::White(), 30);
        },
        30))
        << "the song's layer is not in the riff screen";
    // The effects switch answers once the take is ready: it shows the bar under the row, whose
    // first button begins a unit (10 pixels) in from the bar's left, 3.5 pixels down, and is 0.65
    // of the bar high.
    const int barTop = screenTop + layer.Backdrop("boundsheight");
    const int barLeft = screenLeft + int(layer.Backdrop("boundswidth") * 0.015f);
    const int buttonY = barTop + int(3.5 + 0.65 * barHeight * 0.5);
    ASSERT_TRUE(apptest::WaitUntil(
        [&] {
            ClickAt(switchX, switchY);
            return apptest::WaitUntil(
                [&] {
                    const testing::XwdCapture c = Capture("layer_effects_bar");
                    const int x = barLeft + 14;
                    return x < c.width && buttonY < c.height &&
                           apptest::ColoursNear(c.pixels[size_t(buttonY) * c.width + x],
                                                {200, 190, 176, 255}, 12);
                },
                2);
        },
        40))
        << "the layer's effects switch never showed its bar";
    ClickAt(barLeft + 20, buttonY);

    // The filter page's backdrop where it shows: its pixels outside its controls, every third.
    DBitmap page;
    filter.resource->BackdropImage(page, 1);
    ASSERT_TRUE(page.IsLoaded());
    std::vector<std::pair<std::pair<int, int>, DColor>> backdrop;
    page.LockPixels();
    for (int y = 0; y < page.Height(); y += 3)
        for (int x = 0; x < page.Width(); x += 3)
            if (!filter.InControl(x, y)) backdrop.push_back({{x, y}, page.PixelAt(x, y)});
    page.UnlockPixels();
    ASSERT_GT(backdrop.size(), 100u);
    // The best match over the places the page may lie at in the recorder's band; pixels outside
    // the window count as not shown.
    int pageTop = -1;
    double shown = 0.0;
    testing::XwdCapture capture;
    const bool found = apptest::WaitUntil(
        [&] {
            capture = Capture("layer_effects_filter_page");
            shown = 0.0;
            for (int top = recorderTop - pageHeight; top <= recorderBottom; ++top) {
                size_t matched = 0;
                for (const auto& [at, colour] : backdrop) {
                    const int sx = pageLeft + at.first, sy = top + at.second;
                    matched += sx >= 0 && sy >= 0 && sx < capture.width && sy < capture.height &&
                               apptest::ColoursNear(capture.pixels[size_t(sy) * capture.width + sx],
                                                    colour, 30);
                }
                const double share = double(matched) / double(backdrop.size());
                if (share > shown) {
                    shown = share;
                    pageTop = top;
                }
            }
            return shown > 0.9;
        },
        20);
    ASSERT_TRUE(found) << "the filter page shows " << shown << " of its backdrop at best, at "
                       << pageTop;
    // Its top and its foot are there as well as the rest (the knobs' pointers and the step lamps
    // reach a little beyond their controls' boxes, hence not all of it).
    for (const auto& [from, to] :
         {std::pair{0, pageHeight / 4}, {pageHeight * 3 / 4, pageHeight}}) {
        size_t matched = 0, all = 0;
        for (const auto& [at, colour] : backdrop) {
            if (at.second < from || at.second >= to) continue;
            ++all;
            const int sx = pageLeft + at.first, sy = pageTop + at.second;
            matched +=
                sx < capture.width && sy < capture.height &&
                apptest::ColoursNear(capture.pixels[size_t(sy) * capture.width + sx], colour, 30);
        }
        EXPECT_GT(double(matched), 0.85 * double(all)) << "rows " << from << " to " << to;
    }
    EXPECT_GE(pageTop, screenTop) << "the page's top lies in the riff screen";
    EXPECT_LE(pageTop + pageHeight, recorderBottom) << "and its foot in the recorder";
    EXPECT_LE(pageLeft + pageWidth, screenLeft + int(screen.width)) << "and its right edge too";

    // The bar right above the page: seven button faces on a line through the buttons, one of
    // them the chosen filter's.
    const int line = pageTop - barHeight + int(3.5 + 0.65 * barHeight * 0.9);
    ASSERT_GE(line, screenTop);
    std::vector<std::pair<int, int>> faces;
    bool chosen = false;
    int start = -1;
    for (int x = barLeft; x <= std::min(capture.width, pageLeft + pageWidth); ++x) {
        const DColor p =
            x < capture.width ? capture.pixels[size_t(line) * capture.width + x] : DColor();
        const bool plain = apptest::ColoursNear(p, {200, 190, 176, 255}, 12);
        const bool picked = apptest::ColoursNear(p, {226, 200, 150, 255}, 12);
        const bool lit = apptest::ColoursNear(p, {120, 200, 90, 255}, 12);
        chosen = chosen || picked;
        const bool face = x < capture.width && (plain || picked || lit);
        if (face && start < 0) start = x;
        if (!face && start >= 0) {
            if (x - start >= 8) faces.push_back({start, x - 1});
            start = -1;
        }
    }
    EXPECT_EQ(faces.size(), 7u) << "the bar's buttons above the page";
    EXPECT_TRUE(chosen) << "the filter's button shows it chosen";
}

}  // namespace
}  // namespace quillfen
