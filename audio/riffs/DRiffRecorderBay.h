#pragma once
// The bay "recorder" of a riff: while the riff's transport records, it writes the riff's input to
// a new layer file (a take), skipping the audio interface's latency; a take that reaches the loop
// end becomes a layer and, in loop mode, the next take starts at once. Every period it plays each
// layer's file at its place in the loop, with a 64-frame raised-cosine fade at both ends, on two
// exports per slot ("layer3", "layer3R") that feed the layer bays.
//
// Threads:
// - audio thread (the root bay's looper while a driver runs): Process, the transport
//   notifications, Cue, and Handle, which hands the messages AddLayer (2312) and file received
//   (1143) to the worker untouched;
// - worker looper: makes the take files ahead of time, disposes of the streams of discarded
//   takes, opens the layers those two messages name (calling the owner from its thread), and
//   stops the transport or switches it to play when the recorder asks (no free slot, a loop end
//   without looping, a one-shot take done);
// - song loader / riff loader threads: StoreValues, RestoreValues, OpenLayer, DeleteLayer,
//   DuplicateLayer;
// - riff bridge thread: the reservation calls.
// Slot changes made off the audio thread hold the slot lock. The audio thread only tries it: a
// period whose try fails is silent, the discard of a take that finds it held is done by the next
// period that gets it, and so is the filling of the slot of a take begun while it was held (the
// take records at once; its slot stays as it was, and free for nobody, until then). The audio
// thread takes a prepared take file from a lock-free queue, never creates or closes one, never
// waits for the reservation semaphore (it only tries it) and meets the bridge's reserved ids
// through a lock-free ring. Flags and positions belong to the audio thread; the reservation
// flags, the play and record flags, the position, the take's slot and the take counter, which
// other threads read, are atomics.
//
// Audio input and output go through buffered file streams served by the worker looper: the audio
// side never waits for the disk; the streams drop or skip what they cannot take and repair the
// file so that a take keeps its length and timing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/graph/DBay.h"
#include "audio/graph/DTransportWatcher.h"
#include "audio/riffs/DLayerFile.h"
#include "core/DLock.h"
#include "core/DLooper.h"

namespace TDSP {
class TBuffer;
}

namespace quillfen {

class DBufferedFileStream;
class DLooper;
class DRiffRecorderOwner;
class DSemaphore;
class DTransportNode;

// Today's date as eight digits, "yyyyMMdd".
DString DateStamp();

class DRiffRecorderBay : public DBay, public DTransportWatcher {
public:
    enum : int32_t { kFileReceived = 1143, kRecorderAddLayer = 2312, kPopStatus = 1294 };
    static constexpr int kRampLength = 64;

    // A slot's file, source and length are read by the audio thread without the slot lock (it
    // only tries it: choosing a free slot for the next take, counting a take's length) while other
    // threads change them under the lock, and the other way round: each is one atomic word,
    // used as the plain value it stands for.
    template <class T>
    class Shared {
    public:
        Shared(T value = T()) : mValue(value) {}
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared& other) { return *this = T(other); }
        Shared& operator=(T value) {
            mValue.store(value, std::memory_order_release);
            return *this;
        }
        Shared& operator+=(T step) { return *this = T(*this) + step; }
        operator T() const { return mValue.load(std::memory_order_acquire); }
        T operator->() const { return *this; }

    private:
        std::atomic<T> mValue;
    };

