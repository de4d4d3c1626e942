#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/graph/DDriverBay.h"
#include "audio/graph/DRenderWorkers.h"
#include "audio/graph/tests/GraphTestSupport.h"
#include "audio/graph/tests/TestNodes.h"

using namespace quillfen;
using quillfen::test::ProbeBay;

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A test driver whose periods run only when the test asks, so a period's steps can be watched.
class ManualDriver : public DTestDriverBay {
public:
    explicit ManualDriver(int frames = 256, float rate = 48000.0f) : DTestDriverBay("driverbay") {
        SetFrameCount(frames);
        SetSampleRate(rate);
    }
    void Run() override { running = true; }
    void Stop() override { running = false; }
    void RequestStop() override { stopRequested = true; }
    bool running = false;
    bool stopRequested = false;
};

struct Graph {
    std::vector<std::string> log;
    DLooperBay root{"lb"};
    ProbeBay a{"A", &log};
    ProbeBay b{"B", &log};
    Graph() {
        root.AddBay(&a);
        root.AddBay(&b);
    }
};

TEST(DLooperBay, InstallingADriverPreparesTheTreeWithItsSetup) {
    Graph g;
    ManualDriver first(256, 48000.0f), second(1024, 44100.0f);
    g.root.AddBay(&first);
    g.root.SetDriverBay(&first);
    EXPECT_EQ(g.a.preparedFrames, 256);
    ASSERT_NE(g.root.ZeroBuffer(), nullptr);
    EXPECT_EQ(g.root.ZeroBuffer()->Size(), 256u);
    EXPECT_EQ(g.root.OneBuffer()->Data()[255], 1.0f);
    EXPECT_EQ(g.root.ZeroBuffer()->Data()[0], 0.0f);
    auto setup = std::make_shared<DMessage>(DBay::kSetup);
    g.a.SetupChain(*setup);
    float rate = 0;
    int32_t in = -1, out = -1;
    EXPECT_TRUE(setup->FindFloat("samplerate", rate));
    EXPECT_EQ(rate, 48000.0f);
    EXPECT_TRUE(setup->FindInt("inputlatency", in));
    EXPECT_TRUE(setup->FindInt("outputlatency", out));

    // Frame counts travel upstream once the driver asks for them.
    g.root.Connect("A", "out", "B", "in");
    g.root.Connect("B", "out", "driverbay", "left");
    g.root.PropagateTree();
    EXPECT_EQ(g.b.out->RequestedFrames(), 256);
    EXPECT_EQ(g.a.out->RequestedFrames(), 256);

    g.root.SetDriverBay(&second);
    EXPECT_EQ(g.a.releases, 1);
    EXPECT_EQ(g.a.preparedFrames, 1024);
    EXPECT_EQ(g.root.ZeroBuffer()->Size(), 1024u);
    EXPECT_EQ(g.a.prepares, 3) << "once when added, once per installed driver";

    g.root.SetDriverBay(nullptr);
    EXPECT_EQ(g.a.releases, 2);
    EXPECT_EQ(g.root.ZeroBuffer(), nullptr);
    EXPECT_EQ(g.root.DriverBay(), nullptr);
    g.root.Run();  // no driver: the message loop
    EXPECT_TRUE(g.root.IsRunning());
    g.root.Stop();
    EXPECT_FALSE(g.root.IsRunning());
}

TEST(DLooperBay, ProcessAfterStopDoesNothingEvenWithQueuedMessages) {
    Graph g;
    ManualDriver driver;
    g.root.AddBay(&driver);
    g.root.SetDriverBay(&driver);
    g.root.Run();
    EXPECT_TRUE(driver.running);
    g.root.ConnectBays("A", "out", "B", "in");
    g.root.Stop();
    EXPECT_FALSE(driver.running);
    g.root.Process();
    EXPECT_TRUE(g.log.empty());
    EXPECT_FALSE(g.b.in->IsConnected());
}

