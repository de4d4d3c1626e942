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
//
// Real-time posters. A thread marked real-time (a DRealtimeThreadScope is open on it: the audio
// driver's period) must never wait for a lock, allocate or free. Its posts do not touch the queue
// or its lock: each looper keeps a preallocated lock-free handoff ring that real-time threads push
// (target, message) pairs into, followed by a Wake (a semaphore post, which never blocks; Wake
// overrides must not block either). Whoever next takes the queue lock moves the ring's entries to
// the end of the queue, in the order they were pushed, so the notices of one real-time thread
// reach each target in order. A full ring drops the post and counts it (DroppedRealtimePosts);
// the next dispatch off the real-time threads logs the count. A looper without a thread keeps
// real-time posts until it runs, is drained or is destroyed: only other threads' posts are handled
// at once on the poster's thread.
//
// Messages a real-time thread lets go of (those it handled while draining a queue, those it sent
// and no longer holds) go to a process-wide graveyard instead of being freed there, unless a
// notice pool still holds them. Every dispatch off the real-time threads empties the graveyard, as
// does BuryDeadMessages; a full graveyard is the one case in which the real-time thread frees.
//
// Work a real-time thread may not do. A queue drained on the audio thread still receives what
// other threads post to its nodes, some of which cannot be handled there: a window's write of a
// text value takes the tree lock and copies the text. Such a looper names an offload looper (one
// with an ordinary thread: the application's), and a node handed such a message on a real-time
// thread passes it on to that looper (HandOffFromRealtimeThread) instead of handling it. The
// message goes through the offload looper's handoff ring, so the hand-off neither locks nor
// allocates, and messages handed off keep their order.
//
// Failed jobs. Whatever a handler throws on the looper's own thread ends that job only: it is
// logged, offered to HandleException (true ends the dispatch, the rest waits for the next one) and
// otherwise handed to the process-wide failure reporter (the application tells the user), and
// the thread goes on with the next message. An exception must never end a looper's thread: it
// would reach std::terminate and take the program, and every unsaved take, with it. A queue
// drained by an outside caller (the audio driver, an offline render) passes the failure on to
// that caller once HandleException declined it: the caller has its own boundary.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>
#include <memory>
#include <utility>

#include "core/DException.h"
#include "core/DNode.h"

namespace quillfen {

class DSemaphore;
class DThread;

// Marks the calling thread as real-time while it lives (scopes nest). The audio driver opens one
// around each period, before the graph's queue is drained and the bays are processed.
class DRealtimeThreadScope {
public:
    DRealtimeThreadScope();
    ~DRealtimeThreadScope();
    DRealtimeThreadScope(const DRealtimeThreadScope&) = delete;
    DRealtimeThreadScope& operator=(const DRealtimeThreadScope&) = delete;
};

// A bounded multi-producer, multi-consumer ring that neither locks nor allocates after
// construction (cells carry sequence numbers, so a push and a pop agree on a cell through one
// atomic each). Popped cells are left moved-from, so a later push never destroys a value.
template <class T>
class DHandoffRing {
public:
    explicit DHandoffRing(size_t capacityPowerOfTwo)
        : mCells(new Cell[capacityPowerOfTwo]), mMask(capacityPowerOfTwo - 1) {
        for (size_t i = 0; i < capacityPowerOfTwo; ++i)
            mCells[i].sequence.store(i, std::memory_order_relaxed);
    }
    DHandoffRing(const DHandoffRing&) = delete;
    DHandoffRing& operator=(const DHandoffRing&) = delete;

