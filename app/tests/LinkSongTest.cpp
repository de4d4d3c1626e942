// Joining a collaboration song by its address, with test peers on 127.0.0.1 as the tracker and
// the collaboration server.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/tests/AppTestSupport.h"
#include "app/tests/CollaborationTestSupport.h"
#include "net/DCollaborationBridge.h"
#include "net/DCollaborationTrackerClient.h"
#include "net/tests/TestPeer.h"

using namespace quillfen;
using apptest::AppTest;
using apptest::ProbeApp;

namespace {

TEST(LinkSongAddress, OnlyWebAddressesOfTheServiceOpenASong) {
    const struct {
        const char* url;
        bool accepted;
    } cases[] = {
        {"https://www.lutemill.example/collab/song-1", true},
        {"http://127.0.0.1/lutemill/song", true},
        {"lutemill://song", false},
        {"https://example.org/song", false},
        {"file:///home/me/lutemill/song.lms", false},
        {"/home/me/lutemill/song.lms", false},
        {"https://x.example/lutemill song", false},
        {"https://x.example/lutemill\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsCollaborationSongURL(c.url), c.accepted) << c.url;
}

// The application on its own thread, logged in on a test tracker whose "opensong" sends the
// song to a test collaboration server. The tracker client is the process's: it is logged out at
// the end, and the application quits first.
class LinkSongJoin : public AppTest {
protected:
    void TearDown() override {
        if (made) {
            made->PostMessage(made.get(), DLarkspurApp::kQuitRequest);
            EXPECT_TRUE(made->WaitForThread(10000000))
                << "a collaboration song asks nothing at the end";
            made.reset();
        }
        DCollaborationTrackerClient* client = TheTrackerClient();
        client->Logout();
        client->Disconnect();
        AppTest::TearDown();
    }

    void StartLoggedIn() {
        apptest::ServeSongOne(tracker, collaboration);
        made = std::make_unique<ProbeApp>(DString(), options);
        made->Run();
        ASSERT_TRUE(WaitForStartUp());
        DCollaborationTrackerClient* client = TheTrackerClient();
        apptest::LogInAsAnn(client, tracker);
        ASSERT_TRUE(apptest::WaitUntil([&] { return client->IsLoggedIn(); }))
            << client->StatusText().CStr() << " frames " << tracker.ReceivedCount();
    }

    // As the tracker client asks when the user picks a song in its lists or opens a link.
    void OpenAddress(const DString& url) {
        auto open = DMessage::Make(DCollaborationTrackerClient::kOpenSongMessage);
        open->AddString("url", url);
        made->PostMessage(made.get(), open);
    }

    // The song the bridge named to the collaboration server ("" before it did).
    std::string NamedSong() {
        std::string song;
        for (const auto& f : collaboration.Received())
            if (f.What() == 1146) song = f.Str("songname");
        return song;
    }

    // What the servers' hooks keep: declared before the servers, which call the hooks until they
    // go.
    std::mutex heldLock;
    peer::Connection* held = nullptr;
    std::atomic<int> disconnects{0};
    peer::Server tracker;
    peer::Server collaboration;
    std::unique_ptr<ProbeApp> made;
};

// The tracker says where the song is served; the bridge connects and logs in there, names the
// song and asks for its synchronisation; the song is named by its address and the window by the
// song's title.
TEST_F(LinkSongJoin, ASongAddressJoinsTheCollaborationThatServesIt) {
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn());
    const DString url = "http://127.0.0.1/lutemill/song-1";
    OpenAddress(url);
    ASSERT_TRUE(collaboration.WaitForWhat(1150)) << "the synchronisation is asked for";
    EXPECT_EQ(NamedSong(), url);
    EXPECT_TRUE(apptest::WaitUntil([&] { return !made->IsOpeningSong(); }));
    EXPECT_EQ(made->SongName(), url);
    EXPECT_TRUE(made->IsCollaborationSong());
    ASSERT_NE(made->Bridge(), nullptr);
    EXPECT_TRUE(made->Bridge()->IsConnected());
    EXPECT_TRUE(made->Bridge()->BasePath().find("song-1") != DString::npos)
        << made->Bridge()->BasePath().CStr();
    EXPECT_EQ(made->WindowTitle(), "Lutemill - Song One - Jamtether Active");
}

// Another address while a join is still logging in, or while its song still arrives (the JOIN
// button clicked again, another song picked), leaves that join alone. Closing the song for it
// burnt the bridge the song loader was logging in with, which the loader then went on using;
// during the synchronisation it took the arriving song's riffs from under the window's views.
TEST_F(LinkSongJoin, AnotherAddressWhileAJoinLogsInOrItsSongArrivesLeavesThatJoin) {
    // The collaboration server holds its answer to the login until the test gives it.
    collaboration.SetHook([this](peer::Connection& from, const peer::Frame& frame) {
        if (frame.What() != 1152 || frame.Str("_procedure_name_") != "login") return true;
        std::lock_guard<std::mutex> guard(heldLock);
        held = &from;
        return false;
    });
    collaboration.SetDisconnectHook([this](peer::Connection&) { ++disconnects; });
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn());

    const DString first = "http://127.0.0.1/lutemill/song-1";
    OpenAddress(first);
    ASSERT_TRUE(collaboration.WaitFor([](const std::vector<peer::Frame>& frames) {
        return std::any_of(frames.begin(), frames.end(), [](const peer::Frame& f) {
            return f.Str("_procedure_name_") == "login";
        });
    })) << "the join logs in";
    OpenAddress("http://127.0.0.1/lutemill/song-2");
    // The application has handled the second address before the login is answered.
    ASSERT_TRUE(apptest::AppThreadCall([] {}).RunOn(*made));
    {
        std::lock_guard<std::mutex> guard(heldLock);
        ASSERT_NE(held, nullptr);
        held->Send(
            peer::Make(1152).Set("authorized", 1).Set("sessionid", "s-2").Set("premium", 30));
    }

    ASSERT_TRUE(collaboration.WaitForWhat(1150)) << "the first join asks for its song";
    EXPECT_EQ(NamedSong(), first);
    EXPECT_TRUE(apptest::WaitUntil([&] { return !made->IsOpeningSong(); }));
    EXPECT_EQ(made->SongName(), first);
    EXPECT_TRUE(made->IsCollaborationSong());
    ASSERT_NE(made->Bridge(), nullptr);
    EXPECT_TRUE(made->Bridge()->IsConnected());
    EXPECT_EQ(disconnects.load(), 0) << "the joining bridge was closed";
    EXPECT_EQ(collaboration.PeerAddresses().size(), 1u) << "connections to the server";

    // The server has not ended the synchronisation: the song is still arriving.
    ASSERT_TRUE(made->Bridge()->IsSynchronising());
    OpenAddress("http://127.0.0.1/lutemill/song-3");
    ASSERT_TRUE(apptest::AppThreadCall([] {}).RunOn(*made));
    EXPECT_EQ(made->SongName(), first);
    ASSERT_NE(made->Bridge(), nullptr);
    EXPECT_TRUE(made->Bridge()->IsConnected());
    EXPECT_EQ(disconnects.load(), 0) << "the synchronising bridge was closed";
    EXPECT_EQ(collaboration.PeerAddresses().size(), 1u) << "connections to the server";
}

// A join that fails gives way to a new song from the template, made by a job of its own on the
// song loader. Until that song is in, the song counts as loading, so another address opened
// meanwhile is refused: accepted, it closed the song on the application's thread while the new
// song's job closed it again on the song loader.
TEST_F(LinkSongJoin, AFailedJoinKeepsTheSongLoadingUntilItsNewSongIsIn) {
    collaboration.SetHook([this](peer::Connection& from, const peer::Frame& frame) {
        if (frame.What() != 1152 || frame.Str("_procedure_name_") != "login") return true;
        std::lock_guard<std::mutex> guard(heldLock);
        if (held) return true;
        held = &from;
        return false;
    });
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn());
    collaboration.SetReply("login", peer::Frame().Set("authorized", 0));