TEST(DLooperBay, MessagesFromAnotherThreadRunOnTheAudioThreadBeforeThatPeriodsConnections) {
    Graph g;
    ManualDriver driver;
    g.root.AddBay(&driver);
    g.root.SetDriverBay(&driver);
    g.root.Run();
    g.root.Process();  // the first period applies what adding the bays queued

    std::vector<std::string> order;
    std::thread::id handledOn;
    test::CallbackNode watcher("watcher");
    g.a.AddChild(&watcher);
    watcher.onMessage = [&](const DMessagePtr&) {
        handledOn = std::this_thread::get_id();
        order.push_back(g.b.in->IsConnected() ? "message after connect" : "message before connect");
    };
    std::thread poster([&] {
        g.root.ConnectBays("A", "out", "B", "in");
        g.root.PostMessage(&watcher, std::make_shared<DMessage>(77));
    });
    poster.join();
    EXPECT_FALSE(g.b.in->IsConnected()) << "only queued while the driver runs";
    EXPECT_TRUE(order.empty());

    std::thread audio([&] { driver.ProcessBuffer(); });
    std::thread::id audioId = audio.get_id();
    audio.join();
    EXPECT_EQ(handledOn, audioId);
    // The connect message ran first but only queued the port request; requests are applied after
    // every queued message of the period.
    EXPECT_EQ(order, std::vector<std::string>{"message before connect"});
    EXPECT_TRUE(g.b.in->IsConnected());
    EXPECT_EQ(g.a.thread, audioId);

    // A port request made by a handler during the period waits for the next period.
    watcher.onMessage = [&](const DMessagePtr&) { g.root.Disconnect("B", "in"); };
    g.root.PostMessage(&watcher, std::make_shared<DMessage>(78));
    driver.ProcessBuffer();
    EXPECT_FALSE(g.b.in->IsConnected()) << "disconnections follow connections in the same period";
    g.a.RemoveChild(&watcher);
    g.root.Stop();
}

TEST(DLooperBay, AFailingBayStopsTheRootAndReportsToTheApplication) {
    struct Case {
        const char* throwText;
        bool throwOther;
        const char* reported;
    };
    const std::vector<Case> cases = {
        {"DSP blew up", false, "DSP blew up"},
        {nullptr, true,
         "An unknown error has occured.  We will try to recover your data when you relaunch the "
         "application.  "
         "Just answer yes when asked if you'd like to recover your song."},
    };
    for (const auto& c : cases) {
        Graph g;
        ManualDriver driver;
        test::RecordingNode app("app");
        g.root.SetApplicationNode(&app);
        g.root.AddBay(&driver);
        g.root.SetDriverBay(&driver);
        g.root.Run();
        g.a.throwText = c.throwText;
        g.a.throwOther = c.throwOther;
        EXPECT_FALSE(driver.ProcessBuffer()) << "the callback learns that the period failed";
        EXPECT_FALSE(g.root.IsRunning());
        EXPECT_TRUE(driver.stopRequested) << "stopped without waiting on the audio thread";
        EXPECT_TRUE(app.received.empty()) << "the audio thread only queues the report";
        g.root.Looper()->DispatchQueue();
        ASSERT_EQ(app.received.size(), 1u);
        DString text;
        EXPECT_EQ(app.received[0]->What(), DLooperBay::kAudioError);
        EXPECT_TRUE(app.received[0]->FindString("text", text));
        EXPECT_EQ(text, c.reported);
        int before = g.a.processed;
        EXPECT_TRUE(driver.ProcessBuffer());  // later callbacks find the graph stopped
        EXPECT_EQ(g.a.processed, before);
        g.root.Stop();
    }
}

// A bay whose period splits around two subtrees of its own, logging each step (the subtrees run
// on the render workers, so the log is shared under a lock).
struct SplitLog {
    std::mutex lock;
    std::vector<std::string> steps;
    void Add(const std::string& step) {
        std::lock_guard<std::mutex> guard(lock);
        steps.push_back(step);
    }
};

class LoggingBay : public DBay {
public:
    LoggingBay(const DString& name, SplitLog& log) : DBay(name), mLog(log) {}
    void Process() override { mLog.Add(Name().CStr()); }

private:
    SplitLog& mLog;
};

