#include "core/DBufferedFileStream.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "core/DException.h"
#include "core/DLockGuard.h"
#include "core/DLog.h"
#include "core/DLooper.h"
#include "core/DPath.h"
#include "core/DThread.h"
#include "core/DTime.h"
#include "platform/PlatformFiles.h"

namespace quillfen {

std::atomic<bool> DBufferedFileStream::RealTime{true};

namespace {

// Copies 'count' bytes out of a ring of 'size' bytes from 'index', wrapping at its end.
void CopyOut(const char* ring, uint64_t size, uint32_t index, char* out, uint32_t count) {
    uint32_t first = static_cast<uint32_t>(std::min<uint64_t>(count, size - index));
    std::memcpy(out, ring + index, first);
    if (count > first) std::memcpy(out + first, ring, count - first);
}

void CopyIn(char* ring, uint64_t size, uint32_t index, const char* in, uint32_t count) {
    uint32_t first = static_cast<uint32_t>(std::min<uint64_t>(count, size - index));
    std::memcpy(ring + index, in, first);
    if (count > first) std::memcpy(ring, in + first, count - first);
}

// Tries a lock without waiting; the guard releases only what it took.
class TryGuard {
public:
    explicit TryGuard(DLock& lock) : mLock(lock), mOwns(lock.TryLock()) {}
    ~TryGuard() {
        if (mOwns) mLock.Unlock();
    }
    bool Owns() const { return mOwns; }

private:
    DLock& mLock;
    bool mOwns;
};

}  // namespace

DBufferedFileStream::DBufferedFileStream(std::unique_ptr<DStream> inner, int32_t mode,
                                         const DString& name, DLooper* worker,
                                         uint32_t readRingSize, uint32_t blockSize)
    : mInner(std::move(inner)),
      mMode(mode),
      mName(name),
      mWorker(worker),
      mReadRingSize(readRingSize),
      // A stream over a file that takes no writes (a layer opened to play) has no write ring:
      // its pages, filled ahead for the audio thread, would be most of a song's memory.
      mWriteRingSize(mInner && !mInner->Supports(kWriting) ? 0 : 2ull * readRingSize),
      mBlockSize(std::min(blockSize, readRingSize)) {
    // The fill job works in whole blocks of a ring: neither may be empty. The inner stream is
    // freed with the members when this throws.
    if (readRingSize == 0 || blockSize == 0) {
        DTHROW(
            DString("DBufferedFileStream: the read ring and the block size must be above 0 for ") +
            name);
    }
    // Only the write ring is filled ahead: the audio thread writes into it. It reads nothing of
    // the read ring that the worker (or the owner's cue) has not written first, so that ring's
    // pages come in on those threads, and a song's layers cost nothing until they play.
    mReadRing = new (std::nothrow) char[mReadRingSize];
    if (mWriteRingSize > 0) mWriteRing = static_cast<char*>(platform::AllocateRing(mWriteRingSize));
    if (!mReadRing || (!mWriteRing && mWriteRingSize > 0)) {
        delete[] mReadRing;
        platform::FreeRing(mWriteRing, mWriteRingSize);
        DTHROW("DBufferedFileStream: cannot allocate the rings for " + name);
    }
    mWorkerMessage = DMessage::Make(0);
    auto finish = DMessage::Make(0, true);
    finish->SetName("writecomplete");
    finish->SetInt32(1);
    auto position = DMessage::Make(0, true);
    position->SetName("position");
    mFillJob = MakeRunFunctionMessage(this, &DBufferedFileStream::FillJob, mWorkerMessage);
    mFlushJob = MakeRunFunctionMessage(this, &DBufferedFileStream::FlushJob, mWorkerMessage);
    mFinishJob = MakeRunFunctionMessage(this, &DBufferedFileStream::FlushJob, finish);
    mPositionJob = MakeRunFunctionMessage(this, &DBufferedFileStream::PositionJob, position);
    mDiscardJob = MakeRunFunctionMessage(this, &DBufferedFileStream::DiscardJob, mWorkerMessage);
}

DBufferedFileStream::~DBufferedFileStream() {
    delete[] mReadRing;
    platform::FreeRing(mWriteRing, mWriteRingSize);
}

bool DBufferedFileStream::IsOpen() { return mInner && mInner->IsOpen(); }
bool DBufferedFileStream::Supports(int32_t capability) {
    return mInner && mInner->Supports(capability);
}
int64_t DBufferedFileStream::Size64() { return mInner ? mInner->Size64() : 0; }

uint32_t DBufferedFileStream::Available() {
    // The read count first: the fill count, read later, is never behind it.
    const uint64_t read = mReadCount.load(std::memory_order_acquire);
    return static_cast<uint32_t>(mFillCount.load(std::memory_order_acquire) - read);
}

DString DBufferedFileStream::ErrorText() const {
    switch (mError.load()) {
        case kNoError:
            return DString();
        case kCountTooLarge:
            return "DBufferedFileStream: a read or write larger than its ring in " + mName;
        case kNoData:
            return "DBufferedFileStream: no data to read in " + mName;
        case kWaitTimedOut:
            return "DBufferedFileStream: the worker made no progress for " + mName;
        case kNotWritable:
            return "DBufferedFileStream: the file takes no writes: " + mName;
        default: {
            std::lock_guard<std::mutex> guard(mErrorLock);
            return mErrorText;
        }
    }
}

void DBufferedFileStream::Fail(ErrorCode code, const DString& text) {
    if (code == kWorkerFailed) {
        // Only off the audio thread: the text is kept for the first failure.
        std::lock_guard<std::mutex> guard(mErrorLock);
        if (mError.load() == kNoError) mErrorText = text;
    }
    int expected = kNoError;
    mError.compare_exchange_strong(expected, code);
}

// ---- Requests -----------------------------------------------------------------------------

void DBufferedFileStream::Post(const DMessagePtr& job) {
    if (mWorker) {
        mWorker->Post(mWorker, job);
    } else {
        // No worker: the job runs at once on this thread.
        std::shared_ptr<DMessageFunctor> functor;
        if (job->FindFunctor("runfunction", functor) && functor) functor->Invoke();
    }
}

void DBufferedFileStream::RequestFill() {
    if (mClosing.load() || Failed()) return;
    if (mFillRequested.exchange(true)) return;  // one is already waiting
    Post(mFillJob);
}

void DBufferedFileStream::RequestFlush() {
    if (mClosing.load() || Failed()) return;
    if (mFlushRequested.exchange(true)) return;
    Post(mFlushJob);
}

void DBufferedFileStream::RequestPosition(int64_t position) {
    if (mClosing.load()) return;
    if (!mWorker) {
        Seek(position, kFromStart);
        return;
    }
    // A later request before the job runs moves the same job's target.
    mRequestedPosition.store(position);
    if (mPositionPending.exchange(true)) return;
    Post(mPositionJob);
}

void DBufferedFileStream::Discard() {
    if (mClosing.exchange(true)) return;
    Post(mDiscardJob);
}

// ---- Audio side ---------------------------------------------------------------------------

int64_t DBufferedFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || Failed()) return 0;
    if (static_cast<uint64_t>(count) > mReadRingSize) {
        Fail(kCountTooLarge);
        return 0;
    }
    const uint32_t n = static_cast<uint32_t>(count);
    // Takes n bytes out of the ring when they are there; the read lock is held. Requests are made
    // after it is released: a job run at once takes the worker lock, which is taken before it.
    auto take = [&](bool& refill) {
        if (mPositionPending.load()) return false;
        const uint64_t read = mReadCount.load(std::memory_order_relaxed);
        const uint64_t available = mFillCount.load(std::memory_order_acquire) - read;
        if (available < n) return false;
        CopyOut(mReadRing, mReadRingSize, static_cast<uint32_t>(read % mReadRingSize),
                static_cast<char*>(buffer), n);
        mReadCount.store(read + n, std::memory_order_release);
        refill = available - n <= mReadRingSize - mBlockSize;
        return true;
    };
    if (RealTime.load()) {
        bool refill = true;
        {
            // Only a seek holds the read lock: the position is moving, and this read misses.
            TryGuard guard(mReadLock);
            if (!guard.Owns() || !take(refill)) {
                mSkipped.fetch_add(n);
                refill = true;
                count = 0;
            }
        }
        if (refill) RequestFill();
        return count;
    }
    const int64_t start = MicrosecondClock();
    for (;;) {
        bool done = false, refill = false;
        {
            DLockGuard guard(&mReadLock);
            if (Failed()) return 0;
            done = take(refill);
        }
        if (done) {
            if (refill) RequestFill();
            return count;
        }
        DebugPrint("NRTmiss\n");
        // Offline the reader may touch the disk, so it fills the ring itself rather than wait
        // for the worker: the worker may be busy with a job that waits for a lock the reader's
        // caller holds (a riff's slot lock, held over its layers' reads), which would stall the
        // render until the wait limit and fail the layer. An open recording's tail still belongs
        // to the worker's flush and finish, so that case keeps waiting for them.
        if (!RecordingOpen() && !mClosing.load()) {
            Fill();
        } else {
            RequestFill();
        }
        if (MicrosecondClock() - start > kOfflineWaitLimitMs * 1000) {
            Fail(kWaitTimedOut);
            return 0;
        }
        DThread::Sleep(1);
    }
}

