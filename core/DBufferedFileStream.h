#pragma once
// Lets the audio thread read and write layer files without waiting for the disk.
//
// A worker looper keeps a read ring of R bytes filled ahead of playback and empties a write ring
// of W = 2R bytes into the file, in jobs posted as run-function messages (at most one fill and
// one flush request wait in the worker's queue at a time). Without a worker the jobs run at once
// on the calling thread.
//
// Threads:
// - audio thread: Read, Write, FinishWrite, Cue with 'async' set in live operation, and the
//   requests they make;
// - worker thread: the fill, flush, position (which calls Seek) and discard jobs;
// - owner thread: construction, Seek, Discard, and any other Cue (it seeks and fills on the
//   calling thread, taking the worker lock).
// Each ring has one producer and one consumer, which meet only through two ever-growing byte
// counts (atomics): the audio side never takes a lock the worker holds for its own work, so it
// misses only when the data or the room is really not there, never because the worker happens to
// be updating the ring at that moment (a take must play back exactly as it was recorded). The
// worker lock is held for a job's file I/O and serialises the jobs with Seek; the read lock keeps
// a read off the ring while Seek moves its read position. In live operation (RealTime set) the
// audio side never waits: a read that finds too little data (or a seek in progress) returns 0 at
// once and is "skipped" (the worker later moves the file position on by as many bytes), a write
// that finds no room is "dropped" (the worker pads the file with as many bytes of silence, at the
// place where they were lost), so layers keep their length and timing. While the offline
// mix-down renders (RealTime cleared) a read that finds too little data fills the ring itself,
// once no recording is open (the worker may be busy with a job that waits for the reader), and
// writes wait in 1 ms steps for the worker.
//
// A stream over a file that takes no writes has no write ring: a write fails it at once.
//
// Nothing loops forever: a read or write larger than its ring, a file that yields no data, a
// worker whose file I/O fails (a full disk, say) or an offline wait that sees no progress for
// kOfflineWaitLimitMs put the stream in a failed state: Failed() answers true, ErrorText() says
// why, reads and writes answer 0 from then on. A recording whose file takes no more (a full disk)
// says so in FileFull() (the audio side may ask each period); FinishWrite then keeps what reached
// the file: the file is cut there and the stream plays it as any finished take.

#include <atomic>
#include <memory>
#include <mutex>

#include "core/DLock.h"
#include "core/DMessage.h"
#include "core/DStream.h"

namespace quillfen {

class DLooper;

class DBufferedFileStream : public DStream {
public:
    // Live operation (true) or offline rendering (false); process-wide.
    static std::atomic<bool> RealTime;
    static constexpr int64_t kOfflineWaitLimitMs = 10000;

    // 'mode' 2 mirrors the first R written bytes into the read ring (record and play).
    // 'readRingSize' and 'blockSize' are multiples of 4, both above 0 (else it throws DException).
    DBufferedFileStream(std::unique_ptr<DStream> inner, int32_t mode, const DString& name,
                        DLooper* worker, uint32_t readRingSize, uint32_t blockSize);
    // Frees the rings and the inner stream without flushing. Owners that have posted jobs use
    // Discard instead.
    ~DBufferedFileStream() override;

    bool IsOpen() override;
    DString Name() override { return mName; }
    bool Supports(int32_t capability) override;
    int64_t Size64() override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // kFromEnd takes the offset back from the end. Answers the offset given.
    int64_t Seek(int64_t offset, int32_t whence) override;
    bool Truncate() override { return false; }
    int64_t ReadEx(void* buffer, int64_t count, int32_t) override { return Read(buffer, count); }
    int64_t WriteEx(const void* buffer, int64_t count, int32_t) override {
        return Write(buffer, count);
    }
    int64_t SeekEx(int64_t offset, int32_t whence, int32_t) override {
        return Seek(offset, whence);
    }

    // Prepares playback at a position (negative: keep the current one).
    void Cue(bool async, int64_t position);
    // Ends a recording: what is left is flushed, the file cut there, and the stream plays with the
    // head of the take already in the read ring. After the file took no more, what is left is
    // given up and the stream plays what reached the file.
    void FinishWrite();
    // The recording's file took no more data; BytesInFile() is then final for the recording.
    bool FileFull() const { return mFileFull.load(std::memory_order_acquire); }
    // Bytes of the recording in the file so far.
    uint64_t BytesInFile() const { return mWritten.load(std::memory_order_acquire); }
    // After a recording whose file took no more was finished: the bytes kept; else -1.
    int64_t KeptBytes() const { return mKeptBytes.load(std::memory_order_acquire); }

