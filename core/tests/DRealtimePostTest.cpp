/*
 * Posts messages from threads marked as realtime and checks that they do not wait for a busy lock,
 * keep their order, and leave the freeing of messages to other threads. OnRealtimeThread runs a
 * piece of code under that mark, LockHolder keeps a looper's lock busy meanwhile, and PostRecorder
 * notes the codes that arrive. The DRealtimeNotice fixture sends control notices from a graph
 * looper to a window looper. Neither runs a thread there, so the tests move messages on step by
 * step with DispatchQueue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/DControlNode.h"
#include "core/DLockGuard.h"
#include "core/DLooper.h"

using namespace quillfen;

namespace {

// The handler may run on the looper's thread while the test polls from its own, so both sides take
// the mutex.
class PostRecorder : public DNode {
public:
    using DNode::DNode;
    void Handle(DMessagePtr m) override {
        std::lock_guard<std::mutex> g(mutex);
        handled.push_back(m->What());
    }
    // Returns a copy made under the lock, so the caller can walk it while more messages arrive.
    std::vector<int32_t> Handled() {
        std::lock_guard<std::mutex> g(mutex);
        return handled;
    }

private:
    std::mutex mutex;
    std::vector<int32_t> handled;
};

// Notes the thread that frees it.
class TracedMessage : public DMessage {
public:
    // The destructor writes through freedOn, so the id it points to must outlive the message.
    TracedMessage(int32_t what, std::thread::id* freedOn) : DMessage(what), mFreedOn(freedOn) {}
    ~TracedMessage() override { *mFreedOn = std::this_thread::get_id(); }

private:
    std::thread::id* mFreedOn;
};

// Checks up to 2000 times with a millisecond's sleep between, so it gives up after two seconds or
// a little more. The last call counts a condition that came true during the final sleep.
bool PostWaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Joins before returning, so f may use the caller's locals by reference and the caller can read
// the results without further locking.
void OnRealtimeThread(const std::function<void()>& f) {
    std::thread audio([&] {
        DRealtimeThreadScope realtime;
        f();
    });
    audio.join();
}

// Holds a lock on another thread until released.
class LockHolder {
public:
    // Returns only once the other thread really has the lock, so code after the construction is
    // sure to find it busy.
    explicit LockHolder(DLockPtr lock)
        : mThread([this, lock] {
              DLockGuard g(lock);
              mHeld = true;
              while (!mRelease) std::this_thread::yield();
          }) {
        while (!mHeld) std::this_thread::yield();
    }
    ~LockHolder() { Release(); }
    // Can be called twice, as happens when a test releases early and the destructor follows: after
    // the first join the thread is no longer joinable.
    void Release() {
        mRelease = true;
        if (mThread.joinable()) mThread.join();
    }

private:
    // Both flags must stay declared before mThread. Members are initialized in this order, and the
    // thread uses the flags as soon as it starts.
    std::atomic<bool> mHeld{false};
    std::atomic<bool> mRelease{false};
    std::thread mThread;
};

}  // namespace

TEST(DHandoffRing, KeepsEachProducersOrderAndReportsFull) {
    DHandoffRing<int> ring(4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(ring.Push(i));
    int extra = 9;
    EXPECT_FALSE(ring.Push(extra));
    EXPECT_EQ(extra, 9);  // left with the caller
    for (int i = 0; i < 4; ++i) {
        int out = -1;
        ASSERT_TRUE(ring.Pop(out));
        EXPECT_EQ(out, i);
    }
    int none = 0;
    EXPECT_FALSE(ring.Pop(none));
    EXPECT_TRUE(ring.Empty());

    // Several producers through a small ring, wrapping many times.
    constexpr int kProducers = 4, kEach = 20000;
    // 80000 values pass through 64 slots, so the ring goes round 1250 times.
    DHandoffRing<int> shared(64);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                // The number carries both the producer and its position: producer 2 at i = 5
                // pushes 40005, and the reader gets back 40005 / 20000 = 2 and 40005 % 20000 = 5.
                int value = p * kEach + i;
                while (!shared.Push(value)) std::this_thread::yield();
            }
        });
    std::vector<int> next(kProducers, 0);
    // Only a successful Pop counts, so the loop ends when every value has been taken.
    for (int taken = 0; taken < kProducers * kEach;) {
        int value;
        if (!shared.Pop(value)) {
            std::this_thread::yield();
            continue;
        }
        const int p = value / kEach;
        // Order is checked for each producer by itself; how the producers interleave is left open.
        ASSERT_EQ(value % kEach, next[p]) << "producer " << p;
        ++next[p];
        ++taken;
    }
    for (auto& t : producers) t.join();
}

TEST(DRealtimePost, NeverWaitsForTheTargetsLockAndArrivesInOrder) {
    DLooper window("window");
    PostRecorder observer("observer");
    window.AddChild(&observer);
    window.Run();
    std::vector<DMessagePtr> messages;
    // Made in advance, so that the audio thread does nothing but post.
    for (int32_t i = 1; i <= 300; ++i) messages.push_back(DMessage::Make(i));
    {
        LockHolder busy(window.GetLock());
        std::atomic<bool> posted{false};
        std::thread audio([&] {
            DRealtimeThreadScope realtime;
            for (auto& m : messages) window.Post(&observer, m);
            posted = true;
        });
        // The lock is still held here, so posted can only become true if none of the 300 posts
        // waited for it.
        EXPECT_TRUE(PostWaitUntil([&] { return posted.load(); })) << "the post waited for the lock";
        // Released before the join: if a post did wait for the lock, the thread could still finish
        // and the test would fail rather than hang.
        busy.Release();
        audio.join();
    }
    ASSERT_TRUE(PostWaitUntil([&] { return observer.Handled().size() == messages.size(); }));
    auto handled = observer.Handled();
    for (size_t i = 0; i < handled.size(); ++i) ASSERT_EQ(handled[i], static_cast<int32_t>(i + 1));
    // The looper's thread has to end before the observer is removed, since the observer is
    // declared after the window and is destroyed before it.
    window.Quit(false);
    window.WaitForThread(INT64_MAX);
    window.RemoveChild(&observer);
}

TEST(DRealtimePost, ALooperWithoutThreadKeepsThemUntilDrainedOrItsTargetGoes) {
    DLooper idle("idle");
    PostRecorder kept("kept"), gone("gone");
    idle.AddChild(&kept);
    idle.AddChild(&gone);
    OnRealtimeThread([&] {
        idle.Post(&kept, DMessage::Make(1));
        idle.Post(&gone, DMessage::Make(2));
        idle.Post(&kept, DMessage::Make(3));
    });
    EXPECT_TRUE(kept.Handled().empty()) << "not handled on the audio thread";
    EXPECT_EQ(idle.QueueLength(), 3u);
    // Other posters still have it handled at once.
    idle.Post(&kept, DMessage::Make(7));
    // Message 7 overtakes 1 and 3: a post from an ordinary thread is handled inside the call,
    // while the realtime ones wait in the queue.
    EXPECT_EQ(kept.Handled(), std::vector<int32_t>{7});
    // Removing the child also discards message 2, which was queued for it, so the dispatch below
    // delivers just 1 and 3.
    idle.RemoveChild(&gone);
    idle.DispatchQueue();
    EXPECT_EQ(kept.Handled(), (std::vector<int32_t>{7, 1, 3}));
    EXPECT_TRUE(gone.Handled().empty());
    idle.RemoveChild(&kept);
}

TEST(DRealtimePost, HandledMessagesAreFreedOffTheAudioThread) {
    DLooper graph("graph");
    graph.SetExternallyDriven(true);
    PostRecorder node("node");
    graph.AddChild(&node);
    // Clears out what earlier tests left behind, so the count checked below comes from this test.
    DLooper::BuryDeadMessages();
    std::thread::id freedOn;
    std::weak_ptr<DMessage> traced;
    {
        // The local pointer ends with this block, so the test keeps only the weak one and cannot
        // itself hold the message alive.
        auto message = std::make_shared<TracedMessage>(5, &freedOn);
        traced = message;
        graph.Post(&node, message);
    }
    std::thread::id audioId;
    OnRealtimeThread([&] {
        audioId = std::this_thread::get_id();
        EXPECT_TRUE(graph.TryDispatchQueue());
    });
    EXPECT_EQ(node.Handled(), std::vector<int32_t>{5});
    EXPECT_FALSE(traced.expired()) << "the audio thread freed it";
    // The handled message was set aside, and this call frees it on the calling thread, as the
    // recorded id confirms.
    EXPECT_GE(DLooper::BuryDeadMessages(), 1u);
    EXPECT_TRUE(traced.expired());
    EXPECT_EQ(freedOn, std::this_thread::get_id());

    // A pooled notice goes straight back to its pool instead.
    DControlNode control("level", "DControlNode", true);
    graph.AddChild(&control);
    control.AddTarget(&node);
    graph.DispatchQueue();  // the enabled-state notice of AddTarget
    std::weak_ptr<DMessage> pooled;
    OnRealtimeThread([&] {
        DMessagePtr notice = control.PooledNotice();
        pooled = notice;
        notice->SetFloat(0.5f);
        control.SendToTargets(notice);
        // The test gives up its own reference before the dispatch, so that the count of 1 checked
        // below can only be the pool's.
        notice.reset();
        EXPECT_TRUE(graph.TryDispatchQueue());
    });
    EXPECT_EQ(node.Handled().back(), kValueMessage);
    EXPECT_EQ(pooled.use_count(), 1) << "only the pool holds it";
    control.Condemn(false);
    graph.RemoveChild(&control);
    graph.RemoveChild(&node);
}

// A control node on an externally driven graph looper whose notices go to an observer on a
// window looper, as a knob's do.
class DRealtimeNotice : public ::testing::Test {
protected:
    DRealtimeNotice() {
        graph.SetExternallyDriven(true);
        graph.AddChild(&control);
        window.AddChild(&observer);
        control.AddTarget(&observer);
        // AddTarget sends an enabled-state notice. It is delivered here so that it is not left in
        // the window's queue, but the observer has recorded it, which is why the tests compare
        // against a count taken first.
        window.DispatchQueue();
    }
    ~DRealtimeNotice() override {
        control.Condemn(false);
        window.RemoveChild(&observer);
        graph.RemoveChild(&control);
    }

    // The loopers are declared before the nodes and so are destroyed after them.
    DLooper graph{"graph"};
    DLooper window{"window"};
    DControlNode control{"level", "DControlNode", true};
    PostRecorder observer{"observer"};
};

TEST_F(DRealtimeNotice, ABusyTreeLockDropsTheNoticeInsteadOfWaiting) {
    const size_t before = observer.Handled().size();
    const uint64_t dropped = DLooper::DroppedRealtimePosts();
    {
        // The busy lock is that of the sender's own tree, not that of the window which receives
        // the notice.
        LockHolder busy(graph.GetLock());
        OnRealtimeThread([&] { control.SendToTargets(control.PooledNotice()); });
    }
    // No offload looper is set here, so the notice is lost and counted.
    EXPECT_EQ(DLooper::DroppedRealtimePosts(), dropped + 1);
    OnRealtimeThread([&] { control.SendToTargets(control.PooledNotice()); });
    window.DispatchQueue();
    EXPECT_EQ(observer.Handled().size(), before + 1);
}

TEST_F(DRealtimeNotice, ABusyTreeLockHandsTheNoticeToTheOffloadLooperWhichKeepsItsOrder) {
    // The recorder's end of a take is such a notice: on a loaded machine the window thread held
    // the graph's lock for a moment, and the program never learned that the take had ended.
    DLooper app("app");
    // Without a thread of its own, this looper holds the relayed notice until the test dispatches
    // it, which makes the order observable.
    app.SetExternallyDriven(true);
    graph.SetOffloadLooper(&app);
    const uint64_t dropped = DLooper::DroppedRealtimePosts();
    const size_t before = observer.Handled().size();
    {
        LockHolder busy(graph.GetLock());
        OnRealtimeThread([&] { control.SendToTargets(DMessage::Make(101)); });
    }
    // The lock is free now, but the first notice is still on its way: the next one follows it.
    OnRealtimeThread([&] { control.SendToTargets(DMessage::Make(102)); });
    window.DispatchQueue();
    EXPECT_EQ(observer.Handled().size(), before) << "nothing overtook the relayed notice";
    // Delivery takes two steps: this dispatch passes 101 and 102 on to the window, and the
    // window's dispatch hands them to the observer.
    app.DispatchQueue();
    window.DispatchQueue();
    OnRealtimeThread([&] { control.SendToTargets(DMessage::Make(103)); });
    window.DispatchQueue();
    const std::vector<int32_t> handled = observer.Handled();
    ASSERT_EQ(handled.size(), before + 3);
    EXPECT_EQ(std::vector<int32_t>(handled.begin() + std::ptrdiff_t(before), handled.end()),
              (std::vector<int32_t>{101, 102, 103}));
    EXPECT_EQ(DLooper::DroppedRealtimePosts(), dropped);
    EXPECT_EQ(app.QueueLength(), 0u) << "the third went straight to the window";

    // A sender that goes while its notice waits on the offload looper takes the notice with it.
    {
        LockHolder busy(graph.GetLock());
        OnRealtimeThread([&] { control.SendToTargets(DMessage::Make(104)); });
    }
    EXPECT_EQ(app.QueueLength(), 1u);
    DLooper::DropMessagesEverywhere(&control);
    EXPECT_EQ(app.QueueLength(), 0u);
    // The looper app is local to this test and ends before the fixture's graph does, so the graph
    // must let go of it.
    graph.SetOffloadLooper(nullptr);
}

TEST_F(DRealtimeNotice, AnExhaustedPoolDropsTheNoticeInsteadOfAllocating) {
    // A slow window holds every pooled notice.
    std::vector<DMessagePtr> held;
    // A pooled notice counts as in use while someone else holds it, so keeping these pointers is
    // what exhausts the pool.
    for (size_t i = 0; i < DControlNode::kPoolSize; ++i) held.push_back(control.PooledNotice());
    const uint64_t dropped = DLooper::DroppedRealtimePosts();
    DMessagePtr extra;
    OnRealtimeThread([&] { extra = control.PooledNotice(); });
    EXPECT_EQ(extra, nullptr) << "the audio thread made a new notice";
    EXPECT_EQ(DLooper::DroppedRealtimePosts(), dropped + 1);
    // The pool is still exhausted, so SendToTargets is given a null notice here and has to accept
    // it.
    OnRealtimeThread([&] { control.SendToTargets(control.PooledNotice()); });
    // Off the audio thread a fresh notice is still made, and once one is free the pool serves again.
    EXPECT_NE(control.PooledNotice(), nullptr);
    // Dropping one reference is enough to free a notice; nothing is handed back explicitly.
    held.pop_back();
    OnRealtimeThread([&] { extra = control.PooledNotice(); });
    EXPECT_NE(extra, nullptr);
    extra.reset();
    held.clear();
}
