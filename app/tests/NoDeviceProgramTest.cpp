// The program as a user starts it on a machine where no audio device can be opened (no JACK
// server it may use, no sound card): it runs silently, and a notice over its main window says so
// and leads to the audio set-up. The notice's "Audio Setup" opens the set-up and lets the notice
// go; the program then quits cleanly when its window is closed.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "app/tests/ProgramTestSupport.h"
#include "platform/tests/support/RequireService.h"
#include "ui/framework/tests/DisplayTools.h"

using namespace quillfen;
using apptest::AppTest;
using apptest::WaitUntil;

namespace {

// The bubble's fill, as the look-and-feel paints it.
constexpr DColor kNoticeOrange{211, 93, 0, 255};

uint64_t NoDeviceFindWindow(const std::string& pattern) {
    return std::strtoull(quillfen::testing::Shell("xdotool search --onlyvisible --name '" +
                                                  pattern + "' 2>/dev/null | head -n 1")
                             .c_str(),
                         nullptr, 10);
}

// A window's place on the screen and size, as xwininfo has it: x, y, width, height.
std::vector<int> NoDeviceGeometry(uint64_t id) {
    const std::string info = quillfen::testing::Shell("xwininfo -id " + std::to_string(id));
    std::vector<int> values;
    for (const char* field :
         {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"}) {
        const size_t at = info.find(field);
        values.push_back(at == std::string::npos
                             ? -1
                             : std::atoi(info.c_str() + at + std::string(field).size()));
    }
    return values;
}

bool NoDeviceHasSoundCard() {
    const std::string cards = apptest::ReadAppFile("/proc/asound/cards");
    return !cards.empty() && cards.find("no soundcards") == std::string::npos;
}

class NoDeviceProgramTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
        for (const char* tool : {"xdotool", "xwininfo", "wmctrl", "xwd"})
            LM_REQUIRE_SERVICE(quillfen::testing::HaveTool(tool), tool);
        LM_REQUIRE_SERVICE(!NoDeviceHasSoundCard(),
                           "a machine without a sound card (the program must find no device)");
        ASSERT_TRUE(WaitUntil([] { return NoDeviceFindWindow("^Lutemill") == 0; }))
            << "another program window is up";
        // Not the first start, the tutorial not asked for at launch: the notice alone.
        SetPreference("FirstLaunch", int64_t(1));
        SetPreference("ShowTutorialOnLaunch", int64_t(0));
    }
    void TearDown() override {
        KillProgram(mChild);
        if (HasFailure()) KeepProgramLogs(mRoot, "NoDeviceProgram");
        AppTest::TearDown();
    }
    // Starts the program with nothing to play on: no JACK driver offered, and PortAudio's JACK
    // host looks for a server that does not run (nor is started for it).
    void Spawn() {
        mChild = SpawnProgram(
            {}, ProgramEnvironment(
                    mRoot,
                    {std::string("LM_ASIO_JACK_SERVERS="),
                     "JACK_DEFAULT_SERVER=lutemill-absent-" + std::to_string(::getpid()),
                     std::string("JACK_NO_START_SERVER=1")},
                    {"LM_ASIO_JACK_SERVERS=", "JACK_DEFAULT_SERVER=", "LM_JACK_SERVER="}));
        ASSERT_GT(mChild, 0);
    }
    bool Ended(int& status) {
        if (mChild <= 0 || ::waitpid(mChild, &status, WNOHANG) != mChild) return false;
        mChild = -1;
        return true;
    }

    pid_t mChild = -1;
};