    uint32_t DataSize() const { return mBlockSize; }
    void SetEnabled(bool looping) { mLooping.store(looping); }
    // Has the worker destroy the stream (after the jobs already queued) and delete its file. The
    // caller must not use the stream afterwards.
    void Discard();

    void RequestFill();
    void RequestFlush();
    void RequestPosition(int64_t position);

    bool Failed() const { return mError.load() != kNoError; }
    DString ErrorText() const;
    // Bytes still to be skipped or padded by the worker.
    uint32_t Skipped() const { return mSkipped.load(); }
    uint32_t Dropped() const { return mDropped.load(); }
    uint32_t Available();

    // The jobs, run on the worker's thread.
    void FillJob(DMessagePtr message);
    void Fill();
    // Written bytes still on their way to the file, or a take whose finish has not run: the file
    // is not yet what the read ring expects to follow its head.
    bool RecordingOpen() const {
        return mWritten.load() != 0 || mDropped.load() != 0 ||
               mWriteCount.load(std::memory_order_acquire) !=
                   mFlushCount.load(std::memory_order_acquire);
    }
    void FlushJob(DMessagePtr message);
    void PositionJob(DMessagePtr message);
    void DiscardJob(DMessagePtr message);

private:
    enum ErrorCode : int {
        kNoError = 0,
        kCountTooLarge,
        kNoData,
        kWorkerFailed,
        kWaitTimedOut,
        kNotWritable
    };

    void Post(const DMessagePtr& job);
    void Fail(ErrorCode code, const DString& text = DString());
    // Reads 'count' bytes of the file into the read ring at 'offset'; answers the bytes read.
    uint32_t FillRing(uint32_t offset, uint32_t count);
    // Writes all of 'count' bytes to the inner stream; false when the stream takes no more.
    bool WriteAll(const char* data, uint64_t count);
    // Writes bytes of the take to the file, keeping its head in the read ring (mode 2).
    bool Emit(const char* data, uint32_t count);
    void Mirror(const char* data, uint32_t count);
    void FileTakesNoMore(const DString& text);
    void KeepWhatReachedTheFile();

    std::unique_ptr<DStream> mInner;
    int32_t mMode;
    DString mName;
    DLooper* mWorker;
    std::atomic<bool> mClosing{false};
    std::atomic<bool> mLooping{true};
    std::atomic<bool> mPositionPending{false};
    std::atomic<bool> mFillRequested{false};
    std::atomic<bool> mFlushRequested{false};
    uint64_t mReadRingSize;
    uint64_t mWriteRingSize;
    uint32_t mBlockSize;
    char* mReadRing = nullptr;
    char* mWriteRing = nullptr;
    DLock mReadLock{"read"};
    DLock mWorkerLock{"worker"};
    // Bytes put into and taken out of each ring since it was last emptied; a ring index is its
    // count modulo the ring's size. The producer alone advances the first count of a pair and
    // the consumer the second (Seek moves the consumer's, holding the locks that exclude it):
    // read ring: the worker fills, the audio thread reads; write ring: the audio thread writes,
    // the worker flushes.
    std::atomic<uint64_t> mFillCount{0};
    std::atomic<uint64_t> mReadCount{0};
    std::atomic<uint64_t> mWriteCount{0};
    std::atomic<uint64_t> mFlushCount{0};
    std::atomic<uint32_t> mSkipped{0};
    // Bytes lost at the write count's current value: while any wait for their silence, every
    // write is dropped too, so that nothing written later reaches the file before them.
    std::atomic<uint32_t> mDropped{0};
    uint64_t mFilePosition = 0;
    std::atomic<uint64_t> mWritten{0};
    DMessagePtr mWorkerMessage;
    // The job messages are made once, so requests from the audio thread allocate nothing; each
    // is queued at most once at a time (fill and flush by their request flags).
    DMessagePtr mFillJob;
    DMessagePtr mFlushJob;
    DMessagePtr mFinishJob;
    DMessagePtr mPositionJob;
    DMessagePtr mDiscardJob;
    std::atomic<int64_t> mRequestedPosition{0};
    std::atomic<int> mError{kNoError};
    std::atomic<bool> mFileFull{false};
    std::atomic<int64_t> mKeptBytes{-1};
    // The first failure's text; the audio thread sets only the code and never takes this lock.
    mutable std::mutex mErrorLock;
    DString mErrorText;
};

}  // namespace quillfen
