// The built Tubeforge.so as a shell loads it: found by its two exports alone, its plug-in apart
// from the one linked into this program, and a process run to sound through its tables.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/module/plugin/PlugIn.h"
#include "engine/module/plugin/tests/PluginKit.h"
#include "platform/SharedLibrary.h"

namespace {

using namespace PluginTest;

TEST(Library, LoadsByItsExportsAndRunsAProcess) {
  ConfigDir();
  quillfen::platform::SharedLibrary library;
  ASSERT_TRUE(library.Open(LM_TUBEFORGE)) << library.Error();
  auto acquire = reinterpret_cast<AcquireFn>(library.Symbol(kAcquireName));
  auto release = reinterpret_cast<ReleaseFn>(library.Symbol(kReleaseName));
  ASSERT_NE(acquire, nullptr);
  ASSERT_NE(release, nullptr);
  // Nothing else of the engine is visible.
  EXPECT_EQ(library.Symbol("_ZN4Vosk6VL2SPM6PlugIn8InstanceEv"), nullptr);

  int version = 0;
  Table plugin = acquire(1, &version);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(version, 1);
  // The library's plug-in is its own, not this program's.
  EXPECT_EQ(Vosk::VL2SPM::PlugIn::Existing(), nullptr);

  Host host;
  host.tempo = 120.0f;
  Proc p{CreateProcess(plugin, host)};
  ASSERT_NE(p.t, nullptr);
  p.SetSampleRate(48000.0f);
  p.SetInt(kProcessSetBlockSize, 256);
  std::vector<float> in(256), l(256), r(256);
  double energy = 0.0;
  for (int block = 0; block < 40; ++block) {
    for (std::size_t k = 0; k < in.size(); ++k)
      in[k] = 0.3f * std::sin(0.05f * static_cast<float>(block * 256 + static_cast<int>(k)));
    float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {l.data(), r.data()};
    p.Block(ins, outs, 256);
    for (float v : l) energy += static_cast<double>(v) * v;
  }
  EXPECT_GT(energy, 0.0);
  EXPECT_EQ(DestroyProcess(plugin, p.t), 0);
  EXPECT_EQ(release(), 0);
}

}  // namespace
