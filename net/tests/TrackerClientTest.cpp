#include "net/DCollaborationTrackerClient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/DLog.h"
#include "net/DWebLinks.h"
#include "net/tests/NetTestSupport.h"
#include "net/tests/TestPeer.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using nettest::Eventually;
using nettest::Recorder;

constexpr char kOnline[] = "Jamtether server is online.";
constexpr char kNoConnection[] = "Could not connect to server. Please try again.";

class TrackerClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        client = std::make_unique<DCollaborationTrackerClient>("Lutemill_1_2");
        client->SetApplicationNode(&app);
        client->SetTrackerEndpoint("127.0.0.1", server.Port());
        client->SetProcedureTimeOut(5'000'000);
        client->AddTarget(&view);
        client->Run();
        server.SetResource("collaboration lists",
                           {peer::Frame().Set("title", "Rock").Set("url", "http://c/rock"),
                            peer::Frame().Set("title", "Jazz").Set("url", "http://c/jazz")});
    }
    void TearDown() override {
        if (client) client->RemoveTarget(&view);
        client.reset();
        EXPECT_TRUE(server.AllFromLoopback());
    }
    void Command(const DString& command) {
        auto m = DMessage::Make(kCommandMessage);
        m->AddString("CommandValue", command);
        DNetworkLooper::Deliver(client.get(), m);
    }
    // The login sequence ends with this notice to the application.
    bool LoginEnded() {
        return app.WaitFor([](const std::vector<DMessagePtr>& all) {
            for (const auto& m : all) {
                DString source;
                if (m->What() == 1297 && m->FindStringItem("source", source) && source == "login")
                    return true;
            }
            return false;
        });
    }
    std::vector<int32_t> AppCodes() {
        std::vector<int32_t> codes;
        for (const auto& m : app.Messages()) codes.push_back(m->What());
        return codes;
    }

    peer::Server server;
    Recorder app{"app"};
    Recorder view{"view"};
    // Outlives the client, which may deliver to it until the client's connection has ended.
    Recorder collabView{"collabview"};
    std::unique_ptr<DCollaborationTrackerClient> client;
};

// The login face's password field writes the typed text into the password node: the client
// keeps it as its secret, shows only stars, hands the text to no target, and logs in with it.
TEST_F(TrackerClientTest, APasswordTypedIntoItsNodeBecomesTheSecretTheLoginSends) {
    client->SetUserName("bob");
    server.SetReply(
        "login", peer::Frame().Set("authorized", 1).Set("sessionid", "sess-2").Set("premium", 3));
    client->PasswordNode()->SetValue("typed-pw");
    ASSERT_TRUE(Eventually([&] { return client->Password() == "typed-pw"; }));
    ASSERT_TRUE(Eventually([&] { return client->PasswordNode()->Value() == "********"; }));
    // A field showing the stars again is no new password.
    client->PasswordNode()->SetValue("********");
    Command("login");
    ASSERT_TRUE(LoginEnded());
    EXPECT_TRUE(client->IsLoggedIn());
    EXPECT_EQ(client->Password(), "typed-pw");
    std::string sent;
    for (const auto& f : server.Received())
        if (f.Str("_procedure_name_") == "login") sent = f.Str("password");
    EXPECT_EQ(sent, "typed-pw");
    for (const auto& m : view.Messages())
        EXPECT_EQ(m->ToText().find("typed-pw"), std::string::npos);
}

