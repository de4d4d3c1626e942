// The editor on a real X server (the virtual one the test script starts): opened inside a
// host window of ours, driven by xdotool, read back pixel by pixel.
#include "platform/vst/VstHost.h"
#include "plugins/tubeamp/AmpEditor.h"
#include "plugins/tubeamp/AmpEffect.h"
#include "plugins/tubeamp/Resources.h"
#include "plugins/tubeamp/tests/TestHost.h"
#include "platform/tests/support/RequireService.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Emberamp;
using EmberampTest::TestHost;

// Generous: the suite shares the machine with parallel builds and tests; a met condition
// returns at once.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

bool haveXdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

// One connection for the whole suite: a virtual server resets itself when its last client
// leaves, and refuses connections while it does.
xcb_connection_t* sharedConnection() {
    static xcb_connection_t* connection = [] {
        xcb_connection_t* c = nullptr;
        for (int attempt = 0; attempt < 50; ++attempt) {
            c = xcb_connect(nullptr, nullptr);
            if (!xcb_connection_has_error(c)) return c;
            xcb_disconnect(c);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return static_cast<xcb_connection_t*>(nullptr);
    }();
    return connection;
}

class EditorOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        LM_REQUIRE_SERVICE(std::getenv("DISPLAY") != nullptr, "an X display (DISPLAY is unset)");
        x_ = sharedConnection();
        LM_REQUIRE_SERVICE(x_ != nullptr, "an X display that opens");
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
        // The host's window sits at the root's origin, so pointer positions are window positions.
        parent_ = xcb_generate_id(x_);
        const std::uint32_t values[] = {screen->black_pixel, 1};
        xcb_create_window(x_, XCB_COPY_FROM_PARENT, parent_, screen->root, 0, 0, 700, 160, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(x_, parent_);
        xcb_flush(x_);
        TestHost::instance().reset();
        effect_ = std::make_unique<AmpEffect>(&TestHost::callback);
        e_ = effect_->getAeffect();
    }
    void TearDown() override {
        if (e_) Vst::dispatch(e_, Vst::effEditClose);
        effect_.reset();
        if (x_ && parent_) {
            xcb_destroy_window(x_, parent_);
            xcb_flush(x_);
        }
    }
    AmpEditor* editor() { return static_cast<AmpEditor*>(effect_->getEditor()); }
    bool openEditor() {
        return Vst::dispatch(e_, Vst::effEditOpen, 0, 0,
                             reinterpret_cast<void*>(std::uintptr_t(parent_))) == 1;
    }
    std::vector<xcb_window_t> children() {
        std::vector<xcb_window_t> result;
        if (auto* tree = xcb_query_tree_reply(x_, xcb_query_tree(x_, parent_), nullptr)) {
            xcb_window_t* list = xcb_query_tree_children(tree);
            result.assign(list, list + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        return result;
    }
    // The editor window's pixels in an area, as 0xRRGGBB words.
    std::vector<std::uint32_t> pixels(const XcbView::Rect& r) {
        std::vector<std::uint32_t> out;
        auto* image = xcb_get_image_reply(
            x_,
            xcb_get_image(x_, XCB_IMAGE_FORMAT_Z_PIXMAP, editor()->window(),
                          static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top),
                          static_cast<std::uint16_t>(r.width()),
                          static_cast<std::uint16_t>(r.height()), ~0u),
            nullptr);
        if (image == nullptr) return out;
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
        out.assign(data, data + static_cast<std::size_t>(r.width()) * r.height());
        for (auto& p : out) p &= 0xFFFFFF;
        std::free(image);
        return out;
    }
    static std::vector<std::uint32_t> expected(const XcbView::Bitmap& source, int sx, int sy,
                                               const XcbView::Rect& r) {
        std::vector<std::uint32_t> out;
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                out.push_back(source.pixel(sx + x, sy + y) & 0xFFFFFF);
        return out;
    }
    bool knobShowsFrame(int knob, int frame) {
        static std::shared_ptr<const XcbView::Bitmap> strips[6];
        if (!strips[knob]) strips[knob] = loadBitmap(kFirstKnobStrip + knob);
        const XcbView::Rect& r = AmpEditor::kKnobRects[knob];
        return pixels(r) == expected(*strips[knob], 0, frame * 50, r);
    }
    static int frameFor(float value) { return static_cast<int>(std::lround(value * 75.0f)); }
    void xdotool(const std::string& arguments) {
        ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
    }

    xcb_connection_t* x_ = nullptr;
    xcb_window_t parent_ = 0;
    std::unique_ptr<AmpEffect> effect_;
    Vst::AEffect* e_ = nullptr;
};

TEST_F(EditorOnDisplay, OpensInsideTheHostWindowAtItsSizeAndClosesCleanly) {
    Vst::ERect* rect = nullptr;
    ASSERT_EQ(Vst::dispatch(e_, Vst::effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, 614);
    EXPECT_EQ(rect->bottom - rect->top, 111);

    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(openEditor());
        const auto kids = children();
        ASSERT_EQ(kids.size(), 1u);
        EXPECT_EQ(kids[0], editor()->window());
        auto* geometry = xcb_get_geometry_reply(x_, xcb_get_geometry(x_, kids[0]), nullptr);
        ASSERT_NE(geometry, nullptr);
        EXPECT_EQ(geometry->width, 614);
        EXPECT_EQ(geometry->height, 111);
        EXPECT_EQ(geometry->x, 0);
        EXPECT_EQ(geometry->y, 0);
        std::free(geometry);

        // The background shows where no knob sits, and every knob shows its program value.
        auto background = loadBitmap(kBackgroundBitmap);
        const XcbView::Rect label{0, 0, 252, 111};
        EXPECT_TRUE(waitFor([&] { return pixels(label) == expected(*background, 0, 0, label); }));
        for (int k = 0; k < 6; ++k)
            EXPECT_TRUE(waitFor([&] {
                return knobShowsFrame(k, frameFor(effect_->getParameter(k)));
            })) << k;

        ASSERT_EQ(Vst::dispatch(e_, Vst::effEditGetRect, 0, 0, &rect), 1);
        EXPECT_EQ(rect->right - rect->left, 614);
        Vst::dispatch(e_, Vst::effEditClose);
        EXPECT_TRUE(children().empty());
    }
    EXPECT_EQ(Vst::dispatch(e_, Vst::effEditOpen, 0, 0, nullptr), 0);
    EXPECT_EQ(Vst::dispatch(e_, Vst::effEditOpen, 0, 0,
                            reinterpret_cast<void*>(std::uintptr_t(0x7fffff))),
              0);
}

TEST_F(EditorOnDisplay, HostChangesMoveTheKnobOnlyWhileOpen) {
    // Closed: the change is stored, the editor does nothing.
    e_->setParameter(e_, 3, 0.2f);
    ASSERT_TRUE(openEditor());
    EXPECT_TRUE(waitFor([&] { return knobShowsFrame(3, frameFor(0.2f)); }));

    // Open: from a thread standing in for the host's audio thread.
    std::thread audio([&] { e_->setParameter(e_, 3, 0.6f); });
    audio.join();
    EXPECT_TRUE(waitFor([&] { return editor()->shownValue(3) == 0.6f; }));
    EXPECT_TRUE(waitFor([&] { return knobShowsFrame(3, frameFor(0.6f)); }));
    EXPECT_TRUE(TestHost::instance().automation().empty());  // a host change is not echoed back
}

// The host hears of a knob edit on its own user-interface thread, from its idle call (this test's
// thread stands for it), never from the editor's window thread; the sound follows the knob at once.
TEST_F(EditorOnDisplay, DraggingAKnobAutomatesItsParameterFromTheHostsIdleCall) {
    LM_REQUIRE_SERVICE(haveXdotool(), "xdotool");
    ASSERT_TRUE(openEditor());
    ASSERT_TRUE(waitFor([&] { return knobShowsFrame(5, frameFor(1.0f)); }));
    const auto hostThread = std::this_thread::get_id();
    auto idleUntilAutomated = [&](float value) {
        return waitFor([&] {
            Vst::dispatch(e_, Vst::effEditIdle);
            auto a = TestHost::instance().automation();
            return !a.empty() && std::fabs(a.back().second - value) < 1e-4f;
        });
    };

    // Knob 5 (Drive) from 1.0 down by 60 pixels: 0.3 of its range.
    const XcbView::Rect& r = AmpEditor::kKnobRects[5];
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    xdotool("mousemove " + std::to_string(cx) + " " + std::to_string(cy) +
            " mousedown 1 mousemove " + std::to_string(cx) + " " + std::to_string(cy + 30) +
            " mousemove " + std::to_string(cx) + " " + std::to_string(cy + 60) + " mouseup 1");
    EXPECT_TRUE(waitFor([&] { return std::fabs(effect_->getParameter(5) - 0.7f) < 1e-4f; }));
    ASSERT_TRUE(idleUntilAutomated(0.7f));
    for (const auto& [index, value] : TestHost::instance().automation()) EXPECT_EQ(index, 5);
    for (const auto& thread : TestHost::instance().automationThreads())
        EXPECT_EQ(thread, hostThread);
    EXPECT_TRUE(waitFor([&] { return knobShowsFrame(5, frameFor(effect_->getParameter(5))); }));
    EXPECT_FLOAT_EQ(effect_->getParameter(0), 0.5f);

    // Control-click puts it back to its default, 1.0, and tells the host.
    TestHost::instance().reset();
    xdotool("mousemove " + std::to_string(cx) + " " + std::to_string(cy) +
            " keydown ctrl click 1 keyup ctrl");
    ASSERT_TRUE(idleUntilAutomated(1.0f));
    EXPECT_EQ(TestHost::instance().automation().back(), std::make_pair(5, 1.0f));
    for (const auto& thread : TestHost::instance().automationThreads())
        EXPECT_EQ(thread, hostThread);
    EXPECT_EQ(effect_->getParameter(5), 1.0f);

    // An edit the host has not collected by its idle call yet still reaches it when it closes the
    // editor, again on its own thread.
    TestHost::instance().reset();
    xdotool("mousemove " + std::to_string(cx) + " " + std::to_string(cy) +
            " mousedown 1 mousemove " + std::to_string(cx) + " " + std::to_string(cy + 30) +
            " mouseup 1");
    ASSERT_TRUE(waitFor([&] { return std::fabs(effect_->getParameter(5) - 0.85f) < 1e-4f; }));
    Vst::dispatch(e_, Vst::effEditClose);
    ASSERT_FALSE(TestHost::instance().automation().empty());
    EXPECT_NEAR(TestHost::instance().automation().back().second, 0.85f, 1e-4f);
    for (const auto& thread : TestHost::instance().automationThreads())
        EXPECT_EQ(thread, hostThread);
}

TEST_F(EditorOnDisplay, SplashAreaShowsItsPictureWithoutTouchingParameters) {
    LM_REQUIRE_SERVICE(haveXdotool(), "xdotool");
    ASSERT_TRUE(openEditor());
    auto splash = loadBitmap(kSplashBitmap);
    const XcbView::Rect whole{0, 0, 614, 111};
    ASSERT_TRUE(waitFor([&] { return knobShowsFrame(0, frameFor(0.5f)); }));
    xdotool("mousemove 100 50 click 1");
    EXPECT_TRUE(waitFor([&] { return editor()->splashShown(); }));
    EXPECT_TRUE(waitFor([&] { return pixels(whole) == expected(*splash, 0, 0, whole); }));
    // While shown it takes the next click, even over a knob, and goes away.
    xdotool("mousemove 282 58 click 1");
    EXPECT_TRUE(waitFor([&] { return !editor()->splashShown(); }));
    EXPECT_TRUE(waitFor([&] { return knobShowsFrame(0, frameFor(0.5f)); }));
    EXPECT_TRUE(TestHost::instance().automation().empty());
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(effect_->getParameter(k), AmpEffect(&TestHost::callback).getParameter(k));
}

}  // namespace

