#include "audio/graph/DRenderWorkers.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/graph/DBay.h"
#include "core/DLooper.h"
#include "core/DThread.h"
#include "platform/Thread.h"

namespace quillfen {

namespace {

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// How long a worker keeps looking for the next batch before it sleeps: longer than the serial
// part of a period (the recorder, the mixers, the file), so that a render's workers rarely sleep,
// and short enough that a worker left idle soon gives its processor back.
constexpr auto kSpinTime = std::chrono::microseconds(200);

// Whether generation a comes after b (generations wrap).
inline bool After(uint32_t a, uint32_t b) { return int32_t(a - b) > 0; }

}  // namespace

DRenderWorkers::DRenderWorkers(int threads) {
    mStarts.reserve(size_t(std::max(threads, 0)));
    try {
        for (int i = 0; i < threads; ++i) {
            mStarts.push_back({this, i + 1});
            auto thread = std::make_unique<DThread>("wave out " + DString(long(i + 1)),
                                                    &DRenderWorkers::Entry, &mStarts.back());
            thread->Resume();
            mThreads.push_back(std::move(thread));
        }
    } catch (...) {
        // The threads already running use this object: they end before it goes.
        Quit();
        throw;
    }
}

DRenderWorkers::~DRenderWorkers() { Quit(); }

void DRenderWorkers::Quit() {
    mQuit.store(true);
    mGeneration.fetch_add(1);
    mGeneration.notify_all();
    for (auto& thread : mThreads) thread->Wait(INT64_MAX);
    mThreads.clear();
}

int DRenderWorkers::DefaultThreadCount() {
    return std::clamp(platform::UsableProcessors() - 1, 0, 7);
}

void DRenderWorkers::Entry(void* argument) {
    auto* start = static_cast<Start*>(argument);
    start->workers->Work(start->participant);
}

void DRenderWorkers::Work(int participant) {
    uint32_t seen = 0;
    for (;;) {
        uint32_t generation = mGeneration.load(std::memory_order_acquire);
        auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
        for (int spins = 0; generation == seen && !mQuit.load(std::memory_order_relaxed); ++spins) {
            if (spins % 64 != 63 || std::chrono::steady_clock::now() < spinUntil) {
                Relax();
            } else {
                // Counted before the last look, so that a batch published after it finds this
                // worker counted and wakes it.
                mSleepers.fetch_add(1);
                if (mGeneration.load() == seen && !mQuit.load()) mGeneration.wait(seen);
                mSleepers.fetch_sub(1);
                spinUntil = std::chrono::steady_clock::now() + kSpinTime;
            }
            generation = mGeneration.load(std::memory_order_acquire);
        }
        if (mQuit.load()) return;
        seen = generation;
        const uint64_t batch = mBatch.load(std::memory_order_acquire);
        // A batch already over (the caller went on to a later one) has nothing left to claim.
        if (uint32_t(batch >> 32) != generation) continue;
        const auto word = uint32_t(batch);
        if (word & kSplitBatch) {
            RunSplitShare(generation, word & ~kSplitBatch, participant);
        } else {
            RunShare(generation, word, participant);
        }
    }
}

void DRenderWorkers::TryRun(uint32_t generation, uint32_t index, bool onWorker) {
    std::atomic<uint32_t>& claim = mClaims[index];
    uint32_t last = claim.load(std::memory_order_relaxed);
    do {
        // Taken in this batch, or a later batch has begun: not this one's to run.
        if (last == generation || After(last, generation)) return;
    } while (!claim.compare_exchange_weak(last, generation, std::memory_order_acq_rel,
                                          std::memory_order_relaxed));
    try {
        DRealtimeThreadScope realtime;
        mBays[index]->ProcessTree();
    } catch (...) {
        Fail();
    }
    if (onWorker) mWorkerTrees.fetch_add(1, std::memory_order_relaxed);
    // The last of a join's subtrees runs its back half: the counter's acquire makes the other
    // subtrees' writes visible here, and the release of the batch's count below makes the back
    // half's visible to the caller.
    if (const uint8_t join = mJoinOf[index];
        join != kNoJoin && mJoinPending[join].fetch_sub(1, std::memory_order_acq_rel) == 1 &&
        !mFailed.load(std::memory_order_relaxed))
        RunBack(mJoinBays[join]);
    mRemaining.fetch_sub(1, std::memory_order_acq_rel);
}

void DRenderWorkers::RunBack(DBay* bay) {
    try {
        DRealtimeThreadScope realtime;
        bay->ProcessTreeBack();
    } catch (...) {
        Fail();
    }
}

void DRenderWorkers::Fail() {
    std::lock_guard<std::mutex> guard(mErrorLock);
    if (!mError) mError = std::current_exception();
    mFailed.store(true, std::memory_order_relaxed);
}

void DRenderWorkers::RethrowFailure() {
    if (!mFailed.load(std::memory_order_relaxed)) return;
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> guard(mErrorLock);
        std::swap(error, mError);
        mFailed.store(false, std::memory_order_relaxed);
    }
    if (error) std::rethrow_exception(error);
}

