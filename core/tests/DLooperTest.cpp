#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/DLockGuard.h"
#include "core/DLooper.h"
#include "core/DThread.h"
#include "core/DWindowBusy.h"
#include "platform/Thread.h"

using namespace quillfen;

namespace {

// Records the order and thread of what it handles; optionally runs an action per message.
class Worker : public DNode {
public:
    using DNode::DNode;
    std::mutex mutex;
    std::vector<int32_t> handled;
    std::vector<int64_t> threads;
    std::function<void(DMessagePtr)> action;
    void Handle(DMessagePtr m) override {
        if (action) action(m);
        std::lock_guard<std::mutex> g(mutex);
        handled.push_back(m->What());
        threads.push_back(platform::Thread::CurrentId());
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(mutex);
        return handled.size();
    }
};

bool LooperWaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

}  // namespace

TEST(DLooper, NotRunningHandlesOnThePostersThreadBeforePostReturns) {
    DLooper looper("idle");
    Worker w("w");
    looper.AddChild(&w);
    looper.Post(&w, DMessage::Make(42));
    ASSERT_EQ(w.Count(), 1u);
    EXPECT_EQ(w.threads[0], platform::Thread::CurrentId());
    looper.RemoveChild(&w);
}

TEST(DLooper, ExternallyDrivenQueuesUntilDrained) {
    DLooper looper("driven");
    Worker w("w");
    looper.AddChild(&w);
    looper.SetExternallyDriven(true);
    EXPECT_TRUE(looper.IsRunning());
    for (int i = 1; i <= 3; ++i) w.PostMessage(&w, i);
    EXPECT_EQ(w.Count(), 0u);
    looper.DispatchQueue();
    EXPECT_EQ(w.handled, (std::vector<int32_t>{1, 2, 3}));
    looper.RemoveChild(&w);
}

TEST(DLooper, RunsMessagesOnItsThreadInOrderOutsideTheQueueLock) {
    DLooper looper("runner");
    Worker w("w");
    looper.AddChild(&w);
    std::atomic<bool> lockFree{true};
    w.action = [&](DMessagePtr) {
        // The queue lock is free while a handler runs: another thread can take it.
        std::atomic<bool> took{false};
        std::thread other([&] {
            DLockGuard g(looper.GetLock());
            took = true;
        });
        other.join();
        if (!took) lockFree = false;
    };
    looper.Run();
    for (int i = 0; i < 20; ++i) looper.Post(&w, DMessage::Make(i));
    ASSERT_TRUE(LooperWaitUntil([&] { return w.Count() == 20; }));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(w.handled[static_cast<size_t>(i)], i);
    EXPECT_NE(w.threads[0], platform::Thread::CurrentId());
    EXPECT_TRUE(lockFree);
    looper.Quit(false);
    EXPECT_TRUE(looper.WaitForThread(5000000));
    EXPECT_FALSE(looper.IsRunning());
    looper.Post(&w, DMessage::Make(99));  // quit: handled at once again
    EXPECT_EQ(w.handled.back(), 99);
    EXPECT_EQ(w.threads.back(), platform::Thread::CurrentId());

    looper.Run();  // a second run gets a new thread
    looper.Post(&w, DMessage::Make(100));
    ASSERT_TRUE(LooperWaitUntil([&] { return w.Count() == 22; }));
    EXPECT_NE(w.threads.back(), platform::Thread::CurrentId());
    looper.Quit(true);
    EXPECT_TRUE(looper.WaitForThread(5000000));
    looper.RemoveChild(&w);
}

TEST(DLooper, QuitWithAndWithoutDiscard) {
    for (bool discard : {true, false}) {
        DLooper looper("quitter");
        looper.SetExternallyDriven(true);  // queue everything first
        Worker w("w");
        looper.AddChild(&w);
        w.action = [&](DMessagePtr m) {
            if (m->What() == 0) looper.Quit(discard);
        };
        w.PostMessage(&w, 0);
        for (int i = 1; i <= 10; ++i) w.PostMessage(&w, i);
        looper.SetExternallyDriven(false);
        looper.Run();
        ASSERT_TRUE(LooperWaitUntil([&] { return looper.IsFinished(); }));
        EXPECT_EQ(w.Count(), discard ? 1u : 11u) << "discard " << discard;
        EXPECT_EQ(looper.QueueLength(), 0u + (discard ? 10u : 0u));
        looper.WaitForThread(INT64_MAX);
        looper.RemoveChild(&w);
    }
}