TEST_F(TrackerClientTest, LoginBringsTheChannelListsAndKeepsThePasswordSecret) {
    client->SetUserName("ann");
    client->SetPassword("pa55-word");
    server.SetReply("status", peer::Frame().Set("message", "Welcome, jam on"));
    server.SetReply(
        "login", peer::Frame().Set("authorized", 1).Set("sessionid", "sess-9").Set("premium", 30));
    std::vector<std::string> log;
    SetLogSink([](const char* entry,
                  void* self) { static_cast<std::vector<std::string>*>(self)->push_back(entry); },
               &log);
    Command("login");
    ASSERT_TRUE(LoginEnded());
    ASSERT_TRUE(Eventually([&] { return client->ChannelName()->Value() == "Rock"; }));
    SetLogSink(nullptr, nullptr);
    EXPECT_TRUE(client->IsLoggedIn());
    EXPECT_TRUE(client->LinkState());
    EXPECT_EQ(client->SessionId(), "sess-9");
    EXPECT_EQ(client->StatusText(), kOnline);
    EXPECT_EQ(client->ChannelName()->Value(), "Rock");
    ASSERT_TRUE(Eventually([&] { return client->ChannelURL()->Value() == "http://c/rock"; }));
    EXPECT_EQ(AppCodes().front(), 1296);

    const auto frames = server.Received();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].Str("_procedure_name_"), "status");
    EXPECT_TRUE(frames[0].Has("edition") && frames[0].Has("version") && frames[0].Has("build"));
    EXPECT_EQ(frames[1].Str("_procedure_name_"), "login");
    EXPECT_EQ(frames[1].Str("username"), "ann");
    EXPECT_EQ(frames[1].Str("clientname"), "Lutemill_1_2");
    EXPECT_EQ(frames[1].Str("password"), "pa55-word");
    EXPECT_EQ(frames[2].What(), 1153);
    EXPECT_EQ(frames[2].Str("resource"), "collaboration lists");
    EXPECT_EQ(frames[2].Str("destination"), client->Path());

    // The secret lives nowhere in the tree or the log.
    EXPECT_EQ(client->Password(), "pa55-word");
    EXPECT_EQ(client->PasswordNode()->Value(), "*********");
    DMessage state;
    client->StoreState(state);
    for (DNode* child : client->Children()) child->StoreState(state);
    EXPECT_EQ(state.ToText().find("pa55-word"), std::string::npos);
    for (const std::string& line : log)
        EXPECT_EQ(line.find("pa55-word"), std::string::npos) << line;

    // Opening a collaboration song is a call while logged in.
    server.SetReply("opensong",
                    peer::Frame().Set("status", "ok").Set("server", "127.0.0.1").Set("port", 1));
    auto request = DMessage::Make(1152);
    request->AddString("url", "http://c/song");
    DMessagePtr reply = client->OpenSong(request);
    ASSERT_TRUE(reply);
    DString server;
    EXPECT_TRUE(reply->FindStringItem("server", server));

    // Logging out empties the lists and disconnects.
    app.Clear();
    Command("logout");
    ASSERT_TRUE(app.WaitForWhat(kCommandMessage));
    ASSERT_TRUE(Eventually([&] { return client->NetworkLooper() == nullptr; }));
    EXPECT_FALSE(client->IsLoggedIn());
    EXPECT_EQ(client->ChannelName()->Value(), "loading");
    EXPECT_EQ(client->OpenSong(request), request);
}

