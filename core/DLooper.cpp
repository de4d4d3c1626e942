/*
 * Runs a message queue, either on a thread of its own or drained by an outside caller through
 * DispatchQueue and TryDispatchQueue. Ordinary threads push into the queue under its lock; a
 * real-time thread posts without that lock into the handoff ring, whose entries are moved across
 * by a later holder of the lock. Messages a real-time thread is done with go to the graveyard, a
 * shared ring emptied by blocking dispatches on other threads. Run starts the thread, Quit asks it
 * to stop and WaitForThread collects it. Exceptions from handlers pass through JobFailed, which
 * decides whether the looper goes on.
 */
#include "core/DLooper.h"

#include <cinttypes>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "core/DLockGuard.h"
#include "core/DLog.h"
#include "core/DSemaphore.h"
#include "core/DThread.h"
#include "core/DWindowBusy.h"

namespace quillfen {

#ifdef LM_PLANTED_VIOLATIONS
// Only the program that tests the real-time checks themselves is built with this: it plants one
// forbidden call on the audio thread's post path (core/tests/realtime/PlantedViolation.cpp).
namespace test {
void CommitPlantedViolation();
}
#endif

namespace {

// A count rather than a flag, so that nested scopes work: the thread stays real-time until the
// outermost scope ends.
thread_local int tRealtimeDepth = 0;

constexpr size_t kGraveyardCapacity = 4096;

// Made before main, so that the first real-time thread to use it does not allocate it. Never
// destroyed: a looper thread still burying messages while the process exits must not find it
// freed by the exit handlers.
DHandoffRing<DMessagePtr>* const gGraveyard = new DHandoffRing<DMessagePtr>(kGraveyardCapacity);

DHandoffRing<DMessagePtr>& Graveyard() { return *gGraveyard; }

std::atomic<uint64_t> gDroppedRealtimePosts{0};
std::atomic<uint64_t> gFreedOnRealtimeThread{0};
// What the last report covered, so that each drop is logged once.
std::atomic<uint64_t> gReportedDrops{0};
std::atomic<uint64_t> gReportedFrees{0};

// The audio thread merely counts; the logging happens here. With 7 drops counted and 4 reported it
// logs 3, and the exchange lets one of several competing loopers win, so a drop is not logged
// twice.
void ReportRealtimeTrouble() {
    const uint64_t drops = gDroppedRealtimePosts.load(std::memory_order_relaxed);
    uint64_t reported = gReportedDrops.load(std::memory_order_relaxed);
    if (drops != reported && gReportedDrops.compare_exchange_strong(reported, drops))
        Log("DLooper - %" PRIu64
            " posts from the audio thread were dropped (handoff full or tree busy)\n",
            drops - reported);
    const uint64_t frees = gFreedOnRealtimeThread.load(std::memory_order_relaxed);
    reported = gReportedFrees.load(std::memory_order_relaxed);
    if (frees != reported && gReportedFrees.compare_exchange_strong(reported, frees))
        Log("DLooper - the graveyard was full: %" PRIu64
            " messages were freed on the audio thread\n",
            frees - reported);
}

}  // namespace

DRealtimeThreadScope::DRealtimeThreadScope() { ++tRealtimeDepth; }
DRealtimeThreadScope::~DRealtimeThreadScope() { --tRealtimeDepth; }

bool DLooper::IsRealtimeThread() { return tRealtimeDepth > 0; }

// Gives up the caller's reference without freeing memory on a real-time thread: the message goes
// to the graveyard instead. If that ring is full, the reference is dropped here after all and
// counted.
void DLooper::LetGo(DMessagePtr& message) {
    if (!message) return;
    // A pool that still holds the message keeps it alive past this reference.
    if (tRealtimeDepth == 0 || message->IsPoolHeld()) {
        message.reset();
        return;
    }
    if (!Graveyard().Push(message)) {
        gFreedOnRealtimeThread.fetch_add(1, std::memory_order_relaxed);
        message.reset();
    }
}

size_t DLooper::BuryDeadMessages() {
    size_t count = 0;
    DHandoffRing<DMessagePtr>& graveyard = Graveyard();
    for (;;) {
        DMessagePtr dead;
        if (!graveyard.Pop(dead)) break;
        ++count;
    }
    return count;
}

uint64_t DLooper::DroppedRealtimePosts() {
    return gDroppedRealtimePosts.load(std::memory_order_relaxed);
}

void DLooper::CountDroppedRealtimePost() {
    gDroppedRealtimePosts.fetch_add(1, std::memory_order_relaxed);
}

namespace {
// Every live looper, so that a node that goes can take its messages out of every queue: a node
// outside any tree has its messages queued on the looper that posted them, which its own tree
// no longer names. Recursive, as dropping a message can free a node in turn. Never destroyed:
// static nodes go after the other static objects at exit.
std::recursive_mutex& LiveLoopersLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}
std::vector<DLooper*>& LiveLoopers() {
    static auto* loopers = new std::vector<DLooper*>;
    return *loopers;
}
}  // namespace

