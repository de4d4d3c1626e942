#include "audio/riffs/DRiffRecorderBay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "audio/graph/DAudioFileDriverBay.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DTransportNode.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffRecorderOwner.h"
#include "core/DBufferedFileStream.h"
#include "core/DException.h"
#include "core/DLockGuard.h"
#include "core/DLog.h"
#include "core/DLooper.h"
#include "core/DPath.h"
#include "core/DSemaphore.h"
#include "core/DThread.h"
#include "core/DTime.h"
#include "dsp/TBuffer.h"
#include "platform/Clock.h"

namespace quillfen {

namespace {

constexpr int64_t kReservationWait = 1000000;
constexpr int kTakeFileTries = 100;

std::once_flag gRampOnce;
TDSP::TBuffer* gRamp = nullptr;

void MakeRamp() {
    gRamp = new TDSP::TBuffer(DRiffRecorderBay::kRampLength, 44100.0f, "Ramp Shape");
    for (int i = 0; i < DRiffRecorderBay::kRampLength; ++i)
        gRamp->Data()[i] = float((1.0 - std::cos(i * M_PI / DRiffRecorderBay::kRampLength)) / 2.0);
}

DString SlotName(int32_t index) { return "layer" + DString(long(index)); }

size_t PowerOfTwoAtLeast(size_t n) {
    size_t p = 4;
    while (p < n) p *= 2;
    return p;
}

}  // namespace

// What the recorder leaves to the worker looper, so that the audio thread never makes, closes or
// opens a file: the take files made ahead of time, the streams of discarded takes, and the layer
// messages (1143, 2312). The audio thread meets it only through lock-free rings and one job
// message made at construction, queued at most once at a time. The job holds the errands weakly:
// errands that outlive the recorder (a job running while it goes) end on the worker, disposing of
// what they still hold.
struct DRiffRecorderBay::Errands {
    class Job : public DMessageFunctor {
    public:
        explicit Job(std::weak_ptr<Errands> errands) : mErrands(std::move(errands)) {}
        void Invoke() override {
            if (auto errands = mErrands.lock()) errands->Run();
        }

    private:
        std::weak_ptr<Errands> mErrands;
    };

    Errands(DRiffRecorderBay* owner, size_t takeCount)
        : recorder(owner),
          worker(owner->mWorker),
          layerFolder(owner->mLayerFolder),
          formatKind(owner->mFormatKind),
          channels(owner->mChannels),
          target(takeCount),
          ready(PowerOfTwoAtLeast(takeCount + 1)),
          closed(PowerOfTwoAtLeast(4 * takeCount + 4)),
          mail(64) {}

    ~Errands() {
        DBufferedFileStream* stream = nullptr;
        while (ready.Pop(stream)) DisposeLayerStream(stream, worker, true);
        DisposeClosed();
    }

    // Any thread, the audio thread included.
    void Request(int errands) {
        wanted.fetch_or(errands);
        if (!worker) {
            Run();
            return;
        }
        if (!queued.exchange(true)) worker->Post(worker, job);
    }
    DBufferedFileStream* TakeReady() {
        DBufferedFileStream* stream = nullptr;
        if (!ready.Pop(stream)) return nullptr;
        readyCount.fetch_sub(1);
        return stream;
    }
    void Close(DBufferedFileStream* stream) {
        if (closed.Push(stream)) {
            closedCount.fetch_add(1);
        } else {
            stream->Discard();  // no room to wait: the file goes at once
        }
    }
    bool Forward(DMessagePtr& message) { return mail.Push(message); }

    // Off the audio thread.
    void Run() {
        queued.store(false);
        const int errands = wanted.exchange(0);
        if (errands & kLayerMail) HandleMail();
        if (errands & (kStopTransport | kPlayTransport)) {
            std::lock_guard<std::mutex> guard(recorderLock);
            if (recorder) recorder->SwitchTransport(errands);
        }
        if (errands & kDisposeClosed) DisposeClosed();
        // A cut take and the take files that cannot be made are one full disk, told once until
        // a take file finds room again.
        if ((errands & kTellDiskFull) && !diskFullTold.exchange(true)) {
            std::lock_guard<std::mutex> guard(recorderLock);
            if (recorder) recorder->TellDiskFull();
        }
        if (errands & kFillTakes) Fill(target);
        if (missedTakes.exchange(0) > 0)
            Log("DRiffRecorderBay::BeginTake no take file could be made in %s\n",
                layerFolder.CStr());
        if (const uint64_t lost = lostMail.exchange(0))
            Log("DRiffRecorderBay: %llu layer messages lost\n", (unsigned long long)lost);
    }
    // Makes take files until 'count' wait (at most the target).
    void Fill(size_t count) {
        count = std::min(count, target);
        std::lock_guard<std::mutex> guard(fillLock);
        // A take file on a disk without room for its first block would stay empty: none is made,
        // the ones waiting go (each would be an empty file left in the song), and the user hears
        // of the disk. A take then finds no file and the recording stops, as it does when the
        // folder takes no file at all.
        if (DiskFull()) {
            DBufferedFileStream* stream = nullptr;
            while (ready.Pop(stream)) {
                readyCount.fetch_sub(1);
                DisposeLayerStream(stream, worker, true);
            }
            if (!diskFullTold.exchange(true)) {
                std::lock_guard<std::mutex> recorderGuard(recorderLock);
                if (recorder) recorder->TellDiskFull();
            }
            return;
        }
        diskFullTold.store(false);
        if (readyCount.load() >= count) return;
        const DString stamp =
            layerFolder + DateStamp() + "_" + DString(long(MicrosecondClock())) + "_";
        int i = 0;
        while (readyCount.load() < count) {
            std::unique_ptr<DBufferedFileStream> stream;
            for (int tries = 0; !stream && tries < kTakeFileTries; ++tries, ++i) {
                DLayerLayout layout;
                try {
                    stream = CreateLayerStream(stamp + DString(long(i)), formatKind, channels,
                                               worker, layout);
                } catch (const DException&) {}
            }
            // A folder that takes no file at all must not hang the caller.
            if (!stream) {
                Log("DRiffRecorderBay::PrepareTakeStreams cannot create take files in %s\n",
                    layerFolder.CStr());
                return;
            }
            DBufferedFileStream* made = stream.release();
            if (!ready.Push(made)) {
                DisposeLayerStream(made, worker, true);
                return;
            }
            readyCount.fetch_add(1);
        }
    }
    bool DiskFull() const {
        try {
            return DPath::FreeDiskSpace(layerFolder) < TakeFileMinimumBytes();
        } catch (const DException&) {
            return false;  // a disk that cannot be asked is tried
        }
    }
    // A discarded take's file is deleted when a bridge exists and the file is not one of its
    // transfers, and when nothing of the take reached it.
    void DisposeClosed() {
        DRiffBridge* bridge = TheRiffBridge();
        const DString base = bridge ? bridge->BasePath() : DString();
        DBufferedFileStream* stream = nullptr;
        while (closed.Pop(stream)) {
            closedCount.fetch_sub(1);
            const bool transfer =
                bridge && !base.empty() && stream->Name().compare(0, base.size(), base) == 0;
            const bool deleteFile = bridge && !transfer;
            if (transfer)
                DisposeLayerStream(stream, worker, false);
            else
                DisposeTakeStream(stream, worker, deleteFile);
            stream = nullptr;
        }
    }
    void HandleMail() {
        std::lock_guard<std::mutex> guard(recorderLock);
        DMessagePtr message;
        while (mail.Pop(message)) {
            if (recorder && message) recorder->HandleLayerMessage(*message);
            message.reset();
        }
    }
    // The recorder is going: mail handled from now on finds no recorder.
    void Detach() {
        std::lock_guard<std::mutex> guard(recorderLock);
        recorder = nullptr;
    }

