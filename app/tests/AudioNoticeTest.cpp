// Without an audio device the program runs on the silent driver; the application then asks for
// the notice that leads the user to the audio set-up, once its start-up has finished, with its
// text. The set-up lists the drivers in that state; a device chosen there that plays lets the
// notice go, one that cannot be opened either brings it back. A user who asked for silence is
// not told again.

#include <gtest/gtest.h>

#include "app/DDriverSetupSource.h"
#include "app/tests/AppTestSupport.h"
#include "audio/graph/DControlStringNode.h"
#include "platform/asio/AsioTestDriver.h"
#include "ui/dialogs/DScriptedDialogs.h"

using namespace quillfen;
using apptest::AppTest;
using apptest::ProbeApp;
using apptest::WaitUntil;

namespace {

// What the application asked of its notices, shared with the notices it was given.
struct AudioNoticeRecord {
    std::mutex lock;
    int made = 0, shown = 0, gone = 0;
    DNode* application = nullptr;
    DString caption, text;
    // Asked at each show.
    std::function<bool()> probe;
    bool probedAtShow = false;
};

class RecordingAudioNotice : public DAudioNotice {
public:
    explicit RecordingAudioNotice(std::shared_ptr<AudioNoticeRecord> record)
        : mRecord(std::move(record)) {}
    ~RecordingAudioNotice() override {
        std::lock_guard<std::mutex> guard(mRecord->lock);
        ++mRecord->gone;
    }
    void Show(const DString& caption, const DString& text) override {
        std::lock_guard<std::mutex> guard(mRecord->lock);
        ++mRecord->shown;
        mRecord->probedAtShow = mRecord->probe && mRecord->probe();
        mRecord->caption = caption;
        mRecord->text = text;
    }
    void PositionBubble() override {}

private:
    std::shared_ptr<AudioNoticeRecord> mRecord;
};

class AudioNoticeTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        DLarkspurApp::SetAudioNoticeMaker([record = record](DNode* application, DWindow*) {
            std::lock_guard<std::mutex> guard(record->lock);
            ++record->made;
            record->application = application;
            return std::make_unique<RecordingAudioNotice>(record);
        });
    }
    void TearDown() override {
        // An application running on its own thread is shut down there.
        if (app && app->IsRunning() && !app->IsQuitting()) {
            EXPECT_TRUE(apptest::AppThreadCall([&] { app->TearDown(false); }).RunOn(*app));
        }
        if (app) app->WaitForThread(20000000);
        AppTest::TearDown();
        DLarkspurApp::SetAudioNoticeMaker(nullptr);
        for (auto& name : drivers) asio::AsioUnregisterTestDriver(name);
    }
    std::shared_ptr<asio::AsioTestDevice> RegisterDriver(
        const std::string& name, asio::AsioTestFailure failAt = asio::AsioTestFailure::None) {
        asio::AsioTestDriverConfig config;
        config.name = name;
        config.failAt = failAt;
        drivers.push_back(name);
        return asio::AsioRegisterTestDriver(config);
    }
    std::string DebugLog() {
        std::lock_guard<std::mutex> guard(mLogLock);
        std::string all;
        for (auto& e : mLog) all += e;
        return all;
    }
    // Whether the user was asked anything under the caption.
    bool AskedAbout(const DString& caption) {
        for (const auto& question : user.Asked())
            if (question.caption == caption) return true;
        return false;
    }
    int Shown() {
        std::lock_guard<std::mutex> guard(record->lock);
        return record->shown;
    }
    int Gone() {
        std::lock_guard<std::mutex> guard(record->lock);
        return record->gone;
    }

    std::shared_ptr<AudioNoticeRecord> record = std::make_shared<AudioNoticeRecord>();
    std::vector<std::string> drivers;
};

TEST_F(AudioNoticeTest, NoDeviceAtStartUpAsksForTheNoticeOnceTheStartUpHasFinished) {
    app = std::make_unique<ProbeApp>(DString(), options);
    app->Init();
    ProbeApp& a = *app;
    // The graph is built with its driver before the window opens: nothing to show it on yet.
    EXPECT_TRUE(a.HasNoAudioDevice());
    ASSERT_TRUE(WaitForStartUp());
    EXPECT_EQ(a.CurrentDriver(), a.silent) << "no ASIO driver, no PortAudio device: silence";
    std::lock_guard<std::mutex> guard(record->lock);
    EXPECT_EQ(record->made, 1);
    EXPECT_EQ(record->shown, 1);
    EXPECT_EQ(record->application, &a) << "the notice's Audio Setup goes to the application";
    EXPECT_EQ(record->caption, "No Audio Device");
    EXPECT_EQ(record->text,
              "Lutemill could not open an audio device, so it is running silently: you will not "
              "hear anything and cannot record.\nStart your JACK server or connect your audio "
              "interface, then press Audio Setup and choose the device.");
    EXPECT_NE(a.AudioNotice(), nullptr);
    EXPECT_FALSE(AskedAbout(DLarkspurApp::kNoAudioDeviceCaption))
        << "the notice does not stop the program with a dialog";
}

