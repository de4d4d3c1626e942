#include "audio/graph/DAudioFileDriverBay.h"

#include <algorithm>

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

DAudioFileDriverBay::DAudioFileDriverBay(const DString& name)
    : DDriverBay(name, "DAudioFileDriverBay") {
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
    if (mLength > 0) n = std::min(n, mLength - mWritten.load());
    if (n <= 0) return;
    try {
        mOutputFile->Write(left->Data(), right->Data(), n);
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
    while (!mStopRequested.load()) {
        if (!ProcessBuffer()) DTHROW("DAudioFileDriverBay: a period of the mix-down failed");
        if (mTransport->IsStopped()) break;
    }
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
