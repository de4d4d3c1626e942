// The first-run tutorial on a display, its bubbles real JUCE components on the message thread:
// the bubbles' sizes and buttons, the order of the steps and what ends each, Back and Exit, the
// language box, the "ShowTutorialOnLaunch" check box, and the ASIO notice's pictures from a
// loopback server, and from one that never answers.

#include <gtest/gtest.h>

#include <set>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/DPreferences.h"
#include "core/tests/LoopbackHttpServer.h"
#include "net/DWebLinks.h"
#include "platform/PlatformHttp.h"
#include "platform/tests/support/RequireService.h"
#include "ui/controls/tests/ControlsTestSupport.h"
#include "ui/framework/DWindowSystem.h"
#include "screens/DLarkspurMainView.h"
#include "screens/DLarkspurWalkThrough.h"

using namespace quillfen;
using namespace quillfen::testing;

extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

using namespace std::chrono_literals;

// The application's place: records what the tutorial posts to it.
class WalkThroughApp : public DLooper {
public:
    WalkThroughApp() : DLooper("app") {}
    void Handle(DMessagePtr message) override {
        DString command;
        if (message->FindString("CommandValue", command)) commands.push_back(command);
    }
    std::vector<DString> commands;
};

// Runs on JUCE's message thread, where the tutorial lives, and waits for it.
void OnMessageThread(const std::function<void()>& f) {
    ASSERT_TRUE(DWindowSystem::CallOnMessageThread(f));
}

bool WaitOnMessageThread(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit;;) {
        bool ok = false;
        DWindowSystem::CallOnMessageThread([&] { ok = done(); });
        if (ok) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
}

class WalkThroughTest : public ::testing::Test {
protected:
    // Short HTTP time-outs for the whole program, set before any picture is fetched: the
    // process's picture looper may still be waiting on a silent server when a test ends.
    static void SetUpTestSuite() {
        platform::DefaultHttpLimits().transferTimeoutMs = 1000;
        platform::DefaultHttpLimits().lowSpeedSeconds = 1;
    }
    void SetUp() override {
        LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
        LM_REQUIRE_SERVICE(DWindowSystem::StartMessageThread(), "an X display that opens");
        started = true;
        folder = std::string(LM_BINARY_DIR) + "/walkthrough-test-" + std::to_string(::getpid());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder + "/resources");
        ::setenv("HOME", folder.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        DPreferences::Create("Quillfen", "WalkThroughTest");
        std::filesystem::copy_file(
            std::string(LM_BINARY_DIR) + "/app/resources/english.walkthrough.txt",
            folder + "/resources/english.walkthrough.txt");
        // Another language, with a byte-order mark, that translates only two keys.
        std::ofstream(folder + "/resources/deutsch.walkthrough.txt", std::ios::binary)
            << "\xEF\xBB\xBFlanguage: Deutsch\n\"Welcome\" = \"Willkommen\"\n"
            << "\"Language\" = \"Sprache\"\n";
        app.AddChild(&lb);
        lb.AddChild(&monitorLayer);
        monitorLayer.AddChild(&fxedit);
        app.AddChild(&inputMonitor);
        fxedit.SetChoices({"on", "off"});
        inputMonitor.SetChoices({"on", "off"});
        app.AddChild(&window);
        window.SetScale({10, 10});
        window.Open();
        window.AddView(new DLarkspurMainView(SkinFolder(1024)));
    }
    void TearDown() override {
        if (!started) return;
        OnMessageThread([&] {
            if (tutorial) {
                app.RemoveChild(tutorial);
                delete tutorial;
            }
            juce::LocalisedStrings::setCurrentMappings(nullptr);
        });
        app.RemoveChild(&window);
        monitorLayer.RemoveChild(&fxedit);
        lb.RemoveChild(&monitorLayer);
        app.RemoveChild(&lb);
        app.RemoveChild(&inputMonitor);
        ClearDeveloperConfigOverride();
        DWindowSystem::StopMessageThread();
        std::filesystem::remove_all(folder);
    }
    // Makes and loads the tutorial on the message thread.
    void Start(bool needsAsio, bool noticeOnly = false) {
        OnMessageThread([&] {
            tutorial = new DLarkspurWalkThrough(needsAsio, &window, folder + "/resources/");
            tutorial->openUrl = [this](const DString& url) {
                opened.push_back(url);
                return true;
            };
            app.AddChild(tutorial);
            tutorial->Load(noticeOnly);
        });
    }
    DString StepName() const {
        const auto& steps = tutorial->Steps();
        const int32_t n = tutorial->CurrentStep();
        return n >= 0 && size_t(n) < steps.size() ? steps[size_t(n)].name : DString("(past)");
    }
    static bool Added(juce::Component& c) { return c.getParentComponent() != nullptr; }
    void Click(juce::Button& button) {
        OnMessageThread([&] { button.triggerClick(); });
        // triggerClick posts the click to the message thread: wait for it to be handled.
        OnMessageThread([] {});
    }

