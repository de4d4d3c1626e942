// Host blocks and states through the process table: the input mix, the single output, blocks
// longer than the block size or before any, the cut of a signal into host blocks, the state text
// round trip and its bad forms, and hostile samples and rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/document/Document.h"
#include "engine/module/plugin/PlugIn.h"
#include "engine/module/plugin/tests/PluginKit.h"

namespace {

using namespace PluginTest;

std::vector<float> Tone(std::size_t n, float level = 0.3f) {
  std::vector<float> x(n);
  for (std::size_t k = 0; k < n; ++k)
    x[k] = level * std::sin(2.0f * 3.14159265f * 196.0f * static_cast<float>(k) / 44100.0f);
  return x;
}

struct Rig {
  Rig() : p{CreateProcess(plugin.table, host)} { p.SetInt(kProcessSetBlockSize, 512); }
  ~Rig() { DestroyProcess(plugin.table, p.t); }

  // Runs `left` (and `right`, if two inputs) in host blocks of `block` frames; returns both outputs.
  std::pair<std::vector<float>, std::vector<float>> Run(const std::vector<float>& left,
                                                        const std::vector<float>& right,
                                                        int block) {
    std::vector<float> inL = left, inR = right.empty() ? left : right;
    std::vector<float> outL(left.size(), 7.0f), outR(left.size(), 7.0f);
    for (std::size_t at = 0; at < left.size(); at += static_cast<std::size_t>(block)) {
      const int n = static_cast<int>(
          std::min<std::size_t>(static_cast<std::size_t>(block), left.size() - at));
      float* ins[2] = {inL.data() + at, inR.data() + at};
      float* outs[2] = {outL.data() + at, outR.data() + at};
      p.Block(ins, outs, n);
    }
    return {outL, outR};
  }

