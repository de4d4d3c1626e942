/*
 * Checks how a tree of bays orders its processing, connects its ports and carries audio through
 * the paired ports of the input and output bays. Probe bays write their names to a shared log as
 * they are processed, so a test builds a graph under a root looper bay, runs ProcessTree and
 * compares the log with the expected order. Requests reach the root by direct calls, by messages
 * or by posting helpers. They take effect at once unless the graph is running, in which case they
 * wait for the next Process. Other tests follow buffers, frame counts and peers along a chain of
 * ports.
 */
#include <gtest/gtest.h>

#include "audio/graph/DOutputBay.h"
#include "audio/graph/DDriverBay.h"
#include "audio/graph/tests/GraphTestSupport.h"

using namespace quillfen;
using quillfen::test::ProbeBay;

namespace {

// Runs the call and returns the text of the DException it throws, or a marker that matches no
// expected text. The code is written just when something is caught, so callers set it to 0 first;
// an exception of another type passes through.
std::string ThrownText(const std::function<void()>& f, long* code = nullptr) {
    try {
        f();
    } catch (const DException& e) {
        if (code) *code = e.Code();
        return std::string(e.Text());
    }
    return "<nothing thrown>";
}

// Connecting lifts the importing bay's order key above that of the bay feeding it, and processing
// goes by rising key. B was added first but ends at 1 against A's 0, so A runs before it.
TEST(DBay, SourcesAreProcessedFirstWhateverTheOrderOfAddition) {
    std::vector<std::string> log;
    DLooperBay root("lb");
    ProbeBay b("B", &log), a("A", &log);
    root.AddBay(&b);  // the consumer first
    root.AddBay(&a);
    root.Connect("A", "out", "B", "in");
    EXPECT_EQ(b.OrderKey(), a.OrderKey() + 1);
    root.ProcessTree();
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(a.connectedTo, std::vector<DPort*>{b.in.get()});
    EXPECT_EQ(b.connectedTo, std::vector<DPort*>{a.out.get()});
}

TEST(DBay, KeysFollowAChainConnectedBackToFront) {
    std::vector<std::string> log;
    DLooperBay root("lb");
    ProbeBay a("A", &log), b("B", &log), c("C", &log);
    root.AddBay(&c);
    root.AddBay(&b);
    root.AddBay(&a);
    root.Connect("B", "out", "C", "in");
    // The first connection already put C above B. This one lifts B to 1, and the rise has to
    // travel on to C, or B and C would share a key and C, added first, would run before its
    // source.
    root.Connect("A", "out", "B", "in");
    EXPECT_EQ(a.OrderKey(), 0);
    EXPECT_EQ(b.OrderKey(), 1);
    EXPECT_EQ(c.OrderKey(), 2);
    root.ProcessTree();
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B", "C"}));

    // Keys are not lowered when a connection goes; a bay without imports drops to 0.
    root.Disconnect("B", "in");
    EXPECT_EQ(b.OrderKey(), 1);
    EXPECT_EQ(b.disconnectedFrom, std::vector<DPort*>{a.out.get()});
    // Built without an import, so nothing feeds it and the recompute has no source key to build
    // on.
    ProbeBay lone("lone", &log, false, true);
    lone.SetOrderKey(7);
    lone.RecomputeOrderKey();
    EXPECT_EQ(lone.OrderKey(), 0);
}

// Suspending a bay also silences its children: K is never suspended itself but is skipped along
// with P. After resuming, a child runs before its parent, which gives K then P, and O follows as
// the later sibling.
TEST(DBay, SuspendedSubtreeIsSkippedUntilResumed) {
    std::vector<std::string> log;
    DLooperBay root("lb");
    ProbeBay parent("P", &log), kid("K", &log), other("O", &log);
    root.AddBay(&parent);
    parent.AddBay(&kid);
    root.AddBay(&other);
    parent.Suspend();
    root.ProcessTree();
    EXPECT_EQ(log, std::vector<std::string>{"O"});
    log.clear();
    parent.Resume();
    root.ProcessTree();
    EXPECT_EQ(log, (std::vector<std::string>{"K", "P", "O"}));
}

TEST(DBay, RemovedBaysLeaveProcessingAndReleaseTheirBuffers) {
    std::vector<std::string> log;
    DLooperBay root("lb");
    ProbeBay a("A", &log), b("B", &log);
    root.AddBay(&a);
    root.AddBay(&b);
    root.Connect("A", "out", "B", "in");
    // Removal cuts the links to the parent and the looper bay and releases buffers once, but
    // leaves the ports alone. Code that drops a bay for good has to disconnect it as well.
    root.RemoveBay(&a);
    EXPECT_FALSE(a.HasParent());
    EXPECT_FALSE(a.HasLooperBay());
    EXPECT_EQ(a.releases, 1);
    EXPECT_EQ(root.FindBay("A"), nullptr);
    EXPECT_TRUE(b.in->IsConnected()) << "ports stay connected; callers disconnect first";
    root.ProcessTree();
    EXPECT_EQ(log, std::vector<std::string>{"B"});
    root.RemoveBay(&a);  // not a child any more: nothing happens
    EXPECT_EQ(a.releases, 1);
    // Still works on a bay that has left the tree, and the other end is told about it: B records
    // the export it lost.
    a.DisconnectAllPorts();
    EXPECT_FALSE(b.in->IsConnected());
    EXPECT_EQ(b.disconnectedFrom, std::vector<DPort*>{a.out.get()});
}

// Bays with the same key must run in the order they were added. The names are the numbers 0 to 31,
// so one swap anywhere shows up in the log.
TEST(DBay, EqualKeysKeepTheirOrderOfAdditionUpTo32) {
    std::vector<std::string> log;
    DLooperBay root("lb");
    std::vector<std::unique_ptr<ProbeBay>> bays;
    for (int i = 0; i < 32; ++i) {
        bays.push_back(std::make_unique<ProbeBay>(DString(long(i)), &log));
        root.AddBay(bays.back().get());
    }
    root.ProcessTree();
    std::vector<std::string> expected;
    for (int i = 0; i < 32; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(log, expected);
    // A bay whose key goes up and back down again rejoins its equals at the end.
    bays[5]->SetOrderKey(3);
    bays[5]->SetOrderKey(0);
    log.clear();
    root.ProcessTree();
    // The list becomes 0 to 4, 6 to 31, then 5: returning to key 0 does not give the bay its old
    // place back.
    expected.erase(expected.begin() + 5);
    expected.push_back("5");
    EXPECT_EQ(log, expected);
}

// Each connect case spoils one of the four names, so the text shows which lookup failed. Direct
// calls throw with code -1, whereas the same requests sent as messages report a missing item with
// -3.
TEST(DBay, ConnectAndDisconnectNameTheMissingPart) {
    DLooperBay root("lb");
    ProbeBay a("A", nullptr), b("B", nullptr);
    root.AddBay(&a);
    root.AddBay(&b);
    struct Case {
        std::function<void()> call;
        const char* text;
    };
    const std::vector<Case> cases = {
        {[&] { root.Connect("X", "out", "B", "in"); }, "DBay::Connect couldn't find one"},
        {[&] { root.Connect("A", "nope", "B", "in"); }, "DBay::Connect couldn't find ex"},
        {[&] { root.Connect("A", "out", "X", "in"); }, "DBay::Connect couldn't find two"},
        {[&] { root.Connect("A", "out", "B", "nope"); }, "DBay::Connect couldn't find im"},
        {[&] { root.Disconnect("X", "in"); }, "DBay::Connect couldn't find bay"},
        {[&] { root.Disconnect("B", "nope"); }, "DBay::Connect couldn't find import"},
    };
    for (const auto& c : cases) {
        long code = 0;
        EXPECT_EQ(ThrownText(c.call, &code), c.text);
        EXPECT_EQ(code, -1);
    }
    // None of the failed attempts may leave a connection behind.
    EXPECT_FALSE(b.in->IsConnected());
    root.Disconnect("B", "in");  // not connected: nothing happens
}

TEST(DBay, MessagesCheckTheirItemsInOrder) {
    DLooperBay root("lb");
    ProbeBay a("A", nullptr), b("B", nullptr);
    root.AddBay(&a);
    root.AddBay(&b);
    // Builds a connect message from whichever items are given, so that a case can leave one out.
    auto connect = [](std::vector<std::pair<const char*, const char*>> items) {
        auto m = std::make_shared<DMessage>(DBay::kConnect);
        for (auto& [k, v] : items) m->AddString(k, v);
        return m;
    };
    struct Case {
        DMessagePtr message;
        const char* text;
    };
    auto noBay = std::make_shared<DMessage>(DBay::kAddBay);
    auto notABay = std::make_shared<DMessage>(DBay::kAddBay);
    test::RecordingNode plain("plain");
    // A node that is present but is not a bay is refused with the same text as a missing one.
    notABay->AddNode("bay", &plain);
    auto disconnectNoImport = std::make_shared<DMessage>(DBay::kDisconnect);
    disconnectNoImport->AddString("bay", "B");
    // Each connect case lacks exactly one item, so the text has to name that item. The bare
    // disconnect message lacks both of its items and reports the bay, which shows that the bay is
    // looked up first.
    const std::vector<Case> cases = {
        {noBay, "BAYADDBAY: Couldn't find bay"},
        {notABay, "BAYADDBAY: Couldn't find bay"},
        {connect({{"export", "out"}, {"tobay", "B"}, {"import", "in"}}),
         "BAYCONNECT: Couldn't find frombay"},
        {connect({{"frombay", "A"}, {"tobay", "B"}, {"import", "in"}}),
         "BAYCONNECT: Couldn't find export"},
        {connect({{"frombay", "A"}, {"export", "out"}, {"import", "in"}}),
         "BAYCONNECT: Couldn't find tobay"},
        {connect({{"frombay", "A"}, {"export", "out"}, {"tobay", "B"}}),
         "BAYCONNECT: Couldn't find import"},
        {std::make_shared<DMessage>(DBay::kDisconnect), "BAYDISCONNECT: Couldn't find bay"},
        {disconnectNoImport, "BAYDISCONNECT: Couldn't find import"},
    };
    for (const auto& c : cases) {
        long code = 0;
        EXPECT_EQ(ThrownText([&] { root.Handle(c.message); }, &code), c.text);
        EXPECT_EQ(code, -3);
    }
    // The two refused additions left no child behind, so the root still holds just A and B.
    EXPECT_EQ(root.ChildCount(), 2u);
    EXPECT_FALSE(b.in->IsConnected());

    // With complete items the same handler acts at once, because no driver is running this graph.
    root.Handle(connect({{"frombay", "A"}, {"export", "out"}, {"tobay", "B"}, {"import", "in"}}));
    EXPECT_EQ(b.in->Peer(), a.out.get());
    auto disconnect = std::make_shared<DMessage>(DBay::kDisconnect);
    disconnect->AddString("bay", "B");
    disconnect->AddString("import", "in");
    root.Handle(disconnect);
    EXPECT_FALSE(b.in->IsConnected());
    ProbeBay c("C", nullptr);
    auto add = std::make_shared<DMessage>(DBay::kAddBay);
    add->AddNode("bay", &c);
    root.Handle(add);
    EXPECT_EQ(root.FindBay("C"), &c);
}

// While the graph runs, Connect and Disconnect just queue the bay, and the ports change inside the
// next Process. The pending count is followed step by step to show when the queue fills and
// empties.
TEST(DBay, RequestsWhileRunningWaitForTheNextPeriod) {
    std::vector<std::string> log;
    DLooperBay root("lb");
    DTestDriverBay driver("driverbay");
    ProbeBay a("A", &log), b("B", &log);
    root.AddBay(&a);
    root.AddBay(&b);
    root.AddBay(&driver);
    root.SetDriverBay(&driver);
    root.GraphLooper()->SetExternallyDriven(true);  // driven by hand, one period per Process
    ASSERT_TRUE(root.IsRunning());
    EXPECT_EQ(root.PendingConnectCount(), 3u) << "each added bay waits for its first period";
    // Works off the three waits left by the additions, so the counts below start from zero.
    root.Process();

    root.Connect("A", "out", "B", "in");
    EXPECT_FALSE(b.in->IsConnected()) << "queued while the graph runs";
    EXPECT_EQ(root.PendingConnectCount(), 1u);
    // Queued twice: the second pass finds nothing left to do.
    b.MarkConnectPending();
    EXPECT_EQ(root.PendingConnectCount(), 2u);
    root.Process();
    EXPECT_EQ(b.in->Peer(), a.out.get());
    // Two entries were pending for B, yet its connection callback ran once.
    EXPECT_EQ(b.connectedTo.size(), 1u);
    EXPECT_EQ(root.PendingConnectCount(), 0u);

    // Connect and disconnect in one period: connections first, then disconnections.
    root.Disconnect("B", "in");
    root.Connect("A", "out", "B", "in");
    EXPECT_TRUE(b.in->IsConnected());
    // Since connections are worked off first, the disconnection has the last word even though
    // Connect was called after it. Both ends finish empty.
    root.Process();
    EXPECT_FALSE(b.in->IsConnected());
    EXPECT_TRUE(a.out->ConnectedImports().empty());
}

// A pirate port is one half of a pair: what feeds the main half comes out of its twin. The test
// builds the chain source, main half, twin, consumer one link at a time and checks which port the
// consumer reads from at each stage.
TEST(DPiratePort, UnconnectedTwinYieldsNoBuffer) {
    DLooperBay root("lb");
    ProbeBay source("S", nullptr, false, true);
    DOutputBay output("output", 2);
    ProbeBay consumer("C", nullptr, true, false);
    root.AddBay(&source);
    root.AddBay(&output);
    root.AddBay(&consumer);
    auto* pirate = static_cast<DPiratePort*>(output.FindPort("output1", 0));
    ASSERT_NE(pirate, nullptr);
    EXPECT_EQ(pirate->Twin()->Name(), "output1pirate");
    pirate->RequestConnect(source.out.get());
    TDSP::TBuffer* none = nullptr;
    EXPECT_EQ(static_cast<DAudioPort*>(pirate)->Buffer(), none);
    // Not yet connected through: the consumer reads its own port, the pair's own half.
    std::unique_ptr<TDSP::TBuffer> own(TDSP::CreateTBuffer(16, 44100, "own"));
    consumer.in->SetBuffer(own.get());
    consumer.in->SetFrameCount(16);
    EXPECT_EQ(consumer.in->InputSource(), consumer.in.get());
    // Each half reads through the other: the main half its unconnected twin's own buffer, the
    // twin what feeds the main half.
    EXPECT_EQ(static_cast<DAudioPort*>(pirate)->Source(), pirate->Twin());
    EXPECT_EQ(static_cast<DAudioPort*>(pirate->Twin())->Source(), source.out.get());
    // Completes the chain. From here the consumer sees the source's 64 frames instead of the
    // 16-frame buffer set on its own port.
    consumer.in->RequestConnect(pirate->Twin());
    std::unique_ptr<TDSP::TBuffer> buffer(TDSP::CreateTBuffer(64, 44100, "b"));
    source.out->SetBuffer(buffer.get());
    source.out->SetFrameCount(64);
    EXPECT_EQ(consumer.in->InputBuffer(), buffer.get());
    EXPECT_EQ(consumer.in->InputFrameCount(), 64);
    // One walk through the pair finds the feeding export, whose buffer and count are read.
    EXPECT_EQ(consumer.in->InputSource(), source.out.get());
    EXPECT_EQ(consumer.in->InputSource()->OwnBuffer(), consumer.in->InputBuffer());
    EXPECT_EQ(consumer.in->InputSource()->OwnFrameCount(), consumer.in->InputFrameCount());
    // The kept walk follows a change anywhere along the chain at its next call.
    EXPECT_EQ(consumer.in->CachedInputSource(), source.out.get());
    // With the feed cut, the walk stops at the main half of the pair; it does not fall back to the
    // consumer's own port. Connecting again must bring the source back, so the kept result cannot
    // outlive a change in the middle of the chain.
    pirate->DisconnectAll();
    EXPECT_EQ(consumer.in->CachedInputSource(), pirate);
    EXPECT_EQ(consumer.in->CachedInputSource()->OwnBuffer(), consumer.in->InputBuffer());
    pirate->Connect(source.out.get());
    EXPECT_EQ(consumer.in->CachedInputSource(), source.out.get());
    // Frame counts announced downstream reach the export feeding the pair.
    static_cast<DAudioPort*>(consumer.in->Peer())->RequestFrames(128);
    EXPECT_EQ(source.out->RequestedFrames(), 128);
}

TEST(DOutputBay, RetargetingGrowsOutputsAndMovesTheTwins) {
    DLooperBay root("lb");
    DOutputBay output("output", 2);
    ProbeBay first("first", nullptr, true, false);
    DTestDriverBay driver("driverbay");  // imports "left" and "right"
    // A driver with three imports.
    class ThreeIn : public DBay {
    public:
        ThreeIn() : DBay("three") {
            for (auto& p : ports) AddPort(&p);
        }
        ~ThreeIn() override {
            // The ports are members and are destroyed before the DBay base, so they must leave the
            // bay's list and drop their peers here. Otherwise both the bay and the output twins
            // would be left pointing at dead ports.
            for (auto& p : ports) RemovePort(&p), p.DisconnectAll();
        }
        DAudioPort ports[3] = {{"a", DPort::kImport}, {"b", DPort::kImport}, {"c", DPort::kImport}};
    } three;
    root.AddBay(&output);
    root.AddBay(&driver);
    root.AddBay(&three);
    output.SetTargetBay(&driver);
    EXPECT_EQ(driver.Left()->Peer(), static_cast<DPiratePort*>(output.ImportAt(0))->Twin());
    // Moving to a target with more imports first frees the old target's ports, then adds the third
    // output, named by its position counted from 1. Each twin ends up feeding the import at the
    // same index.
    output.SetTargetBay(&three);
    EXPECT_FALSE(driver.Left()->IsConnected());
    EXPECT_FALSE(driver.Right()->IsConnected());
    ASSERT_EQ(output.ImportCount(), 3u);
    EXPECT_EQ(output.ImportAt(2)->Name(), "output3");
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(three.ports[i].Peer(), static_cast<DPiratePort*>(output.ImportAt(i))->Twin());
    // A null target just disconnects the twins.
    output.SetTargetBay(nullptr);
    EXPECT_FALSE(three.ports[0].IsConnected());
}

// The driver is linked to the outputs while the chain is still unconnected, so the later
// connections have to raise its key through the output bay. A, B and C reach 0, 1 and 2, and the
// driver must end above 2 although it was added first.
TEST(DOutputBay, DriverRunsAfterADeepChainFeedingTheOutputs) {
    std::vector<std::string> log;
    DLooperBay root("lb");
    ProbeBay a("A", &log), b("B", &log), c("C", &log);
    DOutputBay output("output", 2);
    // Writes its turn into the same log as the probes, then runs the test driver's own Process.
    class LoggingDriver : public DTestDriverBay {
    public:
        LoggingDriver(std::vector<std::string>* log) : DTestDriverBay("driverbay"), mLog(log) {}
        void Process() override {
            mLog->push_back("driver");
            DTestDriverBay::Process();
        }
        std::vector<std::string>* mLog;
    } driver(&log);
    root.AddBay(&driver);  // added first, as the application may do
    root.AddBay(&output);
    root.AddBay(&c);
    root.AddBay(&b);
    root.AddBay(&a);
    output.SetTargetBay(&driver);
    root.Connect("A", "out", "B", "in");
    root.Connect("B", "out", "C", "in");
    root.Connect("C", "out", "output", "output1");
    root.ProcessTree();
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B", "C", "driver"}));
    EXPECT_GT(driver.OrderKey(), c.OrderKey());
}

// The counterpart of the output test: here the main halves are exports and the twins are the ones
// connected to the source bay.
TEST(DInputBay, RetargetingGrowsInputsAndMeters) {
    DLooperBay root("lb");
    DInputBay input("input", 2);
    // A bay with n exports, x0 upwards. Each port sits behind its own pointer, because the bay
    // keeps the raw address and the vector may move its elements as it grows.
    class Source : public DBay {
    public:
        Source(const char* name, int n) : DBay(name) {
            for (int i = 0; i < n; ++i) {
                ports.push_back(
                    std::make_unique<DAudioPort>("x" + DString(long(i)), DPort::kExport));
                AddPort(ports.back().get());
            }
        }
        ~Source() override {
            for (auto& p : ports) RemovePort(p.get()), p->DisconnectAll();
        }
        std::vector<std::unique_ptr<DAudioPort>> ports;
    } two("two", 2), four("four", 4);
    root.AddBay(&input);
    input.SetSourceBay(&two);
    input.Process();
    EXPECT_EQ(input.MeterLeft()->Value(), 0.0f) << "no buffer: level 0";
    std::unique_ptr<TDSP::TBuffer> left(TDSP::CreateTBuffer(16, 44100, "l"));
    // A negative level on purpose: the meter shows the magnitude, so -0.5 must read 0.5. The
    // second port still has no buffer, and the right meter stays at 0.
    left->Set(-0.5f);
    two.ports[0]->SetBuffer(left.get());
    two.ports[0]->SetFrameCount(16);
    input.Process();
    EXPECT_EQ(input.MeterLeft()->Value(), 0.5f);
    EXPECT_EQ(input.MeterRight()->Value(), 0.0f);

    // Going from two to four source ports adds input3 and input4, reconnects the twins by index
    // and frees the old source's ports.
    input.SetSourceBay(&four);
    ASSERT_EQ(input.ExportCount(), 4u);
    EXPECT_EQ(input.ExportAt(3)->Name(), "input4");
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<DPiratePort*>(input.ExportAt(i))->Twin()->Peer(),
                  four.ports[i].get());
    EXPECT_FALSE(two.ports[0]->IsConnected());
}

}  // namespace

namespace {

// The helpers are judged by their effect on the graph, not by inspecting the messages: a bay can
// be found right after it is posted, and a port gains or loses its peer as soon as the call
// returns.
TEST(DLooperBay, PostingHelpersBuildTheBayMessages) {
    DLooperBay root("lb");
    ProbeBay a("A", nullptr), b("B", nullptr);
    // No looper thread and no driver: posted messages are handled at once.
    root.PostAddBay(&a);
    root.PostAddBay(&b);
    EXPECT_EQ(root.FindBay("A"), &a);
    root.ConnectBays("A", "out", "B", "in");
    EXPECT_EQ(b.in->Peer(), a.out.get());
    root.DisconnectBays("B", "in");
    EXPECT_FALSE(b.in->IsConnected());
}

}  // namespace
