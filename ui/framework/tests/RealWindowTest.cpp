// The same window on a real display (the virtual one the test services start, with a window
// manager): what the screen shows is what the window drew, and a synthetic click reaches the view
// under it. Skipped without a display or the capture and input tools.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/framework/DWindowSystem.h"
#include "ui/framework/tests/DisplayTools.h"
#include "ui/framework/tests/FrameworkTestSupport.h"
#include "platform/tests/support/RequireService.h"
#include "platform/xerrors/XErrors.h"

// Last, and this file kept out of the unity build: the X headers' macros meet nothing else.
#include <X11/Xlib.h>

using namespace quillfen;
using namespace quillfen::testing;

namespace {

class ClickView : public ProbeView {
public:
    using ProbeView::ProbeView;
    void MouseDown(const DPoint& p, int32_t buttons) override {
        std::lock_guard<std::mutex> guard(lock);
        clicks.push_back(p);
        clicked.notify_all();
    }
    std::mutex lock;
    std::condition_variable clicked;
    std::vector<DPoint> clicks;
};

}  // namespace

// The X library keeps per-process caches (locale, resources) that it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

// Stops the message thread however the test ends: a failed assertion returns early, and a
// message thread left running would abort the test program.
struct MessageThreadStopper {
    ~MessageThreadStopper() { DWindowSystem::StopMessageThread(); }
};

TEST(RealWindow, ScreenShowsTheBackBufferAndAClickReachesTheChild) {
    LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
    LM_REQUIRE_SERVICE(HaveTool("xwd") && HaveTool("xdotool"), "xwd or xdotool");
    LM_REQUIRE_SERVICE(DWindowSystem::StartMessageThread(), "an X display that opens");
    MessageThreadStopper stopper;
    {
        DWindow window("realwindow", {60, 60, 240, 160});
        window.SetScale({10, 10});
        window.RootView()->paintsBackground = true;
        window.RootView()->backgroundColor = {90, 90, 90, 255};
        auto* child = new ClickView("child", {4, 3, 10, 6}, {20, 160, 220, 255});
        auto* inner = new ProbeView("inner", {2, 2, 3, 2}, {250, 200, 10, 255});
        child->AddView(inner);
        window.AddView(child);
        window.Start();

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const uint64_t id = WaitForNativeHandle(window, deadline);
        ASSERT_NE(id, 0u) << "no platform window";

        // Poll the screen until it shows the whole drawing (or give up at the deadline).
        DBitmap expected;
        XwdCapture capture;
        int mismatches = -1;
        while (std::chrono::steady_clock::now() < deadline) {
            expected = window.ScreenCopy();
            if (expected.IsLoaded() &&
                capture.Read(Shell("xwd -silent -id " + std::to_string(id))) &&
                capture.width == expected.Width() && capture.height == expected.Height()) {
                expected.LockPixels();
                mismatches = 0;
                for (int y = 0; y < capture.height; ++y) {
                    for (int x = 0; x < capture.width; ++x) {
                        const DColor e = expected.PixelAt(x, y);
                        const DColor c = capture.pixels[size_t(y * capture.width + x)];
                        if (e.red != c.red || e.green != c.green || e.blue != c.blue) ++mismatches;
                    }
                }
                expected.UnlockPixels();
                if (mismatches == 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(capture.width, 240);
        EXPECT_EQ(capture.height, 160);
        EXPECT_EQ(mismatches, 0);
        expected.LockPixels();
        EXPECT_EQ(expected.PixelAt(45, 35), (DColor{20, 160, 220, 255}));
        EXPECT_EQ(expected.PixelAt(65, 55), (DColor{250, 200, 10, 255}));
        EXPECT_EQ(expected.PixelAt(10, 10), (DColor{90, 90, 90, 255}));

        // A click at pixel (120, 80): view units (12, 8), the child's (8, 5), outside "inner".
        Shell("xdotool mousemove --window " + std::to_string(id) + " 120 80 click 1");
        std::unique_lock<std::mutex> guard(child->lock);
        ASSERT_TRUE(child->clicked.wait_for(guard, std::chrono::seconds(10),
                                            [&] { return !child->clicks.empty(); }));
        EXPECT_EQ(child->clicks.front(), (DPoint{8, 5}));
        guard.unlock();

        // The cursor a view asks for, and the busy wait cursor, are what the platform window
        // shows; both go through the window's thread.
        EXPECT_EQ(window.ShownCursor(), 0);
        auto hand = DMessage::Make(kRunFunctionMessage);
        struct Hand : DMessageFunctor {
            DView* view;
            void Invoke() override { view->SetCursor(4); }
        };
        auto job = std::make_shared<Hand>();
        job->view = child;
        hand->AddFunctor("runfunction", job);
        window.PostMessage(&window, hand);
        // Waits (to a deadline) until the platform window shows the kind; answers what it shows.
        const auto shown = [&](int32_t kind) {
            int32_t now = window.ShownCursor();
            for (int i = 0; i < 500 && now != kind; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                now = window.ShownCursor();
            }
            return now;
        };
        EXPECT_EQ(shown(4), 4);
        window.SetBusy(true);
        EXPECT_EQ(shown(2), 2);
        window.SetBusy(false);
        EXPECT_EQ(shown(0), 0);
    }
}

TEST(RealWindow, AResizeOnTheDisplayReachesTheViewsAndTheScreenImage) {
    LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
    LM_REQUIRE_SERVICE(HaveTool("xdotool"), "xdotool");
    LM_REQUIRE_SERVICE(DWindowSystem::StartMessageThread(), "an X display that opens");
    MessageThreadStopper stopper;
    {
        DWindow window("resizable", {40, 40, 200, 100}, DWindow::kFramed, 0, true);
        window.RootView()->paintsBackground = true;
        window.RootView()->backgroundColor = {30, 120, 60, 255};
        window.Start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const uint64_t id = WaitForNativeHandle(window, deadline);
        ASSERT_NE(id, 0u) << "no platform window";

        // The size comes back as a size notice: the window's frame, its root view and the image
        // the screen shows all follow, and the new area is drawn.
        // A window manager still placing the new window may put back the size it was made with,
        // so the request is made again each second until the window has the new size.
        DBitmap screen;
        auto asked = deadline - std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::chrono::steady_clock::now() - asked >= std::chrono::seconds(1)) {
                Shell("xdotool windowsize " + std::to_string(id) + " 260 150");
                asked = std::chrono::steady_clock::now();
            }
            screen = window.ScreenCopy();
            if (screen.Width() == 260 && screen.Height() == 150) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(screen.Width(), 260);
        ASSERT_EQ(screen.Height(), 150);
        screen.LockPixels();
        EXPECT_EQ(screen.PixelAt(250, 140), (DColor{30, 120, 60, 255}));
        screen.UnlockPixels();
    }
}

// The toolkit sizes a platform window to what the X server reports on a configure event, which,
// while the window manager has yet to apply a resize request, is a stale size: here the 1 x 1
// pixels the window was made with, given to the platform window behind the window's back. A
// window that is not resizable asks for its own size again, and the display ends up with it.
TEST(RealWindow, AWindowThatIsNotResizableGetsItsSizeBackFromAStaleOne) {
    LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
    LM_REQUIRE_SERVICE(DWindowSystem::StartMessageThread(), "an X display that opens");
    MessageThreadStopper stopper;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    {
        DWindow window("fixedsize", {50, 50, 240, 160});
        window.Start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const uint64_t id = WaitForNativeHandle(window, deadline);
        ASSERT_NE(id, 0u) << "no platform window";
        // The platform window's size, and the size the X server has for it.
        const auto sizes = [&] {
            std::pair<int, int> platform{-1, -1};
            DWindowSystem::CallOnMessageThread([&] {
                auto& desktop = juce::Desktop::getInstance();
                for (int i = 0; i < desktop.getNumComponents(); ++i) {
                    if (juce::Component* c = desktop.getComponent(i); c->getName() == "fixedsize")
                        platform = {c->getWidth(), c->getHeight()};
                }
            });
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, Window(id), &attributes)) attributes.width = -1;
            return std::make_pair(platform, std::make_pair(attributes.width, attributes.height));
        };
        const auto wanted = std::make_pair(std::make_pair(240, 160), std::make_pair(240, 160));
        const auto settle = [&] {
            auto now = sizes();
            while (now != wanted && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                now = sizes();
            }
            return now;
        };
        ASSERT_EQ(settle(), wanted) << "the size the window was made with";

        ASSERT_TRUE(DWindowSystem::CallOnMessageThread([] {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i) {
                if (juce::Component* c = desktop.getComponent(i); c->getName() == "fixedsize")
                    c->setSize(1, 1);
            }
        }));
        EXPECT_EQ(settle(), wanted);
    }
    XCloseDisplay(display);
}