int64_t DBufferedFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0 || Failed()) return 0;
    if (!mWriteRing) {
        Fail(kNotWritable);
        return 0;
    }
    if (static_cast<uint64_t>(count) > mWriteRingSize) {
        Fail(kCountTooLarge);
        return 0;
    }
    const uint32_t n = static_cast<uint32_t>(count);
    // Puts n bytes into the ring when there is room and no dropped bytes wait for their silence.
    auto put = [&](bool& flush) {
        if (mDropped.load() != 0) return false;
        const uint64_t written = mWriteCount.load(std::memory_order_relaxed);
        const uint64_t pending = written - mFlushCount.load(std::memory_order_acquire);
        if (mWriteRingSize - pending < n) return false;
        CopyIn(mWriteRing, mWriteRingSize, static_cast<uint32_t>(written % mWriteRingSize),
               static_cast<const char*>(buffer), n);
        mWriteCount.store(written + n, std::memory_order_release);
        flush = pending + n >= mBlockSize;
        return true;
    };
    if (RealTime.load()) {
        bool flush = true;
        if (!put(flush)) {
            DebugPrint("BFSmissWrite\n");
            mDropped.fetch_add(n);
            flush = true;
        }
        if (flush) RequestFlush();
        return count;
    }
    const int64_t start = MicrosecondClock();
    for (;;) {
        if (Failed()) return 0;
        bool flush = false;
        if (put(flush)) {
            if (flush) RequestFlush();
            return count;
        }
        RequestFlush();
        if (MicrosecondClock() - start > kOfflineWaitLimitMs * 1000) {
            Fail(kWaitTimedOut);
            return 0;
        }
        DThread::Sleep(1);
    }
}