// A song is opened from the program's job thread while the tracker's own thread lets its
// connection go, as a logout after a network failure makes it do. The call in flight is woken
// with the "disconnected" answer well before its time-out, and nothing of the connection is
// touched once the tracker has deleted it; a second caller, queued behind the first or come too
// late to call, gets the same answer or its request back.
TEST_F(TrackerClientTest, ACallInFlightOutlivesTheConnectionTheTrackerLetsGo) {
    client->SetProcedureTimeOut(DNetworkLooper::kProcedureTimeOutMicroseconds);
    client->SetUserName("ann");
    client->SetPassword("pw");
    server.SetReply("login",
                    peer::Frame().Set("authorized", 1).Set("sessionid", "s-7").Set("premium", 1));
    server.NeverAnswer("opensong");
    // The woken call and the tracker's deletion race: many rounds make the loser's touch of the
    // deleted connection all but certain to show under the address sanitizer.
    for (int round = 0; round < 60; ++round) {
        const int callers = 1 + round % 4;
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << callers << " caller(s)");
        app.Clear();
        server.ClearReceived();
        Command("login");
        ASSERT_TRUE(LoginEnded());
        ASSERT_TRUE(client->IsLoggedIn());
        app.Clear();
        std::vector<DMessagePtr> requests;
        std::vector<std::future<DMessagePtr>> calls;
        const auto call = [&] {
            auto request = DMessage::Make(DNetworkLooper::kProcedureMessage);
            request->AddString("songname", "http://c/song");
            requests.push_back(request);
            calls.push_back(std::async(std::launch::async,
                                       [this, request] { return client->OpenSong(request); }));
        };
        call();
        ASSERT_TRUE(server.WaitFor([](const std::vector<peer::Frame>& frames) {
            for (const auto& f : frames)
                if (f.Str("_procedure_name_") == "opensong") return true;
            return false;
        }));
        for (int i = 1; i < callers; ++i) call();
        // Most often the later callers are waiting for the first call's turn by now.
        if (callers > 1) std::this_thread::sleep_for(20ms);
        // The application's answer to a failed link: the tracker's thread then disconnects.
        client->Logout();
        int disconnected = 0;
        for (int i = 0; i < callers; ++i) {
            ASSERT_EQ(calls[i].wait_for(20s), std::future_status::ready);
            DMessagePtr reply = calls[i].get();
            ASSERT_TRUE(reply);
            DString status;
            if (reply->FindStringItem("status", status) && status == "disconnected") {
                ++disconnected;
            } else {
                EXPECT_EQ(reply, requests[i]);
            }
        }
        EXPECT_GE(disconnected, 1);
        // The disconnect's last word: the old connection's notices are in the tracker's queue
        // ahead of the next login.
        ASSERT_TRUE(app.WaitForWhat(DCollaborationTrackerClient::kPopStatusMessage));
        EXPECT_EQ(client->NetworkLooper(), nullptr);
        EXPECT_FALSE(client->IsLoggedIn());
    }
}

TEST_F(TrackerClientTest, LoginFailuresEndInTheirStatusTexts) {
    struct Case {
        const char* name;
        const char* password;
        peer::Frame reply;
        const char* status;
        bool notCreator;
        bool connectionLost;
    };
    std::vector<Case> cases = {
        {"empty password", "", peer::Frame().Set("authorized", 1).Set("premium", 5), kOnline, false,
         false},
        {"plain account", "pw", peer::Frame().Set("authorized", 1).Set("premium", 0),
         "You must have a creator account to connect. Jamtether server is online.", true, false},
        {"refused and disconnected", "pw",
         peer::Frame().Set("authorized", 0).Set("status", "disconnected"), kNoConnection, false,
         true},
        {"wrong password", "pw", peer::Frame().Set("authorized", 0).Set("status", "nope"),
         "Incorrect Password. Jamtether server is online.", false, false},
    };
    client->SetUserName("ann");
    for (const Case& c : cases) {
        app.Clear();
        view.Clear();
        client->SetPassword(c.password);
        server.SetReply("login", c.reply);
        Command("login");
        ASSERT_TRUE(LoginEnded()) << c.name;
        ASSERT_TRUE(Eventually([&] { return client->NetworkLooper() == nullptr; })) << c.name;
        EXPECT_FALSE(client->IsLoggedIn()) << c.name;
        EXPECT_EQ(client->StatusText(), c.status) << c.name;
        EXPECT_EQ(client->IsNotCreator(), c.notCreator) << c.name;
        EXPECT_EQ(client->ConnectionLost(), c.connectionLost) << c.name;
        bool notice = false;
        for (const auto& m : view.Messages()) notice |= m->HasItem("IsNotPremium");
        EXPECT_EQ(notice, c.notCreator) << c.name;
        // A successful login is what clears the not-a-creator mark; start each case afresh.
        client = std::make_unique<DCollaborationTrackerClient>("Lutemill_1_2");
        client->SetApplicationNode(&app);
        client->SetTrackerEndpoint("127.0.0.1", server.Port());
        client->AddTarget(&view);
        client->SetUserName("ann");
        client->Run();
    }
}