class SplittingBay : public LoggingBay {
public:
    SplittingBay(const DString& name, SplitLog& log, bool splits)
        : LoggingBay(name, log),
          log(log),
          splits(splits),
          first(name + ".0", log),
          second(name + ".1", log) {
        AddBay(&first);
        AddBay(&second);
    }
    ~SplittingBay() override {
        RemoveBay(&second);
        RemoveBay(&first);
    }
    bool ProcessTreeFront(DBay** together, size_t room, size_t& count) override {
        if (!splits || room - count < 2) return false;
        log.Add(std::string(Name().CStr()) + " front");
        together[count++] = &first;
        together[count++] = &second;
        return true;
    }
    void ProcessTreeBack() override { log.Add(std::string(Name().CStr()) + " back"); }
    bool MaySplitPeriod() const override { return true; }

    SplitLog& log;
    bool splits;
    LoggingBay first, second;
};

TEST(DLooperBay, OfflineSiblingsOfOneKeyPoolTheSubtreesOfTheirSplitPeriods) {
    SplitLog log;
    DLooperBay root("lb");
    SplittingBay x("X", log, true), y("Y", log, true), whole("W", log, false), z("Z", log, true);
    LoggingBay plain("P", log);
    for (DBay* bay : std::initializer_list<DBay*>{&x, &y, &whole, &plain, &z}) root.AddBay(bay);
    z.SetOrderKey(1);
    plain.SetOrderKey(2);

    // Live (no workers): every sibling whole, in its order, its subtrees before it.
    root.ProcessTree();
    EXPECT_EQ(log.steps, (std::vector<std::string>{"X.0", "X.1", "X", "Y.0", "Y.1", "Y", "W.0",
                                                   "W.1", "W", "Z.0", "Z.1", "Z", "P"}));

    // Offline: X and Y run their fronts side by side and pool their subtrees, each subtree after
    // its own front and each back once its own subtrees are done (beside the other's front,
    // subtrees or back); W, which does not split this period, runs whole after them; Z, of
    // another key, has a batch of its own; a bay that cannot split at all runs in its order.
    DRenderWorkers workers(2);
    root.SetRenderWorkers(&workers);
    const auto at = [](const std::vector<std::string>& steps, const std::string& step) {
        return std::find(steps.begin(), steps.end(), step) - steps.begin();
    };
    for (int period = 0; period < 20; ++period) {
        log.steps.clear();
        root.ProcessTree();
        const std::vector<std::string>& s = log.steps;
        ASSERT_EQ(s.size(), 16u);
        std::vector<std::string> pooled(s.begin(), s.begin() + 8);
        for (const char* bay : {"X", "Y"}) {
            const std::string front = std::string(bay) + " front";
            const std::string back = std::string(bay) + " back";
            for (const char* tree : {".0", ".1"}) {
                const std::string subtree = std::string(bay) + tree;
                EXPECT_GT(at(pooled, subtree), at(pooled, front)) << subtree;
                EXPECT_GT(at(pooled, back), at(pooled, subtree)) << back;
            }
        }
        std::sort(pooled.begin(), pooled.end());
        EXPECT_EQ(pooled, (std::vector<std::string>{"X back", "X front", "X.0", "X.1", "Y back",
                                                    "Y front", "Y.0", "Y.1"}));
        EXPECT_EQ(std::vector<std::string>(s.begin() + 8, s.begin() + 12),
                  (std::vector<std::string>{"W.0", "W.1", "W", "Z front"}));
        std::vector<std::string> alone(s.begin() + 12, s.begin() + 14);
        std::sort(alone.begin(), alone.end());
        EXPECT_EQ(alone, (std::vector<std::string>{"Z.0", "Z.1"}));
        EXPECT_EQ(std::vector<std::string>(s.begin() + 14, s.end()),
                  (std::vector<std::string>{"Z back", "P"}));
    }
    root.SetRenderWorkers(nullptr);
    for (DBay* bay : std::initializer_list<DBay*>{&z, &plain, &whole, &y, &x}) root.RemoveBay(bay);
}