    std::mutex recorderLock;
    DRiffRecorderBay* recorder;
    DLooper* const worker;
    const DString layerFolder;
    const int32_t formatKind;
    const int32_t channels;
    const size_t target;
    DHandoffRing<DBufferedFileStream*> ready;
    DHandoffRing<DBufferedFileStream*> closed;
    DHandoffRing<DMessagePtr> mail;
    std::atomic<size_t> readyCount{0};
    std::atomic<size_t> closedCount{0};
    std::atomic<int> wanted{0};
    std::atomic<bool> queued{false};
    std::atomic<uint64_t> missedTakes{0};
    std::atomic<uint64_t> lostMail{0};
    std::atomic<bool> diskFullTold{false};
    // Fill runs on the worker and, during set-up, on the owner's thread.
    std::mutex fillLock;
    DMessagePtr job;
};

DString DateStamp() {
    const platform::SystemTime now = platform::LocalTime();
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", now.year % 10000, now.month % 100,
                  now.day % 100);
    return text;
}

const TDSP::TBuffer* DRiffRecorderBay::RampShape() {
    std::call_once(gRampOnce, MakeRamp);
    return gRamp;
}

DRiffRecorderBay::LayerSlot::LayerSlot(const DString& name)
    : left(name, DPort::kExport), right(name + "R", DPort::kExport) {}

DRiffRecorderBay::DRiffRecorderBay(const DString& name, DLooper* worker, const DString& baseFolder,
                                   const DString& layerFolder, int32_t formatKind, int32_t channels,
                                   int32_t slotCount)
    : DBay(name, "DRiffRecorderBay"),
      mWorker(worker),
      mBaseFolder(baseFolder),
      mLayerFolder(layerFolder),
      mRecordSlot("recordlayer"),
      mFormatKind(formatKind),
      mChannels(channels) {
    const DString extension = LayerExtensionFor(formatKind, channels);
    if (extension.empty())
        DTHROW("DRiffRecorderBay: unknown format kind " + DString(long(formatKind)));
    DLayerLayout layout;
    LayerLayoutFor(extension.substr(1), layout);
    mRecordSlot.stereo = layout.stereo;
    mRecordSlot.isFloat = layout.isFloat;
    mReservation = std::make_unique<DSemaphore>("Reservation", 1);
    AddPort(&mInputLeft);
    AddPort(&mInputRight);
    for (int32_t i = 0; i < slotCount; ++i) {
        auto slot = std::make_unique<LayerSlot>(SlotName(i));
        AddPort(&slot->left);
        AddPort(&slot->right);
        mSlots.push_back(std::move(slot));
    }
    mTakeFills = std::make_unique<TakeFill[]>(size_t(std::max(slotCount, 1)));
    mErrands = std::make_shared<Errands>(this, size_t(std::max(slotCount, 1)));
    mErrands->job = DMessage::Make(kRunFunctionMessage);
    mErrands->job->AddFunctor("runfunction", std::make_shared<Errands::Job>(mErrands));
}

DRiffRecorderBay::~DRiffRecorderBay() {
    // The bridge may be inside WaitForReservation; give it up to half a second to leave.
    for (int i = 0; i < 500 && mWaiting.load(); ++i) DThread::Sleep(1);
    mErrands->Detach();
    {
        DLockGuard guard(&mSlotLock);
        ApplyTakeFills();
    }
    if (mReservation) mReservation->Release();
    mReservation.reset();
    if (DTransportNode* transport = Transport(); transport && Observes(this, transport))
        transport->RemoveTarget(this);
    // Layer files stay on disk: only the streams go. A discarded take whose slot the audio thread
    // could not empty yet still holds its stream: that stream goes once, with the discard.
    for (auto& slot : mSlots) {
        if (slot->stream && slot->stream != mDiscardStream)
            DisposeLayerStream(slot->stream, mWorker, false);
        if (slot->stream == mRecordSlot.stream) mRecordSlot.stream = nullptr;
        slot->stream = nullptr;
    }
    if (mRecordSlot.stream) DisposeLayerStream(mRecordSlot.stream, mWorker, false);
    mRecordSlot.stream = nullptr;
    if (mDiscardStream) mErrands->Close(mDiscardStream);
    mDiscardStream = nullptr;
    DiscardUnusedStreams();
    DisposeClosedStreams();
    mErrands.reset();
    for (auto& slot : mSlots) {
        RemovePort(&slot->left);
        RemovePort(&slot->right);
        slot->left.DisconnectAll();
        slot->right.DisconnectAll();
    }
    RemovePort(&mInputLeft);
    RemovePort(&mInputRight);
    mInputLeft.DisconnectAll();
    mInputRight.DisconnectAll();
}

void DRiffRecorderBay::WatchTransport(DTransportNode* transport) { Attach(this, transport); }

DRiffRecorderBay::LayerSlot* DRiffRecorderBay::Slot(int32_t index) const {
    return index >= 0 && index < SlotCount() ? mSlots[size_t(index)].get() : nullptr;
}

// ---- Transport -----------------------------------------------------------------------------

void DRiffRecorderBay::UpdateLoopLength() {
    if (DTransportNode* transport = Transport()) mLoopLength = transport->LengthInSamples();
}

void DRiffRecorderBay::TransportChanged() { UpdateLoopLength(); }

void DRiffRecorderBay::SourceRemoved(DNode* source) {
    if (source && source == static_cast<DNode*>(Transport())) SetTransport(nullptr);
}

void DRiffRecorderBay::Notify(DMessagePtr message) {
    if (message) HandleTransportMessage(*message);
}

// The transport's mode changes send notices that build messages: the audio thread leaves them to
// the worker, having already set its own flags.
void DRiffRecorderBay::StopTransport() { Request(kStopTransport); }

