// The application with its main window, headless: made at start-up with its keys and fonts,
// start-up finished once, the title following the song-modified mark, the keys reaching the song
// player, and the close box ending the program through the application's shutdown. Then on the
// display (the virtual one of the test services, with its window manager): the window as the
// user sees it, a key typed on it, and the program closed from its title bar.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/tests/AppTestSupport.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "ui/framework/DFont.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DKeyMapper.h"
#include "ui/framework/DLarkspurWindow.h"
#include "ui/framework/DWindowMessages.h"
#include "ui/framework/tests/DisplayTools.h"
#include "platform/tests/support/RequireService.h"

using namespace quillfen;
using apptest::AppTest;
using apptest::AppThreadCall;
using apptest::ProbeApp;
using apptest::WaitUntil;

namespace {

DMessagePtr AppWindowKey(char character) {
    auto key = DMessage::Make(kKeyMessage);
    key->AddInt("Key", 0);
    key->AddInt("Char", character);
    return key;
}

// The song player plays only with a riff selected: a two-bar riff without layers. Runs on the
// application's thread (or on the test's, before that looper runs).
DRiffBay* AddAppWindowRiff(ProbeApp& a, const std::string& root) {
    const std::string layers = root + "/home/Layers/";
    ::mkdir(layers.c_str(), 0700);
    a.StartLoopers();
    auto* riff = new DRiffBay("riff1", a.FileLooper(), root + "/home/", layers, a.LiveLayer(), 4,
                              false, false);
    riff->Transport().SetTempo(120000);
    riff->Transport().SetLengthInBars(2);
    a.SongPlayer()->AddRiff(riff, nullptr);
    return riff;
}

// On the song loader, as the program's song jobs close a song: after the jobs already there (a
// take's riff file, written from the riff while it still exists).
void RemoveAppWindowRiff(ProbeApp& a, DRiffBay* riff) {
    a.Root()->Stop();
    EXPECT_TRUE(AppThreadCall([&] {
                    a.SongPlayer()->ClearSong();
                    delete riff;
                }).RunOn(*a.SongLoader()));
}

DString AppWindowTitleOnItsThread(DLarkspurWindow& window) {
    DString title;
    EXPECT_TRUE(AppThreadCall([&] { title = window.Title(); }).RunOn(window));
    return title;
}

TEST_F(AppTest, StartUpMakesTheMainWindowAndFinishesOnce) {
    ProbeApp& a = Start();
    DLarkspurWindow* window = a.LarkspurWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(a.MainWindow(), window);
    EXPECT_EQ(window->Path(), ".app.Lutemill");
    EXPECT_EQ(window->KeyMapper()->Count(), 2u) << "space and Enter";
    EXPECT_TRUE(a.IsStarted());
    EXPECT_FALSE(window->IsBusy()) << "the start-up clears the busy state it opened with";
    EXPECT_EQ(a.startUps.load(), 1);
    a.Handle(DMessage::Make(DLarkspurApp::kWindowOpened));
    EXPECT_EQ(a.startUps.load(), 1) << "a second message 800 does nothing";
    EXPECT_TRUE(a.WindowTitle().empty()) << "no song change yet: the window keeps its name";
}

TEST_F(AppTest, SpaceAndEnterReachTheSongPlayer) {
    ProbeApp& a = Start();
    DLarkspurWindow& window = *a.LarkspurWindow();
    DRiffBay* riff = AddAppWindowRiff(a, mRoot);
    DTransportNode& loop = a.SongPlayer()->LoopTransport();
    ASSERT_FALSE(loop.IsPlaying());
    window.PostInput(AppWindowKey(' '));
    EXPECT_TRUE(WaitUntil([&] { return loop.IsPlaying(); })) << "space: playtoggle";
    window.PostInput(AppWindowKey(' '));
    EXPECT_TRUE(WaitUntil([&] { return !loop.IsPlaying(); })) << "space again stops";
    window.PostInput(AppWindowKey(13));
    EXPECT_TRUE(WaitUntil([&] { return loop.IsRecording(); })) << "Enter: recordtoggle";

    // A busy window maps no keys: the stop below must not arrive.
    window.SetBusy(true);
    window.PostInput(AppWindowKey(' '));
    EXPECT_TRUE(AppThreadCall([] {}).RunOn(window));
    window.SetBusy(false);
    EXPECT_TRUE(AppThreadCall([] {}).RunOn(*a.Root()->GraphLooper()));
    EXPECT_TRUE(loop.IsRecording());
    RemoveAppWindowRiff(a, riff);
}

TEST_F(AppTest, PrivateFontsOfTheResourcesMeasureText) {
    const std::filesystem::path built = std::string(LM_BINARY_DIR) + "/app/resources/main.dat";
    ASSERT_TRUE(std::filesystem::exists(built)) << "made by the build beside the program";
    std::filesystem::copy_file(built, mRoot + "/app/resources/main.dat");
    ::mkdir((mRoot + "/app/resources/1280").c_str(), 0700);
    ProbeApp& a = Start();
    EXPECT_EQ(a.SkinPath(), mRoot + "/app/resources/1280/");
    EXPECT_FALSE(Logged("not loaded"));
    ASSERT_GE(PrivateFontCount(), 3);

    DGraphicsContext context;
    for (const char* family : {"AauxMedium", "AauxBold", "Comsat NavyUnit"}) {
        DFont font;
        font.Set(family, 2.0f, false, false, false);
        EXPECT_GT(context.MeasureText("Lutemill", font), 0.0f) << family;
        EXPECT_EQ(font.BuiltFamily(), family) << "the private font, not a fallback";
    }
    // The label font is a fixed-pitch one; the others are proportional.
    DFont label, medium;
    label.Set("Comsat NavyUnit", 2.0f, false, false, false);
    medium.Set("AauxMedium", 2.0f, false, false, false);
    EXPECT_FLOAT_EQ(context.MeasureText("iii", label), context.MeasureText("WWW", label));
    EXPECT_LT(context.MeasureText("iii", medium), context.MeasureText("WWW", medium));
}

TEST_F(AppTest, WindowTitleFollowsTheModifiedMark) {
    ProbeApp& a = Start();
    DLarkspurWindow& window = *a.LarkspurWindow();
    a.ClearModified();
    EXPECT_TRUE(a.WindowTitle().empty()) << "clearing an unmarked title changes nothing";
    a.NodeChanged(".app.lb.rs.riff1");
    EXPECT_EQ(a.WindowTitle(), "Lutemill - Untitled*");
    EXPECT_EQ(AppWindowTitleOnItsThread(window), "Lutemill - Untitled*");
    a.ClearModified();
    EXPECT_EQ(a.WindowTitle(), "Lutemill - Untitled");
    EXPECT_EQ(AppWindowTitleOnItsThread(window), "Lutemill - Untitled");
    a.NodeChanged(".app.lb.mlyr.gain.gain");
    EXPECT_EQ(a.WindowTitle(), "Lutemill - Untitled") << "the live layer is no song change";
}

TEST_F(AppTest, CloseBoxShutsTheProgramDown) {
    DLarkspurWindow* window = RunToStartUp();
    ASSERT_NE(window, nullptr);
    // The close box's message, posted from the thread that later deletes the window (as the
    // platform window posts it from the display's message thread before it goes).
    ASSERT_TRUE(AppThreadCall([&] {
                    app->PostMessage(window, DMessage::Make(kCloseMessage));
                }).RunOn(*app));
    ASSERT_TRUE(app->WaitForThread(20000000)) << "the application's loop ends";
    EXPECT_TRUE(app->IsQuitting());
    EXPECT_EQ(app->LarkspurWindow(), nullptr);
    EXPECT_EQ(app->MainWindow(), nullptr);
    EXPECT_EQ(app->Root(), nullptr) << "the graph is gone";
    EXPECT_TRUE(Logged("DLarkspurWindow::Quit"));
    EXPECT_TRUE(Logged("TearDown SongLoader stopped"));
    EXPECT_FALSE(Logged("did not close"));
    app->TearDown(true);  // a second shutdown does nothing
    std::lock_guard<std::mutex> guard(mLogLock);
    EXPECT_EQ(std::count_if(mLog.begin(), mLog.end(),
                            [](const std::string& e) {
                                return e.find("TearDown SongLoader stopped") != std::string::npos;
                            }),
              1);
}

// ---------------------------------------------------------------------------------------------
// On the display

// "Width" and "Height" of a window as the display has it.
std::pair<int, int> AppDisplayClientSize(uint64_t id) {
    const std::string info = quillfen::testing::Shell("xwininfo -id " + std::to_string(id));
    auto field = [&](const std::string& name) {
        const size_t at = info.find("  " + name + ": ");
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size() + 4);
    };
    return {field("Width"), field("Height")};
}

