// A window on its own thread (headless): posts, the view timer and exceptions at the looper
// boundary. Timing is measured against handshakes, never by sleeping.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "ui/framework/tests/FrameworkTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// Counts the messages and ticks it gets and lets the test wait for a number of them.
class Mailbox : public ProbeView {
public:
    using ProbeView::ProbeView;
    void Handle(DMessagePtr m) override {
        if (m->What() == 4000) throw std::runtime_error("a view's fault");
        if (m->What() == 4001) DTHROW("a view's own exception");
        if (m->What() != 4002) return ProbeView::Handle(m);
        std::lock_guard<std::mutex> guard(lock);
        ++handled;
        changed.notify_all();
    }
    void TimerTick() override {
        std::lock_guard<std::mutex> guard(lock);
        ++ticks;
        changed.notify_all();
    }
    template <class Predicate>
    bool WaitFor(Predicate p) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), p);
    }
    std::mutex lock;
    std::condition_variable changed;
    int handled = 0;
};

}  // namespace

TEST(WindowThread, PostsToAnIdleWindowAreHandledWithinATimerPeriod) {
    DWindow window("idle", {0, 0, 50, 50});
    auto* box = new Mailbox("box", {0, 0, 5, 5});
    window.AddView(box);
    window.Start();
    // Several rounds: the middle one within one period, and the worst within a few of them (a
    // loaded host may hold the window's thread off the processor for a while).
    std::vector<double> times;
    for (int round = 1; round <= 7; ++round) {
        const auto sent = std::chrono::steady_clock::now();
        window.PostMessage(box, DMessage::Make(4002));
        ASSERT_TRUE(box->WaitFor([&] { return box->handled == round; }));
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                .count());
    }
    std::sort(times.begin(), times.end());
    const double period = DWindow::kTimerMicroseconds / 1000.0;
    EXPECT_LT(times[times.size() / 2], period);
    EXPECT_LT(times.back(), period * 5);
}

TEST(WindowThread, ViewTimersRegisterOnceAndTickOnThePeriod) {
    DWindow window("timers", {0, 0, 50, 50});
    auto* view = new ProbeView("ticker", {0, 0, 5, 5});
    auto* hidden = new ProbeView("hidden", {0, 0, 5, 5});
    window.AddView(view);
    window.AddView(hidden);
    window.Open();  // no thread: the test's clock drives the timer
    view->SetViewTimer(true);
    view->SetViewTimer(true);
    hidden->SetViewTimer(true);
    hidden->Hide();
    EXPECT_EQ(window.TimerViewCount(), 2u);

    const int64_t t = int64_t(1) << 50;  // far past the opening: the first call ticks
    EXPECT_TRUE(window.RunTimers(t));
    EXPECT_FALSE(window.RunTimers(t + DWindow::kTimerMicroseconds - 1));
    EXPECT_TRUE(window.RunTimers(t + DWindow::kTimerMicroseconds));
    EXPECT_EQ(view->ticks, 2);
    EXPECT_EQ(hidden->ticks, 0);  // hidden views are skipped

    view->SetViewTimer(false);
    EXPECT_TRUE(window.RunTimers(t + 2 * DWindow::kTimerMicroseconds));
    EXPECT_EQ(view->ticks, 2);
    window.RootView()->RemoveView(hidden);  // leaving the window leaves the list
    EXPECT_EQ(window.TimerViewCount(), 0u);
    delete hidden;
}

TEST(WindowThread, TheTimerRunsOnTheWindowsOwnThread) {
    DWindow window("running", {0, 0, 50, 50});
    auto* box = new Mailbox("box", {0, 0, 5, 5});
    window.AddView(box);
    auto enable = DMessage::Make(kRunFunctionMessage);
    struct Enable : DMessageFunctor {
        DView* view;
        void Invoke() override { view->SetViewTimer(true); }
    };
    auto job = std::make_shared<Enable>();
    job->view = box;
    enable->AddFunctor("runfunction", job);
    window.Start();
    window.PostMessage(&window, enable);
    EXPECT_TRUE(box->WaitFor([&] { return box->ticks >= 3; }));
}

TEST(WindowThread, AnExceptionInAViewIsCaughtAtTheLooperAndTheWindowGoesOn) {
    DWindow window("faults", {0, 0, 50, 50});
    auto* box = new Mailbox("box", {0, 0, 5, 5});
    window.AddView(box);
    window.Start();
    window.PostMessage(box, DMessage::Make(4000));
    window.PostMessage(box, DMessage::Make(4001));
    window.PostMessage(box, DMessage::Make(4002));
    EXPECT_TRUE(box->WaitFor([&] { return box->handled == 1; }));
    EXPECT_TRUE(window.IsRunning());
}

TEST(WindowThread, BusyPostsOnlyOnChange) {
    DWindow window("busy", {0, 0, 50, 50});
    window.SetExternallyDriven(true);  // posts wait in the queue, where they can be counted
    window.SetBusy(true);
    window.SetBusy(true);
    EXPECT_TRUE(window.IsBusy());
    EXPECT_EQ(window.QueueLength(), 1u);
    window.SetBusy(false);
    EXPECT_EQ(window.QueueLength(), 2u);
    window.ClearQueue();
}

// The platform window lives a little longer than the window's thread: a focus change or a key it
// reports then must not be handled on the reporting thread, which would run a window that is
// being taken apart (a data race on its virtual table, seen when a dialog test ended).
TEST(WindowThread, InputAfterTheWindowsThreadHasEndedIsDropped) {
    struct Counting : DWindow {
        using DWindow::DWindow;
        void Handle(DMessagePtr m) override {
            if (m->What() == kApplicationActivatedMessage) {
                std::lock_guard<std::mutex> guard(lock);
                (IsLooperThread() ? onItsThread : elsewhere)++;
                changed.notify_all();
                return;
            }
            DWindow::Handle(m);
        }
        std::mutex lock;
        std::condition_variable changed;
        int onItsThread = 0, elsewhere = 0;
    } window("closing", {0, 0, 50, 50});
    window.Start();
    window.PostInput(DMessage::Make(kApplicationActivatedMessage));
    {
        std::unique_lock<std::mutex> guard(window.lock);
        ASSERT_TRUE(window.changed.wait_for(guard, std::chrono::seconds(10),
                                            [&] { return window.onItsThread == 1; }));
    }
    window.Quit(true);
    window.WaitForThread(INT64_MAX);
    window.PostInput(DMessage::Make(kApplicationActivatedMessage));
    std::lock_guard<std::mutex> guard(window.lock);
    EXPECT_EQ(window.elsewhere, 0) << "input handled on the reporting thread";
    EXPECT_EQ(window.onItsThread, 1);
}