namespace {

TEST_F(EditorOnDisplay, HostClosingThePluginWithTheEditorOpenStopsTheEditorFirst) {
    ASSERT_TRUE(openEditor());
    for (int i = 0; i < 20; ++i) {
        e_->setParameter(e_, i % 6, 0.05f * i);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Vst::dispatch(e_, Vst::effClose);  // deletes the effect, editor and all
    (void)effect_.release();
    e_ = nullptr;
    EXPECT_TRUE(waitFor([&] { return children().empty(); }));
}

}  // namespace

namespace {

// The shared object's own editor: its embedded bitmaps and window code work from inside the
// plug-in as a host loads it.
TEST_F(EditorOnDisplay, TheLoadedPluginOpensItsEditorToo) {
    Vst::PluginLibrary library;
    ASSERT_TRUE(library.load(EMBERAMP_SO)) << library.error();
    Vst::AEffect* loaded = library.mainEntry()(&TestHost::callback);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(Vst::dispatch(loaded, Vst::effEditOpen, 0, 0,
                            reinterpret_cast<void*>(std::uintptr_t(parent_))),
              1);
    const auto kids = children();
    ASSERT_EQ(kids.size(), 1u);
    auto* geometry = xcb_get_geometry_reply(x_, xcb_get_geometry(x_, kids[0]), nullptr);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->width, 614);
    EXPECT_EQ(geometry->height, 111);
    std::free(geometry);
    auto background = loadBitmap(kBackgroundBitmap);
    const XcbView::Rect label{0, 0, 252, 111};
    auto windowPixels = [&] {
        std::vector<std::uint32_t> out;
        auto* image = xcb_get_image_reply(
            x_, xcb_get_image(x_, XCB_IMAGE_FORMAT_Z_PIXMAP, kids[0], 0, 0, 252, 111, ~0u),
            nullptr);
        if (image == nullptr) return out;
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
        out.assign(data, data + 252 * 111);
        for (auto& p : out) p &= 0xFFFFFF;
        std::free(image);
        return out;
    };
    EXPECT_TRUE(waitFor([&] { return windowPixels() == expected(*background, 0, 0, label); }));
    Vst::dispatch(loaded, Vst::effEditClose);
    EXPECT_TRUE(children().empty());
    Vst::dispatch(loaded, Vst::effClose);
}

}  // namespace
