// The commands of a collaboration song, joined through test peers on 127.0.0.1 as the tracker
// and the collaboration server: riff commands that the session may forbid, and the local save,
// which asks first and, agreed to, leaves the collaboration with everything the song held.

#include <gtest/gtest.h>

#include "app/tests/CommandTestSupport.h"
#include "app/tests/CollaborationTestSupport.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "net/DCollaborationBridge.h"
#include "net/DCollaborationTrackerClient.h"
#include "net/tests/TestPeer.h"

using namespace quillfen;
using namespace quillfen::apptest;

namespace {

constexpr const char* kCollaborationSaveQuestion = "Disconnect and Save Locally?";

class CollaborationCommandTest : public CommandTest {
protected:
    void TearDown() override {
        CommandTest::TearDown();
        DCollaborationTrackerClient* client = TheTrackerClient();
        client->Logout();
        client->Disconnect();
        client->SetDisconnecting(false);
    }

    // Starts the program with an ordinary song, logs in and joins the collaboration song
    // "song-1", whose synchronisation the server ends at once.
    ProbeApp& Join() {
        apptest::ServeSongOne(tracker, collaboration);
        ProbeApp& a = StartWith(MakePlayedSong(Songs() + "/played.lms", {}, 1));
        DCollaborationTrackerClient* client = TheTrackerClient();
        apptest::LogInAsAnn(client, tracker);
        EXPECT_TRUE(WaitUntil([&] { return client->IsLoggedIn(); }));
        auto open = DMessage::Make(DCollaborationTrackerClient::kOpenSongMessage);
        open->AddString("url", "http://127.0.0.1/lutemill/song-1");
        a.PostMessage(&a, open);
        EXPECT_TRUE(collaboration.WaitForWhat(1150)) << "the synchronisation is asked for";
        EXPECT_TRUE(WaitUntil([&] { return !a.IsOpeningSong() && a.IsCollaborationSong(); }));
        peer::Connection* link = collaboration.Latest();
        EXPECT_NE(link, nullptr);
        if (link) link->Send(peer::Make(DCollaborationBridge::kSyncEnd));
        EXPECT_TRUE(WaitUntil([&] { return a.Bridge() && !a.Bridge()->IsSynchronising(); }));
        EXPECT_TRUE(WaitUntil([&] { return !Busy(); }));
        return a;
    }

    std::vector<std::string> Questions() {
        std::vector<std::string> captions;
        for (const auto& q : user.Asked())
            if (q.kind < kDialogOpenFile && q.caption != "Missing Graphics Resources")
                captions.push_back(q.caption);
        return captions;
    }
    std::vector<std::string> RiffTitles(ProbeApp& a) {
        std::vector<std::string> titles;
        EXPECT_TRUE(AppThreadCall([&] {
                        for (DRiffBay* riff : a.SongPlayer()->Riffs())
                            titles.push_back(riff->Name().CStr() + std::string("=") +
                                             riff->Title().CStr());
                    }).RunOn(*a.Root()->GraphLooper()));
        std::sort(titles.begin(), titles.end());
        return titles;
    }

    peer::Server tracker;
    peer::Server collaboration;
};

// A session that does not let this user add riffs refuses the commands that would make one,
// telling why, and posts no job; the refusal leaves the window free. Allowed again, they run.
TEST_F(CollaborationCommandTest, RiffCommandsAreRefusedWhileTheSessionForbidsNewRiffs) {
    ProbeApp& a = Join();
    ASSERT_NE(a.Bridge(), nullptr);
    a.Bridge()->SetMayCreateRiffs(false);
    for (const char* keyword : {"newriff", "copyriff", "openriff"}) {
        SCOPED_TRACE(keyword);
        const size_t asked = Questions().size();
        const size_t jobs = LogCount("PostSongJob");
        Command(keyword);
        DrainSongLoader();
        DrainApp();
        ASSERT_EQ(Questions().size(), asked + 1);
        EXPECT_EQ(Questions().back(), "Cannot Create Riff");
        EXPECT_EQ(LogCount("PostSongJob"), jobs);
        EXPECT_FALSE(Busy());
    }
    // Not a riff command: untouched by the refusal.
    const size_t layers = LogCount("PostSongJob Delete Layer");
    Command("deletelayer");
    EXPECT_EQ(LogCount("PostSongJob Delete Layer"), layers + 1);
    EXPECT_TRUE(WaitUntil([&] { return !Busy(); }));

    a.Bridge()->SetMayCreateRiffs(true);
    const size_t asked = Questions().size();
    Command("newriff");
    EXPECT_EQ(LogCount("PostSongJob New Riff"), 1u);
    DrainSongLoader();
    EXPECT_TRUE(WaitUntil([&] { return !Busy(); }));
    EXPECT_EQ(Questions().size(), asked);
}

// "save" on a collaboration song asks first, even with nothing changed. "No" keeps the song in
// the collaboration, saves nothing and leaves the window free; "Yes" writes the song to the
// chosen archive, leaves the collaboration (logged out, link closed) and opens the saved copy as
// an ordinary song holding every riff the collaboration song had.
TEST_F(CollaborationCommandTest, SavingLocallyAsksThenLeavesTheCollaborationWithNothingLost) {
    ProbeApp& a = Join();
    const std::vector<std::string> riffs = RiffTitles(a);
    a.ClearModified();
    const std::string local = Songs() + "/local.lms";

    user.QueueAnswer(kAnswerNo);
    Command("save");
    DrainSongLoader();
    DrainApp();
    ASSERT_FALSE(user.Asked().empty());
    EXPECT_EQ(user.Asked().back().caption, kCollaborationSaveQuestion);
    EXPECT_EQ(user.Asked().back().kind, kDialogYesNo);
    EXPECT_EQ(user.Asked().back().text,
              "Jamtether songs are continuously saved to the server.\nIf you save the song "
              "locally, you will be disconnected.\nDo you want to save a copy locally?");
    EXPECT_EQ(LogCount("PostSongJob Save Song"), 0u);
    EXPECT_TRUE(a.IsCollaborationSong());
    ASSERT_NE(a.Bridge(), nullptr);
    EXPECT_TRUE(a.Bridge()->IsConnected());
    EXPECT_TRUE(TheTrackerClient()->IsLoggedIn());
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_TRUE(WaitUntil([&] { return !Busy(); }));

    user.QueueAnswer(kAnswerYes);
    user.QueueSaveFile(local);
    Command("save");
    EXPECT_EQ(LogCount("PostSongJob Save Song"), 1u) << "saved though nothing changed";
    ASSERT_TRUE(WaitUntil([&] { return Logged("LoadSong " + local + " loaded"); }, 30));
    EXPECT_TRUE(WaitUntil([&] { return !a.IsOpeningSong() && !Busy(); }));
    const std::vector<std::string> questions = Questions();
    EXPECT_EQ(std::count(questions.begin(), questions.end(), kCollaborationSaveQuestion), 2);
    EXPECT_FALSE(a.IsCollaborationSong());
    EXPECT_FALSE(TheTrackerClient()->IsLoggedIn());
    EXPECT_TRUE(a.Bridge() == nullptr || !a.Bridge()->IsConnected());
    EXPECT_EQ(std::string(a.SongArchivePath().CStr()), local);
    EXPECT_EQ(RiffTitles(a), riffs) << "the saved copy holds the collaboration song's riffs";
    const std::vector<std::string> entries = ListedEntries(local);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "song.sng"), entries.end());
    EXPECT_FALSE(a.IsModified());
}

}  // namespace