// In the set-up the silent driver lists no devices of its own: the drivers are offered, none of
// them chosen, so a device that came since the start can be picked there.
TEST_F(AudioNoticeTest, ADeviceChosenInTheSetupLetsTheNoticeGoAndAFailingOneBringsItBack) {
    ProbeApp& a = Start();
    ASSERT_EQ(Shown(), 1);
    const auto studio = RegisterDriver("Studio");
    DDriverSetupSource source([&a] { return a.CurrentDriver(); }, nullptr, &ListAsioDriverNames);
    EXPECT_EQ(source.DeviceNames(), (DStringList{"Studio"}));
    EXPECT_EQ(source.DeviceIndex(), -1);

    struct Peek : DDialogRunner {
        DScriptedDialogs script;
        DStringList listed;
        int RunTemplate(DDialogState& state) override {
            if (const DDialogControl* devices = state.Find(DAudioSetupDialog::kDevice))
                listed = devices->items;
            return script.RunTemplate(state);
        }
    } peek;
    peek.script.Choose(DAudioSetupDialog::kDevice, 0);
    peek.script.Press(kButtonOk);
    EXPECT_EQ(DAudioSetupDialog(&a, false, true).Show(peek, source), kResultOk);
    EXPECT_EQ(peek.listed, (DStringList{"Studio", "Refresh List"}));
    DrainApp();
    ASSERT_NE(a.CurrentDriver(), nullptr);
    EXPECT_EQ(a.CurrentDriver()->DeviceName(), "Studio");
    EXPECT_FALSE(a.HasNoAudioDevice());
    EXPECT_EQ(a.AudioNotice(), nullptr);
    EXPECT_EQ(Gone(), 1) << "the notice went once the device played";
    EXPECT_EQ(source.DeviceNames(), (DStringList{"Studio"})) << "now the driver's own devices";
    EXPECT_EQ(source.DeviceIndex(), 0);

    // The device went away and the one chosen now cannot be opened either: the fallbacks end
    // on silence, and the user is told again.
    studio->SetFailure(asio::AsioTestFailure::Init);
    RegisterDriver("Broken", asio::AsioTestFailure::Init);
    a.OutDeviceNode()->SetValue("Broken");
    EXPECT_EQ(a.CurrentDriver(), a.silent);
    EXPECT_TRUE(a.HasNoAudioDevice());
    EXPECT_EQ(Shown(), 2);
    EXPECT_NE(a.AudioNotice(), nullptr);
}

// The program's own start-up opens a song, during which the set-up cannot be opened: the notice
// comes once the song is in or was refused (here there is no template to open).
TEST_F(AudioNoticeTest, TheNoticeWaitsForTheStartUpSong) {
    {
        std::lock_guard<std::mutex> guard(record->lock);
        record->probe = [this] { return Logged("RemoteOpenSong refused"); };
    }
    app = std::make_unique<apptest::TemplateStartApp>(DString(), options);
    app->Run();
    ASSERT_TRUE(WaitForStartUp());
    ASSERT_TRUE(WaitUntil([&] { return Shown() == 1; }))
        << "no notice after the start-up song" << DebugLog();
    std::lock_guard<std::mutex> guard(record->lock);
    EXPECT_TRUE(record->probedAtShow) << "the notice came before the song's job ended";
}

// The JACK server starts after the program: its driver, chosen in the set-up, plays, and the
// notice goes.
TEST_F(AudioNoticeTest, AJackServerStartedLaterIsChosenAndTheNoticeGoes) {
    ProbeApp& a = Start();
    ASSERT_EQ(Shown(), 1);
    quillfen::testing::JackTestServer server(LM_BINARY_DIR);
    LM_REQUIRE_SERVICE(server.Up(), server.Why());
    AsioSetJackServers({server.Name()});
    const DString driver = AsioJackDriverName(server.Name());
    DDriverSetupSource source([&a] { return a.CurrentDriver(); }, nullptr, &ListAsioDriverNames);
    EXPECT_EQ(source.DeviceNames(), (DStringList{driver}));
    a.OutDeviceNode()->SetValue(driver);
    ASSERT_NE(a.CurrentDriver(), nullptr);
    EXPECT_EQ(a.CurrentDriver()->DeviceName(), driver);
    EXPECT_FALSE(a.HasNoAudioDevice());
    EXPECT_EQ(a.AudioNotice(), nullptr);
    EXPECT_EQ(Gone(), 1);
    // Off the server before it goes.
    a.RemoveDriverBay();
}

// A device that refuses to start asks the user; "No" is the user's own choice of silence.
TEST_F(AudioNoticeTest, SilenceTheUserChoseShowsNoNotice) {
    RegisterDriver("Refuser", asio::AsioTestFailure::Start);
    SetPreference("DriverModel", "ASIO");
    SetPreference("DeviceName", "Refuser");
    user.QueueAnswer(kAnswerNo);
    ProbeApp& a = Start();
    EXPECT_TRUE(AskedAbout("Audio Device Error"));
    EXPECT_EQ(a.CurrentDriver(), a.silent);
    EXPECT_FALSE(a.HasNoAudioDevice());
    EXPECT_EQ(Shown(), 0);
    EXPECT_EQ(a.AudioNotice(), nullptr);
}

}  // namespace
