/*
 * Tests how a recorder's layer slots are filled other than by recording: from a saved message,
 * from a collaborator's add message and from a received file. It also tests the reservation that
 * decides which slots takes may use. The slot tests share a rig whose recorder sits under a node
 * named riff1, so saved keys start with .riff1.recorder. Requests sent through Handle are finished
 * on the rig's worker, so a test drains the worker before it looks at a slot. The last test runs a
 * second thread against the recorder while takes loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/tests/RecorderRig.h"
#include "core/DMessage.h"

namespace quillfen {
namespace {

using test::LogCapture;
using test::RecorderRig;
using test::WriteFile;

// A layer bay stand-in that keeps what it was restored from.
class SettingsNode : public DNode {
public:
    explicit SettingsNode(const DString& name) : DNode(name) {}
    void RestoreValues(const DMessage& message) override {
        // Copied so that the test can still read the values after the recorder's own message is
        // gone; the pointer stays null until a restore arrives.
        restored = std::make_shared<DMessage>(message);
    }
    std::shared_ptr<DMessage> restored;
};

// The riff node holds a plain pointer to the rig's recorder, so TearDown takes it out again before
// the members are destroyed.
class RecorderSlots : public ::testing::Test {
protected:
    void SetUp() override {
        riff.AddChild(rig.recorder.get());
        // Real files of 65536 zero bytes, one for each extension used here, so that a layer that
        // fails to open fails because of its name or path and not for want of data.
        for (const char* leaf : {"a.psi", "b.psf", "c.paf"})
            WriteFile(rig.layerFolder + leaf, std::string(65536, '\0'));
    }
    void TearDown() override { riff.RemoveChild(rig.recorder.get()); }
    // A second recorder in the same folders, as a song loaded again would have.
    std::unique_ptr<DRiffRecorderBay> Fresh(DNode& parent) {
        auto fresh = std::make_unique<DRiffRecorderBay>(
            "recorder", &rig.worker, rig.folder.Path() + "/", rig.layerFolder, 0, 2, 6);
        // Set before the caller restores anything, so that the events of the restore are kept. The
        // parent gets a plain pointer while the caller owns the recorder, and must remove it from
        // the parent before it is destroyed.
        fresh->SetOwner(&owner);
        parent.AddChild(fresh.get());
        return fresh;
    }

    // The last argument gives six slots, numbered 0 to 5.
    RecorderRig rig{true, 0, 0, 0, 6};
    DNode riff{"riff1"};
    test::RecordingOwner owner;
};

TEST_F(RecorderSlots, SavedSlotsRestoreIntoTheSameSlots) {
    // Slots 1, 2 and 4 are left free, so a restore that packed the layers together would be
    // noticed.
    struct Placed {
        int32_t slot;
        const char* leaf;
        const char* title;
        int64_t start;
    } placed[] = {
        {0, "a.psi", "take001", 0}, {3, "b.psf", "take004", 2000}, {5, "c.paf", "take009", 44}};
    for (const Placed& p : placed) {
        ASSERT_TRUE(rig.recorder->OpenLayer(p.slot, rig.layerFolder + p.leaf));
        rig.recorder->Slot(p.slot)->title = p.title;
        rig.recorder->Slot(p.slot)->startOffset = p.start;
    }
    DMessage saved;
    rig.recorder->StoreValues(saved);
    const DString p = rig.recorder->Path();
    EXPECT_EQ(p, DString(".riff1.recorder"));
    int64_t index = 0;
    // Still 1 although a title says take009: opening files and setting titles by hand does not
    // advance the index.
    EXPECT_TRUE(saved.FindInt64(p + ".layernameindex", index));
    EXPECT_EQ(index, 1);
    DString text;
    // A used slot is saved twice: its leaf name under the slot's key, and its path relative to the
    // song folder under fullpath. A free slot leaves no key.
    EXPECT_TRUE(saved.FindStringItem(p + ".layer3", text));
    EXPECT_EQ(text, DString("b.psf"));
    EXPECT_TRUE(saved.FindStringItem(p + ".layer3.fullpath", text));
    EXPECT_EQ(text, DString("Layers/b.psf"));
    EXPECT_FALSE(saved.HasItem(p + ".layer1"));

    // The same name as the saved riff, since the restore looks its values up by node path.
    DNode riff2{"riff1"};
    auto restored = Fresh(riff2);
    restored->RestoreValues(saved);
    for (const Placed& pl : placed) {
        auto* slot = restored->Slot(pl.slot);
        ASSERT_NE(slot->stream, nullptr) << pl.slot;
        EXPECT_EQ(std::string(slot->title), pl.title);
        EXPECT_EQ(slot->startOffset, pl.start);
        EXPECT_EQ(std::string(slot->stream->Name()), rig.layerFolder + pl.leaf);
    }
    EXPECT_EQ(restored->UsedLayerCount(), 3);
    EXPECT_FALSE(owner.Has("compact")) << "nothing moved";
    // The second number is the client id, as in "loaded 0 77" for a collaborator's layer; a
    // restore has no client and gives -1.
    EXPECT_TRUE(owner.Has("loaded 3 -1"));
    riff2.RemoveChild(restored.get());
}

TEST_F(RecorderSlots, MissingLayerFileIsLoggedAndItsSlotStaysEmpty) {
    DMessage saved;
    const DString p = ".riff1.recorder";
    saved.AddString(p + ".layer0", "a.psi");
    saved.AddString(p + ".layer1", "gone.psi");
    saved.AddString(p + ".layer1.title", "take002");
    saved.AddString(p + ".layer2", "x.psi");
    saved.AddString(p + ".layer2.fullpath", "../../../etc/passwd");  // falls back to the leaf name
    DNode riff2{"riff1"};
    auto restored = Fresh(riff2);
    LogCapture log;
    restored->RestoreValues(saved);
    // One layer that cannot be opened does not end the restore: slot 0 is filled, and slot 2 is
    // still tried after slot 1 failed.
    EXPECT_NE(restored->Slot(0)->stream, nullptr);
    EXPECT_EQ(restored->Slot(1)->stream, nullptr);
    EXPECT_EQ(restored->Slot(2)->stream, nullptr);
    EXPECT_TRUE(
        log.Contains("DException OpenLayer take002 failed with message:Open Layer: PSI File not "
                     "found for file:" +
                     rig.layerFolder + "gone.psi"));
    // The name in the log shows which file was tried: x.psi in the layer folder, not the path that
    // climbs out of it.
    EXPECT_TRUE(log.Contains("for file:" + rig.layerFolder + "x.psi"));
    EXPECT_TRUE(owner.Has("clear 1"));
    EXPECT_TRUE(owner.Has("clear 2"));
    riff2.RemoveChild(restored.get());
}

TEST_F(RecorderSlots, ALayerInAnOccupiedSlotMovesAndTakesItsSettingsAlong) {
    DNode riff2{"riff1"};
    auto restored = Fresh(riff2);
    // Takes slot 0 first, so the saved layer0 has to go to the next free slot, 1.
    ASSERT_TRUE(restored->OpenLayer(0, rig.layerFolder + "c.paf"));
    DMessage saved;
    saved.AddString(".riff1.recorder.layer0", "a.psi");
    saved.AddFloat(".riff1.layer0.volume", 0.25f);
    restored->RestoreValues(saved);
    EXPECT_NE(restored->Slot(1)->stream, nullptr);
    EXPECT_TRUE(owner.Has("compact"));
    float volume = 0;
    // The restore changes the caller's message: the 0.25 saved as .riff1.layer0.volume is now
    // found under layer1, where a layer bay restored from the same message later will look.
    EXPECT_TRUE(saved.FindFloatItem(".riff1.layer1.volume", volume))
        << "the layer bay of slot 1 finds them";
    EXPECT_EQ(volume, 0.25f);
    riff2.RemoveChild(restored.get());
}

TEST_F(RecorderSlots, AddLayerFromACollaborator) {
    SettingsNode layerBay("layer0");
    riff.AddChild(&layerBay);
    owner.layerBay = &layerBay;
    rig.recorder->SetOwner(&owner);
    auto add = DMessage::Make(DRiffRecorderBay::kRecorderAddLayer);
    add->AddInt64("layerid", 0);
    add->AddString("filename", "a.psi");
    add->AddInt64("startoffset", 300);
    add->AddInt64("clientid", 77);
    add->AddString("creator", "mara");
    // The sender's path for the layer. Settings below it are renamed to the local slot's path, so
    // .riff9.layer4.volume arrives as .riff1.layer0.volume.
    add->AddString("path", ".riff9.layer4");
    add->AddFloat(".riff9.layer4.volume", 0.5f);
    add->AddInt64(".riff9.layer4.number", 4);
    rig.recorder->Handle(add);
    rig.DrainWorker();  // the layer is opened there
    auto* slot = rig.recorder->Slot(0);
    ASSERT_NE(slot->stream, nullptr);
    EXPECT_EQ(slot->startOffset, 300);
    EXPECT_TRUE(owner.Has("loaded 0 77"));
    EXPECT_TRUE(owner.Has("creator 0 mara"));
    ASSERT_TRUE(layerBay.restored);
    float volume = 0;
    EXPECT_TRUE(layerBay.restored->FindFloatItem(".riff1.layer0.volume", volume));
    EXPECT_EQ(volume, 0.5f);
    // The sender's number, 4, is not passed on, as the layer lies in slot 0 here.
    EXPECT_FALSE(layerBay.restored->HasItem(".riff1.layer0.number"));
    riff.RemoveChild(&layerBay);
}

TEST_F(RecorderSlots, AddLayerRefusesMissingFilesAndPathsOutsideTheLayerFolder) {
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {{"filename", "missing.psi"},
                 {"filename", "../a.psi"},
                 {"fullpath", "/etc/passwd"},
                 {"fullpath", "Layers/../../a.psi"}};
    // The file a.psi does exist in the layer folder, so "../a.psi" must be refused outright;
    // unlike a restore, this request does not fall back to the leaf name.
    for (const Case& c : cases) {
        // A new capture for each case, so that a line logged by an earlier case cannot satisfy
        // this one.
        LogCapture log;
        auto add = DMessage::Make(DRiffRecorderBay::kRecorderAddLayer);
        add->AddInt64("layerid", 2);
        add->AddString(c.key, c.value);
        rig.recorder->Handle(add);
        rig.DrainWorker();
        EXPECT_EQ(rig.recorder->Slot(2)->stream, nullptr) << c.value;
        EXPECT_EQ(std::string(rig.recorder->Slot(2)->title), "empty");
        EXPECT_TRUE(log.Contains("DRiffRecorderBay::AddLayer Missing layer file:")) << c.value;
        EXPECT_TRUE(log.Contains("OpenLayer cancel .riff1.recorder:layer2")) << c.value;
    }
    // A slot number beyond the slots is ignored.
    auto add = DMessage::Make(DRiffRecorderBay::kRecorderAddLayer);
    // One past the last slot, 5. The file exists, so the slot number alone keeps the count at 0.
    add->AddInt64("layerid", 6);
    add->AddString("filename", "a.psi");
    rig.recorder->Handle(add);
    rig.DrainWorker();
    EXPECT_EQ(rig.recorder->UsedLayerCount(), 0);
}

TEST_F(RecorderSlots, FileReceivedOpensTheLayerInItsSlot) {
    auto received = DMessage::Make(DRiffRecorderBay::kFileReceived);
    received->AddInt64("layerid", 4);
    received->AddString("fullpath", "Layers/b.psf");
    rig.recorder->Handle(received);
    rig.DrainWorker();
    ASSERT_NE(rig.recorder->Slot(4)->stream, nullptr);
    // A .psf file holds float samples: 65536 bytes at 8 bytes for a stereo frame make 8192 frames.
    EXPECT_EQ(rig.recorder->Slot(4)->length, 8192);

    auto outside = DMessage::Make(DRiffRecorderBay::kFileReceived);
    outside->AddInt64("layerid", 1);
    outside->AddString("fullpath", "../" + std::string(rig.layerFolder) + "a.psi");
    rig.recorder->Handle(outside);
    rig.DrainWorker();
    EXPECT_EQ(rig.recorder->Slot(1)->stream, nullptr);
}

TEST_F(RecorderSlots, ReservationSemaphoreSerialisesTheBridge) {
    EXPECT_FALSE(rig.recorder->IsReserved());
    rig.recorder->SetReservationEnabled(true);
    EXPECT_TRUE(rig.recorder->IsReserved());
    // The argument is how long to wait; 0 tries once. Whoever gets the reservation has to release
    // it, or the next wait fails.
    ASSERT_TRUE(rig.recorder->WaitForReservation(1000));
    EXPECT_FALSE(rig.recorder->WaitForReservation(0)) << "held: a try answers at once";
    rig.recorder->ReleaseReservation();
    rig.recorder->AddReservedLayer(5);
    EXPECT_EQ(rig.recorder->PendingLayerCount(), 1u);
    EXPECT_EQ(rig.recorder->TakeReservedLayer(), 5);
    // -1 says that no id is waiting.
    EXPECT_EQ(rig.recorder->TakeReservedLayer(), -1);
    rig.recorder->SetReservationEnabled(false);
    EXPECT_FALSE(rig.recorder->IsReserved());
}

// The bridge switches reserved mode and hands out ids on its own thread while takes start and end
// at short loop ends on the audio thread (here the test's): nothing of the reservation may be
// freed under the audio thread, and its flags are shared without a data race.
TEST(RecorderReservation, TheBridgeTogglesReservedModeWhileTakesStart) {
    RecorderRig rig;
    // 400 beats a minute, given in thousandths: a beat lasts 0.15 seconds, which is 6615 frames at
    // 44100.
    rig.transport.SetTempo(400000);
    rig.transport.SetTimeSignature(1, 4);  // loop ends every 6615 frames
    rig.recorder->SetReservationEnabled(true);
    rig.Start();
    rig.recorder->Cue(false, 0);
    std::atomic<bool> done{false};
    std::thread bridge([&] {
        // Ids run from 0 to 3, the slots of a default rig.
        for (int64_t id = 0; !done.load(); id = (id + 1) % 4) {
            rig.recorder->SetReservationEnabled(false);
            rig.recorder->SetReservationEnabled(true);
            // Does not wait: if the reservation is held, this round hands out nothing and the loop
            // goes on to the next id.
            if (rig.recorder->WaitForReservation(0)) {
                // The limit keeps the queue short while no take uses it up; the same id may wait
                // in it more than once.
                if (rig.recorder->PendingLayerCount() < 8) rig.recorder->AddReservedLayer(id);
                rig.recorder->ReleaseReservation();
            }
            std::this_thread::yield();
        }
    });
    int takes = 0;
    // At least 400 periods; on a loaded machine the bridge may not have handed out an id by then,
    // so the test goes on until a take has used one.
    for (int period = 0; period < 400 || (takes == 0 && period < 100000); ++period) {
        if (period % 20 == 0) rig.DrainWorker();  // take files ready again, as in real time
        // A take that finds no reserved id stops the transport, so recording has to be started
        // again here.
        if (rig.transport.IsStopped()) rig.transport.Record();
        rig.Step();
        for (int32_t k = 0; k < rig.recorder->SlotCount(); ++k) {
            // Passes over the slot being recorded and the free ones, which leaves finished takes.
            if (k == rig.recorder->TakeSlot() || !rig.recorder->Slot(k)->stream) continue;
            rig.recorder->DeleteLayer(k);  // room for the next reserved id
            ++takes;
        }
    }
    // Set before the join, as the bridge loop ends on this flag alone.
    done.store(true);
    bridge.join();
    EXPECT_GT(takes, 0);
    // The reservation is free again for the bridge.
    EXPECT_TRUE(rig.recorder->WaitForReservation(0));
    rig.recorder->ReleaseReservation();
}

}  // namespace
}  // namespace quillfen
