// The stereo compressor, the phaser and the plate reverb against outputs recorded from their
// earlier, plainer implementations on plucked-string input with controller changes along the
// way: the faster code must give the same sound up to float rounding.
//
// LM_WRITE_MIXER_REFERENCE=1 records the files anew from the code as it stands (only ever from
// code whose sound is known good).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/dsp/MixerEffects.h"
#include "engine/dsp/MixerReverbs.h"
#include "engine/dsp/tests/TestSignals.h"

namespace {

constexpr int kReferenceRate = 48000;
constexpr int kStride = 7;  // recorded samples: prime to the block sizes, so every offset shows

struct Change {
  int frame, controller, value;
};

struct Case {
  std::string name;
  std::function<std::unique_ptr<mixer::CAutomatedEffect>()> make;
  int channels;
  int block;
  std::vector<Change> changes;
};

template <class T>
std::function<std::unique_ptr<mixer::CAutomatedEffect>()> Maker() {
  return [] { return std::make_unique<T>(); };
}

std::vector<float> Render(const Case& c) {
  auto fx = c.make();
  fx->Stop();
  fx->SetFormat(c.channels, kReferenceRate);
  fx->SetInputChannels(c.channels);
  fx->Start();
  const auto in = testsig::Plucks(kReferenceRate, kReferenceRate, c.channels, 7);
  std::vector<float> out(in.size());
  size_t next = 0;
  for (int j = 0; j < kReferenceRate; j += c.block) {
    for (; next < c.changes.size() && c.changes[next].frame <= j; ++next)
      fx->SendController(c.changes[next].controller, c.changes[next].value);
    const size_t at = static_cast<size_t>(j) * c.channels;
    fx->Process(out.data() + at, in.data() + at, std::min(c.block, kReferenceRate - j));
  }
  std::vector<float> kept;
  for (size_t i = 0; i < out.size(); i += kStride) kept.push_back(out[i]);
  return kept;
}

std::string PathOf(const Case& c) {
  std::string path = LM_SOURCE_DIR;
  path.append("/engine/dsp/tests/data/").append(c.name).append(".f32");
  return path;
}

std::vector<float> Load(const std::string& path) {
  std::vector<float> v;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    float buf[1024];
    for (size_t n; (n = std::fread(buf, sizeof(float), 1024, f)) > 0;)
      v.insert(v.end(), buf, buf + n);
    std::fclose(f);
  }
  return v;
}

const std::vector<Change> kCompressorChanges = {
    {0, 117, 100},     {0, 116, 90},    {16000, 114, 10}, {16000, 115, 20},
    {28000, 118, 100}, {28000, 12, 80}, {40000, 116, 40}};
const std::vector<Change> kPhaserChanges = {{0, 149, 127},     {0, 145, 120},    {0, 148, 100},
                                            {20000, 144, 120}, {20000, 146, 30}, {34000, 145, 10},
                                            {34000, 149, 60}};
// Stages leave the chain and join it again, each with the history it had when it left.
const std::vector<Change> kPhaserStageChanges = {{0, 149, 127},    {0, 145, 120},
                                                 {12000, 149, 0},  {24000, 149, 127},
                                                 {36000, 149, 20}, {40000, 149, 100}};
const std::vector<Change> kPlateChanges = {
    {0, 104, 100}, {12000, 89, 127}, {12000, 90, 20}, {26000, 102, 127}, {38000, 103, 0}};

TEST(MixerReferenceTest, OutputMatchesTheRecordedSound) {
  const Case cases[] = {
      {"compressor_stereo", Maker<mixer::StereoCompressor>(), 2, 64, kCompressorChanges},
      {"compressor_mono", Maker<mixer::StereoCompressor>(), 1, 64, kCompressorChanges},
      {"phaser_stereo", Maker<mixer::CPhaserMXR>(), 2, 64, kPhaserChanges},
      {"phaser_stereo_100", Maker<mixer::CPhaserMXR>(), 2, 100, kPhaserChanges},
      {"phaser_mono", Maker<mixer::CPhaserMXR>(), 1, 64, kPhaserChanges},
      {"phaser_mono_stages", Maker<mixer::CPhaserMXR>(), 1, 37, kPhaserStageChanges},
      {"plate_stereo", Maker<mixer::TPlateReverb>(), 2, 64, kPlateChanges},
      {"plate_mono", Maker<mixer::TPlateReverb>(), 1, 64, kPlateChanges},
  };
  const bool write = std::getenv("LM_WRITE_MIXER_REFERENCE") != nullptr;
  for (const Case& c : cases) {
    const auto got = Render(c);
    if (write) {
      FILE* f = std::fopen(PathOf(c).c_str(), "wb");
      ASSERT_NE(f, nullptr) << PathOf(c);
      ASSERT_EQ(std::fwrite(got.data(), sizeof(float), got.size(), f), got.size());
      std::fclose(f);
      continue;
    }
    const auto want = Load(PathOf(c));
    ASSERT_EQ(got.size(), want.size()) << c.name;
    float peak = 0;
    for (float v : want) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.05f) << c.name;
    int bad = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      const float tolerance = 1e-5f * std::max(std::fabs(want[i]), 1e-3f * peak);
      if (!(std::fabs(got[i] - want[i]) <= tolerance) && ++bad <= 3)
        ADD_FAILURE() << c.name << " sample " << i * kStride << ": " << got[i] << " against "
                      << want[i];
    }
    EXPECT_EQ(bad, 0) << c.name;
  }
}

// Without controller changes, how the frames are cut into calls changes nothing: the effects'
// modulation (LFOs, rotors, envelope sweeps) and ramps step on the stream's control periods.
TEST(MixerReferenceTest, AnySlicingGivesTheSameOutput) {
  const auto envelopeSweep = [] {
    auto fx = std::make_unique<mixer::TResonantCutoff>(nullptr, 4);
    fx->SendController(23, 127);
    return std::unique_ptr<mixer::CAutomatedEffect>(std::move(fx));
  };
  for (const auto& make :
       {Maker<mixer::StereoCompressor>(), Maker<mixer::TPlateReverb>(), Maker<mixer::CPhaserMXR>(),
        Maker<mixer::TLeslie>(), Maker<mixer::TResonantCutoff>(),
        std::function<std::unique_ptr<mixer::CAutomatedEffect>()>(envelopeSweep)})
    for (int channels : {1, 2}) {
      std::vector<float> whole;
      for (int block : {64, 1, 4, 37, 300}) {
        const auto out = Render({"", make, channels, block, {}});
        if (whole.empty())
          whole = out;
        else
          ASSERT_EQ(out, whole) << make()->GetDescriptor()->name << ", " << channels
                                << " channels, blocks of " << block;
      }
    }
}

}  // namespace
