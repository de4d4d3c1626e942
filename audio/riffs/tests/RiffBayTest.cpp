// A riff's inner graph, its layers' effect chains, the backup presets and the layer events with
// their collaboration rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/backing/DDrummer.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DMetronome.h"
#include "audio/effects/DEffectBay.h"
#include "audio/graph/DSessionBridge.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/tests/SongRig.h"

namespace quillfen {
namespace {

using test::NoticeSink;
using test::SongRig;
using test::SourceBay;

// The bay whose export feeds an import of a bay, or null.
const DBay* FeederOf(const DBay& bay, const DString& import) {
    const DPort* port = bay.FindPort(import, DPort::kImport);
    if (!port || !port->Peer()) return nullptr;
    return port->Peer()->Owner();
}

TEST(RiffLayer, TheChainRunsInItsFixedOrder) {
    for (bool automationGain : {true, false}) {
        SongRig rig;
        DRiffBay* riff = rig.AddRiff("riff1", 1);
        rig.Start();
        rig.Step();
        DRiffLayerBay* layer = automationGain ? riff->Layer(0) : riff->RiffFx();
        std::vector<DString> names;
        for (DEffectBay* effect : layer->Chain()) names.push_back(effect->Name());
        std::vector<DString> expected{"AutoWah", "Overdrive", "Eq",   "Compressor",
                                      "Panner",  "Modulator", "Echo", "Reverb"};
        if (automationGain) expected.insert(expected.begin(), "AutoGain");
        EXPECT_EQ(names, expected);
        // Each stage is fed by the one before it; the first by the layer's own input.
        DEffectBay* first = layer->Chain().front();
        const DPort* firstInput = first->FindPort(first->Nub().Input(0)->Name(), DPort::kImport);
        ASSERT_NE(firstInput, nullptr);
        EXPECT_EQ(firstInput->Peer(),
                  static_cast<DPiratePort*>(layer->FindPort("inputLeft", DPort::kImport))->Twin());
        const DBay* previous = first;
        for (size_t i = 1; i < layer->Chain().size(); ++i) {
            DEffectBay* effect = layer->Chain()[i];
            EXPECT_EQ(FeederOf(*effect, effect->Nub().Input(0)->Name()), previous)
                << effect->Name();
            previous = effect;
        }
        // The processing order follows the wiring.
        EXPECT_LT(layer->Chain().front()->OrderKey(), layer->Chain().back()->OrderKey());
    }
}

// A copy has its own chain and ports; the original, wired in a running riff, keeps all of its.
TEST(RiffLayer, ACloneOwnsItsOwnChainAndLeavesTheOriginalWired) {
    SongRig rig;
    DRiffBay* riff = rig.AddRiff("riff1", 1);
    rig.Start();
    rig.Step();
    DRiffLayerBay* layer = riff->Layer(0);
    const size_t children = layer->ChildCount();
    const size_t imports = layer->ImportCount();
    {
        std::unique_ptr<DBay> copy(layer->Clone());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->Name(), layer->Name());
        EXPECT_FALSE(copy->HasParent());
        for (size_t i = 0; i < copy->ChildCount(); ++i)
            EXPECT_EQ(copy->ChildAt(i)->ParentBay(), copy.get()) << "child " << i;
        for (size_t i = 0; i < copy->ImportCount(); ++i)
            for (size_t k = 0; k < layer->ImportCount(); ++k)
                EXPECT_NE(copy->ImportAt(i), layer->ImportAt(k)) << "import " << i;
    }
    EXPECT_EQ(layer->ChildCount(), children);
    EXPECT_EQ(layer->ImportCount(), imports);
    EXPECT_NE(layer->FindPort("inputLeft", DPort::kImport), nullptr);
    rig.Step();
}

TEST(RiffLayer, ALayerPassesItsTakeAtTheLevelItWasRecorded) {
    SongRig rig(256);
    DRiffBay* riff = rig.AddRiff("riff1", 2);
    rig.LoadConstantLayer(riff, 0.25f, 1);
    rig.Start();
    DBufferedFileStream::RealTime.store(false);
    rig.player.LoopTransport().Play();
    rig.Step(40);
    // Centre pan, unity gains, every switchable effect off: the mix carries the take's level
    // scaled by the panner's centre law, the same on every sample past the fade.
    const float level = rig.left.back();
    EXPECT_GT(level, 0.1f);
    EXPECT_LT(level, 0.26f);
    for (size_t i = rig.left.size() - 200; i < rig.left.size(); ++i)
        ASSERT_FLOAT_EQ(rig.left[i], level);
    riff->Layer(1)->SetMute(true);
    rig.Step(3);
    EXPECT_EQ(rig.left.back(), 0.0f) << "a muted layer is not heard";
    riff->Layer(1)->SetMute(false);
    riff->Layer(1)->Gain().SetValue(0.5f);
    rig.Step(3);
    EXPECT_NEAR(rig.left.back(), 0.5f * level, 1e-4f);
}

// A take recorded in a riff sounds when the riff plays on, with the monitor layer's mix, unless
// auto-mute is on: its layer is made muted and must be unmuted as the take begins.
TEST(RiffLayer, ATakeJustRecordedIsHeardWithTheMonitorsMixUnlessAutoMuteIsOn) {
    for (const char* autoMute : {"off", "on"}) {
        // Both outlive the rig, which deletes the riff wired to them.
        SourceBay guitar("guitar");
        guitar.sameOnBoth = true;
        DRiffLayerBay monitor("mlyr", -1, false);
        monitor.Gain().SetValue(0.5f);
        SongRig rig(256);
        auto* riff = new DRiffBay("riff1", &rig.worker, rig.folder.Path() + "/", rig.layerFolder,
                                  &monitor, 1, false, false);
        rig.made.push_back(riff);
        rig.player.AddRiff(riff, nullptr);
        // Set once in the graph, so that the recorder hears of the loop's length.
        riff->Transport().SetTempo(240000);
        riff->Transport().SetLengthInBars(1);
        rig.root.AddBay(&guitar);
        rig.root.Connect("guitar", "left", "riff1", "inputLeft");
        rig.root.Connect("guitar", "right", "riff1", "inputRight");
        riff->AutoMuteNode().SetValue(autoMute);
        rig.Start();
        // The bar recorded fills the riff's only slot, which stops the transport; Play plays it.
        // The take is recorded live, as a user records; only its playback reads without missing,
        // however far behind this loaded test machine leaves the file looper.
        rig.player.LoopTransport().Record();
        rig.Step(180);
        ASSERT_TRUE(test::DrainLooper(rig.worker));
        DBufferedFileStream::RealTime.store(false);
        rig.player.LoopTransport().Play();
        rig.Step(100);
        ASSERT_TRUE(test::DrainLooper(rig.worker));
        ASSERT_TRUE(riff->RecorderBay()->Slot(0)->stream) << autoMute;
        EXPECT_EQ(riff->RecorderBay()->Slot(0)->length, 44100) << autoMute;
        DRiffLayerBay* layer = riff->Layer(0);
        EXPECT_EQ(layer->IsMuted(), std::string(autoMute) == "on") << autoMute;
        EXPECT_FLOAT_EQ(layer->Gain().Value(), 0.5f) << autoMute;
        float loudest = 0.0f;
        for (size_t i = rig.left.size() - 10000; i < rig.left.size(); ++i)
            loudest = std::max(loudest, std::abs(rig.left[i]));
        if (std::string(autoMute) == "on") {
            EXPECT_EQ(loudest, 0.0f) << "an auto-muted take is not heard";
        } else {
            EXPECT_GT(loudest, 0.05f) << "the take is heard";
        }
    }
}

// A layer restores the mute state and mix its song stored whether or not the song names it: a
// song written without layer titles must not leave every layer muted, as layers are made.
TEST(RiffLayer, RestoresItsMixWithOrWithoutATitle) {
    for (bool withTitle : {true, false}) {
        SongRig rig;
        DRiffBay* riff = rig.MakeRiff("riff1", 1);
        DRiffLayerBay* layer = riff->Layer(0);
        layer->SetMute(false);
        layer->Gain().SetValue(0.25f);
        DMessage stored;
        layer->StoreValues(stored);
        if (!withTitle) {
            ASSERT_TRUE(stored.RemoveItem(layer->Path() + ".title"));
        }
        layer->SetMute(true);
        layer->Gain().SetValue(1.0f);
        layer->RestoreValues(stored);
        EXPECT_FALSE(layer->IsMuted()) << withTitle;
        EXPECT_FLOAT_EQ(layer->Gain().Value(), 0.25f) << withTitle;
        EXPECT_EQ(layer->Title(), DString("layer0")) << withTitle;
    }
}

TEST(RiffBay, BuildsItsChannelsAndTheTapeRiffHasNoBacking) {
    SongRig rig;
    DRiffBay* riff = rig.MakeRiff("riff1", 3);
    std::vector<DString> channels;
    for (int i = 0; i < riff->Mixer().ChannelCount(); ++i) {
        channels.push_back(riff->Mixer().Channel(i)->Name());
        EXPECT_EQ(riff->Mixer().Channel(i)->IsSoloSafe(), i < 4) << channels.back();
    }
    EXPECT_EQ(channels, (std::vector<DString>{"rewire", "metronome", "drummer", "fourrex", "layer0",
                                              "layer1", "layer2"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(riff->IsLayerSuspended(i));
        EXPECT_TRUE(riff->Layer(i)->IsMuted());
    }
    EXPECT_NE(riff->RecorderBay(), nullptr);

    DRiffBay* bare = rig.MakeRiff("riff2", 0);
    EXPECT_EQ(bare->RecorderBay(), nullptr);
    EXPECT_EQ(bare->Mixer().ChannelCount(), 4);

    DRiffBay* tape = rig.MakeRiff("TAPERIFF", 2, 1, 240000, true);
    EXPECT_EQ(tape->Metronome(), nullptr);
    EXPECT_EQ(tape->BackupPresets(), nullptr);
    EXPECT_EQ(tape->Mixer().ChannelCount(), 2);
    EXPECT_EQ(tape->Title(), DString("SongLayers"));
    EXPECT_TRUE(tape->TitleNode().IsDisabled());
    EXPECT_FALSE(tape->Transport().IsLooping());
    EXPECT_EQ(tape->Transport().LengthInBars(), 960);
    DMessage stored;
    tape->StoreValues(stored);
    DString marker;
    EXPECT_TRUE(stored.FindString(".TAPERIFF", marker));
    EXPECT_FALSE(stored.HasItem(tape->ListColumnRowNode().Path()));
}

TEST(RiffBay, ABackupPresetCarriesOnlyTheFourInstruments) {
    SongRig rig;
    DRiffBay* from = rig.AddRiff("riff1", 1, 1, 100000);
    DRiffBay* to = rig.AddRiff("riff2", 1, 4, 150000);
    from->DrummerBay()->Drummer().GainNode().SetValue(0.3f);
    from->Metronome()->GainNode().SetValue(0.7f);
    DMessagePtr preset = from->SaveBackupPreset();
    for (const auto& item : preset->Items())
        EXPECT_TRUE(item.first.StartsWith("PRESET.")) << item.first;
    // What a preset file or a collaborator could add: none of it may land.
    preset->AddString("PRESET.title", "Hijacked");
    preset->AddInt64("PRESET.transport.tempo", 60000);
    preset->AddString("PRESET.layer0.title", "Hijacked");
    preset->AddString("PRESET.recorder.layer0.path", "/etc/passwd");
    to->LoadBackupPreset(*preset);
    EXPECT_FLOAT_EQ(to->DrummerBay()->Drummer().GainNode().Value(), 0.3f);
    EXPECT_FLOAT_EQ(to->Metronome()->GainNode().Value(), 0.7f);
    EXPECT_EQ(to->Title(), DString("riff2"));
    EXPECT_EQ(to->Transport().Tempo(), 150000);
    EXPECT_EQ(to->Transport().LengthInBars(), 4);
    EXPECT_EQ(to->Layer(0)->Title(), DString("layer0"));

    // The slots: nothing before a store, the stored instruments after.
    DRiffBay* other = rig.AddRiff("riff3", 0);
    auto command = [](DRiffBay* riff, const char* text) {
        DMessagePtr message = DMessage::Make(1, true);
        message->SetName("CommandValue");
        message->SetString(text);
        riff->CommandReceived(text, message);
    };
    const float before = other->DrummerBay()->Drummer().GainNode().Value();
    command(other, "BackupLoadB");
    EXPECT_FLOAT_EQ(other->DrummerBay()->Drummer().GainNode().Value(), before);
    command(from, "BackupStoreB");
    command(other, "BackupLoadB");
    EXPECT_FLOAT_EQ(other->DrummerBay()->Drummer().GainNode().Value(), 0.3f);
}

TEST(RiffBay, PairListsParseOnlyWellFormedText) {
    DStringList keys, values;
    EXPECT_TRUE(SplitPairLists("[[column,row]|[3,7]]", keys, values));
    EXPECT_EQ(values, (DStringList{"3", "7"}));
    for (const char* bad : {"", "[[]|[]]", "[[a,b]|[1]]", "[[a]", "x"})
        EXPECT_FALSE(SplitPairLists(bad, keys, values)) << bad;
    DString text;
    EXPECT_FALSE(JoinPairLists({"a"}, {}, text));
    EXPECT_EQ(text, DString("[[]|[]]"));

    SongRig rig;
    DRiffBay* riff = rig.MakeRiff("riff1", 0);
    riff->SetListPosition(2, 5);
    EXPECT_EQ(riff->ListColumnRowNode().Value(), DString("[[column,row]|[2,5]]"));
    EXPECT_EQ(riff->ListRow(), 5);
}

// Records every message the riff bridge is posted.
class RecordingBridge : public DRiffBridge {
public:
    void Handle(DMessagePtr message) override { messages.push_back(message); }
    std::vector<DMessagePtr> messages;
};

struct Collaboration {
    explicit Collaboration(bool connected) {
        bridge.SetClientId(42);
        bridge.SetConnected(connected);
        SetTheRiffBridge(&bridge);
        SetTheSessionBridge(&session);
        SetLoggedInUserName("me");
    }
    ~Collaboration() {
        SetTheRiffBridge(nullptr);
        SetTheSessionBridge(nullptr);
        SetLoggedInUserName("");
    }
    RecordingBridge bridge;
    DNode session{"session"};
};

// A riff with three loaded layers whose lock and creator the cases choose.
struct LayeredRiff {
    explicit LayeredRiff(SongRig& rig) {
        riff = rig.AddRiff("riff1", 4);
        for (int32_t slot = 0; slot < 3; ++slot) rig.LoadConstantLayer(riff, 0.1f, slot);
        riff->AddTarget(&sink);
    }
    ~LayeredRiff() { riff->RemoveTarget(&sink); }
    std::vector<int32_t> Used() const {
        std::vector<int32_t> used;
        riff->RecorderBay()->UsedLayers(used);
        return used;
    }
    DRiffBay* riff;
    NoticeSink sink;
};

TEST(RiffBay, DeleteAllKeepsLockedLayersAndWhileConnectedOtherMusiciansLayers) {
    struct Case {
        bool connected;
        std::vector<int32_t> kept;
    };
    for (const Case& c : {Case{false, {1}}, Case{true, {1, 2}}}) {
        SongRig rig;
        std::unique_ptr<Collaboration> collaboration;
        if (c.connected) collaboration = std::make_unique<Collaboration>(true);
        LayeredRiff layered(rig);
        DRiffBay* riff = layered.riff;
        riff->Layer(0)->SetCreator("me");
        riff->Layer(1)->SetCreator("me");
        riff->Layer(1)->SetLock(true);
        riff->Layer(2)->SetCreator("someone else");
        riff->CommandReceived("deleteall", nullptr);
        EXPECT_EQ(layered.Used(), c.kept) << (c.connected ? "connected" : "alone");
        EXPECT_TRUE(riff->IsLayerSuspended(0));
        const auto deleted = layered.sink.Of(DRiffBay::kLayerDeleted);
        ASSERT_FALSE(deleted.empty());
        int64_t mark = 0;
        EXPECT_TRUE(deleted[0]->FindInt64("deleteall", mark));
        std::vector<int32_t> order;
        riff->LayerOrder(order);
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order[0], -1);
    }
}

TEST(RiffBay, RemoteLayerMessagesAreRangeCheckedAndNotEchoed) {
    SongRig rig;
    Collaboration collaboration(true);
    LayeredRiff layered(rig);
    DRiffBay* riff = layered.riff;
    collaboration.bridge.messages.clear();
    for (int64_t slot : {int64_t(-1), int64_t(4), int64_t(99), int64_t(1) << 40}) {
        DMessagePtr message = DMessage::Make(DRiffBay::kDeleteLayer);
        message->AddInt64("layerid", slot);
        message->AddInt64("clientid", 7);
        riff->Handle(message);
    }
    EXPECT_EQ(layered.Used(), (std::vector<int32_t>{0, 1, 2})) << "out of range: nothing";
    EXPECT_TRUE(collaboration.bridge.messages.empty());

    // A collaborator's delete is announced with its id and not sent back.
    DMessagePtr remote = DMessage::Make(DRiffBay::kDeleteLayer);
    remote->AddInt64("layerid", 1);
    remote->AddInt64("clientid", 7);
    riff->Handle(remote);
    EXPECT_EQ(layered.Used(), (std::vector<int32_t>{0, 2}));
    auto deleted = layered.sink.Of(DRiffBay::kLayerDeleted);
    ASSERT_EQ(deleted.size(), 1u);
    int64_t client = 0;
    EXPECT_TRUE(deleted[0]->FindInt64("clientid", client));
    EXPECT_EQ(client, 7);
    EXPECT_TRUE(collaboration.bridge.messages.empty());

    // A local delete goes to the bridge with this computer's id.
    DMessagePtr local = DMessage::Make(DRiffBay::kDeleteLayer);
    local->AddInt64("layerid", 2);
    riff->Handle(local);
    ASSERT_EQ(collaboration.bridge.messages.size(), 1u);
    EXPECT_TRUE(collaboration.bridge.messages[0]->FindInt64("clientid", client));
    EXPECT_EQ(client, 42);

    // A locked layer survives a remote delete too.
    riff->Layer(0)->SetLock(true);
    DMessagePtr locked = DMessage::Make(DRiffBay::kDeleteLayer);
    locked->AddInt64("layerid", 0);
    locked->AddInt64("clientid", 7);
    riff->Handle(locked);
    EXPECT_EQ(layered.Used(), (std::vector<int32_t>{0}));
}

}  // namespace
}  // namespace quillfen