void DBufferedFileStream::Cue(bool async, int64_t position) {
    // Asking the file's size is a system call: from the audio thread even that is the worker's,
    // whose fill of an empty file reads nothing and fails no real-time stream.
    if (async && RealTime.load()) {
        if (position >= 0) RequestPosition(position);
        RequestFill();
        return;
    }
    if (Size64() == 0) return;
    if (position >= 0) Seek(position, kFromStart);
    FillJob(mWorkerMessage);
}

void DBufferedFileStream::FinishWrite() {
    if (mClosing.load()) return;
    Post(mFinishJob);
}

// ---- Owner side ---------------------------------------------------------------------------

int64_t DBufferedFileStream::Seek(int64_t offset, int32_t whence) {
    // The worker lock keeps the jobs out, the read lock the reads.
    DLockGuard worker(&mWorkerLock);
    DLockGuard read(&mReadLock);
    int64_t target;
    switch (whence) {
        case kFromStart:
            target = offset;
            break;
        case kFromCurrent:
            target = static_cast<int64_t>(mFilePosition) + offset;
            break;
        case kFromEnd:
            target = Size64() - offset;
            break;
        default:
            target = 0;
            break;
    }
    if (target < 0) target = 0;
    const uint64_t t = static_cast<uint64_t>(target);
    const uint64_t filled = mFillCount.load();
    const uint64_t consumed = mReadCount.load();
    const uint64_t available = filled - consumed;
    const uint64_t bufferedFrom = mFilePosition - available;
    if (available > 0 && t >= bufferedFrom && t <= mFilePosition) {
        mReadCount.store(consumed + (t - bufferedFrom));
        return offset;
    }
    try {
        mInner->Seek(target, kFromStart);
    } catch (const DException& e) {
        Fail(kWorkerFailed, e.Text());
        throw;
    }
    mFilePosition = t;
    // Both rings are emptied: what they hold belongs to the old position.
    mReadCount.store(filled);
    mFlushCount.store(mWriteCount.load());
    // Misses before the jump belong to the old position.
    mSkipped.store(0);
    return offset;
}

