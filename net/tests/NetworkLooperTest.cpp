/*
 * Exercises a DNetworkLooper over real loopback sockets against a test server that records the
 * frames it gets and sends scripted ones. Frames the looper reads go to its owner node and failure
 * reports go to its application node; both are recorders here, so a test acts on the looper or the
 * peer and then waits for a recorded message. Since frames arrive in the order they were sent,
 * several tests send a harmless marker frame last: once the marker is recorded, everything ahead
 * of it has been handled, and what is absent was dropped. The last test runs a looper without its
 * message thread.
 */
#include "net/DNetworkLooper.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "core/DLog.h"
#include "net/tests/NetTestSupport.h"
#include "net/tests/TestPeer.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using nettest::Recorder;

// A port on 127.0.0.1 that refuses connections: bound, never listened to.
class RefusingPort {
public:
    RefusingPort() {
        mSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        // The braces leave the port at zero, which lets the kernel pick a free one at bind;
        // getsockname then reads which it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(mSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(mSocket, reinterpret_cast<sockaddr*>(&a), &n);
        // The address holds the port in network byte order; Port() gives it out in host order.
        mPort = ntohs(a.sin_port);
    }
    ~RefusingPort() { ::close(mSocket); }
    uint16_t Port() const { return mPort; }

private:
    // Kept open for the object's whole life, because the bound socket is what holds the port.
    // Closed early, another program could take the port and accept the connection.
    int mSocket;
    uint16_t mPort;
};

// Gives each test a running looper with recorders on both of its outlets and a peer to connect to.
// Nothing is connected yet after SetUp: tests choose when and how to connect.
class NetworkLooperTest : public ::testing::Test {
protected:
    void SetUp() override {
        looper = std::make_unique<DNetworkLooper>("net", &owner);
        looper->SetApplicationNode(&app);
        // Starts the message thread, so failure reports are handled there and not on the thread
        // that made them.
        looper->Run();
    }
    void TearDown() override {
        // The looper goes first, while the recorders it was given as owner and application still
        // exist.
        looper.reset();
        EXPECT_TRUE(server.AllFromLoopback());
    }

    // Connect answers 0 for success, also when the looper is already connected, and non-zero for a
    // refusal.
    bool ConnectToPeer() { return looper->Connect("127.0.0.1", server.Port()) == 0; }
    // Returns the oldest recorded failure report, or null after the time-out. A test that expects
    // a second report must clear the application recorder first, or it gets the earlier one again.
    DMessagePtr FailureNotice(std::chrono::milliseconds timeout = 10s) {
        if (!app.WaitForWhat(DNetworkLooper::kNetworkFailureMessage, timeout)) return nullptr;
        return app.First(DNetworkLooper::kNetworkFailureMessage);
    }
    // A null message gives 0, so a missing report never compares equal to a real failure code such
    // as 809.
    static int64_t ErrorOf(const DMessagePtr& m) {
        int64_t code = 0;
        if (m) m->FindInt64Item(".app.network.message.error", code);
        return code;
    }

    peer::Server server;
    Recorder app{"app"};
    Recorder owner{"owner"};
    // Declared after the recorders, so even without TearDown it would be destroyed before them.
    std::unique_ptr<DNetworkLooper> looper;
};

