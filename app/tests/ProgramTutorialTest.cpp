// The tutorial as a user meets it in the real program (Xvfb without a compositor, a JACK dummy
// server): it comes back at every start while its "Show Tutorial On Launch" box is ticked, and
// stays away once the user has unticked it; its bubbles point at their control with an arrow and
// show the window's own picture, not black, around their shape. Screenshots of the bubbles are
// kept in the build's test-artefacts folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "app/tests/ProgramTestSupport.h"
#include "platform/tests/support/RequireService.h"
#include "ui/framework/tests/DisplayTools.h"

using namespace quillfen;
using namespace quillfen::apptest;

namespace {

// The bubble's fill, as its look-and-feel paints it.
constexpr DColor kTutorialOrange{211, 93, 0, 255};
// How far the bubble's shape lies inside its window on every side (the arrow's length).
constexpr int kTutorialMargin = 10;

std::vector<uint64_t> TutorialWindows(const std::string& name) {
    std::vector<uint64_t> ids;
    const std::string found = quillfen::testing::Shell("xdotool search --onlyvisible --name '^" +
                                                       name + "$' 2>/dev/null");
    size_t at = 0;
    while (at < found.size()) {
        const size_t end = found.find('\n', at);
        const std::string line = found.substr(at, end == std::string::npos ? end : end - at);
        if (!line.empty()) ids.push_back(std::strtoull(line.c_str(), nullptr, 10));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return ids;
}

// Width and height of a window, as xwininfo has them.
std::pair<int, int> TutorialWindowSize(uint64_t id) {
    const std::string info = quillfen::testing::Shell("xwininfo -id " + std::to_string(id));
    auto field = [&](const char* name) {
        const size_t at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(name));
    };
    return {field("Width:"), field("Height:")};
}

void TutorialClick(uint64_t window, int x, int y) {
    std::system(("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) +
                 " " + std::to_string(y) + " click 1 >/dev/null 2>&1")
                    .c_str());
}

class ProgramTutorialTest : public OnJackServer<AppTest> {
protected:
    void SetUp() override {
        OnJackServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
        for (const char* tool : {"xdotool", "xwininfo", "xwd"})
            LM_REQUIRE_SERVICE(quillfen::testing::HaveTool(tool), tool);
        ASSERT_TRUE(WaitUntil([] { return TutorialWindows("Lutemill.*").empty(); }))
            << "another program window is up";
        // Not the first start (no demo song), and the box never set: it reads as ticked.
        SetPreference("FirstLaunch", int64_t(1));
    }
    void TearDown() override {
        KillProgram(mChild);
        if (HasFailure())
            KeepProgramLogs(mRoot, ::testing::UnitTest::GetInstance()->current_test_info()->name());
        AppTest::TearDown();
    }

    // A start as the user makes it; a question about an earlier run is answered No.
    void Spawn() {
        mChild =
            SpawnProgram({}, ProgramEnvironment(mRoot, {"LM_ASIO_JACK_SERVERS=" + server->Name(),
                                                        "LM_USER_ANSWERS=no;no;no;no"}));
        ASSERT_GT(mChild, 0);
        ASSERT_TRUE(WaitUntil([] { return !TutorialWindows("Lutemill.*").empty(); }, 30))
            << "no window named Lutemill";
    }
    // Asks the program to quit as the desktop does at log-out, and waits for it to end.
    void Quit() {
        ASSERT_GT(mChild, 0);
        ::kill(mChild, SIGTERM);
        int status = 0;
        ASSERT_TRUE(WaitUntil([&] { return ::waitpid(mChild, &status, WNOHANG) == mChild; }, 30))
            << "the program did not quit";
        mChild = -1;
    }
    // The tutorial's bubble once one shows (up to 30 s), other than 'not'; 0 when none does.
    static uint64_t Bubble(uint64_t notThis = 0) {
        uint64_t bubble = 0;
        WaitUntil(
            [&] {
                for (uint64_t id : TutorialWindows("Tutorial"))
                    if (id != notThis) bubble = id;
                return bubble != 0;
            },
            30);
        return bubble;
    }
    std::string ProgramLog() {
        return quillfen::testing::Shell("find '" + mRoot +
                                        "/home' -name '*.log' -exec cat {} + 2>/dev/null");
    }
    size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // A screenshot of the window, kept under that name.
    quillfen::testing::XwdCapture Shot(uint64_t window, const std::string& name) {
        const std::string path = ArtefactPath(name + ".xwd");
        quillfen::testing::XwdCapture capture;
        WaitUntil([&] {
            std::system(
                ("xwd -silent -id " + std::to_string(window) + " > '" + path + "' 2>/dev/null")
                    .c_str());
            return capture.Read(ReadAppFile(path)) && capture.width > 2 * kTutorialMargin;
        });
        return capture;
    }