// ---- Worker jobs --------------------------------------------------------------------------

uint32_t DBufferedFileStream::FillRing(uint32_t offset, uint32_t count) {
    uint32_t got = 0;
    bool readSinceRewind = mFilePosition > 0;
    while (got < count) {
        int64_t n = mInner->Read(mReadRing + offset + got, count - got);
        if (n > 0) {
            got += static_cast<uint32_t>(n);
            mFilePosition += static_cast<uint64_t>(n);
            readSinceRewind = true;
            continue;
        }
        // The end of the file: playback continues from its start.
        mInner->Seek(0, kFromStart);
        mFilePosition = 0;
        if (!mLooping.load()) break;
        if (!readSinceRewind) {
            // A whole pass from the start gave nothing: the file holds no data.
            if (got == 0 && !RealTime.load()) Fail(kNoData);
            break;
        }
        readSinceRewind = false;
    }
    return got;
}

void DBufferedFileStream::FillJob(DMessagePtr) {
    mFillRequested.store(false);
    Fill();
}

// On the worker, or on an offline reader that found the ring short; the worker lock serialises
// the two.
void DBufferedFileStream::Fill() {
    if (mWritten.load() != 0 || Failed()) return;  // a recording is still open
    DLockGuard worker(&mWorkerLock);
    try {
        if (uint32_t skip = mSkipped.exchange(0)) {
            mFilePosition += skip;
            int64_t size = mInner->Size64();
            if (size > 0) mFilePosition %= static_cast<uint64_t>(size);
            mInner->Seek(static_cast<int64_t>(mFilePosition), kFromStart);
        }
        const uint64_t filled = mFillCount.load(std::memory_order_relaxed);
        const uint64_t consumed = mReadCount.load(std::memory_order_acquire);
        const uint32_t R = static_cast<uint32_t>(mReadRingSize);
        const uint32_t f = static_cast<uint32_t>(filled % R);
        const uint32_t r = static_cast<uint32_t>(consumed % R);
        const uint32_t a = static_cast<uint32_t>(filled - consumed);
        const uint32_t B = mBlockSize;
        uint32_t got = 0;
        if (f < r) {
            uint32_t n = (r - f) / B * B;
            if (n) got = FillRing(f, n);
        } else if (r < f || a == 0) {
            if (r != 0) {
                got = FillRing(f, R - f);
                if (got == R - f) got += FillRing(0, r);
            } else {
                uint32_t n = (R - f) / B * B;
                if (n) got = FillRing(f, n);
            }
        }
        mFillCount.store(filled + got, std::memory_order_release);
    } catch (const DException& e) {
        e.Log();
        Fail(kWorkerFailed, e.Text());
    }
}

// On the worker, the read ring's producer, like FillJob.
void DBufferedFileStream::Mirror(const char* data, uint32_t count) {
    const uint64_t filled = mFillCount.load(std::memory_order_relaxed);
    const uint64_t room = mReadRingSize - (filled - mReadCount.load(std::memory_order_acquire));
    count = static_cast<uint32_t>(std::min<uint64_t>(count, room));
    CopyIn(mReadRing, mReadRingSize, static_cast<uint32_t>(filled % mReadRingSize), data, count);
    mFillCount.store(filled + count, std::memory_order_release);
}

bool DBufferedFileStream::WriteAll(const char* data, uint64_t count) {
    uint64_t done = 0;
    while (done < count) {
        int64_t n = mInner->Write(data + done, static_cast<int64_t>(count - done));
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
        mWritten.fetch_add(static_cast<uint64_t>(n));
    }
    return true;
}

