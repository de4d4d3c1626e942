// Every recorder path, counted on the audio thread period by period: no allocation, no lock wait,
// no file call, including the first period after play, stop and record.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "audio/graph/DAudioFileDriverBay.h"
#include "audio/riffs/DRawAudioFile.h"
#include "audio/riffs/DWaveFile.h"
#include "audio/riffs/tests/RecorderRig.h"
#include "core/DBufferedFileStream.h"
#include "core/DFileStream.h"
#include "core/tests/realtime/AudioThreadProbe.h"

namespace quillfen {
namespace {

using test::AudioThreadCounts;
using test::AudioThreadProbe;
using test::RecorderRig;
using test::WriteFile;

// The riff's side of the layer events, as quiet as the real riff must be on the audio thread.
class QuietOwner : public DRiffRecorderOwner {
public:
    void LayerCreated(int32_t, const DString&, int64_t, const DString&) override {
        created.fetch_add(1);
    }
    void LayerLoaded(int32_t, int64_t) override { loaded.fetch_add(1); }
    void LayerCleared(int32_t, int64_t) override { cleared.fetch_add(1); }
    void ClearLayer(int32_t) override {}
    void CompactLayerOrder(DMessage&) override {}
    DNode* LayerBay(int32_t) override { return nullptr; }
    void SetLayerCreator(int32_t, const DString&) override {}
    DNode* StatusNode() override { return nullptr; }
    std::atomic<int> created{0}, loaded{0}, cleared{0};
};

// Runs periods one at a time on a fresh audio thread and names the first that misbehaved.
struct PeriodCounter {
    explicit PeriodCounter(RecorderRig& rig) : rig(rig) {}
    void Run(const std::string& what, int periods) {
        for (int i = 0; i < periods; ++i) {
            AudioThreadCounts c = AudioThreadProbe::CountOnNewThread(
                [&] { ASSERT_TRUE(rig.driver.ProcessBuffer()); });
            EXPECT_EQ(c.allocations, 0u) << what << ", period " << i;
            EXPECT_EQ(c.locks, 0u) << what << ", period " << i;
            EXPECT_EQ(c.fileCalls, 0u) << what << ", period " << i;
            if (c.allocations || c.locks || c.fileCalls) return;
        }
    }
    RecorderRig& rig;
};

class RecorderAudioThread : public ::testing::Test {
protected:
    void SetUp() override {
        rig.recorder->SetOwner(&owner);
        // A bar of 6615 frames: a loop end every 13 periods.
        rig.transport.SetTempo(400000);
        rig.transport.SetTimeSignature(1, 4);
        std::string bytes(30000 * 4, '\0');
        for (size_t i = 0; i < bytes.size() / 2; ++i) {
            const auto v = int16_t(i % 20000);
            std::memcpy(&bytes[2 * i], &v, 2);
        }
        WriteFile(rig.layerFolder + "old.psi", bytes);
        rig.Start();
        ASSERT_TRUE(rig.recorder->OpenLayer(3, rig.layerFolder + "old.psi"));
        rig.recorder->Cue(false, 0);
        // The watcher's first notice builds its keys once (the transport's business).
        rig.transport.SetLoopMode(true);
        rig.Step();
        Settle();
    }
    // The worker catches up and what the audio thread let go of is freed, off the audio thread.
    void Settle() {
        rig.DrainWorker();
        DLooper::BuryDeadMessages();
    }

