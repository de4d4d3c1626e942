// The real windows behind the program's questions, answered as a user would with xdotool on the
// test display, and the waits around them: a dialog raised from a window thread or from the
// message thread (the application's, in the program) never stalls the other threads' posts.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/DAppUser.h"
#include "core/DLooper.h"
#include "core/DMessage.h"
#include "ui/dialogs/DAirsongDialog.h"
#include "ui/dialogs/DAudioSetupDialog.h"
#include "ui/dialogs/DModalRun.h"
#include "ui/dialogs/DWindowUser.h"
#include "ui/framework/DWindow.h"
#include "ui/framework/DWindowSystem.h"
#include "ui/framework/tests/DisplayTools.h"
#include "platform/tests/support/RequireService.h"

using namespace quillfen;
using namespace quillfen::testing;
using namespace std::chrono_literals;

extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

// Message codes of the test's own windows and looper.
constexpr int32_t kAsk = 0x7401, kPing = 0x7402, kFailure = 0x7403, kRetitle = 0x7404;

struct MessageThreadStopper {
    ~MessageThreadStopper() { DWindowSystem::StopMessageThread(); }
};

#define REQUIRE_DISPLAY()                                                               \
    LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");      \
    LM_REQUIRE_SERVICE(HaveTool("xdotool"), "xdotool");                                 \
    LM_REQUIRE_SERVICE(DWindowSystem::StartMessageThread(), "an X display that opens"); \
    MessageThreadStopper stopper

// The id of the visible window with this exact title, waiting up to 5 s for it to map.
std::string FindWindow(const std::string& title) {
    // xdotool's own wait ends early when a window it looks at goes away meanwhile (a box just
    // answered): it is asked again until the 5 s have passed.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::string out;
    do {
        out = Shell("timeout 5 xdotool search --sync --onlyvisible --name '^" + title +
                    "$' 2>/dev/null | head -1");
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    } while (out.empty() && std::chrono::steady_clock::now() < deadline);
    return out;
}

// Gives the window the keyboard and types into it.
void Keys(const std::string& window, const std::string& keys) {
    Shell("xdotool windowactivate --sync " + window +
          " >/dev/null 2>&1; xdotool windowfocus --sync " + window +
          " >/dev/null 2>&1; xdotool key --delay 30 " + keys);
}

// Declared after a pending answer: a test that stops early closes the dialogs, so the answer's
// thread ends and the test program does not hang on it.
struct CloseDialogsOnExit {
    ~CloseDialogsOnExit() { DWindowSystem::PostToMessageThread(&DModalRun::CancelAll); }
};

template <typename T>
bool Ready(std::future<T>& answer, std::chrono::milliseconds within) {
    return answer.wait_for(within) == std::future_status::ready;
}

}  // namespace

TEST(RealDialogs, AMessageBoxATemplateDialogAndAFileChooserAnsweredByKeys) {
    REQUIRE_DISPLAY();
    DRecordingUser standIn;
    DWindowUser user(standIn, nullptr);

    // The save question from a thread other than the message thread: Return is Yes, Escape
    // closes the box, which answers Cancel.
    for (const auto& [key, expected] :
         {std::pair{"Return", kAnswerYes}, {"Escape", kAnswerCancel}}) {
        SCOPED_TRACE(key);
        auto answer =
            std::async(std::launch::async, [&] { return AskSaveChanges(user, "Song 7"); });
        CloseDialogsOnExit closer;
        const std::string box = FindWindow("Save Changes\\?");
        ASSERT_FALSE(box.empty());
        // A busy display may drop a key that arrives while the box takes the focus: it is
        // pressed again until the answer comes.
        bool ready = false;
        for (int attempt = 0; attempt < 8 && !ready; ++attempt) {
            Keys(box, key);
            ready = Ready(answer, attempt == 0 ? 5s : 2s);
        }
        ASSERT_TRUE(ready);
        EXPECT_EQ(answer.get(), expected == kAnswerYes ? kSaveChangesSave : kSaveChangesCancel);
    }

    // The delete question as its template dialog: Return presses the default button, "Keep".
    {
        auto answer = std::async(std::launch::async, [&] {
            return user.Ask(kDialogMonitoring, "DeleteLayer", "Sure?");
        });
        CloseDialogsOnExit closer;
        const std::string dialog = FindWindow("DeleteLayer");
        ASSERT_FALSE(dialog.empty());
        bool ready = false;
        for (int attempt = 0; attempt < 8 && !ready; ++attempt) {
            Keys(dialog, "Return");
            ready = Ready(answer, attempt == 0 ? 5s : 2s);
        }
        ASSERT_TRUE(ready);
        EXPECT_EQ(answer.get(), kAnswerNo);
    }

    // The open chooser (JUCE's own): the whole path typed into its file name box, then Return,
    // which opens that file (not only its folder).
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lm-chooser-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "songs");
    const std::filesystem::path song = folder / "songs" / "take one.lms";
    std::ofstream(song) << "song";
    {
        auto answer = std::async(std::launch::async, [&] {
            return AskOpenFilePath(user, "Open Song", folder.string(), "*.lms", "Lutemill Song");
        });
        CloseDialogsOnExit closer;
        const std::string chooser = FindWindow("Open Song");
        ASSERT_FALSE(chooser.empty());
        // Typed again, whole, if a busy display lost a key or the chooser was still opening.
        bool ready = false;
        for (int attempt = 0; attempt < 6 && !ready; ++attempt) {
            TypeIntoFileName(chooser, song.string());
            Keys(chooser, "Return");
            ready = Ready(answer, attempt == 0 ? 5s : 3s);
        }
        ASSERT_TRUE(ready);
        EXPECT_EQ(answer.get(), song.string());
    }
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(standIn.Asked().empty());
}