    OpenAddress("http://127.0.0.1/lutemill/song-1");
    ASSERT_TRUE(collaboration.WaitFor([](const std::vector<peer::Frame>& frames) {
        return std::any_of(frames.begin(), frames.end(), [](const peer::Frame& f) {
            return f.Str("_procedure_name_") == "login";
        });
    })) << "the join logs in";
    // The song loader, busy with the join, runs this job next: it starts once the join has
    // ended, before the new song's job the failed join leaves behind it.
    // Static: the song loader may still be leaving the job when a failed assertion ends the test.
    struct Gate {
        std::atomic<bool> entered{false}, release{false};
        void Run(DMessagePtr) {
            entered.store(true);
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    static Gate gate;
    gate.entered = gate.release = false;
    struct ReleaseOnExit {
        ~ReleaseOnExit() { gate.release.store(true); }
    } releaseOnExit;
    made->SongLoader()->PostMessage(made->SongLoader(),
                                    MakeRunFunctionMessage(&gate, &Gate::Run, nullptr));
    {
        std::lock_guard<std::mutex> guard(heldLock);
        ASSERT_NE(held, nullptr);
        held->Send(peer::Make(1152).Set("authorized", 0));
    }
    ASSERT_TRUE(apptest::WaitUntil([&] { return gate.entered.load(); })) << "the join ends";
    EXPECT_FALSE(made->IsCollaborationSong());
    EXPECT_TRUE(made->IsLoading()) << "the failed join's new song is still to come";
    gate.release.store(true);
    EXPECT_TRUE(apptest::WaitUntil([&] { return !made->IsLoading() && !made->IsOpeningSong(); }));
    EXPECT_FALSE(made->IsCollaborationSong());
}

}  // namespace