TEST_F(NetworkLooperTest, ANewLooperQueuesUntilConnectedAndOnlyFromLoopback) {
    EXPECT_FALSE(looper->IsConnected());
    EXPECT_EQ(looper->ConnectedNode()->Value(), "none");
    // Never answered, never sent: no connection, so an empty reply at once.
    EXPECT_EQ(looper->CallProcedure("status", DMessage::Make(1152)), nullptr);
    // Code 0 is never sent.
    looper->PostNetMessage(DMessage::Make(0));
    ASSERT_TRUE(ConnectToPeer());
    EXPECT_TRUE(ConnectToPeer());  // already connected: the same connection
    // A connect thread started on a connected looper must leave the connection as it is.
    looper->StartConnectThread("127.0.0.1", server.Port());
    EXPECT_TRUE(looper->IsConnected());
    EXPECT_EQ(looper->ConnectedNode()->Value(), "true");
    EXPECT_EQ(looper->HostName(), "127.0.0.1");
    auto m = DMessage::Make(3000);
    // The dollar sign also ends a frame's text on the wire, so one inside a value must not cut the
    // frame short.
    m->AddString("text", "hello $ there");
    looper->PostNetMessage(m);
    ASSERT_TRUE(server.WaitForWhat(3000));
    // One frame in all: neither the call made before the connection nor the message with code 0
    // reached the peer.
    EXPECT_EQ(server.Received().size(), 1u);
    EXPECT_EQ(server.Received()[0].Str("text"), "hello $ there");
    EXPECT_EQ(server.PeerAddresses(), std::vector<std::string>{"127.0.0.1"});

    // An address off this machine is refused before any packet leaves.
    DNetworkLooper outside("outside");
    EXPECT_EQ(outside.Connect("192.0.2.1", 9), 1);
    EXPECT_EQ(outside.HostName(), "");
    EXPECT_EQ(outside.Port(), 0);
    EXPECT_EQ(outside.Connect("", 9), 1);
    EXPECT_TRUE(app.Messages().empty());
}

TEST_F(NetworkLooperTest, FramesFromThePeerArriveWholeInAnyDeliveryAndRenumbered) {
    ASSERT_TRUE(ConnectToPeer());
    peer::Connection* c = server.Latest();
    ASSERT_NE(c, nullptr);
    peer::Frame chat = peer::Make(2569);
    // After the 300 letters come a dollar sign, a double quote, a single quote and a dollar sign.
    // The double quote arrives as two single quotes, so 304 characters sent become the 305
    // expected below.
    chat.Set("text", std::string(300, 'a') + "$\"'" + "$").Set("n", 7);
    ASSERT_TRUE(c->Send(chat, true));  // one byte a write
    peer::Frame tail = peer::Make(4000);
    // A tail made of dollar signs alone shows that the tail is measured by its announced length
    // and not searched for an end mark.
    tail.tail = std::string(4096, '$');
    ASSERT_TRUE(c->Send(tail, true));
    ASSERT_TRUE(c->SendRaw("\"this\" is : : not text$"));  // bad text: code 0, no items
    ASSERT_TRUE(c->Send(peer::Make(4001)));
    // Marker frame: the three frames before it have been read by now.
    ASSERT_TRUE(owner.WaitForWhat(4001));
    auto got = owner.Messages();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0]->What(), 1171);
    DString text;
    EXPECT_TRUE(got[0]->FindStringItem("text", text));
    EXPECT_EQ(text, std::string(300, 'a') + "$'''$");
    // The peer set only "text" and "n". The client item holds the receiving looper itself, so a
    // handler can tell which connection a message came from.
    EXPECT_TRUE(got[0]->HasItem(".app.network.message.tag"));
    DNode* client = nullptr;
    EXPECT_TRUE(got[0]->FindNode(".app.network.message.client", client));
    EXPECT_EQ(client, looper.get());
    DString path;
    EXPECT_TRUE(got[0]->FindStringItem(".app.network.message.path", path));
    EXPECT_EQ(path, looper->Path());
    DByteBuffer bytes = FindFrameBytes(*got[1]);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), std::string(4096, '$'));
    // Text that does not parse still gives a message, with code 0, and does not end the
    // connection: 4001 follows it.
    EXPECT_EQ(got[2]->What(), 0);
    EXPECT_EQ(got[3]->What(), 4001);
}

