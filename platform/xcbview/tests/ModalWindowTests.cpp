/*
 * Runs a modal window on a second thread while the test thread watches it, asks it to close or
 * ends it. The handlers record what happened in atomics, which the test polls with a time limit
 * while the window is open and reads after joining the thread once it has closed. The last test
 * needs no display and runs on the test thread itself.
 */
#include "platform/xcbview/ModalWindow.h"
#include "platform/tests/support/RequireService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace XcbView;

// Waits for a condition another thread makes true; false after five seconds.
bool modalWindowEventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The thread's handlers write into this object, so it must outlive the thread. The result starts
// at -2 to stay distinct from the -1 of a failed run and from the codes the tests expect.
struct ModalWindowRun {
  ModalWindow window;
  std::atomic<std::uint32_t> initWindow{0};
  std::atomic<int> ticks{0};
  std::atomic<int> closes{0};
  std::atomic<int> result{-2};
  std::thread thread;

  void start(ModalWindow::Size wanted) {
    thread = std::thread([this, wanted] {
      ModalWindow::Handlers handlers;
      handlers.init = [this, wanted](std::uint32_t id) {
        initWindow.store(id);
        return wanted;
      };
      handlers.timer = [this] { ++ticks; };
      handlers.close = [this] { ++closes; };
      result.store(window.run("Modal test", 100, 100, 5, handlers));
    });
  }
  // A failed ASSERT leaves the test while the window may still be open. Ending the run first lets
  // join return, and without the join destroying a running std::thread would terminate the
  // process.
  ~ModalWindowRun() {
    if (thread.joinable()) {
      window.end(0);
      thread.join();
    }
  }
};

TEST(ModalWindow, OpensAtTheWantedSizeTicksAndClosesOnTheUsersRequest) {
  LM_REQUIRE_SERVICE(std::getenv("DISPLAY") != nullptr, "an X display (DISPLAY is unset)");
  ModalWindowRun run;
  run.start({320, 180});
  // Waiting for three ticks shows that the timer repeats rather than firing once.
  ASSERT_TRUE(modalWindowEventually([&] { return run.window.mapped() && run.ticks.load() >= 3; }));
  EXPECT_NE(run.initWindow.load(), 0u);
  EXPECT_EQ(run.window.window(), run.initWindow.load());
  ASSERT_TRUE(modalWindowEventually([&] {
    const auto size = run.window.clientSize();
    return size.width == 320 && size.height == 180;
  })) << run.window.clientSize().width
      << " x " << run.window.clientSize().height;
  run.window.raise();

  ASSERT_TRUE(ModalWindow::askToClose(run.initWindow.load()));
  // The result is stored after run returns, so it is read only once the thread has been joined.
  run.thread.join();
  EXPECT_EQ(run.result.load(), 1);
  EXPECT_EQ(run.closes.load(), 1);
  EXPECT_FALSE(run.window.mapped());
  EXPECT_EQ(run.window.window(), 0u);
}

TEST(ModalWindow, EndFromAnotherThreadClosesOnceAndEndBeforeRunOpensNothing) {
  LM_REQUIRE_SERVICE(std::getenv("DISPLAY") != nullptr, "an X display (DISPLAY is unset)");
  ModalWindowRun run;
  run.start({});
  ASSERT_TRUE(modalWindowEventually([&] { return run.window.mapped(); }));
  EXPECT_EQ(run.window.clientSize().width, 100) << "zero keeps the opening size";
  run.window.end(7);
  run.window.end(8);  // the first end wins
  run.thread.join();
  EXPECT_EQ(run.result.load(), 7);
  EXPECT_EQ(run.closes.load(), 1);

  ModalWindowRun early;
  // The end comes before the thread exists, so its code has to be kept until run starts and
  // returns it.
  early.window.end(3);
  early.start({});
  early.thread.join();
  EXPECT_EQ(early.result.load(), 3);
  EXPECT_EQ(early.initWindow.load(), 0u);
  EXPECT_EQ(early.closes.load(), 0) << "no close without an init";
}

TEST(ModalWindow, WithoutADisplayRunFailsAndCallsNoHandler) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  setenv("DISPLAY", ":9999", 1);  // nothing listens there
  ModalWindow window;
  int calls = 0;
  ModalWindow::Handlers handlers;
  handlers.init = [&](std::uint32_t) {
    ++calls;
    return ModalWindow::Size{};
  };
  handlers.close = [&] { ++calls; };
  // Runs on the test's own thread, so a plain int can count the handler calls.
  EXPECT_EQ(window.run("none", 100, 100, 10, handlers), -1);
  EXPECT_EQ(window.error(), "cannot connect to the X display");
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(ModalWindow::askToClose(1));
  if (display)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace
