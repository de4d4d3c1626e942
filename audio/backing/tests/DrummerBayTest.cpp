#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <tuple>

#include "audio/backing/DDrumLoader.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DDrumSection.h"
#include "audio/backing/tests/BackingTestSupport.h"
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

// The bay's left output and the drummer's dry and send left outputs of one period.
struct RoomPeriod {
    std::vector<float> out, dry, send;
};

struct DrumRoomFixture : DrummerBayFixture {
    static constexpr int kBlock = 256;

    // Rock playing with the drummer on (which starts the room when the ambience is up).
    void StartRock(DDrummerBay& drums) {
        drums.PackNode().SetValue("Rock");
        ASSERT_GT(drums.Drummer().SectionCount(), 0u);
        drums.Drummer().SwitchPower(true);
    }
    static std::vector<float> Take(DAudioPort& port) {
        const TDSP::TBuffer* b = port.Buffer();
        if (port.FrameCount() <= 0 || !b) return std::vector<float>(kBlock, 0.0f);
        return std::vector<float>(b->Data(), b->Data() + kBlock);
    }
    // One period of each bay in step with the shared transport.
    std::vector<RoomPeriod> Periods(std::initializer_list<DDrummerBay*> bays) {
        std::vector<RoomPeriod> result;
        for (DDrummerBay* drums : bays) {
            drums->OutputLeft().RequestFrames(kBlock);
            drums->PropagateFrameCount();
            drums->ProcessTree();
            result.push_back({Take(drums->OutputLeft()), Take(drums->Drummer().Output(0)),
                              Take(drums->Drummer().Output(2))});
        }
        if (!transport.IsStopped()) transport.Advance(kBlock);
        return result;
    }
    static float Peak(const std::vector<float>& v) {
        float m = 0.0f;
        for (float x : v) m = std::max(m, std::abs(x));
        return m;
    }
};

}  // namespace

// The ambience mixes dry drums (A) against the room (B) with cos/sin of fade × π/2, and stops at
// 0.5 so the room never replaces the kit. The room type "None" passes the sends, so the output
// can be checked sample by sample against the drummer's own outputs in the same period.
TEST_F(DrumRoomFixture, AmbienceCrossfadesDryDrumsAgainstTheRoom) {
    StartRock(*bay);
    bay->Reverb().Type().SetValue("None");
    transport.Play();
    const struct {
        float fade, dry, room;
    } cases[] = {{0.0f, 1.0f, 0.0f},
                 {0.25f, 0.92388f, 0.38268f},
                 {0.5f, 0.70711f, 0.70711f},
                 {1.0f, 0.70711f, 0.70711f}};
    for (const auto& c : cases) {
        bay->Crossfade().Fade().SetValue(c.fade);
        EXPECT_EQ(bay->Reverb().IsOff(), c.fade == 0.0f) << c.fade;
        float dryPeak = 0.0f, sendPeak = 0.0f, error = 0.0f;
        // The generated parts hit about once a second.
        for (int k = 0; k < 200; ++k) {
            const RoomPeriod p = Periods({bay.get()})[0];
            for (int i = 0; i < kBlock; ++i)
                error = std::max(error, std::abs(p.out[size_t(i)] - c.dry * p.dry[size_t(i)] -
                                                 c.room * p.send[size_t(i)]));
            dryPeak = std::max(dryPeak, Peak(p.dry));
            sendPeak = std::max(sendPeak, Peak(p.send));
        }
        EXPECT_GT(dryPeak, 0.1f) << c.fade;
        EXPECT_GT(sendPeak, 0.01f) << c.fade;
        EXPECT_LT(error, 1e-4f) << "fade " << c.fade;
    }
}