    RecorderRig rig;
    QuietOwner owner;
    PeriodCounter periods{rig};
};

TEST_F(RecorderAudioThread, PlayRecordTakeBoundariesAndStop) {
    rig.transport.Play();
    periods.Run("play", 5);
    rig.transport.Record();
    periods.Run("record across two loop ends", 30);
    EXPECT_GE(owner.loaded.load(), 2) << "takes were kept at the loop ends";
    EXPECT_TRUE(rig.recorder->IsRecording());
    rig.transport.Stop();
    periods.Run("stop with a short take discarded", 3);
    EXPECT_EQ(owner.cleared.load(), 1);
    Settle();
    rig.transport.Play();
    periods.Run("play again", 3);
    rig.transport.Record();
    periods.Run("record again", 3);
    rig.transport.Play();
    periods.Run("play ends the take", 3);
    rig.transport.Stop();
    periods.Run("stop while playing", 3);
}

// A save holds the slot lock over a loop end: the next take begins at once and its slot is filled
// by the first period after the save, neither waiting for the lock nor allocating its title.
TEST_F(RecorderAudioThread, ALoopEndWhileTheSlotsAreSaved) {
    rig.transport.Record();
    periods.Run("record to just before the loop end", 10);
    {
        std::lock_guard<DLock> save(rig.recorder->SlotLock());
        periods.Run("the loop end while the slots are saved", 6);
        EXPECT_EQ(rig.recorder->TakeSlot(), 1);
        EXPECT_EQ(rig.recorder->Slot(1)->stream, nullptr);
    }
    periods.Run("the new take's slot filled", 3);
    EXPECT_EQ(owner.loaded.load(), 1);
    EXPECT_NE(rig.recorder->Slot(1)->stream, nullptr);
    EXPECT_EQ(std::string(rig.recorder->Slot(1)->title), "take002");
}

TEST_F(RecorderAudioThread, LoopModeOffAndOneShot) {
    rig.transport.SetLoopMode(false);
    rig.recorder->Cue(false, 0);
    rig.transport.Record();
    periods.Run("one take without looping, to the loop end and the stop", 20);
    EXPECT_EQ(owner.loaded.load(), 1);
    // The stop at the loop end is the worker's errand, not the audio thread's.
    Settle();
    EXPECT_TRUE(rig.transport.IsStopped());
    rig.transport.SetLoopMode(true);
    rig.recorder->SetOneShot(true);
    rig.recorder->Cue(false, 0);
    rig.transport.Record();
    periods.Run("one-shot", 20);
    EXPECT_EQ(owner.loaded.load(), 2);
    Settle();
    EXPECT_TRUE(rig.recorder->IsPlaying());
}

TEST_F(RecorderAudioThread, ReservedTakesAndCollaboratorLayers) {
    rig.recorder->SetReservationEnabled(true);
    rig.recorder->AddReservedLayer(1);
    rig.recorder->AddReservedLayer(2);
    rig.transport.Record();
    periods.Run("reserved takes at the loop ends", 20);
    EXPECT_GE(owner.loaded.load(), 1);
    EXPECT_EQ(rig.recorder->TakeSlot(), 2);
    rig.transport.Play();
    periods.Run("play", 2);
    Settle();

    // The bridge's remote layers arrive as messages handled by the graph's looper on the audio
    // thread; opening their files is left to the worker.
    WriteFile(rig.layerFolder + "remote.psi", std::string(8000, '\0'));
    auto add = DMessage::Make(DRiffRecorderBay::kRecorderAddLayer);
    add->AddInt64("layerid", 0);
    add->AddString("filename", "remote.psi");
    rig.root.PostMessage(rig.recorder.get(), add);
    auto received = DMessage::Make(DRiffRecorderBay::kFileReceived);
    received->AddInt64("layerid", 3);
    received->AddString("fullpath", "Layers/remote.psi");
    rig.root.PostMessage(rig.recorder.get(), received);
    add.reset();
    received.reset();
    periods.Run("collaborator layers", 2);
    Settle();
    EXPECT_EQ(rig.recorder->Slot(0)->length, 2000);
    EXPECT_EQ(rig.recorder->Slot(3)->length, 2000);
    periods.Run("playing the new layers", 3);
}

// The mix-down renders into a WAV file through a buffered stream, so the render thread's periods
// touch neither the heap nor the disk.
TEST(MixdownAudioThread, APeriodOfTheRenderWritesThroughTheRing) {
    RecorderRig rig;
    rig.Start();
    DAudioFileDriverBay mix("mixdown");
    rig.root.AddBay(&mix);
    rig.root.Connect("source", "left", "mixdown", "mixleft");
    rig.root.Connect("source", "right", "mixdown", "mixright");
    const std::string path = rig.folder.Path() + "/song.wav";
    auto stream =
        std::make_unique<DBufferedFileStream>(DFileStream::CreateNew(path, DFileStream::kReadWrite),
                                              1, path, &rig.worker, 256 * 1024, 64 * 1024);
    DBufferedFileStream::RealTime.store(false);  // as while the mix-down renders
    for (int kind = 0; kind < 2; ++kind) {
        std::unique_ptr<DAudioFile> writer;
        if (kind == 0) {
            writer = std::make_unique<DWaveFile>(stream.get(), 44100.0f, 2, 2);
        } else {
            writer = std::make_unique<DRawAudioFile>(stream.get(), 44100.0f, 2,
                                                     DRawAudioFile::kForWriting);
        }
        mix.SetOutputFile(writer.get());
        rig.DrainWorker();
        PeriodCounter periods(rig);
        const int64_t before = mix.Written();
        periods.Run(kind == 0 ? "wave" : "raw", 10);
        EXPECT_EQ(mix.Written() - before, 10 * 512);
        mix.SetOutputFile(nullptr);
        rig.DrainWorker();
    }
    rig.root.RemoveBay(&mix);
    stream->Discard();
    stream.release();  // the worker deletes it
}

}  // namespace
}  // namespace quillfen