    bool started = false;
    std::string folder;
    WalkThroughApp app;
    DNode lb{"lb"};
    DNode monitorLayer{"mlyr"};
    StringSpy fxedit{"fxedit", "off"};
    StringSpy inputMonitor{"inputmonitor", "on"};
    DWindow window{"Lutemill", {0, 0, 1200, 1000}};
    DLarkspurWalkThrough* tutorial = nullptr;
    std::vector<DString> opened;
};

TEST_F(WalkThroughTest, TheStepsRunInOrderAndTheFirstBubbleOffersLanguageAndLaunch) {
    Start(false);
    OnMessageThread([&] {
        std::vector<DString> names;
        for (const auto& step : tutorial->Steps()) names.push_back(step.name);
        const std::vector<DString> expected{
            "Welcome",    "Play",        "Backups", "Intensity",   "Part",    "Session",
            "Drumscreen", "Tempo",       "Length",  "Layers",      "Stop",    "Input",
            "Hardware",   "EffectsShow", "Amp",     "EffectsHide", "Record",  "StopRecord",
            "Name",       "Duplicate",   "Create",  "Switch",      "Drag",    "PlaySong",
            "MasterGain", "SongLayers",  "Save",    "Mix",         "Airsong", "Finished"};
        EXPECT_EQ(names, expected);
        EXPECT_EQ(tutorial->Steps()[1].viewPath,
                  ".app.Lutemill.winvu.larkspurmainview.riffrecorder.Play");

        DJuceBubbleMessageComponent* bubble = tutorial->Bubble();
        ASSERT_NE(bubble, nullptr);
        EXPECT_TRUE(bubble->isVisible()) << "the first bubble shows at once";
        EXPECT_FALSE(Added(bubble->backButton)) << "no Back on the first step";
        EXPECT_TRUE(Added(bubble->continueButton));
        EXPECT_FALSE(Added(bubble->audioSetupButton));
        EXPECT_TRUE(Added(bubble->exitButton));
        ASSERT_TRUE(Added(bubble->languageBox));
        EXPECT_TRUE(Added(bubble->launchBox));
        EXPECT_TRUE(bubble->launchBox.getToggleState()) << "ticked while the preference is missing";
        EXPECT_EQ(bubble->languageBox.getNumItems(), 2);
        EXPECT_EQ(bubble->languageBox.getItemText(0), "deutsch");
        EXPECT_EQ(bubble->languageBox.getItemText(1), "english");
        EXPECT_EQ(bubble->languageBox.getTextWhenNothingSelected(), "Language");
        EXPECT_EQ(tutorial->Steps()[0].text.substring(0, 20), "Welcome to Lutemill!");

        // Content: the text's width or 256, then 32, the language box (60), the check box (30),
        // the bottom row; the component adds the arrow's length on each side.
        int width = 0, height = 0;
        bubble->getContentSize(width, height);
        EXPECT_GE(width, 256);
        EXPECT_EQ(bubble->getWidth(), width + 2 * DJuceBubbleMessageComponent::kContentInset);
        EXPECT_EQ(bubble->exitButton.getBounds(),
                  juce::Rectangle<int>(width - 48, height - 24, 40, 20) + juce::Point<int>(10, 10))
            << "the bottom row inside the content, 4 above its bottom";
        EXPECT_EQ(bubble->languageBox.getWidth(), 200);
    });

    // Continue: the next step waits a second while this one fades out over that second.
    Click(tutorial->Bubble()->continueButton);
    OnMessageThread([&] {
        EXPECT_EQ(tutorial->CurrentStep(), 1);
        EXPECT_EQ(tutorial->PreviousStep(), 0);
        DJuceBubbleMessageComponent* bubble = tutorial->Bubble();
        ASSERT_NE(bubble, nullptr);
        EXPECT_TRUE(bubble->IsShowPending());
        EXPECT_FALSE(bubble->isVisible());
        EXPECT_TRUE(Added(bubble->backButton));
        EXPECT_TRUE(Added(bubble->audioSetupButton)) << "the Play step offers Audio Setup";
        EXPECT_FALSE(Added(bubble->languageBox));
    });
    const auto shown = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitOnMessageThread([&] { return tutorial->Bubble()->isVisible(); }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - shown, 800ms) << "shown after its delay";
    Click(tutorial->Bubble()->audioSetupButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], HelpTopicURL(3));
}

