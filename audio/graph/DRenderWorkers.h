#pragma once
// A few threads that share the work of a period while the graph renders offline (a mix-down):
// a bay hands them subtrees that depend on nothing of each other in the period (a riff's layers,
// each with its own effect chain), and goes on once every one of them is processed. The live
// audio thread never uses them: it has no time to wait for other threads, and it renders each
// period alone as before.
//
// The pool is made by the render thread before its first period and ended after its last; no
// thread is made or ended per period. Between periods the workers spin a little (a period's
// serial part is short) and then sleep on a futex until the next batch.
//
// Threads: ProcessTrees on the render thread only (one batch at a time); the workers run the
// subtrees in a real-time scope, as the render thread does, so what they post goes through the
// loopers' handoff rings.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace quillfen {

class DBay;
class DThread;

class DRenderWorkers {
public:
    // Starts 'threads' workers (none: every batch runs on the caller).
    explicit DRenderWorkers(int threads);
    ~DRenderWorkers();
    DRenderWorkers(const DRenderWorkers&) = delete;
    DRenderWorkers& operator=(const DRenderWorkers&) = delete;

    // Workers for a render on this machine: one fewer than the processors the process may run
    // on (the render thread is the other), at most 7.
    static int DefaultThreadCount();

    int ThreadCount() const { return int(mThreads.size()); }
    // A bay whose back half (ProcessTreeBack) reads what the subtrees [first, first + count) of
    // a batch wrote, and nothing of any other join's.
    struct Join {
        DBay* bay = nullptr;
        uint32_t first = 0;
        uint32_t count = 0;
    };
    // Calls ProcessTree of every bay, on the workers and the calling thread, in no set order;
    // returns once all are done. Each join's back half runs once its own subtrees are done, on
    // the thread that finished the last of them (on the caller for a join without subtrees), so
    // it overlaps the other joins' subtrees instead of waiting for the whole batch. The first
    // exception a subtree or a back half threw is thrown again here, after the others have
    // ended; a back half whose subtrees may have failed does not run.
    void ProcessTrees(DBay* const* bays, size_t count, const Join* joins = nullptr,
                      size_t joinCount = 0);
    // Where a bay's front half (ProcessTreeFront) puts its subtrees, and whether it split.
    struct Front {
        DBay** trees = nullptr;
        size_t room = 0;
        size_t count = 0;
        bool split = false;
    };
    // Calls ProcessTreeFront of every bay with its own front and, as soon as one front is done,
    // the subtrees it gave and then that bay's ProcessTreeBack once they are done: on the workers
    // and the calling thread, in no set order; returns once all are done, throwing again the
    // first exception one threw (a back half whose front or subtrees may have failed does not
    // run). A bay whose front did not split runs nothing more here. For siblings that touch
    // nothing of each other's in the period: one sibling's subtrees and back run beside another's
    // front, so a long front (a recorder reading its takes) holds up only its own subtrees.
    void ProcessSplit(DBay* const* bays, Front* fronts, size_t count);
    // Subtrees processed by the workers rather than the caller, since the pool was made.
    int64_t WorkerTrees() const { return mWorkerTrees.load(std::memory_order_relaxed); }

private:
    // Subtrees of one batch at most; a longer list goes in parts (its joins' back halves then
    // run on the caller once every part is done, in their order).
    static constexpr uint32_t kMostPerBatch = 64;
    static constexpr uint32_t kMostJoins = 32;
    static constexpr uint8_t kNoJoin = 0xff;
    // In a batch's word beside its count: the batch is a ProcessSplit's.
    static constexpr uint32_t kSplitBatch = 1u << 31;
    // A split front's subtree count before the front is done.
    static constexpr uint32_t kNotReady = 0xffffffffu;

    static void Entry(void* argument);
    void Quit();
    void Work(int participant);
    // The share of 'participant' (0 the caller, 1.. the workers): the subtrees i with
    // i % participants == participant, so that each layer keeps to one thread and its effects'
    // state to that processor's caches; then whatever no one has claimed yet, so that a worker
    // the system holds up delays nobody.
    void RunShare(uint32_t generation, uint32_t count, int participant);
    void TryRun(uint32_t generation, uint32_t index, bool onWorker);
    // Publishes a batch of 'part' items, runs the caller's share after 'beforeShare' and waits
    // for the rest.
    template <typename BeforeShare>
    void RunBatch(uint32_t part, BeforeShare beforeShare);
    // Publishes a batch of 'remaining' items under 'word' (its count, and kSplitBatch for a
    // split), after 'prepare' has set up what the batch's generation stamps; answers the
    // generation.
    template <typename Prepare>
    uint32_t Publish(uint32_t remaining, uint32_t word, Prepare prepare);
    // A ProcessSplit's share of 'participant', until the batch is over: its own fronts and the
    // subtrees of done fronts that are its own, as RunShare deals them (so that a layer keeps to
    // one thread period after period), then whatever no one has claimed yet. Each call runs one
    // front or subtree at most and answers whether it did.
    void RunSplitShare(uint32_t generation, uint32_t count, int participant);
    bool TryRunSplitFront(uint32_t generation, uint32_t index);
    bool TryRunSplitTrees(uint32_t generation, uint32_t front, int participant, bool own);
    void RunBack(DBay* bay);
    void Fail();
    void RethrowFailure();

    // The batch: its generation (the high half) and its count, in one word.
    std::atomic<uint64_t> mBatch{0};
    std::atomic<uint32_t> mGeneration{0};
    // Per subtree of the batch, the generation that claimed it last.
    std::atomic<uint32_t> mClaims[kMostPerBatch] = {};
    std::atomic<uint32_t> mRemaining{0};
    std::atomic<int> mSleepers{0};
    std::atomic<bool> mQuit{false};
    DBay* const* mBays = nullptr;
    // Per subtree of the batch, its join (kNoJoin: none); per join, its bay and the subtrees
    // still running.
    uint8_t mJoinOf[kMostPerBatch] = {};
    DBay* mJoinBays[kMostJoins] = {};
    std::atomic<uint32_t> mJoinPending[kMostJoins] = {};
    // A ProcessSplit's fronts; per front, stamped with the batch's generation (the high half),
    // its subtree count once it is done (kNotReady before); per subtree of a front, the
    // generation that claimed it last.
    Front* mSplitFronts = nullptr;
    std::atomic<uint64_t> mSplitReady[kMostJoins] = {};
    std::atomic<uint32_t> mSplitClaims[kMostJoins][kMostPerBatch] = {};
    std::mutex mErrorLock;
    std::exception_ptr mError;
    std::atomic<bool> mFailed{false};
    std::atomic<int64_t> mWorkerTrees{0};
    struct Start {
        DRenderWorkers* workers;
        int participant;
    };
    std::vector<Start> mStarts;
    std::vector<std::unique_ptr<DThread>> mThreads;
};

}  // namespace quillfen
