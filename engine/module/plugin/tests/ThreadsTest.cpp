// Two processes, each on an audio thread of its own, while the caller's thread changes both:
// the thread sanitizer build runs this to find races between the engines and their callers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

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

// Gate Release's text for a host value: 100 to 500 ms.
std::string ReleaseText(float normalized) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", 100.0 + 400.0 * normalized);
  return text;
}

// Host values of Gate Release that land on whole milliseconds; neighbours always differ, so no
// write repeats the cached value and is dropped.
float ReleaseAt(int i) { return static_cast<float>(i % 8) / 8.0f; }

// A host saves its preset right after writing parameters (a user turns a knob and saves): the
// state must hold the write, on every try, while blocks run. The state is read back through a
// second process, as a host would load it.
TEST(Threads, AStateRequestedRightAfterHostWritesHoldsThem) {
  Acquired plugin;
  Host host;
  Proc p{CreateProcess(plugin.table, host)};
  Proc reader{CreateProcess(plugin.table, host)};
  p.SetInt(kProcessSetBlockSize, 128);
  AudioLoop audio(p, [](const std::function<void()>& loop) { loop(); });
  for (int i = 1; i <= 200; ++i) {
    const float release = ReleaseAt(i), volume = ReleaseAt(i + 3);
    p.SetNormalized(2, release);
    At<ProcessFn::SetIndexedFloat>(p.t, kProcessSetParameterValue)(p.t, 6, 10.0f * volume);
    reader.SetState(p.GetState());
    ASSERT_EQ(reader.Display(2), ReleaseText(release)) << "try " << i;
    ASSERT_FLOAT_EQ(reader.Normalized(6), volume) << "try " << i;
  }
  audio.Stop();
  DestroyProcess(plugin.table, reader.t);
  DestroyProcess(plugin.table, p.t);
}

// A host loads a preset right after writing a parameter the preset also holds: the preset's value
// must stay, in the engine, in the saved state and in what the host reads back, also once the
// engine has applied every write (a later write of another parameter showing is the sign).
TEST(Threads, AStateLoadedRightAfterHostWritesSupersedesThem) {
  Acquired plugin;
  Host host;
  Proc p{CreateProcess(plugin.table, host)};
  p.SetInt(kProcessSetBlockSize, 128);
  const std::string defaults = p.GetState();  // Gate Release 200 ms, Amp A Volume 5
  AudioLoop audio(p, [](const std::function<void()>& loop) { loop(); });
  Proc reader{CreateProcess(plugin.table, host)};
  for (int i = 1; i <= 50; ++i) {
    p.SetNormalized(2, i % 2 ? 0.5f : 0.75f);
    p.SetState(defaults);
    const float volume = i % 2 ? 0.2f : 0.4f;  // the load has just put it back to 0.5
    p.SetNormalized(6, volume);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::fabs(p.Value(6) - 10.0f * volume) > 1e-4f &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_FLOAT_EQ(p.Value(6), 10.0f * volume) << "the write after the load was never applied";
    ASSERT_STREQ(p.Display(2), "200.00 ms") << "try " << i;
    ASSERT_FLOAT_EQ(p.Normalized(2), 0.25f) << "try " << i;
    reader.SetState(p.GetState());
    ASSERT_STREQ(reader.Display(2), "200.00 ms") << "try " << i;
  }
  audio.Stop();
  DestroyProcess(plugin.table, reader.t);
  DestroyProcess(plugin.table, p.t);
}

// A host closes the plug-in right after automating every parameter, as a shell does: the editor
// object it made with the process (never opened) goes first, then the process. The automation's
// worker may still be applying the last writes, emitting the signals the editor's panels listen
// to. Here the writes pile up while the document is busy, so the worker is at them while the
// editor goes.
TEST(Threads, AProcessClosedWhileItsLastHostWritesAreAppliedGoesCleanly) {
  Acquired plugin;
  Host host;
  for (int round = 0; round < 12; ++round) {
    Proc p{CreateProcess(plugin.table, host)};
    ASSERT_NE(GetGUI(plugin.table, p.t), nullptr);
    p.SetInt(kProcessSetBlockSize, 128);
    Vosk::VL2SPM::PlugIn& module = *Vosk::VL2SPM::PlugIn::Existing();
    auto* process = static_cast<Vosk::VL2SPM::Process*>(module.FindProcess(p.t));
    auto* gui = static_cast<Vosk::VL2SPM::PlugGUI*>(module.GetGUI(process));
    ASSERT_NE(gui->Editor().GetUpperPanel(), nullptr)
        << "no panels listen: are the editor's resources beside the module?";
    Vosk::Mutex& document = *process->GetDocument().GetMutex();
    const int count = p.Int(kProcessGetParameterCount);
    ASSERT_GT(count, 0);
    {
      AudioLoop audio(p, [](const std::function<void()>& loop) { loop(); });
      document.Lock();
      std::thread writer([&] {
        for (int n = 0; n < 1000 * count; ++n) {
          p.SetNormalized(n % count, static_cast<float>(n % 10) / 10.0f);
          p.Display(n % count);
        }
      });
      writer.join();
      audio.WaitBlocks(2);
      audio.Stop();
      document.Unlock();
    }
    DestroyProcess(plugin.table, p.t);
  }
}

}  // namespace
