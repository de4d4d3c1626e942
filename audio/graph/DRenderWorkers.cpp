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
        if (uint32_t(batch >> 32) == generation) RunShare(generation, uint32_t(batch), participant);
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
        if (Front* front = mFronts) {
            front += index;
            front->split = mBays[index]->ProcessTreeFront(front->trees, front->room, front->count);
        } else {
            mBays[index]->ProcessTree();
        }
    } catch (...) {
        Fail();
    }
    if (onWorker && !mFronts) mWorkerTrees.fetch_add(1, std::memory_order_relaxed);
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

void DRenderWorkers::ProcessFronts(DBay* const* bays, Front* fronts, size_t count) {
    if (mThreads.empty() || count < 2 || count > kMostPerBatch) {
        for (size_t i = 0; i < count; ++i)
            fronts[i].split =
                bays[i]->ProcessTreeFront(fronts[i].trees, fronts[i].room, fronts[i].count);
        return;
    }
    mBays = bays;
    mFronts = fronts;
    std::fill(mJoinOf, mJoinOf + count, kNoJoin);
    struct Clear {
        Front*& fronts;
        ~Clear() { fronts = nullptr; }
    } clear{mFronts};
    RunBatch(uint32_t(count), [] {});
}

template <typename BeforeShare>
void DRenderWorkers::RunBatch(uint32_t part, BeforeShare beforeShare) {
    mRemaining.store(part, std::memory_order_relaxed);
    const uint32_t generation = mGeneration.load(std::memory_order_relaxed) + 1;
    mBatch.store(uint64_t(generation) << 32 | part, std::memory_order_release);
    mGeneration.store(generation);
    if (mSleepers.load() > 0) mGeneration.notify_all();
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
}  // namespace quillfen