void DRiffRecorderBay::SwitchTransport(int errands) {
    DTransportNode* transport = Transport();
    if (!transport) return;
    if ((errands & kPlayTransport) && transport->IsRecording()) transport->Play();
    if (errands & kStopTransport) transport->Stop();
}

void DRiffRecorderBay::Stopped() {
    if (mRecording) {
        mRecording = false;
        EndTake();
        Request(kFillTakes);
        mClosedPending = true;
    }
    mPlaying = false;
    SilencePorts();
}

void DRiffRecorderBay::Playing() {
    if (mRecording) {
        mRecording = false;
        EndTake();
        mRecordPosition = 0;
    }
    // A riff that plays may record next: every slot gets its take file.
    Request(kFillTakes);
    mPlaying = true;
}

void DRiffRecorderBay::Recording() {
    if (mRecording) return;
    mPlaying = false;
    mPreRoll = int64_t(mInputLatency) + mOutputLatency;
    if (mPosition < 0) {
        mPreRoll += -mPosition;
    } else {
        mRecordPosition = mPosition;
    }
    mRecording = true;
    mRecording = BeginTake();
}

void DRiffRecorderBay::LoopModeChanged(bool on) {
    for (auto& slot : mSlots) {
        if (slot->stream) slot->stream->SetEnabled(on);
    }
    if (mRecordSlot.stream) mRecordSlot.stream->SetEnabled(on);
    for (int32_t i = 0; mWaitingFills > 0 && i < SlotCount(); ++i) {
        const TakeFill& fill = mTakeFills[size_t(i)];
        if (fill.pending.load() && fill.stream) fill.stream->SetEnabled(on);
    }
    mLooping = on;
}

// ---- Set-up --------------------------------------------------------------------------------

void DRiffRecorderBay::Prepare(DMessage& setup) {
    int32_t value = 0;
    if (setup.FindInt("inputlatency", value)) mInputLatency = value;
    if (setup.FindInt("outputlatency", value)) mOutputLatency = value;
    if (setup.FindInt("maxbuf", value)) mMaxBuffer = std::max(value, 0);
    float rate = 44100.0f;
    setup.FindFloat("samplerate", rate);
    mRecording = mPlaying = false;
    mRecordPosition = mPosition = 0;
    mZeroBuffer = LooperBay() ? LooperBay()->ZeroBuffer() : nullptr;
    mScratch = TDSP::CreateTBuffer(uint32_t(2 * std::max(mMaxBuffer, 1)), rate, "recorder scratch");
    for (auto& slot : mSlots) {
        slot->left.SetBuffer(mZeroBuffer);
        slot->right.SetBuffer(mZeroBuffer);
        slot->left.SetFrameCount(0);
        slot->right.SetFrameCount(0);
        slot->leftBuffer =
            TDSP::CreateTBuffer(uint32_t(std::max(mMaxBuffer, 1)), rate, slot->left.Name());
        slot->rightBuffer =
            TDSP::CreateTBuffer(uint32_t(std::max(mMaxBuffer, 1)), rate, slot->right.Name());
    }
    mPortsSilent = true;
    // A few take files only: a song prepares every riff's recorder, and a file and a filled write
    // ring for each slot of each riff cost as much time and memory as the song's own audio. The
    // worker makes the rest once the riff plays or records.
    mErrands->Fill(kTakesPreparedAhead);
    RampShape();
}

// The worker stops the transport itself when a take must end, and with no graph running the
// transport tells this recorder at once, on the worker: its ports fall silent there. A riff that
// leaves a stopped graph lets its buffers go on another thread meanwhile, so the release waits for
// the worker's stop (never on the audio thread, where the worker's stop is only queued).
void DRiffRecorderBay::ReleaseBuffers() {
    std::unique_lock<std::mutex> worker;
    if (mErrands && !DLooper::IsRealtimeThread())
        worker = std::unique_lock<std::mutex>(mErrands->recorderLock);
    for (auto& slot : mSlots) {
        slot->left.SetBuffer(nullptr);
        slot->right.SetBuffer(nullptr);
        slot->left.SetFrameCount(0);
        slot->right.SetFrameCount(0);
        slot->leftBuffer.reset();
        slot->rightBuffer.reset();
    }
    mPortsSilent = false;
    mScratch.reset();
    mZeroBuffer = nullptr;
}

void DRiffRecorderBay::PropagateFrameCount() {
    if (mSlots.empty() || !mSlots[0]->left.HasRequestedFrames()) return;
    const int frames = mSlots[0]->left.RequestedFrames();
    for (DAudioPort* input : {&mInputLeft, &mInputRight}) {
        if (input->IsConnected() && input->Peer() && input->Peer()->Kind() == DPort::kAudio)
            static_cast<DAudioPort*>(input->Peer())->RequestFrames(frames);
    }
}

// ---- Audio thread --------------------------------------------------------------------------

void DRiffRecorderBay::Process() {
    if (mSlots.empty() || !mSlots[0]->left.HasRequestedFrames() || !mScratch) return;
    const int64_t n = std::min<int64_t>(mSlots[0]->left.RequestedFrames(), mMaxBuffer);
    const int inputFrames = std::min(mInputLeft.InputFrameCount(), mMaxBuffer);
    const TDSP::TBuffer* left = mInputLeft.InputBuffer();
    const TDSP::TBuffer* right = mInputRight.InputBuffer();
    if (mDiscardSlot.load() >= 0) TryDiscardTake();
    if (mDeleteTake.load(std::memory_order_relaxed) >= 0) {
        const int32_t k = mDeleteTake.exchange(-1);
        // The recording goes on: a new take begins where the loop is, as a take begun mid-loop.
        if (k >= 0 && k == mTakeSlot.load()) {
            DiscardTake(k, false);
            if (mRecording && !BeginTake()) {
                mRecording = false;
                StopTransport();
            }
        }
    }
    if (mWaitingFills > 0) TryApplyTakeFills();
    if (mRecording && left && right && inputFrames > 0) WriteFrames(inputFrames, *left, *right);
    if ((mRecording || mPlaying) && mPosition < mLoopLength && n > 0) {
        PlayLayers(n);
        mPortsSilent = false;
        return;
    }
    if (!mPortsSilent) {
        SilencePorts();
        mPortsSilent = true;
    } else if (mClosedPending) {
        Request(kDisposeClosed);
        mClosedPending = false;
    }
}

void DRiffRecorderBay::SilenceSlot(LayerSlot& slot) {
    slot.left.SetBuffer(mZeroBuffer);
    slot.right.SetBuffer(mZeroBuffer);
    slot.left.SetFrameCount(0);
    slot.right.SetFrameCount(0);
}

void DRiffRecorderBay::SilencePorts() {
    for (auto& slot : mSlots) SilenceSlot(*slot);
}