void DLooper::DropMessagesEverywhere(DNode* node) {
    // Held throughout, so another thread cannot finish destroying a looper while its queue is
    // searched. The queue locks are taken inside this one.
    std::lock_guard<std::recursive_mutex> guard(LiveLoopersLock());
    for (DLooper* looper : LiveLoopers())
        if (looper != node) looper->DropMessagesFor(node);
}

DLooper::DLooper(const DString& name)
    : DNode(name, "DLooper"), mQueueLock(std::make_shared<DLock>(name)) {
    AttachLooper(this);
    std::lock_guard<std::recursive_mutex> guard(LiveLoopersLock());
    LiveLoopers().push_back(this);
}

DLooper::~DLooper() {
    {
        // Unlisted first, so DropMessagesEverywhere cannot reach a looper that is being taken
        // apart.
        std::lock_guard<std::recursive_mutex> guard(LiveLoopersLock());
        std::erase(LiveLoopers(), this);
    }
    if (mRunning.load()) {
        mRunning.store(false);
        mDiscard.store(true);
        Wake();
    }
    if (mThread) {
        if (mThread->IsCurrent()) {
            Log("DLooper::~DLooper - %s deleted on its own thread\n", Name().CStr());
            mThread->Close();
        } else if (!mThread->HasEnded() && !mThread->Wait(1000)) {
            // The thread still uses this looper: it must end before the looper goes.
            Log("DLooper::~DLooper - waiting for the thread of %s to end\n", Name().CStr());
            mThread->Wait(INT64_MAX);
        }
        delete mThread;
        mThread = nullptr;
    }
    // The loop waits on this semaphore, so the delete has to come after the thread has been dealt
    // with.
    delete mSemaphore.exchange(nullptr);
    ClearQueue();
    DetachLooper();
}

void DLooper::Run() {
    if (mRunning.load() && mThread && !mThread->HasEnded()) return;  // already running
    try {
        if (!mSemaphore.load()) mSemaphore.store(new DSemaphore(Name(), 0));
        // After Quit the old thread can still be busy although mRunning is false. It has to end
        // before the flags are set, or it would see mRunning true again and go on beside the new
        // one.
        if (mThread) {
            if (!mThread->HasEnded()) {
                // A thread told to quit finishes the message it is handling first.
                Log("DLooper::Run - %s waits for its earlier thread to end\n", Name().CStr());
                mThread->Wait(INT64_MAX);
            }
            delete mThread;
            mThread = nullptr;
        }
        mDiscard.store(false);
        mFinished.store(false);
        // Set before the thread exists, as Loop returns at once when it finds this false.
        mRunning.store(true);
        mThread = new DThread(Name(), &DLooper::ThreadEntry, this);
        mThread->SetPriority(mPriority.load());
        mThread->Resume();
    } catch (const DException& e) {
        e.Log();
        delete mThread;
        mThread = nullptr;
        mDiscard.store(true);
        mFinished.store(true);
        mRunning.store(false);
        DTHROW("DLooper::Run sem or thread not set");
    }
}

