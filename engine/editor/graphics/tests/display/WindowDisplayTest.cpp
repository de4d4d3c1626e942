// The editor window on a real X server (Xvfb), driven with xdotool as a user would: geometry,
// pointer, modifiers, keys, the timer, the pixels on screen and the pop-up's title. Without a
// display or xdotool they fail in CI and are skipped, with the reason, elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/editor/graphics/Window.h"
#include "platform/tests/support/RequireService.h"
#include "platform/xcbview/CanvasWindow.h"

namespace Vosk::Application::Graphics {
namespace {

using Clock = std::chrono::steady_clock;

// Runs a command line of the outside tools and answers what it printed.
std::string Tool(const std::string& command) {
  const std::string out = ::testing::TempDir() + "edkit_display_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".out";
  const int status = std::system((command + " >" + out + " 2>&1").c_str());
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(out.c_str());
  EXPECT_EQ(status, 0) << command << ": " << text.str();
  return text.str();
}

struct Event {
  std::string kind;
  BasicPoint<int> point;
  int a = 0, b = 0;
};

// Records what the window delivers and lets the test wait for it, with a bound.
struct Recorder : Window::Callback {
  void Attach(Window*) override {}
  void Detach(Window*) override {}
  void OnPaint(Painter* painter, const BasicRect<int>& dirty) override {
    for (int y = dirty.y; y < dirty.Bottom(); ++y)
      for (int x = dirty.x; x < dirty.Right(); ++x) {
        const std::uint32_t c = 0xFF000000u | std::uint32_t(x * 3 & 255) << 16 |
                                std::uint32_t(y * 5 & 255) << 8 | std::uint32_t((x ^ y) & 255);
        painter->BlendRect(&c, {x, y, 1, 1});
      }
    Push({"paint", {dirty.x, dirty.y}, dirty.width, dirty.height});
  }
  void OnMouseMove(const BasicPoint<int>& p, int m) override { Push({"move", p, m}); }
  void OnMouseDown(const BasicPoint<int>& p, int b, int m) override { Push({"down", p, b, m}); }
  void OnMouseUp(const BasicPoint<int>& p, int b, int m) override { Push({"up", p, b, m}); }
  void OnKey(KeyboardButtons k, char c, int) override { Push({"key", {}, int(k), int(c)}); }
  void OnTimer() override { Push({"tick", {}, 0, 0}); }
  void OnFocusLost() override { Push({"focuslost", {}, 0, 0}); }
  void BeginUpdate() override {}
  void EndUpdate() override {}

  void Push(Event e) {
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back(std::move(e));
    changed.notify_all();
  }
  // Waits until pred holds for the events so far; false after ten seconds.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return pred(events); });
  }
  bool WaitForKind(const std::string& kind, std::size_t count = 1) {
    return WaitFor([&](const std::vector<Event>& es) {
      std::size_t n = 0;
      for (const Event& e : es) n += e.kind == kind;
      return n >= count;
    });
  }
  std::vector<Event> Of(const std::string& kind) {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex);
    events.clear();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;
};

std::string Id(std::uint32_t window) { return std::to_string(window); }

#define WINDOW_DISPLAY_REQUIRED()                                                \
  LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)"); \
  LM_REQUIRE_SERVICE(std::system("command -v xdotool >/dev/null") == 0, "xdotool")

struct Editor {
  Editor() {
    parent = std::make_unique<Window>(&parentRecorder, nullptr, BasicRect<int>(0, 0, 900, 560),
                                      true, true, &lock);
    const Window::NativeHandle handle = parent->Handle();
    child = std::make_unique<Window>(&recorder, &handle, BasicRect<int>(20, 30, 851, 510), true,
                                     true, &lock);
    EXPECT_NE(child->Handle(), 0u);
    EXPECT_TRUE(recorder.WaitForKind("paint"));
  }
  Mutex lock;
  Recorder parentRecorder, recorder;
  std::unique_ptr<Window> parent, child;
};

