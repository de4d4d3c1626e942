#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <tuple>

#include "audio/backing/DDrumLoader.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DDrumSection.h"
#include "audio/backing/tests/BackingTestSupport.h"
#include "audio/backing/tests/DrumRoomRig.h"
#include "audio/graph/DTransportNode.h"
#include "core/DArchive.h"
#include "core/DPath.h"
#include "dsp/TBuffer.h"

using namespace quillfen;
using namespace quillfen::test;

namespace {

struct Inbox : DNode {
    Inbox() : DNode("inbox") {}
    void Handle(DMessagePtr message) override { received.push_back(message->What()); }
    std::vector<int32_t> received;
};

// The generated content packed as the drum pack "Rock" (parts Click and Rock), found through the
// pack search path, with a drum loader that runs jobs at once (it has no thread).
struct DrummerBayFixture : ::testing::Test {
    TempFolder folder;
    DLooper app{"app"};
    DTransportNode transport{"transport", 44100.0f, true, 960};
    DDrumLoader loader;
    Inbox inbox;
    std::unique_ptr<DDrummerBay> bay;

    DrummerBayFixture() {
        EXPECT_TRUE(PackFolderToArchive(LM_BACKING_CONTENT "/", folder.File("Rock.qfd"), true));
        DPath::AddGroovecrateFolder(folder.Folder());
        DStringList packs;
        DDrummerBay::FindDrumLibraries(packs, true);
        bay = std::make_unique<DDrummerBay>("drumbay");
        app.AddChild(&transport);
        app.AddChild(&inbox);
        app.AddChild(bay.get());
        bay->Drummer().WatchTransport(&transport);
        bay->SetDrumLoader(&loader);
        bay->SetApplicationNode(&inbox);
        DMessage setup;
        setup.AddInt("maxbuf", 512);
        setup.AddFloat("samplerate", 44100.0f);
        bay->PrepareTree(setup);
    }
    ~DrummerBayFixture() override {
        bay->Drummer().WatchTransport(nullptr);
        app.RemoveChild(bay.get());
        bay.reset();
        app.RemoveChild(&inbox);
        app.RemoveChild(&transport);
    }
};

}  // namespace

TEST_F(DrummerBayFixture, ChoosingAPackLoadsItsLastPartAndPlaysThroughTheRoom) {
    DStringList packs;
    bay->PackNode().Choices(packs);
    EXPECT_NE(std::find(packs.begin(), packs.end(), "Rock"), packs.end());
    EXPECT_EQ(packs.back(), DDrummerBay::kGetMoreDrumsChoice);

    bay->PackNode().SetValue("Rock");
    DStringList parts;
    bay->PartNode().Choices(parts);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(bay->PartNode().Value(), parts.back());
    ASSERT_GT(bay->Drummer().SectionCount(), 0u);
    EXPECT_EQ(inbox.received, (std::vector<int32_t>{1293, 1296, 1297, 1294}));

    // The same part again loads nothing; "*Get More Drums*" asks the application and keeps the
    // pack shown.
    bay->PartNode().SetValue("Rock");
    DDrumSection* first = bay->Drummer().SectionAt(0);
    bay->RemoteLoadPart([] {
        auto r = DMessage::Make();
        r->AddString("partname", "Rock");
        return r;
    }());
    EXPECT_EQ(bay->Drummer().SectionAt(0), first);
    inbox.received.clear();
    bay->PackNode().SetValue(DDrummerBay::kGetMoreDrumsChoice);
    EXPECT_EQ(inbox.received, (std::vector<int32_t>{1285}));
    EXPECT_EQ(bay->PackNode().Value(), "Rock");

    // Switched on and playing, the drums reach the bay's outputs through the dry side of the room.
    bay->Drummer().SwitchPower(true);
    transport.Play();
    float peak = 0.0f;
    for (int k = 0; k < 100; ++k) {
        bay->OutputLeft().RequestFrames(512);
        bay->PropagateFrameCount();
        bay->ProcessTree();
        ASSERT_EQ(bay->OutputLeft().FrameCount(), 512);
        peak = std::max(peak, bay->OutputLeft().Buffer()->MaxAbs());
        transport.Advance(512);
    }
    EXPECT_GT(peak, 0.1f);
    EXPECT_TRUE(bay->Reverb().IsOff());  // the ambience starts at 0
}