// A subtree that counts its periods (and can fail one), and a bay whose back half checks that
// every subtree of its join has finished the period before it runs.
class CountingTree : public DBay {
public:
    explicit CountingTree(const DString& name) : DBay(name) {}
    void Process() override {
        if (failAt == periods + 1) throw std::runtime_error("tree failed");
        ++periods;
    }
    int periods = 0;
    int failAt = -1;
};

class JoinBay : public DBay {
public:
    explicit JoinBay(const DString& name) : DBay(name) {}
    void ProcessTreeBack() override {
        ++backs;
        for (const CountingTree* tree : trees)
            if (tree->periods != backs) ++early;
    }
    std::vector<const CountingTree*> trees;
    int backs = 0;
    int early = 0;
};

TEST(DRenderWorkers, EachJoinRunsItsBackOnceItsOwnSubtreesAreDone) {
    std::vector<std::unique_ptr<CountingTree>> trees;
    std::vector<DBay*> batch;
    for (int i = 0; i < 7; ++i) {
        trees.push_back(std::make_unique<CountingTree>("t" + DString(long(i))));
        batch.push_back(trees.back().get());
    }
    // Uneven joins, one of them without subtrees; the last subtree belongs to none.
    JoinBay a("a"), b("b"), none("none");
    const std::vector<std::pair<JoinBay*, std::pair<uint32_t, uint32_t>>> shape{
        {&a, {0, 4}}, {&none, {4, 0}}, {&b, {4, 2}}};
    std::vector<DRenderWorkers::Join> joins;
    for (const auto& [bay, range] : shape) {
        for (uint32_t i = 0; i < range.second; ++i)
            bay->trees.push_back(trees[range.first + i].get());
        joins.push_back({bay, range.first, range.second});
    }
    for (int threads : {0, 1, 3}) {
        SCOPED_TRACE(threads);
        for (auto& tree : trees) tree->periods = 0;
        for (JoinBay* bay : {&a, &b, &none}) bay->backs = bay->early = 0;
        DRenderWorkers workers(threads);
        for (int period = 1; period <= 200; ++period)
            workers.ProcessTrees(batch.data(), batch.size(), joins.data(), joins.size());
        for (JoinBay* bay : {&a, &b, &none}) {
            EXPECT_EQ(bay->backs, 200) << bay->Name().CStr();
            EXPECT_EQ(bay->early, 0) << bay->Name().CStr() << " ran before its subtrees";
        }
        EXPECT_EQ(trees[6]->periods, 200);

        // A failing subtree fails the batch, and the back half that would read it does not run.
        trees[5]->failAt = 201;
        EXPECT_THROW(workers.ProcessTrees(batch.data(), batch.size(), joins.data(), joins.size()),
                     std::runtime_error);
        EXPECT_EQ(b.backs, 200);
        trees[5]->failAt = -1;
    }
}

// A sibling whose front is long (a recorder reading its takes) holds up only its own subtrees:
// its front waits, up to a limit, for the other sibling's back, which can only have run beside it.
// A front that throws stops its own bay's period alone, and the call throws it once all are done.
class WaitingFrontBay : public SplittingBay {
public:
    WaitingFrontBay(const DString& name, SplitLog& log, std::function<bool()> until)
        : SplittingBay(name, log, true), until(std::move(until)) {}
    bool ProcessTreeFront(DBay** together, size_t room, size_t& count) override {
        if (fail) throw std::runtime_error("front failed");
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!until() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        waited = until();
        return SplittingBay::ProcessTreeFront(together, room, count);
    }
    std::function<bool()> until;
    bool waited = false;
    bool fail = false;
};

