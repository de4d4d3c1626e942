// The user command dispatch through the running program: each command's guard, question and
// job; commands while a song is being opened; and the main window's busy state, which every
// command that sets it ends again, refused and failed ones included.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "app/tests/CommandTestSupport.h"
#include "audio/backing/DDrumLoader.h"
#include "audio/graph/DDriverBay.h"
#include "audio/graph/DTransportWatcher.h"
#include "audio/riffs/DPelkBay.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DStringNode.h"
#include "net/DCollaborationBridge.h"
#include "net/DCollaborationTrackerClient.h"
#include "net/DNetworkLooper.h"
#include "net/DWebLinks.h"
#include "ui/dialogs/DAudioSetupDialog.h"

using namespace quillfen;
using namespace quillfen::apptest;

namespace {

// A drum kit that never finishes loading.
class LoadingDrumLoader : public DDrumLoader {
public:
    bool IsLoading() const override { return loading.load(); }
    std::atomic<bool> loading{false};
};

// A loopback port nobody listens on.
uint16_t DispatchClosedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

class DispatchTest : public CommandTest {
protected:
    void TearDown() override {
        CommandTest::TearDown();
        ClearDeveloperConfigOverride();
    }
    // The broadcast server is looked for on a loopback port that refuses.
    void PointBroadcastAtNothing() {
        const std::string config = mRoot + "/devconfig.nfo";
        WriteAppFile(config, "\"gigmeadow\":\"127.0.0.1\"\n\"airsongerport\":" +
                                 std::to_string(DispatchClosedPort()) + "\n");
        SetDeveloperConfigOverride(config, true);
    }
    // Questions only (the choosers are answered by the user's queue, unasked here).
    std::vector<std::string> Questions() {
        std::vector<std::string> captions;
        for (const auto& q : user.Asked())
            if (q.kind < kDialogOpenFile && q.caption != "Missing Graphics Resources")
                captions.push_back(q.caption);
        return captions;
    }
};

TEST_F(DispatchTest, CommandsKeepTheirGuardsAndJobsAndNeverLeaveTheWindowBusy) {
    const std::string song = MakePlayedSong(Songs() + "/played.lms", {SongTake(88200, 440.0)}, 1);
    PointBroadcastAtNothing();
    ProbeApp& a = StartWith(song);
    LoadingDrumLoader drums;
    ASSERT_TRUE(AppThreadCall([&] { a.SetDrumLoader(&drums); }).RunOn(a));

    struct Case {
        const char* name;
        const char* keyword;
        std::function<void()> before;  // the state the command meets
        const char* question;          // the caption asked, or null
        const char* job;               // the song job posted ("PostSongJob" + status), or null
        std::function<void(DMessage&)> items = nullptr;
    };
    auto modified = [&] { a.NodeChanged(a.Path()); };
    auto loadingKit = [&] { drums.loading.store(true); };
    auto none = [] {};
    const std::vector<Case> cases = {
        {"save of an unchanged song does nothing", "save", none, nullptr, nullptr},
        {"save as saves an unchanged song", "saveas", none, nullptr, "Save Song As"},
        {"save of a changed song", "save", modified, nullptr, "Save Song"},
        {"savesong is save", "savesong", modified, nullptr, "Save Song"},
        {"save while a drum kit loads", "save", loadingKit, "Cannot Save Song", nullptr},
        {"save as while a drum kit loads", "saveas", loadingKit, "Cannot Save Song", nullptr},
        {"riff export while a drum kit loads", "saveriff", loadingKit, "Cannot Save Song", nullptr},
        {"layer copy while a drum kit loads", "duplicatelayer", loadingKit,
         "Cannot Duplicate Layer", nullptr},
        {"riff export cancelled", "saveriff", none, nullptr, nullptr},
        {"delete all without a riff", "deleteall", none, nullptr, nullptr},
        {"mix-down cancelled", "mixsong", none, nullptr, nullptr},
        {"broadcast without a server", "airsong", none, "Cannot connect to server", nullptr},
        {"logout of an ordinary song", "logout", none, nullptr, nullptr},
        {"record path not chosen", "selecttemppath", none, nullptr, nullptr},
        {"record path chosen", "selecttemppath",
         [&] {
             ::mkdir((mRoot + "/records").c_str(), 0700);
             user.QueueFolder(mRoot + "/records");
         },
         "Record Path Changed", nullptr},
        {"record path that cannot be", "selecttemppath",
         [&] { user.QueueFolder(mRoot + "/no/such/folder"); }, "Record Path Not Changed", nullptr},
        {"no amplifier editor without a display", "AMP", none, nullptr, nullptr},
        {"drum streaming without its value", "setshoulddrumstream", none, nullptr, nullptr},
        {"open rex slot 2", "openrex2", none, nullptr, "Open Rex"},
        {"an unknown command", "nosuchcommand", none, nullptr, nullptr},
        {"new is newsong", "new", none, nullptr, "New Song"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drums.loading.store(false);
        c.before();
        const size_t asked = Questions().size();
        const size_t jobs = LogCount("PostSongJob");
        const size_t named = c.job ? LogCount(std::string("PostSongJob ") + c.job) : 0;
        auto message = DMessage::Make(kCommandMessage);
        if (c.items) c.items(*message);
        Command(c.keyword, message);
        DrainSongLoader();
        DrainApp();
        const std::vector<std::string> questions = Questions();
        // A broadcast's job runs on its own link's looper.
        if (c.question && questions.size() == asked) {
            EXPECT_TRUE(WaitUntil([&] { return Questions().size() > asked; }));
        }
        ASSERT_EQ(Questions().size(), asked + (c.question ? 1 : 0));
        if (c.question) {
            EXPECT_EQ(Questions().back(), c.question);
        }
        if (c.job) {
            EXPECT_EQ(LogCount(std::string("PostSongJob ") + c.job), named + 1);
        } else {
            EXPECT_EQ(LogCount("PostSongJob"), jobs);
        }
        EXPECT_TRUE(WaitUntil([&] { return !Busy(); })) << "the window stays busy";
        a.ClearModified();
    }
    ASSERT_TRUE(AppThreadCall([&] { a.SetDrumLoader(nullptr); }).RunOn(a));
}

// While a song is being opened no command reaches the song: not even a new song or a save.
TEST_F(DispatchTest, CommandsWhileASongOpensAreIgnored) {
    const std::string song = MakePlayedSong(Songs() + "/played.lms", {SongTake(88200, 440.0)}, 1);
    const std::string other = MakePlayedSong(Songs() + "/other.lms", {}, 1);
    ProbeApp& a = StartWith(song);
    // The song loader is held so that the open stays under way.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    struct Hold : DNode {
        Hold(std::shared_future<void> r, std::promise<void>& h)
            : DNode("hold"), released(std::move(r)), holding(h) {}
        void Handle(DMessagePtr) override {
            holding.set_value();
            released.wait();
        }
        std::shared_future<void> released;
        std::promise<void>& holding;
    } hold(released, holding);
    a.SongLoader()->Post(&hold, DMessage::Make(1));
    holding.get_future().wait();

    // As the open command does: the song closes, and the window hands the delayed open back.
    auto open = DMessage::Make(kCommandMessage);
    open->AddString("path", other);
    Command("open", open);
    ASSERT_TRUE(WaitUntil([&] { return a.IsOpeningSong(); }));
    a.NodeChanged(a.Path());
    const size_t asked = Questions().size();
    const size_t jobs = LogCount("PostSongJob");
    for (const char* keyword : {"new", "save", "saveas", "newriff", "deleteriff", "mixsong",
                                "airsong", "logout", "openrex0", "help"})
        Command(keyword);
    EXPECT_EQ(LogCount("PostSongJob"), jobs);
    EXPECT_EQ(Questions().size(), asked);
    EXPECT_TRUE(user.HelpTopics().empty());
    EXPECT_EQ(a.Airsonger(), nullptr);
    release.set_value();
    EXPECT_TRUE(WaitUntil([&] { return Logged("LoadSong " + other + " loaded"); }));
    EXPECT_TRUE(WaitUntil([&] { return !a.IsOpeningSong() && !Busy(); }));
    // Once it is in, commands work again.
    Command("help");
    EXPECT_EQ(user.HelpTopics().size(), 1u);
}

// A deleted riff takes its riff file and, with no other riff file beside it, its folder and
// layer files along; the other riffs' files stay.
TEST_F(DispatchTest, ADeletedRiffTakesItsFilesAlong) {
    const std::string song = MakePlayedSong(Songs() + "/played.lms", {SongTake(88200, 440.0)}, 1);
    ProbeApp& a = StartWith(song);
    Command("newriff");
    DrainSongLoader();
    DrainApp();
    const std::string riffs = a.RiffListPath().CStr();
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(riffs + "riff2"); }));
    ASSERT_TRUE(std::filesystem::exists(riffs + "riff1/take1.psi"));
    DRiffBay* first = nullptr;
    ASSERT_TRUE(AppThreadCall([&] {
                    for (DRiffBay* riff : a.SongPlayer()->Riffs())
                        if (riff->Name() == "riff1") first = riff;
                }).RunOn(*a.Root()->GraphLooper()));
    ASSERT_NE(first, nullptr);
    auto remove = DMessage::Make(kCommandMessage);
    remove->AddRiffBay("riff", first);
    user.QueueAnswer(kAnswerYes);
    Command("deleteriff", remove);
    DrainSongLoader();
    EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(riffs + "riff1"); }));
    EXPECT_TRUE(std::filesystem::exists(riffs + "riff2"));
    EXPECT_TRUE(std::filesystem::exists(a.CachePath().CStr()));
    EXPECT_EQ(Questions().back(), "Confirm Delete Riff");
}

