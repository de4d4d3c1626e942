#include "core/DBufferedFileStream.h"

#include <algorithm>
#include <cstring>
#include <mutex>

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

DBufferedFileStream::DBufferedFileStream(DStream* inner, int32_t mode, const DString& name, DLooper* worker,
                                         uint32_t readRingSize, uint32_t blockSize)
    : mInner(inner),
      mMode(mode),
      mName(name),
      mWorker(worker),
      mReadRingSize(readRingSize),
      mWriteRingSize(2ull * readRingSize),
      mBlockSize(std::min(blockSize, readRingSize)) {
    mReadRing = static_cast<char*>(platform::AllocateRing(mReadRingSize));
    mWriteRing = static_cast<char*>(platform::AllocateRing(mWriteRingSize));
    if (!mReadRing || !mWriteRing || readRingSize == 0) {
        platform::FreeRing(mReadRing, mReadRingSize);
        platform::FreeRing(mWriteRing, mWriteRingSize);
        DTHROW("DBufferedFileStream: cannot allocate the rings for " + name);
    }
    mFree = static_cast<uint32_t>(mWriteRingSize);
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
    platform::FreeRing(mReadRing, mReadRingSize);
    platform::FreeRing(mWriteRing, mWriteRingSize);
}

bool DBufferedFileStream::IsOpen() { return mInner && mInner->IsOpen(); }
bool DBufferedFileStream::Supports(int32_t capability) { return mInner && mInner->Supports(capability); }
int64_t DBufferedFileStream::Size64() { return mInner ? mInner->Size64() : 0; }

uint32_t DBufferedFileStream::Available() {
    DLockGuard guard(&mReadLock);
    return mAvailable;
}

