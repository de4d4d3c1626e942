#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/DControlNode.h"
#include "core/DLockGuard.h"
#include "core/DLooper.h"
#include "core/DStringNode.h"
#include "core/tests/realtime/AudioThreadProbe.h"

using namespace quillfen;
using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;

namespace {

constexpr int32_t kSetValueMessage = 8;
// A panel control's gesture begins (it ends with kEditEndedMessage).
constexpr int32_t kEditBeginsMessage = 15;

// A float parameter as the graph keeps one: set by messages handled on the graph's looper, and
// announcing each change with a pooled notice.
class FloatParameter : public DControlNode {
public:
    explicit FloatParameter(const DString& name) : DControlNode(name, "FloatParameter", true) {}
    void Handle(DMessagePtr message) override {
        float value;
        if (message->What() == kSetValueMessage && message->FindFloatItem("value", value)) {
            SetValue(value);
            return;
        }
        DControlNode::Handle(std::move(message));
    }
    void SetValue(float value) {
        mValue.store(value);
        if (!HasTargets()) return;
        DMessagePtr notice = PooledNotice();
        notice->SetFloat(value);
        SendToTargets(notice);
    }

private:
    std::atomic<float> mValue{0.0f};
};

class Observer : public DNode {
public:
    using DNode::DNode;
    void Handle(DMessagePtr message) override {
        if (message->What() != kValueMessage || message->InlineKind() != kInlineFloat) return;
        std::lock_guard<std::mutex> g(mMutex);
        mValues.push_back(message->InlineFloat());
    }
    std::vector<float> Values() {
        std::lock_guard<std::mutex> g(mMutex);
        return mValues;
    }

private:
    std::mutex mMutex;
    std::vector<float> mValues;
};

bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 4000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

TEST(AudioThread, AControlNobodyHearsCostsTheAudioThreadNothingUntilAListenerArrives) {
    // A song holds thousands of pooled controls and few ever get a listener: their pools are
    // made with the first target, off the audio thread, never on it.
    DLooper graph("graph");
    graph.SetExternallyDriven(true);
    DControlNode control("gain", "DControlNode", true);
    graph.AddChild(&control);
    DLooper window("window");
    Observer view("view");
    window.AddChild(&view);
    const uint64_t dropped = DLooper::DroppedRealtimePosts();
    DMessagePtr notice;
    // The audio thread as the graph runs it: marked real-time, then counted.
    const auto onAudioThread = [](const std::function<void()>& f) {
        AudioThreadCounts counts;
        std::thread audio([&] {
            DRealtimeThreadScope realtime;
            AudioThreadProbe::Scope scope;
            f();
            counts = scope.Counts();
        });
        audio.join();
        return counts;
    };
    AudioThreadCounts counts = onAudioThread([&] { notice = control.PooledNotice(); });
    EXPECT_EQ(notice, nullptr) << "nobody to tell, and no pool to take from";
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(DLooper::DroppedRealtimePosts(), dropped) << "nothing was lost";

    control.AddTarget(&view);
    std::vector<DMessagePtr> taken;
    taken.reserve(DControlNode::kPoolSize);
    counts = onAudioThread([&] {
        for (size_t i = 0; i < DControlNode::kPoolSize; ++i)
            taken.push_back(control.PooledNotice());
    });
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.locks, 0u);
    for (const DMessagePtr& pooled : taken) {
        ASSERT_NE(pooled, nullptr);
        EXPECT_TRUE(pooled->IsPoolHeld());
        EXPECT_EQ(pooled->InlineName(), ".graph.gain");
    }
    EXPECT_EQ(DLooper::DroppedRealtimePosts(), dropped);
    taken.clear();
    control.Condemn(false);
    graph.RemoveChild(&control);
    window.RemoveChild(&view);
}