  Acquired plugin;
  Host host;
  Proc p;
};

TEST(Blocks, TwoInputsAreAveragedAndOpposedOnesCancel) {
  const auto x = Tone(3000);
  std::vector<float> minus(x.size()), twice(x.size()), zeros(x.size(), 0.0f);
  for (std::size_t k = 0; k < x.size(); ++k) {
    minus[k] = -x[k];
    twice[k] = 2.0f * x[k];
  }
  Rig mixed, mono, opposed, silent;
  mono.p.SetInt(kProcessSetInputChannels, 1);
  silent.p.SetInt(kProcessSetInputChannels, 1);
  // (x, 3x) averages to 2x: the same as 2x on one input.
  std::vector<float> thrice(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) thrice[k] = 3.0f * x[k];
  EXPECT_EQ(mixed.Run(x, thrice, 256).first, mono.Run(twice, {}, 256).first);
  EXPECT_EQ(opposed.Run(x, minus, 256).first, silent.Run(zeros, {}, 256).first);
}

TEST(Blocks, OneOutputGetsTheAverageAndTheSecondIsNeverWritten) {
  const auto x = Tone(4096);
  Rig stereo, single;
  single.p.SetInt(kProcessSetOutputChannels, 1);
  const auto [l, r] = stereo.Run(x, {}, 300);
  const auto [mono, untouched] = single.Run(x, {}, 300);
  for (std::size_t k = 0; k < x.size(); ++k) {
    EXPECT_FLOAT_EQ(mono[k], (r[k] + l[k]) * 0.5f) << k;
    EXPECT_EQ(untouched[k], 7.0f) << k;
  }
}

TEST(Blocks, TheCutIntoHostBlocksChangesNothing) {
  const auto x = Tone(4096 + 1017);
  Rig reference;
  reference.p.SetInt(kProcessSetBlockSize, 4096);
  const auto want = reference.Run(x, {}, 4096);
  // Blocks longer than the block size are run in pieces of it.
  for (int block : {1, 3, 64, 333, 1000}) {
    SCOPED_TRACE(block);
    Rig rig;
    rig.p.SetInt(kProcessSetBlockSize, block <= 512 ? block : 512);
    const auto got = rig.Run(x, {}, block);
    EXPECT_EQ(got.first, want.first);
    EXPECT_EQ(got.second, want.second);
  }
}

TEST(Blocks, BeforeAnyBlockSizeABlockThatNeedsScratchIsSilent) {
  Acquired plugin;
  Host host;
  Proc p{CreateProcess(plugin.table, host)};
  auto x = Tone(1000);
  std::vector<float> l(1000, 5.0f), r(1000, 5.0f);
  float* ins[2] = {x.data(), x.data()};
  float* outs[2] = {l.data(), r.data()};
  p.Block(ins, outs, 1000);
  for (std::size_t k = 0; k < l.size(); ++k) ASSERT_EQ(l[k] + r[k], 0.0f);
  // One input, two outputs needs none: the engine runs, and a non-number there is cleaned too.
  p.SetInt(kProcessSetInputChannels, 1);
  x[10] = std::numeric_limits<float>::quiet_NaN();
  for (int i = 0; i < 8; ++i) p.Block(ins, outs, 1000);
  float energy = 0.0f;
  for (float v : l) energy += v * v;
  EXPECT_GT(energy, 0.0f);
  EXPECT_TRUE(std::isfinite(energy));
  // A block size of 0 takes the scratch away again.
  p.SetInt(kProcessSetInputChannels, 2);
  p.SetInt(kProcessSetBlockSize, 0);
  p.Block(ins, outs, 1000);
  for (float v : l) ASSERT_EQ(v, 0.0f);
  DestroyProcess(plugin.table, p.t);
}

TEST(Blocks, InPlaceIsTheSameAsSeparateBuffers) {
  const auto x = Tone(2048);
  Rig separate, inplace;
  const auto want = separate.Run(x, {}, 256);
  std::vector<float> a = x, b = x;
  for (std::size_t at = 0; at < x.size(); at += 256) {
    float* channels[2] = {a.data() + at, b.data() + at};
    inplace.p.InPlace(channels, 256);
  }
  EXPECT_EQ(a, want.first);
  EXPECT_EQ(b, want.second);
}

TEST(State, RoundTripAndTheBufferIsTheEngines) {
  Rig rig;
  void* first = nullptr;
  void* second = nullptr;
  const std::string a = rig.p.GetState(&first);
  const std::string b = rig.p.GetState(&second);
  EXPECT_NE(first, second);
  EXPECT_EQ(a, b);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.back(), '\0');
  EXPECT_EQ(a.rfind("<?xml", 0), 0u);
  rig.p.SetState(a.data(), static_cast<int>(a.size()));
  EXPECT_EQ(rig.p.GetState(), a);
  rig.p.Notify(kProcessReleaseState);
  rig.p.Notify(kProcessReleaseState);  // nothing left to free
}

TEST(State, BadTextsChangeNothingAndNoNameEmptiesIt) {
  Rig rig;
  auto* process =
      static_cast<Vosk::VL2SPM::Process*>(Vosk::VL2SPM::PlugIn::Existing()->FindProcess(rig.p.t));
  Vosk::VL2SPM::Document::Main& document = process->GetDocument();
  document.SetName("/presets/Crunch.vlp");
  {
    Vosk::MutexGuard guard(*document.GetMutex());
    document.chain.Preset.SetValue(3.0f, true);
  }
  const std::string saved = rig.p.GetState();
  EXPECT_NE(saved.find("PresetName=\"Crunch\""), std::string::npos);

  for (const std::string bad : {"not xml at all", "<Preset", "", "\x01\x02"}) {
    rig.p.SetState(bad.c_str(), static_cast<int>(bad.size() + 1));
    EXPECT_EQ(rig.p.GetState(), saved) << bad;
  }
  rig.p.SetState(saved.data(), 0);
  rig.p.SetState(saved.data(), -5);
  rig.p.SetState(nullptr, 100);
  EXPECT_EQ(rig.p.GetState(), saved);

  // No "PresetName": the name empties, the settings still load.
  std::string nameless = saved;
  nameless.erase(nameless.find("PresetName=\"Crunch\""), std::strlen("PresetName=\"Crunch\""));
  const auto chain = nameless.find("<Chain Preset=\"3");
  ASSERT_NE(chain, std::string::npos);
  nameless.replace(chain, std::strlen("<Chain Preset=\"3"), "<Chain Preset=\"5");
  rig.p.SetState(nameless.data(), static_cast<int>(nameless.size()));
  EXPECT_EQ(document.GetName(), "");
  EXPECT_EQ(document.chain.Preset.GetValue(), 5.0f);
}

