#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "audio/graph/DTransportNode.h"
#include "audio/graph/DTransportWatcher.h"
#include "audio/graph/tests/TestNodes.h"

using namespace quillfen;
using quillfen::test::OwnedTree;
using quillfen::test::Recorder;

namespace {
struct TransportFixture : ::testing::Test, OwnedTree {
    DTransportNode& riff = Own(new DTransportNode("transport", 44100.0f, true, 960));
    DTransportNode& song = Own(new DTransportNode("songtp", 44100.0f, false, 960));
    Recorder& watcher = Own(new Recorder("watcher"));

    TransportFixture() {
        riff.AddTarget(&watcher);
        song.AddTarget(&watcher);
        watcher.Clear();
    }
};
}  // namespace

TEST_F(TransportFixture, StartsAtTheDefaults) {
    EXPECT_EQ(riff.Path(), ".app.transport");
    EXPECT_EQ(riff.TempoNode().Path(), ".app.transport.tempo");
    EXPECT_EQ(riff.ClassName(), "DTransportNode");
    EXPECT_EQ(riff.Tempo(), 120000);
    EXPECT_EQ(riff.LengthInBars(), 8);
    EXPECT_EQ(riff.BeatsPerBar(), 4);
    EXPECT_EQ(riff.MaxLengthInBars(), 960);
    EXPECT_EQ(riff.Mode(), "Stop");
    EXPECT_TRUE(riff.IsStopped());
    EXPECT_TRUE(riff.IsLooping());
    EXPECT_FALSE(riff.IsLocked());
    EXPECT_EQ(riff.ToPPQ(44100), 30720);
    EXPECT_EQ(riff.FromPPQ(15360), 22050);
    EXPECT_EQ(riff.LengthInTicks(), 491520);
    EXPECT_DOUBLE_EQ(riff.LengthInSeconds(), 16.0);
    EXPECT_EQ(riff.LengthInSamples(), 705600);
    EXPECT_EQ(riff.LengthInBeats(), 32);
    EXPECT_EQ(riff.Clone(), nullptr);
}

TEST_F(TransportFixture, TempoChangeKeepsTicksAndMovesSamples) {
    riff.SetTickPosition(15360);
    EXPECT_EQ(riff.SamplePosition(), 22050);
    riff.SetTempo(60000);
    EXPECT_EQ(riff.TickPosition(), 15360);
    EXPECT_EQ(riff.SamplePosition(), 44100);
    riff.SetSampleRate(48000.0f);
    EXPECT_EQ(riff.SamplePosition(), 48000);
    // Watchers see the tempo notice under the transport's path.
    int64_t tempo = 0;
    bool seen = false;
    for (const auto& m : watcher.With(9)) seen |= m->FindInt64(".app.transport.tempo", tempo);
    EXPECT_TRUE(seen);
    EXPECT_EQ(tempo, 60000);
}

TEST_F(TransportFixture, PositionMessagesOnlyOnChange) {
    riff.SetTickPosition(7680);
    ASSERT_EQ(watcher.Count(9), 1u);
    int64_t ticks = 0;
    EXPECT_TRUE(watcher.With(9)[0]->FindInt64(".app.transport.position", ticks));
    EXPECT_EQ(ticks, 7680);
    riff.SetTickPosition(7680);
    EXPECT_EQ(watcher.Count(9), 1u);
    riff.SetSamplePosition(44100);
    EXPECT_EQ(riff.TickPosition(), 30720);
    EXPECT_EQ(watcher.Count(9), 2u);

    // The song transport keeps no ticks for sample positions and says nothing.
    song.SetTickPosition(100);
    watcher.Clear();
    song.SetSamplePosition(44100);
    EXPECT_EQ(song.SamplePosition(), 44100);
    EXPECT_EQ(song.TickPosition(), 100);
    EXPECT_EQ(watcher.Count(9), 0u);
}