// The server's own codes arrive under the program's numbers, in the order they were sent; other
// codes arrive as they are.
TEST_F(NetworkLooperTest, ServerCodesAreRenumberedOnArrival) {
    ASSERT_TRUE(ConnectToPeer());
    // Each pair is the code sent and the code expected. Both 9 and 1168 arrive as 1168, so a
    // receiver cannot tell them apart by code; 4005 passes unchanged.
    const std::vector<std::pair<int32_t, int32_t>> table = {
        {9, 1168},    {1154, 1155}, {2308, 1172}, {2309, 1174}, {2310, 1175}, {2311, 1173},
        {2315, 1176}, {2560, 1170}, {2564, 1169}, {2569, 1171}, {1168, 1168}, {4005, 4005}};
    peer::Connection* c = server.Latest();
    ASSERT_NE(c, nullptr);
    for (const auto& entry : table) ASSERT_TRUE(c->Send(peer::Make(entry.first)));
    ASSERT_TRUE(owner.WaitFor(
        [&](const std::vector<DMessagePtr>& all) { return all.size() >= table.size(); }));
    const auto got = owner.Messages();
    ASSERT_EQ(got.size(), table.size());
    // Comparing by position checks the order of arrival as well as the numbers.
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(got[i]->What(), table[i].second) << table[i].first;
        EXPECT_TRUE(got[i]->HasItem(".app.network.message.tag")) << table[i].first;
    }
}

TEST_F(NetworkLooperTest, ServerCommandsAndRestoresNeverRun) {
    ASSERT_TRUE(ConnectToPeer());
    peer::Connection* c = server.Latest();
    // None of these ten codes may be handed on when it comes from the server, whatever items the
    // frame carries.
    for (int code : {1, 2, 5, 8, 16, 17, 18, 1136, 1137, 1166}) {
        peer::Frame f = peer::Make(code);
        f.Set("CommandValue", "quit");
        c->Send(f);
    }
    c->Send(peer::Make(4002));
    ASSERT_TRUE(owner.WaitForWhat(4002));
    // Only the marker 4002 was delivered, so all ten frames ahead of it were dropped, without
    // ending the connection.
    EXPECT_EQ(owner.Messages().size(), 1u);
    EXPECT_TRUE(looper->IsConnected());
    EXPECT_TRUE(app.Messages().empty());
}

TEST_F(NetworkLooperTest, LoginRepliesDecideTheAccount) {
    ASSERT_TRUE(ConnectToPeer());
    struct Case {
        const char* name;
        peer::Frame reply;
        bool result;
        const char* session;
        int64_t premium;
    };
    // The cases share one looper and depend on their order. The first sets "s-1" and 30; the
    // second is authorized but has no premium item, so it fails and resets the account to "None"
    // and 0; the third succeeds even with -1; the refused fourth must leave the third's "s-2" and
    // -1 in place.
    std::vector<Case> cases = {
        {"creator", peer::Frame().Set("authorized", 1).Set("sessionid", "s-1").Set("premium", 30),
         true, "s-1", 30},
        {"no premium", peer::Frame().Set("authorized", 1), false, "None", 0},
        {"negative premium",
         peer::Frame().Set("authorized", 1).Set("sessionid", "s-2").Set("premium", -1), true, "s-2",
         -1},
        {"refused keeps the account",
         peer::Frame().Set("authorized", 0).Set("sessionid", "zzz").Set("premium", 9), false, "s-2",
         -1},
    };
    std::vector<std::string> log;
    // Collects what is logged during the logins, so that the password can be searched for
    // afterwards.
    SetLogSink([](const char* entry,
                  void* self) { static_cast<std::vector<std::string>*>(self)->push_back(entry); },
               &log);
    for (const Case& c : cases) {
        server.SetReply("login", c.reply);
        DMessagePtr reply;
        EXPECT_EQ(looper->LoginCall("ann", "s3cret-pw", "Lutemill_1_2", reply), c.result) << c.name;
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(looper->SessionId(), c.session) << c.name;
        EXPECT_EQ(looper->Premium(), c.premium) << c.name;
        // Only a premium above zero counts: 30 does, 0 and -1 do not.
        EXPECT_EQ(looper->IsPremium(), c.premium > 0) << c.name;
    }
    // The sink holds a pointer to the local vector, so it is taken off before the vector is read
    // and goes out of scope.
    SetLogSink(nullptr, nullptr);
    EXPECT_EQ(looper->UserName(), "ann");
    const auto frames = server.Received();
    ASSERT_EQ(frames.size(), cases.size());
    EXPECT_EQ(frames[0].Str("_procedure_name_"), "login");
    EXPECT_EQ(frames[0].Str("clientname"), "Lutemill_1_2");
    EXPECT_EQ(frames[0].Str("password"), "s3cret-pw");
    for (const std::string& line : log)
        EXPECT_EQ(line.find("s3cret-pw"), std::string::npos) << line;
    EXPECT_TRUE(looper->Logout());
    EXPECT_TRUE(app.Messages().empty());
}

