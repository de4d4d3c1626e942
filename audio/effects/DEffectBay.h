#pragma once
// The base of every effect slot: the nine effects of a layer's chain, the master limiter and the
// amplifier plug-in's bay. An effect bay owns an inner bay, the nub, that processes; the effect's
// own ports are pirate ports whose twins lead audio into the nub and back out, so a switched-off
// effect costs one pointer copy per channel: the nub publishes its inputs as its outputs.
//
// Switching. The on/off node "bypass" ("on" = processing) is the truth. Its notice records what
// the user wants and, while the graph runs, posts one reconciling call to the application looper;
// that call compares the wish with the effect's state and builds or frees the processing objects,
// so any order of quick on/off/on switches ends with the state the node shows and with exactly one
// set of processing objects. Switching off takes effect on the next block (the off flag); the
// objects are freed after two blocks spent off, again by a reconciling call.
//
// Threads. The audio thread runs ProcessTree and the nub's Process; it never allocates, locks or
// frees: it only tries the effect's gate and passes the input through for a block in which the
// gate is held elsewhere. EffectInit, EffectRelease and every rebuild that allocates run on the
// application looper (or at once on the calling thread when the graph does not run) holding the
// gate. Parameter notices arrive on the graph's looper, which the audio thread drains before each
// block; effects turn them into flags read at the next block, or into a rebuild off the thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/effects/DControlBay.h"
#include "audio/effects/DEffectGate.h"
#include "audio/graph/DBay.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DPiratePort.h"
#include "audio/graph/DTransportNode.h"

namespace quillfen {

class DEffectBay;

class DEffectNubBay : public DBay {
public:
    DEffectNubBay(const DString& name, DEffectBay* owner);
    ~DEffectNubBay() override;

    DBay* Clone() const override { return nullptr; }
    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void PropagateFrameCount() override;
    void Process() override;
    // Every output publishes the matching input unchanged.
    void PassThrough();

    DMessagePtr SetupMessage() const { return mSetup; }
    size_t ChannelCount() const { return mInputs.size(); }
    DAudioPort* Input(size_t channel) const { return mInputs[channel].get(); }
    DAudioPort* Output(size_t channel) const { return mOutputs[channel].get(); }
    DControlPort* ControlPort(size_t index) const { return mControls[index].get(); }
    int64_t RemainingTail() const { return mRemainingTail; }

private:
    friend class DEffectBay;
    void AddChannel(const DString& name);
    void AddControlPort(const DString& name, float minimum, float maximum, float defaultValue,
                        const DString& units);
    // Gate held by the caller.
    void MakeOutputBuffers(uint32_t frames, float rate);
    void DeleteOutputBuffers();
    // Audio thread, gate held: one block; false when nothing could be processed.
    void ProcessBlock(uint32_t frames);
    void PublishSilence();

    DEffectBay* mOwner;
    DMessagePtr mSetup;
    std::vector<std::unique_ptr<DAudioPort>> mInputs;
    std::vector<std::unique_ptr<DAudioPort>> mOutputs;
    std::vector<std::unique_ptr<DControlPort>> mControls;
    std::vector<std::unique_ptr<TDSP::TBuffer>> mOutputBuffers;
    std::vector<TDSP::TBuffer*> mInputArray;
    std::vector<TDSP::TBuffer*> mOutputArray;
    std::vector<TDSP::TBuffer*> mControlArray;
    TDSP::TBuffer* mZero = nullptr;
    int64_t mRemainingTail = 0;
};

class DEffectBay : public DBay {
public:
    explicit DEffectBay(const DString& name, const DString& className = "DEffectBay");
    // The bay part, a fresh switch ("off") and nub; channels and controls are added again by the
    // concrete effect's copy constructor.
    DEffectBay(const DEffectBay& other);
    ~DEffectBay() override;

    // The effect operations, overridden by the concrete effects. EffectInit and EffectRelease run
    // off the audio thread with the gate held; EffectProcess on the audio thread with the gate held.
    virtual void EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr setup) {}
    virtual void EffectRelease(DMessagePtr message) {}
    virtual void EffectReset() {}
    virtual void EffectSetFrameCount(uint32_t frames) {}
    virtual void EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                               TDSP::TBuffer* const* controls, int32_t reserved1, int32_t reserved2,
                               uint32_t frames, int32_t ramped) {}
    virtual int64_t EffectTail() { return 0; }
    virtual void TransportNodeChanged() {}
    virtual void Display(DNode* parentWindow) {}

    DEffectBay* Clone() const override { return nullptr; }
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;
    void Notify(DMessagePtr message) override;
    void Reset() override;
    void Process() override {}
    void ProcessTree() override;

    void AddAudioPorts(const DString& channel);
    void AddControl(const DString& name, float minimum, float maximum, float defaultValue,
                    const DString& units);
    int SetOff(bool off);
    bool IsOff() const { return mOff.load(std::memory_order_acquire); }
    bool IsActive() const { return mActive.load(std::memory_order_acquire); }
    DTransportNode* Transport() const { return mTransport; }
    void SetTransportNode(DTransportNode* node);
    // Build and free the processing objects; normally reached through the switch node.
    void StartEffect(DMessagePtr setup);
    void StopEffect(DMessagePtr message);
    void PostToApplication(void (DEffectBay::*member)(DMessagePtr), DMessagePtr message);

    DControlStringNode& SwitchNode() { return *mSwitch; }
    DEffectNubBay& Nub() { return *mNub; }
    size_t ControlCount() const { return mControls.size(); }
    DControlBay* Control(size_t index) const { return mControls[index].get(); }
    DControlBay* FindControl(const DString& name) const;
    // Times EffectInit and EffectRelease ran (for the checks of the switching rules).
    int InitCount() const { return mInits.load(); }
    int ReleaseCount() const { return mReleases.load(); }
    // Times the effect's state went back to rest because its output was not finite.
    int NonFiniteResets() const { return mResets.load(); }