TEST(DLooper, RemovingANodeDropsExactlyItsQueuedMessages) {
    DLooper looper("dropper");
    looper.SetExternallyDriven(true);
    DNode parent("parent");
    Worker child("child"), sibling("sibling");
    looper.AddChild(&parent);
    parent.AddChild(&child);
    looper.AddChild(&sibling);
    sibling.PostMessage(&sibling, 1);
    child.PostMessage(&child, 2);
    sibling.PostMessage(&sibling, 3);
    child.PostMessage(&child, 4);
    looper.RemoveChild(&parent);
    EXPECT_EQ(looper.QueueLength(), 2u);
    looper.DispatchQueue();
    EXPECT_EQ(sibling.handled, (std::vector<int32_t>{1, 3}));
    EXPECT_TRUE(child.handled.empty());
    EXPECT_EQ(child.Looper(), nullptr);
    looper.RemoveChild(&sibling);
}

// A node's messages may wait in a looper that is not its own (a notice handed from the audio
// thread to the application's looper), queued or still in its handoff ring, after the node has
// left the tree: deleting the node takes them out of every looper, and the others' stay.
TEST(DLooper, ADeletedNodeLeavesNoMessageInAnyLooper) {
    DLooper own("own"), other("other");
    own.SetExternallyDriven(true);
    other.SetExternallyDriven(true);
    Worker keeper("keeper");
    other.AddChild(&keeper);
    DNode parent("parent");
    own.AddChild(&parent);
    auto* leaving = new Worker("leaving");
    parent.AddChild(leaving);
    other.Enqueue(leaving, DMessage::Make(1));
    other.Enqueue(&keeper, DMessage::Make(2));
    {
        DRealtimeThreadScope realtime;
        other.Enqueue(leaving, DMessage::Make(3));
    }
    leaving->PostMessage(leaving, 4);
    EXPECT_EQ(own.QueueLength(), 1u);
    // Out of the tree first, as a deleted layer leaves its riff: its looper is none now.
    parent.RemoveChild(leaving);
    ASSERT_EQ(leaving->Looper(), nullptr);
    EXPECT_EQ(other.QueueLength(), 3u);
    delete leaving;
    EXPECT_EQ(own.QueueLength(), 0u);
    EXPECT_EQ(other.QueueLength(), 1u);
    own.DispatchQueue();
    other.DispatchQueue();
    EXPECT_EQ(keeper.handled, (std::vector<int32_t>{2}));
    other.RemoveChild(&keeper);
    own.RemoveChild(&parent);
}

// One message dropped by its identity, queued or still in a real-time thread's handoff ring; the
// same target's other messages stay.
TEST(DLooper, ADroppedMessageLeavesEveryQueueAndTheOthersStay) {
    DLooper looper("looper");
    looper.SetExternallyDriven(true);
    Worker worker("worker");
    looper.AddChild(&worker);
    const DMessagePtr queued = DMessage::Make(1), handed = DMessage::Make(2);
    looper.Enqueue(&worker, queued);
    looper.Enqueue(&worker, DMessage::Make(3));
    {
        DRealtimeThreadScope realtime;
        looper.Enqueue(&worker, handed);
    }
    DLooper::DropMessageEverywhere(queued.get());
    DLooper::DropMessageEverywhere(handed.get());
    looper.DispatchQueue();
    EXPECT_EQ(worker.handled, (std::vector<int32_t>{3}));
    looper.RemoveChild(&worker);
}

TEST(DLooper, NestedLooperKeepsItsOwnThreadAndLock) {
    DLooper outer("outer"), inner("inner");
    DNode holder("holder");
    outer.AddChild(&holder);
    holder.AddChild(&inner);
    EXPECT_EQ(inner.Looper(), &inner);
    EXPECT_EQ(inner.GetLock(), inner.DNode::GetLock());
    EXPECT_NE(inner.GetLock(), outer.GetLock());
    Worker w("w");
    inner.AddChild(&w);
    EXPECT_EQ(w.Looper(), &inner);
    inner.SetExternallyDriven(true);
    holder.PostMessage(&w, 5);  // routed to the target's looper
    EXPECT_EQ(inner.QueueLength(), 1u);
    EXPECT_EQ(outer.QueueLength(), 0u);
    inner.ClearQueue();
    inner.RemoveChild(&w);
    holder.RemoveChild(&inner);
    outer.RemoveChild(&holder);
}