TEST_F(TransportFixture, AdvanceLoopsOnceAndOnlyWhenLooping) {
    riff.Advance(700000);
    EXPECT_EQ(riff.SamplePosition(), 700000);
    EXPECT_EQ(riff.TickPosition(), riff.ToPPQ(700000));
    const int64_t before = riff.TickPosition();
    riff.Advance(10000);
    EXPECT_EQ(riff.SamplePosition(), 710000 - 705600);
    EXPECT_EQ(riff.TickPosition(), riff.ToPPQ(710000) - 491520);
    EXPECT_EQ(riff.TickDelta(), static_cast<int32_t>(riff.ToPPQ(710000) - before));

    // A block longer than the loop is wrapped by one length only.
    riff.SetSamplePosition(0);
    riff.Advance(2 * 705600);
    EXPECT_EQ(riff.SamplePosition(), 705600);

    riff.SetSamplePosition(0);
    riff.SetLoopMode(false);
    EXPECT_FALSE(riff.IsLooping());
    riff.Advance(800000);
    EXPECT_EQ(riff.SamplePosition(), 800000);
    EXPECT_GT(riff.TickPosition(), riff.LengthInTicks());
    EXPECT_EQ(watcher.Count(9),
              3u);  // position sets and the loop mode notice; Advance sends nothing

    song.Advance(1000);
    EXPECT_EQ(song.SamplePosition(), 1000);
    EXPECT_EQ(song.TickPosition(), 0);
}

TEST_F(TransportFixture, ShorteningTheLengthFoldsThePosition) {
    riff.SetLoopMode(false);  // folding does not depend on the loop mode
    riff.Advance(600000);
    riff.SetLengthInBars(4);
    EXPECT_EQ(riff.LengthInSamples(), 352800);
    EXPECT_EQ(riff.SamplePosition(), 600000 % 352800);
    EXPECT_EQ(riff.TickPosition(), riff.ToPPQ(600000 % 352800) % riff.LengthInTicks());
    // A meter change folds too (through the numerator's notice).
    riff.SetTimeSignature(2, 4);
    EXPECT_EQ(riff.SamplePosition(), (600000 % 352800) % 176400);
    // Lengthening leaves the position alone.
    const int64_t kept = riff.SamplePosition();
    riff.SetLengthInBeats(64);
    EXPECT_EQ(riff.LengthInBars(), 32);
    EXPECT_EQ(riff.SamplePosition(), kept);
}

TEST_F(TransportFixture, SettingsClampToTheirRanges) {
    struct Case {
        int64_t tempo, numerator, denominator, bars;
        int64_t wantTempo, wantNumerator, wantDenominator, wantBars;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 20000, 1, 1, 1},
        {10, -3, -3, -8, 20000, 1, 1, 1},
        {1000000, 17, 65, 961, 400000, 16, 64, 960},
        {20000, 1, 1, 1, 20000, 1, 1, 1},
        {400000, 16, 64, 960, 400000, 16, 64, 960},
        {97500, 7, 8, 12, 97500, 7, 8, 12},
    };
    for (const auto& c : cases) {
        riff.SetTempo(c.tempo);
        riff.SetTimeSignature(c.numerator, c.denominator);
        riff.SetLengthInBars(c.bars);
        int64_t n = 0, d = 0;
        riff.TimeSignature(n, d);
        EXPECT_EQ(riff.Tempo(), c.wantTempo) << c.tempo;
        EXPECT_EQ(n, c.wantNumerator) << c.numerator;
        EXPECT_EQ(d, c.wantDenominator) << c.denominator;
        EXPECT_EQ(riff.LengthInBars(), c.wantBars) << c.bars;
    }
    // A control's normal value outside 0..1 cannot push the tempo out of range either.
    riff.TempoNode().SetNormal(1.7f);
    EXPECT_EQ(riff.Tempo(), 400000);
    riff.TempoNode().SetNormal(-0.5f);
    EXPECT_EQ(riff.Tempo(), 20000);
    // The maximum bars given at construction is capped too.
    DTransportNode wide("wide", 44100.0f, true, 5000);
    EXPECT_EQ(wide.MaxLengthInBars(), 960);
    wide.SetLengthInSamples(int64_t{1} << 40);
    EXPECT_EQ(wide.LengthInBars(), 960);
}