// Only the collaboration's own links' failures are acted on; the busy state they begin ends.
TEST_F(DispatchTest, ANetworkFailureOfTheCollaborationLinksOnly) {
    const std::string song = MakePlayedSong(Songs() + "/played.lms", {}, 1);
    ProbeApp& a = StartWith(song);
    DNetworkLooper stranger("stranger");
    for (DNode* client : {static_cast<DNode*>(&stranger), static_cast<DNode*>(a.Bridge())}) {
        auto failure = DMessage::Make(DNetworkLooper::kNetworkFailureMessage);
        failure->AddNode(".app.network.message.client", client);
        failure->AddInt64(".app.network.message.error", 806);
        a.PostMessage(&a, failure);
        DrainApp();
        DrainSongLoader();
        DrainApp();
        EXPECT_EQ(Logged("DISCONNECTING WITH ERROR status: 806"), client != &stranger);
        EXPECT_TRUE(WaitUntil([&] { return !Busy(); }));
    }
    // Nobody was logged in: nothing to tell, and the song stays.
    EXPECT_TRUE(Questions().empty());
    EXPECT_EQ(LogCount("PostSongJob New Song"), 0u);
    TheTrackerClient()->SetDisconnecting(false);
}

// A recording's start or end writes the current riff's file at once. A disk too full for the next
// take is told once, however many takes find it so, and again only after it had room; the program
// goes on and asks nothing (it used to quit, asking to save).
TEST_F(DispatchTest, ATakeWritesItsRiffFileAndAFullDiskIsToldOnce) {
    std::atomic<uint64_t> free{uint64_t(1) << 40};
    options.freeDiskSpace = [&](const DString&) { return free.load(); };
    const std::string song = MakePlayedSong(Songs() + "/played.lms", {SongTake(88200, 440.0)}, 1);
    ProbeApp& a = StartWith(song);
    const std::string riffFile = std::string(a.RiffListPath().CStr()) + "riff1/riff1.rif";
    ASSERT_TRUE(std::filesystem::remove(riffFile));
    auto take = DMessage::Make(DRiffSwitcher::kRecordSpace);
    take->AddInt64("recordmin", 4 * 88200);
    a.PostMessage(&a, take);
    DrainApp();
    DrainSongLoader();
    EXPECT_TRUE(std::filesystem::exists(riffFile));
    EXPECT_FALSE(a.IsQuitting());
    EXPECT_TRUE(Questions().empty());

    const auto takes = [&](int count) {
        for (int i = 0; i < count; ++i)
            a.PostMessage(&a, DMessage::Make(DRiffSwitcher::kRecordSpace));
        DrainApp();
        DrainSongLoader();
        DrainApp();
    };
    free.store(1024);
    takes(3);
    EXPECT_EQ(Questions(), std::vector<std::string>{"Running Low on Disk Space"});
    free.store(uint64_t(1) << 40);
    takes(1);
    free.store(1024);
    takes(2);
    EXPECT_EQ(Questions(),
              (std::vector<std::string>{"Running Low on Disk Space", "Running Low on Disk Space"}))
        << "told again once the disk had room in between";
    EXPECT_FALSE(a.IsQuitting());
    EXPECT_EQ(a.SongName(), "played") << "the song stays open";
}