namespace {
std::mutex gReporterLock;
DLooper::FailureReporter& Reporter() {
    static auto* reporter = new DLooper::FailureReporter;
    return *reporter;
}
std::atomic<uint64_t> gContainedFailures{0};
}  // namespace

void DLooper::SetFailureReporter(FailureReporter reporter) {
    std::lock_guard<std::mutex> guard(gReporterLock);
    Reporter() = std::move(reporter);
}

uint64_t DLooper::ContainedFailures() { return gContainedFailures.load(); }

// Must be called inside a catch block: the bare throw rethrows the current exception to sort it by
// type, and with none in flight it would end the program. bad_alloc stands before std::exception,
// its base, which would otherwise take it.
DException DLooper::CurrentFailure() {
    try {
        throw;
    } catch (const DException& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return DException(-1, "Not enough memory to finish the task.",
                          DExceptionSourceName(__FILE__), __LINE__);
    } catch (const std::exception& e) {
        return DException(-1, e.what(), DExceptionSourceName(__FILE__), __LINE__);
    } catch (...) {
        return DException(-1, "An unknown error has occured.", DExceptionSourceName(__FILE__),
                          __LINE__);
    }
}

// Also needs an exception in flight. True means HandleException dealt with it, and Dispatch then
// ends its pass. On a thread other than the looper's the exception goes on to the caller; on the
// looper's own it is counted and reported, and false lets the next message run.
bool DLooper::JobFailed() {
    const DException failure = CurrentFailure();
    failure.Log();
    if (HandleException(failure)) return true;
    if (!IsLooperThread()) throw;
    gContainedFailures.fetch_add(1);
    // A copy is called outside the lock, so a reporter may itself call SetFailureReporter without
    // a deadlock.
    FailureReporter reporter;
    {
        std::lock_guard<std::mutex> guard(gReporterLock);
        reporter = Reporter();
    }
    if (reporter) {
        try {
            reporter(*this, failure);
        } catch (...) {
            Log("DLooper %s: the failure could not be reported\n", Name().CStr());
        }
    }
    return false;
}

void DLooper::ThreadEntry(void* argument) {
    auto* looper = static_cast<DLooper*>(argument);
    // Nothing leaves the thread: an exception here would end the program.
    bool ready = true;
    try {
        looper->Init();
    } catch (...) {
        ready = looper->JobFailed();
    }
    try {
        if (ready) looper->Loop();
    } catch (...) {
        try {
            looper->JobFailed();
        } catch (...) {}
        Log("DLooper %s: its loop ended on a failure\n", looper->Name().CStr());
    }
    looper->mFinished.store(true);
    // Once this is false, Enqueue stops queuing and runs the handler on the posting thread, unless
    // the looper is externally driven.
    looper->mRunning.store(false);
}

void DLooper::Loop() {
    while (mRunning.load()) {
        DispatchQueue();
        if (!mRunning.load()) break;
        WaitForWake(static_cast<int64_t>(mIdleWait.load()) * 1000);
    }
}

// A ring that doubles when full, moving the oldest first so the head returns to slot 0. With 8
// slots, head 6 and 3 entries, the new one goes to slot (6 + 3) % 8 = 1.
void DLooper::Queue::Push(DNode* target, DMessagePtr message, bool toTargets) {
    if (mCount == mSlots.size()) {
        std::vector<Entry> larger(mSlots.size() * 2);
        for (size_t i = 0; i < mCount; ++i) larger[i] = std::move(At(i));
        mSlots = std::move(larger);
        mHead = 0;
    }
    Entry& slot = mSlots[(mHead + mCount) % mSlots.size()];
    slot.target = target;
    slot.message = std::move(message);
    slot.toTargets = toTargets;
    ++mCount;
}

bool DLooper::Queue::Pop(Entry& entry) {
    if (mCount == 0) return false;
    entry = std::move(mSlots[mHead]);
    mSlots[mHead].target = nullptr;
    mHead = (mHead + 1) % mSlots.size();
    --mCount;
    return true;
}