TEST(DLooper, RunFunctionMarksTheWindowBusyAroundTheCall) {
    struct Target {
        int calls = 0;
        DString seen;
        void Call(DMessagePtr m) {
            ++calls;
            m->FindString("text", seen);
        }
    } target;
    static std::vector<std::pair<DNode*, bool>> busy;
    busy.clear();
    auto previous = SetWindowBusyHandler([](DNode* w, bool b) { busy.emplace_back(w, b); });
    DLooper looper("functions");
    DNode window("window");
    auto argument = DMessage::Make();
    argument->AddString("text", "hello");
    looper.Post(&looper, MakeRunFunctionMessage(&target, &Target::Call, argument, &window));
    EXPECT_EQ(target.calls, 1);
    EXPECT_EQ(target.seen, "hello");
    ASSERT_EQ(busy.size(), 2u);
    EXPECT_TRUE(busy[0].second);
    EXPECT_FALSE(busy[1].second);
    looper.Post(&looper, DMessage::Make(kRunFunctionMessage));  // no functor: nothing
    EXPECT_EQ(target.calls, 1);
    SetWindowBusyHandler(previous);
}

TEST(DLooper, ExceptionsAreLoggedAndHandedToTheHook) {
    class Forgiving : public DLooper {
    public:
        using DLooper::DLooper;
        int caught = 0;
        bool HandleException(const DException&) override {
            ++caught;
            return true;
        }
    } looper("forgiving");
    Worker w("w");
    looper.AddChild(&w);
    w.action = [](DMessagePtr m) {
        if (m->What() == 1) DTHROW("bad message");
    };
    looper.SetExternallyDriven(true);
    w.PostMessage(&w, 1);
    w.PostMessage(&w, 2);
    looper.DispatchQueue();  // ends at the exception; the rest waits
    EXPECT_EQ(looper.caught, 1);
    EXPECT_EQ(looper.QueueLength(), 1u);
    looper.DispatchQueue();
    EXPECT_EQ(w.handled, (std::vector<int32_t>{2}));
    looper.RemoveChild(&w);
}

// Whatever a job throws on a looper's own thread ends that job only: it is logged and reported,
// and the thread handles the next message. Before, anything but a hook that took it reached
// std::terminate and took the program down.
TEST(DLooper, AJobThatThrowsOnTheLoopersThreadEndsOnlyItselfAndIsReported) {
    struct Thrower {
        const char* name;
        std::function<void()> fail;
        const char* reported;
    };
    const std::vector<Thrower> throwers = {
        {"DException", [] { DTHROW("Error writing file: x - error code: 112"); },
         "Error writing file: x - error code: 112"},
        {"std::exception", [] { throw std::runtime_error("no room"); }, "no room"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "Not enough memory to finish the task."},
        {"anything", [] { throw 17; }, "An unknown error has occured."},
    };
    std::mutex lock;
    std::vector<std::string> reports;
    DLooper::SetFailureReporter([&](DLooper& looper, const DException& failure) {
        std::lock_guard<std::mutex> g(lock);
        reports.push_back(std::string(looper.Name()) + ": " + std::string(failure.Text()));
    });
    DLooper looper("jobs");
    Worker w("w");
    looper.AddChild(&w);
    looper.Run();
    const uint64_t containedBefore = DLooper::ContainedFailures();
    for (size_t i = 0; i < throwers.size(); ++i) {
        SCOPED_TRACE(throwers[i].name);
        w.action = [&, i](DMessagePtr m) {
            if (m->What() == 1) throwers[i].fail();
        };
        const size_t before = w.Count();
        w.PostMessage(&w, 1);
        w.PostMessage(&w, 2);
        ASSERT_TRUE(LooperWaitUntil([&] { return w.Count() == before + 1; }));
        {
            std::lock_guard<std::mutex> g(w.mutex);
            EXPECT_EQ(w.handled.back(), 2) << "the next job ran on the same thread";
        }
        std::lock_guard<std::mutex> g(lock);
        ASSERT_EQ(reports.size(), i + 1);
        EXPECT_EQ(reports.back(), std::string("jobs: ") + throwers[i].reported);
    }
    EXPECT_EQ(DLooper::ContainedFailures() - containedBefore, throwers.size());
    EXPECT_TRUE(looper.IsRunning());
    EXPECT_FALSE(looper.IsFinished());
    looper.Quit(false);
    EXPECT_TRUE(looper.WaitForThread(5000000));
    looper.RemoveChild(&w);
    DLooper::SetFailureReporter(nullptr);
}

