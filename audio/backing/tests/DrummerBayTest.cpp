#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <tuple>

#include "audio/backing/DDrumLoader.h"
#include "audio/backing/DDrumStreaming.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DDrumSection.h"
#include "audio/backing/tests/BackingTestSupport.h"
#include "audio/backing/tests/DrumRoomRig.h"
#include "audio/graph/DTransportNode.h"
#include "core/DArchive.h"
#include "core/DPath.h"
#include "core/tests/LoopbackHttpServer.h"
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
    // Switches the drummer on and plays 100 periods of 512 frames; answers the left output's
    // peak and counts the periods that published no frames.
    float PlayPeak() {
        bay->Drummer().SwitchPower(true);
        transport.Play();
        float peak = 0.0f;
        silentPeriods = 0;
        for (int k = 0; k < 100; ++k) {
            bay->OutputLeft().RequestFrames(512);
            bay->PropagateFrameCount();
            bay->ProcessTree();
            if (bay->OutputLeft().FrameCount() == 512)
                peak = std::max(peak, bay->OutputLeft().Buffer()->MaxAbs());
            else
                ++silentPeriods;
            transport.Advance(512);
        }
        transport.Stop();
        return peak;
    }
    int silentPeriods = 0;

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
    EXPECT_GT(PlayPeak(), 0.1f);
    EXPECT_EQ(silentPeriods, 0);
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

// ---- Drum streaming and collaborators --------------------------------------------------------

