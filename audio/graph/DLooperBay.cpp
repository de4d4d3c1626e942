#include "audio/graph/DLooperBay.h"

#include <cstring>

#include "audio/graph/DDriverBay.h"
#include "audio/graph/DRenderWorkers.h"
#include "core/DLockGuard.h"
#include "core/DLog.h"

namespace quillfen {

namespace {

// The graph's looper notes every post, so that a period with nothing queued leaves the queue
// (and its lock) alone: the audio thread takes the queue lock only when there is mail.
class DGraphLooper : public DLooper {
public:
    using DLooper::DLooper;
    void Wake() override {
        mMail.store(true, std::memory_order_release);
        DLooper::Wake();
    }
    // True when something may have been posted since the last call.
    bool TakeMail() { return mMail.exchange(false, std::memory_order_acq_rel); }
    void KeepMail() { mMail.store(true, std::memory_order_release); }

private:
    std::atomic<bool> mMail{false};
};

}  // namespace

DLooperBay::DLooperBay(const DString& name)
    : DLooperBayLooper(std::make_unique<DGraphLooper>(name)), DBay(name) {
    DNode::SetLooper(mGraphLooper.get());
    mLooperBay = this;
}

DLooperBay::~DLooperBay() {
    if (mGraphLooper->IsRunning()) Stop();
}

void DLooperBay::Handle(DMessagePtr message) { DBay::Handle(std::move(message)); }

// The root keeps its own looper when it is hung under another node.
void DLooperBay::SetLooper(DLooper*) {}

void DLooperBay::Setup(DMessage& setup) {
    if (!mDriverBay) return;
    setup.AddFloat("samplerate", mDriverBay->SampleRate());
    setup.AddInt("maxbuf", mDriverBay->FrameCount(nullptr, nullptr));
    setup.AddInt("inputlatency", mDriverBay->InputLatency());
    setup.AddInt("outputlatency", mDriverBay->OutputLatency());
}

void DLooperBay::Prepare(DMessage&) {}

void DLooperBay::ReleaseBuffers() {
    mZeroBuffer.reset();
    mOneBuffer.reset();
}

void DLooperBay::BayAdded(DBay*) {}
void DLooperBay::BayRemoved(DBay*) {}

void DLooperBay::SetApplicationNode(DNode* node) {
    mApplication = node;
    mGraphLooper->SetOffloadLooper(dynamic_cast<DLooper*>(node));
}

void DLooperBay::SetDriverBay(DDriverBay* driver) {
    Log("DLooperBay::SetDriverBay\n");
    if (mDriverBay) ReleaseTree();
    mDriverBay = driver;
    if (!driver) return;
    auto setup = std::make_shared<DMessage>(kSetup);
    SetupChain(*setup);
    int32_t maxbuf = 0;
    if (setup->FindInt("maxbuf", maxbuf)) {
        float rate = driver->SampleRate();
        mZeroBuffer = TDSP::CreateTBuffer(uint32_t(maxbuf), rate, "zero");
        mZeroBuffer->Set(0.0f);
        mOneBuffer = TDSP::CreateTBuffer(uint32_t(maxbuf), rate, "one");
        mOneBuffer->Set(1.0f);
    }
    PrepareTree(*setup);
    PropagateTree();
}

void DLooperBay::ForgetDriverBay(DDriverBay* driver) {
    if (mDriverBay != driver) return;
    mGraphLooper->SetExternallyDriven(false);
    mDriverBay = nullptr;
}

void DLooperBay::Run() {
    Log("DLooperBay::Run\n");
    if (!mDriverBay) {
        RunMessageLoop();
        return;
    }
    if (mGraphLooper->IsRunning() && !mGraphLooper->IsExternallyDriven()) {
        mGraphLooper->Quit(false);
        mGraphLooper->WaitForThread(5000000);
    }
    mDriverBay->StartMeter();
    // Marked driven before the device starts: its first period, which may come before Run
    // returns, is processed like every other.
    mGraphLooper->SetExternallyDriven(true);
    try {
        mDriverBay->Run();
    } catch (...) {
        mGraphLooper->SetExternallyDriven(false);
        throw;
    }
}

void DLooperBay::RunMessageLoop() {
    Log("DLooperBay::RunMessageLoop\n");
    DLockGuard guard(mGraphLooper->GetLock());
    if (mDriverBay) {
        mDriverBay->Stop();
        mDriverBay->StopMeter();
    }
    mGraphLooper->SetExternallyDriven(false);
    mGraphLooper->Run();
}

void DLooperBay::Stop() {
    Log("DLooperBay::Stop\n");
    if (mGraphLooper->IsRunning() && !mGraphLooper->IsExternallyDriven()) {
        mGraphLooper->Quit(false);
        mGraphLooper->WaitForThread(5000000);
    }
    // Clearing the mark first makes a period already under way the last one to process.
    mGraphLooper->SetExternallyDriven(false);
    if (mDriverBay) {
        mDriverBay->Stop();
        mDriverBay->StopMeter();
    }
}

void DLooperBay::Process() {
    if (!mGraphLooper->IsRunning()) return;
    // Notices sent from here to other loopers go through their lock-free rings, and messages
    // released here are freed off this thread.
    DRealtimeThreadScope realtime;
    try {
        // A poster holding the queue lock is not waited for: its message waits for the next
        // period. A render offline waits for it, so that no message comes a period late by chance.
        auto* looper = static_cast<DGraphLooper*>(mGraphLooper.get());
        if (looper->TakeMail()) {
            if (IsRenderingOffline())
                looper->DispatchQueue();
            else if (!looper->TryDispatchQueue())
                looper->KeepMail();
        }
        ApplyPendingConnects();
        ApplyPendingDisconnects();
        if (mDriverBay) {
            mDriverBay->ProcessInput();
            mDriverBay->SanitizeInput();
        }
        ProcessTree();
    } catch (const DException& error) {
        FailPeriod(error);
        throw;
    } catch (...) {
        FailPeriod(DException(
            -1,
            "An unknown error has occured.  We will try to recover your data when you relaunch "
            "the application.  Just answer yes when asked if you'd like to recover your song.",
            ".\\DLooperBay", __LINE__));
        throw;
    }
}

void DLooperBay::ProcessTree() {
    if (mSuspended.load(std::memory_order_acquire)) return;
    DRenderWorkers* workers = RenderWorkers();
    if (!workers) {
        for (DBay* child : mChildren) child->ProcessTree();
        return;
    }
    // Offline, siblings that split their period (riffs: a riff still ringing out beside the one
    // that plays) pool their independent subtrees: the workers share all of them at once instead
    // of waiting for the slowest of each sibling's few. Only siblings of one order key split side
    // by side (none of them feeds another): their fronts run at once, each on its own thread, and
    // each sibling's subtrees as soon as its own front is done (beside the fronts still running),
    // its back (a riff's mixer and effects) as soon as its own subtrees are done; a sibling that
    // did not split runs whole after them. Every other bay runs whole in its order.
    for (size_t c = 0; c < mChildren.size();) {
        DBay* child = mChildren[c];
        if (!child->MaySplitPeriod()) {
            child->ProcessTree();
            ++c;
            continue;
        }
        size_t end = c + 1;
        while (end < mChildren.size() && end - c < mSplitFronts.size() &&
               mChildren[end]->MaySplitPeriod() && mChildren[end]->OrderKey() == child->OrderKey())
            ++end;
        const size_t n = end - c;
        // Each front fills a slice of its own.
        const size_t room = mSplitTrees.size() / n;
        for (size_t i = 0; i < n; ++i) mSplitFronts[i] = {mSplitTrees.data() + i * room, room};
        workers->ProcessSplit(mChildren.data() + c, mSplitFronts.data(), n);
        for (size_t i = 0; i < n; ++i)
            if (!mSplitFronts[i].split) mChildren[c + i]->ProcessTree();
        c = end;
    }
}

// Runs on the audio thread: stop without waiting for anything, and let the application log and
// show the error on its own thread.
void DLooperBay::FailPeriod(const DException& error) {
    mGraphLooper->SetExternallyDriven(false);
    if (mDriverBay) mDriverBay->RequestStop();
    if (mApplication) {
        auto report = std::make_shared<DMessage>(kAudioError);
        report->AddString("text", error.Text());
        report->AddInt("code", int32_t(error.Code()));
        report->AddString("source", error.SourceFile());
        report->AddInt("line", int32_t(error.Line()));
        // Straight to the application's own looper, which wakes and handles it on its thread; the
        // graph's looper stops with this period and would keep it until it runs again.
        if (DLooper* looper = mApplication->Looper())
            looper->Post(mApplication, report);
        else
            PostMessage(mApplication, report);
    } else {
        error.Log();
    }
}

void DLooperBay::PostAddBay(DBay* bay) {
    auto message = std::make_shared<DMessage>(kAddBay);
    message->AddRiffBay("bay", bay);
    PostMessage(this, message);
}

void DLooperBay::ConnectBays(const DString& fromBay, const DString& exportName,
                             const DString& toBay, const DString& importName) {
    auto message = std::make_shared<DMessage>(kConnect);
    message->AddString("frombay", fromBay);
    message->AddString("export", exportName);
    message->AddString("tobay", toBay);
    message->AddString("import", importName);
    PostMessage(this, message);
}

void DLooperBay::DisconnectBays(const DString& bay, const DString& importName) {
    auto message = std::make_shared<DMessage>(kDisconnect);
    message->AddString("bay", bay);
    message->AddString("import", importName);
    PostMessage(this, message);
}

}  // namespace quillfen