TEST_F(TransportFixture, LockFreezesTheSettingsOfTickTrackingTransports) {
    riff.Lock();
    EXPECT_TRUE(riff.IsLocked());
    EXPECT_TRUE(riff.TempoNode().IsDisabled());
    EXPECT_TRUE(riff.LengthNode().IsDisabled());
    riff.SetTempo(90000);
    riff.SetLengthInBars(2);
    riff.SetLengthInBeats(8);
    riff.SetTimeSignature(3, 4);
    EXPECT_EQ(riff.Tempo(), 120000);
    EXPECT_EQ(riff.LengthInBars(), 8);
    EXPECT_EQ(riff.BeatsPerBar(), 4);

    riff.SetLengthLocked(true);
    riff.Unlock();
    EXPECT_FALSE(riff.TempoNode().IsDisabled());
    EXPECT_TRUE(riff.LengthNode().IsDisabled());  // still held by the length lock
    riff.SetLengthLocked(false);
    EXPECT_FALSE(riff.LengthNode().IsDisabled());

    // The song transport follows the song's length even when locked.
    song.Lock();
    song.SetLengthInBars(4);
    EXPECT_EQ(song.LengthInBars(), 4);
    EXPECT_TRUE(song.LengthNode().IsDisabled());
    song.SetLengthInBeats(12);
    EXPECT_EQ(song.LengthInBars(), 3);
}

TEST_F(TransportFixture, ALengthLockHoldsTheLengthOfTickTrackingTransportsOnly) {
    riff.SetLengthInBars(2);
    riff.SetLengthLocked(true);
    riff.SetLengthInBars(5);
    riff.SetLengthInBeats(24);
    EXPECT_EQ(riff.LengthInBars(), 2);
    EXPECT_TRUE(riff.LengthNode().IsDisabled()) << "the set must not leave the node enabled";
    riff.SetLengthLocked(false);
    riff.SetLengthInBars(5);
    EXPECT_EQ(riff.LengthInBars(), 5);

    song.SetLengthLocked(true);
    song.SetLengthInBars(6);
    EXPECT_EQ(song.LengthInBars(), 6);
    EXPECT_TRUE(song.LengthNode().IsDisabled());
}

TEST_F(TransportFixture, ModeFlagsFollowTheModeNode) {
    riff.Play();
    EXPECT_TRUE(riff.IsPlaying());
    EXPECT_FALSE(riff.IsStopped());
    riff.Record();
    EXPECT_TRUE(riff.IsRecording());
    EXPECT_FALSE(riff.IsPlaying());
    riff.SetMode("Armed");
    EXPECT_EQ(riff.Mode(), "Armed");
    EXPECT_FALSE(riff.IsStopped() || riff.IsPlaying() || riff.IsRecording());
    riff.SetMode("Stop");
    EXPECT_TRUE(riff.IsStopped());
    // Play-state changes never mark a song modified; tempo changes may.
    riff.SetChangeTracking(true);
    EXPECT_TRUE(riff.TempoNode().IsChangeTracking());
    EXPECT_FALSE(riff.ModeNode().IsChangeTracking());
    EXPECT_FALSE(riff.LockNode().IsChangeTracking());
}

TEST_F(TransportFixture, StoreValuesKeepsTheFiveSettings) {
    riff.SetTempo(90000);
    riff.SetTimeSignature(6, 8);
    riff.SetLengthInBars(3);
    riff.Play();
    DMessage stored(5);
    riff.StoreValues(stored);
    int64_t v = 0;
    float rate = 0;
    DString text;
    EXPECT_TRUE(stored.FindInt64(".app.transport.tempo", v));
    EXPECT_EQ(v, 90000);
    EXPECT_TRUE(stored.FindInt64(".app.transport.timesigdenominator", v));
    EXPECT_EQ(v, 8);
    EXPECT_TRUE(stored.FindFloat(".app.transport.samplerate", rate));
    EXPECT_FALSE(stored.FindString(".app.transport.mode", text));

    DTransportNode other("transport", 44100.0f, true, 960);
    other.RestoreValues(stored);  // detached: its path is ".transport"
    EXPECT_EQ(other.Tempo(), 120000);
    stored.RebaseKeys(".app.transport", ".transport");
    other.RestoreValues(stored);
    EXPECT_EQ(other.Tempo(), 90000);
    EXPECT_EQ(other.LengthInBars(), 3);
    EXPECT_EQ(other.BeatsPerBar(), 6);
}