    struct LayerSlot {
        explicit LayerSlot(const DString& name);
        DAudioPort left;
        DAudioPort right;
        std::unique_ptr<TDSP::TBuffer> leftBuffer;
        std::unique_ptr<TDSP::TBuffer> rightBuffer;
        Shared<DBufferedFileStream*> stream;  // owned (shared with the record slot while recorded)
        bool stereo = true;
        bool isFloat = false;
        Shared<int64_t> length;
        int64_t startOffset = 0;
        int64_t playPosition = 0;
        // A cue made on another thread while the graph runs: the audio thread, which owns the
        // play position then, takes it at its next period.
        std::atomic<bool> cuePending{false};
        std::atomic<int64_t> cueTo{0};
        DString title;
        int32_t duplicateCount = 0;
        Shared<LayerSlot*> source;
        bool IsUsed() const { return stream || source; }
        int32_t FrameSize() const { return stereo && isFloat ? 8 : 4; }
        DLayerLayout Layout() const { return {stereo, isFloat, FrameSize()}; }
    };

    DRiffRecorderBay(const DString& name, DLooper* worker, const DString& baseFolder,
                     const DString& layerFolder, int32_t formatKind, int32_t channels,
                     int32_t slotCount);
    ~DRiffRecorderBay() override;

    void SetOwner(DRiffRecorderOwner* owner) { mOwner = owner; }
    // Follows a transport (the riff's).
    void WatchTransport(DTransportNode* transport);
    void SetOneShot(bool on) { mOneShot.store(on); }
    bool IsOneShot() const { return mOneShot.load(); }

    // DNode / DBay.
    void Handle(DMessagePtr message) override;
    void SetChangeTracking(bool on) override { mTracking = on; }
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;
    void StoreState(DMessage&) const override {}
    void RestoreState(const DMessage&) override {}
    void SourceRemoved(DNode* source) override;
    void Notify(DMessagePtr message) override;
    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void PropagateFrameCount() override;
    void Process() override;

    // Transport events.
    void TransportChanged() override;
    void TempoChanged(int64_t) override { UpdateLoopLength(); }
    void TimeSignatureChanged(int64_t, int64_t) override { UpdateLoopLength(); }
    void LengthChanged(int64_t) override { UpdateLoopLength(); }
    void SampleRateChanged(float) override { UpdateLoopLength(); }
    void Stopped() override;
    void Playing() override;
    void Recording() override;
    void LoopModeChanged(bool on) override;

    // Places every layer at a loop position (the song player's cue).
    void Cue(bool async, int64_t position);

    // Slots.
    int32_t SlotCount() const { return int32_t(mSlots.size()); }
    LayerSlot* Slot(int32_t index) const;
    // The file a slot plays (a duplicate plays its source's) and where the layer starts in it;
    // false for a slot without a file. Read under the slot lock, so any thread (the window's)
    // may ask while the worker swaps the slot's file.
    bool SlotFile(int32_t index, DString& path, int64_t& startOffset) const;
    int32_t UsedLayers(std::vector<int32_t>& out) const;
    int32_t UsedLayerCount() const;
    // Chooses a free slot for a new layer (reserved mode: a reserved id naming a free slot); stops
    // the transport when there is none. 'mayWait': whether the reservation may be waited for
    // (never on the audio thread, where it is only tried).
    bool FindFreeLayer(int32_t& slot, bool mayWait = true);
    void DeleteLayer(int32_t slot);
    bool DuplicateLayer(int32_t& slot);
    // Opens a layer file into a slot; logs and answers false when it cannot. The file is opened
    // before the slot lock is taken, so playback stays silent only for the moment of the swap.
    bool OpenLayer(int32_t slot, const DString& path);
    // A collaborator's layer (RECORDERADDLAYER); off the audio thread.
    void AddLayer(const DMessage& message);
    // Off the audio thread: the discarded takes' streams, and the prepared take files.
    void DisposeClosedStreams();
    void DiscardUnusedStreams();

    // Reservation of layer ids from the collaboration server. The semaphore lives as long as the
    // recorder; turning reserved mode off gives back a reservation still held.
    bool IsReserved() const { return mReserved.load(); }
    void SetReservationEnabled(bool on);
    bool WaitForReservation(int64_t timeoutMicroseconds);
    void ReleaseReservation();
    size_t PendingLayerCount() const;
    void AddReservedLayer(int64_t id);
    int64_t TakeReservedLayer();