bool DBufferedFileStream::Emit(const char* data, uint32_t count) {
    // The head of a take is kept in the read ring, so it plays at once when recording ends.
    const uint64_t written = mWritten.load();
    const uint64_t R = mReadRingSize;
    if (mMode == 2 && written < R)
        Mirror(data, static_cast<uint32_t>(std::min<uint64_t>(R - written, count)));
    return WriteAll(data, count);
}

void DBufferedFileStream::FlushJob(DMessagePtr message) {
    const bool complete =
        message && message->HasInline() && message->InlineName() == "writecomplete";
    if (!complete) mFlushRequested.store(false);
    if (Failed()) {
        if (complete && mFileFull.load()) KeepWhatReachedTheFile();
        return;
    }
    DLockGuard worker(&mWorkerLock);
    try {
        // Dropped bytes first: while they wait, the writer adds nothing to the ring, so the ring
        // ends where they were lost.
        const bool dropped = mDropped.load() != 0;
        const uint64_t end = mWriteCount.load(std::memory_order_acquire);
        uint64_t at = mFlushCount.load(std::memory_order_relaxed);
        const uint64_t W = mWriteRingSize;
        while (at < end) {
            const uint32_t index = static_cast<uint32_t>(at % W);
            const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(end - at, W - index));
            if (!Emit(mWriteRing + index, part)) {
                FileTakesNoMore("DBufferedFileStream: the file takes no more data: " + mName);
                if (complete) KeepWhatReachedTheFile();
                return;
            }
            at += part;
            mFlushCount.store(at, std::memory_order_release);
        }
        // Dropped writes are made good with silence, so the take keeps its length and timing.
        if (dropped) {
            static const char kSilence[4096] = {};
            uint32_t silence = mDropped.exchange(0);
            while (silence > 0) {
                const uint32_t piece = std::min<uint32_t>(silence, sizeof kSilence);
                if (!Emit(kSilence, piece)) {
                    FileTakesNoMore("DBufferedFileStream: the file takes no more data: " + mName);
                    if (complete) KeepWhatReachedTheFile();
                    return;
                }
                silence -= piece;
            }
        }
        if (complete) {
            mInner->Truncate();
            mInner->Seek(static_cast<int64_t>(mReadRingSize), kFromStart);
            mFilePosition = mReadRingSize;
            mWritten.store(0);
        }
    } catch (const DException& e) {
        e.Log();
        FileTakesNoMore(e.Text());
        if (complete) KeepWhatReachedTheFile();
    }
}

// Worker, worker lock held or no job running.
void DBufferedFileStream::FileTakesNoMore(const DString& text) {
    Fail(kWorkerFailed, text);
    mFileFull.store(true, std::memory_order_release);
}

// The recording ended after its file took no more: the file is cut after the bytes that reached
// it (a partial write may have left more), what still waits in the write ring is given up, and
// the stream reads again, from the take's head in the read ring on.
void DBufferedFileStream::KeepWhatReachedTheFile() {
    DLockGuard worker(&mWorkerLock);
    DLockGuard read(&mReadLock);
    const uint64_t written = mWritten.load();
    try {
        mInner->Seek(static_cast<int64_t>(written), kFromStart);
        mInner->Truncate();
        mInner->Seek(static_cast<int64_t>(mReadRingSize), kFromStart);
        mFilePosition = mReadRingSize;
    } catch (const DException& e) {
        e.Log();
        return;  // the stream stays failed
    }
    mFlushCount.store(mWriteCount.load());
    mDropped.store(0);
    mWritten.store(0);
    mKeptBytes.store(static_cast<int64_t>(written), std::memory_order_release);
    {
        std::lock_guard<std::mutex> guard(mErrorLock);
        mErrorText.clear();
    }
    mError.store(kNoError);
}

void DBufferedFileStream::PositionJob(DMessagePtr) {
    const int64_t position = mRequestedPosition.load();
    try {
        Seek(position, kFromStart);
    } catch (const DException& e) {
        e.Log();
    }
    // Reads miss until here; a request for another position made meanwhile is served next.
    mPositionPending.store(false);
    int64_t latest = mRequestedPosition.load();
    if (latest != position) RequestPosition(latest);
}

void DBufferedFileStream::DiscardJob(DMessagePtr) {
    DString name = mName;
    delete this;
    DPath::Delete(name);
}

}  // namespace quillfen