    // False when full; the value is then left with the caller.
    bool Push(T& value) {
        size_t position = mPushAt.load(std::memory_order_relaxed);
        Cell* cell;
        for (;;) {
            cell = &mCells[position & mMask];
            const size_t sequence = cell->sequence.load(std::memory_order_acquire);
            const auto lead = static_cast<std::ptrdiff_t>(sequence - position);
            if (lead == 0) {
                if (mPushAt.compare_exchange_weak(position, position + 1,
                                                  std::memory_order_relaxed))
                    break;
            } else if (lead < 0) {
                return false;
            } else {
                position = mPushAt.load(std::memory_order_relaxed);
            }
        }
        cell->value = std::move(value);
        cell->sequence.store(position + 1, std::memory_order_release);
        return true;
    }
    // The out value must be empty: what it held would be destroyed here.
    bool Pop(T& out) {
        size_t position = mPopAt.load(std::memory_order_relaxed);
        Cell* cell;
        for (;;) {
            cell = &mCells[position & mMask];
            const size_t sequence = cell->sequence.load(std::memory_order_acquire);
            const auto lead = static_cast<std::ptrdiff_t>(sequence - (position + 1));
            if (lead == 0) {
                if (mPopAt.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                    break;
            } else if (lead < 0) {
                return false;
            } else {
                position = mPopAt.load(std::memory_order_relaxed);
            }
        }
        out = std::move(cell->value);
        cell->sequence.store(position + mMask + 1, std::memory_order_release);
        return true;
    }
    bool Empty() const {
        const size_t position = mPopAt.load(std::memory_order_acquire);
        return mCells[position & mMask].sequence.load(std::memory_order_acquire) != position + 1;
    }

private:
    struct Cell {
        std::atomic<size_t> sequence{0};
        T value{};
    };
    std::unique_ptr<Cell[]> mCells;
    const size_t mMask;
    alignas(64) std::atomic<size_t> mPushAt{0};
    alignas(64) std::atomic<size_t> mPopAt{0};
};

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
    // Like Enqueue, but never handles the message on the caller's thread: a looper that does not
    // run drops it and answers false. For callers inside a section that the handler may need.
    bool EnqueueOnly(DNode* target, DMessagePtr message);
    // EnqueueOnly's queueing (not for real-time threads), without waking the thread: for a
    // caller that wakes it itself.
    bool QueueWithoutWaking(DNode* target, DMessagePtr message);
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
    // Whether a post to 'target' through this looper is queued (true) or handled at once on the
    // posting thread (false).
    bool QueuesPosts(DNode* target) const;
    // Externally driven, or running with a thread.
    bool IsRunning() const;
    bool IsFinished() const { return mFinished.load(); }
    DLockPtr GetLock() const { return mQueueLock; }
    void ClearQueue();
    size_t QueueLength() const;
    // True on the looper's own thread.
    bool IsLooperThread() const;

    // The looper that takes what a real-time thread draining this one may not handle (none by
    // default). It must outlive this looper's nodes, or be cleared first.
    void SetOffloadLooper(DLooper* looper) { mOffload.store(looper, std::memory_order_release); }
    DLooper* OffloadLooper() const { return mOffload.load(std::memory_order_acquire); }
    // On a real-time thread whose target's looper names an offload looper: queues the message for
    // the target on that looper and answers true. Otherwise (any other thread, or nowhere to hand
    // it) answers false, and the caller handles the message itself.
    static bool HandOffFromRealtimeThread(DNode* target, const DMessagePtr& message);
    // On a real-time thread that found the sender's tree lock busy: the sender's offload looper
    // sends the notice to the sender's targets instead (in order with the sender's later notices,
    // see DNode::SendToTargets). False when there is no such looper or its ring is full.
    static bool RelayFromRealtimeThread(DNode* sender, const DMessagePtr& message);

    // Drops every queued message for the node (not its subtree).
    void DropMessagesFor(DNode* node);
    // The same on every live looper: for a node that goes.
    static void DropMessagesEverywhere(DNode* node);
    // Drops one message wherever it waits, queued or in a handoff ring: for a message that runs
    // a function of an object that goes before the message is handled.
    void DropMessage(const DMessage* message);
    static void DropMessageEverywhere(const DMessage* message);

