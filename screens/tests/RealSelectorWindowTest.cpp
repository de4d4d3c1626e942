// The effect selector view in a real window on the display: a click with xdotool on the bar's
// DELAY button shows the delay page, and the screen shows what the window drew (kept as a
// screenshot in the build folder).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/tests/support/RequireService.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/framework/DWindowSystem.h"
#include "ui/framework/tests/DisplayTools.h"
#include "screens/DSelectorButton.h"
#include "screens/DSelectorPanelView.h"
#include "screens/DSelectorScreens.h"
#include "screens/DSelectorView.h"
#include "screens/tests/ScreenRig.h"

using namespace quillfen;
using namespace quillfen::testing;
using quillfen::screens_test::WaitUntil;

namespace {

struct SelectorWindowStopper {
    ~SelectorWindowStopper() { DWindowSystem::StopMessageThread(); }
};

// Runs a job on the window's thread and waits for it (bounded).
class SelectorWindowJob : public DMessageFunctor {
public:
    explicit SelectorWindowJob(std::function<void()> job) : mJob(std::move(job)) {}
    void Invoke() override {
        mJob();
        std::lock_guard<std::mutex> guard(mLock);
        mDone = true;
        mCondition.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> guard(mLock);
        return mCondition.wait_for(guard, std::chrono::seconds(10), [&] { return mDone; });
    }

private:
    std::function<void()> mJob;
    std::mutex mLock;
    std::condition_variable mCondition;
    bool mDone = false;
};

bool OnWindowThread(DWindow& window, std::function<void()> job) {
    auto functor = std::make_shared<SelectorWindowJob>(std::move(job));
    auto message = DMessage::Make(kRunFunctionMessage);
    message->AddFunctor("runfunction", functor);
    window.PostMessage(&window, message);
    return functor->Wait();
}

}  // namespace

TEST(RealSelectorWindow, ClickingABarButtonShowsItsPage) {
    LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
    LM_REQUIRE_SERVICE(HaveTool("xdotool") && HaveTool("xwd"), "xdotool or xwd");
    LM_REQUIRE_SERVICE(DWindowSystem::StartMessageThread(), "an X display that opens");
    SelectorWindowStopper stopper;
    RegisterSelectorScreens();
    DeletePanelFactory();
    DLarkspurPanelFactory* factory =
        CreatePanelFactory(DString(std::string(LM_BINARY_DIR) + "/app/resources/1280/"));
    DLooper app("app");
    DNode layer("layer"), echo("Echo");
    DControlStringNode bypass("bypass", "on");
    app.AddChild(&layer);
    layer.AddChild(&echo);
    echo.AddChild(&bypass);
    {
        DWindow window("selectors", {30, 30, 1000, 420});
        app.AddChild(&window);
        window.SetScale({10, 10});
        window.RootView()->paintsBackground = true;
        window.RootView()->backgroundColor = {40, 40, 40, 255};
        // Built and bound on this thread before the window's thread starts.
        auto* view = new DSelectorView("EffectView", {0, 0, 10, 10}, DString());
        factory->BuildSelectorView(*view, true, false);
        window.AddView(view);
        view->SetTarget(&layer);
        window.Start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const uint64_t id = WaitForNativeHandle(window, deadline);
        ASSERT_NE(id, 0u) << "no platform window";

        // The bar lays its row out when it is first drawn; ask the window's thread where DELAY is.
        DPoint centre{};
        ASSERT_TRUE(WaitUntil([&] {
            bool laidOut = false;
            OnWindowThread(window, [&] {
                auto* bar = dynamic_cast<DSelectorPanelView*>(view->HeaderView());
                DSelectorButton* delay = bar ? bar->Buttons()[5] : nullptr;
                if (delay && bar->IsLaidOut()) {
                    centre = delay->ToWindow(DPoint{1.0f, delay->Frame().height / 2});
                    laidOut = true;
                }
            });
            return laidOut;
        }));
        // What the display shows is what the window drew (before the click: the window is on
        // the screen; after it: the page it shows); the last capture is kept beside the tests.
        XwdCapture capture;
        int mismatches = -1;
        std::string dump;
        const auto screenMatches = [&] {
            return WaitUntil([&] {
                DBitmap expected = window.ScreenCopy();
                dump = Shell("xwd -silent -id " + std::to_string(id));
                if (!expected.IsLoaded() || !capture.Read(dump) ||
                    capture.width != expected.Width() || capture.height != expected.Height())
                    return false;
                expected.LockPixels();
                mismatches = 0;
                for (int y = 0; y < capture.height; ++y)
                    for (int x = 0; x < capture.width; ++x) {
                        const DColor e = expected.PixelAt(x, y),
                                     c = capture.pixels[size_t(y * capture.width + x)];
                        if (e.red != c.red || e.green != c.green || e.blue != c.blue) ++mismatches;
                    }
                expected.UnlockPixels();
                return mismatches == 0;
            });
        };
        ASSERT_TRUE(screenMatches());
        // A click the display lost (a window still being placed) is made again.
        const std::string click = "xdotool mousemove --window " + std::to_string(id) + " " +
                                  std::to_string(int(centre.x * 10)) + " " +
                                  std::to_string(int(centre.y * 10)) + " click 1";
        bool chosen = false;
        for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
            Shell(click);
            chosen = WaitUntil([&] { return view->ChoiceNode().Value() == "dly"; },
                               std::chrono::milliseconds(3000));
        }
        EXPECT_TRUE(chosen) << "the click at " << centre.x << ", " << centre.y << " chose "
                            << view->ChoiceNode().Value();
        DString shown;
        ASSERT_TRUE(OnWindowThread(window, [&] { shown = view->ShownView()->Name(); }));
        EXPECT_EQ(shown, "dly");

        EXPECT_TRUE(screenMatches());
        std::ofstream(std::string(LM_BINARY_DIR) + "/screens/effect-selector-window.xwd",
                      std::ios::binary)
            << dump;
        // The window's destructor closes it on its own thread and leaves the node tree.
    }
    DeletePanelFactory();
}
