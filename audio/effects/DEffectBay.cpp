#include "audio/effects/DEffectBay.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "audio/graph/DLooperBay.h"
#include "dsp/TFinite.h"
#include "core/DLooper.h"

namespace quillfen {

namespace {

constexpr int32_t kEmptyMessage = kRunFunctionMessage;

// An import's buffer for a block of n frames: its feeder's when the count matches, else none.
TDSP::TBuffer* BlockInput(const DAudioPort* port, int n) {
    if (!port) return nullptr;
    const DAudioPort* source = port->CachedInputSource();
    return source->OwnFrameCount() == n ? source->OwnBuffer() : nullptr;
}

}  // namespace

// ---- DEffectNubBay

DEffectNubBay::DEffectNubBay(const DString& name, DEffectBay* owner)
    : DBay(name, "DEffectNubBay"), mOwner(owner) {}

DEffectNubBay::~DEffectNubBay() {
    for (auto* list : {&mInputs, &mOutputs}) {
        for (auto& port : *list) {
            RemovePort(port.get());
            port->DisconnectAll();
        }
    }
    for (auto& port : mControls) {
        RemovePort(port.get());
        port->DisconnectAll();
    }
}

void DEffectNubBay::AddChannel(const DString& name) {
    mInputs.push_back(std::make_unique<DAudioPort>(name, DPort::kImport));
    mOutputs.push_back(std::make_unique<DAudioPort>(name, DPort::kExport));
    AddPort(mInputs.back().get());
    AddPort(mOutputs.back().get());
    mInputArray.assign(mInputs.size(), nullptr);
    mOutputArray.assign(mOutputs.size(), nullptr);
}

void DEffectNubBay::AddControlPort(const DString& name, float minimum, float maximum,
                                   float defaultValue, const DString& units) {
    mControls.push_back(std::make_unique<DControlPort>(name, DPort::kImport, minimum, maximum,
                                                       defaultValue, units));
    AddPort(mControls.back().get());
    mControlArray.assign(mControls.size(), nullptr);
}

void DEffectNubBay::MakeOutputBuffers(uint32_t frames, float rate) {
    mOutputBuffers.clear();
    for (size_t i = 0; i < mOutputs.size(); ++i)
        mOutputBuffers.push_back(TDSP::CreateTBuffer(frames, rate, ""));
}

void DEffectNubBay::DeleteOutputBuffers() {
    // The exports no longer name these buffers: a stopping effect has passed its inputs through
    // for two blocks first, and a released graph has cleared its ports. The ports belong to the
    // audio thread, so they are not touched here.
    mOutputBuffers.clear();
}

void DEffectNubBay::Prepare(DMessage& setup) {
    DEffectGate::Hold hold(mOwner->mGate);
    mSetup = std::make_shared<DMessage>(setup);
    DNode* node = nullptr;
    if (setup.FindNode("transport", node))
        if (auto* transport = dynamic_cast<DTransportNode*>(node))
            mOwner->SetTransportNode(transport);
    mZero = LooperBay() ? LooperBay()->ZeroBuffer() : nullptr;
    if (mOwner->IsActive()) mOwner->Build(mSetup);
}

void DEffectNubBay::ReleaseBuffers() {
    DEffectGate::Hold hold(mOwner->mGate);
    for (auto& port : mOutputs) {
        port->SetBuffer(nullptr);
        port->SetFrameCount(0);
    }
    if (mOwner->IsActive()) mOwner->Unbuild(0);
    mZero = nullptr;
}

void DEffectNubBay::PropagateFrameCount() {
    if (mOutputs.empty() || !mOutputs[0]->HasRequestedFrames()) return;
    const int n = mOutputs[0]->RequestedFrames();
    for (auto& port : mInputs)
        if (port->IsConnected() && port->Peer())
            static_cast<DAudioPort*>(port->Peer())->RequestFrames(n);
    for (auto& port : mControls)
        if (port->IsConnected() && port->Peer())
            static_cast<DAudioPort*>(port->Peer())->RequestFrames(n);
}

void DEffectNubBay::PassThrough() {
    for (size_t i = 0; i < mOutputs.size() && i < mInputs.size(); ++i) {
        const DAudioPort* source = mInputs[i]->CachedInputSource();
        mOutputs[i]->SetBuffer(source->OwnBuffer());
        mOutputs[i]->SetFrameCount(source->OwnFrameCount());
    }
}

void DEffectNubBay::PublishSilence() {
    for (auto& port : mOutputs) {
        port->SetBuffer(mZero);
        port->SetFrameCount(0);
    }
}

void DEffectNubBay::Process() {
    if (mOutputs.empty() || !mOutputs[0]->HasRequestedFrames()) return;
    const int n = mOutputs[0]->RequestedFrames();
    if (n <= 0) return;
    // Off or being rebuilt: the input goes through for this block.
    if (mOwner->IsOff() || !mOwner->mGate.TryEnter()) {
        PassThrough();
        return;
    }
    // A block longer than the set-up promised would need memory: it goes through unprocessed.
    const bool fits = mZero && uint32_t(n) <= mZero->Capacity() &&
                      (mOutputBuffers.empty() || uint32_t(n) <= mOutputBuffers[0]->Capacity());
    if (!mOwner->mBuilt || mOutputBuffers.size() != mOutputs.size() || !fits) {
        mOwner->mGate.Leave();
        PassThrough();
        return;
    }
    ProcessBlock(uint32_t(n));
    mOwner->mGate.Leave();
}

void DEffectNubBay::ProcessBlock(uint32_t n) {
    bool hasInput = false;
    for (size_t i = 0; i < mInputs.size(); ++i) {
        TDSP::TBuffer* in = BlockInput(mInputs[i].get(), int(n));
        if (in) {
            hasInput = true;
        } else {
            in = mZero;
        }
        if (in->Size() != n) in->Resize(n);
        TDSP::TBuffer* out = mOutputBuffers[i].get();
        if (out->Size() != n) {
            mOwner->EffectSetFrameCount(n);
            out->Resize(n);
        }
        mInputArray[i] = in;
        mOutputArray[i] = out;
    }
    bool tailMode = false;
    if (hasInput) {
        mRemainingTail = mOwner->EffectTail();
    } else if (mRemainingTail > 0) {
        tailMode = true;
    } else {
        PublishSilence();
        return;
    }
    int32_t ramped = 0;
    for (size_t j = 0; j < mControls.size(); ++j) {
        const DAudioPort* source = mControls[j]->CachedInputSource();
        const int count = source->OwnFrameCount();
        TDSP::TBuffer* control = source->OwnBuffer();
        if (!control || (count != 1 && count != int(n))) {
            control = mZero;
        } else if (count == int(n) && n > 1) {
            ramped = 1;
        }
        // A constant control's buffer holds its value throughout; sizing it to the block keeps
        // its samples (the feeder sized it to at least the block when it was prepared).
        if (control->Size() != n) control->Resize(n);
        mControlArray[j] = control;
    }
    // A sample that is not finite poisons an effect's state for good (filters, delay lines and
    // reverbs feed it back): one arriving is made 0, and an effect whose output is not finite
    // anyway (its state holds such a value) goes back to rest and plays silence for the block.
    // The checks run in the buffers' kernel family, the widest this processor has: every effect
    // of every layer makes two of them each block.
    for (size_t i = 0; i < mInputs.size(); ++i) {
        TDSP::TBuffer* in = mInputArray[i];
        if (in != mZero && !in->Kernels().AllFinite(in->Data(), n))
            TDSP::ZeroNonFinite(in->Data(), n);
    }
    mOwner->EffectProcess(mInputArray.data(), mOutputArray.data(), mControlArray.data(), 0, 0, n,
                          ramped);
    bool finite = true;
    for (TDSP::TBuffer* out : mOutputArray)
        finite = finite && out->Kernels().AllFinite(out->Data(), n);
    if (!finite) {
        mOwner->EffectReset();
        for (TDSP::TBuffer* out : mOutputArray) out->Zero();
        ++mOwner->mResets;
    }
    if (tailMode) {
        // The fade uses the tail length the effect reports now; a tail that dropped to zero
        // mid-fade ends it at once instead of dividing by zero.
        const int64_t tail = mOwner->EffectTail();
        if (tail <= 0 || mRemainingTail > tail) mRemainingTail = std::min(mRemainingTail, tail);
        float g0 = 0.0f;
        float g1 = 0.0f;
        if (tail > 0) {
            g0 = float(mRemainingTail) / float(tail);
            mRemainingTail = std::max<int64_t>(mRemainingTail - int64_t(n), 0);
            g1 = float(mRemainingTail) / float(tail);
        } else {
            mRemainingTail = 0;
        }
        for (TDSP::TBuffer* out : mOutputArray) {
            if (n == 1) {
                out->Data()[0] *= g0;
            } else {
                out->Ramp(g0, g1);
            }
        }
    }
    for (size_t i = 0; i < mOutputs.size(); ++i) {
        mOutputs[i]->SetBuffer(mOutputArray[i]);
        mOutputs[i]->SetFrameCount(int(n));
    }
}

// ---- DEffectBay::OffThreadCall

// What a posted call's message holds instead of the call: the call may be gone by the time a
// looper runs the message.
struct DEffectBay::OffThreadCall::Life : DMessageFunctor {
    explicit Life(OffThreadCall* owner) : call(owner) {}
    void Invoke() override {
        std::lock_guard<std::mutex> guard(lock);
        if (!call) return;
        runner.store(std::this_thread::get_id());
        struct Done {
            std::atomic<std::thread::id>& runner;
            ~Done() { runner.store(std::thread::id()); }
        } done{runner};
        call->mWaiting.store(false);
        // A looper that does not run takes the post at once on the poster's thread, which may
        // hold the effect's gate: the same rule as a call run at once applies then.
        call->RunNow();
    }
    // Held while the call runs; its owner clears the call under it.
    std::mutex lock;
    OffThreadCall* call;
    // The thread running the call, so that an end from inside the call does not wait for itself.
    std::atomic<std::thread::id> runner{};
};

DEffectBay::OffThreadCall::OffThreadCall(DEffectBay* bay, void (DEffectBay::*member)(DMessagePtr),
                                         Kind kind)
    : mBay(bay), mMember(member), mKind(kind), mLife(std::make_shared<Life>(this)) {
    mMessage = DMessage::Make(kRunFunctionMessage);
    mMessage->AddFunctor("runfunction", mLife);
    bay->mCalls.push_back(this);
}

DEffectBay::OffThreadCall::~OffThreadCall() {
    End();
    auto& calls = mBay->mCalls;
    calls.erase(std::remove(calls.begin(), calls.end(), this), calls.end());
}

void DEffectBay::OffThreadCall::End() {
    if (mEnded.exchange(true)) return;
    if (mLife->runner.load() == std::this_thread::get_id()) {
        mLife->call = nullptr;
    } else {
        std::lock_guard<std::mutex> guard(mLife->lock);
        mLife->call = nullptr;
    }
    // A post still waiting would only find the call gone; it goes now rather than at its turn.
    if (mWaiting.load()) DLooper::DropMessageEverywhere(mMessage.get());
}

void DEffectBay::OffThreadCall::RunNow() {
    if (mBay->mGate.HeldByThisThread()) {
        mDeferred.store(true);
        mBay->mGate.Defer();
        return;
    }
    (mBay->*mMember)(nullptr);
}

void DEffectBay::RunDeferredCalls(void* context) {
    auto* bay = static_cast<DEffectBay*>(context);
    // By index: a call run here may defer another one, never add or remove a call.
    for (size_t i = 0; i < bay->mCalls.size(); ++i) {
        OffThreadCall* call = bay->mCalls[i];
        if (call->mDeferred.exchange(false) && !call->mEnded.load()) call->RunNow();
    }
}

void DEffectBay::OffThreadCall::Post() {
    if (mEnded.load()) return;
    DLooperBay* root = mBay->LooperBay();
    // A report each period of a mix-down would wake the application's thread a hundred times
    // more often than live play does, for a display nobody can follow at that speed; the
    // displays catch up once the graph plays live again.
    if (mKind == kReport && root && root->IsRenderingOffline()) return;
    DNode* application = root ? root->ApplicationNode() : nullptr;
    if (!root || !root->IsRunning() || !application) {
        if (mKind == kReport && DLooper::IsRealtimeThread()) return;
        RunNow();
        return;
    }
    if (mWaiting.exchange(true)) return;
    mBay->PostMessage(application, mMessage);
}

// ---- DEffectBay

DEffectBay::DEffectBay(const DString& name, const DString& className)
    : DBay(name, className),
      mSwitch(std::make_unique<DControlStringNode>("bypass", "off")),
      mNub(std::make_unique<DEffectNubBay>(name, this)) {
    mGate.SetAfterRelease(&DEffectBay::RunDeferredCalls, this);
    mSwitch->SetChoices({"off", "on"});
    AddChild(mSwitch.get());
    mSwitch->AddTarget(this);
    AddBay(mNub.get());
}

DEffectBay::DEffectBay(const DEffectBay& other) : DEffectBay(other.Name(), other.ClassName()) {}

DEffectBay::~DEffectBay() {
    // The concrete effect's destructor has released its objects; what is left are the buffers.
    Shutdown();
    for (auto& control : mControls) RemoveBay(control.get());
    for (auto* list : {&mInputPirates, &mOutputPirates}) {
        for (auto& port : *list) {
            RemovePort(port.get());
            port->DisconnectAll();
        }
    }
    RemoveBay(mNub.get());
    mSwitch->RemoveTarget(this);
    RemoveChild(mSwitch.get());
}

void DEffectBay::Shutdown() {
    for (OffThreadCall* call : mCalls) call->End();
    {
        DEffectGate::Hold hold(mGate);
        if (mBuilt) {
            EffectRelease(DMessage::Make(kEmptyMessage));
            ++mReleases;
            mNub->DeleteOutputBuffers();
            mBuilt = false;
        }
    }
    for (DNode* node : mNodes) {
        node->RemoveTarget(this);
        RemoveChild(node);
    }
    mNodes.clear();
}

void DEffectBay::AddNode(DNode* node, bool observe) {
    AddChild(node);
    if (observe) node->AddTarget(this);
    mNodes.push_back(node);
}

void DEffectBay::AddAudioPorts(const DString& channel) {
    mNub->AddChannel(channel);
    mInputPirates.push_back(std::make_unique<DPiratePort>(channel, DPort::kImport));
    mOutputPirates.push_back(std::make_unique<DPiratePort>(channel, DPort::kExport));
    AddPort(mInputPirates.back().get());
    AddPort(mOutputPirates.back().get());
    mInputPirates.back()->Twin()->RequestConnect(mNub->mInputs.back().get());
    mNub->mOutputs.back()->RequestConnect(mOutputPirates.back()->Twin());
}

void DEffectBay::AddControl(const DString& name, float minimum, float maximum, float defaultValue,
                            const DString& units) {
    mNub->AddControlPort(name, minimum, maximum, defaultValue, units);
    mControls.push_back(std::make_unique<DControlBay>(name, defaultValue));
    AddBay(mControls.back().get());
    mControls.back()->Export().RequestConnect(mNub->mControls.back().get());
}

DControlBay* DEffectBay::FindControl(const DString& name) const {
    for (auto& control : mControls)
        if (control->Name() == name) return control.get();
    return nullptr;
}

int DEffectBay::SetOff(bool off) {
    if (off) {
        // The next block passes its input through; the ports are the audio thread's to set.
        mOff.store(true, std::memory_order_release);
        mSwitch->SetValue("off");
    } else {
        mSwitch->SetValue("on");
    }
    return 0;
}

void DEffectBay::SetTransportNode(DTransportNode* node) {
    mTransport = node;
    TransportNodeChanged();
}

void DEffectBay::Notify(DMessagePtr message) {
    DString value;
    if (!message || !message->FindString(mSwitch->Path(), value)) return;
    const bool wanted = value == "on";
    mWanted.store(wanted);
    if (!wanted) {
        mOff.store(true, std::memory_order_release);
        mOffCycles = 0;
        // Without a running graph the release happens now; with one, after two blocks off.
        if (!IsGraphRunning()) mReconcileCall.RunNow();
        return;
    }
    mReconcileCall.Post();
}

void DEffectBay::ProcessTree() {
    if (!IsOff()) {
        DBay::ProcessTree();
        return;
    }
    if (IsActive() && ++mOffCycles == 2) mReconcileCall.Post();
    mNub->PassThrough();
}

void DEffectBay::Reconcile(DMessagePtr) {
    if (mWanted.load()) {
        StartEffect(mNub->mSetup);
    } else {
        StopEffect(DMessage::Make(kEmptyMessage));
    }
}

void DEffectBay::StartEffect(DMessagePtr setup) {
    DEffectGate::Hold hold(mGate);
    if (!mActive.load()) {
        mActive.store(true, std::memory_order_release);
        // Never prepared: the objects are built by the first Prepare.
        if (setup) Build(setup);
    } else if (IsOff() && mBuilt) {
        // Switched on again before the release: the same objects carry on from silence.
        EffectReset();
        mNub->mRemainingTail = 0;
    }
    mOff.store(false, std::memory_order_release);
}

void DEffectBay::StopEffect(DMessagePtr message) {
    {
        DEffectGate::Hold hold(mGate);
        mOff.store(true, std::memory_order_release);
        if (mActive.load()) {
            mActive.store(false, std::memory_order_release);
            if (mBuilt) {
                EffectRelease(message ? message : DMessage::Make(kEmptyMessage));
                ++mReleases;
                mNub->DeleteOutputBuffers();
                mBuilt = false;
            }
        }
    }
    mOffCycles = 0;
}

// Gate held (or no audio thread yet: Prepare).
void DEffectBay::Build(DMessagePtr setup) {
    if (mBuilt) return;
    int32_t maxbuf = 0;
    float rate = 44100.0f;
    setup->FindInt("maxbuf", maxbuf);
    setup->FindFloat("samplerate", rate);
    maxbuf = std::max(maxbuf, 0);
    mNub->MakeOutputBuffers(uint32_t(maxbuf), rate);
    EffectInit(int64_t(maxbuf), rate, setup);
    ++mInits;
    // A fresh start clears the state; a driver change (Prepare while active) keeps it as it was.
    if (!IsActive() || IsOff()) EffectReset();
    mNub->mRemainingTail = 0;
    mBuilt = true;
}

void DEffectBay::Unbuild(int32_t code) {
    if (!mBuilt) return;
    EffectRelease(DMessage::Make(code));
    ++mReleases;
    mNub->DeleteOutputBuffers();
    mBuilt = false;
}

void DEffectBay::Rebuild(DMessagePtr) {
    DEffectGate::Hold hold(mGate);
    if (mBuilt) EffectRebuild();
}

void DEffectBay::Reset() {
    if (IsActive() && mBuilt) EffectReset();
}

void DEffectBay::StoreValues(DMessage& message) const {
    // The switch's own value, not mWanted: that follows the switch's notice, which a running
    // graph delivers later, and a save right after a switch must keep what the switch shows.
    if (mSwitch->Value() != "on") {
        mSwitch->StoreValues(message);
        return;
    }
    DNode::StoreValues(message);
}

void DEffectBay::RestoreValues(const DMessage& message) { DNode::RestoreValues(message); }

}  // namespace quillfen
