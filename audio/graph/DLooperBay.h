#pragma once
// The root of a bay tree. It owns the looper through which every bay of the tree receives its
// messages and holds the installed driver bay, whose audio callback calls Process once per
// buffer period.
//
// Two regimes: without a running driver the looper runs its own thread and bay messages are
// handled there; with one, the looper is driven from outside: posted messages are only queued
// and the audio thread drains them at the start of each period, so every graph edit and every
// processing step run on one thread.
//
// A period that fails never shows anything or waits on the audio thread: the root bay stops
// itself cooperatively (the driver's callback ends or finds the graph stopped), and the error is
// posted to the application node as message kAudioError.

#include <array>
#include <atomic>
#include <memory>

#include "audio/graph/DBay.h"
#include "audio/graph/DRenderWorkers.h"

namespace quillfen {

class DDriverBay;

// Holds the root bay's looper in a base that outlives the bay's node part, whose destructor
// still talks to its looper.
struct DLooperBayLooper {
    explicit DLooperBayLooper(std::unique_ptr<DLooper> looper) : mGraphLooper(std::move(looper)) {}
    std::unique_ptr<DLooper> mGraphLooper;
};

class DLooperBay : private DLooperBayLooper, public DBay {
public:
    // Posted to the application node when a period fails: "text" (string), "code" (int32),
    // "source" (string), "line" (int32).
    enum : long { kAudioError = 1537 };

    explicit DLooperBay(const DString& name);
    ~DLooperBay() override;

    void Handle(DMessagePtr message) override;
    void Setup(DMessage& setup) override;
    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void BayAdded(DBay* child) override;
    void BayRemoved(DBay* child) override;
    void SetLooper(DLooper* looper) override;

    void SetDriverBay(DDriverBay* driver);
    // Called by a driver bay that is deleted while still installed: processing ends with it.
    void ForgetDriverBay(DDriverBay* driver);
    void Run();
    void RunMessageLoop();
    void Stop();
    // One buffer period; the driver's ProcessBuffer is the only caller.
    void Process() override;
    // The root has no processing of its own: its Process is the period that walks the tree.
    void ProcessTree() override;

    DDriverBay* DriverBay() const { return mDriverBay; }
    TDSP::TBuffer* ZeroBuffer() const { return mZeroBuffer.get(); }
    TDSP::TBuffer* OneBuffer() const { return mOneBuffer.get(); }
    bool IsRunning() const { return mGraphLooper->IsRunning(); }
    DLooper* GraphLooper() const { return mGraphLooper.get(); }
    // Set while a file driver renders the graph as fast as it can (a mix-down): its periods come
    // many times faster than a screen could follow what they report.
    void SetRenderingOffline(bool on) { mRenderingOffline.store(on, std::memory_order_relaxed); }
    bool IsRenderingOffline() const { return mRenderingOffline.load(std::memory_order_relaxed); }
    // The threads an offline render lends to the bays that can split a period among them; none
    // (the bays process their children one after the other) while the graph plays live. Set by
    // the render thread around its periods; the live audio thread only ever finds none.
    void SetRenderWorkers(DRenderWorkers* workers) {
        mRenderWorkers.store(workers, std::memory_order_relaxed);
    }
    DRenderWorkers* RenderWorkers() const { return mRenderWorkers.load(std::memory_order_relaxed); }

    // The node that receives audio errors and driver reset requests (the application). When it is
    // a looper it also takes what the audio thread may not handle of the graph's messages (a
    // window's write of a text node): it becomes the graph looper's offload looper.
    void SetApplicationNode(DNode* node);
    DNode* ApplicationNode() const { return mApplication; }

    void PostAddBay(DBay* bay);
    void ConnectBays(const DString& fromBay, const DString& exportName, const DString& toBay,
                     const DString& importName);
    void DisconnectBays(const DString& bay, const DString& importName);

private:
    void FailPeriod(const DException& error);

    DDriverBay* mDriverBay = nullptr;
    std::unique_ptr<TDSP::TBuffer> mZeroBuffer;
    std::unique_ptr<TDSP::TBuffer> mOneBuffer;
    DNode* mApplication = nullptr;
    std::atomic<bool> mRenderingOffline{false};
    std::atomic<DRenderWorkers*> mRenderWorkers{nullptr};
    // The subtrees of an offline period's split siblings (a slice of 64 for each sibling's
    // front) and the fronts (render thread).
    std::array<DBay*, 32 * 64> mSplitTrees{};
    std::array<DRenderWorkers::Front, 32> mSplitFronts{};
};

}  // namespace quillfen