void DRiffRecorderBay::WriteFrames(int64_t frames, const TDSP::TBuffer& left,
                                   const TDSP::TBuffer& right) {
    int64_t offset = 0;
    if (mPreRoll > 0) {
        if (mPreRoll >= frames) {
            mPreRoll -= frames;
            return;
        }
        offset = mPreRoll;
        frames -= mPreRoll;
        mPreRoll = 0;
    }
    // A full disk ends the recording: the take keeps what reached its file.
    if (mRecording && mRecordSlot.stream && mRecordSlot.stream->FileFull()) {
        EndTake();
        mRecording = false;
        StopTransport();
        // The take files made ahead would stay empty on this disk: the worker sees to them.
        Request(kFillTakes);
        return;
    }
    while (frames > 0 && mRecording && mRecordSlot.stream && mLoopLength > 0) {
        const int64_t d = std::min(mLoopLength - mRecordPosition, frames);
        if (d > 0) {
            DStream& stream = *mRecordSlot.stream;
            const float* l = left.Data() + offset;
            const float* r = right.Data() + offset;
            if (mRecordSlot.isFloat && mRecordSlot.stereo) {
                WriteStereoFloat(stream, l, r, d, *mScratch);
            } else if (mRecordSlot.isFloat) {
                stream.Write(l, d * 4);
            } else {
                WriteStereoInt16(stream, l, r, d, *mScratch);
            }
            mRecordPosition += d;
            mRecordSlot.length += d;
            SetTakeLength(mTakeSlot.load(), mRecordSlot.length);
        }
        if (mRecordPosition >= mLoopLength) {
            EndTake();
            if (!mRecording) break;  // one-shot: the transport went on to play
            DTransportNode* transport = Transport();
            if (transport && transport->IsLooping()) {
                if (!BeginTake()) {
                    mRecording = false;
                    StopTransport();
                }
            } else {
                mRecording = false;
                StopTransport();
            }
        }
        offset += std::max<int64_t>(d, 0);
        frames -= std::max<int64_t>(d, 0);
    }
}

void DRiffRecorderBay::PlayLayers(int64_t n) {
    const float* ramp = RampShape()->Data();
    // A slot edit off the audio thread holds the lock for a moment: this period is then silent
    // rather than late.
    std::unique_lock<DLock> guard(mSlotLock, std::try_to_lock);
    if (!guard.owns_lock() || mLoopLength <= 0) {
        SilencePorts();
        // The loop's position wraps at its end as in any period: left past it, the recorder
        // would never play again.
        AdvancePosition(n);
        // The layers skip what they did not play once they may: left where they were, they would
        // sound a period late against the metronome and the drums after every such period.
        if (mLoopLength > 0) mOwedFrames = std::min(mOwedFrames + n, mLoopLength);
        return;
    }
    const int64_t owed = std::exchange(mOwedFrames, 0);
    for (auto& slotPointer : mSlots) {
        LayerSlot& slot = *slotPointer;
        if (!slot.stream || !slot.leftBuffer) continue;
        // A take whose last bytes found the disk full after it ended is as long as its file.
        if (const int64_t kept = slot.stream->KeptBytes(); kept >= 0 && &slot != Slot(mTakeSlot)) {
            const int64_t frames = kept / slot.FrameSize();
            if (slot.length > frames) {
                slot.length = frames;
                Request(kTellDiskFull);
            }
        }
        float* L = slot.leftBuffer->Data();
        float* R = slot.rightBuffer->Data();
        // A cue placed the layer where the loop is now; without one it reads past the frames
        // the silenced periods did not play, a period's worth at a time through its own buffers.
        if (slot.cuePending.exchange(false, std::memory_order_acquire)) {
            slot.playPosition = slot.cueTo.load(std::memory_order_relaxed);
        } else {
            for (int64_t skipped = 0; skipped < owed; skipped += n)
                RenderSlot(slot, std::min(n, owed - skipped), L, R, ramp);
        }
        RenderSlot(slot, n, L, R, ramp);
        slot.left.SetBuffer(slot.leftBuffer.get());
        slot.right.SetBuffer(slot.rightBuffer.get());
        slot.left.SetFrameCount(int(n));
        slot.right.SetFrameCount(int(n));
    }
    for (auto& slotPointer : mSlots) {
        LayerSlot& slot = *slotPointer;
        if (slot.stream) continue;
        // The ports are the audio thread's while the graph runs: a slot emptied meanwhile falls
        // silent here rather than by the thread that emptied it.
        if (!slot.source) {
            SilenceSlot(slot);
            continue;
        }
        slot.left.SetBuffer(slot.source->leftBuffer.get());
        slot.right.SetBuffer(slot.source->rightBuffer.get());
        slot.left.SetFrameCount(int(n));
        slot.right.SetFrameCount(int(n));
    }
    AdvancePosition(n);
}

void DRiffRecorderBay::RenderSlot(LayerSlot& slot, int64_t n, float* L, float* R,
                                  const float* ramp) {
    const int64_t start = slot.startOffset;
    const int64_t end = start + slot.length;
    const DLayerLayout layout = slot.Layout();
    int64_t p = slot.playPosition;
    int64_t filled = 0;
    while (filled < n) {
        const int64_t rest = n - filled;
        int64_t k;
        if (p < 0) {
            k = std::min(-p, rest);
            std::fill(L + filled, L + filled + k, 0.0f);
            std::fill(R + filled, R + filled + k, 0.0f);
        } else if (p < start) {
            k = std::min(start - p, rest);
            std::fill(L + filled, L + filled + k, 0.0f);
            std::fill(R + filled, R + filled + k, 0.0f);
        } else if (p < end) {
            k = std::min(end - p, rest);
            int64_t got =
                ReadLayerFrames(*slot.stream, layout, L + filled, R + filled, k, *mScratch);
            got = std::clamp<int64_t>(got, 0, k);
            std::fill(L + filled + got, L + filled + k, 0.0f);
            std::fill(R + filled + got, R + filled + k, 0.0f);
            // The take's first and last frames fade in and out; only those are touched
            // (a take shorter than two ramps has both on some frames, the fade-in first).
            const int64_t fadeIn = std::min<int64_t>(got, kRampLength - (p - start));
            for (int64_t i = 0; i < fadeIn; ++i) {
                const int64_t j = p - start + i;
                L[filled + i] *= ramp[j];
                R[filled + i] *= ramp[j];
            }
            for (int64_t i = std::max<int64_t>(0, end - kRampLength - p); i < got; ++i) {
                const int64_t e = end - 1 - p - i;
                L[filled + i] *= ramp[e];
                R[filled + i] *= ramp[e];
            }
        } else if (p < mLoopLength) {
            k = std::min(mLoopLength - p, rest);
            std::fill(L + filled, L + filled + k, 0.0f);
            std::fill(R + filled, R + filled + k, 0.0f);
        } else {
            p -= mLoopLength;
            if (!mLooping) {
                std::fill(L + filled, L + n, 0.0f);
                std::fill(R + filled, R + n, 0.0f);
                break;
            }
            continue;
        }
        p += k;
        filled += k;
    }
    slot.playPosition = p;
}