namespace {
struct Events : DNode, DTransportWatcher {
    Events() : DNode("events", "DNode") {}
    void Notify(DMessagePtr m) override { HandleTransportMessage(*m); }
    void TransportChanged() override { log.push_back("changed"); }
    void TransportLocked() override { log.push_back("locked"); }
    void TransportUnlocked() override { log.push_back("unlocked"); }
    void TempoChanged(int64_t t) override {
        log.push_back("tempo " + DString(static_cast<long>(t)));
    }
    void TimeSignatureChanged(int64_t n, int64_t d) override {
        log.push_back("meter " + DString(static_cast<long>(n)) + "/" +
                      DString(static_cast<long>(d)));
    }
    void LengthChanged(int64_t b) override {
        log.push_back("length " + DString(static_cast<long>(b)));
    }
    void PositionChanged(int64_t t) override {
        log.push_back("position " + DString(static_cast<long>(t)));
    }
    void Stopped() override { log.push_back("stopped"); }
    void Playing() override { log.push_back("playing"); }
    void Recording() override { log.push_back("recording"); }
    void Armed() override { log.push_back("armed"); }
    void Seeking() override { log.push_back("seeking"); }
    void LoopModeChanged(bool on) override { log.push_back(on ? "loop on" : "loop off"); }
    std::vector<DString> log;
};
}  // namespace

TEST_F(TransportFixture, WatcherDecodesTheTransportsNotices) {
    Events& events = Own(new Events);
    events.Attach(&events, &riff);
    events.log.clear();
    riff.SetTempo(100000);
    riff.SetTimeSignature(3, 8);
    riff.SetLengthInBars(2);
    riff.Play();
    riff.SetMode("Armed");
    riff.SetLoopMode(false);
    riff.SetTickPosition(42);
    riff.Lock();
    riff.Unlock();
    const std::vector<DString> want = {"tempo 100000", "meter 3/0", "meter 0/8", "length 2",
                                       "playing",      "armed",     "loop off",  "position 42",
                                       "locked",       "unlocked"};
    EXPECT_EQ(events.log, want);

    // Hand-built messages: both meter keys raise the event twice; unknown texts raise nothing.
    events.log.clear();
    DMessage both(9);
    both.AddInt64(".app.transport.timesignumerator", 5);
    both.AddInt64(".app.transport.timesigdenominator", 4);
    both.AddString(".app.transport.mode", "Seek");
    both.AddString(".app.transport.ttllock", "Maybe");
    events.HandleTransportMessage(both);
    EXPECT_EQ(events.log, (std::vector<DString>{"meter 5/4", "meter 5/4", "seeking"}));

    // A renamed transport is still decoded under its new path.
    riff.SetName("renamed");
    events.log.clear();
    riff.SetTempo(105000);
    EXPECT_EQ(events.log, std::vector<DString>{"tempo 105000"});
    riff.SetName("transport");

    // Moving to another transport stops the notices of the old one.
    events.Attach(&events, &song);
    events.log.clear();
    riff.SetTempo(130000);
    EXPECT_TRUE(events.log.empty());
    events.SetTransport(nullptr);
    EXPECT_EQ(events.log, std::vector<DString>{"changed"});
    events.HandleTransportMessage(both);  // no transport: nothing
    EXPECT_EQ(events.log.size(), 1u);
    song.RemoveTarget(&events);
}

namespace {
struct Syncer : DNode, DTempoSyncer {
    Syncer() : DNode("syncer", "DNode") {}
    void Notify(DMessagePtr m) override { HandleTempoMessage(*m); }
    void TempoChanged(int64_t t, int64_t d) override { calls.emplace_back(t, d); }
    std::vector<std::pair<int64_t, int64_t>> calls;
};
}  // namespace