void DRenderWorkers::RunShare(uint32_t generation, uint32_t count, int participant) {
    const auto participants = uint32_t(mThreads.size() + 1);
    const bool onWorker = participant != 0;
    for (uint32_t i = uint32_t(participant); i < count; i += participants)
        TryRun(generation, i, onWorker);
    for (uint32_t i = 0; i < count && mRemaining.load(std::memory_order_relaxed) != 0; ++i)
        TryRun(generation, i, onWorker);
}

void DRenderWorkers::ProcessTrees(DBay* const* bays, size_t count, const Join* joins,
                                  size_t joinCount) {
    bool joined = joinCount > 0 && joinCount <= kMostJoins && count <= kMostPerBatch;
    for (size_t j = 0; joined && j < joinCount; ++j)
        joined = joins[j].first <= count && joins[j].count <= count - joins[j].first;
    const auto backsInOrder = [&] {
        for (size_t j = 0; j < joinCount; ++j) joins[j].bay->ProcessTreeBack();
    };
    if (mThreads.empty() || count < 2) {
        for (size_t i = 0; i < count; ++i) bays[i]->ProcessTree();
        backsInOrder();
        return;
    }
    for (size_t done = 0; done < count; done += kMostPerBatch) {
        const auto part = uint32_t(std::min<size_t>(count - done, kMostPerBatch));
        mBays = bays + done;
        std::fill(mJoinOf, mJoinOf + part, kNoJoin);
        if (joined) {
            for (size_t j = 0; j < joinCount; ++j) {
                mJoinBays[j] = joins[j].bay;
                mJoinPending[j].store(joins[j].count, std::memory_order_relaxed);
                for (uint32_t i = 0; i < joins[j].count; ++i)
                    mJoinOf[joins[j].first + i] = uint8_t(j);
            }
        }
        RunBatch(part, [&] {
            // A join without subtrees has nothing to wait for.
            if (joined) {
                for (size_t j = 0; j < joinCount; ++j)
                    if (joins[j].count == 0) RunBack(joins[j].bay);
            }
        });
    }
    if (!joined) backsInOrder();
}

template <typename Prepare>
uint32_t DRenderWorkers::Publish(uint32_t remaining, uint32_t word, Prepare prepare) {
    mRemaining.store(remaining, std::memory_order_relaxed);
    const uint32_t generation = mGeneration.load(std::memory_order_relaxed) + 1;
    prepare(generation);
    mBatch.store(uint64_t(generation) << 32 | word, std::memory_order_release);
    mGeneration.store(generation);
    if (mSleepers.load() > 0) mGeneration.notify_all();
    return generation;
}

template <typename BeforeShare>
void DRenderWorkers::RunBatch(uint32_t part, BeforeShare beforeShare) {
    const uint32_t generation = Publish(part, part, [](uint32_t) {});
    beforeShare();
    RunShare(generation, part, 0);
    for (int spins = 0; mRemaining.load(std::memory_order_acquire) != 0; ++spins) {
        if (spins < 4096) {
            Relax();
        } else {
            std::this_thread::yield();
        }
    }
    RethrowFailure();
}

void DRenderWorkers::ProcessSplit(DBay* const* bays, Front* fronts, size_t count) {
    if (mThreads.empty() || count > kMostJoins) {
        for (size_t i = 0; i < count; ++i) {
            Front& front = fronts[i];
            front.split = bays[i]->ProcessTreeFront(front.trees, front.room, front.count);
            if (!front.split) continue;
            for (size_t k = 0; k < front.count; ++k) front.trees[k]->ProcessTree();
            bays[i]->ProcessTreeBack();
        }
        return;
    }
    if (count == 0) return;
    // A bay alone in its order runs its front and back here: handing them to the workers only
    // made this thread wait for the hand-off both ways. Its subtrees are still shared.
    if (count == 1) {
        Front& front = fronts[0];
        front.room = std::min<size_t>(front.room, kMostPerBatch);
        front.split = bays[0]->ProcessTreeFront(front.trees, front.room, front.count);
        if (!front.split) return;
        const Join join{bays[0], 0, uint32_t(front.count)};
        ProcessTrees(front.trees, front.count, &join, 1);
        return;
    }
    mBays = bays;
    mSplitFronts = fronts;
    const auto n = uint32_t(count);
    // A front that would give more subtrees than there are claims for does not split.
    for (uint32_t i = 0; i < n; ++i)
        fronts[i].room = std::min<size_t>(fronts[i].room, kMostPerBatch);
    const uint32_t generation = Publish(n, n | kSplitBatch, [&](uint32_t next) {
        // Every claim reads as the batch before's, however long ago it was last taken: a stamp
        // left from billions of batches back would look like a later batch's once the
        // generations wrap, and its item would never run.
        for (uint32_t i = 0; i < n; ++i) {
            mSplitReady[i].store(uint64_t(next) << 32 | kNotReady, std::memory_order_relaxed);
            mClaims[i].store(next - 1, std::memory_order_relaxed);
            for (std::atomic<uint32_t>& claim : mSplitClaims[i])
                claim.store(next - 1, std::memory_order_relaxed);
        }
    });
    RunSplitShare(generation, n, 0);
    mSplitFronts = nullptr;
    RethrowFailure();
}