TEST_F(TrackerClientTest, AnUnreachableTrackerSaysSo) {
    client->SetTrackerEndpoint("", 1);  // never resolves
    client->SetPassword("pw");
    Command("login");
    ASSERT_TRUE(LoginEnded());
    ASSERT_TRUE(Eventually([&] { return client->NetworkLooper() == nullptr; }));
    EXPECT_EQ(client->StatusText(), kNoConnection);
    EXPECT_FALSE(client->IsLoggedIn());
    EXPECT_FALSE(client->LinkState());
}

// A tracker whose status answer says "disconnected" is a lost connection: the client lets it go
// and tries no login on it.
TEST_F(TrackerClientTest, AStatusAnswerOfDisconnectedEndsTheConnection) {
    server.SetReply("status", peer::Frame().Set("status", "disconnected"));
    client->SetUserName("ann");
    client->SetPassword("pw");
    Command("login");
    ASSERT_TRUE(Eventually([&] { return client->ConnectionLost(); }));
    EXPECT_EQ(client->NetworkLooper(), nullptr);
    EXPECT_EQ(client->StatusText(), kNoConnection);
    EXPECT_FALSE(client->IsLoggedIn());
    EXPECT_FALSE(client->LinkState());
    for (const auto& f : server.Received()) EXPECT_NE(f.Str("_procedure_name_"), "login");
}

// A user who logs out and at once logs in again gets logged in. The logout lets the old
// connection go, whose closing says "not connected"; the new login, already waiting for its own
// connection, must not take that as the end of its attempt.
TEST_F(TrackerClientTest, ALoginRightAfterALogoutIsNotEndedByTheOldConnectionsClosing) {
    client->SetUserName("ann");
    client->SetPassword("pw");
    server.SetReply(
        "login", peer::Frame().Set("authorized", 1).Set("sessionid", "sess-3").Set("premium", 3));
    Command("login");
    ASSERT_TRUE(LoginEnded());
    ASSERT_TRUE(client->IsLoggedIn());

    // The application asks for the new login the moment it hears of the logout, which is before
    // the tracker has let the old connection go.
    struct LogsInAgain : Recorder {
        DCollaborationTrackerClient* client = nullptr;
        std::atomic<bool> asked{false};
        void Handle(DMessagePtr message) override {
            DString command;
            if (message->What() == kCommandMessage &&
                message->FindStringItem("CommandValue", command) && command == "logout" &&
                !asked.exchange(true)) {
                auto login = DMessage::Make(kCommandMessage);
                login->AddString("CommandValue", "login");
                DNetworkLooper::Deliver(client, login);
            }
            Recorder::Handle(message);
        }
    } again;
    again.client = client.get();
    client->SetApplicationNode(&again);
    Command("logout");
    ASSERT_TRUE(Eventually([&] { return again.asked.load(); }));
    EXPECT_TRUE(Eventually([&] { return client->IsLoggedIn(); }));
    int logins = 0;
    for (const auto& f : server.Received()) logins += f.Str("_procedure_name_") == "login";
    EXPECT_EQ(logins, 2);
    // The client stops before the application node it reports to goes.
    client->RemoveTarget(&view);
    client.reset();
}

TEST_F(TrackerClientTest, LogoutWhileLoggedOutStillResetsTheChoices) {
    Command("logout");
    ASSERT_TRUE(app.WaitForWhat(kCommandMessage));
    const auto all = app.Messages();
    ASSERT_EQ(all.size(), 3u);
    DString text;
    EXPECT_EQ(all[0]->What(), 1296);
    EXPECT_EQ(all[1]->What(), 1293);
    EXPECT_TRUE(all[1]->FindStringItem("status", text));
    EXPECT_EQ(text, "LOGGING OUT...");
    EXPECT_TRUE(all[2]->FindStringItem("CommandValue", text));
    EXPECT_EQ(text, "logout");
    EXPECT_EQ(client->ChannelName()->SelectedIndex(), 0);
}