// The display applies the size the program asked for on its own time: a window can be seen, at
// first, at the 1 x 1 pixels it was made with.
void AppDisplayWaitForSize(uint64_t id, int width, int height) {
    WaitUntil([&] { return AppDisplayClientSize(id) == std::make_pair(width, height); }, 10);
    EXPECT_EQ(AppDisplayClientSize(id), std::make_pair(width, height))
        << "the window as the display and its manager have it:\n"
        << quillfen::testing::Shell("xwininfo -id " + std::to_string(id) + " 2>&1") << "\n"
        << quillfen::testing::Shell("xprop -id " + std::to_string(id) +
                                    " WM_NORMAL_HINTS _NET_WM_STATE WM_STATE 2>&1");
}

// The shown top-level window named "Lutemill" (and its song, once one is open), 0 while there
// is none (the platform window exists, unmapped, before the main window has sized itself).
uint64_t AppDisplayFindProgramWindow() {
    return std::strtoull(
        quillfen::testing::Shell(
            "xdotool search --onlyvisible --name '^Lutemill' 2>/dev/null | head -n 1")
            .c_str(),
        nullptr, 10);
}

class AppDisplayTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
        for (const char* tool : {"xdotool", "xwininfo", "wmctrl"})
            LM_REQUIRE_SERVICE(quillfen::testing::HaveTool(tool), tool);
        ::unsetenv("LM_HEADLESS");
    }
};

