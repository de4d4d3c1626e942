/*
 * Checks two bays that follow a riff's transport: one plays loops from slots, the other stays off
 * and keeps a loop window. The slot tests' rig puts transport, bay and a notice inbox under one
 * looper; a test loads slots or restores stored values, moves the transport and processes periods
 * by hand. Slot changes travel as messages, which apply at once here unless the looper is
 * externally driven, when they wait in its queue. A player replaced in a slot goes to the release
 * looper if one is set.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cmath>
#include <latch>
#include <string>

#include "audio/backing/DMultiRexBay.h"
#include "audio/backing/DMultiRexPlayer.h"
#include "audio/backing/DReWireBay.h"
#include "audio/backing/tests/BackingTestSupport.h"
#include "audio/graph/DTransportNode.h"
#include "core/DLooper.h"
#include "dsp/TBuffer.h"

using namespace quillfen;
using namespace quillfen::test;

namespace {

// Keeps what it receives, so that a test can check the number of notices as well as their
// contents.
struct RexNoticeInbox : DNode {
    RexNoticeInbox() : DNode("inbox") {}
    void Handle(DMessagePtr message) override { received.push_back(message); }
    std::vector<DMessagePtr> received;
};

// A riff's transport and a four-slot bay under a looper without a thread.
struct RexBayRig {
    // Declared first and so destroyed last, after the nodes that were its children. The destructor
    // therefore takes them out while all of them still exist.
    DLooper app{"app"};
    DTransportNode transport{"transport", 44100.0f, true, 960};
    DMultiRexBay bay{4, "fourrex"};
    RexNoticeInbox inbox;
    RexBayRig() {
        app.AddChild(&transport);
        app.AddChild(&bay);
        app.AddChild(&inbox);
        bay.WatchTransport(&transport);
        bay.SetNoticeNode(&inbox);
        DMessage setup;
        setup.AddInt("maxbuf", 1024);
        setup.AddFloat("samplerate", 44100.0f);
        bay.Prepare(setup);
    }
    ~RexBayRig() {
        bay.WatchTransport(nullptr);
        for (DNode* n : std::initializer_list<DNode*>{&inbox, &bay, &transport}) app.RemoveChild(n);
    }
    // Peak of each side over some periods.
    std::pair<float, float> Peaks(int periods, int frames = 512) {
        float l = 0.0f, r = 0.0f;
        for (int k = 0; k < periods; ++k) {
            bay.Left().RequestFrames(frames);
            bay.Process();
            // A period without frames adds nothing to the peaks, so a bay that yields none gives 0
            // on both sides.
            if (bay.Left().FrameCount() > 0) {
                l = std::max(l, bay.Left().Buffer()->MaxAbs());
                r = std::max(r, bay.Right().Buffer()->MaxAbs());
            }
            // The transport moves after the bay has rendered, so a period is rendered at the
            // position where it starts. A stopped transport stays where it is.
            if (!transport.IsStopped()) transport.Advance(frames);
        }
        return {l, r};
    }
};

struct RexBayFixture : ::testing::Test {
    TempFolder folder;
    // This initialiser and the next use `folder`, which must stay declared before them.
    DString loop = WriteLoop(folder, "beat.rx2", StepLoop(30720, {0, 15360}, 1, 4000, 0.5f));
    DString other = WriteLoop(folder, "other.rx2", StepLoop(30720, {0}, 1, 4000, 0.25f));
};

}  // namespace

TEST_F(RexBayFixture, SlotGainAndLinearPan) {
    // The left side gets gain * (1 - pan) / 2 and the right gain * (1 + pan) / 2, so gain 2 in the
    // middle gives 1 on each side. The loop itself peaks at 0.5, by which the expectations are
    // scaled.
    struct Case {
        float gain, pan, left, right;
    } cases[] = {{2.0f, -1.0f, 2.0f, 0.0f},
                 {2.0f, 0.0f, 1.0f, 1.0f},
                 {2.0f, 1.0f, 0.0f, 2.0f},
                 {0.5f, 0.0f, 0.25f, 0.25f}};
    for (const Case& c : cases) {
        RexBayRig rig;
        rig.bay.LoadSlot(2, loop);
        EXPECT_EQ(rig.bay.NameNode(2).Value(), "beat");
        EXPECT_EQ(rig.bay.PathNode(2).Value(), loop);
        rig.bay.GainNode(2).SetValue(c.gain);
        rig.bay.PanNode(2).SetValue(c.pan);
        rig.transport.Play();
        auto [l, r] = rig.Peaks(20);
        EXPECT_NEAR(l, 0.5f * c.left, 1e-4f) << c.gain << " " << c.pan;
        EXPECT_NEAR(r, 0.5f * c.right, 1e-4f) << c.gain << " " << c.pan;
    }
}

TEST_F(RexBayFixture, NonLoopingRiffStopsAtItsEnd) {
    RexBayRig rig;
    rig.transport.SetTimeSignature(2, 4);
    rig.transport.SetLengthInBars(1);  // 30720 ticks
    rig.transport.SetLoopMode(false);
    rig.bay.LoadSlot(0, loop);
    rig.transport.Play();
    rig.transport.SetTickPosition(30000);
    rig.bay.Playing();
    rig.Peaks(1, 431);  // about 300 ticks: plays on
    EXPECT_FALSE(rig.bay.Player(0)->IsStopped());
    // 431 frames are 300 ticks, so a period from here would reach 30900, past the riff's end at
    // 30720.
    rig.transport.SetTickPosition(30600);
    rig.Peaks(1, 431);  // cut to 120 ticks: below 200, the slots stop
    EXPECT_TRUE(rig.bay.Player(0)->IsStopped());
    EXPECT_FALSE(rig.bay.IsPlaying());
}

TEST_F(RexBayFixture, RestoringPathsRewritesSeparatorsAndReportsMissingFiles) {
    RexBayRig rig;
    // A relative path written with backslashes loads with forward slashes.
    std::string relative = std::filesystem::relative(loop.c_str()).string();
    // Guards the test itself: an absolute path would not exercise the relative case.
    ASSERT_NE(relative.front(), '/');
    std::string windows = relative;
    for (char& c : windows)
        if (c == '/') c = '\\';
    DMessage stored;
    // Values are stored under their node's path, so one message can restore several slots and
    // their gains together.
    stored.AddString(rig.bay.PathNode(1).Path(), DString(windows));
    stored.AddString(rig.bay.PathNode(3).Path(), folder.File("gone.rx2"));
    stored.AddFloat(rig.bay.GainNode(1).Path(), 3.0f);
    rig.bay.RestoreValues(stored);
    ASSERT_NE(rig.bay.Player(1), nullptr);
    EXPECT_EQ(rig.bay.Player(1)->Path(), DString(relative));
    EXPECT_EQ(rig.bay.GainNode(1).Value(), 3.0f);
    // The missing file leaves its slot as it was and asks the application to find it.
    EXPECT_EQ(rig.bay.Player(3), nullptr);
    EXPECT_EQ(rig.bay.PathNode(3).Value(), "none");
    ASSERT_EQ(rig.inbox.received.size(), 1u);
    const DMessagePtr& notice = rig.inbox.received[0];
    EXPECT_EQ(notice->What(), DMultiRexBay::kMissingFile);
    DString path;
    int64_t slot = -1;
    DNode* bay = nullptr;
    EXPECT_TRUE(notice->FindString("path", path) && path == folder.File("gone.rx2"));
    EXPECT_TRUE(notice->FindInt64("slot", slot) && slot == 3);
    EXPECT_TRUE(notice->FindNode("rexbay", bay) && bay == &rig.bay);
    // A stored "none" clears the slot.
    DMessage cleared;
    cleared.AddString(rig.bay.PathNode(1).Path(), "none");
    rig.bay.RestoreValues(cleared);
    EXPECT_EQ(rig.bay.Player(1), nullptr);
    EXPECT_EQ(rig.bay.NameNode(1).Value(), "none");
    EXPECT_EQ(DMultiRexPlayer::UserCount(DString(relative)), 0);
}

TEST_F(RexBayFixture, ReplacedPlayerIsReleasedOnTheReleaseLooperAfterTheSwap) {
    RexBayRig rig;
    DLooper releaser("releaser");
    rig.bay.SetReleaseNode(&releaser);
    releaser.Run();
    rig.bay.LoadSlot(0, loop);
    // Kept to compare addresses only: after the next load the release looper may already have
    // freed this player.
    DMultiRexPlayer* first = rig.bay.Player(0);
    rig.bay.LoadSlot(0, other);
    EXPECT_NE(rig.bay.Player(0), first);
    EXPECT_EQ(rig.bay.Player(0)->Path(), other);
    // Jobs run in order: once this one has run, the release before it has too.
    struct Signal {
        std::latch done{1};
        void Done(DMessagePtr) { done.count_down(); }
    } signal;
    releaser.Post(&releaser, MakeRunFunctionMessage(&signal, &Signal::Done, nullptr));
    signal.done.wait();
    releaser.Quit(false);
    ASSERT_TRUE(releaser.WaitForThread(INT64_MAX));
    EXPECT_EQ(DMultiRexPlayer::UserCount(loop), 0);
    EXPECT_EQ(DMultiRexPlayer::UserCount(other), 1);
    // A file that cannot be read leaves the slot unchanged.
    WriteText(folder.File("junk.rx2"), "not a loop");
    EXPECT_THROW(rig.bay.LoadSlot(0, folder.File("junk.rx2")), DException);
    EXPECT_EQ(rig.bay.Player(0)->Path(), other);
    EXPECT_EQ(rig.bay.NameNode(0).Value(), "other");
}

// Players in transit belong to their messages: a slot change the bay's looper never handles,
// and a release job its looper drops unrun, still give their players back.
TEST_F(RexBayFixture, PlayersInDroppedMessagesAreReleased) {
    {
        RexBayRig rig;
        // Nothing dispatches this looper, so the change made by LoadSlot stays queued. Its player
        // already counts as a user while the slot is still empty.
        rig.app.SetExternallyDriven(true);
        rig.bay.LoadSlot(0, loop);
        EXPECT_EQ(rig.bay.Player(0), nullptr) << "the change waits for the looper";
        EXPECT_EQ(DMultiRexPlayer::UserCount(loop), 1);
        rig.app.DropMessagesFor(&rig.bay);
        EXPECT_EQ(DMultiRexPlayer::UserCount(loop), 0);
    }
    RexBayRig rig;
    {
        DLooper releaser("releaser");
        // Release jobs pile up in this queue, because the looper has no thread and nothing
        // dispatches it.
        releaser.SetExternallyDriven(true);
        rig.bay.SetReleaseNode(&releaser);
        rig.bay.LoadSlot(0, loop);
        rig.bay.LoadSlot(0, other);
        // Loading the second loop queued the release of the first, and clearing queues that of the
        // second. The slot is empty, yet each path still has one user, held by its queued job.
        rig.bay.ClearSlot(0);
        EXPECT_EQ(rig.bay.Player(0), nullptr);
        EXPECT_EQ(DMultiRexPlayer::UserCount(loop), 1);
        EXPECT_EQ(DMultiRexPlayer::UserCount(other), 1);
        // The looper ends with this block while the bay lives on, so the bay must let go of it
        // first.
        rig.bay.SetReleaseNode(nullptr);
    }
    EXPECT_EQ(DMultiRexPlayer::UserCount(loop), 0) << "the quitting looper's queue released it";
    EXPECT_EQ(DMultiRexPlayer::UserCount(other), 0);
}

TEST_F(RexBayFixture, SwitchedOffBayIgnoresTheTransport) {
    RexBayRig rig;
    rig.bay.LoadSlot(0, loop);
    rig.bay.PowerNode().SetValue("off");
    rig.transport.Play();
    EXPECT_FALSE(rig.bay.IsPlaying());
    EXPECT_EQ(rig.Peaks(10).first, 0.0f);
    // The loop's second slice starts at this tick, so two periods are enough to hear it. The bay
    // ignored the transport while off and has to take up its position when switched on.
    rig.transport.SetTickPosition(15360);
    rig.bay.PowerNode().SetValue("on");
    EXPECT_TRUE(rig.bay.IsPlaying());
    EXPECT_EQ(rig.bay.Player(0)->Position(), 15360);
    EXPECT_GT(rig.Peaks(2).first, 0.0f);
}

TEST(DReWireBay, NeverSwitchesOnAndKeepsItsLoopWindow) {
    DLooper app("app");
    DTransportNode transport("transport", 44100.0f, true, 960);
    DReWireBay bay(2, "rewire");
    app.AddChild(&transport);
    app.AddChild(&bay);
    transport.SetTimeSignature(2, 4);
    transport.SetLengthInBars(1);  // 30720 ticks
    bay.WatchTransport(&transport);
    DMessage setup;
    setup.AddInt("maxbuf", 256);
    bay.Prepare(setup);
    bay.PowerNode().SetValue("on");
    EXPECT_EQ(bay.PowerNode().Value(), "off");
    EXPECT_FALSE(bay.IsOn());
    bay.Export(0).RequestFrames(256);
    bay.Process();
    EXPECT_EQ(bay.Export(0).FrameCount(), 0);
    EXPECT_EQ(bay.Export(1).FrameCount(), 0);

    // The steps share one bay and build on each other: the first SetLoop(15360, 30720) moves the
    // window to 15360..46080, and the same call repeated brings back 0..30720. The length stays
    // the riff's 30720 ticks throughout, whatever end is passed, and a negative start becomes 0.
    struct Step {
        int32_t start, end;
        int64_t wantStart, wantEnd;
    } steps[] = {{15360, 30720, 15360, 46080},
                 {15360, 30720, 0, 30720},
                 {-100, 30720, 0, 30720},
                 {0, 30720, 0, 30720}};
    for (const Step& s : steps) {
        bay.SetLoop(s.start, s.end);
        EXPECT_EQ(bay.LoopStart(), s.wantStart) << s.start;
        EXPECT_EQ(bay.LoopEnd(), s.wantEnd) << s.start;
    }
    DMessage stored;
    stored.AddInt64(bay.Path() + ".loopstart", 15360);
    stored.AddInt64(bay.Path() + ".loopend", 46080);
    bay.RestoreValues(stored);
    EXPECT_EQ(bay.LoopStart(), 15360);
    DMessage saved;
    bay.StoreState(saved);
    int64_t end = 0;
    EXPECT_TRUE(saved.FindInt64(bay.Path() + ".loopend", end) && end == 46080);
    // A message without the window's keys keeps the current window and does not reset it.
    bay.RestoreValues(DMessage());
    EXPECT_EQ(bay.LoopEnd(), 46080);
    // A window that is no window of 32-bit ticks, from a damaged riff file or a collaborator's
    // message 1168, keeps the current one.
    struct Window {
        int64_t start, end;
    };
    // The values must be checked at their full 64 bits. Cut to 32 bits, an end of 1 << 32 and a
    // start of INT64_MIN would both become 0 and hide that they are out of range.
    for (const Window& w : {Window{-1, 30720}, Window{30720, 0}, Window{0, int64_t(1) << 32},
                            Window{INT64_MAX, INT64_MAX}, Window{INT64_MIN, 0}}) {
        auto peer = DMessage::Make(kRestoreDisabledMessage);
        peer->AddInt64(bay.Path() + ".loopstart", w.start);
        peer->AddInt64(bay.Path() + ".loopend", w.end);
        bay.Handle(peer);
        EXPECT_EQ(bay.LoopStart(), 15360) << w.start << " " << w.end;
        EXPECT_EQ(bay.LoopEnd(), 46080) << w.start << " " << w.end;
    }
    // The window keeps its start and follows the riff's length.
    transport.SetLengthInBars(2);
    EXPECT_EQ(bay.LoopStart(), 15360);
    // Two bars of 2/4 are 61440 ticks, which puts the end at 76800.
    EXPECT_EQ(bay.LoopEnd(), 15360 + 61440);
    EXPECT_TRUE(DReWireBay::CanClose());
    EXPECT_TRUE(DReWireBay::CloseDevice());
    bay.WatchTransport(nullptr);
    app.RemoveChild(&bay);
    app.RemoveChild(&transport);
}

// A collaborator's values (message 1168) restore as a riff file's do, except that a slot path
// which is no plain local file path leaves its slot as it was, and nothing is read for it.
TEST_F(RexBayFixture, CollaboratorSlotPathsMustBeLocalFiles) {
    RexBayRig rig;
    // The slots start filled, so that a refused path shows as the old loop staying and an emptied
    // slot as a null player.
    rig.bay.LoadSlot(0, loop);
    rig.bay.LoadSlot(1, loop);
    rig.bay.LoadSlot(2, loop);
    struct Case {
        const char* what;
        std::string path;
        bool loadsOther;
    };
    // This path leads back to the existing other.rx2, so a refusal must come from the parent step
    // and not from a missing file.
    const std::string up = std::filesystem::path(other.c_str()).parent_path().string() + "/../" +
                           std::filesystem::path(other.c_str()).parent_path().filename().string() +
                           "/other.rx2";
    for (const Case& c : {Case{"plain file", std::string(other), true},
                          Case{"URL", "http://127.0.0.1:9/other.rx2", false},
                          Case{"archive entry", std::string(other) + "?other.rx2", false},
                          Case{"parent steps", up, false},
                          Case{"parent steps, backslashes", "..\\..\\other.rx2", false},
                          Case{"control character", std::string(other) + "\n", false}}) {
        auto m = DMessage::Make(DMultiRexBay::kRemoteValue);
        m->AddString(rig.bay.PathNode(0).Path(), DString(c.path));
        // A gain of 40 ends at 8 and a NaN pan at 0. Both are expected with refused paths too, so
        // refusing the path does not discard the message's other values.
        m->AddFloat(rig.bay.GainNode(0).Path(), 40.0f);
        m->AddFloat(rig.bay.PanNode(0).Path(), std::nanf(""));
        rig.bay.Handle(m);
        ASSERT_NE(rig.bay.Player(0), nullptr) << c.what;
        EXPECT_EQ(rig.bay.Player(0)->Path() == other, c.loadsOther) << c.what;
        EXPECT_EQ(rig.bay.GainNode(0).Value(), 8.0f) << c.what;
        EXPECT_EQ(rig.bay.PanNode(0).Value(), 0.0f) << c.what;
        // The first case leaves other.rx2 in the slot. Without the old loop back in place, later
        // cases could not tell a refusal from a load.
        rig.bay.LoadSlot(0, loop);
    }
    // Refused paths raise no notice: the application is asked only about a path that is acceptable
    // but whose file is missing.
    EXPECT_TRUE(rig.inbox.received.empty());
    // "none" empties a slot; a missing file asks the application, as for a riff file.
    auto m = DMessage::Make(DMultiRexBay::kRemoteValue);
    m->AddString(rig.bay.PathNode(1).Path(), "none");
    // A drive letter with backslashes passes as a local path. It is rewritten with forward
    // slashes, found missing and reported, while slot 2 keeps its loop.
    m->AddString(rig.bay.PathNode(2).Path(), "C:\\Loops\\gone.rx2");
    rig.bay.Handle(m);
    EXPECT_EQ(rig.bay.Player(1), nullptr);
    ASSERT_NE(rig.bay.Player(2), nullptr);
    ASSERT_EQ(rig.inbox.received.size(), 1u);
    DString path;
    EXPECT_TRUE(rig.inbox.received[0]->FindString("path", path) && path == "C:/Loops/gone.rx2");
    // The slots still play.
    rig.transport.Play();
    EXPECT_GT(rig.Peaks(20).first, 0.1f);
}
