// File streaming of the network looper: queued files leave as a begin message, the caller's
// message, chunks and an end message, one file at a time. The file thread cuts the chunks; it
// stays at most kMaxQueuedChunks ahead of the socket, so a large file never sits whole in memory.

#include <algorithm>

#include "core/DException.h"
#include "core/DFileStream.h"
#include "core/DLockGuard.h"
#include "core/DLog.h"
#include "net/DNetworkLooper.h"
#include "platform/Socket.h"

namespace quillfen {

void DNetworkLooper::PostFile(const DString& path, DMessagePtr message) {
    if (mClosing.load()) return;
    QueueFile(path, std::move(message), false);
    DLockGuard guard(&mStreamLock);
    DebugPrint("DNetworkLooper::PostFile mSendStreams.size = %d\n",
               static_cast<int>(mSendStreams.size()));
}

void DNetworkLooper::PostLiveFile(const DString& path, DMessagePtr message) {
    QueueFile(path, std::move(message), true);
}

void DNetworkLooper::QueueFile(const DString& path, DMessagePtr message, bool live) {
    // A file that is not there is an error for the caller; it is never sent as an empty one.
    std::unique_ptr<DStream> stream = DFileStream::OpenExisting(path, DFileStream::kRead);
    {
        std::lock_guard<std::mutex> guard(mThreadLock);
        if (!mFileThread) {
            mFileThreadFlag.store(true);
            StartThread(mFileThread, "FileThread", &DNetworkLooper::FileThreadMain, 1);
        }
    }
    {
        DLockGuard guard(&mStreamLock);
        StreamEntry entry;
        entry.stream = std::move(stream);
        entry.path = path;
        entry.live = live;
        entry.stop = false;
        entry.message = std::move(message);
        mSendStreams.push_back(std::move(entry));
    }
    mFileWake.Release(1);
}

void DNetworkLooper::EndFile(const DString& name, bool finish) {
    {
        DLockGuard guard(&mStreamLock);
        if (mHasCurrent && mCurrent.path == name) {
            mCurrentStop.store(!finish);
            mCurrentLive.store(false);
        }
        for (auto it = mSendStreams.rbegin(); it != mSendStreams.rend(); ++it) {
            if (it->path != name) continue;
            if (finish) {
                it->live = false;
            } else {
                mSendStreams.erase(std::next(it).base());
            }
            break;
        }
    }
    mFileWake.Release(1);
}

bool DNetworkLooper::IsSendingFiles() const {
    DLockGuard guard(&mStreamLock);
    return mHasCurrent || !mSendStreams.empty();
}

DString DNetworkLooper::CurrentFileName() const {
    DLockGuard guard(&mStreamLock);
    return mHasCurrent ? mCurrent.path : DString();
}

float DNetworkLooper::StreamProgress(DStream& stream) const {
    if (mClosing.load()) return 0.0f;
    const auto size = static_cast<uint64_t>(std::max<int64_t>(0, stream.Size64()));
    const auto position =
        static_cast<uint64_t>(std::max<int64_t>(0, stream.Seek(0, DStream::kFromCurrent)));
    // An empty file is wholly read once its end has been found.
    if (size == 0) return 100.0f;
    return static_cast<float>(static_cast<double>(position) / static_cast<double>(size) * 100.0);
}

void DNetworkLooper::SetBasePath(const DString& path) {
    std::lock_guard<std::mutex> guard(mBaseLock);
    mBasePath = path;
}

DString DNetworkLooper::BasePath() const {
    std::lock_guard<std::mutex> guard(mBaseLock);
    return mBasePath;
}

DString DNetworkLooper::RelativePath(const DString& path) const {
    const DString base = BasePath();
    if (base.empty()) return path;
    if (path.size() < base.size()) return DString();
    if (path.compare(0, base.size(), base) != 0) return DString();
    return path.substr(base.size());
}

void DNetworkLooper::SetBufferSize(uint32_t size) {
    mBufferSize.store(std::max<uint32_t>(1, size));
}

void DNetworkLooper::ClearStreams() {
    DLockGuard guard(&mStreamLock);
    mSendStreams.clear();
    mCurrent = StreamEntry();
    mHasCurrent = false;
    mProgress.store(0.0f);
}

void DNetworkLooper::FileThreadMain(void* self) {
    auto* looper = static_cast<DNetworkLooper*>(self);
    try {
        looper->FileLoop();
    } catch (const std::exception&) {
        looper->ReportError(kFailFile);
    }
    looper->ThreadEnded();
}

void DNetworkLooper::FileLoop() {
    if (mClosing.load() || mSocket.load() == platform::kNoSocket) return;
    while (mFileThreadFlag.load()) {
        bool start;
        {
            DLockGuard guard(&mStreamLock);
            start = !mSendStreams.empty() && !mHasCurrent;
        }
        if (start) SendOneFile();
        // Close clears the flag before it releases the semaphore; a release that a wait inside
        // the file just consumed must not leave this wait without one.
        if (!mFileThreadFlag.load()) break;
        mFileWake.WaitForever();
    }
}

void DNetworkLooper::SendOneFile() {
    DStream* stream = nullptr;
    DString path;
    DMessagePtr callerMessage;
    {
        DLockGuard guard(&mStreamLock);
        if (mSendStreams.empty() || mHasCurrent) return;
        mCurrent = std::move(mSendStreams.front());
        mSendStreams.pop_front();
        mHasCurrent = true;
        mCurrentLive.store(mCurrent.live);
        mCurrentStop.store(mCurrent.stop);
        stream = mCurrent.stream.get();
        path = mCurrent.path;
        callerMessage = mCurrent.message;
    }
    const DString name = RelativePath(path);
    auto begin = DMessage::Make(kStreamBeginMessage);
    begin->AddString("bytesname", name);
    PostNetMessage(begin);
    if (callerMessage) PostNetMessage(callerMessage);

    const int64_t bufferSize = mBufferSize.load();
    while (mCurrentLive.load() && !mCurrentStop.load() && mFileThreadFlag.load()) {
        if (stream->Size64() - stream->Seek(0, DStream::kFromCurrent) >= bufferSize) {
            SendFileChunk(name, *stream);
        } else {
            // EndFile and Close release the semaphore, so the wait ends as soon as either comes.
            mFileWake.Wait(kLivePollMilliseconds * 1000);
        }
    }
    int64_t count = 1;
    while (count != 0 && !mCurrentStop.load() && mFileThreadFlag.load())
        count = SendFileChunk(name, *stream);

    auto end = DMessage::Make(kStreamEndMessage);
    end->AddString("bytesname", name);
    PostNetMessage(end);
    FileStreamPosted();
}

int64_t DNetworkLooper::SendFileChunk(const DString& name, DStream& stream) {
    // Stay a bounded distance ahead of the socket; the send thread wakes us as chunks leave.
    while (mFileThreadFlag.load() && !mClosing.load()) {
        mFileWaitsForRoom.store(true);
        if (mQueuedChunks.load() < kMaxQueuedChunks) break;
        mFileWake.Wait(kLivePollMilliseconds * 1000);
    }
    mFileWaitsForRoom.store(false);
    const int64_t bufferSize = mBufferSize.load();
    auto bytes = std::make_shared<std::vector<char>>(static_cast<size_t>(bufferSize));
    const int64_t count = stream.Read(bytes->data(), bufferSize);
    if (count < 0) DTHROW("DNetworkLooper: file read failed");
    bytes->resize(static_cast<size_t>(count));
    auto chunk = DMessage::Make(kStreamChunkMessage);
    chunk->AddString("bytesname", name);
    AddFrameBytes(*chunk, std::move(bytes));
    PostNetMessage(chunk);
    mProgress.store(StreamProgress(stream));
    return count;
}

}  // namespace quillfen
