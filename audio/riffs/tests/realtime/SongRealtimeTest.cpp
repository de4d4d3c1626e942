// A riff of eight layers, each with every effect of its chain on, with drums and a metronome
// playing, counted on the audio thread period by period: no allocation, no lock wait, no file
// call, from the first period after play, record and stop onwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "audio/backing/DDrummer.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DMetronome.h"
#include "audio/backing/tests/DrummerRig.h"
#include "audio/effects/DEffectBay.h"
#include "audio/graph/DSessionBridge.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/tests/SongRig.h"
#include "core/tests/realtime/AudioThreadProbe.h"

namespace quillfen {
namespace {

using test::AudioThreadCounts;
using test::AudioThreadProbe;
using test::PartMessage;
using test::SongRig;
using test::StepLoop;
using test::TempFolder;
using test::WriteLoop;

// The song rig with 64-frame periods, the application's looper running as the control looper,
// and a drum loop for the riffs' drums and metronomes.
struct QuietSongRig {
    QuietSongRig() : rig(64) {
        application.Run();
        rig.root.SetApplicationNode(&application);
        platform::rex::LoadLibrary();
        WriteLoop(loops, "groove.rx2", StepLoop(61440, {0, 15360, 30720, 46080}, 2, 300));
    }
    ~QuietSongRig() {
        rig.root.Stop();
        rig.root.SetDriverBay(nullptr);
        Settle();
        application.Quit(false);
        application.WaitForThread(5000000);
    }
    void AddBacking(DRiffBay* riff) {
        riff->DrummerBay()->Drummer().LoadPart(PartMessage(loops, {{"groove", 50}}));
        riff->Metronome()->LoadPart(PartMessage(loops, {{"groove", 1}}));
    }
    void Start() {
        rig.root.SetDriverBay(&rig.driver);
        rig.root.Run();
        Settle();
    }
    // The worker and the application catch up off the audio thread, and what the audio thread
    // let go of is freed.
    void Settle() {
        test::DrainLooper(rig.worker);
        test::DrainLooper(application);
        DLooper::BuryDeadMessages();
    }

    DLooper application{"app"};
    TempFolder loops;
    SongRig rig;
};

struct EightLayerSong : QuietSongRig {
    EightLayerSong() {
        // Nine slots: eight layers and room for a take.
        riff = rig.AddRiff("riff1", 9, 2, 120000);
        for (int32_t slot = 0; slot < 8; ++slot) rig.LoadConstantLayer(riff, 0.05f, slot);
        AddBacking(riff);
        for (int32_t slot = 0; slot < 8; ++slot)
            for (DEffectBay* effect : riff->Layer(slot)->Chain()) effect->SetOff(false);
        Start();
    }
    void Run(const std::string& what, int periods) {
        for (int i = 0; i < periods; ++i) {
            const AudioThreadCounts c = AudioThreadProbe::CountOnNewThread(
                [&] { ASSERT_TRUE(rig.driver.ProcessBuffer()); });
            EXPECT_EQ(c.allocations, 0u) << what << ", period " << i;
            EXPECT_EQ(c.locks, 0u) << what << ", period " << i;
            EXPECT_EQ(c.fileCalls, 0u) << what << ", period " << i;
            if (c.allocations || c.locks || c.fileCalls) return;
        }
    }

    DRiffBay* riff = nullptr;
};

// A song of two one-bar riffs at 400 beats per minute, [riff1, riff2, riff1], each riff with a
// layer, drums and a metronome, and the application's looper running as the control looper. The
// periods that prepare the next riff, switch to it at the boundary and run out the old one are
// counted like every other.
struct TwoRiffSong : QuietSongRig {
    TwoRiffSong() {
        for (DRiffBay*& riff : riffs) {
            riff = rig.AddRiff("riff" + DString(long(&riff - riffs + 1)), 2, 1, 400000);
            rig.LoadConstantLayer(riff, 0.05f);
            AddBacking(riff);
        }
        DMessage playlist(DRiffSwitcher::kSongPlaylist);
        for (const char* name : {"riff1", "riff2", "riff1"})
            playlist.AddString(".lb.rs.edit" + DString(long(playlist.ItemCount())) + ".riff", name);
        rig.player.RestoreValues(playlist);
        Start();
    }