void DRiffRecorderBay::AdvancePosition(int64_t n) {
    int64_t position = mPosition.load() + n;
    if (mLooping && mLoopLength > 0 && position >= mLoopLength) position %= mLoopLength;
    mPosition.store(position);
}

bool DRiffRecorderBay::BeginTake() {
    if (!mRecording) return false;
    int32_t k = 0;
    if (!FindFreeLayer(k, false)) return false;
    LayerSlot* slot = Slot(k);
    if (!slot) {
        StopTransport();
        return false;
    }
    DBufferedFileStream* stream = mErrands->TakeReady();
    if (!stream) {
        // The worker logs it and makes more for the next take.
        mErrands->missedTakes.fetch_add(1);
        Request(kFillTakes);
        StopTransport();
        return false;
    }
    Request(kFillTakes);
    mTakeSlot = k;
    const int32_t number = mTakeCounter.fetch_add(1);
    // Takes are numbered "take001" on; a title that short never leaves the string's own storage.
    char title[16];
    std::snprintf(title, sizeof title, "take%03ld", long(number));
    TakeFill& fill = mTakeFills[size_t(k)];
    fill.stream = stream;
    fill.startOffset = mRecordPosition > 0 ? mRecordPosition : 0;
    fill.playPosition = mPosition.load() - mLoopLength;
    fill.length = 0;
    fill.number = number;
    {
        // A riff file's save reads the slots under the lock. A record start from the transport's
        // notice waits for it; the audio thread, starting the next pass of a loop, only tries it
        // and otherwise leaves the slot to the first period that gets it.
        std::unique_lock<DLock> guard(mSlotLock, std::defer_lock);
        if (DLooper::IsRealtimeThread()) {
            guard.try_lock();
        } else {
            guard.lock();
        }
        mRecordSlot.stream = stream;
        mRecordSlot.stream->SetEnabled(mLooping);
        mRecordSlot.length = 0;
        if (guard.owns_lock()) {
            FillTakeSlot(k, fill);
        } else {
            fill.pending.store(true);
            ++mWaitingFills;
        }
    }
    if (mOwner) mOwner->LayerCreated(k, DString(title), -1, DString());
    return true;
}

void DRiffRecorderBay::FillTakeSlot(int32_t index, const TakeFill& fill) {
    LayerSlot& slot = *mSlots[size_t(index)];
    char title[16];
    std::snprintf(title, sizeof title, "take%03ld", long(fill.number));
    slot.title.assign(title);
    // A file opened into the slot by its id meanwhile stays, as it would had the take filled the
    // slot first.
    if (!slot.stream) {
        slot.stream = fill.stream;
        slot.stereo = mRecordSlot.stereo;
        slot.isFloat = mRecordSlot.isFloat;
        slot.length = fill.length;
        slot.startOffset = fill.startOffset;
        slot.playPosition = fill.playPosition;
    }
}

void DRiffRecorderBay::ApplyTakeFills() {
    for (int32_t i = 0; mWaitingFills > 0 && i < SlotCount(); ++i) {
        TakeFill& fill = mTakeFills[size_t(i)];
        if (!fill.pending.load()) continue;
        FillTakeSlot(i, fill);
        fill.pending.store(false);
        --mWaitingFills;
    }
}

void DRiffRecorderBay::TryApplyTakeFills() {
    std::unique_lock<DLock> guard(mSlotLock, std::defer_lock);
    if (DLooper::IsRealtimeThread()) {
        if (!guard.try_lock()) return;
    } else {
        guard.lock();
    }
    ApplyTakeFills();
}

void DRiffRecorderBay::SetTakeLength(int32_t index, int64_t length) {
    if (FillPending(index)) {
        mTakeFills[size_t(index)].length = length;
    } else if (LayerSlot* take = Slot(index)) {
        take->length = length;
    }
}

bool DRiffRecorderBay::CutTakeAtTheFileEnd() {
    if (!mRecordSlot.stream || !mRecordSlot.stream->FileFull()) return false;
    const int64_t bytesPerFrame = mRecordSlot.stereo && mRecordSlot.isFloat ? 8 : 4;
    const int64_t inFile = int64_t(mRecordSlot.stream->BytesInFile()) / bytesPerFrame;
    mRecordSlot.length = std::min<int64_t>(mRecordSlot.length, inFile);
    Request(kTellDiskFull);
    return true;
}

void DRiffRecorderBay::TellDiskFull() {
    Log("DRiffRecorderBay: the disk is full; the take was cut where its file ends\n");
    DNode* status = mOwner ? mOwner->StatusNode() : nullptr;
    if (!status) return;
    auto message = DMessage::Make(DAudioFileDriverBay::kShowError);
    message->AddString("title", "Running Low on Disk Space");
    message->AddString("contents",
                       "The disk used for recording is running low on space. \n Please save your "
                       "song and make more room by deleting some files.\n Lutemill should have at "
                       "least a gigabyte (1 GB) available for recording.\n");
    PostMessage(status, message);
}

void DRiffRecorderBay::EndTake() {
    const int32_t takeSlot = mTakeSlot.load();
    LayerSlot* slot = Slot(takeSlot);
    if (!slot) return;
    if (FillPending(takeSlot)) TryApplyTakeFills();
    // A take cut by a full disk is kept at what it has, if it has anything.
    const bool cut = CutTakeAtTheFileEnd();
    bool keep = cut ? mRecordSlot.length > 0 : mRecording.load();
    if (!keep) {
        DTransportNode* transport = Transport();
        const int64_t bytesPerFrame = (mRecordSlot.isFloat ? 4 : 2) * (mRecordSlot.stereo ? 2 : 1);
        keep = transport && mRecordSlot.stream &&
               transport->ToPPQ(mRecordSlot.length) / 15360 >= transport->BeatsPerBar() &&
               mRecordSlot.length >= int64_t(mRecordSlot.stream->DataSize()) / bytesPerFrame;
    }
    if (keep) {
        NodeChanged(Path());
        if (mRecordSlot.stream) mRecordSlot.stream->FinishWrite();
        mRecordSlot.stream = nullptr;
        SetTakeLength(takeSlot, mRecordSlot.length);
        if (!mLooping) {
            if (FillPending(takeSlot)) {
                TakeFill& fill = mTakeFills[size_t(takeSlot)];
                fill.playPosition = fill.length;
            } else {
                slot->playPosition = slot->length;
            }
        }
        mRecordSlot.length = 0;
        mTakeSlot = -1;
        if (mOwner) mOwner->LayerLoaded(takeSlot, -1);
    } else {
        DiscardTake(takeSlot, true);
    }
    mRecordPosition = 0;
    DTransportNode* transport = Transport();
    if (mOneShot && transport && transport->IsRecording()) {
        mRecording = false;
        mPlaying = true;
        Request(kPlayTransport);
    }
}