// Closes the gaps while keeping the order. The predicate runs once per entry, oldest first, which
// WaitForMessage relies on to count positions. Taken messages are moved to 'removed' rather than
// freed, so the caller can let go of them after unlocking.
template <class Predicate>
void DLooper::Queue::RemoveIf(Predicate pick, std::vector<DMessagePtr>& removed) {
    size_t kept = 0;
    for (size_t i = 0; i < mCount; ++i) {
        if (pick(At(i))) {
            At(i).target = nullptr;
            removed.push_back(std::move(At(i).message));
            continue;
        }
        if (kept != i) At(kept) = std::move(At(i));
        ++kept;
    }
    for (size_t i = kept; i < mCount; ++i) {
        At(i).message.reset();
        At(i).target = nullptr;
    }
    mCount = kept;
}

void DLooper::Queue::Clear(std::vector<DMessagePtr>& removed) {
    RemoveIf([](const Entry&) { return true; }, removed);
    mHead = 0;
}

void DLooper::DispatchQueue() { Dispatch(true); }

// False means the queue lock was busy and messages may still be waiting; the call does not block
// for it.
bool DLooper::TryDispatchQueue() { return Dispatch(false); }

bool DLooper::Dispatch(bool wait) {
    const bool realtime = IsRealtimeThread();
    // Only blocking dispatches bury: a trying one is meant for the audio thread.
    if (!realtime && wait) {
        BuryDeadMessages();
        ReportRealtimeTrouble();
    }
    while (!mDiscard.load()) {
        Queue::Entry entry;
        if (wait) {
            mQueueLock->Lock();
        } else if (!mQueueLock->TryLock()) {
            return false;
        }
        // A real-time thread or a trying dispatch must not grow the queue, since growing
        // allocates.
        TakeHandoff(wait && !realtime);
        bool taken = mQueue.Pop(entry);
        // Unlocked before the handler runs, so handlers and other threads can post meanwhile.
        mQueueLock->Unlock();
        if (!taken) return true;
        if (!entry.target) continue;
        if (entry.toTargets) {
            entry.target->SendRelayedToTargets(std::move(entry.message));
            continue;
        }
        if (!realtime) {
            try {
                entry.target->Handle(std::move(entry.message));
            } catch (...) {
                if (JobFailed()) return true;
            }
            continue;
        }
        // The real-time thread keeps its own reference through the handler, so that the last
        // one it lets go of is never freed here.
        struct LetGoOnExit {
            DMessagePtr& message;
            ~LetGoOnExit() { LetGo(message); }
        } letGo{entry.message};
        try {
            entry.target->Handle(entry.message);
        } catch (...) {
            if (JobFailed()) return true;
        }
    }
    return true;
}

// The caller must hold mQueueLock. With mayGrow false it stops at a full queue: with 16 slots and
// 14 in use, two entries move and the rest wait in the ring for a later call.
void DLooper::TakeHandoff(bool mayGrow) const {
    while (mayGrow || mQueue.Size() < mQueue.Capacity()) {
        Queue::Entry entry;
        if (!mHandoff.Pop(entry)) return;
        mQueue.Push(entry.target, std::move(entry.message), entry.toTargets);
    }
}

void DLooper::Post(DNode* target, DMessagePtr message) {
    if (!target || !message) return;
    // Read once: the target may be moving between loopers, its looper briefly none.
    DLooper* owner = target->Looper();
    DLooper* looper = owner && owner != this ? owner : this;
    looper->Enqueue(target, std::move(message));
}

// Must choose the looper exactly as Post does. False means a post from an ordinary thread would
// run the handler at once.
bool DLooper::QueuesPosts(DNode* target) const {
    DLooper* owner = target ? target->Looper() : nullptr;
    const DLooper* looper = owner && owner != this ? owner : this;
    return looper->mExternallyDriven.load() || looper->mRunning.load();
}