// Input monitoring comes back with a song as the user left it.
TEST_F(DispatchTest, ASongComesInWithInputMonitoringAsTheUserLeftIt) {
    SetPreference("InputMonitor", DString("on"));
    SetPreference("DontShowHardware Monitoring", int64_t(1));
    const std::string song = MakePlayedSong(Songs() + "/played.lms", {}, 1);
    ProbeApp& a = StartWith(song);
    EXPECT_TRUE(WaitUntil([&] { return a.InputMonitorNode()->Value() == "on"; }));
    EXPECT_TRUE(Questions().empty());
}

// The tempo detector counts in and sets the tempo of the riff the user works on: it follows
// the current riff's transport, and lets go of the one before.
TEST_F(DispatchTest, TheTempoDetectorFollowsTheCurrentRiff) {
    const std::string archive = Songs() + "/two.lms";
    const std::string folder = archive + ".folder";
    WriteSongFolder(folder, "Verse", {}, 1);
    WriteSongFolder(folder, "Chorus", {}, 2);
    ASSERT_TRUE(PackFolderToArchive(folder + "/", archive, true));
    ProbeApp& a = StartWith(archive);
    DPelkBay* pelk = a.Pelk();
    ASSERT_NE(pelk, nullptr);
    DRiffBay* first = nullptr;
    DRiffBay* other = nullptr;
    ASSERT_TRUE(AppThreadCall([&] {
                    first = a.SongPlayer()->CurrentRiff();
                    for (DRiffBay* riff : a.SongPlayer()->Riffs())
                        if (riff != first) other = riff;
                }).RunOn(*a.Root()->GraphLooper()));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return pelk->Transport() == &first->Transport(); }));
    EXPECT_TRUE(Observes(pelk, &first->Transport()));

    a.SongPlayer()->PostRiffMessage(other);
    ASSERT_TRUE(WaitUntil([&] { return pelk->Transport() == &other->Transport(); }));
    DrainApp();
    EXPECT_TRUE(Observes(pelk, &other->Transport()));
    EXPECT_FALSE(Observes(pelk, &first->Transport())) << "the riff before is let go";

    // A notice naming something that is not a riff changes nothing.
    auto stray = DMessage::Make(DRiffSwitcher::kCurrentRiff);
    stray->AddRiffBay("riff", a.Root());
    a.PostMessage(&a, stray);
    DrainApp();
    EXPECT_EQ(pelk->Transport(), &other->Transport());

    // A new song's riffs are followed, the closed song's riffs no longer.
    Command("new");
    ASSERT_TRUE(WaitUntil([&] { return !a.IsLoading() && !Busy(); }));
    DRiffBay* fresh = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        DRiffBay* current = nullptr;
        // Read on the song loader, where the new song's load sets the current riff: the graph
        // runs no looper thread here, so a call posted to it would run on the test's thread.
        AppThreadCall([&] { current = a.SongPlayer()->CurrentRiff(); }).RunOn(*a.SongLoader());
        fresh = current;
        return current && pelk->Transport() == &current->Transport();
    }));
    EXPECT_NE(fresh, nullptr);
}