protected:
    // Runs member on the application looper while the graph runs, else at once; the message is
    // made once, so the audio thread may post it without allocating. A post already waiting is
    // not repeated. A report (a meter, an indicator) is left out instead when it is posted on a
    // real-time thread with no application looper to take it (it would allocate there), and
    // while the graph renders offline. A call that would run at once on the thread holding the
    // effect's gate (a notice sent by EffectInit itself) waits until that thread lets the gate
    // go: it may need the gate, and it must see the objects whole.
    //
    // The effect going (Shutdown) ends its calls first: a call waiting in a queue is taken out,
    // and one already running on the application looper is waited for, since it uses the parts
    // of the effect that its destructors are about to free. A posted call reaches the effect
    // only through a shared record that the end clears under the lock the running call holds, so
    // a message a looper had already taken from its queue finds the call gone.
    class OffThreadCall {
    public:
        enum Kind { kWork, kReport };
        OffThreadCall(DEffectBay* bay, void (DEffectBay::*member)(DMessagePtr), Kind kind = kWork);
        ~OffThreadCall();
        OffThreadCall(const OffThreadCall&) = delete;
        OffThreadCall& operator=(const OffThreadCall&) = delete;
        void Post();
        void RunNow();
        // Off the audio thread: no posted call runs after this returns (the calling thread's own
        // running call excepted, which it is inside of).
        void End();

    private:
        friend class DEffectBay;
        struct Life;
        DEffectBay* mBay;
        void (DEffectBay::*mMember)(DMessagePtr);
        Kind mKind;
        std::shared_ptr<Life> mLife;
        DMessagePtr mMessage;
        std::atomic<bool> mWaiting{false};
        // Asked for under the gate by its holder; run by that thread once the gate is free.
        std::atomic<bool> mDeferred{false};
        std::atomic<bool> mEnded{false};
    };

    // A derived effect's member for an OffThreadCall.
    template <class Effect>
    static auto Member(void (Effect::*member)(DMessagePtr)) {
        return static_cast<void (DEffectBay::*)(DMessagePtr)>(member);
    }

    // Rebuilds processing objects that depend on a parameter (reverb room, distortion shapers):
    // runs off the audio thread with the gate held, only while the objects exist.
    virtual void EffectRebuild() {}
    void RequestRebuild() { mRebuildCall.Post(); }
    // Holds the gate for a change made outside the audio thread.
    DEffectGate& Gate() { return mGate; }
    // True while the processing objects exist and may be used (gate held by the caller).
    bool HasObjects() const { return mBuilt; }
    // Every concrete effect's destructor calls this first: frees its processing objects (while
    // the concrete part still exists) and detaches the nodes it added.
    void Shutdown();
    // Set a node child whose value the effect reads on the audio thread only through its own
    // cached copy (string nodes lock).
    void AddNode(DNode* node, bool observe);

private:
    friend class DEffectNubBay;
    // Application looper: brings the processing objects in line with the switch node.
    void Reconcile(DMessagePtr);
    void Rebuild(DMessagePtr);
    void Build(DMessagePtr setup);
    void Unbuild(int32_t code);
    // The gate's after-release work: the calls deferred while it was held.
    static void RunDeferredCalls(void* bay);

    std::unique_ptr<DControlStringNode> mSwitch;
    std::unique_ptr<DEffectNubBay> mNub;
    DTransportNode* mTransport = nullptr;
    DEffectGate mGate;
    std::atomic<bool> mWanted{false};
    std::atomic<bool> mOff{true};
    std::atomic<bool> mActive{false};
    // The processing objects and output buffers exist (active and prepared); gate-guarded.
    bool mBuilt = false;
    // Counted by the audio thread, cleared by whichever thread stops the effect.
    std::atomic<int32_t> mOffCycles{0};
    std::atomic<int> mInits{0};
    std::atomic<int> mReleases{0};
    std::atomic<int> mResets{0};
    std::vector<std::unique_ptr<DPiratePort>> mInputPirates;
    std::vector<std::unique_ptr<DPiratePort>> mOutputPirates;
    std::vector<std::unique_ptr<DControlBay>> mControls;
    std::vector<DNode*> mNodes;
    // Every call of the effect and of its concrete part, ended together by Shutdown. Changed
    // only while the effect is built and torn down. Declared before the base's own calls, which
    // enter it.
    std::vector<OffThreadCall*> mCalls;
    OffThreadCall mReconcileCall{this, &DEffectBay::Reconcile};
    OffThreadCall mRebuildCall{this, &DEffectBay::Rebuild};
};

}  // namespace quillfen