TEST(DRenderWorkers, ASplitSiblingRunsItsSubtreesAndBackBesideALongFront) {
    SplitLog log;
    const auto logged = [&log](const std::string& step) {
        std::lock_guard<std::mutex> guard(log.lock);
        return std::find(log.steps.begin(), log.steps.end(), step) != log.steps.end();
    };
    SplittingBay quick("Q", log, true);
    WaitingFrontBay slow("S", log, [&] { return logged("Q back"); });
    std::array<DBay*, 64> trees{};
    for (int threads : {1, 3}) {
        for (bool slowFirst : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) + (slowFirst ? " slow first" : " quick first"));
            DRenderWorkers workers(threads);
            DBay* bays[2] = {&quick, &slow};
            if (slowFirst) std::swap(bays[0], bays[1]);
            for (int period = 0; period < 20; ++period) {
                log.steps.clear();
                DRenderWorkers::Front fronts[2] = {{trees.data(), 32}, {trees.data() + 32, 32}};
                workers.ProcessSplit(bays, fronts, 2);
                EXPECT_TRUE(slow.waited);
                EXPECT_TRUE(fronts[0].split && fronts[1].split);
                std::vector<std::string> steps = log.steps;
                std::sort(steps.begin(), steps.end());
                EXPECT_EQ(steps, (std::vector<std::string>{"Q back", "Q front", "Q.0", "Q.1",
                                                           "S back", "S front", "S.0", "S.1"}));
            }

            log.steps.clear();
            slow.fail = true;
            DRenderWorkers::Front fronts[2] = {{trees.data(), 32}, {trees.data() + 32, 32}};
            EXPECT_THROW(workers.ProcessSplit(bays, fronts, 2), std::runtime_error);
            EXPECT_FALSE(logged("S back"));
            EXPECT_FALSE(logged("S.0") || logged("S.1"));
            slow.fail = false;
            // The failure is not thrown again by the next period.
            fronts[0] = {trees.data(), 32};
            fronts[1] = {trees.data() + 32, 32};
            EXPECT_NO_THROW(workers.ProcessSplit(bays, fronts, 2));
        }
    }
}

TEST(DTestDriverBay, RunsPeriodsOnItsTimerThread) {
    Graph g;
    DTestDriverBay driver("driverbay");
    int minimum = 0, maximum = 0;
    EXPECT_EQ(driver.FrameCount(&minimum, &maximum), 512);
    EXPECT_EQ(minimum, 64);
    EXPECT_EQ(maximum, 4096);
    EXPECT_EQ(driver.SampleRate(), 44100.0f);
    g.root.AddBay(&driver);
    g.root.SetDriverBay(&driver);
    g.root.Connect("B", "out", "driverbay", "left");
    g.root.Run();
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return driver.Position() >= 10 * 512; }));
    auto elapsed = std::chrono::steady_clock::now() - start;
    g.root.Stop();
    EXPECT_FALSE(driver.IsRunning());
    uint64_t periods = driver.Position() / 512;
    EXPECT_EQ(driver.Position() % 512, 0u);
    // Ten periods at one per 10 ms (a loaded machine may only be slower).
    EXPECT_GE(elapsed, 80ms);
    EXPECT_GE(g.b.processed, int(periods) - 1);
    EXPECT_NE(g.b.thread, std::this_thread::get_id());
}

// Stop returns only after the period under way has ended, and no period starts after it: a bay
// holds a period open until the test lets it go, while another thread stops the root.
TEST(DTestDriverBay, StopWaitsForThePeriodUnderWayAndNoneFollows) {
    Graph g;
    DTestDriverBay driver("driverbay");
    driver.SetTiming(1, 0);
    std::atomic<int> periods{0};
    std::atomic<bool> hold{false}, held{false}, release{false}, stopReturned{false};
    g.a.SetOnProcess([&] {
        ++periods;
        if (!hold) return;
        held = true;
        while (!release) std::this_thread::yield();
    });
    g.root.AddBay(&driver);
    g.root.SetDriverBay(&driver);
    g.root.Run();
    ASSERT_TRUE(WaitFor([&] { return periods > 2; }));
    hold = true;
    ASSERT_TRUE(WaitFor([&] { return held.load(); }));
    std::thread stopper([&] {
        g.root.Stop();
        stopReturned = true;
    });
    ASSERT_TRUE(WaitFor([&] { return !driver.IsRunning(); })) << "the stop has begun";
    EXPECT_FALSE(stopReturned) << "the held period has not ended yet";
    const int atStop = periods;
    release = true;
    stopper.join();
    EXPECT_TRUE(stopReturned);
    EXPECT_EQ(periods, atStop) << "no period after the one under way";
    g.a.SetOnProcess(nullptr);
}

