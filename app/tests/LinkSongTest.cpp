// Joining a collaboration song by its address, with test peers on 127.0.0.1 as the tracker and
// the collaboration server.

#include <gtest/gtest.h>

#include "app/tests/AppTestSupport.h"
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

// The tracker says where the song is served; the bridge connects and logs in there, names the
// song and asks for its synchronisation; the song is named by its address and the window by the
// song's title.
TEST_F(AppTest, ASongAddressJoinsTheCollaborationThatServesIt) {
    peer::Server tracker;
    peer::Server collaboration;
    tracker.SetReply("status", peer::Frame().Set("message", "Welcome"));
    tracker.SetReply("login",
                     peer::Frame().Set("authorized", 1).Set("sessionid", "s-1").Set("premium", 30));
    collaboration.SetReply(
        "login", peer::Frame().Set("authorized", 1).Set("sessionid", "s-2").Set("premium", 30));
    tracker.SetReply("opensong", peer::Frame()
                                     .Set("server", "127.0.0.1")
                                     .Set("port", int64_t(collaboration.Port()))
                                     .Set("title", "Song One")
                                     .Set("creator", "ann"));
    auto made = std::make_unique<ProbeApp>(DString(), options);
    made->Run();
    ASSERT_TRUE(WaitForStartUp());
    DCollaborationTrackerClient* client = TheTrackerClient();
    client->SetTrackerEndpoint("127.0.0.1", tracker.Port());
    client->SetUserName("ann");
    client->SetPassword("secret");
    auto login = DMessage::Make(kCommandMessage);
    login->AddString("CommandValue", "login");
    DNetworkLooper::Deliver(client, login);
    ASSERT_TRUE(apptest::WaitUntil([&] { return client->IsLoggedIn(); }))
        << client->StatusText().CStr() << " frames " << tracker.ReceivedCount();

    const DString url = "http://127.0.0.1/lutemill/song-1";
    auto open = DMessage::Make(DCollaborationTrackerClient::kOpenSongMessage);
    open->AddString("url", url);
    made->PostMessage(made.get(), open);
    ASSERT_TRUE(collaboration.WaitForWhat(1150)) << "the synchronisation is asked for";
    std::string song;
    for (const auto& f : collaboration.Received())
        if (f.What() == 1146) song = f.Str("songname");
    EXPECT_EQ(song, url);
    EXPECT_TRUE(apptest::WaitUntil([&] { return !made->IsOpeningSong(); }));
    EXPECT_EQ(made->SongName(), url);
    EXPECT_TRUE(made->IsCollaborationSong());
    ASSERT_NE(made->Bridge(), nullptr);
    EXPECT_TRUE(made->Bridge()->IsConnected());
    EXPECT_TRUE(made->Bridge()->BasePath().find("song-1") != DString::npos)
        << made->Bridge()->BasePath().CStr();
    EXPECT_EQ(made->WindowTitle(), "Lutemill - Song One - Jamtether Active");

    made->PostMessage(made.get(), DLarkspurApp::kQuitRequest);
    ASSERT_TRUE(made->WaitForThread(10000000)) << "a collaboration song asks nothing at the end";
    made.reset();
    client->Logout();
    client->Disconnect();
}

}  // namespace