TEST_F(WalkThroughTest, UserActionsFinishTheirStepsAndBackAndExitMove) {
    Start(false);
    OnMessageThread([&] {
        tutorial->ShowNext();  // Play
        tutorial->ShowNext();  // Backups
        EXPECT_EQ(StepName(), "Backups");
        tutorial->CommandReceived("newriff", nullptr);
        EXPECT_EQ(StepName(), "Backups") << "another step's command changes nothing";
        // Back twice goes back two steps, each shown at once.
        tutorial->Back();
        EXPECT_EQ(StepName(), "Play");
        EXPECT_TRUE(tutorial->Bubble()->isVisible());
        tutorial->Back();
        EXPECT_EQ(StepName(), "Welcome");
    });
    OnMessageThread([&] {
        // Through to "Stop", which the transport's Stopped event finishes.
        while (StepName() != "Stop") tutorial->ShowNext();
        tutorial->Playing();
        EXPECT_EQ(StepName(), "Stop");
        tutorial->Stopped();
        EXPECT_EQ(StepName(), "Input");
        tutorial->ShowNext();
        EXPECT_EQ(StepName(), "Hardware");
    });
    // Software monitoring finishes "Hardware"; the effect switch finishes "EffectsShow".
    // The application's looper, which the tutorial shares, runs on the message thread: the
    // notices are handled there, as the values are set.
    OnMessageThread([&] {
        inputMonitor.SetValue("off");
        inputMonitor.SetValue("on");
        EXPECT_EQ(StepName(), "EffectsShow");
        fxedit.SetValue("on");
        EXPECT_EQ(StepName(), "Amp");
    });
    // Monitoring through the hardware leaves no amplifier to pick: the step is skipped.
    OnMessageThread([&] {
        inputMonitor.SetValue("off");
        EXPECT_EQ(StepName(), "Record");
    });
    OnMessageThread([&] {
        tutorial->Recording();
        EXPECT_EQ(StepName(), "StopRecord");
        while (StepName() != "Duplicate") tutorial->ShowNext();
        tutorial->CommandReceived("copyriff", nullptr);
        EXPECT_EQ(StepName(), "Create");
    });
    // Exit on a middle step jumps to "Finished"; Exit there ends the tutorial.
    Click(tutorial->Bubble()->exitButton);
    OnMessageThread([&] { EXPECT_EQ(StepName(), "Finished"); });
    Click(tutorial->Bubble()->exitButton);
    OnMessageThread([&] {
        EXPECT_EQ(tutorial->Bubble(), nullptr);
        EXPECT_EQ(tutorial->CurrentStep(), 0);
        EXPECT_EQ(app.commands, std::vector<DString>{"endwalkthrough"});
    });
}

// Controls at the window's edges (the backing page's button on the left, the layer page's on the
// right) get their bubbles inside the window, moved along from where the arrow alone would put
// them; the arrow still points at the control.
TEST_F(WalkThroughTest, EveryBubbleStaysInsideTheWindow) {
    Start(false);
    OnMessageThread([&] {
        const DRect frame = window.Frame();
        std::set<DString> moved;
        for (int n = 0; tutorial->Bubble() && n < 64; ++n) {
            DJuceBubbleMessageComponent* bubble = tutorial->Bubble();
            const juce::Rectangle<int> b = bubble->getBounds();
            EXPECT_GE(b.getX(), 0) << StepName();
            EXPECT_GE(b.getY(), 0) << StepName();
            EXPECT_LE(b.getRight(), int(frame.width)) << StepName();
            EXPECT_LE(b.getBottom(), int(frame.height)) << StepName();
            if (bubble->Look().tipShift != juce::Point<float>()) moved.insert(StepName());
            tutorial->ShowNext();
        }
        EXPECT_TRUE(moved.count("Backups")) << "the backing page's button is at the left edge";
    });
}