TEST(AudioThread, NoticesToABusyLooperNeitherAllocateNorWaitAndArriveInOrder) {
    DLooper graph("graph");
    graph.SetExternallyDriven(true);
    FloatParameter gain("gain");
    graph.AddChild(&gain);

    DLooper window("window");
    Observer view("view");
    window.AddChild(&view);
    window.Run();
    gain.AddTarget(&view);
    ASSERT_TRUE(WaitUntil([&] { return window.QueueLength() == 0; }));

    // Rounds of fewer changes than the pool holds, each drained before the next.
    constexpr int kRounds = 4, kPerPeriod = 6, kPeriods = 4;
    std::vector<float> sent;
    for (int round = 0; round < kRounds; ++round) {
        // The settings arrive from elsewhere, made off the audio thread.
        std::vector<std::vector<DMessagePtr>> periods(kPeriods);
        for (int p = 0; p < kPeriods; ++p)
            for (int i = 0; i < kPerPeriod; ++i) {
                const float value = static_cast<float>(sent.size() + 1) * 0.25f;
                sent.push_back(value);
                auto message = DMessage::Make(kSetValueMessage);
                message->AddFloat("value", value);
                periods[p].push_back(message);
            }
        AudioThreadCounts counts;
        {
            // The view's looper is busy holding its own lock through all the periods.
            std::atomic<bool> held{false}, release{false};
            std::thread busy([&] {
                DLockGuard g(window.GetLock());
                held = true;
                while (!release) std::this_thread::yield();
            });
            while (!held) std::this_thread::yield();
            std::thread audio([&] {
                DRealtimeThreadScope realtime;
                AudioThreadProbe::Scope scope;
                for (auto& period : periods) {
                    for (auto& message : period) graph.Post(&gain, message);
                    ASSERT_TRUE(graph.TryDispatchQueue());
                }
                counts = scope.Counts();
            });
            audio.join();
            release = true;
            busy.join();
        }
        periods.clear();
        EXPECT_EQ(counts.allocations, 0u) << "round " << round;
        EXPECT_EQ(counts.locks, 0u) << "round " << round;
        EXPECT_EQ(counts.fileCalls, 0u) << "round " << round;
        ASSERT_TRUE(WaitUntil([&] { return view.Values().size() == sent.size(); }))
            << "round " << round;
    }
    EXPECT_EQ(view.Values(), sent);
    EXPECT_EQ(DLooper::DroppedRealtimePosts(), 0u);
    DLooper::BuryDeadMessages();

    window.Quit(false);
    window.WaitForThread(INT64_MAX);
    gain.Condemn(false);
    graph.RemoveChild(&gain);
    window.RemoveChild(&view);
}

// Text values a panel wrote, in the order the notices brought them.
class TextWriteObserver : public DNode {
public:
    using DNode::DNode;
    void Handle(DMessagePtr message) override {
        if (message->What() == kValueMessage && message->InlineKind() == kInlineString)
            texts.push_back(message->InlineString());
    }
    std::vector<DString> texts;
};

// A window writes a text node of the graph as a panel control does (a restore naming the node's
// path, between the edit's begin and end), and the graph's queue is drained on the audio thread.
// Setting a text takes the tree lock and copies it: the drain hands the writes to the graph
// looper's offload looper, which makes them, in the order they were posted.
TEST(AudioThread, TextWritesPostedToTheGraphAreMadeOnTheOffloadLooper) {
    DLooper graph("graph");
    graph.SetExternallyDriven(true);
    DLooper application("application");
    graph.SetOffloadLooper(&application);
    DStringNode mode("mode", "Stop");
    graph.AddChild(&mode);
    TextWriteObserver view("view");
    application.AddChild(&view);
    mode.AddTarget(&view);

    const std::vector<DString> written{"Play", "Record", "Stop", "Play"};
    for (const DString& text : written) {
        graph.Post(&mode, DMessage::Make(kEditBeginsMessage));
        auto write = DMessage::Make(kRestoreStateMessage);
        write->AddString(mode.Path(), text);
        graph.Post(&mode, write);
        graph.Post(&mode, DMessage::Make(kEditEndedMessage));
    }
    AudioThreadCounts counts;
    std::thread audio([&] {
        DRealtimeThreadScope realtime;
        AudioThreadProbe::Scope scope;
        EXPECT_TRUE(graph.TryDispatchQueue());
        counts = scope.Counts();
    });
    audio.join();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(counts.fileCalls, 0u);
    EXPECT_EQ(graph.QueueLength(), 0u);
    EXPECT_EQ(mode.Value(), "Stop") << "nothing was written on the audio thread";
    EXPECT_EQ(application.QueueLength(), 2 * written.size())
        << "each write and the end of its edit";

    // The application's thread makes the writes; its notices reach the view at once there.
    application.DispatchQueue();
    EXPECT_EQ(mode.Value(), "Play");
    EXPECT_EQ(view.texts, written);

    // Off the real-time threads a write is made where it is handled.
    auto write = DMessage::Make(kRestoreStateMessage);
    write->AddString(mode.Path(), "Armed");
    graph.Post(&mode, write);
    graph.DispatchQueue();
    EXPECT_EQ(mode.Value(), "Armed");
    EXPECT_EQ(application.QueueLength(), 0u);
    DLooper::BuryDeadMessages();

    mode.RemoveTarget(&view);
    application.RemoveChild(&view);
    graph.RemoveChild(&mode);
}

}  // namespace
