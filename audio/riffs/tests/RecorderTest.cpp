#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <regex>

#include "audio/graph/DAudioFileDriverBay.h"
#include "audio/riffs/tests/RecorderRig.h"
#include "core/DException.h"
#include "core/DMessage.h"
#include "core/DPath.h"
#include "platform/PlatformFiles.h"

namespace quillfen {
namespace {

using test::ReadFile;
using test::RecorderRig;
using test::SignalAt;
using test::WaitFor;
using test::WriteFile;

// Loops of a bar of 1/4 at 400 BPM end every 6615 frames: a loop end every 13 periods of 512.
void StartShortLoops(RecorderRig& rig) {
    rig.transport.SetTempo(400000);
    rig.transport.SetTimeSignature(1, 4);
    rig.Start();
    rig.recorder->Cue(false, 0);
}

// A one-loop take on the timer driver becomes a layer whose file is the input, shifted by the
// driver's input and output latency.
TEST(DRiffRecorderBay, OneLoopTakeOnTheTimerDriverEqualsTheInput) {
    RecorderRig rig(false, 100, 28);
    rig.transport.SetLoopMode(false);
    rig.recorder->Cue(false, 0);
    rig.Start();
    rig.transport.Record();
    ASSERT_TRUE(WaitFor([&] { return rig.owner.Has("loaded 0 -1"); }));
    ASSERT_TRUE(WaitFor([&] { return rig.transport.IsStopped() && !rig.recorder->IsRecording(); }));
    rig.root.Stop();

    auto* slot = rig.recorder->Slot(0);
    ASSERT_NE(slot->stream, nullptr);
    EXPECT_EQ(slot->length, 44100);
    EXPECT_EQ(slot->startOffset, 0);
    EXPECT_EQ(std::string(slot->title), "take001");
    EXPECT_EQ(rig.recorder->TakeCounter(), 2);
    const std::string name = slot->stream->Name();
    EXPECT_TRUE(
        std::regex_match(name, std::regex(rig.layerFolder + "[0-9]{8}_[0-9]+_[0-9]+\\.psi")))
        << name;
    EXPECT_EQ(rig.owner.Events().front(), "created 0 take001");

    rig.DrainWorker();
    std::string bytes = ReadFile(name);
    ASSERT_EQ(bytes.size(), 44100u * 4);
    std::vector<int16_t> samples(44100 * 2);
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    const int64_t first = rig.source.firstRecordingFrame.load() + 128;  // the latency was skipped
    for (int64_t i = 0; i < 44100; ++i) {
        const auto want = int16_t(SignalAt(first + i) * 32768.0f);
        ASSERT_EQ(samples[size_t(2 * i)], want) << "frame " << i;
        ASSERT_EQ(samples[size_t(2 * i + 1)], int16_t(-want)) << "frame " << i;
    }
}

// Recorded in the middle of the loop, the first take starts there; in loop mode the next one
// starts at the loop start, in the next free slot.
// A riff is given its tempo and length before it joins a graph at the device's rate: the loop
// must be measured at the rate the graph runs at, or the takes come out of time with the riff.
TEST(DRiffRecorderBay, TheLoopFollowsTheRateTheGraphRunsAt) {
    for (const float rate : {48000.0f, 96000.0f, 44100.0f}) {
        RecorderRig rig;
        rig.transport.SetSampleRate(rate);
        EXPECT_EQ(rig.recorder->LoopLength(), rig.transport.LengthInSamples()) << rate;
        EXPECT_EQ(rig.recorder->LoopLength(), int64_t(rate)) << "a bar of 4/4 at 240 BPM";
    }
}

TEST(DRiffRecorderBay, TakesFollowEachOtherInLoopMode) {
    RecorderRig rig;
    rig.Start();
    rig.recorder->Cue(false, 10000);
    rig.transport.Record();
    rig.Step();
    ASSERT_TRUE(rig.recorder->IsRecording());
    EXPECT_EQ(rig.recorder->TakeSlot(), 0);
    rig.Step(69);  // 70 periods, 35840 frames: past the loop end at 34100 frames of recording
    EXPECT_EQ(rig.recorder->Slot(0)->startOffset, 10000);
    EXPECT_EQ(rig.recorder->Slot(0)->length, 34100);
    EXPECT_EQ(rig.recorder->TakeSlot(), 1);
    EXPECT_EQ(rig.recorder->Slot(1)->startOffset, 0);
    EXPECT_EQ(std::string(rig.recorder->Slot(1)->title), "take002");
    EXPECT_EQ(rig.recorder->Slot(1)->length, 35840 - 34100);
    EXPECT_TRUE(rig.transport.IsRecording());
    EXPECT_EQ(rig.owner.Events(),
              (std::vector<std::string>{"created 0 take001", "loaded 0 -1", "created 1 take002"}));
}

// A riff file's save holds the slot lock while the audio thread reaches loop ends. The next take
// records at once, but no slot a save reads changes under it: the take's slot is filled by the
// first period that gets the lock, as it would have been at the loop end. Cases: the lock held
// over the loop end only, and over a whole pass (the take begun then ends and the next begins
// before either slot is filled).
TEST(DRiffRecorderBay, ATakeBegunWhileTheSlotsAreSavedFillsItsSlotOnceTheSaveIsDone) {
    struct Case {
        int before;  // periods run first
        int held;    // then periods run while the lock is held
        int after;
        int32_t takeSlot;
    } cases[] = {{11, 3, 2, 1}, {11, 16, 2, 2}, {25, 3, 4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("held from period " + std::to_string(c.before));
        RecorderRig free, held;
        for (RecorderRig* rig : {&free, &held}) {
            StartShortLoops(*rig);
            rig->transport.Record();
            rig->Step(c.before);
        }
        const int64_t loop = held.recorder->LoopLength();
        ASSERT_EQ(loop, 6615);
        free.Step(c.held);
        DRiffRecorderBay& recorder = *held.recorder;
        const auto savedTitles = [](const DRiffRecorderBay& r) {
            DMessage saved;
            r.StoreValues(saved);
            std::vector<std::string> titles;
            for (int32_t k = 0; k < r.SlotCount(); ++k) {
                DString title;
                saved.FindStringItem(r.Path() + ".layer" + DString(long(k)) + ".title", title);
                titles.push_back(title);
            }
            return titles;
        };
        {
            std::lock_guard<DLock> save(recorder.SlotLock());
            struct Seen {
                DBufferedFileStream* stream;
                std::string title;
                int64_t startOffset;
            };
            const auto seen = [&] {
                std::vector<Seen> slots;
                for (int32_t k = 0; k < recorder.SlotCount(); ++k) {
                    const auto* slot = recorder.Slot(k);
                    slots.push_back({slot->stream, slot->title, slot->startOffset});
                }
                return slots;
            };
            const std::vector<Seen> before = seen();
            const std::vector<std::string> titlesBefore = savedTitles(recorder);
            std::thread audio([&] { held.Step(c.held); });
            audio.join();
            EXPECT_TRUE(recorder.IsRecording());
            EXPECT_EQ(recorder.TakeSlot(), c.takeSlot);
            const std::vector<Seen> during = seen();
            for (size_t k = 0; k < before.size(); ++k) {
                EXPECT_EQ(during[k].stream, before[k].stream) << "slot " << k;
                EXPECT_EQ(during[k].title, before[k].title) << "slot " << k;
                EXPECT_EQ(during[k].startOffset, before[k].startOffset) << "slot " << k;
            }
            EXPECT_EQ(savedTitles(recorder), titlesBefore);
        }
        free.Step(c.after);
        held.Step(c.after);
        EXPECT_EQ(recorder.TakeSlot(), free.recorder->TakeSlot());
        EXPECT_EQ(recorder.TakeCounter(), free.recorder->TakeCounter());
        EXPECT_EQ(held.owner.Events(), free.owner.Events());
        EXPECT_EQ(savedTitles(recorder), savedTitles(*free.recorder));
        for (int32_t k = 0; k < recorder.SlotCount(); ++k) {
            SCOPED_TRACE("slot " + std::to_string(k));
            const auto* a = free.recorder->Slot(k);
            const auto* b = recorder.Slot(k);
            EXPECT_EQ(a->stream != nullptr, b->stream != nullptr);
            EXPECT_EQ(std::string(a->title), std::string(b->title));
            EXPECT_EQ(a->startOffset, b->startOffset);
            EXPECT_EQ(a->length, b->length);
            EXPECT_EQ(a->stereo, b->stereo);
        }
    }
}

// Periods that find the slot lock held (a save) are silent; a loop end among them must not leave
// the loop's position past its end, where the recorder would never play again.
TEST(DRiffRecorderBay, ALoopEndInPeriodsSilencedByASaveWrapsTheLoop) {
    for (int held : {2, 14}) {  // over the loop end; over more than a whole pass
        SCOPED_TRACE("periods held: " + std::to_string(held));
        RecorderRig rig;
        StartShortLoops(rig);
        rig.transport.Record();
        rig.Step(14);  // the first take is whole, the second records
        ASSERT_EQ(rig.recorder->LoopLength(), 6615);
        ASSERT_NE(rig.recorder->Slot(0)->stream, nullptr);
        // Held from a period whose end lies within one period of the loop's.
        while (rig.recorder->Position() + 512 * (held - 1) < 6615) rig.Step();
        {
            std::lock_guard<DLock> save(rig.recorder->SlotLock());
            std::thread audio([&] { rig.Step(held); });
            audio.join();
        }
        EXPECT_LT(rig.recorder->Position(), 6615);
        const int64_t before = rig.recorder->Slot(0)->playPosition;
        rig.Step(2);
        EXPECT_NE(rig.recorder->Slot(0)->playPosition, before) << "the first take plays again";
        EXPECT_LT(rig.recorder->Position(), 6615);
        EXPECT_TRUE(rig.recorder->IsRecording());
    }
}

// Periods that find the slot lock held (a save) are silent, but the layers carry on where the loop
// is afterwards: a period behind, they would sound late against the metronome and the drums
// after every save during play. Cases: one period, several, and a run across the loop's end.
TEST(DRiffRecorderBay, LayersSilencedByASaveCarryOnInTimeWithTheLoop) {
    struct Case {
        int before, held;
    } cases[] = {{10, 1}, {10, 4}, {84, 3}};  // 86 periods of 512 frames cross 44100
    const int64_t frames = 30000;
    std::string bytes(size_t(frames) * 4, '\0');
    for (int64_t i = 0; i < frames * 2; ++i) {
        const auto v = int16_t((i * 7) % 30000 - 15000);
        std::memcpy(&bytes[size_t(2 * i)], &v, 2);
    }
    DBufferedFileStream::RealTime.store(false);
    for (const Case& c : cases) {
        SCOPED_TRACE("held " + std::to_string(c.held) + " from period " + std::to_string(c.before));
        RecorderRig free, held;
        for (RecorderRig* rig : {&free, &held}) {
            WriteFile(rig->layerFolder + "layer.psi", bytes);
            rig->Start();
            ASSERT_TRUE(rig->recorder->OpenLayer(0, rig->layerFolder + "layer.psi"));
            rig->recorder->Cue(false, 0);
            rig->transport.Play();
            rig->Step(c.before);
        }
        free.Step(c.held);
        {
            std::lock_guard<DLock> save(held.recorder->SlotLock());
            std::thread audio([&] { held.Step(c.held); });
            audio.join();
        }
        EXPECT_EQ(held.recorder->Position(), free.recorder->Position());
        for (int period = 0; period < 100; ++period) {
            free.Step();
            held.Step();
            const auto* a = free.recorder->Slot(0);
            const auto* b = held.recorder->Slot(0);
            ASSERT_EQ(b->playPosition, a->playPosition) << "period " << period;
            ASSERT_EQ(b->left.FrameCount(), 512);
            for (int i = 0; i < 512; ++i) {
                ASSERT_EQ(b->left.Buffer()->Data()[i], a->left.Buffer()->Data()[i])
                    << "period " << period << " frame " << i;
                ASSERT_EQ(b->right.Buffer()->Data()[i], a->right.Buffer()->Data()[i]);
            }
        }
    }
    DBufferedFileStream::RealTime.store(true);
}

// Deleting the take being recorded: the audio thread writes that take without the lock, so it lets
// go of it itself, between two writes. The recording goes on in a new take from where the loop
// is, and nobody is told of the slot twice.
TEST(DRiffRecorderBay, DeletingTheTakeBeingRecordedStartsANewTakeWhereTheLoopIs) {
    RecorderRig rig;
    rig.Start();
    rig.recorder->Cue(false, 0);
    rig.transport.Record();
    rig.Step(10);
    ASSERT_EQ(rig.recorder->TakeSlot(), 0);
    const std::string deleted = rig.recorder->Slot(0)->stream->Name();
    rig.recorder->DeleteLayer(0);
    EXPECT_EQ(rig.recorder->TakeSlot(), 0) << "until the audio thread lets go of it";
    rig.Step();
    const int64_t resumed = rig.recorder->Position() - 512;
    ASSERT_EQ(rig.recorder->TakeSlot(), 0);
    EXPECT_EQ(std::string(rig.recorder->Slot(0)->title), "take002");
    EXPECT_EQ(rig.recorder->Slot(0)->startOffset, resumed);
    rig.Step(90);  // past the loop end at 44100 frames
    EXPECT_EQ(rig.recorder->Slot(0)->length, 44100 - resumed);
    EXPECT_TRUE(rig.recorder->IsRecording());
    EXPECT_EQ(rig.owner.Events(),
              (std::vector<std::string>{"created 0 take001", "created 0 take002", "loaded 0 -1",
                                        "created 1 take003"}));
    for (int32_t k = 0; k < rig.recorder->SlotCount(); ++k) {
        DBufferedFileStream* stream = rig.recorder->Slot(k)->stream;
        EXPECT_TRUE(!stream || stream->Name() != deleted) << "slot " << k;
    }
}

// The same while the audio thread runs on its own, finished takes deleted beside it: under
// ThreadSanitizer, the stream pointer was written under the lock here and read without it there
// (the take being written, a free slot being looked for), and a take the audio thread discarded
// but had not emptied yet was freed twice when this thread deleted its slot.
TEST(DRiffRecorderBay, TakesDeletedWhileTheyAreRecorded) {
    RecorderRig rig;
    StartShortLoops(rig);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int period = 0; !done.load(); ++period) {
            // Take files are made by the worker; waited for now and then, as the slower builds
            // would otherwise run out of them and stop recording.
            if (period % 10 == 0) rig.DrainWorker();
            if (rig.transport.IsStopped()) rig.transport.Record();
            rig.Step();
            // Finished takes go too, between periods, so that free slots remain.
            std::vector<int32_t> used;
            rig.recorder->UsedLayers(used);
            for (const int32_t k : used) rig.recorder->DeleteLayer(k);
        }
    });
    int deletes = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (deletes < 50 && std::chrono::steady_clock::now() < until) {
        const int32_t take = rig.recorder->TakeSlot();
        if (take >= 0) {
            rig.recorder->DeleteLayer(take);
            ++deletes;
        }
        // Finished takes go from this thread too, while the audio thread looks for free slots.
        std::vector<int32_t> used;
        rig.recorder->UsedLayers(used);
        for (const int32_t k : used)
            if (k % 2) rig.recorder->DeleteLayer(k);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(deletes, 50);
}

// A save on another thread, again and again, while takes begin at short loop ends on the audio
// thread: every title it saves is a whole take's.
TEST(DRiffRecorderBay, SavesBesideLoopingTakesSeeWholeSlots) {
    RecorderRig rig;
    StartShortLoops(rig);
    std::atomic<bool> done{false};
    std::atomic<int> saves{0};
    std::thread saver([&] {
        const std::regex take("take[0-9]{3,}");
        while (!done.load()) {
            DMessage saved;
            rig.recorder->StoreValues(saved);
            for (int32_t k = 0; k < rig.recorder->SlotCount(); ++k) {
                const DString key = rig.recorder->Path() + ".layer" + DString(long(k));
                DString title;
                if (!saved.FindStringItem(key + ".title", title)) continue;
                EXPECT_TRUE(std::regex_match(std::string(title), take)) << title;
                DString leaf;
                EXPECT_TRUE(saved.FindStringItem(key, leaf) && !leaf.empty());
            }
            saves.fetch_add(1);
            std::this_thread::yield();
        }
    });
    for (int period = 0; period < 600 || (saves.load() < 20 && period < 100000); ++period) {
        if (period % 10 == 0) rig.DrainWorker();
        if (rig.transport.IsStopped()) rig.transport.Record();
        rig.Step();
        for (int32_t k = 0; k < rig.recorder->SlotCount(); ++k) {
            if (k != rig.recorder->TakeSlot() && rig.recorder->Slot(k)->stream)
                rig.recorder->DeleteLayer(k);
        }
    }
    done.store(true);
    saver.join();
    EXPECT_GT(rig.recorder->TakeCounter(), 20);
}

// A song prepares every riff's recorder: each makes a few take files then, not one for every
// slot; once its riff plays or records, the worker makes one for every slot again.
TEST(DRiffRecorderBay, AFewTakeFilesWaitUntilTheRiffPlaysOrRecords) {
    const auto takeFiles = [](const std::string& folder) {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            count += entry.path().extension() == ".psi";
        return count;
    };
    const size_t ahead = DRiffRecorderBay::kTakesPreparedAhead;
    ASSERT_LT(ahead, 4u) << "fewer files than the rig's four slots";
    for (const bool playFirst : {true, false}) {
        RecorderRig rig;
        rig.Start();
        EXPECT_EQ(rig.recorder->QueuedTakeStreams(), ahead);
        EXPECT_EQ(takeFiles(rig.layerFolder), ahead);
        rig.recorder->Cue(false, 0);
        if (playFirst) {
            rig.transport.Play();
            rig.Step();
            rig.DrainWorker();
            EXPECT_EQ(rig.recorder->QueuedTakeStreams(), 4u) << "the riff plays";
        }
        rig.transport.Record();
        for (int loop = 1; loop <= 3; ++loop) {
            rig.Step(87);  // 44544 frames a pass: each loop of 44100 frames ends in it
            rig.DrainWorker();
            ASSERT_TRUE(rig.transport.IsRecording()) << "loop " << loop;
            EXPECT_EQ(rig.recorder->TakeSlot(), loop) << "loop " << loop;
            // Played first, the first take begins a period into the loop.
            const int64_t length = loop == 1 && playFirst ? 44100 - 512 : 44100;
            EXPECT_EQ(rig.recorder->Slot(loop - 1)->length, length) << "loop " << loop;
            EXPECT_EQ(rig.recorder->QueuedTakeStreams(), 4u) << "loop " << loop;
        }
        EXPECT_EQ(takeFiles(rig.layerFolder), 4u + 4u) << "four takes and the files waiting";
    }
}

TEST(DRiffRecorderBay, OneShotSwitchesToPlayAfterTheFirstTake) {
    RecorderRig rig;
    rig.recorder->SetOneShot(true);
    rig.Start();
    rig.recorder->Cue(false, 0);
    rig.transport.Record();
    rig.Step(90);       // 46080 frames
    rig.DrainWorker();  // the worker switches the transport
    EXPECT_EQ(rig.transport.Mode(), DString("Play"));
    EXPECT_FALSE(rig.recorder->IsRecording());
    EXPECT_TRUE(rig.recorder->IsPlaying());
    EXPECT_EQ(rig.recorder->TakeSlot(), -1);
    EXPECT_EQ(rig.recorder->Slot(0)->length, 44100);
    EXPECT_EQ(rig.recorder->Slot(1)->stream, nullptr);
}

// A take stopped early is kept only when it holds at least a bar (88200 frames) and a stream block.
TEST(DRiffRecorderBay, StoppedTakeIsKeptOrDiscardedByItsLength) {
    struct Case {
        int periods;
        bool kept;
    } cases[] = {{40, false}, {100, false}, {180, true}};
    for (const Case& c : cases) {
        RecorderRig rig;
        rig.transport.SetTempo(120000);
        rig.transport.SetLengthInBars(4);  // a bar is 88200 frames, the loop 352800
        rig.Start();
        rig.recorder->Cue(false, 0);
        rig.transport.Record();
        rig.Step(c.periods);
        rig.transport.Stop();
        rig.Step();
        auto* slot = rig.recorder->Slot(0);
        EXPECT_FALSE(rig.recorder->IsRecording());
        EXPECT_EQ(rig.recorder->TakeSlot(), -1);
        if (c.kept) {
            EXPECT_NE(slot->stream, nullptr);
            EXPECT_EQ(slot->length, int64_t(c.periods) * 512);
            EXPECT_TRUE(rig.owner.Has("loaded 0 -1"));
        } else {
            EXPECT_EQ(slot->stream, nullptr);
            EXPECT_EQ(std::string(slot->title), "empty");
            EXPECT_TRUE(rig.owner.Has("cleared 0"));
            EXPECT_EQ(rig.recorder->ClosedStreamCount(), 1u);
            rig.Step(2);  // idle: the worker is asked to dispose of the discarded stream
            rig.DrainWorker();
            EXPECT_EQ(rig.recorder->ClosedStreamCount(), 0u);
        }
        rig.DrainWorker();
        EXPECT_EQ(rig.recorder->QueuedTakeStreams(), 4u)
            << "take files are ready for the next take";
    }
}

TEST(DRiffRecorderBay, PreRollOfOneBufferSkipsThatBuffer) {
    RecorderRig rig(true, 300, 212);
    rig.transport.SetLoopMode(false);
    rig.Start();
    rig.recorder->Cue(false, 0);
    rig.transport.Record();
    rig.Step(3);
    EXPECT_EQ(rig.recorder->Slot(0)->length, 1024) << "the first period is all latency";
}

TEST(DRiffRecorderBay, NoFreeSlotStopsTheTransport) {
    RecorderRig rig(true, 0, 0, 0, 1);
    rig.Start();
    WriteFile(rig.layerFolder + "a.psi", std::string(65536, '\0'));
    ASSERT_TRUE(rig.recorder->OpenLayer(0, rig.layerFolder + "a.psi"));
    rig.transport.Record();
    rig.Step(2);
    rig.DrainWorker();  // the worker stops the transport
    EXPECT_FALSE(rig.recorder->IsRecording());
    EXPECT_TRUE(rig.transport.IsStopped());
}

TEST(DRiffRecorderBay, ReservedModeTakesOnlyReservedIds) {
    RecorderRig rig;
    rig.Start();
    rig.recorder->SetReservationEnabled(true);
    rig.transport.Record();
    rig.Step(2);
    rig.DrainWorker();
    EXPECT_FALSE(rig.recorder->IsRecording()) << "no id reserved";
    EXPECT_TRUE(rig.transport.IsStopped());

    rig.recorder->AddReservedLayer(99);  // not a slot of this recorder
    rig.recorder->AddReservedLayer(2);
    ASSERT_TRUE(rig.recorder->WaitForReservation(1000));
    rig.recorder->ReleaseReservation();
    EXPECT_EQ(rig.recorder->PendingLayerCount(), 2u);
    rig.transport.Record();
    rig.Step();
    EXPECT_TRUE(rig.recorder->IsRecording());
    EXPECT_EQ(rig.recorder->TakeSlot(), 2) << "the bad id was dropped";
    EXPECT_EQ(rig.recorder->PendingLayerCount(), 0u);
}

// Playback: silence before the start offset, 64-frame raised-cosine fades at both ends.
// A take fades in over its first 64 frames and out over its last 64, wherever the periods cut
// it; a take shorter than two ramps has both on its middle frames.
TEST(DRiffRecorderBay, PlaybackPlacesTheLayerWithRampsAtBothEnds) {
    struct Case {
        int64_t frames, start;
    };
    for (const Case& c : {Case{20000, 1000}, Case{100, 1500}}) {
        SCOPED_TRACE(c.frames);
        RecorderRig rig;
        const int64_t frames = c.frames, start = c.start;
        std::string bytes(size_t(frames) * 4, '\0');
        for (int64_t i = 0; i < frames * 2; ++i) {
            int16_t v = 16384;
            std::memcpy(&bytes[size_t(2 * i)], &v, 2);
        }
        WriteFile(rig.layerFolder + "layer.psi", bytes);
        rig.Start();
        ASSERT_TRUE(rig.recorder->OpenLayer(0, rig.layerFolder + "layer.psi"));
        rig.recorder->Slot(0)->startOffset = start;
        DBufferedFileStream::RealTime.store(false);
        rig.recorder->Cue(false, 0);
        rig.transport.Play();
        std::vector<float> left, right;
        while (left.size() < 2 * 44100) {
            rig.Step();
            auto* slot = rig.recorder->Slot(0);
            if (slot->left.FrameCount() == 0) continue;
            ASSERT_EQ(slot->left.FrameCount(), 512);
            left.insert(left.end(), slot->left.Buffer()->Data(), slot->left.Buffer()->Data() + 512);
            right.insert(right.end(), slot->right.Buffer()->Data(),
                         slot->right.Buffer()->Data() + 512);
        }
        const float* ramp = DRiffRecorderBay::RampShape()->Data();
        EXPECT_EQ(ramp[0], 0.0f);
        EXPECT_NEAR(ramp[32], 0.5f, 1e-6);
        EXPECT_LT(ramp[63], 1.0f);
        for (int pass = 0; pass < 2; ++pass) {
            const size_t base = size_t(pass) * 44100;
            for (int64_t q = 0; q < 44100; ++q) {
                float want = 0.0f;
                if (q >= start && q < start + frames) {
                    want = 0.5f;
                    if (q - start < 64) want *= ramp[q - start];
                    if (start + frames - 1 - q < 64) want *= ramp[start + frames - 1 - q];
                }
                ASSERT_EQ(left[base + size_t(q)], want) << "pass " << pass << " frame " << q;
                ASSERT_EQ(right[base + size_t(q)], want);
            }
        }
    }
}

TEST(DRiffRecorderBay, DuplicateSoundsLikeItsSourceAndKeepsTheAudioWhenItIsDeleted) {
    RecorderRig rig;
    rig.root.Connect("recorder", "layer2", "driverbay", "right");
    std::string bytes(65536 * 2, '\0');
    for (size_t i = 0; i < bytes.size() / 2; ++i) {
        int16_t v = int16_t(i * 7);
        std::memcpy(&bytes[2 * i], &v, 2);
    }
    WriteFile(rig.layerFolder + "a.psi", bytes);
    rig.Start();
    ASSERT_TRUE(rig.recorder->OpenLayer(0, rig.layerFolder + "a.psi"));
    rig.recorder->Slot(0)->title = "take001";
    int32_t copy = 0;
    ASSERT_TRUE(rig.recorder->DuplicateLayer(copy));
    EXPECT_EQ(copy, 1);
    int32_t second = 1;  // a duplicate of the duplicate refers to the first layer
    ASSERT_TRUE(rig.recorder->DuplicateLayer(second));
    EXPECT_EQ(second, 2);
    EXPECT_EQ(rig.recorder->Slot(2)->source, rig.recorder->Slot(0));
    EXPECT_EQ(rig.recorder->Slot(0)->duplicateCount, 2);
    DBufferedFileStream::RealTime.store(false);
    rig.recorder->Cue(false, 0);
    rig.transport.Play();
    rig.Step(3);
    auto* a = rig.recorder->Slot(0);
    auto* b = rig.recorder->Slot(2);
    ASSERT_EQ(b->left.FrameCount(), 512);
    EXPECT_EQ(std::memcmp(a->left.Buffer()->Data(), b->left.Buffer()->Data(), 512 * 4), 0);

    rig.recorder->DeleteLayer(0);
    EXPECT_EQ(rig.recorder->Slot(0)->stream, nullptr);
    ASSERT_NE(rig.recorder->Slot(1)->stream, nullptr) << "the first duplicate owns the audio now";
    EXPECT_EQ(rig.recorder->Slot(1)->duplicateCount, 1);
    EXPECT_EQ(rig.recorder->Slot(2)->source, rig.recorder->Slot(1));
    EXPECT_TRUE(test::PathExistsOnDisk(rig.layerFolder + "a.psi"));
    EXPECT_EQ(rig.recorder->UsedLayerCount(), 2);
}

// A cue into the middle of a layer plays from the matching frame of its file; with loop mode off
// the layers fall silent at the loop end and the position stays there until the next cue.
TEST(DRiffRecorderBay, CueIntoALayerAndLoopModeOff) {
    RecorderRig rig;
    rig.transport.SetTempo(400000);  // a bar of 26460 frames
    std::string bytes(30000 * 4, '\0');
    for (int i = 0; i < 30000; ++i) {
        const auto v = int16_t(i % 30000);
        std::memcpy(&bytes[size_t(4 * i)], &v, 2);
        std::memcpy(&bytes[size_t(4 * i + 2)], &v, 2);
    }
    WriteFile(rig.layerFolder + "count.psi", bytes);
    rig.Start();
    ASSERT_TRUE(rig.recorder->OpenLayer(0, rig.layerFolder + "count.psi"));
    rig.recorder->Slot(0)->startOffset = 100;
    rig.transport.SetLoopMode(false);
    rig.Step();
    DBufferedFileStream::RealTime.store(false);
    rig.recorder->Cue(false, 5100);
    rig.transport.Play();
    rig.Step();
    auto* slot = rig.recorder->Slot(0);
    ASSERT_EQ(slot->left.FrameCount(), 512);
    EXPECT_EQ(slot->left.Buffer()->Data()[0], 5000.0f / 32768) << "frame 5000 of the file";
    EXPECT_EQ(slot->right.Buffer()->Data()[10], 5010.0f / 32768);
    int64_t heard = 512;
    while (rig.recorder->Position() < rig.recorder->LoopLength() && heard < 40000) {
        rig.Step();
        heard += 512;
    }
    EXPECT_GE(rig.recorder->Position(), 26460);
    rig.Step(3);
    EXPECT_EQ(slot->left.FrameCount(), 0) << "silent after the loop end";
    EXPECT_GE(rig.recorder->Position(), 26460);
}

// Float and WavPack takes: the file holds what the format keeps of the input.
TEST(DRiffRecorderBay, TakesInEveryFormatKind) {
    struct Case {
        int32_t kind;
        const char* extension;
    } cases[] = {{1, ".psf"}, {6, ".wv"}};
    for (const Case& c : cases) {
        RecorderRig rig(true, 0, 0, c.kind);
        rig.source.sameOnBoth = c.kind == 6;
        rig.transport.SetLoopMode(false);
        rig.Start();
        rig.recorder->Cue(false, 0);
        rig.transport.Record();
        rig.Step(90);
        auto* slot = rig.recorder->Slot(0);
        ASSERT_NE(slot->stream, nullptr) << c.extension;
        EXPECT_EQ(slot->length, 44100);
        const std::string name = slot->stream->Name();
        EXPECT_EQ(name.substr(name.size() - std::strlen(c.extension)), c.extension);
        rig.DrainWorker();
        // Played back from the file, the recorded frames come back in order.
        DBufferedFileStream::RealTime.store(false);
        rig.recorder->Cue(false, 0);
        rig.transport.Play();
        std::vector<float> left, right;
        while (left.size() < 44100) {
            rig.Step();
            if (slot->left.FrameCount() == 0) continue;
            left.insert(left.end(), slot->left.Buffer()->Data(), slot->left.Buffer()->Data() + 512);
            right.insert(right.end(), slot->right.Buffer()->Data(),
                         slot->right.Buffer()->Data() + 512);
        }
        const int64_t first = rig.source.firstRecordingFrame.load();
        const float tolerance = c.kind == 6 ? 0.01f : 0.0f;
        for (int64_t i = 64; i < 44100 - 64; ++i) {
            ASSERT_NEAR(left[size_t(i)], SignalAt(first + i), tolerance)
                << c.extension << " frame " << i;
            if (c.kind == 6) {
                ASSERT_EQ(left[size_t(i)], right[size_t(i)]) << "one channel on both sides";
            } else {
                ASSERT_EQ(right[size_t(i)], -SignalAt(first + i));
            }
        }
    }
}

// A loop shorter than a layer stream block (0.15 seconds here) gives takes that are
// kept; the song, saved and loaded again, must reopen them and play them as recorded, in every
// format kind, on each pass of the loop.
TEST(DRiffRecorderBay, ShortLoopTakesReopenWhenTheSongIsLoadedAgain) {
    struct Case {
        int32_t kind;
        float tolerance;
    } cases[] = {{0, 0.0f}, {1, 0.0f}, {6, 0.01f}};
    for (const Case& c : cases) {
        DMessage saved;
        int64_t first = 0, length = 0;
        std::string file;
        RecorderRig rig(true, 0, 0, c.kind);
        rig.source.sameOnBoth = c.kind == 6;
        rig.transport.SetTempo(400000);
        rig.transport.SetTimeSignature(1, 4);  // a bar of 6615 frames
        rig.transport.SetLoopMode(false);
        rig.Start();
        rig.recorder->Cue(false, 0);
        rig.transport.Record();
        rig.Step(16);
        ASSERT_TRUE(rig.owner.Has("loaded 0 -1")) << c.kind;
        length = rig.recorder->Slot(0)->length;
        ASSERT_EQ(length, rig.recorder->LoopLength());
        ASSERT_LT(length * 4, 32768) << "shorter than any stream block";
        first = rig.source.firstRecordingFrame.load();
        file = rig.recorder->Slot(0)->stream->Name();
        rig.recorder->StoreValues(saved);
        rig.DrainWorker();

        // The song loaded again, in a fresh graph.
        RecorderRig again(true, 0, 0, c.kind);
        again.transport.SetTempo(400000);
        again.transport.SetTimeSignature(1, 4);
        WriteFile(again.layerFolder + std::string(DPath::LeafName(file)), ReadFile(file));
        again.recorder->RestoreValues(saved);
        auto* slot = again.recorder->Slot(0);
        ASSERT_NE(slot->stream, nullptr) << file;
        EXPECT_EQ(slot->length, length);
        again.Start();
        DBufferedFileStream::RealTime.store(false);
        again.recorder->Cue(false, 0);
        again.transport.Play();
        std::vector<float> left, right;
        while (left.size() < size_t(2 * length)) {
            again.Step();
            if (slot->left.FrameCount() == 0) continue;
            left.insert(left.end(), slot->left.Buffer()->Data(), slot->left.Buffer()->Data() + 512);
            right.insert(right.end(), slot->right.Buffer()->Data(),
                         slot->right.Buffer()->Data() + 512);
        }
        for (int64_t pass = 0; pass < 2; ++pass) {
            for (int64_t i = 64; i < length - 64; ++i) {
                const size_t at = size_t(pass * length + i);
                const float want = SignalAt(first + i);
                ASSERT_NEAR(left[at], want, c.tolerance)
                    << c.kind << " pass " << pass << " frame " << i;
                ASSERT_NEAR(right[at], c.kind == 6 ? want : -want, c.tolerance)
                    << c.kind << " frame " << i;
            }
        }
    }
}

// A small disk on the layer folder, taken away lazily (the recorder still holds its files)
// before the scratch folder goes; after a failure, with the scratch folder.
// A small disk at the layer folder, in this process only: the platform's file layer fails the
// writes below it past a byte budget as a full disk does, so no disk is mounted and no privilege
// is needed.
struct SmallDisk {
    std::string path;
    bool mounted = false;
    void Unmount() {
        if (mounted) platform::SimulateSmallDisk(std::string(), 0);
        mounted = false;
    }
    ~SmallDisk() { Unmount(); }
};

// The application's part: a looper that keeps what it is asked to show.
class DiskStatusRecorder : public DLooper {
public:
    DiskStatusRecorder() : DLooper("status") { Run(); }
    ~DiskStatusRecorder() override {
        Quit(false);
        WaitForThread(5000000);
    }
    void Handle(DMessagePtr message) override {
        DString title, contents;
        message->FindString("title", title);
        message->FindString("contents", contents);
        if (message->What() != DAudioFileDriverBay::kShowError) return;
        std::lock_guard<std::mutex> guard(lock);
        shown.push_back(std::to_string(message->What()) + "|" + std::string(title) + "|" +
                        std::string(contents));
    }
    std::vector<std::string> Shown() {
        std::lock_guard<std::mutex> guard(lock);
        return shown;
    }
    std::mutex lock;
    std::vector<std::string> shown;
};

class DiskOwner : public test::RecordingOwner {
public:
    DNode* StatusNode() override { return node; }
    DNode* node = nullptr;
};

// Makes the empty layer folder a disk of 'bytes' (256 KiB unless told).
std::function<void(const std::string&)> MountSmallDisk(SmallDisk& disk,
                                                       int64_t bytes = 256 * 1024) {
    return [&disk, bytes](const std::string& layers) {
        disk.path = layers;
        platform::SimulateSmallDisk(layers, bytes);
        disk.mounted = true;
    };
}

// Records from the loop start until the recorder stops, each period's bytes reaching the file
// before the next (so the file holds the input exactly); then lets the worker do what the end
// asked (stop the transport, tell the user).
void RecordPeriodByPeriod(RecorderRig& rig, int maxPeriods) {
    rig.Start();
    rig.recorder->Cue(false, 0);
    rig.transport.Record();
    for (int i = 0; i < maxPeriods && (i == 0 || rig.recorder->IsRecording()); ++i) {
        rig.Step();
        rig.DrainWorker();
    }
    ASSERT_FALSE(rig.recorder->IsRecording());
    rig.DrainWorker();
}

const char kDiskFullShown[] =
    "260|Running Low on Disk Space|The disk used for recording is running low on space. \n "
    "Please save your song and make more room by deleting some files.\n Lutemill should have at "
    "least a gigabyte (1 GB) available for recording.\n";

// A layer folder on a disk of 256 KiB: the first take (176,400 bytes) fits, the second runs out
// of room. The second is kept at the frames that reached its file and plays them, the user is told
// with the low-disk-space text, the transport stops, and the first take is untouched.
TEST(DRiffRecorderBay, AFullDiskCutsTheTakeAtItsFileTellsTheUserAndKeepsEarlierTakes) {
    SmallDisk disk;
    DiskStatusRecorder status;
    RecorderRig rig(true, 0, 0, 0, 4, MountSmallDisk(disk));
    ASSERT_TRUE(disk.mounted);
    // The riff's file of its layers, saved before the disk filled.
    const std::string riffFile = rig.layerFolder + "riff1.rif";
    auto saved = DMessage::Make(0);
    saved->AddString("layer0.title", "take001");
    ASSERT_TRUE(DPath::MessageToPath(riffFile, saved));
    const std::string savedText = ReadFile(riffFile);
    DiskOwner owner;
    owner.node = &status;
    rig.recorder->SetOwner(&owner);
    RecordPeriodByPeriod(rig, 600);
    EXPECT_TRUE(rig.transport.IsStopped());
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"created 0 take001", "loaded 0 -1",
                                                        "created 1 take002", "loaded 1 -1"}));
    ASSERT_TRUE(WaitFor([&] { return !status.Shown().empty(); }));
    const std::vector<std::string> shown = status.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], kDiskFullShown);

    const int64_t first = rig.source.firstRecordingFrame.load();
    const auto expectInput = [&](const std::string& bytes, int64_t from, const char* what) {
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        for (size_t i = 0; i < samples.size() / 2; ++i) {
            const auto want = int16_t(SignalAt(from + int64_t(i)) * 32768.0f);
            ASSERT_EQ(samples[2 * i], want) << what << " frame " << i;
            ASSERT_EQ(samples[2 * i + 1], int16_t(-want)) << what << " frame " << i;
        }
    };
    auto* earlier = rig.recorder->Slot(0);
    ASSERT_NE(earlier->stream, nullptr);
    EXPECT_EQ(earlier->length, 44100);
    const std::string earlierBytes = ReadFile(earlier->stream->Name());
    ASSERT_EQ(earlierBytes.size(), 44100u * 4) << "the earlier take is whole";
    expectInput(earlierBytes, first, "earlier take");

    auto* cut = rig.recorder->Slot(1);
    ASSERT_NE(cut->stream, nullptr);
    const std::string cutBytes = ReadFile(cut->stream->Name());
    EXPECT_GT(cut->length, 0);
    EXPECT_LT(cut->length, 44100) << "the disk held less than a loop";
    EXPECT_EQ(int64_t(cutBytes.size()), cut->length * 4)
        << "the take is as long as what reached its file";
    expectInput(cutBytes, first + 44100, "cut take");
    EXPECT_FALSE(cut->stream->Failed()) << "the cut take plays: " << cut->stream->ErrorText();

    // Played back, the cut take gives its own samples where the loop plays it.
    rig.recorder->Cue(false, 0);
    rig.transport.Play();
    rig.Step();
    const TDSP::TBuffer* out = rig.driver.Left()->InputBuffer();
    ASSERT_NE(out, nullptr);
    double level = 0.0;
    for (int i = 64; i < rig.driver.Left()->InputFrameCount(); ++i)
        level = std::max(level, double(std::fabs((*out)[uint32_t(i)])));
    EXPECT_GT(level, 0.1) << "the layers play";
    rig.transport.Stop();
    rig.Step();

    // Saving the riff's file again on the full disk fails and loses nothing of the saved one.
    auto bigger = DMessage::Make(0);
    for (int i = 0; i < 2000; ++i)
        bigger->AddString("layer" + std::to_string(i) + ".title", std::string(64, 't'));
    bool written = true;
    try {
        written = DPath::MessageToPath(riffFile, bigger);
    } catch (const DException&) {
        written = false;
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(riffFile), savedText);
    for (const auto& entry : std::filesystem::directory_iterator(rig.layerFolder))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
            << entry.path() << " left behind";
    disk.Unmount();
}