TEST(State, ReadsOnlyUpToTheLength) {
  Rig rig;
  const std::string saved = rig.p.GetState();
  // A buffer holding exactly the text without its NUL, nothing after it: reading one byte past
  // `length` is caught by the address sanitizer.
  const std::size_t length = saved.size() - 1;
  auto exact = std::make_unique<char[]>(length);
  std::memcpy(exact.get(), saved.data(), length);
  rig.p.SetState(exact.get(), static_cast<int>(length));
  EXPECT_EQ(rig.p.GetState(), saved);
  // Bytes after `length` are not the state's.
  std::string padded = saved.substr(0, length) + "<Preset PresetName=\"Other\"/>";
  rig.p.SetState(padded.data(), static_cast<int>(length));
  EXPECT_EQ(rig.p.GetState(), saved);
}

bool AllFinite(const std::vector<float>& x) {
  for (float v : x)
    if (!std::isfinite(v)) return false;
  return true;
}

TEST(BadHostInput, NoCrashAndFiniteSoonAfterTheInputIs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float sample;
  };
  const Case cases[] = {
      {"NaN", nan}, {"+Inf", inf}, {"-Inf", -inf}, {"1e30", 1e30f}, {"denormal", 1e-42f}};
  // Every chain preset at the usual rate; both chains at the extreme rates. One engine per rate,
  // its preset changed as a user changes it.
  const std::vector<std::pair<float, std::vector<int>>> runs = {
      {44100.0f, {0, 1, 2, 3, 4, 5, 6, 7}}, {8000.0f, {1}}, {384000.0f, {1}}};
  for (const auto& [rate, presets] : runs) {
    Rig rig;
    rig.p.SetSampleRate(rate);
    auto* process =
        static_cast<Vosk::VL2SPM::Process*>(Vosk::VL2SPM::PlugIn::Existing()->FindProcess(rig.p.t));
    for (int preset : presets) {
      {
        Vosk::MutexGuard guard(*process->GetDocument().GetMutex());
        process->GetDocument().chain.Preset.SetValue(static_cast<float>(preset), true);
      }
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " preset " + std::to_string(preset) + " rate " +
                     std::to_string(rate));
        std::vector<float> bad(512, c.sample);
        rig.Run(bad, {}, 512);
        // 100 ms of a finite signal: by its end the output is finite.
        const auto x = Tone(static_cast<std::size_t>(rate * 0.1f) / 512 * 512 + 512);
        const auto out = rig.Run(x, {}, 512);
        std::vector<float> tail(out.first.end() - 512, out.first.end());
        EXPECT_TRUE(AllFinite(tail));
        tail.assign(out.second.end() - 512, out.second.end());
        EXPECT_TRUE(AllFinite(tail));
      }
      // A block of 0 frames, null outputs, null inputs.
      float* none[2] = {nullptr, nullptr};
      rig.p.Block(none, none, 0);
      rig.p.Block(none, nullptr, 64);
      std::vector<float> l(64), r(64);
      float* outs[2] = {l.data(), r.data()};
      rig.p.Block(nullptr, outs, 64);
      rig.p.Block(none, outs, 64);
      EXPECT_TRUE(AllFinite(l) && AllFinite(r));
    }
  }
}

// Infinities play as silence, as non-numbers do: clamping them to a loud sample instead would
// hit the amp with a full-scale step.
TEST(BadHostInput, InfinitiesPlayAsSilence) {
  const float inf = std::numeric_limits<float>::infinity();
  Rig heard, silent;
  std::vector<float> burst(256, 0.0f);
  for (std::size_t i = 0; i < burst.size(); i += 2) burst[i] = i % 4 == 0 ? inf : -inf;
  const auto a = heard.Run(burst, {}, 64);
  const auto b = silent.Run(std::vector<float>(burst.size(), 0.0f), {}, 64);
  EXPECT_EQ(a.first, b.first);
  EXPECT_EQ(a.second, b.second);
  const auto x = Tone(2048);
  EXPECT_EQ(heard.Run(x, {}, 64), silent.Run(x, {}, 64));
}

}  // namespace