TEST_F(TrackerClientTest, CommandsFromTheNetworkNeverRun) {
    auto m = DMessage::Make(kCommandMessage);
    m->AddString("CommandValue", "logout");
    m->AddInt(".app.network.message.tag", 0, kItemInt64);
    DNetworkLooper::Deliver(client.get(), m);
    auto marker = DMessage::Make(kValueMessage);
    marker->AddString("marker", "1");
    DNetworkLooper::Deliver(client.get(), marker);
    ASSERT_TRUE(view.WaitFor([](const std::vector<DMessagePtr>& all) {
        for (const auto& n : all)
            if (n->HasItem("marker")) return true;
        return false;
    }));
    EXPECT_TRUE(app.Messages().empty());
}

TEST_F(TrackerClientTest, ChannelsAndResourcesByHand) {
    DStringList titles;
    client->ChannelName()->Choices(titles);
    const size_t before = titles.size();
    client->AddChatChannel();
    client->AddChatChannel();
    titles.clear();
    client->ChannelName()->Choices(titles);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), DString("Chat")), 2);
    EXPECT_EQ(client->ChannelName()->Value(), "Chat");

    // Not logged in: a delivered list changes nothing; an item before any begin is dropped.
    auto begin = DMessage::Make(1156);
    begin->AddString("resource", "collaboration lists");
    auto item = DMessage::Make(1157);
    item->AddString("title", "X");
    item->AddString("url", "u");
    client->HandleResourceMessage(item);
    client->HandleResourceMessage(begin);
    client->HandleResourceMessage(item);
    client->HandleResourceMessage(DMessage::Make(1158));
    titles.clear();
    client->ChannelName()->Choices(titles);
    EXPECT_EQ(titles.size(), before + 2);

    // A channel name that is not among the choices refreshes nothing.
    client->ChannelName()->SetValue("nowhere");
    auto refresh = DMessage::Make(0);
    refresh->AddString("collabviewpath", view.Path());
    client->RefreshCurrentChannel(refresh);
    EXPECT_EQ(server.Received().size(), 0u);
}

// The collaboration view asks for the chosen channel's collaborations: the channel's address is
// the resource, the search text goes with it, and the peer's answer reaches that view alone.
TEST_F(TrackerClientTest, TheChosenChannelsCollaborationsReachTheViewThatAskedForThem) {
    app.AddChild(client.get());
    app.AddChild(&collabView);
    server.SetResource("http://c/rock",
                       {peer::Frame().Set("title", "Riverside").Set("url", "r1"),
                        peer::Frame().Set("title", "Slow Blues").Set("url", "r2")});
    server.SetResource("http://c/jazz", {peer::Frame().Set("title", "Night").Set("url", "j1")});
    client->SetUserName("ann");
    client->SetPassword("pw");
    server.SetReply("login",
                    peer::Frame().Set("authorized", 1).Set("sessionid", "s-4").Set("premium", 1));
    Command("login");
    ASSERT_TRUE(LoginEnded());
    ASSERT_TRUE(Eventually([&] { return client->ChannelName()->Value() == "Rock"; }));

    auto refresh = DMessage::Make(0);
    refresh->AddString("collabviewpath", collabView.Path());
    client->SearchNode()->SetValue("blues");
    client->RefreshCurrentChannel(refresh);
    ASSERT_TRUE(collabView.WaitForWhat(DNetworkLooper::kResourceEndMessage));
    std::vector<DString> titles;
    for (const auto& m : collabView.Messages()) {
        DString title;
        if (m->What() == DNetworkLooper::kResourceItemMessage && m->FindStringItem("title", title))
            titles.push_back(title);
    }
    EXPECT_EQ(titles, (std::vector<DString>{"Riverside", "Slow Blues"}));
    peer::Frame asked;
    for (const auto& f : server.Received())
        if (f.What() == 1153 && f.Str("resource") == "http://c/rock") asked = f;
    EXPECT_EQ(asked.Str("destination"), collabView.Path());
    EXPECT_EQ(asked.Str("SearchableText"), "blues");
    EXPECT_EQ(asked.Str("_procedure_name_"), "refresh");

    // Another channel chosen, no search text: its own address, nothing searched.
    collabView.Clear();
    client->SelectChoice(1);
    ASSERT_TRUE(Eventually([&] { return client->ChannelName()->Value() == "Jazz"; }));
    client->SearchNode()->SetValue("");
    client->RefreshCurrentChannel(refresh);
    ASSERT_TRUE(collabView.WaitForWhat(DNetworkLooper::kResourceEndMessage));
    EXPECT_EQ(client->ChannelURL()->Value(), "http://c/jazz");
    bool searched = true;
    for (const auto& f : server.Received())
        if (f.What() == 1153 && f.Str("resource") == "http://c/jazz")
            searched = f.Has("SearchableText");
    EXPECT_FALSE(searched);
}