TEST_F(NetworkLooperTest, AnUnansweredCallTimesOutAndTheConnectionFailsWith809) {
    ASSERT_TRUE(ConnectToPeer());
    server.NeverAnswer("opensong");
    looper->SetProcedureTimeOut(200'000);
    DMessagePtr reply = looper->CallProcedure("opensong", DMessage::Make(1152));
    // A call that was sent but lost its answer returns a 1152 message with the status
    // "disconnected". Null is kept for calls made without a working connection, as at the end of
    // this test.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->What(), 1152);
    DString status;
    EXPECT_TRUE(reply->FindStringItem("status", status));
    EXPECT_EQ(status, "disconnected");
    // One time-out is enough for a report, unlike send failures, which are only counted at first.
    DMessagePtr failure = FailureNotice();
    ASSERT_TRUE(failure);
    EXPECT_EQ(ErrorOf(failure), DNetworkLooper::kFailProcedureTimeOut);
    DNode* client = nullptr;
    EXPECT_TRUE(failure->FindNode(".app.network.message.client", client));
    EXPECT_EQ(client, looper.get());
    EXPECT_FALSE(looper->IsConnected());
    // The node reads "none" before the first connection, "true" while connected and "false" after
    // one has ended.
    EXPECT_EQ(looper->ConnectedNode()->Value(), "false");
    // Closed: calls answer nothing at once, posts are dropped.
    EXPECT_EQ(looper->CallProcedure("status", DMessage::Make(1152)), nullptr);
}

// A reply nobody asked for is dropped: the next call gets its own answer and nothing fails.
TEST_F(NetworkLooperTest, AnUnrequestedReplyNeverAnswersALaterCall) {
    ASSERT_TRUE(ConnectToPeer());
    peer::Connection* c = server.Latest();
    ASSERT_TRUE(c->Send(peer::Make(1152).Set("stray", 1)));
    ASSERT_TRUE(c->Send(peer::Make(4003)));
    ASSERT_TRUE(owner.WaitForWhat(4003));  // the stray reply has been read and dropped by now
    server.SetReply("status", peer::Frame().Set("message", "welcome"));
    // Had the stray reply been kept, this call would return it in place of its own answer.
    DMessagePtr reply = looper->CallProcedure("status", DMessage::Make(1152));
    ASSERT_TRUE(reply);
    DString text;
    EXPECT_TRUE(reply->FindStringItem("message", text));
    EXPECT_EQ(text, "welcome");
    EXPECT_FALSE(reply->HasItem("stray"));
    EXPECT_TRUE(looper->IsConnected());
    EXPECT_TRUE(app.Messages().empty());
}

TEST_F(NetworkLooperTest, CloseWakesAWaitingCall) {
    ASSERT_TRUE(ConnectToPeer());
    server.NeverAnswer("opensong");
    std::atomic<bool> returned{false};
    // A placeholder without a status item, so the checks below pass only on what the call itself
    // returned.
    DMessagePtr reply = DMessage::Make(1);
    std::thread caller([&] {
        reply = looper->CallProcedure("opensong", DMessage::Make(1152));
        returned = true;
    });
    // The close must meet a call that is already waiting, so hold on until its frame has reached
    // the peer.
    ASSERT_TRUE(server.WaitFor([](const std::vector<peer::Frame>& f) { return !f.empty(); }));
    looper->Close(false);
    // The join also makes the caller's write to reply visible here before it is read.
    caller.join();
    EXPECT_TRUE(returned);
    ASSERT_TRUE(reply);
    DString status;
    EXPECT_TRUE(reply->FindStringItem("status", status));
    EXPECT_EQ(status, "disconnected");
    EXPECT_FALSE(looper->IsConnected());
}

TEST_F(NetworkLooperTest, DisconnectStopsTheThreadsAndKeepsTheSocket) {
    ASSERT_TRUE(ConnectToPeer());
    looper->Disconnect();
    // The socket is still open, so this stays true although nothing can be sent or received; the
    // call below therefore answers null.
    EXPECT_TRUE(looper->IsConnected());
    looper->PostNetMessage(DMessage::Make(3001));  // queued, never sent: no send thread
    EXPECT_EQ(looper->CallProcedure("status", DMessage::Make(1152)), nullptr);
    looper->Close(false);
    EXPECT_FALSE(looper->IsConnected());
    ASSERT_TRUE(server.WaitForDisconnects(1));
    // The close discarded the queued 3001.
    EXPECT_TRUE(server.Received().empty());
    ASSERT_TRUE(ConnectToPeer());
    EXPECT_TRUE(looper->CallProcedure("status", DMessage::Make(1152)));
    // A connect after a disconnect replaces the kept socket.
    looper->Disconnect();
    ASSERT_TRUE(ConnectToPeer());
    EXPECT_TRUE(looper->CallProcedure("status", DMessage::Make(1152)));
    // One disconnect is the explicit close above, the other the kept socket that the later connect
    // replaced.
    EXPECT_TRUE(server.WaitForDisconnects(2));
}

// The failure counter reports on its 102nd failure, once per connection.
TEST_F(NetworkLooperTest, FailuresAreCountedThenReportedOnce) {
    ASSERT_TRUE(ConnectToPeer());
    for (int i = 0; i < 101; ++i) looper->ReportError(DNetworkLooper::kFailSend);
    EXPECT_EQ(looper->FailureCount(), 101u);
    EXPECT_TRUE(looper->IsConnected());
    looper->ReportError(DNetworkLooper::kFailSend);
    DMessagePtr failure = FailureNotice();
    ASSERT_TRUE(failure);
    EXPECT_EQ(ErrorOf(failure), DNetworkLooper::kFailSend);
    EXPECT_FALSE(looper->IsConnected());
    // Enough failures to pass the threshold again if they were counted afresh after the connection
    // ended.
    for (int i = 0; i < 300; ++i) looper->ReportError(DNetworkLooper::kFailSend);
    EXPECT_EQ(app.Messages().size(), 1u);
}

// A peer that closes in the middle of a frame (text or tail) ends the connection with a
// report; the looper then connects again and works.
TEST_F(NetworkLooperTest, APeerClosingMidFrameLeavesTheLooperUsable) {
    // Every round opens a new connection, so this index picks the peer's end of the current one.
    // The first text stops inside an item name; the second announces 100 tail bytes and delivers
    // three.
    size_t connection = 0;
    for (const std::string& cut :
         {std::string("\"what\":5\n\"na"), std::string("\"what\":5\n\"bytescount\":100\n$abc")}) {
        // Without this the second round would find the first round's report.
        app.Clear();
        ASSERT_TRUE(ConnectToPeer());
        peer::Connection* c = server.At(connection++);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(c->SendRaw(cut));
        c->CloseNow();
        DMessagePtr failure = FailureNotice();
        ASSERT_TRUE(failure);
        // Either code is accepted, as the cut may fall in the text or in the tail.
        EXPECT_TRUE(ErrorOf(failure) == DNetworkLooper::kFailPeerClosed ||
                    ErrorOf(failure) == DNetworkLooper::kFailTail)
            << ErrorOf(failure);
        EXPECT_FALSE(looper->IsConnected());
    }
    ASSERT_TRUE(ConnectToPeer());
    server.SetReply("status", peer::Frame().Set("message", "back"));
    DMessagePtr reply = looper->CallProcedure("status", DMessage::Make(1152));
    ASSERT_TRUE(reply);
    DString text;
    EXPECT_TRUE(reply->FindStringItem("message", text));
    EXPECT_EQ(text, "back");
}

TEST_F(NetworkLooperTest, OversizedFramesDropTheConnectionAtOnce) {
    DFrameReader::Limits limits;
    limits.maxTextBytes = 1024;
    limits.maxTailBytes = 4096;
    looper->SetFrameLimits(limits);
    // The first wire has no end mark and runs past the 1,024 bytes allowed for text. The second
    // announces 4,097 tail bytes, one over the limit, and sends none, so the announced size alone
    // must end the connection.
    struct Case {
        std::string wire;
        int64_t code;
    } cases[] = {
        {std::string(5000, 'x'), DNetworkLooper::kFailText},
        {"\"what\":5\n\"bytescount\":4097\n$", DNetworkLooper::kFailTail},
    };
    size_t connection = 0;
    for (const Case& c : cases) {
        app.Clear();
        ASSERT_TRUE(ConnectToPeer());
        peer::Connection* end = server.At(connection++);
        ASSERT_NE(end, nullptr);
        ASSERT_TRUE(end->SendRaw(c.wire));
        DMessagePtr failure = FailureNotice();
        ASSERT_TRUE(failure);
        EXPECT_EQ(ErrorOf(failure), c.code);
    }
}

TEST_F(NetworkLooperTest, ResourceRepliesReachOnlyARequestedDestination) {
    Recorder view("view");
    // A reply finds its destination by node path, so both the view and the looper need a place in
    // the tree before the request.
    app.AddChild(&view);
    app.AddChild(looper.get());
    ASSERT_TRUE(ConnectToPeer());
    server.SetResource("lists", {peer::Frame().Set("title", "Rock").Set("url", "r1"),
                                 peer::Frame().Set("title", "Jazz").Set("url", "j1")});
    looper->RequestResourceSimple("lists", view.Path());
    ASSERT_TRUE(view.WaitForWhat(DNetworkLooper::kResourceEndMessage));
    auto got = view.Messages();
    // A start message, one message for each of the two rows and an end message make four.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0]->What(), 1156);
    EXPECT_EQ(got[1]->What(), 1157);
    EXPECT_EQ(got[3]->What(), 1158);
    const auto frames = server.Received();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].What(), 1153);
    EXPECT_EQ(frames[0].Str("_procedure_name_"), "refresh");
    EXPECT_EQ(frames[0].Str("destination"), view.Path());

    // The server names a node nobody asked for: nothing reaches it.
    view.Clear();
    // The third argument makes the server answer to the application's path, while the request
    // below names the view.
    server.SetResource("sneaky", {peer::Frame().Set("title", "x")}, app.Path());
    looper->RequestResourceSimple("sneaky", view.Path());
    server.Latest()->Send(peer::Make(4004));
    ASSERT_TRUE(owner.WaitForWhat(4004));
    EXPECT_TRUE(view.Messages().empty());
    EXPECT_TRUE(app.Messages().empty());
    // Paths change when a node moves: the connection ends before the looper leaves the tree.
    looper->Close(false);
    app.RemoveChild(looper.get());
    // The view is a local and is destroyed before the fixture's application node, so it must not
    // stay among its children.
    app.RemoveChild(&view);
}