void DRiffRecorderBay::DiscardTake(int32_t takeSlot, bool tell) {
    // The slot of a discarded take that never got it is emptied as any other.
    if (FillPending(takeSlot)) {
        mTakeFills[size_t(takeSlot)].pending.store(false);
        --mWaitingFills;
    }
    mDiscardStream = mRecordSlot.stream;
    mRecordSlot.stream = nullptr;
    mRecordSlot.length = 0;
    mDiscardTold.store(!tell);
    // Marked as being emptied before it stops being the take: a delete from another thread sees
    // one or the other, and leaves the slot's stream to this discard either way.
    mDiscardSlot.store(takeSlot);
    mTakeSlot = -1;
    TryDiscardTake();
}

// Under the slot lock, which the audio thread only tries: a discard that finds it held waits for
// a later period, and its slot counts as free for nobody until then.
void DRiffRecorderBay::TryDiscardTake() {
    const int32_t index = mDiscardSlot.load();
    LayerSlot* slot = Slot(index);
    if (!slot) return;
    std::unique_lock<DLock> guard(mSlotLock, std::try_to_lock);
    if (!guard.owns_lock()) return;
    int64_t id = index;
    if (mReserved.load() && mReservedIds.Push(id)) mPendingIds.fetch_add(1);
    if (mOwner && !mDiscardTold.load()) mOwner->LayerCleared(index, -1);
    slot->startOffset = 0;
    slot->playPosition = 0;
    slot->stream = nullptr;
    slot->length = 0;
    slot->title = "empty";
    SilenceSlot(*slot);
    if (mDiscardStream) mErrands->Close(mDiscardStream);
    mDiscardStream = nullptr;
    mDiscardSlot.store(-1);
}

void DRiffRecorderBay::Request(int errands) { mErrands->Request(errands); }

void DRiffRecorderBay::PrepareTakeStreams() { mErrands->Fill(mErrands->target); }

size_t DRiffRecorderBay::QueuedTakeStreams() const { return mErrands->readyCount.load(); }

size_t DRiffRecorderBay::ClosedStreamCount() const { return mErrands->closedCount.load(); }

void DRiffRecorderBay::CueSlot(LayerSlot& slot, bool async, int64_t position) {
    if (async && !DLooper::IsRealtimeThread()) {
        slot.cueTo.store(position, std::memory_order_relaxed);
        slot.cuePending.store(true, std::memory_order_release);
    } else {
        slot.cuePending.store(false, std::memory_order_relaxed);
        slot.playPosition = position;
    }
    if (!slot.stream) return;
    slot.stream->Cue(async, position <= slot.startOffset
                                ? 0
                                : (position - slot.startOffset) * BytesPerFrame(slot));
}

void DRiffRecorderBay::Cue(bool async, int64_t position) {
    for (int32_t i = 0; i < SlotCount(); ++i) {
        if (i == mTakeSlot || !mSlots[size_t(i)]->stream) continue;
        CueSlot(*mSlots[size_t(i)], async, position);
    }
    mPosition.store(position);
}

// ---- Slots ---------------------------------------------------------------------------------

int32_t DRiffRecorderBay::UsedLayers(std::vector<int32_t>& out) const {
    // A riff's layers finish loading on the file looper while the graph's looper may still be
    // opening the riff's other layers.
    DLockGuard guard(&mSlotLock);
    int32_t count = 0;
    for (int32_t i = 0; i < SlotCount(); ++i) {
        if (i == mTakeSlot || i == mDiscardSlot.load() || !mSlots[size_t(i)]->IsUsed()) continue;
        out.push_back(i);
        ++count;
    }
    return count;
}

int32_t DRiffRecorderBay::UsedLayerCount() const {
    std::vector<int32_t> used;
    return UsedLayers(used);
}

bool DRiffRecorderBay::FindFreeLayer(int32_t& slot, bool mayWait) {
    if (mReserved.load()) {
        bool taken = false;
        if (mayWait) mWaiting = true;
        if (mReservation->Wait(mayWait ? kReservationWait : 0) == 0) {
            mReservationHeld.store(true);
            taken = TakeReservedSlot(slot);
            if (mReservationHeld.exchange(false)) mReservation->Release();
        }
        if (mayWait) mWaiting = false;
        if (taken) return true;
    } else {
        if (slot >= 0 && slot < SlotCount() && !mSlots[size_t(slot)]->IsUsed() &&
            !FillPending(slot))
            return true;
        for (int32_t i = 0; i < SlotCount(); ++i) {
            if (!mSlots[size_t(i)]->IsUsed() && !FillPending(i)) {
                slot = i;
                return true;
            }
        }
    }
    StopTransport();
    return false;
}

// Ids come from the server: only a free slot of this recorder is taken; other ids are dropped
// (those beyond the slots were logged when they came).
bool DRiffRecorderBay::TakeReservedSlot(int32_t& slot) {
    int64_t id = -1;
    while (mReservedIds.Pop(id)) {
        mPendingIds.fetch_sub(1);
        if (id >= 0 && id < SlotCount() && !mSlots[size_t(id)]->IsUsed() &&
            id != mDiscardSlot.load() && !FillPending(int32_t(id))) {
            slot = int32_t(id);
            return true;
        }
        id = -1;
    }
    return false;
}

void DRiffRecorderBay::DeleteLayer(int32_t index) {
    LayerSlot* slot = Slot(index);
    if (!slot) return;
    // The take being recorded is written by the audio thread without the lock: its stream is let
    // go there, between two writes, as a take too short to keep is. Freed here, the audio thread
    // could still be writing into it.
    const bool running = IsGraphRunning();
    if (running && index == mTakeSlot.load()) {
        mDeleteTake.store(index);
        return;
    }
    DLockGuard guard(&mSlotLock);
    // A take may have begun in this slot since the look above (the audio thread names its slot
    // before it gives the slot the take's stream under this lock). A take begins only in a free
    // slot, so what this delete was meant for is gone already, and the take is nobody's to delete;
    // freed here, its stream would be written and freed again by the audio thread.
    if (running && index == mTakeSlot.load()) return;
    // A discarded take's slot waiting for the lock to be emptied: its stream is the discard's.
    if (index == mDiscardSlot.load()) return;
    if (slot->stream) {
        LayerSlot* heir = nullptr;
        for (auto& other : mSlots) {
            if (other->source != slot) continue;
            if (!heir) {
                heir = other.get();
                heir->source = nullptr;
                heir->stream = slot->stream;
                heir->length = slot->length;
                heir->isFloat = slot->isFloat;
                heir->stereo = slot->stereo;
                heir->startOffset = slot->startOffset;
                heir->playPosition = slot->playPosition;
                heir->duplicateCount = slot->duplicateCount - 1;
            } else {
                other->source = heir;
            }
        }
        slot->duplicateCount = 0;
        if (!heir) {
            // With the graph running, the take was handed to the audio thread above.
            if (!running && slot->stream == mRecordSlot.stream) {
                mRecordSlot.stream = nullptr;
                if (index == mTakeSlot) mTakeSlot = -1;
            }
            slot->stream->Discard();
        }
        if (!running) SilenceSlot(*slot);
        slot->stream = nullptr;
        slot->length = 0;
        if (mRecording) Request(kFillTakes);
    }
    if (slot->source) {
        slot->source->duplicateCount--;
        slot->source = nullptr;
        if (!running) SilenceSlot(*slot);
    }
    slot->startOffset = 0;
    slot->playPosition = 0;
    slot->isFloat = false;
    slot->stereo = false;
    slot->title.clear();
}