// A looper whose Init fails ends its thread with a report, never with std::terminate; a queue that
// an outside caller drains gives that caller the failure, which has its own boundary (the audio
// driver stops the graph and tells the user).
TEST(DLooper, AFailedInitEndsTheThreadAndAnOutsideDriverGetsTheFailureBack) {
    std::atomic<int> reported{0};
    DLooper::SetFailureReporter([&](DLooper&, const DException&) { ++reported; });
    class FailsToStart : public DLooper {
    public:
        using DLooper::DLooper;
        ~FailsToStart() override {
            Quit(true);
            WaitForThread(INT64_MAX);
        }
        void Init() override { throw std::runtime_error("no device"); }
    } failing("failing");
    failing.Run();
    ASSERT_TRUE(LooperWaitUntil([&] { return failing.IsFinished(); }));
    EXPECT_EQ(reported.load(), 1);

    DLooper driven("driven");
    driven.SetExternallyDriven(true);
    Worker w("w");
    driven.AddChild(&w);
    w.action = [](DMessagePtr) { throw std::runtime_error("bad period"); };
    w.PostMessage(&w, 1);
    EXPECT_THROW(driven.DispatchQueue(), std::runtime_error);
    EXPECT_EQ(reported.load(), 1) << "the driver reports it, not the looper";
    driven.RemoveChild(&w);
    DLooper::SetFailureReporter(nullptr);
}

TEST(DLooper, WaitForMessageTakesTheNewestOfItsCode) {
    DLooper looper("waiter");
    looper.SetExternallyDriven(true);
    Worker w("w");
    looper.AddChild(&w);
    auto first = DMessage::Make(7);
    auto second = DMessage::Make(7);
    w.PostMessage(&w, first);
    w.PostMessage(&w, 3);
    w.PostMessage(&w, second);
    EXPECT_EQ(looper.WaitForMessage(7), second);
    EXPECT_EQ(looper.QueueLength(), 2u);
    looper.ClearQueue();
    looper.RemoveChild(&w);
}

TEST(DThread, WaitWithoutLimitNeverGivesUp) {
    // The thread cannot end before the test lets it go, so the first wait must give up.
    static std::mutex gateLock;
    static std::condition_variable gateOpened;
    static bool open = false;
    static std::atomic<int> ran{0};
    DThread thread(
        "sleeper",
        [](void*) {
            std::unique_lock<std::mutex> guard(gateLock);
            gateOpened.wait(guard, [] { return open; });
            ran = 1;
        },
        nullptr);
    thread.SetPriority(1);
    thread.Resume();
    EXPECT_FALSE(thread.Wait(100));  // logged and left running
    EXPECT_EQ(ran.load(), 0);
    {
        std::lock_guard<std::mutex> guard(gateLock);
        open = true;
    }
    gateOpened.notify_all();
    EXPECT_TRUE(thread.Wait(INT64_MAX));
    EXPECT_EQ(ran.load(), 1);
}

TEST(DLooper, QueueKeepsOrderPastItsFirstSizeAndAcrossRemovals) {
    DLooper looper("many");
    looper.SetExternallyDriven(true);
    Worker a("a"), b("b");
    looper.AddChild(&a);
    looper.AddChild(&b);
    // Drain part-way so the ring wraps before it grows.
    for (int i = 0; i < 50; ++i) a.PostMessage(&a, i);
    looper.TryDispatchQueue();
    EXPECT_EQ(a.Count(), 50u);
    for (int i = 0; i < 300; ++i) (i % 3 ? a : b).PostMessage(i % 3 ? &a : &b, 1000 + i);
    auto shared = DMessage::Make(7);
    a.PostMessage(&a, shared);
    b.PostMessage(&b, shared);  // one message queued twice
    EXPECT_EQ(looper.WaitForMessage(7), shared);
    EXPECT_EQ(looper.QueueLength(), 301u);
    looper.RemoveChild(&b);
    EXPECT_EQ(looper.QueueLength(), 201u);
    looper.DispatchQueue();
    ASSERT_EQ(a.Count(), 251u);
    std::vector<int32_t> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(i);
    for (int i = 0; i < 300; ++i)
        if (i % 3) expected.push_back(1000 + i);
    expected.push_back(7);
    EXPECT_EQ(a.handled, expected);
    looper.RemoveChild(&a);
}