    DRiffBay* riffs[2] = {};
};

TEST(SongAudioThread, SwitchingRiffsInASongStaysQuiet) {
    TwoRiffSong song;
    DTransportNode& songTransport = song.rig.player.SongTransport();
    const int64_t songLength = song.rig.player.SongPlaylist().End();
    ASSERT_EQ(songLength, 3 * song.riffs[0]->Transport().LengthInSamples());
    songTransport.Play();
    // The play notice is handled off the audio thread; once it is, the song runs alone.
    for (int i = 0; i < 1000 && song.rig.player.PlayState() != 3; ++i) {
        ASSERT_TRUE(song.rig.driver.ProcessBuffer());
        song.Settle();
    }
    ASSERT_EQ(song.rig.player.PlayState(), 3);
    std::vector<DRiffBay*> sounding;
    int64_t position = songTransport.SamplePosition();
    for (int period = 0; position < songLength - 64; ++period) {
        const AudioThreadCounts c = AudioThreadProbe::CountOnNewThread(
            [&] { ASSERT_TRUE(song.rig.driver.ProcessBuffer()); });
        ASSERT_EQ(c.allocations, 0u) << "period " << period << " at " << position;
        ASSERT_EQ(c.fileCalls, 0u) << "period " << period << " at " << position;
        ASSERT_GT(songTransport.SamplePosition(), position) << "the song moves on";
        position = songTransport.SamplePosition();
        DRiffBay* now = song.rig.player.SoundingRiff();
        const bool switched = !sounding.empty() && sounding.back() != now;
        if (sounding.empty() || switched) sounding.push_back(now);
        ASSERT_EQ(c.locks, 0u) << "period " << period << " at " << position
                               << (switched ? " (the switch)" : "");
        // The control looper keeps up, well within the 64 periods that a switch is prepared
        // ahead, as it does beside a real driver.
        if (period % 16 == 0) song.Settle();
    }
    const std::vector<DRiffBay*> expected{song.riffs[0], song.riffs[1], song.riffs[0]};
    EXPECT_EQ(sounding, expected);
}

// The song runs out: its last riff stops looping, the tail plays, and the song transport stops
// at the tail's end, all from the audio thread; the user toggles the layers' effects meanwhile.
TEST(SongAudioThread, ASongPlaysThroughItsEndAndTailQuietly) {
    TwoRiffSong song;
    constexpr int64_t kTail = 4410;
    song.rig.player.SetStartOffset(kTail);
    DTransportNode& songTransport = song.rig.player.SongTransport();
    const int64_t songLength = song.rig.player.SongPlaylist().End();
    songTransport.Play();
    for (int i = 0; i < 1000 && song.rig.player.PlayState() != 3; ++i) {
        ASSERT_TRUE(song.rig.driver.ProcessBuffer());
        song.Settle();
    }
    ASSERT_EQ(song.rig.player.PlayState(), 3);
    std::vector<DEffectBay*> effects;
    for (DRiffBay* riff : song.riffs)
        for (DEffectBay* effect : riff->Layer(0)->Chain()) effects.push_back(effect);
    ASSERT_FALSE(effects.empty());
    const int limit = int((songLength + kTail) / 64) + 200;
    int period = 0;
    for (; period < limit && !songTransport.IsStopped(); ++period) {
        const int64_t position = songTransport.SamplePosition();
        const AudioThreadCounts c = AudioThreadProbe::CountOnNewThread(
            [&] { ASSERT_TRUE(song.rig.driver.ProcessBuffer()); });
        const char* where = position >= songLength ? " (the tail)" : "";
        ASSERT_EQ(c.allocations, 0u) << "period " << period << " at " << position << where;
        ASSERT_EQ(c.frees, 0u) << "period " << period << " at " << position << where;
        ASSERT_EQ(c.locks, 0u) << "period " << period << " at " << position << where;
        ASSERT_EQ(c.fileCalls, 0u) << "period " << period << " at " << position << where;
        if (period % 37 == 0) {
            DEffectBay* effect = effects[size_t(period / 37) % effects.size()];
            effect->SetOff(!effect->IsOff());
        }
        if (period % 16 == 0) song.Settle();
    }
    EXPECT_TRUE(songTransport.IsStopped()) << "the song stops at the end of its tail";
    EXPECT_GE(songTransport.SamplePosition(), songLength + kTail);
    song.Settle();
    EXPECT_EQ(songTransport.Mode(), DString("Stop")) << "the mode node follows";
}

TEST(SongAudioThread, EightLayersDrumsAndMetronomeStayQuiet) {
    EightLayerSong song;
    DTransportNode& loop = song.rig.player.LoopTransport();
    // Each command is taken up by the control looper before the periods that carry it out: a
    // loaded machine may not have run that looper yet.
    loop.Play();
    song.Settle();
    song.Run("play", 200);
    EXPECT_TRUE(song.riff->Transport().IsPlaying());
    // The layers, their chains and the mix really run: the period's mix is not silent.
    const DAudioPort* mix = song.rig.driver.Left();
    float peak = 0.0f;
    for (int i = 0; i < mix->InputFrameCount(); ++i)
        peak = std::max(peak, std::fabs(mix->InputBuffer()->Data()[i]));
    EXPECT_GT(peak, 0.001f);
    song.Settle();
    EXPECT_EQ(song.rig.player.PlayState(), 1);
    loop.Record();
    song.Settle();
    song.Run("record", 300);
    EXPECT_TRUE(song.riff->RecorderBay()->IsRecording());
    song.Settle();
    loop.Stop();
    song.Settle();
    song.Run("stop", 20);
    song.Settle();
    EXPECT_EQ(song.rig.player.PlayState(), 0);
    loop.Play();
    song.Settle();
    song.Run("play again", 50);
}

// A riff shorter than two seconds records one take and then plays: the audio thread that starts
// the recording hands the riff's oneshot switch to the worker and stays quiet.
TEST(SongAudioThread, RecordingAShortRiffTurnsOneShotOnQuietly) {
    QuietSongRig song;
    // One bar of 4/4 at 400 beats per minute: 0.6 s.
    DRiffBay* riff = song.rig.AddRiff("short", 2, 1, 400000);
    ASSERT_LT(riff->Transport().LengthInSeconds(), 2.0);
    song.Start();
    DTransportNode& loop = song.rig.player.LoopTransport();
    ASSERT_EQ(riff->OneShotNode().Value(), DString("off"));
    loop.Record();
    // The loop is 414 periods long: its end is counted too.
    for (int i = 0; i < 450; ++i) {
        const AudioThreadCounts c = AudioThreadProbe::CountOnNewThread(
            [&] { ASSERT_TRUE(song.rig.driver.ProcessBuffer()); });
        ASSERT_EQ(c.allocations, 0u) << "period " << i;
        ASSERT_EQ(c.locks, 0u) << "period " << i;
        ASSERT_EQ(c.fileCalls, 0u) << "period " << i;
        if (i == 40) {
            EXPECT_TRUE(riff->RecorderBay()->IsRecording());
            EXPECT_TRUE(riff->RecorderBay()->IsOneShot());
        }
        if (i % 16 == 0) song.Settle();
        if (i == 40) {
            EXPECT_EQ(riff->OneShotNode().Value(), DString("on"));
        }
    }
    song.Settle();
    EXPECT_TRUE(riff->RecorderBay()->IsOneShot());
}

// Keeps what the riffs share with the collaboration.
class SongSharedNotices : public DRiffBridge {
public:
    void Handle(DMessagePtr message) override {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(std::move(message));
    }
    size_t Count(int32_t what) {
        std::lock_guard<std::mutex> guard(lock);
        return size_t(std::count_if(messages.begin(), messages.end(),
                                    [&](const DMessagePtr& m) { return m->What() == what; }));
    }
    std::mutex lock;
    std::vector<DMessagePtr> messages;
};

// Another musician starts a take in a riff of the open collaboration: the bridge posts the riff
// the collaborator's layer, which the audio thread meets as it drains the riff's queue. It
// replays it on the application's looper, whole: the periods stay quiet, the new layer is the
// collaborator's, and the riff's notice of it names the collaborator, so nothing of it is shared
// back as this musician's own take (which the collaborator's program would replay in turn).
TEST(SongAudioThread, ACollaboratorsTakeMetOnTheAudioThreadStaysTheCollaborators) {
    QuietSongRig song;
    DRiffBay* riff = song.rig.AddRiff("riff1", 4);
    test::NoticeSink sink;
    song.application.AddChild(&sink);
    riff->AddTarget(&sink);
    SongSharedNotices shared;
    song.application.AddChild(&shared);
    shared.SetClientId(1);
    shared.SetConnected(true);
    DNode session("session");
    song.application.AddChild(&session);
    SetTheRiffBridge(&shared);
    SetTheSessionBridge(&session);
    SetLoggedInUserName("me");
    song.Start();

    DLooper bridgeThread("bridge");
    auto take = DMessage::Make(DRiffBay::kCreateLayer);
    take->AddInt64("layerid", 2);
    take->AddInt64("clientid", 7);
    take->AddString("creator", "other");
    bridgeThread.PostMessage(riff, take);
    take.reset();
    for (int i = 0; i < 4; ++i) {
        const AudioThreadCounts c = AudioThreadProbe::CountOnNewThread(
            [&] { ASSERT_TRUE(song.rig.driver.ProcessBuffer()); });
        EXPECT_EQ(c.allocations, 0u) << "period " << i;
        EXPECT_EQ(c.locks, 0u) << "period " << i;
        EXPECT_EQ(c.fileCalls, 0u) << "period " << i;
    }
    song.Settle();
    song.Settle();
    const std::vector<DMessagePtr> made = sink.Of(DRiffBay::kLayerCreated);
    ASSERT_EQ(made.size(), 1u);
    int64_t client = -1;
    DString creator;
    EXPECT_TRUE(made[0]->FindInt64("clientid", client));
    EXPECT_EQ(client, 7);
    EXPECT_TRUE(made[0]->FindString("creator", creator));
    EXPECT_EQ(creator, "other");
    EXPECT_EQ(riff->Layer(2)->Creator(), "other");
    EXPECT_EQ(shared.Count(DRiffBay::kLayerCreated), 0u) << "shared back as this musician's own";

    SetTheRiffBridge(nullptr);
    SetTheSessionBridge(nullptr);
    SetLoggedInUserName("");
    riff->RemoveTarget(&sink);
    song.application.RemoveChild(&session);
    song.application.RemoveChild(&shared);
    song.application.RemoveChild(&sink);
}

}  // namespace
}  // namespace quillfen
