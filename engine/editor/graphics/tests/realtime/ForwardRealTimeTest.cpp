// Forward is the one window call an audio thread may make (meters): counted on a probe thread it
// must not allocate, free or lock, and the dirty rectangles it merges must all reach the editor.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/editor/graphics/Window.h"
#include "engine/editor/graphics/tests/HostWindowStub.h"

namespace Vosk::Application::Graphics {
namespace {

using quillfen::test::AudioThreadProbe;

// The host's frame that also keeps the union of every rectangle the editor was asked to paint.
struct Recorder : Testing::HostWindowStub {
  void OnPaint(Painter*, const BasicRect<int>& dirty) override { painted = painted.Union(dirty); }
  BasicRect<int> painted;
};

TEST(ForwardRealTime, MergesWithoutAllocatingOrLocking) {
  Recorder recorder;
  Mutex lock;
  auto window = Window::CreateHeadless(&recorder, {0, 0, 851, 510}, &lock);
  HeadlessWindow headless(*window);
  // The editor thread keeps painting while the audio thread forwards meter rectangles.
  std::atomic<bool> done{false};
  BasicRect<int> seen;
  std::thread editor([&] {
    while (!done.load()) seen = seen.Union(headless.Paint());
  });
  const auto counts = AudioThreadProbe::CountOnNewThread([&] {
    for (int i = 0; i < 20000; ++i) window->Forward({(i * 7) % 800, (i * 3) % 500, 4, 4});
    window->Forward({-20, -20, 30, 30});
    window->Forward({840, 500, 100, 100});
  });
  done = true;
  editor.join();
  seen = seen.Union(headless.Paint());
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.fileCalls, 0u);
  EXPECT_EQ(seen, BasicRect<int>(0, 0, 851, 510));
  EXPECT_GT(headless.Wakes(), 0u);
}

}  // namespace
}  // namespace Vosk::Application::Graphics