TEST_F(DrummerBayFixture, NamesThatAreNotPlainOrMeanNothingLoadNothing) {
    bay->PackNode().SetValue("Rock");
    const size_t sections = bay->Drummer().SectionCount();
    ASSERT_GT(sections, 0u);
    bay->Drummer().SwitchPower(true);
    bay->PackNode().SetValue("../Rock");
    EXPECT_EQ(bay->Drummer().SectionCount(), sections);
    bay->PartNode().SetValue("../../etc/passwd");
    EXPECT_FALSE(bay->Drummer().IsOn());
    EXPECT_EQ(bay->PartNode().Value(), "");
    bay->Drummer().SwitchPower(true);
    bay->PartNode().SetValue("<html>");
    EXPECT_FALSE(bay->Drummer().IsOn());
}

TEST_F(DrummerBayFixture, UnreadablePartFileChangesNothing) {
    TempFolder broken;
    std::filesystem::copy(LM_BACKING_CONTENT, broken.path);
    WriteText(broken.File("Zz.pdp"), "\"DrumSection0.rexfile\" \"RockSoft\" }{");
    ASSERT_TRUE(PackFolderToArchive(broken.Folder(), folder.File("Broken.qfd"), true));
    bay->PackNode().SetValue("Broken");
    bay->PartNode().SetValue("Rock");
    const size_t sections = bay->Drummer().SectionCount();
    ASSERT_EQ(sections, 3u);
    DDrumSection* first = bay->Drummer().SectionAt(0);
    bay->PartNode().SetValue("Zz");
    EXPECT_EQ(bay->Drummer().SectionCount(), sections);
    EXPECT_EQ(bay->Drummer().SectionAt(0), first);
}

namespace {

struct DrumRoomFixture : ::testing::Test {
    static constexpr int kBlock = 256;
    TempFolder folder;
    DrumRoomFixture() { EXPECT_TRUE(PackRock(folder, LM_BACKING_CONTENT)); }

