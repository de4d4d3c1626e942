/*
 * Checks the circular delay's comb and all-pass forms by their impulse responses, then the spring
 * reverb built on four such combs. The reverb test is one sequence on a single object: format,
 * comb lengths and gain, first echo, decay, then stop and restart. Each stage relies on the
 * settings left by the one before.
 */
#include "engine/dsp/SpringReverb.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/dsp/tests/TestSignals.h"

namespace {

// The simulator is given up through Release, so unique_ptr needs this in place of its default
// delete.
struct SpringReleaser {
  void operator()(dsp::IVLSpringReverbSim* p) const { p->Release(); }
};

TEST(CircularDelayTest, CapacityAndCombEquation) {
  dsp::CircularDelay d;
  d.SetLength(1309);
  // Capacity is the next power of two strictly above the length, so 1024 and 2048 double too.
  EXPECT_EQ(d.Capacity(), 2048);
  d.SetLength(1024);
  EXPECT_EQ(d.Capacity(), 2048);
  d.SetLength(2048);
  EXPECT_EQ(d.Capacity(), 4096);

  // y[n] = v[n - L], v[n] = x[n] + g v[n - L].
  dsp::CircularDelay comb;
  comb.SetLength(5);
  comb.SetGain(0.5f);
  comb.Reset();
  std::vector<float> in(23, 0.0f), out(23);
  in[0] = 1.0f;
  comb.CombReplace(out.data(), in.data(), 23);
  for (int i = 0; i < 23; ++i) {
    // Echoes at 5, 10, 15 and 20 are 1, 0.5, 0.25 and 0.125; the first has not yet met the
    // feedback gain.
    const float want = (i % 5 == 0 && i > 0) ? std::pow(0.5f, i / 5 - 1) : 0.0f;
    EXPECT_FLOAT_EQ(out[i], want) << i;
  }
  // The input all-pass of the plate: v[n] = x[n] + g v[n - L], y[n] = v[n - L] - g x[n].
  dsp::CircularDelay ap;
  ap.SetLength(7);
  ap.SetGain(0.7f);
  ap.Reset();
  std::vector<float> imp(30, 0.0f), y(30);
  imp[0] = 1.0f;
  ap.AllPass(y.data(), imp.data(), 30);
  for (int i = 0; i < 30; ++i) {
    // Gives -0.7 at once, then 1, 0.7, 0.49 and 0.343 at 7, 14, 21 and 28.
    const float want = i == 0 ? -0.7f : (i % 7 == 0 ? std::pow(0.7f, i / 7 - 1) : 0.0f);
    EXPECT_NEAR(y[i], want, 1e-6) << i;
  }
}

TEST(SpringReverbTest, CombsImpulseDecayAndStop) {
  std::unique_ptr<dsp::IVLSpringReverbSim, SpringReleaser> spring(dsp::CreateSpringReverbSim());
  auto* s = dynamic_cast<dsp::CVLSpringReverbSim*>(spring.get());
  spring->Stop();
  spring->SetFormat(1, 44100);
  spring->Start();
  const int lengths[4] = {1309, 1455, 1812, 1927};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s->Comb(k).Length(), lengths[k]);
  spring->SetTime(2.6f);
  EXPECT_NEAR(s->Comb(0).Gain(), 0.924, 5e-4);
  // The signal passes the comb about 87.6 times in 2.6 s, and this gain per pass brings it to
  // 0.001, or -60 dB.
  EXPECT_NEAR(s->Comb(0).Gain(), std::pow(0.001, 1309.0 / (2.6 * 44100)), 1e-6);

  std::vector<float> in(44100, 0.0f), out(44100);
  in[0] = 1.0f;
  spring->Process(out.data(), in.data(), 44100);
  // No dry signal is mixed in, so nothing sounds before the shortest comb returns.
  for (int i = 0; i < 1309; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_NE(out[1309], 0.0f);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));

  // 60 dB down after the decay time: compare the level in the first and the 2.6 s window.
  std::vector<float> noise = testsig::Noise(44100 * 4, 3, 0.5f), tail(44100 * 4);
  spring->Start();
  std::fill(noise.begin() + 4410, noise.end(), 0.0f);
  spring->Process(tail.data(), noise.data(), static_cast<int>(noise.size()));
  const double early = testsig::Rms(tail.data() + 4410, 4410);
  const double late = testsig::Rms(tail.data() + 4410 + static_cast<int>(2.6 * 44100), 4410);
  EXPECT_NEAR(20 * std::log10(late / early), -60, 6);

  spring->Stop();
  spring->Process(out.data(), noise.data(), 1000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(out[i], 0.0f);
  // Restarting must find empty lines, or remains of the old tail would sound within the first 1309
  // samples.
  spring->Start();
  std::vector<float> loud(2000, 0.5f);
  spring->Process(out.data(), loud.data(), 2000);
  for (int i = 0; i < 1309; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

}  // namespace