// The save chooser as a new user meets it: the window manager activates it and a name typed at
// once, without a click, lands in its file name box; Return saves under that name.
TEST(RealDialogs, TheSaveChooserTakesANameTypedAtOnce) {
    REQUIRE_DISPLAY();
    DRecordingUser standIn;
    DWindowUser user(standIn, nullptr);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lm-save-chooser-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        auto answer = std::async(std::launch::async, [&] {
            return AskSaveFilePath(user, "Save Song", folder.string(), "*.lms", "Lutemill Song");
        });
        CloseDialogsOnExit closer;
        const std::string chooser = FindWindow("Save Song");
        ASSERT_FALSE(chooser.empty());
        Shell("xdotool windowactivate --sync " + chooser +
              " >/dev/null 2>&1; xdotool type --delay 20 firstsong; xdotool key Return");
        ASSERT_TRUE(Ready(answer, 10s)) << "the name went nowhere";
        EXPECT_EQ(std::filesystem::path(answer.get()).filename().string(), "firstsong.lms");
    }
    std::filesystem::remove_all(folder);
}

// A window whose thread raises a question while the application posts to it and the audio
// graph's failure makes the application ask one of its own: neither post waits, both dialogs
// show, and once they are answered the window handles every post.
TEST(RealDialogs, ADialogOnAWindowThreadWhileTheApplicationPostsAndAsks) {
    REQUIRE_DISPLAY();
    DRecordingUser standIn;
    DWindowUser user(standIn, nullptr);
    const auto start = std::chrono::steady_clock::now();

    struct AskingWindow : DWindow {
        AskingWindow(DAppUser& u) : DWindow("asking", {40, 40, 200, 120}), user(u) {}
        ~AskingWindow() override {
            Quit(true);
            WaitForThread(INT64_MAX);
        }
        void Handle(DMessagePtr message) override {
            if (message->What() == kAsk) {
                answer.store(user.Ask(kDialogYesNo, "Window Question", "From the window"));
                return;
            }
            if (message->What() == kPing) {
                pings.fetch_add(1);
                return;
            }
            DWindow::Handle(message);
        }
        DAppUser& user;
        std::atomic<int> answer{-1};
        std::atomic<int> pings{0};
    };
    struct Application : DLooper {
        Application(DAppUser& u) : DLooper("application"), user(u) {}
        ~Application() override {
            Quit(true);
            WaitForThread(INT64_MAX);
        }
        void Handle(DMessagePtr message) override {
            if (message->What() == kFailure)
                answer.store(user.Ask(kDialogInformation, "Driver Error", "The driver stopped."));
        }
        DAppUser& user;
        std::atomic<int> answer{-1};
    };

    AskingWindow window(user);
    window.Start();
    Application application(user);
    application.Run();
    CloseDialogsOnExit closer;
    window.PostMessage(&window, kAsk);
    ASSERT_FALSE(FindWindow("Window Question").empty());
    for (int i = 0; i < 50; ++i) window.PostMessage(&window, kPing);
    // The graph reports its failure from a thread of its own.
    std::thread([&] { application.PostMessage(&application, kFailure); }).join();
    ASSERT_FALSE(FindWindow("Driver Error").empty());
    EXPECT_EQ(window.pings.load(), 0);  // the window waits in its dialog

    DWindowSystem::PostToMessageThread(&DModalRun::CancelAll);
    const auto deadline = start + 5s;
    while ((window.pings.load() < 50 || application.answer.load() < 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(window.answer.load(), kAnswerNo);  // closed: the safe answer
    EXPECT_EQ(application.answer.load(), kAnswerOk);
    EXPECT_EQ(window.pings.load(), 50);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A question raised on the message thread (where the program's application thread runs) keeps
// serving the message thread's work: a window thread setting its title meanwhile goes through.
TEST(RealDialogs, ADialogOnTheMessageThreadWhileAWindowSetsItsTitle) {
    REQUIRE_DISPLAY();
    DRecordingUser standIn;
    DWindowUser user(standIn, nullptr);
    const auto start = std::chrono::steady_clock::now();

    struct TitledWindow : DWindow {
        TitledWindow() : DWindow("titled", {60, 60, 200, 120}) {}
        ~TitledWindow() override {
            Quit(true);
            WaitForThread(INT64_MAX);
        }
        void Handle(DMessagePtr message) override {
            if (message->What() == kRetitle) {
                SetTitle("New Title");
                return;
            }
            DWindow::Handle(message);
        }
    };
    std::promise<int> asked;
    auto answer = asked.get_future();
    CloseDialogsOnExit closer;
    DWindowSystem::PostToMessageThread([&] {
        asked.set_value(user.Ask(kDialogYesNoCancel, "Application Question", "From the app"));
    });
    ASSERT_FALSE(FindWindow("Application Question").empty());
    // The window opens (a call it makes on the message thread and waits for) and retitles
    // itself while the question is up.
    TitledWindow window;
    window.Start();
    window.PostMessage(&window, kRetitle);
    EXPECT_FALSE(FindWindow("New Title").empty());
    EXPECT_FALSE(Ready(answer, 0ms));  // the question is still up
    DWindowSystem::PostToMessageThread(&DModalRun::CancelAll);
    ASSERT_TRUE(Ready(answer, 5s));
    EXPECT_EQ(answer.get(), kAnswerCancel);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The audio set-up dialog as a window: its lists and texts come from the driver list, and Return
// presses OK.
TEST(RealDialogs, TheAudioSetupWindowShowsItsListsAndEndsWithReturn) {
    REQUIRE_DISPLAY();
    struct OneDriver : DAudioSetupSource {
        DStringList DeviceNames() override { return {"JACK (lutemill)"}; }
        int DeviceIndex() override { return 0; }
        DStringList OutputChannelNames() override { return {"out 1 / out 2"}; }
        int OutputChannel() override { return 0; }
        int InputLatency() override { return 256; }
        int OutputLatency() override { return 288; }
        float SampleRate() override { return 44100.0f; }
        void ListDrivers() override {}
        void SetOutputChannel(int) override {}
    } driver;
    DWindowDialogRunner runner;
    auto answer = std::async(std::launch::async, [&] {
        return DAudioSetupDialog(nullptr, false, true).Show(runner, driver);
    });
    CloseDialogsOnExit closer;
    const std::string dialog = FindWindow("Audio Setup");
    ASSERT_FALSE(dialog.empty());
    if (const char* shot = std::getenv("LM_DIALOG_SCREENSHOT"))
        Shell("xwd -silent -id " + dialog + " > " + shot);
    Keys(dialog, "Return");
    ASSERT_TRUE(Ready(answer, 5s));
    EXPECT_EQ(answer.get(), kResultOk);
}

// The mix-down question as its window: a click on "Mix to Riff", then Return presses "Mix".
TEST(RealDialogs, TheMixDownWindowTakesAFormatByClickAndReturn) {
    REQUIRE_DISPLAY();
    DRecordingUser standIn;
    DWindowUser user(standIn, nullptr);
    int format = 0;
    auto answer = std::async(std::launch::async, [&] { return user.AskMixDown(format); });
    CloseDialogsOnExit closer;
    const std::string dialog = FindWindow("Mix");
    ASSERT_FALSE(dialog.empty());

    // The formats exclude each other and look it: the first one's mark (left of its text, in the
    // row below the heading) is round, where a check box's is a square with rounded corners. The
    // mark's top row of ink spans a small part of its width on a circle, most of it on a square.
    {
        const std::string folder = std::string(LM_BINARY_DIR) + "/test-artefacts";
        std::filesystem::create_directories(folder);
        const std::string shot = folder + "/MixDialog.xwd";
        XwdCapture capture;
        int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
        std::vector<int> inkInRow;
        const auto ink = [&](int x, int y) {
            const DColor& p = capture.pixels[size_t(y) * size_t(capture.width) + size_t(x)];
            const DColor& b = capture.pixels[size_t(50) * size_t(capture.width) + 2];
            return std::abs(p.red - b.red) + std::abs(p.green - b.green) +
                       std::abs(p.blue - b.blue) >
                   40;
        };
        const bool painted = [&] {
            for (int attempt = 0; attempt < 50; ++attempt) {
                Shell("xwd -silent -id " + dialog + " > '" + shot + "' 2>/dev/null");
                if (capture.Read(Shell("cat '" + shot + "'")) && capture.height > 70 &&
                    capture.width > 40) {
                    left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
                    for (int y = 43; y < 67; ++y)
                        for (int x = 12; x < 36; ++x)
                            if (ink(x, y)) {
                                left = std::min(left, x), right = std::max(right, x);
                                top = std::min(top, y), bottom = std::max(bottom, y);
                            }
                    if (right - left >= 8 && bottom - top >= 8) return true;
                }
                std::this_thread::sleep_for(100ms);
            }
            return false;
        }();
        ASSERT_TRUE(painted) << "no mark left of the first format (" << shot << ")";
        int topRow = 0;
        for (int x = left; x <= right; ++x) topRow += ink(x, top) ? 1 : 0;
        EXPECT_LT(double(topRow), 0.45 * double(right - left + 1))
            << "the format's mark is a square, as a check box's (" << shot << ")";
    }

    // The fifth format's box: the "Options" heading, then one row of 30 pixels per format.
    bool ready = false;
    for (int attempt = 0; attempt < 6 && !ready; ++attempt) {
        Shell("xdotool windowactivate --sync " + dialog + " >/dev/null 2>&1; xdotool mousemove " +
              "--window " + dialog + " 40 175 click 1");
        if (const char* shot = std::getenv("LM_DIALOG_SCREENSHOT"); shot && attempt == 0)
            Shell("xwd -silent -id " + dialog + " > " + shot);
        Keys(dialog, "Return");
        ready = Ready(answer, attempt == 0 ? 5s : 2s);
    }
    ASSERT_TRUE(ready);
    EXPECT_EQ(answer.get(), kAnswerOk);
    EXPECT_EQ(format, 5);
    EXPECT_TRUE(standIn.Asked().empty());
}

// The mobile recorder's song list as its window: the first song chosen, Return imports it;
// Escape closes the window as Cancel.
TEST(RealDialogs, TheDeviceSongWindowImportsTheChosenSongOrCancels) {
    REQUIRE_DISPLAY();
    DRecordingUser standIn;
    DWindowUser user(standIn, nullptr);
    for (const char* key : {"Return", "Escape"}) {
        SCOPED_TRACE(key);
        int chosen = -1;
        auto answer = std::async(std::launch::async, [&] {
            return user.ChooseDeviceSong({"Demo", "Chorus idea"}, chosen);
        });
        CloseDialogsOnExit closer;
        const std::string dialog = FindWindow("Pocketdeck Import");
        ASSERT_FALSE(dialog.empty());
        bool ready = false;
        for (int attempt = 0; attempt < 6 && !ready; ++attempt) {
            Keys(dialog, key);
            ready = Ready(answer, attempt == 0 ? 5s : 2s);
        }
        ASSERT_TRUE(ready);
        EXPECT_EQ(answer.get(), std::string(key) == "Return" ? kAnswerOk : kAnswerCancel);
        EXPECT_EQ(chosen, 0);
    }
    EXPECT_TRUE(standIn.Asked().empty());
}

// The broadcast dialog as its window: the song's details in their fields, the password empty and
// "Airsong" disabled; Escape closes it as Cancel. Run again, a password typed and the rights
// certified enable "Airsong", and a click on it confirms (the fields sit one under the other:
// the password's last, the certificate above the user name).
TEST(RealDialogs, TheBroadcastWindowConfirmsOnlyOnceThePasswordAndCertificateAreGiven) {
    REQUIRE_DISPLAY();
    auto information = DMessage::Make();
    information->AddString("User", "ann");
    information->AddString("title", "Night Train");
    information->AddString("license_name_0", "All rights reserved");
    information->AddString("destination_0", "Main station");
    DAirsongDialog dialog(information);
    DWindowDialogRunner runner;
    {
        auto answer = std::async(std::launch::async, [&] { return dialog.Go(runner); });
        CloseDialogsOnExit closer;
        const std::string window = FindWindow("Airsong");
        ASSERT_FALSE(window.empty());
        if (const char* shot = std::getenv("LM_DIALOG_SCREENSHOT"))
            Shell("xwd -silent -id " + window + " > " + shot);
        bool ready = false;
        for (int attempt = 0; attempt < 6 && !ready; ++attempt) {
            Keys(window, "Escape");
            ready = Ready(answer, attempt == 0 ? 5s : 2s);
        }
        ASSERT_TRUE(ready);
        EXPECT_EQ(answer.get(), kResultCancel);
    }
    EXPECT_EQ(dialog.Title(), "Night Train");
    EXPECT_EQ(dialog.TakePassword(), "");

    auto answer = std::async(std::launch::async, [&] { return dialog.Go(runner); });
    CloseDialogsOnExit closer;
    const std::string window = FindWindow("Airsong");
    ASSERT_FALSE(window.empty());
    const std::string geometry = Shell("xdotool getwindowgeometry --shell " + window);
    auto field = [&](const char* name) {
        const size_t at = geometry.find(name);
        return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + std::strlen(name));
    };
    const int height = field("HEIGHT=");
    const std::string click = "xdotool windowactivate --sync " + window +
                              " >/dev/null 2>&1; xdotool mousemove --window " + window + " ";
    // The password field, 90 pixels above the bottom; the certificate's box, 212 above it.
    Shell(click + "300 " + std::to_string(height - 90) +
          " click 1; xdotool type --delay 20 'hunter22'");
    Shell(click + "24 " + std::to_string(height - 212) + " click 1");
    ASSERT_FALSE(Ready(answer, 200ms)) << "typing and ticking end nothing";
    // "Airsong", beside "Cancel" in the button row.
    Shell(click + "660 " + std::to_string(height - 53) + " click 1");
    ASSERT_TRUE(Ready(answer, 5s));
    EXPECT_EQ(answer.get(), kResultOk);
    EXPECT_TRUE(dialog.Certified());
    EXPECT_EQ(dialog.TakePassword(), "hunter22");
}

// The program is under the GPL, so JUCE is built without its badge: not even the first window of
// a run, which is the one JUCE would badge, carries it. Looked for in the window's components
// and on the screen, where the badge's round logo is drawn in its own green.
TEST(RealDialogs, TheFirstDialogOfARunCarriesNoSplashBadge) {
    REQUIRE_DISPLAY();
    DRecordingUser standIn;
    DWindowUser user(standIn, nullptr);
    auto answer = std::async(std::launch::async, [&] {
        return user.Ask(kDialogMonitoring, "Badge Check", "Nothing lies over the buttons.");
    });
    CloseDialogsOnExit closer;
    const std::string dialog = FindWindow("Badge Check");
    ASSERT_FALSE(dialog.empty());

    int badges = -1;
    ASSERT_TRUE(DWindowSystem::CallOnMessageThread([&] {
        badges = 0;
        std::function<void(juce::Component&)> walk = [&](juce::Component& c) {
            if (dynamic_cast<juce::JUCESplashScreen*>(&c)) ++badges;
            for (juce::Component* child : c.getChildren()) walk(*child);
        };
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            walk(*juce::Desktop::getInstance().getComponent(i));
    }));
    EXPECT_EQ(badges, 0);

    // The badge stays for two seconds from its first paint: the window is looked at while it
    // would still be there.
    const std::string folder = std::string(LM_BINARY_DIR) + "/test-artefacts";
    std::filesystem::create_directories(folder);
    const std::string shot = folder + "/FirstDialog.xwd";
    XwdCapture capture;
    ASSERT_TRUE(Shell("xwd -silent -id " + dialog + " > '" + shot + "' 2>/dev/null; echo $?") ==
                "0\n");
    ASSERT_TRUE(capture.Read(Shell("cat '" + shot + "'")));
    size_t green = 0;
    for (const DColor& p : capture.pixels)
        if (std::abs(p.red - 141) + std::abs(p.green - 198) + std::abs(p.blue - 63) < 24) ++green;
    EXPECT_EQ(green, 0u) << "the badge's logo is drawn (" << shot << ")";

    bool ready = false;
    for (int attempt = 0; attempt < 8 && !ready; ++attempt) {
        Keys(dialog, "Return");
        ready = Ready(answer, attempt == 0 ? 5s : 2s);
    }
    EXPECT_TRUE(ready);
}