// A driver installed again while the audio set-up is up (the device asked for a reset) is what
// the set-up shows from then on; the set-up is told, and one that is gone is not.
TEST_F(DispatchTest, AnAudioResetHandsTheNewDriverToAnOpenAudioSetup) {
    // The set-up, answered on the application's thread: the device asks for a reset while it is
    // up (as the window's message loop hands the request over), then OK.
    struct ResetWhileShown : DDialogRunner {
        DLarkspurApp* app = nullptr;
        std::vector<DDriverBay*> drivers;
        std::vector<DString> texts;
        int refreshes = 0;
        int RunTemplate(DDialogState& state) override {
            state.onRefresh = [this] { ++refreshes; };
            drivers.push_back(app->CurrentDriver());
            // What the window shows of the old driver, marked to see it read again.
            state.SetText(DAudioSetupDialog::kTotalLatency, "stale");
            app->Handle(DMessage::Make(DDriverBay::kAudioResetRequest));
            drivers.push_back(app->CurrentDriver());
            texts.push_back(state.Text(DAudioSetupDialog::kTotalLatency));
            return kButtonOk;
        }
    } runner;
    options.dialogs = &runner;
    const std::string song = MakePlayedSong(Songs() + "/played.lms", {}, 1);
    ProbeApp& a = StartWith(song);
    runner.app = &a;
    const int before = a.silentInstalls;

    Command("audio setup");
    ASSERT_EQ(runner.drivers.size(), 2u);
    EXPECT_NE(runner.drivers[0], nullptr);
    EXPECT_NE(runner.drivers[1], nullptr);
    EXPECT_EQ(a.silentInstalls, before + 1) << "the driver was installed again";
    EXPECT_EQ(runner.refreshes, 1) << "the window is told";
    ASSERT_EQ(runner.texts.size(), 1u);
    EXPECT_EQ(runner.texts[0],
              DAudioSetupDialog::TotalLatencyText(runner.drivers[1]->InputLatency(),
                                                  runner.drivers[1]->OutputLatency(),
                                                  runner.drivers[1]->SampleRate()))
        << "what it shows is read from the new driver";
    EXPECT_TRUE(Logged("ASIORESETREQUEST"));

    // Closed, the set-up hears of no reset.
    a.PostMessage(&a, DMessage::Make(DDriverBay::kAudioResetRequest));
    DrainApp();
    EXPECT_EQ(a.silentInstalls, before + 2);
    EXPECT_EQ(runner.refreshes, 1);
    ASSERT_NE(a.silent, nullptr);
    EXPECT_TRUE(a.silent->WaitForPeriods(3)) << "the new driver runs";
}