    // State, for the riff and for tests.
    bool IsRecording() const { return mRecording.load(); }
    bool IsPlaying() const { return mPlaying.load(); }
    int64_t Position() const { return mPosition.load(); }
    int64_t LoopLength() const { return mLoopLength; }
    int64_t RecordPosition() const { return mRecordPosition; }
    int32_t TakeSlot() const { return mTakeSlot.load(); }
    int32_t TakeCounter() const { return mTakeCounter.load(); }
    // Prepared take files, and streams of discarded takes not yet disposed of.
    size_t QueuedTakeStreams() const;
    size_t ClosedStreamCount() const;
    int32_t FormatKind() const { return mFormatKind; }
    const DString& LayerFolder() const { return mLayerFolder; }
    const DString& BaseFolder() const { return mBaseFolder; }
    static const TDSP::TBuffer* RampShape();
    // The lock every slot change off the audio thread holds; a test holds it to stand for a save
    // that overlaps periods.
    DLock& SlotLock() const { return mSlotLock; }

    // Writes every layer as its own WAV file in the destination's folder, each exactly as long as
    // the loop and aligned to it (the tape riff's end with their last frame), with an "acid"
    // chunk for normal riffs, and its effect settings as a preset beside it in the preset folder
    // (none when empty). Names come from the titles, made safe for file names; an existing file
    // is never replaced: a numbered name is taken instead. 'floatLayers' keeps float takes as
    // float WAV files. Off the audio thread, with the transport stopped. Answers the files
    // written; a file that fails is removed, logged and named in 'failed' (when given), with why.
    std::vector<DString> ExportLayerWave(const DString& destination, const DString& presetFolder,
                                         bool floatLayers = false,
                                         std::vector<DString>* failed = nullptr);

    // Makes take files until one waits for every slot; on the calling thread (never the audio
    // thread: the audio thread asks the worker).
    void PrepareTakeStreams();
    // Take files a prepared recorder holds until its riff first plays or records.
    static constexpr size_t kTakesPreparedAhead = 3;

private:
    struct Errands;
    enum Errand : int {
        kFillTakes = 1,
        kDisposeClosed = 2,
        kLayerMail = 4,
        kStopTransport = 8,
        kPlayTransport = 16,
        kTellDiskFull = 32
    };
    // Audio thread.
    void Request(int errands);
    // Audio thread: lets go of the take being recorded; its slot is emptied under the lock.
    // 'tell' sends the owner the cleared notice (a deleted layer was announced by its delete).
    void DiscardTake(int32_t takeSlot, bool tell);
    void TryDiscardTake();
    bool TakeReservedSlot(int32_t& slot);
    // Worker (or the caller without a worker): the messages 1143 and 2312, and the transport's
    // mode changes that the audio thread asked for.
    void HandleLayerMessage(const DMessage& message);
    void SwitchTransport(int errands);

    // What a take's slot is to hold, kept by the audio thread while the slot lock is held
    // elsewhere.
    struct TakeFill {
        DBufferedFileStream* stream = nullptr;
        int64_t startOffset = 0;
        int64_t playPosition = 0;
        int64_t length = 0;
        int32_t number = 0;
        // Written by the audio thread only; read by the choosers of a free slot.
        std::atomic<bool> pending{false};
    };
    // Under the slot lock.
    void FillTakeSlot(int32_t index, const TakeFill& fill);
    void ApplyTakeFills();
    // Audio thread: fills the waiting slots if the lock can be had (taken, off the audio thread).
    void TryApplyTakeFills();
    bool FillPending(int32_t index) const {
        return index >= 0 && index < SlotCount() && mTakeFills[size_t(index)].pending.load();
    }
    // The take's length, into its slot or into its waiting fill.
    void SetTakeLength(int32_t index, int64_t length);

