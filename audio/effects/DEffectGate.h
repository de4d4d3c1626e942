#pragma once
// The exclusion between the audio thread, which processes an effect, and the threads that build,
// rebuild or free its processing objects. The audio thread only tries the gate and, when it is
// held, passes its input through for that block; the other side waits for the block in progress
// to end. No system lock is involved, so the audio thread never blocks or enters the kernel.

#include <atomic>
#include <thread>

namespace quillfen {

class DEffectGate {
public:
    // Audio thread: true when the gate is now held by the caller.
    bool TryEnter() {
        bool expected = false;
        return mHeld.compare_exchange_strong(expected, true, std::memory_order_acquire);
    }
    // Any other thread: waits (yielding) until the gate is free, then holds it.
    void Enter() {
        while (!TryEnter()) std::this_thread::yield();
    }
    void Leave() { mHeld.store(false, std::memory_order_release); }

    class Hold {
    public:
        explicit Hold(DEffectGate& gate) : mGate(gate) { mGate.Enter(); }
        ~Hold() { mGate.Leave(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        DEffectGate& mGate;
    };

private:
    std::atomic<bool> mHeld{false};
};

}  // namespace quillfen