namespace {

struct StreamLink : DDrumServerLink {
    std::atomic<bool> connected{true};
    std::string url;
    bool IsConnected() const override { return connected; }
    DString BaseURL() const override { return DString(url); }
};

std::string ReadContentFile(const std::string& name) {
    std::ifstream in(std::string(LM_BACKING_CONTENT) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A drum server offering the generated content as the pack "Stream". Its listings also hold
// entries a hostile or broken server might send; every path asked for is kept.
struct StreamingFixture : DrummerBayFixture {
    std::mutex askedLock;
    std::vector<std::string> asked;
    LoopbackHttpServer server{[this](const std::string& path) {
        {
            std::lock_guard<std::mutex> guard(askedLock);
            asked.push_back(path);
        }
        const std::string search = "/drumserver/search/Stream/", packs = "/packs/Stream/";
        HttpAnswer answer;
        if (path == search + "*.pdp") {
            answer.body =
                "/packs/Stream/Click.pdp\r\n\n/packs/Stream/Rock.pdp\nhttp://elsewhere/Evil.pdp\n"
                "/packs/../../etc/Passwd.pdp\n//elsewhere/Host.pdp\n/packs/Stream/Two words.pdp\n"
                "/packs/Stream/Query.pdp?x=1\nx\n";
        } else if (path.rfind(search, 0) == 0 && path.size() > search.size()) {
            const std::string name = path.substr(search.size());
            answer.body = name == "drumscreen.*" ? "/packs/Stream/drumscreen.png\n"
                                                 : "/packs/Stream/" + name + "\n";
        } else if (path.rfind(packs, 0) == 0) {
            answer.body = path == packs + "drumscreen.png" ? std::string("png")
                                                           : ReadContentFile(path.substr(13));
            if (answer.body.empty()) answer.status = "404 Not Found";
        } else {
            answer.status = "404 Not Found";
        }
        return answer;
    }};
    std::shared_ptr<StreamLink> link = std::make_shared<StreamLink>();

    StreamingFixture() {
        link->url = server.URL("/");
        DDrumStreaming::SetLink(link);
        DDrumStreaming::SetSwitch(true);
    }
    ~StreamingFixture() override {
        DDrumStreaming::SetLink(nullptr);
        DDrumStreaming::SetSwitch(true);
    }
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> guard(askedLock);
        return asked;
    }
};

}  // namespace

// A pack that is not installed lists its parts from the server (plain server paths only), loads
// its last part, its loops and its screen image from there, and plays.
TEST_F(StreamingFixture, PackNotInstalledStreamsFromTheDrumServer) {
    bay->PackNode().SetValue("Stream");
    EXPECT_EQ(bay->PackNode().Value(), "Stream");
    DStringList parts;
    bay->PartNode().Choices(parts);
    EXPECT_EQ(parts, (DStringList{"Click", "Rock"}));
    EXPECT_EQ(bay->PartNode().Value(), "Rock");
    ASSERT_EQ(bay->Drummer().SectionCount(), 3u);
    const DString loop = bay->Drummer().SectionAt(0)->Player()->Path();
    EXPECT_EQ(std::string(loop), server.URL("/packs/Stream/RockSoft.qfc.rx2"));
    EXPECT_EQ(std::string(bay->ScreenNode().Value()), server.URL("/packs/Stream/drumscreen.png"));
    EXPECT_GT(PlayPeak(), 0.1f);
    for (const std::string& path : Asked()) {
        EXPECT_EQ(path.find(".."), std::string::npos) << path;
        EXPECT_EQ(path.find("Evil"), std::string::npos) << path;
        EXPECT_EQ(path.find("Host"), std::string::npos) << path;
    }
    // An installed pack still comes from the disk.
    bay->PackNode().SetValue("Rock");
    EXPECT_EQ(bay->Drummer().SectionAt(0)->Player()->Path().find("http:"), DString::npos);
}

// Streaming needs both the user's switch and a connected link; otherwise an unknown pack changes
// nothing and the server is never asked.
TEST_F(StreamingFixture, StreamingOffLeavesAnUnknownPackUnchosen) {
    struct Case {
        const char* what;
        bool switchOn, linked, connected;
    };
    for (const Case& c :
         {Case{"switch off", false, true, true}, Case{"link down", true, true, false},
          Case{"no link", true, false, true}}) {
        DDrumStreaming::SetSwitch(c.switchOn);
        DDrumStreaming::SetLink(c.linked ? link : nullptr);
        link->connected = c.connected;
        bay->PackNode().SetValue("Stream");
        EXPECT_EQ(bay->Drummer().SectionCount(), 0u) << c.what;
        EXPECT_FALSE(bay->HasLibrary()) << c.what;
        EXPECT_TRUE(Asked().empty()) << c.what;
        bay->PackNode().SetValue("None");
    }
}

// Message 1168 is a collaborator's choice: a pack name chooses the pack and its last part;
// nothing, "none", an error page or a name that is no plain name fall back to the Demo pack
// (absent here, so the drummer stays off); a message without a pack name is restored as state,
// and values out of range or of the wrong type change nothing harmful.
TEST_F(StreamingFixture, CollaboratorMessagesAreCheckedBeforeUse) {
    auto remote = [&](const DString& key, const DString& value) {
        auto m = DMessage::Make(DDrummerBay::kRemoteValue);
        m->AddString(key, value);
        bay->Handle(m);
    };
    remote(bay->PackNode().Path(), "Rock");
    EXPECT_EQ(bay->PackNode().Value(), "Rock");
    EXPECT_EQ(bay->PartNode().Value(), "Rock");
    ASSERT_EQ(bay->Drummer().SectionCount(), 3u);

    for (const char* value :
         {"", "none", "<html>", "../Rock", "Rock/../../x", "Stream?q=1", "a\nb"}) {
        bay->Drummer().SwitchPower(true);
        remote(bay->PackNode().Path(), value);
        EXPECT_EQ(bay->PackNode().Value(), "Demo") << value;
        EXPECT_EQ(bay->PartNode().Value(), "") << value;
        EXPECT_FALSE(bay->Drummer().IsOn()) << value;
    }
    for (const std::string& path : Asked()) {
        EXPECT_EQ(path.find(".."), std::string::npos) << path;
        EXPECT_EQ(path.find("Stream"), std::string::npos) << path;
    }

    // A pack name of the wrong type, an intensity that is no number or far out of range, a
    // volume below zero: the pack stays, the knobs stay finite and in their ranges.
    auto odd = DMessage::Make(DDrummerBay::kRemoteValue);
    odd->AddFloat(bay->PackNode().Path(), 3.0f);
    odd->AddFloat(bay->Drummer().IntensityNode().Path(), std::nanf(""));
    odd->AddFloat(bay->Drummer().GainNode().Path(), -50.0f);
    odd->AddFloat(bay->Drummer().VariationNode().Path(), 1e30f);
    bay->Handle(odd);
    EXPECT_EQ(bay->PackNode().Value(), "Demo");
    const float intensity = bay->Drummer().IntensityNode().Value();
    EXPECT_TRUE(intensity >= 1.0f && intensity <= 100.0f) << intensity;
    EXPECT_GE(bay->Drummer().GainNode().Value(), 0.0f);
    EXPECT_LE(bay->Drummer().VariationNode().Value(), 1.5f);
}

// What a bay sends its peers (its stored values) chooses the same pack, part and intensity in a
// peer's bay: the intensity it restores selects the levels of that intensity.
TEST_F(StreamingFixture, StoredValuesSentToAPeerChooseTheSamePart) {
    bay->PackNode().SetValue("Rock");
    bay->PartNode().SetValue("Click");
    DMessage sent;
    bay->StoreValues(sent);
    // The peer's bay has the same path as this one, as the riff bridge finds it.
    auto peer = std::make_unique<DDrummerBay>("drumbay");
    app.AddChild(peer.get());
    peer->SetDrumLoader(&loader);
    DMessage setup;
    setup.AddInt("maxbuf", 512);
    setup.AddFloat("samplerate", 44100.0f);
    peer->PrepareTree(setup);
    peer->RestoreValues(sent);
    EXPECT_EQ(peer->PackNode().Value(), "Rock");
    EXPECT_EQ(peer->PartNode().Value(), "Click");
    EXPECT_EQ(peer->Drummer().SectionCount(), 2u);
    app.RemoveChild(peer.get());
}