// The X library keeps per-process caches (locale, resources) that it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

TEST_F(AppDisplayTest, SpaceTypedOnTheWindowStartsTheSongPlayer) {
    DLarkspurWindow* window = RunToStartUp();
    ASSERT_NE(window, nullptr);
    uint64_t id = 0;
    ASSERT_TRUE(WaitUntil([&] { return (id = window->NativeHandle()) != 0; }, 20))
        << "the window is on the display";
    AppDisplayWaitForSize(id, 900, 600);
    EXPECT_EQ(quillfen::testing::Shell("xdotool getwindowname " + std::to_string(id)),
              "Lutemill\n");

    DRiffBay* riff = nullptr;
    ASSERT_TRUE(AppThreadCall([&] { riff = AddAppWindowRiff(*app, mRoot); }).RunOn(*app));
    DTransportNode& loop = app->SongPlayer()->LoopTransport();
    ASSERT_FALSE(loop.IsPlaying());
    std::system(
        ("xdotool windowactivate --sync " + std::to_string(id) + " >/dev/null 2>&1").c_str());
    std::system(("xdotool key --window " + std::to_string(id) + " space").c_str());
    EXPECT_TRUE(WaitUntil([&] { return loop.IsPlaying(); })) << "space: playtoggle";

    ASSERT_TRUE(AppThreadCall([&] { RemoveAppWindowRiff(*app, riff); }).RunOn(*app));
    // The riff made the song modified: the quit asks first, and "No" lets it go.
    user.QueueAnswer(kAnswerNo);
    app->PostMessage(app.get(), DLarkspurApp::kQuitRequest);
    EXPECT_TRUE(app->WaitForThread(20000000));
    ASSERT_FALSE(user.Asked().empty());
    EXPECT_EQ(user.Asked().back().caption, "Save Changes?");
    EXPECT_FALSE(Logged("did not close"));
}

// The program as the user starts it: the window on the display, closed from the window manager,
// and the process ends on its own with status 0.
TEST_F(AppDisplayTest, ClosingTheProgramWindowEndsTheProgram) {
    ASSERT_EQ(AppDisplayFindProgramWindow(), 0u) << "another program window is up";
    std::vector<std::string> settings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The program finds its resources beside itself and its own folders in the scratch home.
        if (entry.rfind("LM_APPLICATION_PATH=", 0) == 0 || entry.rfind("LM_HEADLESS=", 0) == 0 ||
            entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("LM_QUIT_WHEN_READY=", 0) == 0)
            continue;
        settings.push_back(entry);
    }
    settings.push_back("XDG_RUNTIME_DIR=" + mRoot + "/run");
    settings.push_back("LM_ASIO_JACK_SERVERS=");
    std::vector<char*> env, argv{const_cast<char*>(LUTEMILL_PROGRAM), nullptr};
    for (std::string& entry : settings) env.push_back(entry.data());
    env.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, LUTEMILL_PROGRAM, nullptr, nullptr, argv.data(), env.data()),
              0);
    int status = -1;
    auto ended = [&] { return ::waitpid(child, &status, WNOHANG) == child; };

    uint64_t id = 0;
    const bool shown = WaitUntil([&] { return (id = AppDisplayFindProgramWindow()) != 0; }, 30);
    if (shown) {
        // The program's window takes the size of its main view's panels, which the skin decides.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const auto [width, height] = AppDisplayClientSize(id);
                return width > 100 && height > 100;
            },
            10));
        std::system(("wmctrl -i -c " + std::to_string(id)).c_str());
    }
    const bool quit = shown && WaitUntil(ended, 20);
    if (!quit) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(shown) << "no window named Lutemill";
    ASSERT_TRUE(quit) << "the program did not end after its window was closed";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(AppDisplayFindProgramWindow(), 0u);
}