TEST_F(NetworkLooperTest, ConnectThreadReportsSuccessToTargets) {
    Recorder target("target");
    looper->AddTarget(&target);
    looper->StartConnectThread("127.0.0.1", server.Port());
    ASSERT_TRUE(target.WaitForWhat(DNetworkLooper::kConnectedMessage));
    DMessagePtr m = target.First(DNetworkLooper::kConnectedMessage);
    // Starts below zero, so the check passes only if the item was really found.
    int64_t time = -1;
    EXPECT_TRUE(m->FindInt64Item("connecttime", time));
    EXPECT_GE(time, 0);
    DString path;
    EXPECT_TRUE(m->FindStringItem("path", path));
    EXPECT_EQ(path, looper->Path());
    EXPECT_TRUE(looper->IsConnected());
    looper->RemoveTarget(&target);
}

// A close that meets a connect thread at any point of its work ends everything it started.
TEST_F(NetworkLooperTest, CloseRacingTheConnectThreadLeavesNothingRunning) {
    for (int i = 0; i < 40; ++i) {
        looper->StartConnectThread("127.0.0.1", server.Port());
        // Yielding in odd rounds shifts where the close catches the connect thread.
        if (i % 2) std::this_thread::yield();
        looper->Close(false);
        EXPECT_FALSE(looper->IsConnected()) << i;
    }
    ASSERT_TRUE(ConnectToPeer());
    EXPECT_TRUE(looper->CallProcedure("status", DMessage::Make(1152)));
}