    pid_t mChild = -1;
};

TEST_F(ProgramTutorialTest, ComesBackAtEveryStartWhileTickedAndNotOnceUnticked) {
    // Two starts with the box ticked: the tutorial each time, its box shown ticked.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        Spawn();
        const uint64_t bubble = Bubble();
        ASSERT_NE(bubble, 0u) << "no tutorial at this start";
        if (start == 2) {
            // The user unticks the box: it lies 24 pixels above the bottom row of buttons, at
            // the bubble's left (the first bubble has no arrow and the narrow inset).
            const auto [width, height] = TutorialWindowSize(bubble);
            ASSERT_GT(height, 60);
            Shot(bubble, "TutorialFirstBubble");
            TutorialClick(bubble, kTutorialMargin + 46, height - 48);
            (void)width;
            // The program writes the preference as the box changes; then it goes as asked.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    const std::string prefs = quillfen::testing::Shell(
                        "grep -rl ShowTutorialOnLaunch '" + mRoot + "/home' 2>/dev/null");
                    return !prefs.empty();
                },
                10))
                << "the box wrote no preference";
        }
        Quit();
        // Each start writes its own log.
        EXPECT_EQ(Count(ProgramLog(), "Tutorial started"), 1u);
    }

    // The third start, unticked: the start-up song loads and no tutorial follows it. The log is
    // read once the program has ended, so whatever followed the song's load is in it.
    Spawn();
    ASSERT_TRUE(WaitUntil([&] { return Count(ProgramLog(), " ended\n") >= 1; }, 30))
        << "the start-up song never finished loading";
    Quit();
    const std::string log = ProgramLog();
    EXPECT_GE(Count(log, " ended\n"), 1u);
    EXPECT_EQ(Count(log, "Tutorial started"), 0u) << "the tutorial came back though unticked";
}

TEST_F(ProgramTutorialTest, BubblesPointWithAnArrowAndShowNoBlackAroundTheirShape) {
    Spawn();
    const uint64_t first = Bubble();
    ASSERT_NE(first, 0u) << "no tutorial";
    // Continue, in the middle of the first bubble's bottom row, leads to "Play", whose bubble
    // stands right of the Play button and points at it.
    const auto [width, height] = TutorialWindowSize(first);
    const int contentWidth = width - 2 * kTutorialMargin;
    TutorialClick(first, kTutorialMargin + (contentWidth - 100) / 2 + 8 + 50, height - 24);
    const uint64_t play = Bubble(first);
    ASSERT_NE(play, 0u) << "Continue showed no next bubble";

    quillfen::testing::XwdCapture shot;
    size_t orange = 0, dark = 0, margin = 0;
    // The next bubble shows after the last one's fade: it is looked at once it is painted.
    ASSERT_TRUE(WaitUntil([&] {
        shot = Shot(play, "TutorialPlayBubble");
        orange = dark = margin = 0;
        size_t body = 0;
        for (int y = 0; y < shot.height; ++y) {
            for (int x = 0; x < shot.width; ++x) {
                const DColor& p = shot.pixels[size_t(y) * size_t(shot.width) + size_t(x)];
                const bool outside = x < kTutorialMargin || y < kTutorialMargin ||
                                     x >= shot.width - kTutorialMargin ||
                                     y >= shot.height - kTutorialMargin;
                if (!outside) {
                    body += ColoursNear(p, kTutorialOrange, 30) ? 1 : 0;
                    continue;
                }
                ++margin;
                orange += ColoursNear(p, kTutorialOrange, 30) ? 1 : 0;
                dark += p.red + p.green + p.blue < 24 ? 1 : 0;
            }
        }
        return body > size_t(shot.width * shot.height) / 3;
    })) << "the bubble was never painted";
    // The arrow leaves the shape through the margin towards the button: a triangle of at least
    // half its length by a few pixels.
    EXPECT_GT(orange, 20u) << "no arrow";
    // Around the shape the window's own picture shows, which is not a black frame.
    EXPECT_LT(dark, margin / 4) << dark << " of " << margin << " margin pixels are black";
    Quit();
}

}  // namespace
