#include "audio/graph/DAudioFileDriverBay.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "audio/graph/DAudioFileWriter.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DRenderWorkers.h"
#include "audio/graph/DTransportNode.h"
#include "core/DBufferedFileStream.h"
#include "core/DException.h"
#include "core/DLog.h"
#include "core/DLooper.h"
#include "core/DThread.h"
#include "dsp/TBuffer.h"

namespace quillfen {

class DAudioFileDriverBay::SettleNode : public DNode {
public:
    SettleNode() : DNode("mixsettle") {}
    void Handle(DMessagePtr) override {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mAnswered = true;
        }
        mChanged.notify_all();
    }
    // Marks a marker as sent.
    void Sent() {
        std::lock_guard<std::mutex> guard(mLock);
        mAnswered = false;
    }
    bool Answered() {
        std::lock_guard<std::mutex> guard(mLock);
        return mAnswered;
    }
    // Waits a slice for the answer.
    bool WaitSlice() {
        std::unique_lock<std::mutex> guard(mLock);
        return mChanged.wait_for(guard, std::chrono::milliseconds(10),
                                 [this] { return mAnswered; });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mAnswered = true;
};

DAudioFileDriverBay::DAudioFileDriverBay(const DString& name)
    : DDriverBay(name, "DAudioFileDriverBay"),
      mSettleNode(std::make_unique<SettleNode>()),
      mSettleMarker(DMessage::Make(1)) {
    AddPort(&mMixLeft);
    AddPort(&mMixRight);
}

DAudioFileDriverBay::~DAudioFileDriverBay() {
    mStopRequested.store(true);
    if (mThread) {
        mThread->Wait(INT64_MAX);
        mThread.reset();
    }
    RemovePort(&mMixRight);
    RemovePort(&mMixLeft);
    mMixLeft.DisconnectAll();
    mMixRight.DisconnectAll();
}

int DAudioFileDriverBay::FrameCount(int* minimum, int* maximum) {
    if (minimum) *minimum = mFrameCount;
    if (maximum) *maximum = mFrameCount;
    return mFrameCount;
}

void DAudioFileDriverBay::PropagateFrameCount() {
    if (mFrameCount <= 0) return;
    RequestFramesOn(&mMixLeft, mFrameCount);
    RequestFramesOn(&mMixRight, mFrameCount);
}

void DAudioFileDriverBay::Process() {
    TDSP::TBuffer* left = mMixLeft.InputBuffer();
    TDSP::TBuffer* right = mMixRight.InputBuffer();
    if (!mOutputFile || !left || !right) return;
    int64_t n =
        std::min<int64_t>(mMixLeft.InputFrameCount(), std::min(left->Size(), right->Size()));
    if (mLength > 0) n = std::min(n, mLength - mWritten.load() - mBlockFrames);
    if (n <= 0) return;
    if (mBlocking && n <= kBlockFrames) {
        if (mBlockFrames + n > kBlockFrames) WriteBlock();
        std::copy_n(left->Data(), n, mBlockLeft.data() + mBlockFrames);
        std::copy_n(right->Data(), n, mBlockRight.data() + mBlockFrames);
        mBlockFrames += n;
        return;
    }
    WriteBlock();
    try {
        mOutputFile->Write(left->Data(), right->Data(), n);
    } catch (...) {
        mWriteFailed.store(true);
        throw;
    }
    mWritten.fetch_add(n);
}

void DAudioFileDriverBay::WriteBlock() {
    const int64_t n = mBlockFrames;
    if (n <= 0 || !mOutputFile) return;
    mBlockFrames = 0;
    try {
        mOutputFile->Write(mBlockLeft.data(), mBlockRight.data(), n);
    } catch (...) {
        mWriteFailed.store(true);
        throw;
    }
    mWritten.fetch_add(n);
}

void DAudioFileDriverBay::Run() {
    if (mThread) {
        mThread->Wait(INT64_MAX);
        mThread.reset();
    }
    mWritten.store(0);
    mWriteFailed.store(false);
    mFailed.store(false);
    mWorkerTrees.store(0);
    mStopRequested.store(false);
    mThread = std::make_unique<DThread>("wave out", &DAudioFileDriverBay::RenderEntry, this);
    mThread->Resume();
}

void DAudioFileDriverBay::RenderEntry(void* argument) {
    static_cast<DAudioFileDriverBay*>(argument)->Render();
}

void DAudioFileDriverBay::PostToApplication(DMessagePtr message) {
    DLooperBay* root = LooperBay();
    DNode* application = root ? root->ApplicationNode() : nullptr;
    if (!application) return;
    // Straight to the application's own looper: the graph's looper may be stopped by whoever
    // receives the report before it would have passed it on.
    if (DLooper* looper = application->Looper()) {
        looper->Post(application, std::move(message));
    } else {
        application->Handle(std::move(message));
    }
}

void DAudioFileDriverBay::Render() {
    // Streams wait for the disk instead of dropping data while nobody listens.
    DBufferedFileStream::RealTime.store(false);
    if (DLooperBay* root = LooperBay()) root->SetRenderingOffline(true);
    try {
        if (!mTransport) DTHROW("DAudioFileDriverBay: no transport to render");
        mTransport->SetSamplePosition(0);
        mTransport->SetLoopMode(false);
        mTransport->Play();
        // The mix is wired to this driver now: every bay on the way hears its period.
        if (DLooperBay* root = LooperBay(); root && mFrameCount > 0) root->PropagateTree();
        // The transport's start reaches the graph before the first period is written: handled
        // here, off the audio thread's scope, the song player starts its first riff at once and
        // that riff's instruments hear it, so the file begins with the song's first sample (a
        // rendered loop lines up with its file) rather than wherever the application's looper
        // got to the start.
        if (DLooperBay* root = LooperBay()) root->GraphLooper()->DispatchQueue();
        RenderPeriods();
        DBufferedFileStream::RealTime.store(true);
        if (DLooperBay* root = LooperBay()) {
            root->SetRenderingOffline(false);
            root->RunMessageLoop();
        }
        PostToApplication(
            DMessage::Make(mStopRequested.load() ? kMixdownStopped : kMixdownFinished));
    } catch (...) {
        mFailed.store(true);
        DBufferedFileStream::RealTime.store(true);
        if (DLooperBay* root = LooperBay()) root->SetRenderingOffline(false);
        // The reports travel through the graph's looper: it must run its own thread again, or
        // they would wait for a period that never comes.
        try {
            if (DLooperBay* root = LooperBay()) root->RunMessageLoop();
        } catch (...) {}
        auto error = DMessage::Make(kShowError);
        if (mWriteFailed.load()) {
            error->AddString("title", "Unable to Write Mix");
            error->AddString("contents",
                             "The mix could not be written (is the disk full?).  Nothing was "
                             "saved, and a file of the same name was left as it was.");
        } else {
            error->AddString("title", "Unexpected Error");
            error->AddString(
                "contents",
                "An error occurred during mix down.  Please save and quit before trying again.");
        }
        PostToApplication(error);
        PostToApplication(DMessage::Make(kMixdownStopped));
    }
    mStopRequested.store(true);
}

void DAudioFileDriverBay::RenderPeriods() {
    DLooperBay* root = LooperBay();
    // The workers live for this render only, made on this thread (they start with its
    // floating-point modes) and lent to the graph for its periods alone: the graph is the audio
    // device's again once they are gone. A machine that refuses the threads renders without them.
    std::unique_ptr<DRenderWorkers> workers;
    const int threads =
        mWorkerThreads.load() < 0 ? DRenderWorkers::DefaultThreadCount() : mWorkerThreads.load();
    if (root && threads > 0) {
        try {
            workers = std::make_unique<DRenderWorkers>(threads);
        } catch (const DException& e) {
            e.Log();
        }
    }
    // Every effect that has no input this period reads the root's zero buffer, sized to the
    // period first; sized here, before any worker runs, the effects only ever read its size.
    if (workers && root && root->ZeroBuffer() && mFrameCount > 0 &&
        root->ZeroBuffer()->Size() != uint32_t(mFrameCount))
        root->ZeroBuffer()->Resize(uint32_t(mFrameCount));
    struct Lend {
        DLooperBay* root;
        DRenderWorkers* workers;
        std::atomic<int64_t>& trees;
        Lend(DLooperBay* r, DRenderWorkers* w, std::atomic<int64_t>& t)
            : root(r), workers(w), trees(t) {
            if (root) root->SetRenderWorkers(workers);
        }
        ~Lend() {
            if (root) root->SetRenderWorkers(nullptr);
            if (workers) trees.store(workers->WorkerTrees());
        }
    } lend(root, workers.get(), mWorkerTrees);
    // Period after period without a pause: a layer's stream that finds its ring short fills it on
    // this thread, and a write waits for room, so no other thread needs this one to yield for the
    // render to go on.
    if (DLooper* control = root ? dynamic_cast<DLooper*>(root->ApplicationNode()) : nullptr)
        mSettledPushes = control->RealtimePushes();
    // The block is made here, before the first period and off the audio thread's scope; a render
    // that fails drops what it gathered, as the application drops the file.
    mBlockLeft.resize(size_t(kBlockFrames));
    mBlockRight.resize(size_t(kBlockFrames));
    mBlockFrames = 0;
    struct Block {
        DAudioFileDriverBay& bay;
        explicit Block(DAudioFileDriverBay& b) : bay(b) { bay.mBlocking = true; }
        ~Block() {
            bay.mBlocking = false;
            bay.mBlockFrames = 0;
        }
    } block(*this);
    while (!mStopRequested.load()) {
        if (!ProcessBuffer()) DTHROW("DAudioFileDriverBay: a period of the mix-down failed");
        if (mTransport->IsStopped()) break;
        SettleWithApplication();
    }
    // Finished or stopped, the file gets every period rendered.
    WriteBlock();
}

// Live, a period hands the application's looper what it may not do itself (a riff set playing
// well ahead of its turn, a transport's mode settled, the song player's reactions to notices),
// and that looper is done long before the period that needs it. A render comes many times
// faster and would find the work done or not by chance, so the same song would mix differently
// on a busy machine. After a period that left the application work, the render waits for it to be
// done (a marker handled behind it): every period then starts as it would live. A looper that
// does not answer within two seconds (it is busy with something long) is not waited for again
// until it has answered; a stop ends the wait at once.
void DAudioFileDriverBay::SettleWithApplication() {
    DLooperBay* root = LooperBay();
    DLooper* control = root ? dynamic_cast<DLooper*>(root->ApplicationNode()) : nullptr;
    if (!control || control == root->GraphLooper() || !mSettleNode->Answered()) return;
    if (control->RealtimePushes() == mSettledPushes) return;
    mSettleNode->Sent();
    control->Enqueue(mSettleNode.get(), mSettleMarker);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!mSettleNode->WaitSlice()) {
        if (mStopRequested.load()) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            Log("DAudioFileDriverBay: the application's looper is late; the mix goes on\n");
            return;
        }
    }
    mSettledPushes = control->RealtimePushes();
}

void DAudioFileDriverBay::Stop() {
    mStopRequested.store(true);
    if (mThread && !mThread->IsCurrent()) {
        mThread->Wait(INT64_MAX);
        mThread.reset();
    }
    DLooperBay* root = LooperBay();
    if (root && root->GraphLooper()->IsRunning()) root->Stop();
}

}  // namespace quillfen