// A saved song opened as the desktop opens one: the program registers its types, the desktop's
// opener finds the entry by the song's type and starts the program by its path with the song;
// the window carries the program's class and its UTF-8 name.
TEST_F(AppDisplayTest, ASongOpenedFromTheDesktopStartsTheProgramWithTheSongAndANamedWindow) {
    for (const char* tool :
         {"xdg-open", "xprop", "mimetype", "update-mime-database", "update-desktop-database"})
        ASSERT_TRUE(quillfen::testing::HaveTool(tool)) << tool << " missing (scripts/setup)";
    ASSERT_EQ(AppDisplayFindProgramWindow(), 0u) << "another program window is up";
    const std::string data = mRoot + "/desktop/data", config = mRoot + "/desktop/config";
    std::filesystem::create_directories(config);
    std::vector<std::string> settings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // A plain desktop: the opener uses the shared databases below the scratch data folder.
        for (const char* dropped :
             {"LM_APPLICATION_PATH=", "LM_HEADLESS=", "XDG_RUNTIME_DIR=", "LM_QUIT_WHEN_READY=",
              "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_DIRS=", "XDG_CURRENT_DESKTOP=",
              "DESKTOP_SESSION=", "KDE_FULL_SESSION=", "GNOME_DESKTOP_SESSION_ID="})
            if (entry.rfind(dropped, 0) == 0) goto next;
        settings.push_back(entry);
    next:;
    }
    for (const std::string& entry :
         {"XDG_RUNTIME_DIR=" + mRoot + "/run", "XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + config,
          std::string("XDG_DATA_DIRS=/usr/share"), std::string("LM_ASIO_JACK_SERVERS="),
          // The empty song file is refused with a message, acknowledged here.
          std::string("LM_USER_ANSWERS=ok")})
        settings.push_back(entry);
    std::vector<char*> env;
    for (std::string& entry : settings) env.push_back(entry.data());
    env.push_back(nullptr);
    const auto start = [&](std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Its output (and the program's, which the opener starts) goes nowhere: a program left
        // holding the test's own output would keep the test runner waiting.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        EXPECT_EQ(::posix_spawnp(&child, argv[0], &quiet, nullptr, argv.data(), env.data()), 0)
            << arguments[0];
        posix_spawn_file_actions_destroy(&quiet);
        return child;
    };
    const auto finish = [](pid_t child) {
        int status = -1;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(finish(start({LUTEMILL_PROGRAM, "/RegisterTypes"})), 0);
    // The program asks the desktop's databases to refresh and leaves; each tool puts its cache
    // in place whole once it is done.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return DPath::IsFile(data + "/mime/mime.cache") &&
                   DPath::IsFile(data + "/applications/mimeinfo.cache");
        },
        20))
        << "the desktop's databases were not refreshed";
    const std::string song = mRoot + "/home/Riverside.lms";
    ASSERT_TRUE(DPath::CreateEmptyFile(song));

    // The opener waits for the program it started.
    const pid_t opener = start({"xdg-open", song});
    int status = -1;
    auto ended = [&] { return ::waitpid(opener, &status, WNOHANG) == opener; };
    uint64_t id = 0;
    const bool shown = WaitUntil([&] { return (id = AppDisplayFindProgramWindow()) != 0; }, 30);
    // Named before it is shown: what the window manager reads as it maps the window.
    std::string properties, commandLine;
    long program = 0;
    if (shown) {
        properties = quillfen::testing::Shell("xprop -id " + std::to_string(id) +
                                              " WM_CLASS _NET_WM_NAME _NET_WM_PID");
        const size_t pidAt = properties.find("_NET_WM_PID(CARDINAL) = ");
        if (pidAt != std::string::npos) program = std::atol(properties.c_str() + pidAt + 24);
        std::ifstream in("/proc/" + std::to_string(program) + "/cmdline");
        std::getline(in, commandLine, '\n');
        // Closed once the window manager has placed it, as a user would.
        WaitUntil([&] { return AppDisplayClientSize(id) == std::make_pair(900, 600); }, 10);
        std::system(("wmctrl -i -c " + std::to_string(id)).c_str());
    }
    const bool quit = shown && WaitUntil(ended, 20);
    if (!quit) {
        // The program the opener started, by the id its window gave, then the opener.
        if (program > 0) ::kill(pid_t(program), SIGKILL);
        ::kill(opener, SIGKILL);
        ::waitpid(opener, &status, 0);
    }
    ASSERT_TRUE(shown) << "no window named Lutemill";
    EXPECT_NE(properties.find("WM_CLASS(STRING) = \"lutemill\", \"Lutemill\""), std::string::npos)
        << properties;
    // The title names the program, then the song it opened.
    EXPECT_NE(properties.find("_NET_WM_NAME(UTF8_STRING) = \"Lutemill"), std::string::npos)
        << properties;
    EXPECT_EQ(commandLine, std::string(LUTEMILL_PROGRAM) + '\0' + song + '\0')
        << "the program by its path, with the song";
    EXPECT_TRUE(quit) << "the program did not end after its window was closed";
}

}  // namespace