// A request about a window that is gone (a menu or dialog closed a moment before, another
// program's window) is an X protocol error; once the window system is up it is logged and let
// pass, where the X library's own handler would end the program.
TEST(RealWindow, AnXErrorAboutAWindowThatIsGoneDoesNotEndTheProgram) {
    LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
    LM_REQUIRE_SERVICE(DWindowSystem::StartMessageThread(), "an X display that opens");
    MessageThreadStopper stopper;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int before = platform::xerrors::Count();
    // A window made and destroyed by this connection: its id is certainly no window any more.
    const Window gone =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 4, 4, 0, 0, 0);
    XDestroyWindow(display, gone);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    EXPECT_EQ(XQueryTree(display, gone, &root, &parent, &children, &count), 0);
    XSync(display, False);
    if (children) XFree(children);
    XCloseDisplay(display);
    EXPECT_GT(platform::xerrors::Count(), before);
}

// A message loop started again, after toolkit code ran while none did (the desktop asked for its
// displays, as a headless view may between two window tests of one program), still hears the
// display's clicks, not only draws.
TEST(RealWindow, AClickReachesAWindowOfALoopStartedAgainAfterTheDesktopWasUsedWithoutOne) {
    LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
    LM_REQUIRE_SERVICE(HaveTool("xdotool"), "xdotool");
    LM_REQUIRE_SERVICE(DWindowSystem::StartMessageThread(), "an X display that opens");
    DWindowSystem::StopMessageThread();
    ASSERT_NE(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr);
    ASSERT_TRUE(DWindowSystem::StartMessageThread());
    MessageThreadStopper stopper;
    DWindow window("again", {60, 60, 240, 160});
    window.SetScale({10, 10});
    auto* child = new ClickView("child", {0, 0, 24, 16}, {20, 160, 220, 255});
    window.AddView(child);
    window.Start();
    const uint64_t id =
        WaitForNativeHandle(window, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    ASSERT_NE(id, 0u) << "no platform window";
    // A click the window manager took while it still placed the window is made again.
    bool clicked = false;
    for (int attempt = 0; attempt < 5 && !clicked; ++attempt) {
        Shell("xdotool mousemove --window " + std::to_string(id) + " 120 80 click 1");
        std::unique_lock<std::mutex> guard(child->lock);
        clicked = child->clicked.wait_for(guard, std::chrono::seconds(4),
                                          [&] { return !child->clicks.empty(); });
    }
    EXPECT_TRUE(clicked) << "the display's input never reached the window";
}