// The disk fills with the take's last bytes, written after the take ended and was reported at its
// full length: the take becomes as long as its file when it next plays, and the user is told.
TEST(DRiffRecorderBay, ATakeWhoseLastBytesFindTheDiskFullBecomesAsLongAsItsFile) {
    // The take's file is written in 64 KiB blocks while it records: two fit (131,072 bytes), the
    // rest of the 176,400 goes when the take ends, into room for no more than 8,192.
    constexpr int64_t kRoom = 131072 + 8192;
    SmallDisk disk;
    DiskStatusRecorder status;
    RecorderRig rig(true, 0, 0, 0, 4, MountSmallDisk(disk, kRoom));
    ASSERT_TRUE(disk.mounted);
    DiskOwner owner;
    owner.node = &status;
    rig.recorder->SetOwner(&owner);
    rig.transport.SetLoopMode(false);
    RecordPeriodByPeriod(rig, 200);
    EXPECT_TRUE(rig.owner.Events().empty());
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"created 0 take001", "loaded 0 -1"}));
    auto* take = rig.recorder->Slot(0);
    ASSERT_NE(take->stream, nullptr);
    EXPECT_EQ(take->length, 44100) << "ended whole, before its last bytes met the full disk";
    EXPECT_TRUE(status.Shown().empty());

    rig.recorder->Cue(false, 0);
    rig.transport.Play();
    rig.Step();
    rig.DrainWorker();
    // What a write the disk cut part-way left is not counted: the file is cut back to the bytes
    // known to be there.
    EXPECT_GE(take->length, 131072 / 4);
    EXPECT_LT(take->length, 44100);
    EXPECT_EQ(int64_t(ReadFile(take->stream->Name()).size()), take->length * 4);
    ASSERT_TRUE(WaitFor([&] { return !status.Shown().empty(); }));
    EXPECT_EQ(status.Shown(), std::vector<std::string>{kDiskFullShown});
    rig.transport.Stop();
    rig.Step();
    disk.Unmount();
}

}  // namespace
}  // namespace quillfen
