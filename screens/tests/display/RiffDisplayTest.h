#pragma once
// The program on the display with riffs the test makes itself: the base of the display tests of
// the riff screens. The riffs belong to the test, not to the song, so the teardown takes the
// test's views off the window, stops the engine and deletes the riffs before the program quits.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "audio/riffs/DRiffBay.h"
#include "platform/tests/support/RequireService.h"
#include "screens/DRiffScreen.h"
#include "screens/DRiffView.h"
#include "ui/framework/DLarkspurWindow.h"
#include "ui/framework/tests/DisplayTools.h"

namespace quillfen {

class RiffDisplayTest : public apptest::AppTest {
protected:
    // Fails (never skips, unless the suite allows it) without a display or the outside tools.
    void RequireDisplay(std::initializer_list<const char*> tools) {
        LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
        for (const char* tool : tools) LM_REQUIRE_SERVICE(testing::HaveTool(tool), tool);
        ::unsetenv("LM_HEADLESS");
    }
    // `dropViews` runs on the window's thread and takes the test's views off the window: they
    // watch the riffs' nodes, so they go first.
    void QuitProgram(const std::function<void()>& dropViews) {
        if (!app) return;
        if (app->LarkspurWindow()) apptest::AppThreadCall(dropViews).RunOn(*app->LarkspurWindow());
        apptest::AppThreadCall([&] {
            app->Root()->Stop();
            app->SongPlayer()->ClearSong();
            delete riff;
            riff = nullptr;
            for (DRiffBay* other : others) delete other;
            others.clear();
        }).RunOn(*app);
        user.QueueAnswer(kAnswerNo);
        app->PostMessage(app.get(), DLarkspurApp::kQuitRequest);
        app->WaitForThread(20000000);
    }
    void OnWindow(std::function<void()> f) {
        ASSERT_TRUE(apptest::AppThreadCall(std::move(f)).RunOn(*app->LarkspurWindow()));
    }
    void OnApp(std::function<void()> f) {
        ASSERT_TRUE(apptest::AppThreadCall(std::move(f)).RunOn(*app));
    }
    void Xdo(const std::string& command) {
        std::system(("xdotool " + command + " >/dev/null 2>&1").c_str());
    }
    // The riff's stack once the screen shows it (the song player's notice reaches the window in
    // its own time); null if it never does.
    DRiffView* WaitForShownStack(DRiffScreen* screen) {
        DRiffView* stack = nullptr;
        apptest::WaitUntil([&] {
            OnWindow([&] {
                stack = screen->StackFor(riff);
                if (screen->ShownView() != stack) stack = nullptr;
            });
            return stack != nullptr;
        });
        return stack;
    }

    DRiffBay* riff = nullptr;
    std::vector<DRiffBay*> others;
    uint64_t id = 0;
};

}  // namespace quillfen