void DRenderWorkers::RunSplitShare(uint32_t generation, uint32_t count, int participant) {
    const auto participants = uint32_t(mThreads.size() + 1);
    for (int idle = 0;;) {
        // Over, or (on a worker that was held up) the caller is on a later batch already.
        if (mRemaining.load(std::memory_order_acquire) == 0 ||
            mGeneration.load(std::memory_order_acquire) != generation)
            return;
        // Fronts first: a front done lets its subtrees out to everyone.
        bool ran = false;
        for (uint32_t i = uint32_t(participant); i < count && !ran; i += participants)
            ran = TryRunSplitFront(generation, i);
        for (uint32_t i = 0; i < count && !ran; ++i)
            ran = TryRunSplitTrees(generation, i, participant, true);
        for (uint32_t i = 0; i < count && !ran; ++i) ran = TryRunSplitFront(generation, i);
        for (uint32_t i = 0; i < count && !ran; ++i)
            ran = TryRunSplitTrees(generation, i, participant, false);
        if (ran) {
            idle = 0;
        } else if (++idle < 4096) {
            Relax();
        } else {
            std::this_thread::yield();
        }
    }
}

bool DRenderWorkers::TryRunSplitFront(uint32_t generation, uint32_t index) {
    std::atomic<uint32_t>& claim = mClaims[index];
    uint32_t last = claim.load(std::memory_order_relaxed);
    do {
        if (last == generation || After(last, generation)) return false;
    } while (!claim.compare_exchange_weak(last, generation, std::memory_order_acq_rel,
                                          std::memory_order_relaxed));
    Front& front = mSplitFronts[index];
    bool split = false;
    try {
        DRealtimeThreadScope realtime;
        split = mBays[index]->ProcessTreeFront(front.trees, front.room, front.count);
    } catch (...) {
        Fail();
    }
    front.split = split;
    const auto trees = split ? uint32_t(front.count) : 0u;
    if (trees > 0) {
        // Counted before the front's own item is taken off, so the batch never looks over while
        // these wait; the stamp's release hands the subtree list and the join's count over.
        mJoinPending[index].store(trees, std::memory_order_relaxed);
        mRemaining.fetch_add(trees, std::memory_order_relaxed);
        mSplitReady[index].store(uint64_t(generation) << 32 | trees, std::memory_order_release);
    } else if (split && !mFailed.load(std::memory_order_relaxed)) {
        RunBack(mBays[index]);
    }
    mRemaining.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

bool DRenderWorkers::TryRunSplitTrees(uint32_t generation, uint32_t front, int participant,
                                      bool own) {
    const uint64_t ready = mSplitReady[front].load(std::memory_order_acquire);
    if (uint32_t(ready >> 32) != generation || uint32_t(ready) == kNotReady) return false;
    const auto trees = uint32_t(ready);
    const auto participants = uint32_t(mThreads.size() + 1);
    // Subtree k of front f is dealt to participant (f * kMostPerBatch + k) % participants, as if
    // the fronts' lists stood one after the other in a batch.
    const uint32_t first =
        own ? (uint32_t(participant) + participants - (front * kMostPerBatch) % participants) %
                  participants
            : 0;
    const uint32_t step = own ? participants : 1;
    for (uint32_t k = first; k < trees; k += step) {
        std::atomic<uint32_t>& claim = mSplitClaims[front][k];
        uint32_t last = claim.load(std::memory_order_relaxed);
        bool mine = false;
        while (!mine && last != generation && !After(last, generation))
            mine = claim.compare_exchange_weak(last, generation, std::memory_order_acq_rel,
                                               std::memory_order_relaxed);
        if (!mine) continue;
        try {
            DRealtimeThreadScope realtime;
            mSplitFronts[front].trees[k]->ProcessTree();
        } catch (...) {
            Fail();
        }
        if (participant != 0) mWorkerTrees.fetch_add(1, std::memory_order_relaxed);
        // The last of the front's subtrees runs its back half, as a join's last subtree does.
        if (mJoinPending[front].fetch_sub(1, std::memory_order_acq_rel) == 1 &&
            !mFailed.load(std::memory_order_relaxed))
            RunBack(mBays[front]);
        mRemaining.fetch_sub(1, std::memory_order_acq_rel);
        return true;
    }
    return false;
}

}  // namespace quillfen