    // The loop's position after n more frames.
    void AdvancePosition(int64_t n);
    void UpdateLoopLength();
    bool BeginTake();
    void EndTake();
    // Audio thread: when the take's file took no more (a full disk), the take is cut to the
    // frames that reached the file and the user is to be told; true then.
    bool CutTakeAtTheFileEnd();
    // Worker: tells the user the disk is full, with the program's low-disk-space text.
    void TellDiskFull();
    void WriteFrames(int64_t frames, const TDSP::TBuffer& left, const TDSP::TBuffer& right);
    void PlayLayers(int64_t frames);
    // Plays n frames of the slot into L and R from its play position, which it moves on.
    void RenderSlot(LayerSlot& slot, int64_t n, float* L, float* R, const float* ramp);
    void SilencePorts();
    void SilenceSlot(LayerSlot& slot);
    void CueSlot(LayerSlot& slot, bool async, int64_t position);
    void EmptySlot(LayerSlot& slot);
    void StopTransport();
    int64_t BytesPerFrame(const LayerSlot& slot) const { return slot.FrameSize(); }

    DLooper* mWorker;
    DString mBaseFolder;
    DString mLayerFolder;
    DRiffRecorderOwner* mOwner = nullptr;
    int64_t mLoopLength = 88200;
    int64_t mRecordPosition = 0;
    std::atomic<int64_t> mPosition{0};
    // Frames the layers did not play in periods that found the slot lock held (audio thread).
    int64_t mOwedFrames = 0;
    // Taken by the audio thread as a take begins; saved and restored under the slot lock.
    std::atomic<int32_t> mTakeCounter{1};
    // Read by the riff and the views on their threads.
    std::atomic<bool> mPlaying{false};
    std::atomic<bool> mRecording{false};
    bool mLooping = true;
    // Set from the riff's looper and from the audio thread as recording starts.
    std::atomic<bool> mOneShot{false};
    bool mPortsSilent = false;
    bool mClosedPending = false;
    bool mTracking = false;
    int64_t mPreRoll = 0;
    int32_t mInputLatency = 0;
    int32_t mOutputLatency = 0;
    int32_t mMaxBuffer = 0;
    LayerSlot mRecordSlot;
    std::vector<std::unique_ptr<LayerSlot>> mSlots;
    mutable DLock mSlotLock{"slots"};
    std::atomic<bool> mReserved{false};
    // Ids from the server, pushed by the bridge and by the discard of a take, taken by new takes.
    DHandoffRing<int64_t> mReservedIds{64};
    std::atomic<size_t> mPendingIds{0};
    std::atomic<bool> mWaiting{false};
    // Whether the semaphore's one count is taken, so that it is given back exactly once.
    std::atomic<bool> mReservationHeld{false};
    std::unique_ptr<DSemaphore> mReservation;
    // Set by the audio thread; read by the savers under the slot lock.
    std::atomic<int32_t> mTakeSlot{-1};
    std::unique_ptr<TakeFill[]> mTakeFills;
    // Fills waiting; the audio thread's.
    int32_t mWaitingFills = 0;
    // A discarded take whose slot waits for the slot lock; read by the savers under that lock.
    std::atomic<int32_t> mDiscardSlot{-1};
    // The discarded take's slot is emptied without the owner's cleared notice.
    std::atomic<bool> mDiscardTold{false};
    // A delete of the take being recorded, for the audio thread to carry out.
    std::atomic<int32_t> mDeleteTake{-1};
    DBufferedFileStream* mDiscardStream = nullptr;
    TDSP::TBuffer* mZeroBuffer = nullptr;
    std::unique_ptr<TDSP::TBuffer> mScratch;
    DAudioPort mInputLeft{"riffrecorderinputLeft", DPort::kImport};
    DAudioPort mInputRight{"riffrecorderinputRight", DPort::kImport};
    int32_t mFormatKind;
    int32_t mChannels;
    std::shared_ptr<Errands> mErrands;
};

}  // namespace quillfen