TEST_F(TransportFixture, TempoSyncerFollowsTempoAndDenominatorUntilDestroyed) {
    auto syncer = std::make_unique<Syncer>();
    tree.app->AddChild(syncer.get());
    EXPECT_EQ(syncer->Tempo(), 120000);
    EXPECT_EQ(syncer->Denominator(), 4);
    EXPECT_FLOAT_EQ(DTempoSyncer::MilliBpmToBpm(97500), 97.5f);
    syncer->Attach(syncer.get(), &riff);
    riff.SetTempo(100000);
    riff.SetTimeSignature(4, 8);
    EXPECT_EQ(syncer->calls, (std::vector<std::pair<int64_t, int64_t>>{{100000, 4}, {100000, 8}}));
    const size_t tempoTargets = riff.TempoNode().Targets().size();
    tree.app->RemoveChild(syncer.get());
    syncer.reset();
    EXPECT_EQ(riff.TempoNode().Targets().size(), tempoTargets - 1);
    riff.SetTempo(110000);  // would reach a destroyed observer if it were still a target
    EXPECT_EQ(riff.Tempo(), 110000);
}

namespace {
// Runs f as the audio thread does: on its own thread, marked real-time.
void OnAudioThread(const std::function<void()>& f) {
    std::thread audio([&] {
        DRealtimeThreadScope realtime;
        f();
    });
    audio.join();
}

// The mode and tempo notices an Events watcher logged.
std::vector<DString> ModeAndTempoLog(const Events& events) {
    std::vector<DString> out;
    for (const DString& entry : events.log)
        if (entry == "stopped" || entry == "playing" || entry == "recording" ||
            entry.rfind("tempo ", 0) == 0)
            out.push_back(entry);
    return out;
}
}  // namespace

// The pelk's downbeat: the audio side records and counts in the new tempo from that period on;
// the nodes and their observers follow when the looper runs, once.
TEST_F(TransportFixture, ModeAndTempoFromTheAudioThreadActAtOnceAndAnnounceWhenSettled) {
    Events& events = Own(new Events);
    events.Attach(&events, &riff);
    riff.SetTickPosition(15360);
    events.log.clear();
    OnAudioThread([&] {
        riff.SetModeFromAudioThread("Record", nullptr);
        riff.SetTempoFromAudioThread(60000, nullptr);
    });
    EXPECT_TRUE(riff.IsRecording());
    EXPECT_FALSE(riff.IsStopped());
    EXPECT_EQ(riff.Tempo(), 60000);
    EXPECT_EQ(riff.TickPosition(), 15360);
    EXPECT_EQ(riff.SamplePosition(), 44100) << "the beat holds, its sample follows the tempo";
    EXPECT_EQ(riff.Mode(), "Stop") << "the node waits for its looper";
    EXPECT_TRUE(ModeAndTempoLog(events).empty());

    tree.app->DispatchQueue();
    EXPECT_EQ(riff.Mode(), "Record");
    EXPECT_TRUE(riff.IsRecording());
    EXPECT_EQ(ModeAndTempoLog(events), (std::vector<DString>{"recording", "tempo 60000"}));
    tree.app->DispatchQueue();
    EXPECT_EQ(ModeAndTempoLog(events).size(), 2u) << "each change is announced once";

    // A locked transport keeps its tempo, as with SetTempo.
    riff.Lock();
    OnAudioThread([&] { riff.SetTempoFromAudioThread(90000, nullptr); });
    tree.app->DispatchQueue();
    EXPECT_EQ(riff.Tempo(), 60000);
    EXPECT_EQ(riff.TempoNode().Value(), 60000);
}

