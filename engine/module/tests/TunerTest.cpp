// The tuner module on real tones: the pitch it publishes, its mute fade and its switches.
#include "engine/module/Tuner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/module/tests/CabinetRig.h"

namespace {

using AudioEngine::VL2::Tuner;
using TunerRig = CabinetRig::Rig<Tuner>;

// The tuner publishes its results as parameters, so they are read by name like any setting. The
// name must exist, because the pointer is used without a check.
float ReadResult(TunerRig& rig, const char* name) {
  return rig.module->FindParameter(name)->GetValue();
}

TEST(Tuner, AFreshTunerPassesTheInputAndShowsNothing) {
  TunerRig rig;
  const std::vector<float> noise = CabinetRig::Noise(2000, 4, 0.01f);
  EXPECT_EQ(rig.Mono(noise, {4, 64, 20}), noise);
  EXPECT_EQ(ReadResult(rig, "Display"), 1.0f) << "\"Off\" until a pitch is tracked";
}

TEST(Tuner, ReadsTheNoteAndTruncatedCentsAgainstTheReference) {
  // Notes count semitones up from C, so A is 9. Cents are cut towards zero: -30.7 reads -30, not
  // -31. The first row shows that the reference counts, since 445 Hz measured against 440 would
  // read 19 cents.
  const struct {
    float reference;
    double hz;
    float note, cents;
  } cases[] = {
      {445.0f, 445.0, 9, 0},
      {440.0f, 440.0 * std::pow(2.0, 30.7 / 1200.0), 9, 30},
      {440.0f, 440.0 * std::pow(2.0, -30.7 / 1200.0), 9, -30},
      {440.0f, 440.0 * std::pow(2.0, 3.0 / 12.0), 0, 0},  // C
  };
  for (const auto& c : cases) {
    TunerRig rig;
    rig.module->SetParameter("Reference", c.reference);
    rig.Mono(CabinetRig::Sine(44100, c.hz, 44100.0, 0.5f));
    EXPECT_EQ(ReadResult(rig, "Display"), 0.0f) << c.hz;
    EXPECT_EQ(ReadResult(rig, "Note"), c.note) << c.hz;
    EXPECT_EQ(ReadResult(rig, "Cents"), c.cents) << c.hz;
    // At zero cents the product below would be 0 and fail the check; otherwise it is positive only
    // when both signs agree.
    if (c.cents != 0) {
      EXPECT_GT(ReadResult(rig, "Deviation") * c.cents, 0.0f) << "the needle leans the same way";
    }
  }
}

TEST(Tuner, MuteFadesOverAHundredMillisecondsWhileDetectionGoesOn) {
  TunerRig rig;
  const std::vector<float> tone = CabinetRig::Sine(44100, 220.0, 44100.0, 0.5f);
  // The first half second runs unmuted so that a pitch is being tracked; the rest continues the
  // same sine without a jump in phase.
  rig.Mono(std::vector<float>(tone.begin(), tone.begin() + 22050));
  rig.module->SetParameter("Mute", 1);
  const std::vector<float> rest(tone.begin() + 22050, tone.end());
  const std::vector<float> out = rig.Mono(rest);
  constexpr int kFade = 4410;
  for (int k = 0; k < kFade; k += 37) {
    // The square root makes the power, not the amplitude, fall linearly: halfway through the 4410
    // samples the gain is about 0.707.
    const float gain = std::sqrt(1.0f - float(k) / kFade);
    ASSERT_NEAR(out[k], gain * rest[k], 2e-3f) << k;
  }
  for (std::size_t k = kFade; k < out.size(); ++k) ASSERT_EQ(out[k], 0.0f) << k;
  EXPECT_EQ(ReadResult(rig, "Display"), 0.0f) << "still tracking while muted";
  EXPECT_EQ(ReadResult(rig, "Note"), 9.0f);  // A3

  // Switching the tuner off releases the mute over the same time and freezes the results.
  rig.module->SetParameter("On", 1);
  // 261.63 Hz is a C, which would publish note 0 if detection were still running, so a reading of
  // 9 proves the results are frozen.
  const std::vector<float> other = CabinetRig::Sine(22050, 261.63, 44100.0, 0.5f);
  const std::vector<float> back = rig.Mono(other);
  EXPECT_LT(std::fabs(back[0]), 0.01f);
  for (std::size_t k = kFade; k < back.size(); ++k) ASSERT_EQ(back[k], other[k]) << k;
  EXPECT_EQ(ReadResult(rig, "Note"), 9.0f) << "frozen at the last result";
  EXPECT_EQ(ReadResult(rig, "Display"), 0.0f);
}

// For both switches only 0 was seen to mean on, so 0.5 mutes through "Mute" and turns the tuner
// off through "On".
TEST(Tuner, ValuesBetweenStatesCountAsNotOn) {
  TunerRig rig;
  rig.module->SetParameter("Mute", 0.5f);  // muted
  // 8820 samples are 0.2 s, twice the fade, so the last sample lies well past it.
  const std::vector<float> tone = CabinetRig::Sine(8820, 330.0, 44100.0, 0.5f);
  const std::vector<float> out = rig.Mono(tone);
  EXPECT_EQ(out.back(), 0.0f);
  rig.module->SetParameter("On", 0.5f);  // off: the mute lets go
  const std::vector<float> again = rig.Mono(tone);
  EXPECT_EQ(again.back(), tone.back());
}

TEST(Tuner, OutputIsTheSameWhicheverWayTheSignalIsSliced) {
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    const std::vector<float> tone = CabinetRig::Sine(9000, 196.0, rate, 0.4f);
    TunerRig whole(rate);
    TunerRig cut(rate);
    // Muting before the first slice puts the fade across many slice boundaries, so its gain has to
    // advance by samples and not by slices for the outputs to match exactly.
    whole.module->SetParameter("Mute", 1);
    cut.module->SetParameter("Mute", 1);
    EXPECT_EQ(whole.Mono(tone, {64}), cut.Mono(tone, {4, 60, 12, 36, 8, 64})) << rate;
  }
}

}  // namespace
