// The process on the audio thread while another thread changes settings, automates, saves and
// loads states, changes the cabinets' length and opens the editor: the audio thread allocates
// nothing, frees nothing, waits for no lock and calls no file function, counted over the run.
#include <gtest/gtest.h>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/module/plugin/tests/EngineTraffic.h"

namespace {

using namespace PluginTest;
using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;

TEST(RealTime, BlocksNeitherAllocateNorWaitWhileEverythingElseChanges) {
  Acquired plugin;
  Host host;
  host.tempo = 128.0f;
  Proc p{CreateProcess(plugin.table, host)};
  ASSERT_NE(p.t, nullptr);
  p.SetInt(kProcessSetBlockSize, 128);
  p.SetSampleRate(48000.0f);
  {
    // Set-up settles outside the count: first blocks, first refresh.
    AudioLoop warm(p, [](const std::function<void()>& loop) { loop(); });
    warm.WaitBlocks(16);
  }
  AudioThreadCounts counts;
  {
    AudioLoop audio(p, [&counts](const std::function<void()>& loop) {
      AudioThreadProbe::Scope scope;
      loop();
      counts = scope.Counts();
    });
    Traffic(plugin.table, p, audio);
    audio.Stop();
  }
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.fileCalls, 0u);
  DestroyProcess(plugin.table, p.t);
}

}  // namespace
