/*
 * Checks how ports pair up, without a running graph: each test builds ports on the stack, joins
 * and parts them through direct calls, then reads the state back from both ends. An export may
 * feed several imports, while an import reports a single peer. Connection changes take effect
 * within the call, so every expectation can follow its step directly. A recording subclass
 * captures the hook calls that plain state checks would miss.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio/graph/DControlPort.h"
#include "core/DException.h"

using namespace quillfen;

namespace {
// Records the hook calls a port receives, so the order of connection events can be checked.
class RecordingPort : public DAudioPort {
public:
    using DAudioPort::DAudioPort;
    void Connected(DPort* other) override { events.push_back(other); }
    void Disconnected(DPort* other) override {
        DAudioPort::Disconnected(other);
        lost.push_back(other);
    }
    // Peers are kept by address, in call order, and neither list is cleared, so a later check also
    // covers the calls of earlier steps.
    std::vector<DPort*> events;
    std::vector<DPort*> lost;
};
}  // namespace

TEST(DPort, UnconnectedImportReadsItsOwnBuffer) {
    DAudioPort in("in", DPort::kImport);
    EXPECT_EQ(in.InputBuffer(), nullptr);
    EXPECT_EQ(in.InputFrameCount(), 0);
    in.SetFrameCount(64);
    EXPECT_EQ(in.InputFrameCount(), 64);

    DAudioPort out("out", DPort::kExport);
    out.SetFrameCount(128);
    in.RequestConnect(&out);
    // The connected import reports its peer's 128 frames; its own count of 64 no longer shows.
    EXPECT_EQ(in.InputFrameCount(), 128);
    EXPECT_EQ(in.Kind(), DPort::kAudio);
}

TEST(DPort, ExportFeedsImportsInConnectionOrder) {
    DAudioPort out("out", DPort::kExport);
    DAudioPort a("a", DPort::kImport), b("b", DPort::kImport), c("c", DPort::kImport);
    a.RequestConnect(&out);
    out.RequestConnect(&b);  // either end may ask
    c.RequestConnect(&out);
    EXPECT_EQ(out.ConnectedImports(), (std::vector<DPort*>{&a, &b, &c}));
    b.RequestDisconnect(&out);
    // Removing the middle import closes the gap and keeps the order of the others.
    EXPECT_EQ(out.ConnectedImports(), (std::vector<DPort*>{&a, &c}));
    EXPECT_TRUE(out.IsConnected());
    EXPECT_FALSE(b.IsConnected());
    EXPECT_EQ(b.Peer(), nullptr);
    a.Disconnect();
    c.Disconnect();
    EXPECT_FALSE(out.IsConnected());
    c.Disconnect();  // no peer: nothing happens
}

TEST(DPort, DisconnectAllLeavesEveryImportUnconnected) {
    RecordingPort out("out", DPort::kExport);
    RecordingPort a("a", DPort::kImport), b("b", DPort::kImport);
    a.Connect(&out);
    b.Connect(&out);
    // Leaves a frame request on the export, so the last check of this test has something to see
    // cleared.
    out.RequestFrames(256);
    EXPECT_EQ(a.events, std::vector<DPort*>{&out});
    EXPECT_EQ(out.events, (std::vector<DPort*>{&a, &b}));
    out.DisconnectAll();
    EXPECT_FALSE(out.IsConnected());
    EXPECT_FALSE(a.IsConnected());
    EXPECT_FALSE(b.IsConnected());
    EXPECT_EQ(a.Peer(), nullptr);
    EXPECT_EQ(a.lost, std::vector<DPort*>{&out});
    EXPECT_EQ(b.lost, std::vector<DPort*>{&out});
    EXPECT_TRUE(out.ConnectedImports().empty());

    // From the import side only the export is told.
    a.Connect(&out);
    a.DisconnectAll();
    EXPECT_FALSE(out.IsConnected());
    // Holding a alone also shows that the export's own DisconnectAll above, which told a and b,
    // did not call the export's hook.
    EXPECT_EQ(out.lost, std::vector<DPort*>{&a});
    EXPECT_FALSE(out.HasRequestedFrames());
}

TEST(DPort, RejectsPairsOfTheSameDirection) {
    DAudioPort a("a", DPort::kImport), b("b", DPort::kImport);
    EXPECT_THROW(a.RequestConnect(&b), DException);
    DAudioPort out("out", DPort::kExport);
    // An export can have several peers, so it must be told which one to drop; null is refused.
    EXPECT_THROW(out.RequestDisconnect(nullptr), DException);
    // An import alone leaves whatever feeds it (here nothing).
    EXPECT_NO_THROW(a.RequestDisconnect(nullptr));
    EXPECT_FALSE(a.IsConnected());
}

TEST(DControlPort, StatesItsRangeAndIgnoresHooksWithoutOwner) {
    DControlPort port("gain", DPort::kImport, -60.0f, 6.0f, 0.0f, "dB");
    EXPECT_FLOAT_EQ(port.Min(), -60.0f);
    EXPECT_FLOAT_EQ(port.Max(), 6.0f);
    EXPECT_FLOAT_EQ(port.Default(), 0.0f);
    EXPECT_EQ(port.Units(), "dB");
    // Copied while the port has no peer; the copy carries the name over.
    DControlPort copy(port);
    EXPECT_EQ(copy.Name(), "gain");
    EXPECT_FALSE(copy.IsConnected());
    // An audio export is accepted as the source of a control import.
    DAudioPort out("out", DPort::kExport);
    port.RequestConnect(&out);  // no owner bay: the hook does nothing
    EXPECT_TRUE(port.IsConnected());
    port.RequestDisconnect(&out);
    EXPECT_FALSE(port.IsConnected());
}