    static std::vector<float> Take(DAudioPort& port) {
        const TDSP::TBuffer* b = port.Buffer();
        if (port.FrameCount() <= 0 || !b) return std::vector<float>(kBlock, 0.0f);
        return std::vector<float>(b->Data(), b->Data() + kBlock);
    }
    static float Peak(const std::vector<float>& v) {
        float m = 0.0f;
        for (float x : v) m = std::max(m, std::abs(x));
        return m;
    }
    // The bay's left output over a number of periods from the start of play, with the fills'
    // random generator seeded alike for every bay.
    static std::vector<float> Play(DrumRoomRig& rig, int periods) {
        std::vector<float> out;
        std::srand(7);
        rig.transport.Play();
        for (int k = 0; k < periods; ++k) {
            const std::vector<float> p = rig.Period();
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    }
};

}  // namespace

// The ambience mixes dry drums (A) against the room (B) with cos/sin of fade × π/2, and stops at
// 0.5 so the room never replaces the kit. The room type "None" passes the sends, so the output
// can be checked sample by sample against the drummer's own outputs in the same period.
TEST_F(DrumRoomFixture, AmbienceCrossfadesDryDrumsAgainstTheRoom) {
    DrumRoomRig rig(kBlock);
    ASSERT_TRUE(rig.StartRock());
    rig.bay.Reverb().Type().SetValue("None");
    rig.transport.Play();
    const struct {
        float fade, dry, room;
    } cases[] = {{0.0f, 1.0f, 0.0f},
                 {0.25f, 0.92388f, 0.38268f},
                 {0.5f, 0.70711f, 0.70711f},
                 {1.0f, 0.70711f, 0.70711f}};
    for (const auto& c : cases) {
        rig.bay.Crossfade().Fade().SetValue(c.fade);
        rig.Settle();
        EXPECT_EQ(rig.bay.Reverb().IsOff(), c.fade == 0.0f) << c.fade;
        float dryPeak = 0.0f, sendPeak = 0.0f, error = 0.0f;
        // The generated parts hit about once a second.
        for (int k = 0; k < 200; ++k) {
            const std::vector<float> out = rig.Period();
            const std::vector<float> dry = Take(rig.bay.Drummer().Output(0));
            const std::vector<float> send = Take(rig.bay.Drummer().Output(2));
            for (size_t i = 0; i < size_t(kBlock); ++i)
                error = std::max(error, std::abs(out[i] - c.dry * dry[i] - c.room * send[i]));
            dryPeak = std::max(dryPeak, Peak(dry));
            sendPeak = std::max(sendPeak, Peak(send));
        }
        EXPECT_GT(dryPeak, 0.1f) << c.fade;
        EXPECT_GT(sendPeak, 0.01f) << c.fade;
        EXPECT_LT(error, 1e-4f) << "fade " << c.fade;
    }
}

// After the kit falls silent, only a room switched on by the ambience keeps ringing; the room
// follows the drummer's power too, and always plays wet only.
TEST_F(DrumRoomFixture, RoomTailRingsOnlyWithAmbienceUp) {
    DrumRoomRig rig(kBlock);
    ASSERT_TRUE(rig.StartRock());
    for (const float fade : {0.0f, 0.5f}) {
        rig.bay.Crossfade().Fade().SetValue(fade);
        rig.Settle();
        EXPECT_EQ(rig.bay.Reverb().IsOff(), fade == 0.0f);
        rig.transport.Play();
        for (int k = 0; k < 100; ++k) rig.Period();
        rig.transport.Stop();
        int quiet = 0;  // periods since the dry kit and its sends fell silent
        float tail = 0.0f;
        for (int k = 0; k < 400 && quiet < 20; ++k) {
            const std::vector<float> out = rig.Period();
            if (Peak(Take(rig.bay.Drummer().Output(0))) == 0.0f &&
                Peak(Take(rig.bay.Drummer().Output(2))) == 0.0f) {
                ++quiet;
                tail = std::max(tail, Peak(out));
            } else {
                quiet = 0;
            }
        }
        ASSERT_EQ(quiet, 20) << "the kit never fell silent, fade " << fade;
        if (fade == 0.0f)
            EXPECT_EQ(tail, 0.0f);
        else
            EXPECT_GT(tail, 1e-3f);
    }
    EXPECT_EQ(rig.bay.Reverb().Mix().Value(), 1.0f);
    rig.bay.Drummer().SwitchPower(false);
    rig.Settle();
    EXPECT_TRUE(rig.bay.Reverb().IsOff());
    EXPECT_FALSE(rig.bay.Reverb().IsActive());
    rig.bay.Drummer().SwitchPower(true);
    rig.Settle();
    EXPECT_FALSE(rig.bay.Reverb().IsOff());
    EXPECT_TRUE(rig.bay.Reverb().IsActive());
}

// A bay restored from another's stored values plays the same samples; the same kit in the default
// room does not.
TEST_F(DrumRoomFixture, StoredValuesRestoreTheSameRoom) {
    DMessage stored;
    std::vector<float> original;
    {
        DrumRoomRig rig(kBlock);
        ASSERT_TRUE(rig.StartRock());
        rig.bay.Crossfade().Fade().SetValue(0.3f);
        rig.bay.Reverb().Type().SetValue("Dark");
        rig.bay.Reverb().Size().SetValue(2.5f);
        rig.bay.Drummer().IntensityNode().SetValue(80.0f);
        rig.Settle();
        rig.bay.StoreValues(stored);
        original = Play(rig, 200);
    }
    std::vector<float> restored;
    {
        // Restored as a song restores: before the graph runs.
        DrumRoomRig rig(kBlock, false);
        rig.bay.RestoreValues(stored);
        rig.Start();
        ASSERT_TRUE(rig.PeriodsUntil(
            [&] { return rig.bay.Drummer().SectionCount() > 0 && !rig.loader.IsLoading(); }));
        rig.Settle();
        EXPECT_EQ(rig.bay.Crossfade().Fade().Value(), 0.3f);
        EXPECT_EQ(rig.bay.Reverb().Type().Value(), "Dark");
        EXPECT_EQ(rig.bay.Drummer().IntensityValue(), 80);
        EXPECT_TRUE(rig.bay.Drummer().IsOn());
        EXPECT_FALSE(rig.bay.Reverb().IsOff());
        restored = Play(rig, 200);
    }
    std::vector<float> plain;
    {
        DrumRoomRig rig(kBlock);
        ASSERT_TRUE(rig.StartRock());
        rig.bay.Crossfade().Fade().SetValue(0.3f);
        rig.bay.Drummer().IntensityNode().SetValue(80.0f);
        rig.Settle();
        plain = Play(rig, 200);
    }
    float differsFromRestored = 0.0f, differsFromPlain = 0.0f;
    for (size_t i = 0; i < original.size(); ++i) {
        differsFromRestored = std::max(differsFromRestored, std::abs(original[i] - restored[i]));
        differsFromPlain = std::max(differsFromPlain, std::abs(original[i] - plain[i]));
    }
    EXPECT_GT(Peak(original), 0.1f);
    EXPECT_EQ(differsFromRestored, 0.0f);
    EXPECT_GT(differsFromPlain, 1e-3f);
}
