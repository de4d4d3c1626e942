// The program as a user sees it at each skin width: the real Lutemill started on the display with
// only that width's panels beside it (so it picks them), its main window kept as a screenshot,
// then each page of the riff screen, chosen by clicking its button on the riff recorder. The
// screenshots are PNG files in the build folder (screens/screenshots/), for a person to look at;
// the test checks that the window takes the skin's width and that every page button changes what
// the window shows.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "platform/tests/support/RequireService.h"
#include "ui/framework/DPanelResource.h"
#include "ui/framework/tests/DisplayTools.h"

extern char** environ;

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using testing::Shell;
using testing::XwdCapture;

const std::string kBuilt = std::string(LM_BINARY_DIR) + "/app/resources/";

std::string ScreenshotFolder() {
    const std::string folder = std::string(LM_BINARY_DIR) + "/screens/screenshots/";
    std::filesystem::create_directories(folder);
    return folder;
}

bool WritePng(const XwdCapture& capture, const std::string& path) {
    juce::Image image(juce::Image::RGB, capture.width, capture.height, false);
    for (int y = 0; y < capture.height; ++y)
        for (int x = 0; x < capture.width; ++x) {
            const DColor c = capture.pixels[size_t(y * capture.width + x)];
            image.setPixelAt(x, y, juce::Colour(c.red, c.green, c.blue));
        }
    juce::File file(path);
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

// The program started with one skin width beside it, in a scratch home.
class ProgramAtWidth {
public:
    explicit ProgramAtWidth(int width) : mWidth(width) {
        mRoot = std::string(LM_BINARY_DIR) + "/skin-shots-" + std::to_string(width) + "-" +
                std::to_string(::getpid());
        std::filesystem::remove_all(mRoot);
        const std::filesystem::path resources = mRoot + "/app/resources";
        std::filesystem::create_directories(resources);
        std::filesystem::create_directories(mRoot + "/home");
        std::filesystem::create_directories(mRoot + "/run");
        ::chmod((mRoot + "/run").c_str(), 0700);
        for (const auto& entry : std::filesystem::directory_iterator(kBuilt)) {
            const std::string leaf = entry.path().filename().string();
            const bool otherWidth =
                entry.is_directory() && std::isdigit(leaf[0]) && leaf != std::to_string(width);
            if (!otherWidth) std::filesystem::create_symlink(entry.path(), resources / leaf);
        }
        std::filesystem::create_symlink(std::string(LM_BINARY_DIR) + "/app/lutemill-vstscan",
                                        mRoot + "/app/lutemill-vstscan");
    }
    ~ProgramAtWidth() {
        Stop();
        std::filesystem::remove_all(mRoot);
    }
    bool Start() {
        std::vector<std::string> settings;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            for (const char* dropped :
                 {"HOME=", "XDG_RUNTIME_DIR=", "LM_HEADLESS=", "LM_QUIT_WHEN_READY=",
                  "LM_APPLICATION_PATH=", "LM_ASIO_JACK_SERVERS=", "XDG_CONFIG_HOME="})
                if (entry.rfind(dropped, 0) == 0) goto skip;
            settings.push_back(entry);
        skip:;
        }
        settings.push_back("HOME=" + mRoot + "/home");
        settings.push_back("XDG_RUNTIME_DIR=" + mRoot + "/run");
        settings.push_back("LM_APPLICATION_PATH=" + mRoot + "/app/");
        settings.push_back("LM_ASIO_JACK_SERVERS=");
        std::vector<char*> env, argv{const_cast<char*>(LUTEMILL_PROGRAM), nullptr};
        for (std::string& entry : settings) env.push_back(entry.data());
        env.push_back(nullptr);
        if (::posix_spawn(&mPid, LUTEMILL_PROGRAM, nullptr, nullptr, argv.data(), env.data()) != 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            mWindow = Shell("xdotool search --onlyvisible --pid " + std::to_string(mPid) +
                            " --name '^Lutemill' 2>/dev/null | head -n 1");
            while (!mWindow.empty() && std::isspace(static_cast<unsigned char>(mWindow.back())))
                mWindow.pop_back();
            if (!mWindow.empty() && Width() == mWidth) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    int Width() const {
        const std::string info = Shell("xwininfo -id " + mWindow + " 2>/dev/null");
        const size_t at = info.find("  Width: ");
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 9);
    }
    // The window once it has stopped changing: two readable dumps a moment apart alike (a dump
    // taken while the window changes size can come out unreadable, and is taken again).
    XwdCapture Settled() {
        XwdCapture last, now;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(300ms);
            const std::string dump = Shell("xwd -silent -id " + mWindow);
            if (!now.Read(dump)) continue;
            if (now.width == last.width && now.height == last.height && now.pixels == last.pixels)
                break;
            last = now;
        }
        return last.width > 0 ? last : now;
    }
    void Click(int x, int y) {
        std::system(("xdotool mousemove --window " + mWindow + " " + std::to_string(x) + " " +
                     std::to_string(y) + " click 1 >/dev/null 2>&1")
                        .c_str());
    }
    void Stop() {
        if (mPid <= 0) return;
        std::system(("wmctrl -i -c " + mWindow + " >/dev/null 2>&1").c_str());
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (::waitpid(mPid, &status, WNOHANG) != mPid) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(mPid, SIGKILL);
                ::waitpid(mPid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        mPid = 0;
    }

private:
    int mWidth;
    std::string mRoot, mWindow;

    pid_t mPid = 0;
};

// The pixel height of a panel of a skin and the centre of one of its controls.
int PanelHeight(const std::string& zip) {
    int64_t height = 0;
    LoadPanelZip(zip)->BackdropDescription()->FindInt64("boundsheight", height);
    return int(height);
}

std::pair<int, int> ControlCentre(const std::string& zip, const char* name) {
    const DPanelResourcePtr panel = LoadPanelZip(zip);
    for (int32_t i = 0; i < panel->ControlCount(); ++i) {
        const DMessagePtr d = panel->ControlDescription(i);
        DString found;
        d->FindString("Name", found);
        if (found != name) continue;
        int64_t l = 0, t = 0, w = 0, h = 0;
        d->FindInt64("boundsleft", l);
        d->FindInt64("boundstop", t);
        d->FindInt64("boundswidth", w);
        d->FindInt64("boundsheight", h);
        return {int(l + w / 2), int(t + h / 2)};
    }
    return {-1, -1};
}

class SkinScreenshots : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
        for (const char* tool : {"xdotool", "xwininfo", "xwd", "wmctrl"})
            LM_REQUIRE_SERVICE(testing::HaveTool(tool), tool);
    }
};