// The timer started with a minute between periods: its first period is the only one a test sees.
struct MinuteTimerGraph {
    Graph g;
    DTestDriverBay driver{"driverbay"};
    MinuteTimerGraph() {
        driver.SetTiming(60000, 0);
        g.root.AddBay(&driver);
        g.root.SetDriverBay(&driver);
        g.root.Run();
    }
};

// Whoever stops the timer (a mix-down, a song load) does not wait out its interval: with a minute
// between periods, a stop while the timer waits after its first period still returns at once.
TEST(DTestDriverBay, StopEndsTheIntervalAtOnce) {
    MinuteTimerGraph t;
    // Time for the timer's thread to reach its wait; were it still in its period, the stop would
    // only return sooner.
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    t.g.root.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(t.driver.IsRunning());
    EXPECT_LE(t.g.a.processed, 1) << "no period after the first";
}

// The device's first period comes as soon as it starts, often before the root has returned from
// starting it: that period is processed all the same, every time.
TEST(DTestDriverBay, TheFirstPeriodIsProcessed) {
    for (int run = 0; run < 20; ++run) {
        MinuteTimerGraph t;
        EXPECT_TRUE(WaitFor([&] { return t.g.a.processed == 1; })) << "run " << run;
        t.g.root.Stop();
    }
}

// A device that cannot start leaves the root undriven, so that the graph's own thread can take
// over its messages.
TEST(DTestDriverBay, ADeviceThatCannotStartLeavesTheRootUndriven) {
    struct FailingDriver : DTestDriverBay {
        using DTestDriverBay::DTestDriverBay;
        void Run() override { DTHROW("no device"); }
    };
    Graph g;
    FailingDriver driver("driverbay");
    g.root.AddBay(&driver);
    g.root.SetDriverBay(&driver);
    EXPECT_THROW(g.root.Run(), DException);
    EXPECT_FALSE(g.root.GraphLooper()->IsExternallyDriven());
}

TEST(DTestDriverBay, AThrowingBayEndsTheTimerThread) {
    Graph g;
    DTestDriverBay driver("driverbay");
    driver.SetTiming(1, 0);
    test::RecordingNode app("app");
    g.root.SetApplicationNode(&app);
    g.root.AddBay(&driver);
    g.root.SetDriverBay(&driver);
    g.root.Run();
    ASSERT_TRUE(WaitFor([&] { return g.a.processed > 2; }));
    g.a.throwText = "bad";
    ASSERT_TRUE(WaitFor([&] { return !driver.IsRunning(); }));
    EXPECT_FALSE(g.root.IsRunning());
    g.root.Stop();  // joins the ended thread
    g.root.Looper()->DispatchQueue();
    EXPECT_EQ(app.received.size(), 1u);
}

// A bay that keeps the audio thread busy for a set time, so a period's load is known.
class BusyBay : public DBay {
public:
    explicit BusyBay(std::chrono::microseconds busy) : DBay("busy"), mBusy(busy) {}
    void Process() override {
        if (clock) {
            *clock += std::chrono::nanoseconds(mBusy).count();
            return;
        }
        auto until = std::chrono::steady_clock::now() + mBusy;
        while (std::chrono::steady_clock::now() < until) {}
    }
    int64_t* clock = nullptr;  // a scripted clock to advance instead of spinning

private:
    std::chrono::microseconds mBusy;
};

// Periods on a scripted clock, so their timing is exact.
class ClockedDriver : public ManualDriver {
public:
    int64_t now = 1000000000;

protected:
    int64_t PeriodClock() const override { return now; }
};