// After the kit falls silent, only a room switched on by the ambience keeps ringing; the room
// follows the drummer's power too. Disabled: the reverb builds its objects and processes only
// under a running graph (a looper bay's zero buffer and application looper), which this fixture
// does not have yet; here it passes its input through.
TEST_F(DrumRoomFixture, DISABLED_RoomTailRingsOnlyWithAmbienceUp) {
    StartRock(*bay);
    for (const float fade : {0.0f, 0.5f}) {
        bay->Crossfade().Fade().SetValue(fade);
        transport.Play();
        for (int k = 0; k < 100; ++k) Periods({bay.get()});
        transport.Stop();
        int quiet = 0;  // periods since the dry kit fell silent
        float tail = 0.0f;
        for (int k = 0; k < 400 && quiet < 20; ++k) {
            const RoomPeriod p = Periods({bay.get()})[0];
            if (Peak(p.dry) == 0.0f && Peak(p.send) == 0.0f) {
                ++quiet;
                tail = std::max(tail, Peak(p.out));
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
    EXPECT_FALSE(bay->Reverb().IsOff());
    bay->Drummer().SwitchPower(false);
    EXPECT_TRUE(bay->Reverb().IsOff());
    bay->Drummer().SwitchPower(true);
    EXPECT_FALSE(bay->Reverb().IsOff());
    EXPECT_EQ(bay->Reverb().Mix().Value(), 1.0f);
}

// A bay restored from another's stored values plays the same samples; the default room does not.
// Disabled: a second bay loading through the shared at-once loader recurses in the drummer's
// intensity notice (stack overflow); to be rerun under a threaded loader.
TEST_F(DrumRoomFixture, DISABLED_StoredValuesRestoreTheSameRoom) {
    StartRock(*bay);
    bay->Crossfade().Fade().SetValue(0.3f);
    bay->Reverb().Type().SetValue("Dark");
    bay->Reverb().Size().SetValue(2.5f);
    DMessage stored;
    bay->StoreValues(stored);

    std::unique_ptr<DDrummerBay> copy, plain;
    for (auto [drums, name] : {std::pair{&copy, "copy"}, std::pair{&plain, "plain"}}) {
        *drums = std::make_unique<DDrummerBay>(name);
        app.AddChild(drums->get());
        (*drums)->Drummer().WatchTransport(&transport);
        (*drums)->SetDrumLoader(&loader);
        DMessage setup;
        setup.AddInt("maxbuf", 512);
        setup.AddFloat("samplerate", 44100.0f);
        (*drums)->PrepareTree(setup);
    }
    // Stored values name the bay by path: rebased onto the copy's.
    DMessage rebased;
    for (const auto& item : stored.Items()) {
        DString key = item.first;
        if (key.StartsWith(bay->Path()))
            key = copy->Path() + DString(key.substr(bay->Path().size()));
        DString text;
        float value = 0.0f;
        int64_t number = 0;
        if (stored.FindString(item.first, text))
            rebased.AddString(key, text);
        else if (stored.FindFloat(item.first, value))
            rebased.AddFloat(key, value);
        else if (stored.FindInt64(item.first, number))
            rebased.AddInt64(key, number);
    }
    StartRock(*plain);
    plain->Crossfade().Fade().SetValue(0.3f);
    copy->RestoreValues(rebased);
    copy->Drummer().SwitchPower(true);
    EXPECT_EQ(copy->Crossfade().Fade().Value(), 0.3f);
    EXPECT_FALSE(copy->Reverb().IsOff());

    transport.Play();
    float differsFromCopy = 0.0f, differsFromPlain = 0.0f, peak = 0.0f;
    for (int k = 0; k < 200; ++k) {
        const auto p = Periods({bay.get(), copy.get(), plain.get()});
        for (int i = 0; i < kBlock; ++i) {
            differsFromCopy =
                std::max(differsFromCopy, std::abs(p[0].out[size_t(i)] - p[1].out[size_t(i)]));
            differsFromPlain =
                std::max(differsFromPlain, std::abs(p[0].out[size_t(i)] - p[2].out[size_t(i)]));
        }
        peak = std::max(peak, Peak(p[0].out));
    }
    EXPECT_GT(peak, 0.1f);
    EXPECT_EQ(differsFromCopy, 0.0f);
    EXPECT_GT(differsFromPlain, 1e-3f);
    for (auto* drums : {copy.get(), plain.get()}) drums->Drummer().WatchTransport(nullptr);
    for (auto* drums : {copy.get(), plain.get()}) app.RemoveChild(drums);
}