TEST(WindowDisplay, GeometryPointerModifiersAndTitle) {
  WINDOW_DISPLAY_REQUIRED();
  Editor ed;
  const std::string child = Id(ed.child->Handle());
  EXPECT_NE(Tool("xdotool getwindowgeometry " + child).find("Geometry: 851x510"),
            std::string::npos);
  EXPECT_EQ(Tool("xdotool getwindowname " + Id(ed.parent->Handle())), "Vosk GUI\n");

  ed.recorder.Clear();
  Tool("xdotool mousemove --window " + child + " 40 50 click 1");
  ASSERT_TRUE(ed.recorder.WaitForKind("up"));
  const Event down = ed.recorder.Of("down").at(0), up = ed.recorder.Of("up").at(0);
  EXPECT_EQ(down.point, BasicPoint<int>(40, 50));
  EXPECT_EQ(down.a, 1);
  EXPECT_EQ(down.b & 1, 1);
  EXPECT_EQ(up.a, 1);
  EXPECT_EQ(up.b & 1, 0);

  // Shift and Ctrl held during a move; a point left of the window while the button is held.
  ed.recorder.Clear();
  Tool("xdotool mousemove --window " + child +
       " 60 60 keydown shift keydown ctrl "
       "mousemove --window " +
       child + " 70 65 keyup ctrl keyup shift");
  ASSERT_TRUE(ed.recorder.WaitFor([](const std::vector<Event>& es) {
    for (const Event& e : es)
      if (e.kind == "move" && e.point == BasicPoint<int>(70, 65)) return true;
    return false;
  }));
  bool sawModifiers = false;
  for (const Event& e : ed.recorder.Of("move"))
    if (e.point == BasicPoint<int>(70, 65)) sawModifiers = (e.a & 24) == 24;
  EXPECT_TRUE(sawModifiers);

  ed.recorder.Clear();
  Tool("xdotool mousemove --window " + child +
       " 30 30 mousedown 1 mousemove_relative -- -40 0 mouseup 1");
  ASSERT_TRUE(ed.recorder.WaitForKind("up"));
  EXPECT_LT(ed.recorder.Of("up").at(0).point.x, 0);
}

TEST(WindowDisplay, KeysTimerScreenAndParentGoneFirst) {
  WINDOW_DISPLAY_REQUIRED();
  Editor ed;
  const std::string child = Id(ed.child->Handle());
  // The focus moves on the editor thread; wait until the server reports it. The window manager
  // may hand the focus to the newly mapped parent after the child took it, so it is asked again.
  const auto until = Clock::now() + std::chrono::seconds(10);
  std::string focused;
  for (auto ask = Clock::now();
       (focused = Tool("xdotool getwindowfocus -f")) != child + "\n" && Clock::now() < until;) {
    if (Clock::now() >= ask) {
      ed.child->ShowKeyboard();
      ask = Clock::now() + std::chrono::milliseconds(500);
    }
  }
  EXPECT_EQ(focused, child + "\n");
  ed.recorder.Clear();
  Tool("xdotool key --window " + child + " a BackSpace Delete F1 Home");
  ASSERT_TRUE(ed.recorder.WaitForKind("key", 4));
  const std::vector<Event> keys = ed.recorder.Of("key");
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].a, 0);
  EXPECT_EQ(keys[0].b, 'a');
  EXPECT_EQ(keys[1].a, kKeyBackspace);
  EXPECT_EQ(keys[2].a, kKeyDelete);
  EXPECT_EQ(keys[3].a, kKeyHome);  // F1 gave nothing

  // About 25 ticks a second: 13 ticks span 12 whole periods of 40 ms at least; a busy machine
  // may only make them later.
  ed.recorder.Clear();
  const auto start = Clock::now();
  ASSERT_TRUE(ed.recorder.WaitForKind("tick", 13));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(seconds, 0.475);
  EXPECT_LT(seconds, 1.5);

  // Meter-like forwards from another thread reach the screen through the editor thread alone.
  ed.recorder.Clear();
  std::thread meter([&] {
    for (int i = 0; i < 2000; ++i) ed.child->Forward({i % 800, 100, 20, 20});
  });
  meter.join();
  ASSERT_TRUE(ed.recorder.WaitForKind("paint"));
  EXPECT_EQ(XcbView::CanvasWindow::foreignRequests(), 0u);

  // What the server shows is the painted buffer.
  ed.child->Forward({0, 0, 851, 510});
  ed.recorder.Clear();
  ASSERT_TRUE(ed.recorder.WaitForKind("tick", 2));  // a paint and a blit went by since
  const XcbView::Bitmap shot = XcbView::CanvasWindow::capture(ed.child->Handle());
  ASSERT_EQ(shot.width(), 851);
  ASSERT_EQ(shot.height(), 510);
  int differing = 0;
  for (int y = 0; y < 510; ++y)
    for (int x = 0; x < 851; ++x)
      differing += (shot.pixel(x, y) & 0xFFFFFFu) != (ed.child->Pixels()[y * 851 + x] & 0xFFFFFFu);
  EXPECT_EQ(differing, 0);

  // The parent goes first: the child's later end is harmless.
  ed.parent.reset();
  ed.recorder.Clear();
  ASSERT_TRUE(ed.recorder.WaitForKind("tick", 2));
  ed.child.reset();
  EXPECT_EQ(XcbView::CanvasWindow::foreignRequests(), 0u);
}

}  // namespace
}  // namespace Vosk::Application::Graphics