// The user's change made after the audio thread's but before its looper settled it comes after
// it, whichever way it reaches the transport: observers see both, in that order, and the looper
// adds nothing when it runs.
TEST(TransportAudioThread, AUserChangeAfterTheDownbeatComesAfterIt) {
    struct Case {
        const char* what;
        std::function<void(DTransportNode&)> change;
        std::vector<DString> expected;
        const char* mode;
    };
    const std::vector<Case> cases{
        {"Stop", [](DTransportNode& t) { t.Stop(); }, {"recording", "stopped"}, "Stop"},
        {"SetMode", [](DTransportNode& t) { t.SetMode("Stop"); }, {"recording", "stopped"}, "Stop"},
        {"mode node",
         [](DTransportNode& t) { t.ModeNode().SetValue("Stop"); },
         {"recording", "stopped"},
         "Stop"},
        {"mode node by index",
         [](DTransportNode& t) { t.ModeNode().SelectIndex(0); },
         {"recording", "stopped"},
         "Stop"},
        {"Play", [](DTransportNode& t) { t.Play(); }, {"recording", "playing"}, "Play"},
        {"tempo",
         [](DTransportNode& t) { t.SetTempo(100000); },
         {"tempo 90000", "tempo 100000"},
         "Stop"},
        // The same value as the audio thread's: its notice goes out once.
        {"tempo node",
         [](DTransportNode& t) { t.TempoNode().SetValue(90000); },
         {"tempo 90000"},
         "Stop"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::OwnedTree owned;
        DTransportNode& riff = owned.Own(new DTransportNode("transport", 44100.0f, true, 960));
        Events& events = owned.Own(new Events);
        events.Attach(&events, &riff);
        events.log.clear();
        const bool mode = DString(k.expected.front()) == "recording";
        OnAudioThread([&] {
            if (mode)
                riff.SetModeFromAudioThread("Record", nullptr);
            else
                riff.SetTempoFromAudioThread(90000, nullptr);
        });
        k.change(riff);
        EXPECT_EQ(ModeAndTempoLog(events), k.expected) << "before the looper ran";
        owned.tree.app->DispatchQueue();
        EXPECT_EQ(ModeAndTempoLog(events), k.expected) << "after";
        EXPECT_EQ(riff.Mode(), k.mode);
        EXPECT_EQ(riff.IsRecording(), DString(k.mode) == "Record");
        EXPECT_EQ(riff.IsStopped(), DString(k.mode) == "Stop");
        EXPECT_EQ(riff.IsPlaying(), DString(k.mode) == "Play");
    }
}

// The downbeat's requests settled on a looper thread of their own while the user stops the
// transport again and again from another: however they interleave, the flags the audio side reads
// end equal to the mode node, and the last mode notice observers saw names it.
TEST(TransportAudioThread, SettlingRacesWithUserStopsAndEndsConsistent) {
    // Outlives the transport, which takes its request out of the settler's queue when deleted.
    DLooper settler("settler");
    test::OwnedTree owned;
    DTransportNode& riff = owned.Own(new DTransportNode("transport", 44100.0f, true, 960));
    Events& events = owned.Own(new Events);
    events.Attach(&events, &riff);
    settler.Run();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        DRealtimeThreadScope realtime;
        for (int i = 0; i < 2000; ++i) riff.SetModeFromAudioThread("Record", &settler);
        done.store(true);
    });
    while (!done.load()) riff.Stop();
    audio.join();
    // Ends the settler's thread after it has handled what the audio thread posted.
    settler.Quit(false);
    ASSERT_TRUE(settler.WaitForThread(5000000));
    riff.ModeNode().SettleRequest();
    const DString mode = riff.Mode();
    EXPECT_EQ(riff.IsRecording(), mode == "Record");
    EXPECT_EQ(riff.IsStopped(), mode == "Stop");
    const std::vector<DString> log = ModeAndTempoLog(events);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), mode == "Record" ? "recording" : "stopped");
}

namespace {
// Holds every position notice it hears, a few dozen at a time, and notes any notice that reached
// it twice while held or whose position changed while it held it: a pooled notice handed out
// again before its receivers let go.
struct PositionHolder : DNode {
    PositionHolder() : DNode("holder", "DNode") {}
    void Handle(DMessagePtr message) override {
        int64_t ticks = 0;
        if (!message || !message->FindInt64(key, ticks)) return;
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [held, heard] : holding)
            if (held == message) ++reused;
        holding.emplace_back(message, ticks);
        ++notices;
        if (holding.size() < 24) return;
        for (const auto& [held, heard] : holding) {
            int64_t now = 0;
            held->FindInt64(key, now);
            if (now != heard) ++reused;
        }
        holding.clear();
    }
    DString key;
    std::mutex lock;
    std::vector<std::pair<DMessagePtr, int64_t>> holding;
    int reused = 0;
    int notices = 0;
};
}  // namespace