TEST_P(SkinScreenshots, TheMainWindowAndEveryRiffScreenPageAtTheSkinsWidth) {
    const int width = GetParam();
    const std::string skin = kBuilt + std::to_string(width) + "/";
    ProgramAtWidth program(width);
    ASSERT_TRUE(program.Start()) << "no program window " << width << " pixels wide";
    const XwdCapture main = program.Settled();
    // The dump leaves out the window's last column on some servers.
    ASSERT_NEAR(main.width, width, 1);
    const std::string folder = ScreenshotFolder();
    EXPECT_TRUE(WritePng(main, folder + "main-" + std::to_string(width) + ".png"));

    // The riff recorder stands under the song and riff list panels.
    const int recorderTop = PanelHeight(skin + "song.zip") + PanelHeight(skin + "riff_list.zip");
    XwdCapture previous = main;
    for (const char* page :
         {"BackupsSelect", "RiffEffectsSelect", "JamtetherSelect", "HelpSelect", "LayerSelect"}) {
        SCOPED_TRACE(page);
        const auto [x, y] = ControlCentre(skin + "riff_recorder.zip", page);
        ASSERT_GE(x, 0);
        program.Click(x, recorderTop + y);
        const XwdCapture shown = program.Settled();
        EXPECT_NE(shown.pixels, previous.pixels) << "the page button changed nothing";
        EXPECT_TRUE(
            WritePng(shown, folder + "riffscreen-" + std::to_string(width) + "-" + page + ".png"));
        previous = shown;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, SkinScreenshots, ::testing::Values(800, 1024, 1280));

}  // namespace
}  // namespace quillfen