TEST_F(WalkThroughTest, TheLanguageBoxTranslatesTheStepInPlaceAndTheCheckBoxIsKept) {
    Start(false);
    OnMessageThread([&] {
        DJuceBubbleMessageComponent* bubble = tutorial->Bubble();
        bubble->launchBox.setToggleState(false, juce::sendNotificationSync);
        bubble->languageBox.setSelectedId(1, juce::sendNotificationSync);
        EXPECT_EQ(tutorial->Language(), "deutsch");
        EXPECT_EQ(tutorial->CurrentStep(), 0) << "the same step, not the next";
        ASSERT_NE(tutorial->Bubble(), nullptr);
        EXPECT_NE(tutorial->Bubble(), bubble);
        EXPECT_EQ(tutorial->Steps()[0].text, "Willkommen");
        EXPECT_EQ(tutorial->Steps()[1].text, "Play") << "a missing key shows the step's name";
        EXPECT_EQ(tutorial->Bubble()->languageBox.getTextWhenNothingSelected(), "Sprache");
        EXPECT_FALSE(tutorial->Bubble()->launchBox.getToggleState()) << "the saved preference";
    });
    int64_t stored = -1;
    DPreferences::Get()->GetMessage()->FindInt64(DLarkspurWalkThrough::kPreference, stored);
    EXPECT_EQ(stored, 0);
}

// A picture server: answers the notice's pictures, or holds every request until the test ends.
class PictureServer {
public:
    explicit PictureServer(bool answers) : mAnswers(answers) {}
    ~PictureServer() {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mReleased = true;
        }
        mWake.notify_all();
    }
    std::string Host() const {
        const std::string url = mServer.URL("");
        return url.substr(std::string("http://").size());
    }

private:
    test::HttpAnswer Answer(const std::string& path) {
        if (!mAnswers) {
            std::unique_lock<std::mutex> guard(mLock);
            mWake.wait(guard, [&] { return mReleased; });
            return {"503 Service Unavailable", ""};
        }
        if (path != "/recording_products/2.png") return {"404 Not Found", ""};
        std::vector<DColor> pixels(300 * 40, DColor{20, 120, 220, 255});
        const std::vector<uint8_t> bmp = MakeBmp(300, 40, pixels);
        return {"200 OK", std::string(bmp.begin(), bmp.end())};
    }
    bool mAnswers;
    std::mutex mLock;
    std::condition_variable mWake;
    bool mReleased = false;
    test::LoopbackHttpServer mServer{[this](const std::string& path) { return Answer(path); }};
};

void PointSiteAt(const std::string& folder, const std::string& host) {
    const std::string config = folder + "/site.nfo";
    std::ofstream(config) << "\"hostname\":\"" << host << "\"\n";
    SetDeveloperConfigOverride(config, true);
}

TEST_F(WalkThroughTest, TheAsioNoticeShowsThePicturesItGetsAndOpensTheirPages) {
    PictureServer server(true);
    PointSiteAt(folder, server.Host());
    Start(true);
    OnMessageThread([&] {
        while (StepName() != "NeedASIO") tutorial->ShowNext();
        ASSERT_EQ(tutorial->Steps().size(), 13u);
        EXPECT_EQ(tutorial->Steps()[11].name, "NeedASIO") << "right after Stop";
        EXPECT_EQ(tutorial->Steps()[12].name, "Finished");
    });
    // Picture 2 arrives; 1 and 3 are missing on the server and stay out.
    ASSERT_TRUE(WaitOnMessageThread(
        [&] { return tutorial->Bubble() && tutorial->Bubble()->Pictures().size() == 1; }, 10s));
    OnMessageThread([&] {
        DJuceBubbleMessageComponent* bubble = tutorial->Bubble();
        juce::DrawableButton& picture = *bubble->Pictures()[0];
        EXPECT_EQ(picture.getWidth(), 300);
        int width = 0, height = 0;
        bubble->getContentSize(width, height);
        EXPECT_EQ(width, 352) << "widened to the picture and 52 more";
        EXPECT_EQ(picture.getX(), 36 + DJuceBubbleMessageComponent::kContentInset);
    });
    Click(*tutorial->Bubble()->Pictures()[0]);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "http://" + server.Host() + "/recording_products/2.php");
}

TEST_F(WalkThroughTest, AServerThatNeverAnswersLeavesThePicturesOutAndHoldsNothingUp) {
    {
        PictureServer server(false);
        PointSiteAt(folder, server.Host());
        Start(true, true);
        const auto before = std::chrono::steady_clock::now();
        OnMessageThread([&] {
            ASSERT_EQ(tutorial->Steps().size(), 1u) << "the notice alone";
            ASSERT_NE(tutorial->Bubble(), nullptr);
            EXPECT_TRUE(tutorial->Bubble()->isVisible()) << "shown without waiting for pictures";
            EXPECT_TRUE(tutorial->Bubble()->Pictures().empty());
            // The tutorial goes while its fetches still wait on the server.
            app.RemoveChild(tutorial);
            delete tutorial;
            tutorial = nullptr;
        });
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    }
}

}  // namespace