// Where no browser can be started the desktop's opener fails: a page the user asked for (here
// the drum page, as the drummer panel's link asks) is not silently lost, the user is told it
// could not be opened and is shown its address.
TEST_F(DispatchTest, APageNoBrowserCanShowIsToldToTheUserWithItsAddress) {
    const std::string bin = mRoot + "/bin";
    ::mkdir(bin.c_str(), 0700);
    WriteAppFile(bin + "/xdg-open",
                 "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n");
    ::chmod((bin + "/xdg-open").c_str(), 0700);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);
    const std::string song = MakePlayedSong(Songs() + "/played.lms", {}, 1);
    ProbeApp& a = StartWith(song);
    a.PostMessage(&a, DMessage::Make(DLarkspurApp::kDrummersPage));
    const std::string page = std::string(DrummersURL());
    const bool told = WaitUntil([&] {
        DrainApp();
        for (const auto& q : user.Asked())
            if (q.kind == kDialogInformation && std::string(q.text).find(page) != std::string::npos)
                return true;
        return false;
    });
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(told) << "nobody was told that " << page << " could not be opened";
}

// The audio set-up's "Enable Drum Streaming" box shows the user's switch: ticked when no
// preference was ever stored (streaming is on then), whether or not a drum server is connected,
// and unticked once the user turned streaming off.
TEST_F(DispatchTest, TheAudioSetupTicksDrumStreamingUnlessTheUserTurnedItOff) {
    struct BoxReader : DDialogRunner {
        std::vector<bool> ticked;
        int RunTemplate(DDialogState& state) override {
            ticked.push_back(state.IsTicked(DAudioSetupDialog::kDrumStreaming));
            return kButtonOk;
        }
    } runner;
    options.dialogs = &runner;
    const std::string song = MakePlayedSong(Songs() + "/played.lms", {}, 1);
    StartWith(song);
    Command("audio setup");

    auto off = DMessage::Make(kCommandMessage);
    off->AddInt64("shoulddrumstream", 0);
    Command("setshoulddrumstream", off);
    Command("audio setup");
    EXPECT_EQ(runner.ticked, (std::vector<bool>{true, false}));
}

}  // namespace
