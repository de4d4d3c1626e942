// The backing instruments' periods, counted on the audio thread one by one: no allocation, no
// lock wait, no file call, from the first period after play through fills, the loop wrap and
// the first period after stop; the drummer bay in a running graph with its room on.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "audio/backing/DDrumLoader.h"
#include "audio/backing/DDrumSection.h"
#include "audio/backing/DMetronome.h"
#include "audio/backing/DMultiRexBay.h"
#include "audio/backing/DMultiRexPlayer.h"
#include "audio/backing/tests/DrumRoomRig.h"
#include "audio/backing/tests/DrummerRig.h"
#include "core/DLooper.h"
#include "core/DPath.h"
#include "core/tests/realtime/AudioThreadProbe.h"

namespace quillfen {
namespace {

using test::AudioThreadCounts;
using test::AudioThreadProbe;
using test::DrummerRig;
using test::PartMessage;
using test::StepLoop;
using test::TempFolder;
using test::WriteLoop;

constexpr int kFrames = 64;

template <class Bay>
void CountPeriods(const std::string& what, Bay& bay, DTransportNode& transport, int periods) {
    for (int i = 0; i < periods; ++i) {
        const AudioThreadCounts c = AudioThreadProbe::CountOnNewThread([&] { bay.Process(); });
        EXPECT_EQ(c.allocations, 0u) << what << ", period " << i;
        EXPECT_EQ(c.locks, 0u) << what << ", period " << i;
        EXPECT_EQ(c.fileCalls, 0u) << what << ", period " << i;
        if (c.allocations || c.locks || c.fileCalls) return;
        if (!transport.IsStopped()) transport.Advance(kFrames);
    }
}

struct Loops {
    TempFolder folder;
    Loops() {
        platform::rex::LoadLibrary();
        WriteLoop(folder, "groove.rx2", StepLoop(61440, {0, 15360, 30720, 46080}, 2, 300));
        WriteLoop(folder, "fill.rx2",
                  StepLoop(61440, {0, 7680, 15360, 23040, 30720, 46080}, 1, 100));
    }
};

TEST(BackingRealtime, DrummerAndMetronomePeriodsStayQuiet) {
    Loops loops;
    DrummerRig<> drums(44100.0f, kFrames);
    drums.transport->SetLengthInBars(2);
    drums.drummer->VariationNode().SetValue(1.5f);
    drums.drummer->LoadPart(PartMessage(loops.folder, {{"groove", 50}, {"fill", 50, true}}));
    for (uint32_t j = 0; j < DDrummer::kOutputCount; ++j)
        drums.drummer->Output(j).RequestFrames(kFrames);
    drums.transport->Play();
    // Two bars at 64 frames: 2756 periods, with the last-bar fill and the wrap.
    CountPeriods("drummer playing", *drums.drummer, *drums.transport, 2800);
    drums.transport->Stop();
    CountPeriods("drummer stopped", *drums.drummer, *drums.transport, 50);

    DrummerRig<DMetronome> click(44100.0f, kFrames);
    click.drummer->LoadPart(PartMessage(loops.folder, {{"groove", 1}, {"fill", 1, true}}));
    for (uint32_t j = 0; j < DDrummer::kOutputCount; ++j)
        click.drummer->Output(j).RequestFrames(kFrames);
    click.transport->Play();
    CountPeriods("metronome playing", *click.drummer, *click.transport, 1500);
}

TEST(BackingRealtime, RexSlotPeriodsStayQuiet) {
    Loops loops;
    DLooper app("app");
    DTransportNode transport("transport", 44100.0f, true, 960);
    DMultiRexBay bay(4, "fourrex");
    app.AddChild(&transport);
    app.AddChild(&bay);
    bay.WatchTransport(&transport);
    DMessage setup;
    setup.AddInt("maxbuf", kFrames);
    setup.AddFloat("samplerate", 44100.0f);
    bay.Prepare(setup);
    bay.LoadSlot(0, loops.folder.File("groove.rx2"));
    bay.LoadSlot(1, loops.folder.File("fill.rx2"));
    bay.Left().RequestFrames(kFrames);
    transport.Play();
    CountPeriods("slots playing", bay, transport, 1500);
    bay.WatchTransport(nullptr);
    app.RemoveChild(&bay);
    app.RemoveChild(&transport);
}

// Counts the drum room rig's periods one by one until `done` holds after one (at most 4000),
// keeping the output's peak; a pause between periods lets the loopers work. False when a period
// did what the audio thread must not, or `done` never held.
bool CountRigPeriods(test::DrumRoomRig& rig, const std::string& what,
                     const std::function<bool()>& done, float* peak,
                     std::chrono::microseconds pause = std::chrono::microseconds(0)) {
    for (int i = 0; i < 4000; ++i) {
        const AudioThreadCounts c = AudioThreadProbe::CountOnNewThread([&] {
            rig.driver.ProcessBuffer();
            if (!rig.transport.IsStopped()) rig.transport.Advance(kFrames);
            const TDSP::TBuffer* out = rig.driver.Left()->InputBuffer();
            if (peak && out) *peak = std::max(*peak, out->MaxAbs());
        });
        EXPECT_EQ(c.allocations, 0u) << what << ", period " << i;
        EXPECT_EQ(c.locks, 0u) << what << ", period " << i;
        EXPECT_EQ(c.fileCalls, 0u) << what << ", period " << i;
        if (c.allocations || c.locks || c.fileCalls) return false;
        if (done()) return true;
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return false;
}

// The generated pack "Rock" and a running graph around a drummer bay.
struct RockRoom : ::testing::Test {
    static bool Pack(const TempFolder& folder) {
        platform::rex::LoadLibrary();
        return test::PackRock(folder, LM_BACKING_CONTENT);
    }
    TempFolder folder;
    bool packed = Pack(folder);
    test::DrumRoomRig rig{kFrames};
};

// The bay's whole period in a running graph: the drained notices, the drummer, the room's
// reverb and the ambience crossfade, and the transport's advance, as the mixer makes it.
TEST_F(RockRoom, DrummerBayWithTheRoomOnStaysQuiet) {
    ASSERT_TRUE(packed && rig.StartRock());
    rig.bay.Crossfade().Fade().SetValue(0.4f);
    rig.Settle();
    ASSERT_FALSE(rig.bay.Reverb().IsOff());
    ASSERT_TRUE(rig.bay.Reverb().IsActive());
    float peak = 0.0f;
    auto count = [&](const std::string& what, int periods) {
        int left = periods;
        CountRigPeriods(
            rig, what, [&] { return --left == 0; }, &peak);
    };
    rig.transport.Play();
    // Past the first hits of the part, so that the room rings.
    count("drum room playing", 1500);
    EXPECT_GT(peak, 0.1f);
    rig.transport.Stop();
    count("drum room after stop", 50);
    // The ambience down to 0 switches the room off (its release is posted from the audio thread)
    // and up again on (built on the application looper).
    rig.bay.Crossfade().Fade().SetValue(0.0f);
    count("drum room switching off", 5);
    rig.Settle();
    EXPECT_FALSE(rig.bay.Reverb().IsActive());
    rig.bay.Crossfade().Fade().SetValue(0.3f);
    count("drum room switching on", 5);
    rig.Settle();
    EXPECT_TRUE(rig.bay.Reverb().IsActive());
    rig.transport.Play();
    count("drum room playing again", 50);
}

// Choices of pack and part reach the bay as notices drained in a period; the period that takes
// one, and every period until the new part plays, stay quiet: the load is prepared on the drum
// loader and only handed over ready.
TEST_F(RockRoom, ChoosingPacksAndPartsWhilePlayingStaysQuiet) {
    ASSERT_TRUE(packed && rig.StartRock());
    ASSERT_EQ(rig.bay.PartNode().Value(), "Rock");
    rig.transport.Play();
    auto countUntil = [&](const std::string& what, const std::function<bool()>& done) {
        return CountRigPeriods(rig, what, done, nullptr, std::chrono::microseconds(200));
    };
    int played = 0;
    EXPECT_TRUE(countUntil("playing", [&] { return ++played == 50; }));
    auto loadedClick = [&] {
        // The part Click holds two one-beat loops (ClickBeat and ClickBar).
        return !rig.loader.IsLoading() && rig.bay.Drummer().SectionCount() == 2 &&
               rig.bay.Drummer().SectionAt(0)->Player()->LoopLength() == 15360;
    };
    // A name too long to live inside a string object: the period hands it on uncopied.
    rig.bay.PartNode().SetValue("A part whose name is longer than most");
    int waited = 0;
    EXPECT_TRUE(countUntil("choosing a part with a long name", [&] { return ++waited == 20; }));
    rig.bay.PartNode().SetValue("Click");
    EXPECT_TRUE(countUntil("choosing the part Click", loadedClick));
    rig.bay.PackNode().SetValue("None");
    EXPECT_TRUE(countUntil("choosing no pack", [&] { return !rig.bay.Drummer().IsOn(); }));
    rig.bay.Drummer().SwitchPower(true);
    rig.bay.PackNode().SetValue("Rock");
    // The pack again loads its last part, Rock: three sections.
    EXPECT_TRUE(countUntil("choosing the pack Rock", [&] {
        return !rig.loader.IsLoading() && rig.bay.Drummer().SectionCount() == 3 &&
               rig.bay.PartNode().Value() == "Rock";
    }));
    // The Intensity knob, playing and stopped: the new level is selected (and its slices loaded
    // on the drum loader) with every period quiet. Rock's grooves are at 30 and 70.
    rig.bay.Drummer().IntensityNode().SetValue(80.0f);
    EXPECT_TRUE(
        countUntil("intensity while playing", [&] { return rig.bay.Drummer().MainLevel() == 70; }));
    rig.transport.Stop();
    rig.bay.Drummer().IntensityNode().SetValue(20.0f);
    EXPECT_TRUE(countUntil("intensity while stopped", [&] {
        return rig.bay.Drummer().MainLevel() == 30 && !rig.loader.IsLoading();
    }));
    // A collaborator's choice arrives as message 1168 and is handed on in the same way: "none"
    // falls back to the pack Demo (not installed here), which switches the drummer off.
    auto remote = DMessage::Make(DDrummerBay::kRemoteValue);
    remote->AddString(rig.bay.PackNode().Path(), "none");
    rig.root.PostMessage(&rig.bay, remote);
    remote.reset();
    EXPECT_TRUE(countUntil("a collaborator's pack", [&] {
        return rig.bay.PackNode().Value() == "Demo" && !rig.bay.Drummer().IsOn();
    }));
}

// The metronome's sound is chosen by a notice that reaches it in a period; finding and reading
// the sound is the drum loader's work, after which the click sounds.
TEST(BackingRealtime, ChoosingTheMetronomeSoundStaysQuiet) {
    platform::rex::LoadLibrary();
    DPath::AddMetronomeFolder(LM_BACKING_CONTENT "/");
    DDrumLoader loader;
    loader.Run();
    {
        DrummerRig<DMetronome> click(44100.0f, kFrames);
        click.drummer->SetLoaderNode(&loader);
        // A sound that is not there, under a name too long to live inside a string object, then
        // the sound Click.
        for (const char* sound : {"A metronome sound with a long name", "Click"}) {
            auto notice = DMessage::Make(kValueMessage);
            notice->AddString(click.drummer->PartNode().Path(), sound);
            const AudioThreadCounts c = AudioThreadProbe::CountOnNewThread([&] {
                DRealtimeThreadScope period;
                click.drummer->Handle(notice);
            });
            EXPECT_EQ(c.allocations, 0u) << sound;
            EXPECT_EQ(c.locks, 0u) << sound;
            EXPECT_EQ(c.fileCalls, 0u) << sound;
        }
        for (int i = 0; i < 5000 && click.drummer->SectionCount() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(click.drummer->SectionCount(), 2u);
        click.transport->Play();
        float peak = 0.0f;
        for (int i = 0; i < 20; ++i)
            for (float v : click.Period(kFrames).first) peak = std::max(peak, std::abs(v));
        EXPECT_GT(peak, 0.1f);
    }
    loader.Quit(false);
    loader.WaitForThread(INT64_MAX);
}
}  // namespace
}  // namespace quillfen