bool DRiffRecorderBay::SlotFile(int32_t index, DString& path, int64_t& startOffset) const {
    path.clear();
    startOffset = 0;
    const LayerSlot* slot = Slot(index);
    if (!slot) return false;
    DLockGuard guard(&mSlotLock);
    startOffset = slot->startOffset;
    const LayerSlot* file = slot->stream ? slot : slot->source;
    if (file && file->stream) path = file->stream->Name();
    return !path.empty();
}

bool DRiffRecorderBay::DuplicateLayer(int32_t& index) {
    LayerSlot* source = Slot(index);
    if (!source) return false;
    int32_t target = index;
    if (!FindFreeLayer(target)) return false;
    LayerSlot* copy = Slot(target);
    if (!source->stream) source = source->source;
    if (!source || !source->stream || !copy || copy == source) return false;
    DLockGuard guard(&mSlotLock);
    source->duplicateCount++;
    copy->source = source;
    copy->title = source->title;
    copy->startOffset = source->startOffset;
    index = target;
    return true;
}

void DRiffRecorderBay::EmptySlot(LayerSlot& slot) {
    slot.startOffset = 0;
    slot.playPosition = 0;
    if (slot.stream) DisposeLayerStream(slot.stream, mWorker, false);
    slot.stream = nullptr;
    slot.length = 0;
    slot.title = "empty";
    SilenceSlot(slot);
}

bool DRiffRecorderBay::OpenLayer(int32_t index, const DString& path) {
    LayerSlot* slot = Slot(index);
    if (!slot) return false;
    try {
        DLayerLayout layout;
        std::unique_ptr<DBufferedFileStream> stream = OpenLayerStream(path, mWorker, layout);
        stream->SetEnabled(mLooping);
        const int64_t length = stream->Size64() / layout.frameSize;
        DLockGuard guard(&mSlotLock);
        // The take being recorded stays with the record slot, which closes it.
        if (slot->stream && slot->stream != mRecordSlot.stream)
            DisposeLayerStream(slot->stream, mWorker, false);
        slot->stream = stream.release();
        slot->stereo = layout.stereo;
        slot->isFloat = layout.isFloat;
        slot->length = length;
        return true;
    } catch (const DException& e) {
        if (slot->title.size() < 2) {
            Log("DException OpenLayer failed with message:%s for file:%s\n", e.Text().CStr(),
                path.CStr());
        } else {
            Log("DException OpenLayer %s failed with message:%s for file:%s\n", slot->title.CStr(),
                e.Text().CStr(), path.CStr());
        }
    } catch (...) {
        Log("DException OpenLayer failed with unhandled Exception\n");
    }
    return false;
}

// ---- Persistence ---------------------------------------------------------------------------

void DRiffRecorderBay::StoreValues(DMessage& message) const {
    DLockGuard guard(&mSlotLock);
    const DString& p = Path();
    message.AddInt64(p + ".layernameindex", mTakeCounter.load());
    for (int32_t i = 0; i < SlotCount(); ++i) {
        if (i == mDiscardSlot.load()) continue;  // a discarded take whose slot is not emptied yet
        const LayerSlot* s = mSlots[size_t(i)].get();
        if (!s->stream) s = s->source;
        if (!s || !s->stream) continue;
        const DString key = p + "." + SlotName(i);
        const DString name = s->stream->Name();
        message.AddString(key, DPath::LeafName(name));
        message.AddString(key + ".fullpath", name.size() >= mBaseFolder.size()
                                                 ? DString(name.substr(mBaseFolder.size()))
                                                 : name);
        message.AddString(key + ".title", s->title);
        message.AddInt64(key + ".startoffset", s->startOffset);
    }
}

void DRiffRecorderBay::RestoreValues(const DMessage& constMessage) {
    // The riff restores all its children from one message, and the layer bays after the recorder
    // must find their settings under the slots their layers moved to: the keys are moved here.
    DMessage& message = const_cast<DMessage&>(constMessage);
    const DString& p = Path();
    const DString riffPath = Parent() ? Parent()->Path() : DString();
    int64_t counter = 0;
    bool moved = false;
    // What the riff is told of each slot, told once the slots are let go: the riff's answers
    // take node locks that other threads hold while they ask the recorder for its slots.
    std::vector<std::pair<int32_t, bool>> told;
    {
        DLockGuard guard(&mSlotLock);
        if (message.FindInt64(p + ".layernameindex", counter)) mTakeCounter = int32_t(counter);
        for (int32_t i = 0; i < SlotCount(); ++i) {
            const DString key = p + "." + SlotName(i);
            DString leaf;
            if (!message.FindStringItem(key, leaf)) continue;
            int32_t t = i;
            if (!FindFreeLayer(t)) continue;
            LayerSlot& slot = *mSlots[size_t(t)];
            DString path;
            DString relative;
            if (message.FindStringItem(key + ".fullpath", relative) && IsSafeRelativePath(relative))
                path = mBaseFolder + relative;
            if (path.empty() || !DPath::Exists(path)) {
                const DString name = DPath::LeafName(leaf);
                path = IsSafeLeafName(name) ? mLayerFolder + name : DString();
            }
            DString title;
            if (message.FindStringItem(key + ".title", title)) slot.title = title;
            if (path.empty() || !OpenLayer(t, path)) {
                told.emplace_back(t, false);
                slot.title = DString();
                continue;
            }
            slot.stream->Cue(true, 0);
            int64_t start = 0;
            message.FindInt64(key + ".startoffset", start);
            slot.startOffset = std::max<int64_t>(start, 0);
            if (t != i) {
                message.RebaseKeys(riffPath + "." + SlotName(i),
                                   ".copy" + riffPath + "." + SlotName(t));
                moved = true;
            }
            told.emplace_back(t, true);
        }
    }
    if (mOwner)
        for (const auto& [slot, loaded] : told) {
            if (loaded)
                mOwner->LayerLoaded(slot, -1);
            else
                mOwner->ClearLayer(slot);
        }
    if (moved && mOwner) mOwner->CompactLayerOrder(message);
    message.RebaseKeys(".copy", "");
    DRiffBridge* bridge = TheRiffBridge();
    if (!(bridge && bridge->IsConnected() && bridge->IsSynchronising()) && mOwner) {
        if (DNode* status = mOwner->StatusNode()) PostMessage(status, kPopStatus);
    }
}

