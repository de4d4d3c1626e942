#pragma once
// A looper is a node that owns a thread, a lock, a semaphore and a queue of (target, message)
// pairs. Every node below it shares its lock and has its messages handled on its thread, one at
// a time and outside the lock, so a handler may post to its own looper and take the tree lock.
//
// Delivery: a looper whose queue is driven from outside (the root bay under an audio driver)
// queues and is drained by whoever drives it; a looper running its thread queues and wakes the
// thread; any other looper (never run, or quit) has the target handle the message at once on
// the poster's thread.
//
// Threads are never killed: stopping wakes the looper first; a thread that does not end in time
// is logged and left to end cooperatively, and the looper's destructor waits for it, because the
// thread still uses the looper. The flags shared with the thread are atomics. A subclass whose
// thread calls its own overrides (Init, Loop, Handle) stops the thread in its own destructor
// (Quit, then WaitForThread), as DApplication does: by the time this destructor runs, those
// overrides are gone.
//
// Threads: Run, Quit, WaitForThread and the destructor belong to the looper's owner; Post,
// Enqueue and Wake may be called from any thread, the audio thread included; DispatchQueue runs
// on the looper's thread or on the outside driver's.

#include <atomic>
#include <cstdint>
#include <vector>
#include <memory>
#include <utility>

#include "core/DException.h"
#include "core/DNode.h"

namespace quillfen {

class DSemaphore;
class DThread;

class DLooper : public DNode {
public:
    explicit DLooper(const DString& name);
    ~DLooper() override;

    // Operations beyond those of DNode, in this order.
    virtual void Run();
    virtual void Init() {}
    virtual void Loop();
    virtual bool HandleException(const DException& exception) { return false; }
    virtual void Quit(bool discard);
    virtual void Wake();
    virtual DMessagePtr WaitForMessage(int32_t what);

    void Handle(DMessagePtr message) override;
    void ChildRemoved(DNode* child) override;
    // A looper stays its own looper (and its subtree keeps it) when it is attached under
    // another looper's node.
    void SetLooper(DLooper*) override {}

    void Post(DNode* target, DMessagePtr message);
    void Enqueue(DNode* target, DMessagePtr message);
    void DispatchQueue();
    // For the audio thread: like DispatchQueue, but a queue lock held elsewhere is not waited
    // for; the messages then wait for the next call. False when it gave way.
    bool TryDispatchQueue();
    // Waits for the thread up to the time-out in microseconds (INT64_MAX: without limit) and
    // frees it; a thread that does not end in time is logged and left to end by itself.
    // Answers whether the thread has ended.
    bool WaitForThread(int64_t timeoutMicroseconds);
    // Waits on the semaphore (microseconds); 0 signalled, 1 time-out, -1 failure.
    int WaitForWake(int64_t timeoutMicroseconds);
    void SetPriority(int level);
    int Priority() const { return mPriority.load(); }
    void SetIdleWait(int32_t milliseconds) { mIdleWait.store(milliseconds); }
    int32_t IdleWait() const { return mIdleWait.load(); }
    void SetExternallyDriven(bool on) { mExternallyDriven.store(on); }
    bool IsExternallyDriven() const { return mExternallyDriven.load(); }
    // Externally driven, or running with a thread.
    bool IsRunning() const;
    bool IsFinished() const { return mFinished.load(); }
    DLockPtr GetLock() const { return mQueueLock; }
    void ClearQueue();
    size_t QueueLength() const;
    // True on the looper's own thread.
    bool IsLooperThread() const;

    // Drops every queued message for the node (not its subtree).
    void DropMessagesFor(DNode* node);

private:
    // First in, first out, in a ring that grows only when a poster fills it: taking an entry
    // never frees memory, so an audio thread may drain it.
    class Queue {
    public:
        struct Entry {
            DNode* target = nullptr;
            DMessagePtr message;
        };
        Queue() : mSlots(64) {}
        size_t Size() const { return mCount; }
        void Push(DNode* target, DMessagePtr message);
        bool Pop(Entry& entry);
        Entry& At(size_t index) { return mSlots[(mHead + index) % mSlots.size()]; }
        // Removes the entries the predicate picks, keeping the others in order.
        template <class Predicate>
        void RemoveIf(Predicate pick);
        void Clear();

    private:
        std::vector<Entry> mSlots;
        size_t mHead = 0;
        size_t mCount = 0;
    };

    static void ThreadEntry(void* argument);
    bool Dispatch(bool wait);

    DLockPtr mQueueLock;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mFinished{false};
    std::atomic<bool> mDiscard{false};
    std::atomic<bool> mExternallyDriven{false};
    std::atomic<int> mPriority{2};
    DThread* mThread = nullptr;
    // Made by the first Run and kept until destruction; posters on other threads read it.
    std::atomic<DSemaphore*> mSemaphore{nullptr};
    std::atomic<int32_t> mIdleWait{1000};
    Queue mQueue;
};

}  // namespace quillfen