TEST_F(NetworkLooperTest, ConnectThreadAgainstARefusingPortMarksEachFailedAttempt) {
    RefusingPort refusing;
    Recorder watcher("watcher");
    looper->ConnectedNode()->AddTarget(&watcher);
    looper->StartConnectThread("127.0.0.1", refusing.Port());
    // Waits until at least n "false" values have been heard. Each failed attempt sends one, even
    // though the value was "false" already.
    auto falses = [&](size_t n) {
        return watcher.WaitFor([&](const std::vector<DMessagePtr>& all) {
            size_t count = 0;
            for (const auto& m : all) count += m->InlineString() == "false";
            return count >= n;
        });
    };
    // The second one proves that the thread tried again after its first refusal.
    ASSERT_TRUE(falses(2));
    EXPECT_TRUE(looper->ConnectFailed());
    EXPECT_FALSE(looper->IsConnected());
    looper->Close(false);  // ends the retries at once
    looper->ConnectedNode()->RemoveTarget(&watcher);
    EXPECT_TRUE(app.Messages().empty());
}

// Forty refused attempts are one failure counted, not reported; once a hundred and one failures
// are counted, the connect thread's failure is reported as 800 and the application hears of it.
TEST_F(NetworkLooperTest, ConnectThreadGivesUpAfterFortyAttemptsAndCountsOneFailure) {
    RefusingPort refusing;
    Recorder watcher("watcher");
    looper->ConnectedNode()->AddTarget(&watcher);
    looper->SetConnectRetryPause(1);
    looper->StartConnectThread("127.0.0.1", refusing.Port());
    // The counter changes without a message, so it is polled. It reaches 1 only when the thread
    // has given up, so all forty "false" values can be counted next.
    ASSERT_TRUE(nettest::Eventually([&] { return looper->FailureCount() == 1; }));
    size_t falses = 0;
    for (const auto& m : watcher.Messages()) falses += m->InlineString() == "false";
    EXPECT_EQ(falses, 40u);
    EXPECT_TRUE(app.Messages().empty());
    looper->ConnectedNode()->RemoveTarget(&watcher);

    looper->Close(false);  // a second attempt on the same looper needs a close first
    // The one failure from the connect thread and these hundred make 101, one short of a report.
    // The next refused connect thread adds the 102nd, and its own code is the one reported.
    for (int i = 0; i < 100; ++i) looper->ReportError(DNetworkLooper::kFailSend);
    EXPECT_EQ(looper->FailureCount(), 101u);
    looper->StartConnectThread("127.0.0.1", refusing.Port());
    DMessagePtr failure = FailureNotice();
    ASSERT_TRUE(failure);
    EXPECT_EQ(ErrorOf(failure), DNetworkLooper::kFailConnect);
    // The report sets the count back to zero.
    EXPECT_EQ(looper->FailureCount(), 0u);
}

// Without a message thread the report is handled on the thread that made it (here the
// receive thread, which then closes its own connection).
TEST(NetworkLooperNoThread, APeerCloseIsHandledOnTheReceiveThread) {
    peer::Server server;
    Recorder app("app");
    // Run is never called, so this looper has no message thread.
    DNetworkLooper looper("net");
    looper.SetApplicationNode(&app);
    ASSERT_EQ(looper.Connect("127.0.0.1", server.Port()), 0);
    server.Latest()->CloseNow();
    ASSERT_TRUE(app.WaitForWhat(DNetworkLooper::kNetworkFailureMessage));
    EXPECT_FALSE(looper.IsConnected());
    // The receive thread has closed its own connection; a new connect must still work and carry a
    // call.
    ASSERT_EQ(looper.Connect("127.0.0.1", server.Port()), 0);
    EXPECT_TRUE(looper.CallProcedure("status", DMessage::Make(1152)));
}

}  // namespace
}  // namespace quillfen