// The song player sets its loop transport's position on the audio thread as it plays and on its
// control looper as it seeks or switches riffs: both take notices from one pool, and no notice is
// handed to two senders at once. Each side runs a fixed count of rounds.
TEST(TransportPositions, SetOnTwoThreadsAtOnceNeverShareANotice) {
    test::OwnedTree owned;
    DTransportNode& riff = owned.Own(new DTransportNode("transport", 44100.0f, true, 960));
    PositionHolder& holder = owned.Own(new PositionHolder);
    holder.key = riff.Path() + ".position";
    riff.AddTarget(&holder);
    const auto setter = [&riff](int64_t first) {
        for (int64_t i = 0; i < 100000; ++i) riff.SetTickPosition(first + 2 * i);
    };
    std::thread audio(setter, 0);
    std::thread control(setter, 1);
    audio.join();
    control.join();
    riff.RemoveTarget(&holder);
    std::lock_guard<std::mutex> guard(holder.lock);
    EXPECT_EQ(holder.reused, 0) << "of " << holder.notices << " notices";
    EXPECT_GT(holder.notices, 100000);
}

namespace {
// Counts the play notices it decodes; nothing else.
struct TransportPlayCounter : DNode, DTransportWatcher {
    TransportPlayCounter() : DNode("counter", "DNode") {}
    void Playing() override { ++playing; }
    int playing = 0;
};
}  // namespace

// The song player switches the transport it watches on its control looper while the audio thread
// decodes the notices of the one it watched: a switch never rewrites the names the decoder reads,
// and the decoder neither locks nor builds names. Each side runs a fixed count of rounds.
TEST_F(TransportFixture, AWatcherSwitchedOnOneThreadDecodesOnAnother) {
    TransportPlayCounter& counter = Own(new TransportPlayCounter);
    counter.Attach(nullptr, &riff);
    DMessage riffPlays(9), songPlays(9);
    riffPlays.AddString(riff.Path() + ".mode", "Play");
    songPlays.AddString(song.Path() + ".mode", "Play");
    constexpr int kRounds = 2000;
    std::thread audio([&] {
        DRealtimeThreadScope realtime;
        for (int i = 0; i < kRounds; ++i) {
            counter.HandleTransportMessage(riffPlays);
            counter.HandleTransportMessage(songPlays);
        }
    });
    for (int i = 0; i < kRounds; ++i) counter.Attach(nullptr, i % 2 == 0 ? &song : &riff);
    audio.join();
    counter.playing = 0;
    counter.Attach(nullptr, &song);
    counter.HandleTransportMessage(riffPlays);
    counter.HandleTransportMessage(songPlays);
    EXPECT_EQ(counter.playing, 1) << "the transport watched last is the one decoded";
}

namespace {
// Stands for the audio periods that run while a graph's queue is drained: each message it is
// handed notes the mode the transport's flags give the audio side at that point of the queue.
struct FlagProbe : DNode {
    explicit FlagProbe(const DTransportNode& transport)
        : DNode("probe", "DNode"), transport(transport) {}
    void Handle(DMessagePtr) override {
        seen.push_back(transport.IsRecording() ? "Record"
                       : transport.IsPlaying() ? "Play"
                       : transport.IsStopped() ? "Stop"
                                               : "Armed");
    }
    const DTransportNode& transport;
    std::vector<DString> seen;
};
}  // namespace