// The account and collaboration pages open in the browser with the session as the slug and every
// name percent-encoded; a stand-in opener on PATH records each address it is handed.
TEST_F(TrackerClientTest, PagesOpenWithTheSessionAndEncodedNames) {
    char folder[] = "/tmp/lm_trackerpages_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder, record = dir + "/opened";
    {
        std::ofstream script(dir + "/xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << record << "\n";
    }
    chmod((dir + "/xdg-open").c_str(), 0700);

    client->SetUserName("ann lee");
    client->SetPassword("pw");
    server.SetReply("login",
                    peer::Frame().Set("authorized", 1).Set("sessionid", "s 1&x").Set("premium", 1));
    Command("login");
    ASSERT_TRUE(LoginEnded());
    ASSERT_TRUE(client->IsLoggedIn());

    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", (dir + ":" + savedPath).c_str(), 1);
    Command("create");
    Command("account");
    auto member = DMessage::Make(kCommandMessage);
    member->AddString("CommandValue", "launchlinkmember");
    member->AddString("creator", "Bob & Co/..");
    DNetworkLooper::Deliver(client.get(), member);
    auto page = DMessage::Make(kCommandMessage);
    page->AddString("CommandValue", "launchlinkurl");
    page->AddString("url", "http://c/song?id=1&a=b");
    DNetworkLooper::Deliver(client.get(), page);
    Command("forgotpassword");
    Command("buynow");
    std::vector<std::string> opened;
    const bool all = Eventually([&] {
        std::ifstream in(record);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        opened = lines;
        return lines.size() >= 6;
    });
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(all) << opened.size();

    const std::string services =
        std::string(CommunityURL()) + "/net.services.lutemill/?slug=s%201%26x";
    std::vector<std::string> expected = {
        services + "&action=collab.create&data=ann%20lee",
        services + "&action=user.profile&data=ann%20lee",
        services + "&action=user.profile&data=Bob%20%26%20Co%2F..",
        services + "&action=collab.page&data=http%3A%2F%2Fc%2Fsong%3Fid%3D1%26a%3Db",
        std::string(PasswordResetURL()),
        std::string(CreatorURL()),
    };
    // Each page opens in a process of its own: they may finish in any order.
    std::sort(opened.begin(), opened.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opened, expected);
    std::remove(record.c_str());
    std::remove((dir + "/xdg-open").c_str());
    rmdir(folder);
}

TEST(ResourceParser, CollectsBeginItemsAndEnd) {
    struct Parser : DNetworkResourceParser {
        std::vector<std::pair<DString, size_t>> got;
        void ResourceReceived(const DString& name, DMessagePtr,
                              const std::list<DMessagePtr>& items) override {
            got.emplace_back(name, items.size());
        }
    } parser;
    auto begin = DMessage::Make(1156);
    begin->AddString("resource", "r");
    parser.HandleResourceMessage(DMessage::Make(1157));
    parser.HandleResourceMessage(begin);
    parser.HandleResourceMessage(DMessage::Make(1157));
    parser.HandleResourceMessage(DMessage::Make(1157));
    parser.HandleResourceMessage(DMessage::Make(1158));
    parser.HandleResourceMessage(DMessage::Make(1157));
    parser.HandleResourceMessage(DMessage::Make(1158));
    const std::vector<std::pair<DString, size_t>> expected = {{"r", 2}, {"", 0}};
    EXPECT_EQ(parser.got, expected);
}

}  // namespace
}  // namespace quillfen