TEST(DLooper, TryDispatchGivesWayToAHeldLock) {
    DLooper looper("audio");
    looper.SetExternallyDriven(true);
    Worker w("w");
    looper.AddChild(&w);
    w.PostMessage(&w, 1);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        DLockGuard g(looper.GetLock());
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_FALSE(looper.TryDispatchQueue());
    EXPECT_EQ(w.Count(), 0u);
    release = true;
    holder.join();
    EXPECT_TRUE(looper.TryDispatchQueue());
    EXPECT_EQ(w.Count(), 1u);
    looper.RemoveChild(&w);
}

TEST(DLock, ReentrantAndGuardsTwoLocks) {
    auto shared = std::make_shared<DLock>("shared");
    DLock plain("plain");
    {
        DLockGuard outer(shared, &plain);
        DLockGuard inner(shared, &plain);  // the same thread may enter again
        std::atomic<bool> other{true};
        std::thread([&] { other = plain.TryLock(); }).join();
        EXPECT_FALSE(other);
    }
    std::atomic<bool> free{false};
    std::thread([&] {
        free = shared->TryLock() && plain.TryLock();
        plain.Unlock();
        shared->Unlock();
    }).join();
    EXPECT_TRUE(free);
    DLockGuard none(nullptr, nullptr);  // null locks are skipped
}

TEST(DLooper, PostsFromANodeWhileItMovesBetweenLoopers) {
    // The node's looper changes under the tree lock while another thread posts from the node
    // without it; a thread sanitizer build reports any unguarded access here.
    DLooper first("first"), second("second");
    first.SetExternallyDriven(true);
    second.SetExternallyDriven(true);
    Worker w("w");
    first.AddChild(&w);
    std::atomic<bool> moving{true};
    std::atomic<int> posts{0};
    std::thread poster([&] {
        while (moving.load() || posts.load() < 1000) {
            w.PostMessage(&w, 7);
            posts.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i) (i % 2 ? first : second).AddChild(&w);
    moving.store(false);
    poster.join();
    EXPECT_EQ(w.Looper(), &first);
    EXPECT_EQ(w.Count(), 0u);  // both loopers only queue
    first.ClearQueue();
    second.ClearQueue();
    first.RemoveChild(&w);
}

TEST(DLooper, LinksToANodeWhileItMovesBetweenLoopersAndLeavesThem) {
    // A window lets go of a riff (its targets list) while the application moves the riff out of
    // the graph: every list edit runs under the lock the node has at that moment, never under one
    // it has just left. A thread sanitizer build reports the old, unchecked pointer read; a plain
    // build loses or duplicates links.
    DLooper first("first"), second("second"), watcherLooper("watcher");
    for (DLooper* looper : {&first, &second, &watcherLooper}) looper->SetExternallyDriven(true);
    Worker moved("moved"), watcher("watcher");
    watcherLooper.AddChild(&watcher);
    first.AddChild(&moved);
    std::atomic<bool> moving{true};
    std::thread linker([&] {
        int links = 0;
        while (moving.load() || links < 2000) {
            moved.AddTarget(&watcher);
            if (moved.HasTargets()) moved.SendToTargets(DMessage::Make(7));
            moved.RemoveTarget(&watcher);
            ++links;
        }
    });
    for (int i = 0; i < 3000; ++i) {
        if (i % 3 == 2)
            moved.Parent()->RemoveChild(&moved);  // out of every tree for a moment
        else
            (i % 3 ? second : first).AddChild(&moved);
    }
    moving.store(false);
    linker.join();
    EXPECT_TRUE(moved.Targets().empty());
    EXPECT_TRUE(watcher.Sources().empty());
    for (DLooper* looper : {&first, &second, &watcherLooper}) looper->ClearQueue();
    if (moved.Parent()) moved.Parent()->RemoveChild(&moved);
    watcherLooper.RemoveChild(&watcher);
}