TEST_F(NoDeviceProgramTest, TheNoticeLeadsToTheAudioSetupAndTheProgramQuitsCleanly) {
    Spawn();
    uint64_t window = 0, notice = 0;
    ASSERT_TRUE(WaitUntil([&] { return (window = NoDeviceFindWindow("^Lutemill")) != 0; }, 30))
        << "no window named Lutemill";
    ASSERT_TRUE(
        WaitUntil([&] { return (notice = NoDeviceFindWindow("^No Audio Device$")) != 0; }, 30))
        << "no notice that the program found no audio device";

    // Over the main window, and painted: mostly the bubble's orange, with its buttons.
    const std::vector<int> main = NoDeviceGeometry(window), bubble = NoDeviceGeometry(notice);
    EXPECT_GE(bubble[0], main[0]);
    EXPECT_GE(bubble[1], main[1]);
    EXPECT_LE(bubble[0] + bubble[2], main[0] + main[2]);
    EXPECT_LE(bubble[1] + bubble[3], main[1] + main[3]);
    const std::string shot = ArtefactPath("NoDeviceNotice.xwd");
    quillfen::testing::XwdCapture capture;
    size_t orange = 0;
    int buttonX = -1, buttonY = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::system(
                ("xwd -silent -id " + std::to_string(notice) + " > " + shot + " 2>/dev/null")
                    .c_str());
            if (!capture.Read(apptest::ReadAppFile(shot))) return false;
            orange =
                size_t(std::count(capture.pixels.begin(), capture.pixels.end(), kNoticeOrange));
            return orange > capture.pixels.size() / 2;
        },
        20))
        << "the notice is not painted: " << orange << " of " << capture.pixels.size()
        << " pixels orange";
    // An arrow leaves the shape through the margin towards the input panel's set-up button, and
    // the margin shows the window beneath, not black (no compositor runs here).
    {
        constexpr int kMargin = 10;
        size_t arrow = 0, dark = 0, margin = 0;
        for (int y = 0; y < capture.height; ++y) {
            for (int x = 0; x < capture.width; ++x) {
                if (x >= kMargin && y >= kMargin && x < capture.width - kMargin &&
                    y < capture.height - kMargin)
                    continue;
                const DColor& p = capture.pixels[size_t(y) * capture.width + size_t(x)];
                ++margin;
                arrow += apptest::ColoursNear(p, kNoticeOrange, 30) ? 1 : 0;
                dark += p.red + p.green + p.blue < 24 ? 1 : 0;
            }
        }
        EXPECT_GT(arrow, 20u) << "no arrow towards the set-up button (" << shot << ")";
        EXPECT_LT(dark, margin / 4) << dark << " of " << margin << " margin pixels are black";
    }
    // The "Audio Setup" button: the white run down the bubble's middle.
    for (int y = 0; y < capture.height && buttonY < 0; ++y) {
        const DColor c = capture.pixels[size_t(y) * capture.width + capture.width / 2];
        if (c == DColor{255, 255, 255, 255}) buttonY = y + 8;
    }
    buttonX = capture.width / 2;
    ASSERT_GE(buttonY, 0) << "no Audio Setup button in the notice";

    std::system(("xdotool mousemove --window " + std::to_string(notice) + " " +
                 std::to_string(buttonX) + " " + std::to_string(buttonY) + " click 1")
                    .c_str());
    uint64_t setup = 0;
    EXPECT_TRUE(WaitUntil([&] { return (setup = NoDeviceFindWindow("^Audio Setup$")) != 0; }, 20))
        << "the notice's Audio Setup opened no set-up";
    EXPECT_TRUE(WaitUntil([&] { return NoDeviceFindWindow("^No Audio Device$") == 0; }, 10))
        << "the notice stays after the user went to the set-up";
    if (setup) {
        std::system(("wmctrl -i -c " + std::to_string(setup)).c_str());
        EXPECT_TRUE(WaitUntil([&] { return NoDeviceFindWindow("^Audio Setup$") == 0; }, 10));
    }

    int status = -1;
    ASSERT_FALSE(Ended(status)) << "the program ended on its own, status " << status;
    std::system(("wmctrl -i -c " + std::to_string(window)).c_str());
    ASSERT_TRUE(WaitUntil([&] { return Ended(status); }, 20))
        << "the program did not end after its window was closed";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