// In a running graph the mode notices wait in the queue the audio thread drains. A Stop and a
// quick change after it (the user's Play, however it is made) leave the Stop's notice behind the
// change: handled later, it must not take the flags back to Stop while the node names the newer
// mode. The probe's message, queued between the two notices, sees what a period between them
// would; the watchers still hear both changes, in order.
TEST(TransportInAGraph, ALateStopNoticeDoesNotUndoAQuickChange) {
    struct Case {
        const char* what;
        std::function<void(DTransportNode&)> change;
        const char* mode;
    };
    const std::vector<Case> cases{
        {"Play", [](DTransportNode& t) { t.Play(); }, "Play"},
        {"SetMode", [](DTransportNode& t) { t.SetMode("Play"); }, "Play"},
        {"mode node", [](DTransportNode& t) { t.ModeNode().SetValue("Play"); }, "Play"},
        {"mode node by index", [](DTransportNode& t) { t.ModeNode().SelectIndex(1); }, "Play"},
        {"Record", [](DTransportNode& t) { t.Record(); }, "Record"},
        {"Armed", [](DTransportNode& t) { t.SetMode("Armed"); }, "Armed"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::OwnedTree owned;
        DLooper& graph = *owned.tree.app;
        graph.SetExternallyDriven(true);
        DTransportNode& riff = owned.Own(new DTransportNode("transport", 44100.0f, true, 960));
        Events& events = owned.Own(new Events);
        FlagProbe& probe = owned.Own(new FlagProbe(riff));
        events.Attach(&events, &riff);
        riff.Play();
        graph.DispatchQueue();
        events.log.clear();

        riff.Stop();
        graph.Post(&probe, DMessage::Make(1));
        k.change(riff);
        graph.Post(&probe, DMessage::Make(2));
        OnAudioThread([&] { graph.DispatchQueue(); });
        graph.DispatchQueue();  // what the audio thread forwarded to the watcher

        EXPECT_EQ(riff.Mode(), k.mode);
        EXPECT_EQ(probe.seen, (std::vector<DString>{k.mode, k.mode}));
        EXPECT_EQ(riff.IsStopped(), false);
        EXPECT_EQ(riff.IsPlaying(), DString(k.mode) == "Play");
        EXPECT_EQ(riff.IsRecording(), DString(k.mode) == "Record");
        const std::vector<DString> expected{"stopped", DString(k.mode) == "Play"     ? "playing"
                                                       : DString(k.mode) == "Record" ? "recording"
                                                                                     : "armed"};
        std::vector<DString> modes;
        for (const DString& entry : events.log)
            if (entry == "stopped" || entry == "playing" || entry == "recording" ||
                entry == "armed")
                modes.push_back(entry);
        EXPECT_EQ(modes, expected);
    }
}

// The same with the threads really interleaved (for the thread sanitizer: the node's mirror of
// its mode is written on the user's thread and read on the audio thread): the audio thread drains
// while the user stops and plays again and again, ending on Play. However the notices fall
// between the periods, the flags end naming Play, no period saw Record, and the watcher heard
// Play last.
TEST(TransportInAGraph, StopsAndPlaysWhileTheAudioThreadDrainsEndPlaying) {
    test::OwnedTree owned;
    DLooper& graph = *owned.tree.app;
    graph.SetExternallyDriven(true);
    DTransportNode& riff = owned.Own(new DTransportNode("transport", 44100.0f, true, 960));
    Events& events = owned.Own(new Events);
    events.Attach(&events, &riff);
    std::atomic<bool> done{false};
    std::atomic<bool> recorded{false};
    std::thread audio([&] {
        DRealtimeThreadScope realtime;
        while (!done.load()) {
            graph.TryDispatchQueue();
            if (riff.IsRecording()) recorded = true;
        }
        graph.TryDispatchQueue();
    });
    for (int i = 0; i < 500; ++i) {
        riff.Stop();
        riff.Play();
    }
    done.store(true);
    audio.join();
    graph.DispatchQueue();
    EXPECT_EQ(riff.Mode(), "Play");
    EXPECT_TRUE(riff.IsPlaying());
    EXPECT_FALSE(riff.IsStopped());
    EXPECT_FALSE(recorded.load());
    ASSERT_FALSE(events.log.empty());
    EXPECT_EQ(events.log.back(), "playing");
}