// Takes one of three ways: the handoff ring from a real-time thread, the locked queue while the
// looper is running or externally driven, or else a direct call, in which case the handler has
// finished before this returns and its exceptions reach the poster.
void DLooper::Enqueue(DNode* target, DMessagePtr message) {
    if (IsRealtimeThread()) {
#ifdef LM_PLANTED_VIOLATIONS
        test::CommitPlantedViolation();
#endif
        Queue::Entry entry{target, std::move(message)};
        PushFromRealtimeThread(entry);
        return;
    }
    if (mExternallyDriven.load() || mRunning.load()) {
        {
            DLockGuard guard(mQueueLock);
            // Posts the audio thread made before this one go first: a job that disposes of an
            // object must not overtake the audio thread's requests to that object.
            TakeHandoff(true);
            mQueue.Push(target, std::move(message));
        }
        Wake();
        return;
    }
    if (target) target->Handle(std::move(message));
}

bool DLooper::HandOffFromRealtimeThread(DNode* target, const DMessagePtr& message) {
    if (!target || !message || !IsRealtimeThread()) return false;
    DLooper* looper = target->Looper();
    DLooper* offload = looper ? looper->OffloadLooper() : nullptr;
    // Never back to the queue being drained: the message would come round again.
    if (!offload || offload == looper) return false;
    offload->Enqueue(target, message);
    // True says the message was passed on, not that it fitted: a full ring drops it and counts the
    // drop.
    return true;
}

bool DLooper::PushFromRealtimeThread(Queue::Entry& entry) {
    const bool pushed = mHandoff.Push(entry);
    if (pushed) mRealtimePushes.fetch_add(1, std::memory_order_release);
    if (!pushed) {
        CountDroppedRealtimePost();
        LetGo(entry.message);
    }
    // Also after a failed push, so the looper comes to empty the full ring.
    Wake();
    return pushed;
}

bool DLooper::RelayFromRealtimeThread(DNode* sender, const DMessagePtr& message) {
    if (!sender || !message || !IsRealtimeThread()) return false;
    DLooper* looper = sender->Looper();
    DLooper* offload = looper ? looper->OffloadLooper() : nullptr;
    if (!offload || offload == looper) return false;
    // The true makes Dispatch send the message on to the sender's targets instead of handling it
    // at the sender.
    Queue::Entry entry{sender, message, true};
    return offload->PushFromRealtimeThread(entry);
}

// Unlike Enqueue it does not run the handler itself: on an ordinary thread, a looper that is
// neither running nor externally driven gives false and the message is let go.
bool DLooper::EnqueueOnly(DNode* target, DMessagePtr message) {
    if (!target || !message) return false;
    if (IsRealtimeThread()) {
        Enqueue(target, std::move(message));
        return true;
    }
    if (!QueueWithoutWaking(target, std::move(message))) return false;
    Wake();
    return true;
}

// The state is checked under the queue lock. A caller that skips Wake leaves the message until the
// idle wait runs out or something else wakes the looper.
bool DLooper::QueueWithoutWaking(DNode* target, DMessagePtr message) {
    DLockGuard guard(mQueueLock);
    if (!mExternallyDriven.load() && !mRunning.load()) return false;
    TakeHandoff(true);
    mQueue.Push(target, std::move(message));
    return true;
}

void DLooper::Handle(DMessagePtr message) {
    if (!message || message->What() != kRunFunctionMessage) {
        DNode::Handle(std::move(message));
        return;
    }
    std::shared_ptr<DMessageFunctor> functor;
    if (!message->FindFunctor("runfunction", functor) || !functor) return;
    DNode* window = nullptr;
    message->FindNode("lockwindow", window);
    if (window) SetWindowBusy(window, true);
    try {
        functor->Invoke();
    } catch (...) {
        // The busy mark has to be cleared on both ways out, or a throwing function would leave the
        // window marked.
        if (window) SetWindowBusy(window, false);
        throw;
    }
    if (window) SetWindowBusy(window, false);
}

void DLooper::DropMessagesFor(DNode* node) {
    std::vector<DMessagePtr> removed;
    DLockGuard guard(mQueueLock);
    // Entries still in the handoff ring are brought over first; otherwise a message for the
    // vanishing node could surface later.
    TakeHandoff(true);
    mQueue.RemoveIf([node](const Queue::Entry& entry) { return entry.target == node; }, removed);
    // 'removed' goes after the guard: the messages are let go of outside the lock.
}

