#pragma once
// The exclusion between the audio thread, which processes an effect, and the threads that build,
// rebuild or free its processing objects. The audio thread only tries the gate and, when it is
// held, passes its input through for that block; the other side waits for the block in progress
// to end. No system lock is involved, so the audio thread never blocks or enters the kernel.
//
// The gate knows which thread holds it from outside the audio thread. Work done under it sends
// notices, and a notice is handled at once on the sender's thread when its looper does not run
// (a song being opened): what such a notice asks for would otherwise wait on the gate its own
// thread holds, for ever. A hold taken again by its holder only counts, and a call that must not
// run under the gate (a rebuild asked for while the objects are being built) is marked deferred
// and runs once its thread lets the gate go.

#include <atomic>
#include <thread>

namespace quillfen {

class DEffectGate {
public:
    using AfterRelease = void (*)(void* context);

    // Audio thread: true when the gate is now held by the caller.
    bool TryEnter() {
        bool expected = false;
        return mHeld.compare_exchange_strong(expected, true, std::memory_order_acquire);
    }
    // Audio thread: lets the gate go after a successful TryEnter.
    void Leave() { mHeld.store(false, std::memory_order_release); }

    // Any thread but the audio thread: holds the gate, waiting (yielding) for the block in
    // progress; a thread that holds it already only counts the hold.
    void Enter() {
        const std::thread::id self = std::this_thread::get_id();
        if (mOwner.load(std::memory_order_relaxed) == self) {
            ++mDepth;
            return;
        }
        while (!TryEnter()) std::this_thread::yield();
        mOwner.store(self, std::memory_order_relaxed);
        mDepth = 1;
    }
    // Ends one hold of Enter; the last one frees the gate and then runs the deferred work.
    void Exit() {
        if (--mDepth > 0) return;
        mOwner.store(std::thread::id(), std::memory_order_relaxed);
        Leave();
        if (mDeferred.exchange(false, std::memory_order_acq_rel) && mAfterRelease)
            mAfterRelease(mContext);
    }

    // True on the thread that holds the gate through Enter (never on the audio thread).
    bool HeldByThisThread() const {
        return mOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // Holder only: asks for the after-release work once the last hold ends.
    void Defer() { mDeferred.store(true, std::memory_order_release); }
    // Set once by the gate's owner object, before any thread holds the gate.
    void SetAfterRelease(AfterRelease work, void* context) {
        mAfterRelease = work;
        mContext = context;
    }

    class Hold {
    public:
        explicit Hold(DEffectGate& gate) : mGate(gate) { mGate.Enter(); }
        ~Hold() { mGate.Exit(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        DEffectGate& mGate;
    };

private:
    std::atomic<bool> mHeld{false};
    // Written only by the holder: a thread finds its own id here only while it holds the gate.
    std::atomic<std::thread::id> mOwner{};
    // The holder's own count of its nested holds.
    int mDepth = 0;
    std::atomic<bool> mDeferred{false};
    AfterRelease mAfterRelease = nullptr;
    void* mContext = nullptr;
};

}  // namespace quillfen