TEST(DDriverBay, LoadAndJitterComeFromThePeriodsTiming) {
    struct Case {
        const char* name;
        std::vector<int> gapsMs;  // between period starts
        float load, jitter;
    };
    // 3 ms of work per period. Even 12 ms periods: load 1/4, no jitter. Gaps 6, 6, 6, 18: mean
    // 9, the longest 9 ms off it: jitter 1, and the load 3/9.
    const std::vector<Case> cases = {
        {"even", {12, 12, 12, 12}, 0.25f, 0.0f},
        {"uneven", {6, 6, 6, 18}, 1.0f / 3.0f, 1.0f},
        {"overloaded", {2, 2, 2}, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        DLooperBay root("lb");
        ClockedDriver driver;
        BusyBay busy(3ms);
        busy.clock = &driver.now;
        test::Recorder observer;
        root.AddBay(&busy);
        root.AddBay(&driver);
        root.SetDriverBay(&driver);
        root.Run();
        driver.LoadNode()->AddTarget(&observer);
        int64_t start = driver.now;
        ASSERT_TRUE(driver.ProcessBuffer());
        for (int gap : c.gapsMs) {
            start += int64_t(gap) * 1000000;
            driver.now = std::max(driver.now, start);
            ASSERT_TRUE(driver.ProcessBuffer());
        }
        driver.UpdateMeters();
        ASSERT_TRUE(driver.ProcessBuffer()) << "the period that applies the meter's requests";
        EXPECT_NEAR(driver.LoadNode()->Value(), c.load, 1e-4) << c.name;
        EXPECT_NEAR(driver.JitterNode()->Value(), c.jitter, 1e-4) << c.name;
        ASSERT_EQ(observer.Count(9), 1u) << c.name << ": the load node announces its value";
        EXPECT_EQ(observer.With(9).back()->InlineFloat(), driver.LoadNode()->Value()) << c.name;
        // A window without periods reads as idle.
        driver.UpdateMeters();
        driver.UpdateMeters();
        ASSERT_TRUE(driver.ProcessBuffer());
        EXPECT_EQ(driver.LoadNode()->Value(), 0.0f) << c.name;
        EXPECT_EQ(driver.JitterNode()->Value(), 0.0f) << c.name;
        driver.LoadNode()->RemoveTarget(&observer);
        root.Stop();
    }
}

TEST(DDriverBay, TheMeterThreadWritesTheLoadWhileTheRootRunsTheDriver) {
    Graph g;
    BusyBay busy(1ms);
    DTestDriverBay driver("driverbay");
    driver.SetTiming(2, 0);
    g.root.AddBay(&busy);
    g.root.AddBay(&driver);
    g.root.SetDriverBay(&driver);
    g.root.Run();
    EXPECT_TRUE(WaitFor([&] { return driver.LoadNode()->Value() > 0.05f; }, 5000ms));
    g.root.Stop();
}

TEST(DDriverBay, BaseOperationsNameThemselves) {
    DDriverBay base("base");
    struct Case {
        std::function<void()> call;
        const char* text;
    };
    const std::vector<Case> cases = {
        {[&] { base.SetupDevice(); }, "DDriverBay::Setup not implemented"},
        {[&] { base.FrameCount(nullptr, nullptr); }, "DDriverBay::FrameCount not implemented"},
        {[&] { base.SetFrameCount(1); }, "DDriverBay::SetFrameCount not implemented"},
        {[&] { base.SampleRate(); }, "DDriverBay::SampleRate not implemented"},
        {[&] { base.SetSampleRate(1); }, "DDriverBay::SetSampleRate not implemented"},
        {[&] { base.Run(); }, "DDriverBay::Run not implemented"},
        {[&] { base.Stop(); }, "DDriverBay::Stop not implemented"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.text << " did not throw";
        } catch (const DException& e) {
            EXPECT_EQ(e.Text(), c.text);
            EXPECT_EQ(e.Code(), -1);
        }
    }
    EXPECT_EQ(base.InputLatency(), 0);
    EXPECT_EQ(base.DeviceName(), "none");
    EXPECT_TRUE(base.IsInputStereo());
    DNode* node = nullptr;
    EXPECT_TRUE(base.FindChild("load", node));
    EXPECT_EQ(node, base.LoadNode());
    EXPECT_TRUE(base.FindChild("jitter", node));
}

}  // namespace