void DLooper::DropMessage(const DMessage* message) {
    std::vector<DMessagePtr> removed;
    DLockGuard guard(mQueueLock);
    TakeHandoff(true);
    mQueue.RemoveIf([message](const Queue::Entry& entry) { return entry.message.get() == message; },
                    removed);
}

void DLooper::DropMessageEverywhere(const DMessage* message) {
    std::lock_guard<std::recursive_mutex> guard(LiveLoopersLock());
    for (DLooper* looper : LiveLoopers()) looper->DropMessage(message);
}

void DLooper::ChildRemoved(DNode* child) {
    if (!child) return;
    for (DNode* grandchild : child->Children()) ChildRemoved(grandchild);
    DropMessagesFor(child);
}

// Asks and does not wait; WaitForThread does that. With discard the queue is abandoned after the
// current message. The discard flag is stored first, so the thread finds it set when it sees
// mRunning fall.
void DLooper::Quit(bool discard) {
    if (!mRunning.load()) return;
    mDiscard.store(discard);
    mRunning.store(false);
    Wake();
}

void DLooper::Wake() {
    if (DSemaphore* semaphore = mSemaphore.load()) semaphore->Release(1);
}

// Before the first Run an unlimited wait becomes a pause of 1,000 milliseconds instead of lasting
// for ever.
int DLooper::WaitForWake(int64_t timeoutMicroseconds) {
    if (DSemaphore* semaphore = mSemaphore.load()) return semaphore->Wait(timeoutMicroseconds);
    // Never run: nothing can wake it, so the wait is only a pause.
    DThread::Sleep(timeoutMicroseconds == INT64_MAX ? 1000 : timeoutMicroseconds / 1000);
    return 1;
}

DMessagePtr DLooper::WaitForMessage(int32_t what) {
    for (;;) {
        {
            DLockGuard guard(mQueueLock);
            TakeHandoff(true);
            // Searches newest first: with two matches the later one is returned and the older
            // stays queued.
            for (size_t i = mQueue.Size(); i-- > 0;) {
                DMessagePtr candidate = mQueue.At(i).message;
                if (candidate && candidate->What() == what) {
                    size_t index = 0;
                    // Only the candidate goes, and the caller keeps it.
                    std::vector<DMessagePtr> removed;
                    mQueue.RemoveIf([&](const Queue::Entry&) { return index++ == i; }, removed);
                    return candidate;
                }
            }
        }
        // Looks again after a second even without a wake. There is no time-out, so the caller
        // stays here until a match arrives.
        WaitForWake(1000000);
    }
}

// Does not ask the thread to stop, so Quit comes first. After a time-out the thread object is kept
// and the call can be repeated; true means the thread is gone or was not there.
bool DLooper::WaitForThread(int64_t timeoutMicroseconds) {
    if (!mThread) return true;
    if (mThread->IsCurrent()) {
        Log("DLooper::WaitForThread - %s cannot wait for its own thread\n", Name().CStr());
        return false;
    }
    Wake();
    if (!mThread->Wait(timeoutMicroseconds)) {
        Log("DLooper::WaitForThread - %s did not stop within %" PRId64 " microseconds\n",
            Name().CStr(), timeoutMicroseconds);
        return false;
    }
    delete mThread;
    mThread = nullptr;
    return true;
}

void DLooper::SetPriority(int level) {
    mPriority.store(level);
    if (mThread) mThread->SetPriority(level);
}

bool DLooper::IsRunning() const { return mExternallyDriven.load() || mRunning.load(); }

void DLooper::ClearQueue() {
    std::vector<DMessagePtr> removed;
    DLockGuard guard(mQueueLock);
    TakeHandoff(true);
    mQueue.Clear(removed);
}

size_t DLooper::QueueLength() const {
    DLockGuard guard(mQueueLock);
    // Posts waiting in the handoff ring count too, which is why a length query moves them.
    TakeHandoff(true);
    return mQueue.Size();
}

bool DLooper::IsLooperThread() const { return mThread && mThread->IsCurrent(); }

}  // namespace quillfen
