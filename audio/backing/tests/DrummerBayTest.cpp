#include <gtest/gtest.h>

#include <filesystem>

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