DString DBufferedFileStream::ErrorText() const {
    switch (mError.load()) {
    case kNoError: return DString();
    case kCountTooLarge: return "DBufferedFileStream: a read or write larger than its ring in " + mName;
    case kNoData: return "DBufferedFileStream: no data to read in " + mName;
    case kWaitTimedOut: return "DBufferedFileStream: the worker made no progress for " + mName;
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
    // Requests are made after the read lock is released: a job run at once takes the worker
    // lock, which is always taken before the read lock.
    if (RealTime.load()) {
        bool refill;
        {
            TryGuard guard(mReadLock);
            if (!guard.Owns() || mPositionPending.load() || mAvailable < n) {
                mSkipped.fetch_add(n);
                refill = true;
                count = 0;
            } else {
                CopyOut(mReadRing, mReadRingSize, mReadIndex, static_cast<char*>(buffer), n);
                mAvailable -= n;
                mReadIndex = static_cast<uint32_t>((mReadIndex + n) % mReadRingSize);
                refill = mAvailable <= mReadRingSize - mBlockSize;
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
            if (!mPositionPending.load() && mAvailable >= n) {
                CopyOut(mReadRing, mReadRingSize, mReadIndex, static_cast<char*>(buffer), n);
                mAvailable -= n;
                mReadIndex = static_cast<uint32_t>((mReadIndex + n) % mReadRingSize);
                refill = mAvailable <= mReadRingSize - mBlockSize;
                done = true;
            }
        }
        if (done) {
            if (refill) RequestFill();
            return count;
        }
        DebugPrint("NRTmiss\n");
        RequestFill();
        if (MicrosecondClock() - start > kOfflineWaitLimitMs * 1000) {
            Fail(kWaitTimedOut);
            return 0;
        }
        DThread::Sleep(1);
    }
}

int64_t DBufferedFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0 || Failed()) return 0;
    if (static_cast<uint64_t>(count) > mWriteRingSize) {
        Fail(kCountTooLarge);
        return 0;
    }
    const uint32_t n = static_cast<uint32_t>(count);
    if (RealTime.load()) {
        bool flush;
        {
            TryGuard guard(mWriteLock);
            if (!guard.Owns() || mFree < n) {
                DebugPrint("BFSmissWrite\n");
                mDropped.fetch_add(n);
                flush = true;
            } else {
                CopyIn(mWriteRing, mWriteRingSize, mWriteIndex, static_cast<const char*>(buffer), n);
                mFree -= n;
                mWriteIndex = static_cast<uint32_t>((mWriteIndex + n) % mWriteRingSize);
                flush = mFree <= mWriteRingSize - mBlockSize;
            }
        }
        if (flush) RequestFlush();
        return count;
    }
    const int64_t start = MicrosecondClock();
    for (;;) {
        bool done = false, flush = false;
        {
            DLockGuard guard(&mWriteLock);
            if (Failed()) return 0;
            if (mFree >= n) {
                CopyIn(mWriteRing, mWriteRingSize, mWriteIndex, static_cast<const char*>(buffer), n);
                mFree -= n;
                mWriteIndex = static_cast<uint32_t>((mWriteIndex + n) % mWriteRingSize);
                flush = mFree <= mWriteRingSize - mBlockSize;
                done = true;
            }
        }
        if (done) {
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
    if (Size64() == 0) return;
    if (async && RealTime.load()) {
        if (position >= 0) RequestPosition(position);
        RequestFill();
        return;
    }
    if (position >= 0) Seek(position, kFromStart);
    FillJob(mWorkerMessage);
}

void DBufferedFileStream::FinishWrite() {
    if (mClosing.load()) return;
    Post(mFinishJob);
}

// ---- Owner side ---------------------------------------------------------------------------

int64_t DBufferedFileStream::Seek(int64_t offset, int32_t whence) {
    DLockGuard worker(&mWorkerLock);
    DLockGuard read(&mReadLock);
    DLockGuard write(&mWriteLock);
    int64_t target;
    switch (whence) {
    case kFromStart: target = offset; break;
    case kFromCurrent: target = static_cast<int64_t>(mFilePosition) + offset; break;
    case kFromEnd: target = Size64() - offset; break;
    default: target = 0; break;
    }
    if (target < 0) target = 0;
    const uint64_t t = static_cast<uint64_t>(target);
    const uint64_t bufferedFrom = mFilePosition - mAvailable;
    if (mAvailable > 0 && t >= bufferedFrom && t <= mFilePosition) {
        mReadIndex = static_cast<uint32_t>((mReadIndex + (t - bufferedFrom)) % mReadRingSize);
        mAvailable = static_cast<uint32_t>(mFilePosition - t);
        return offset;
    }
    try {
        mInner->Seek(target, kFromStart);
    } catch (const DException& e) {
        Fail(kWorkerFailed, e.Text());
        throw;
    }
    mFilePosition = t;
    mReadIndex = mFillIndex = mAvailable = 0;
    mWriteIndex = mFlushIndex = 0;
    mFree = static_cast<uint32_t>(mWriteRingSize);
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
    if (mWritten.load() != 0 || Failed()) return;  // a recording is still open
    DLockGuard worker(&mWorkerLock);
    try {
        uint32_t f, r, a;
        {
            DLockGuard read(&mReadLock);
            if (uint32_t skip = mSkipped.exchange(0)) {
                mFilePosition += skip;
                int64_t size = mInner->Size64();
                if (size > 0) mFilePosition %= static_cast<uint64_t>(size);
                mInner->Seek(static_cast<int64_t>(mFilePosition), kFromStart);
            }
            f = mFillIndex;
            r = mReadIndex;
            a = mAvailable;
        }
        const uint32_t R = static_cast<uint32_t>(mReadRingSize);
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
        DLockGuard read(&mReadLock);
        mAvailable += got;
        mFillIndex = static_cast<uint32_t>((f + got) % R);
    } catch (const DException& e) {
        e.Log();
        Fail(kWorkerFailed, e.Text());
    }
}

void DBufferedFileStream::Mirror(const char* data, uint32_t count) {
    DLockGuard read(&mReadLock);
    uint32_t room = static_cast<uint32_t>(mReadRingSize) - mAvailable;
    count = std::min(count, room);
    CopyIn(mReadRing, mReadRingSize, mFillIndex, data, count);
    mAvailable += count;
    mFillIndex = static_cast<uint32_t>((mFillIndex + count) % mReadRingSize);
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

void DBufferedFileStream::FlushJob(DMessagePtr message) {
    const bool complete = message && message->HasInline() && message->InlineName() == "writecomplete";
    if (!complete) mFlushRequested.store(false);
    if (Failed()) return;
    DLockGuard worker(&mWorkerLock);
    try {
        uint32_t F, w, c;
        {
            DLockGuard write(&mWriteLock);
            F = mFree;
            w = mWriteIndex;
            c = mFlushIndex;
        }
        const uint32_t W = static_cast<uint32_t>(mWriteRingSize);
        const uint32_t R = static_cast<uint32_t>(mReadRingSize);
        struct Part {
            uint32_t at, count;
        } parts[2] = {{0, 0}, {0, 0}};
        if (c < w) {
            parts[0] = {c, w - c};
        } else if (c > w || F == 0) {
            parts[0] = {c, W - c};
            parts[1] = {0, w};
        }
        uint64_t flushed = 0;
        bool ok = true;
        for (const Part& part : parts) {
            if (part.count == 0) continue;
            // The head of a take is kept in the read ring, so it plays at once when recording ends.
            uint64_t written = mWritten.load();
            if (mMode == 2 && written < R) {
                Mirror(mWriteRing + part.at, static_cast<uint32_t>(std::min<uint64_t>(R - written, part.count)));
            }
            if (!WriteAll(mWriteRing + part.at, part.count)) {
                ok = false;
                break;
            }
            flushed += part.count;
        }
        {
            DLockGuard write(&mWriteLock);
            mFree += static_cast<uint32_t>(flushed);
            mFlushIndex = static_cast<uint32_t>((c + flushed) % W);
        }
        if (!ok) {
            Fail(kWorkerFailed, "DBufferedFileStream: the file takes no more data: " + mName);
            return;
        }
        // Dropped writes are made good with silence, so the take keeps its length and timing.
        if (uint32_t dropped = mDropped.exchange(0)) {
            static const char kSilence[4096] = {};
            while (dropped > 0) {
                uint32_t piece = std::min<uint32_t>(dropped, sizeof kSilence);
                if (!WriteAll(kSilence, piece)) {
                    Fail(kWorkerFailed, "DBufferedFileStream: the file takes no more data: " + mName);
                    return;
                }
                dropped -= piece;
            }
        }
        if (complete) {
            DLockGuard read(&mReadLock);
            mInner->Truncate();
            mInner->Seek(R, kFromStart);
            mFilePosition = R;
            mWritten.store(0);
        }
    } catch (const DException& e) {
        e.Log();
        Fail(kWorkerFailed, e.Text());
    }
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