// ---- Messages ------------------------------------------------------------------------------

// On the audio thread while a driver runs: both layer messages open files, so they go to the
// worker as they are (the message is moved, never copied or freed here).
void DRiffRecorderBay::Handle(DMessagePtr message) {
    if (!message) return;
    switch (message->What()) {
        case kFileReceived:
        case kRecorderAddLayer:
            if (!mWorker) {
                HandleLayerMessage(*message);
            } else if (mErrands->Forward(message)) {
                Request(kLayerMail);
            } else {
                mErrands->lostMail.fetch_add(1);
            }
            return;
        default:
            DBay::Handle(std::move(message));
    }
}

void DRiffRecorderBay::HandleLayerMessage(const DMessage& message) {
    if (message.What() == kRecorderAddLayer) {
        AddLayer(message);
        return;
    }
    int64_t id = -1;
    if (!message.FindInt64("layerid", id) || id < 0 || id >= SlotCount()) return;
    DString relative;
    if (!message.FindString("fullpath", relative) || relative.empty()) return;
    if (!IsSafeRelativePath(relative)) {
        Log("DRiffRecorderBay: refused layer path %s\n", relative.CStr());
        return;
    }
    const DString path = mBaseFolder + relative;
    if (!DPath::Exists(path)) return;
    LayerSlot& slot = *mSlots[size_t(id)];
    if (OpenLayer(int32_t(id), path)) {
        DLockGuard guard(&mSlotLock);
        CueSlot(slot, false, mPosition.load());
    } else {
        if (mOwner) mOwner->ClearLayer(int32_t(id));
        DLockGuard guard(&mSlotLock);
        EmptySlot(slot);
    }
}

void DRiffRecorderBay::AddLayer(const DMessage& message) {
    int64_t id = -1;
    int32_t k = 0;
    if (message.FindInt64("layerid", id)) {
        if (id < 0 || id >= SlotCount()) return;
        k = int32_t(id);
    } else if (!FindFreeLayer(
                   k, false)) {  // the reservation is not waited for: the worker serves the streams
        return;
    }
    LayerSlot& slot = *mSlots[size_t(k)];
    DString path;
    DString fileName;
    if (message.FindString("filename", fileName) && IsSafeLeafName(fileName))
        path = mLayerFolder + fileName;
    DString fullPath;
    if (message.FindString("fullpath", fullPath) && !fullPath.empty()) {
        // Only places inside the base folder: a relative path, or one that starts with the folder.
        DString relative = fullPath;
        if (!mBaseFolder.empty() && fullPath.compare(0, mBaseFolder.size(), mBaseFolder) == 0)
            relative = fullPath.substr(mBaseFolder.size());
        if (IsSafeRelativePath(relative)) {
            fullPath = mBaseFolder + relative;
            if (fullPath.compare(0, mLayerFolder.size(), mLayerFolder) != 0 &&
                DPath::Exists(fullPath))
                path = fullPath;
        }
    }
    if (path.empty() || !DPath::IsFile(path))
        Log("DRiffRecorderBay::AddLayer Missing layer file: %s\n", path.CStr());
    int64_t start = 0;
    message.FindInt64("startoffset", start);
    const bool opened = !path.empty() && OpenLayer(k, path);
    if (opened) {
        DLockGuard guard(&mSlotLock);
        slot.startOffset = std::max<int64_t>(start, 0);
        CueSlot(slot, false, mPosition.load());
    }
    if (!opened) {
        Log("OpenLayer cancel %s:layer%d\n", Path().CStr(), int(k));
        if (mOwner) mOwner->ClearLayer(k);
        DLockGuard guard(&mSlotLock);
        EmptySlot(slot);
        return;
    }
    int64_t clientId = -1;
    message.FindInt64("clientid", clientId);
    if (!mOwner) return;
    mOwner->LayerLoaded(k, clientId);
    DString creator;
    if (!message.FindString("creator", creator)) creator = LoggedInUserName();
    mOwner->SetLayerCreator(k, creator);
    DString senderPath;
    DNode* layerBay = mOwner->LayerBay(k);
    if (layerBay && message.FindString("path", senderPath) && !senderPath.empty()) {
        DMessage settings(message);
        settings.RemoveItem(senderPath + ".number");
        settings.RebaseKeys(senderPath, layerBay->Path());
        layerBay->RestoreValues(settings);
    }
}

void DRiffRecorderBay::DisposeClosedStreams() { mErrands->DisposeClosed(); }

void DRiffRecorderBay::DiscardUnusedStreams() {
    while (DBufferedFileStream* stream = mErrands->TakeReady())
        DisposeLayerStream(stream, mWorker, true);
}

// ---- Reservation ---------------------------------------------------------------------------

void DRiffRecorderBay::SetReservationEnabled(bool on) {
    mReserved.store(on);
    if (!on && mReservationHeld.exchange(false)) mReservation->Release();
}

bool DRiffRecorderBay::WaitForReservation(int64_t timeoutMicroseconds) {
    if (!mReserved.load()) return false;
    mWaiting = true;
    const int result = mReservation->Wait(timeoutMicroseconds);
    if (result == 0) mReservationHeld.store(true);
    return result != 1;
}

void DRiffRecorderBay::ReleaseReservation() {
    if (mReservationHeld.exchange(false)) mReservation->Release();
    mWaiting = false;
}

size_t DRiffRecorderBay::PendingLayerCount() const { return mPendingIds.load(); }

void DRiffRecorderBay::AddReservedLayer(int64_t id) {
    if (id < 0 || id >= SlotCount())
        Log("DRiffRecorderBay: reserved layer id %lld is not a slot\n", (long long)id);
    if (mReservedIds.Push(id)) {
        mPendingIds.fetch_add(1);
    } else {
        Log("DRiffRecorderBay: reserved layer id %lld dropped, too many wait\n", (long long)id);
    }
}

int64_t DRiffRecorderBay::TakeReservedLayer() {
    int64_t id = -1;
    if (!mReservedIds.Pop(id)) return -1;
    mPendingIds.fetch_sub(1);
    return id;
}

}  // namespace quillfen
