// Two processes, each on an audio thread of its own, while the caller's thread changes both:
// the thread sanitizer build runs this to find races between the engines and their callers.
#include <gtest/gtest.h>

#include "engine/module/plugin/tests/EngineTraffic.h"

namespace {

using namespace PluginTest;

TEST(Threads, TwoProcessesOnTwoAudioThreadsWhileBothAreChanged) {
  Acquired plugin;
  Host host;
  Proc a{CreateProcess(plugin.table, host)};
  Proc b{CreateProcess(plugin.table, host)};
  for (Proc p : {a, b}) p.SetInt(kProcessSetBlockSize, 128);
  auto plain = [](const std::function<void()>& loop) { loop(); };
  AudioLoop audioA(a, plain);
  AudioLoop audioB(b, plain);
  Traffic(plugin.table, a, audioA);
  Traffic(plugin.table, b, audioB);
  b.SetSampleRate(96000.0f);  // a rate change while a block may run
  audioB.WaitBlocks(4);
  audioA.Stop();
  audioB.Stop();
  DestroyProcess(plugin.table, a.t);
  DestroyProcess(plugin.table, b.t);
}

}  // namespace