    // True while a DRealtimeThreadScope is open on the calling thread.
    static bool IsRealtimeThread();
    // For real-time threads: lets go of a message without ever freeing it here (see the file
    // comment). Off the real-time threads it simply drops the reference.
    static void LetGo(DMessagePtr& message);
    // Frees what real-time threads handed back; answers how many messages it let go. Not for
    // real-time threads.
    static size_t BuryDeadMessages();
    // Real-time posts dropped so far because a handoff ring was full or a tree lock stayed held.
    static uint64_t DroppedRealtimePosts();
    static void CountDroppedRealtimePost();
    // Messages real-time threads have handed to this looper so far (pushed into its handoff
    // ring): an offline render compares counts to learn whether it left this looper work.
    uint64_t RealtimePushes() const { return mRealtimePushes.load(std::memory_order_acquire); }

    static constexpr size_t kHandoffCapacity = 1024;

    // Told of every job failure that HandleException declined on a looper's own thread, on that
    // thread, after it was logged. One per process (null: logged only); it must not throw.
    using FailureReporter = std::function<void(DLooper& looper, const DException& failure)>;
    static void SetFailureReporter(FailureReporter reporter);
    // Job failures contained on a looper's own thread so far, in the whole process.
    static uint64_t ContainedFailures();

private:
    // First in, first out, in a ring that grows only when a poster fills it: taking an entry
    // never frees memory, so an audio thread may drain it.
    class Queue {
    public:
        struct Entry {
            DNode* target = nullptr;
            DMessagePtr message;
            // A notice the target sends on to its own targets (see RelayFromRealtimeThread).
            bool toTargets = false;
        };
        Queue() : mSlots(64) {}
        size_t Size() const { return mCount; }
        size_t Capacity() const { return mSlots.size(); }
        void Push(DNode* target, DMessagePtr message, bool toTargets = false);
        bool Pop(Entry& entry);
        Entry& At(size_t index) { return mSlots[(mHead + index) % mSlots.size()]; }
        // Removes the entries the predicate picks, keeping the others in order; their messages
        // move to 'removed', for the caller to let go of once it no longer holds the queue lock
        // (a message's last reference may take nodes with it, whose destructors visit queues).
        template <class Predicate>
        void RemoveIf(Predicate pick, std::vector<DMessagePtr>& removed);
        void Clear(std::vector<DMessagePtr>& removed);

    private:
        std::vector<Entry> mSlots;
        size_t mHead = 0;
        size_t mCount = 0;
    };

    static void ThreadEntry(void* argument);
    bool Dispatch(bool wait);
    // Inside a catch block, for the exception being handled: logs it and offers it to
    // HandleException (true: the dispatch ends). Off the looper's own thread a declined failure is
    // thrown on to the outside caller; on it, the reporter is told and false answered.
    bool JobFailed();
    // The exception being handled, as the DException the hook and the reporter take.
    static DException CurrentFailure();
    // Moves the real-time posts to the end of the queue; under the queue lock. Without growing,
    // it stops when the queue is full (the rest waits in the ring).
    void TakeHandoff(bool mayGrow) const;
    // A real-time post into the handoff ring; a full ring drops it and counts the drop.
    bool PushFromRealtimeThread(Queue::Entry& entry);

    DLockPtr mQueueLock;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mFinished{false};
    std::atomic<uint64_t> mRealtimePushes{0};
    std::atomic<bool> mDiscard{false};
    std::atomic<bool> mExternallyDriven{false};
    std::atomic<int> mPriority{2};
    DThread* mThread = nullptr;
    // Made by the first Run and kept until destruction; posters on other threads read it.
    std::atomic<DSemaphore*> mSemaphore{nullptr};
    std::atomic<int32_t> mIdleWait{1000};
    std::atomic<DLooper*> mOffload{nullptr};
    // Mutable: a const look at the queue first takes in the real-time posts.
    mutable Queue mQueue;
    mutable DHandoffRing<Queue::Entry> mHandoff{kHandoffCapacity};
};

}  // namespace quillfen
