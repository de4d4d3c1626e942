/*
 * Runs the compressor, channel effect, resonant cutoff, phaser and Leslie effects on silence,
 * tones, noise and plucked strings, and checks their getters and output against closed-form
 * values. Most tests follow one order: set the format, start the effect, send controllers, then
 * process enough frames for the gliding parameters to arrive before anything is read. An effect
 * keeps its state between calls, so a test that feeds one object several times depends on what it
 * was fed before. The helpers in the first namespace cut signals into blocks and convert between
 * mono and interleaved stereo. The last test reads the static descriptors and the display values
 * that sending a controller returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/dsp/MixerEffects.h"
#include "engine/dsp/tests/TestSignals.h"

namespace {

// Sine generation and frame-to-second conversions use this rate, so it has to agree with the 44100
// passed to SetFormat in the same test. Tests that run at 48000 don't use it.
constexpr double kDynamicsRate = 44100;

bool DynamicsAllFinite(const std::vector<float>& v) {
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// Feeds the input through in blocks, the last one shorter if need be. Offsets into the buffers
// count samples while Process takes frames, hence the factor of channels on the pointers alone.
// The effect isn't reset, so a second run carries on from the state the first one left.
std::vector<float> RunFx(mixer::CAutomatedEffect& fx, const std::vector<float>& in, int channels,
                         int block = 64) {
  std::vector<float> out(in.size());
  const int frames = static_cast<int>(in.size()) / channels;
  for (int j = 0; j < frames; j += block)
    fx.Process(out.data() + j * channels, in.data() + j * channels, std::min(block, frames - j));
  return out;
}

std::vector<float> Stereo(const std::vector<float>& mono) {
  std::vector<float> s(2 * mono.size());
  for (size_t i = 0; i < mono.size(); ++i) s[2 * i] = s[2 * i + 1] = mono[i];
  return s;
}

// The from argument counts frames, not samples. The bound i + 1 < size leaves out a trailing half
// frame if the length is odd.
std::vector<float> Left(const std::vector<float>& stereo, size_t from = 0) {
  std::vector<float> l;
  for (size_t i = 2 * from; i + 1 < stereo.size(); i += 2) l.push_back(stereo[i]);
  return l;
}

// ------------------------------------------------------------------------------------------------

TEST(StereoCompressorTest, SilenceRestoresTheLevelAndLoudInputIsReduced) {
  mixer::StereoCompressor comp;
  comp.SetFormat(1, 44100);
  comp.Start();
  comp.SendController(116, 64);  // drive 0 dB
  // 3840 frames of silence, so that the drive glide and the level detection settle before the
  // meter is read.
  std::vector<float> settle(128 * 30, 0.0f);
  comp.Process(settle.data(), settle.data(), 128 * 30);
  std::vector<float> quiet(4410, 0.0f), q(4410);
  comp.Process(q.data(), quiet.data(), 4410);
  EXPECT_NEAR(comp.GetMeterValue(0), 1.0f, 1e-6);
  float meter[16];
  comp.CopyMeter(meter, 16);
  EXPECT_FLOAT_EQ(meter[0], 1.0f);

  // Only the second half second is measured, which keeps the compressor's initial reaction to the
  // sudden tone out of the RMS comparison.
  const auto loud = testsig::Sine(1000, kDynamicsRate, 44100, 0.9);
  const auto out = RunFx(comp, loud, 1);
  EXPECT_LT(testsig::Rms(out.data() + 22050, 22050),
            0.6 * testsig::Rms(loud.data() + 22050, 22050));
  ASSERT_TRUE(DynamicsAllFinite(out));
  comp.CopyMeter(meter, 16);
  // After loud input all 16 copied meter values must still be at least 0.01, not just the newest
  // one.
  for (float g : meter) EXPECT_GE(g, 0.01f);
}

TEST(StereoCompressorTest, RatioSpreadAndSidechain) {
  mixer::StereoCompressor comp;
  comp.SetFormat(2, 44100);
  comp.Start();
  comp.SendController(117, 0);
  comp.SendController(118, 64);
  EXPECT_EQ(comp.SendController(12, 0), mixer::kNoController);  // not mapped, yet applied
  // The ratio glides at 0.00004 per frame: 25000 frames across the range.
  std::vector<float> buf(2 * 30000);
  // 30000 frames leave 5000 to spare beyond the 25000 a full-range glide needs, so the ratio can
  // be compared with its end value to within 1e-9.
  comp.Process(buf.data(), buf.data(), 30000);
  EXPECT_NEAR(comp.GetChannel(0).ratio, 1.0, 1e-9);
  // The sidechain gain is -6 dB, about 0.501, and the right channel's level sits 6 dB above the
  // left's, a ratio of about 1.995.
  EXPECT_NEAR(comp.SideGain(), std::pow(10.0, -6.0 / 20), 1e-6);
  EXPECT_NEAR(comp.GetChannel(1).level / comp.GetChannel(0).level, std::pow(10.0, 6.0 / 20), 1e-6);
  EXPECT_EQ(comp.Param(5).current, 0.0f);
}

// ------------------------------------------------------------------------------------------------

TEST(ChannelEffectTest, NeutralSettingsPassBitExact) {
  mixer::TChannelEffect2 ch;
  ch.SetFormat(2, 44100);
  ch.Start();
  const auto in = testsig::Noise(2 * 1000, 2);
  // The comparison has no tolerance: with default settings even a rounding difference in one
  // sample fails the test.
  EXPECT_EQ(RunFx(ch, in, 2), in);
}

TEST(ChannelEffectTest, LevellerLowShelfAndMid) {
  mixer::TChannelEffect2 ch;
  ch.SetFormat(1, 44100);
  ch.Start();
  ch.SendController(18, 127);
  std::vector<float> ones(44100, 1.0f);
  auto out = RunFx(ch, ones, 1);
  // Controller 127 gives 127 / 128 x 20 = 19.84375 dB. The make-up gain is then about 5.80 and the
  // leveller gain about 1 / 10.82 = 0.092, so a constant input of 1 must settle near their
  // product, 0.536.
  EXPECT_NEAR(ch.MakeUp(), std::pow(10.0, 19.84375 / 26), 1e-3);
  EXPECT_NEAR(ch.LevellerGain(), 1 / (1 + std::pow(10.0, 19.84375 / 20)), 2e-3);
  EXPECT_NEAR(out.back(), ch.LevellerGain() * ch.MakeUp(), 0.02);

  mixer::TChannelEffect2 eq;
  eq.SetFormat(1, 44100);
  eq.Start();
  eq.SendController(17, 127);  // low +14.8 dB
  // Measures the gain at one frequency from the second half second, after the filter and any glide
  // have settled. That window holds hz / 2 cycles, a whole number for the frequencies used here: 5
  // at 10 Hz, 110 at 220 Hz. All calls share the one eq object, so controllers sent between them
  // take effect on the next measurement.
  auto gainAt = [&](double hz) {
    const auto s = testsig::Sine(hz, kDynamicsRate, 44100, 0.1);
    const auto o = RunFx(eq, s, 1);
    return testsig::ToneAmplitude(o.data() + 22050, 22050, hz, kDynamicsRate) / 0.1;
  };
  // The controller is centred on 64: (127 - 64) / 64 x 15 = 14.765625 dB, a gain of about 5.47.
  EXPECT_NEAR(gainAt(10), std::pow(10.0, 14.765625 / 20), 0.3);
  EXPECT_NEAR(gainAt(3000), 1.0, 0.05);
  // 64 is the centre, 0 dB, so the low shelf no longer adds to the mid band's gain at 220 Hz.
  eq.SendController(17, 64);
  eq.SendController(69, 127);
  eq.SendController(16, 0);  // mid at 220 Hz
  EXPECT_NEAR(gainAt(220), std::pow(10.0, 14.765625 / 20), 0.2);
}

// ------------------------------------------------------------------------------------------------

TEST(ResonantCutoffTest, DefaultsModesAndEnvelopeSilence) {
  mixer::TResonantCutoff lfo;
  lfo.SetFormat(1, 44100);
  lfo.Start();
  // With the default of 67 the exponent is 9 x 67 / 128 = 4.71 octaves above 40, which gives about
  // 1047.6.
  EXPECT_NEAR(lfo.Base(), 40 * std::exp2(9 * 67 / 128.0), 0.05);
  EXPECT_NEAR(lfo.Q(), 0.3 * std::pow(8.0, 2.4 * 52 / 128.0), 1e-3);
  EXPECT_FLOAT_EQ(lfo.Depth(), 0.125f);
  EXPECT_FLOAT_EQ(lfo.Rate(), 60.0f);
  EXPECT_EQ(lfo.Poles(), 2);
  EXPECT_EQ(lfo.Type(), 0);
  std::vector<float> buf(mixer::kControlPeriod);
  // Poles and type are read only after a whole control period has been processed, because a
  // controller change is taken up in processing and not when it is sent.
  lfo.SendController(25, 12);
  lfo.Process(buf.data(), buf.data(), mixer::kControlPeriod);
  EXPECT_EQ(lfo.Poles(), 4);
  EXPECT_EQ(lfo.Type(), 1);
  lfo.SendController(25, 17);
  lfo.Process(buf.data(), buf.data(), mixer::kControlPeriod);
  EXPECT_EQ(lfo.Poles(), 1);
  EXPECT_EQ(lfo.Type(), 2);

  // The approximation is pinned by its bit pattern, as it isn't exact at 0: these bits are the
  // float 0.97687, not 1. The envelope check below relies on the same factor.
  EXPECT_EQ(std::bit_cast<uint32_t>(mixer::TResonantCutoff::FastExp2(0)), 1064965184u);
  mixer::TResonantCutoff env(nullptr, 4);
  env.SetFormat(1, 44100);
  env.SetInputChannels(1);
  env.Start();
  std::vector<float> silence(44100, 0.0f);
  RunFx(env, silence, 1);
  // Silence leaves the envelope at zero, so the cutoff is the base times FastExp2(0), slightly
  // below the base itself.
  EXPECT_NEAR(env.Cutoff(), env.Base() * 0.97687, env.Base() * 1e-4);
}

TEST(ResonantCutoffTest, SweepMovesTheCutoffOncePerChunk) {
  mixer::TResonantCutoff lfo;
  lfo.SetFormat(1, 44100);
  lfo.Start();
  lfo.SendController(23, 127);  // almost 4 octaves
  std::vector<float> in(128, 0.0f), out(128);
  float lo = 1e9, hi = 0;
  // 400 calls of 128 frames cover about 1.16 seconds of the sweep, with the cutoff sampled after
  // each call.
  for (int i = 0; i < 400; ++i) {
    lfo.Process(out.data(), in.data(), 128);
    lo = std::min(lo, lfo.Cutoff());
    hi = std::max(hi, lfo.Cutoff());
  }
  // With a depth just under 4 octaves the sweep spans just under 2 octaves, a ratio of nearly 4;
  // the limit of 3 leaves room for the extremes falling between samples. The top of the sweep
  // stays about half the depth below the base.
  EXPECT_GT(hi / lo, 3.0f);  // from -depth/2 to -depth octaves
  EXPECT_LT(hi, lfo.Base());
}

// ------------------------------------------------------------------------------------------------

TEST(PhaserTest, StagesFeedbackAndResistance) {
  mixer::CPhaserMXR ph;
  ph.SetFormat(2, 44100);
  ph.Start();
  std::vector<float> buf(2 * 6000);
  ph.SendController(149, 0);
  ph.SendController(145, 64);
  ph.Process(buf.data(), buf.data(), 6000);
  EXPECT_EQ(ph.ActiveStages(), 1);
  EXPECT_EQ(ph.Feedback(), 0.0f);
  // The stage count is trunc(9 v + 1.5) with v = controller / 128: 0 gives 1 stage, and 127 gives
  // trunc(10.43) = 10. Feedback is 2 v - 1, so 64 gives 0 and 127 gives 0.984375.
  ph.SendController(149, 127);
  ph.SendController(145, 127);
  ph.Process(buf.data(), buf.data(), 6000);
  EXPECT_EQ(ph.ActiveStages(), 10);
  EXPECT_NEAR(ph.Feedback(), 0.984375f, 1e-6);
  EXPECT_NEAR(mixer::CPhaserMXR::ResistanceFor(9.0f * 5 / 12, 0, 2.0f / 0.45f, 9), 267.0, 5.0);

  // Depth 0: the resistance stays put (bias alone).
  mixer::CPhaserMXR still;
  still.SetFormat(1, 44100);
  still.SetInputChannels(1);
  still.Start();
  still.SendController(148, 0);
  const auto noise = testsig::Noise(44100, 4, 0.3f);
  std::vector<float> o(noise.size());
  std::vector<float> settle(8000, 0.0f);
  still.Process(settle.data(), settle.data(), 8000);  // Depth glides to 0
  still.Process(o.data(), noise.data(), 64);
  const float r0 = still.StageResistance(0);
  // Each block is compared with the first reading rather than the previous one, so a slow drift
  // would add up and be caught.
  for (int j = 64; j + 64 <= 44100; j += 64) {
    still.Process(o.data() + j, noise.data() + j, 64);
    ASSERT_NEAR(still.StageResistance(0), r0, 1e-3);
  }
  // Half dry, half wet: a DC input passes (all-passes have unity gain at DC).
  std::vector<float> dc(4096, 0.5f), dco(4096);
  still.SendController(145, 64);
  still.Process(dco.data(), dc.data(), 4096);
  EXPECT_NEAR(dco.back(), 0.5f, 1e-3);
}

// Each stage's input term by a fused multiply-add gives the plain multiply and add's samples bit
// for bit (the product of two floats is exact in double): on plucked strings through all ten
// stages at the most feedback, in stereo and mono.
// The stages pass each output on rounded to float but held in double: the rounding must be the
// conversion's own (to nearest, ties to even) everywhere in float's normal range, as the samples
// are then those of stages that run in float. Ties, values just either side of them, values that
// carry into the next power of two and random sums over the range.
TEST(PhaserTest, StageRoundingIsTheFloatConversion) {
  std::vector<double> values;
  for (const float f : {1.0f, 1.5f, 0.75f, 1.17549435e-38f, 3.0e38f, 0.0123456f, 16777215.0f,
                        std::nextafter(2.0f, 0.0f), std::nextafter(1.0f, 2.0f)}) {
    // The spacing is taken upwards, towards 2 * f. For 3.0e38 that product overflows to infinity,
    // which still gives nextafter the right direction.
    const double ulp = double(std::nextafter(f, 2 * f)) - double(f);
    // The offsets are fractions of one float step. From 16777215, whose step is 1, an offset of
    // 0.5 is a tie that goes to the even 16777216 and so carries into the next power of two. From
    // 1.0, 0.5 steps round down to 1.0 and 1.5 steps round up to 2.
    for (const double d : {0.0, 0.5, -0.5, 0.25, 0.75, 0.4999999, 0.5000001, 1.4999999, 1.5})
      for (const double sign : {1.0, -1.0}) values.push_back(sign * (double(f) + d * ulp));
  }
  // A fixed seed and wrapping 64-bit arithmetic give the same values on every run, so a failure
  // can be repeated.
  std::uint64_t seed = 12345;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits scaled by 2^-53 give a fraction from 0 to just below 1 that a double holds
    // exactly. With exponents from -100 to 99 the magnitudes stay well inside float's normal
    // range.
    const double unit = double(seed >> 11) * 0x1p-53;
    const int exponent = static_cast<int>(seed % 200) - 100;
    values.push_back((seed & 1 ? -1 : 1) * std::ldexp(1.0 + unit, exponent));
  }
  for (const double v : values) {
    // Below it a float stage's output is flushed, where the conversion would give a subnormal.
    if (std::fabs(v) < double(std::numeric_limits<float>::min())) continue;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(mixer::CPhaserMXR::RoundedToFloat(v)),
              std::bit_cast<std::uint64_t>(double(static_cast<float>(v))))
        << std::hexfloat << v;
  }
}

// The mono phaser reads its input where it lies: processing in place gives what processing into
// a buffer of its own gives.
TEST(PhaserTest, InPlaceMonoGivesTheSameSamples) {
  const auto in = testsig::Plucks(48000, 12000, 1, 3);
  std::vector<float> apart(in.size()), inPlace = in;
  mixer::CPhaserMXR a, b;
  // Both phasers get identical settings, so where the output is written is the only difference
  // between them.
  for (mixer::CPhaserMXR* ph : {&a, &b}) {
    ph->SetFormat(1, 48000);
    ph->SetInputChannels(1);
    ph->Start();
    ph->SendController(149, 127);
    ph->SendController(145, 120);
  }
  // Blocks of 50 frames don't line up with the control period, so periods are split across calls
  // as well.
  for (size_t at = 0; at < in.size(); at += 50) {
    const int n = static_cast<int>(std::min<size_t>(50, in.size() - at));
    a.Process(apart.data() + at, in.data() + at, n);
    b.Process(inPlace.data() + at, inPlace.data() + at, n);
  }
  EXPECT_EQ(apart, inPlace);
  // Guards against an empty pass: two phasers that merely copied their input would agree too.
  EXPECT_NE(apart, in);
}

TEST(PhaserTest, FusedStagesGiveThePlainSamples) {
  for (const int channels : {2, 1}) {
    const auto in = testsig::Plucks(48000, 48000, channels, 3);
    // Index 0 holds the default fused path and index 1 the plain multiply and add.
    std::vector<float> outs[2];
    for (int plain = 0; plain < 2; ++plain) {
      mixer::CPhaserMXR ph;
      ph.SetFormat(channels, 48000);
      ph.SetInputChannels(channels);
      ph.Start();
      ph.UsePlainArithmetic(plain == 1);
      ph.SendController(149, 127);
      ph.SendController(145, 120);
      outs[plain].resize(in.size());
      // The position counts samples, so it moves by 64 frames times the channel count, and the
      // remaining samples are divided by the channel count to get the frames for Process.
      for (size_t at = 0; at < in.size(); at += static_cast<size_t>(64 * channels))
        ph.Process(outs[plain].data() + at, in.data() + at,
                   static_cast<int>(std::min<size_t>(64 * channels, in.size() - at)) / channels);
    }
    for (size_t i = 0; i < in.size(); ++i)
      ASSERT_EQ(std::bit_cast<uint32_t>(outs[0][i]), std::bit_cast<uint32_t>(outs[1][i]))
          << channels << " channels, sample " << i;
  }
}

TEST(PhaserTest, FeedbackAtEitherEndStaysBelowOneAndTheLoopStaysBounded) {
  // Controller 0 would map to 2 x 0 / 128 - 1 = -1, but it gives the same -0.984375 as controller
  // 1, keeping the loop gain below one in magnitude. The values are multiples of 1 / 64 and exact
  // in float, so the check needs no tolerance.
  const struct {
    int controller;
    float feedback;
  } ends[] = {{0, -0.984375f}, {1, -0.984375f}, {64, 0.0f}, {127, 0.984375f}};
  for (const auto& e : ends) {
    mixer::CPhaserMXR ph;
    ph.SetFormat(2, 48000);
    ph.Start();
    ph.SendController(145, e.controller);
    std::vector<float> buf(2 * 6000, 0.0f);
    ph.Process(buf.data(), buf.data(), 6000);  // the glide from the default takes ~4200 frames
    EXPECT_EQ(ph.Feedback(), e.feedback) << e.controller;
  }
  // At the bottom controller the loop rang up without bound: a random walk on noise.
  const auto noise = testsig::Noise(2 * 48000 * 6, 21, 0.5f);
  // These two values select 1 stage and 10 stages, the shortest and longest loops.
  for (int stages : {0, 127}) {
    mixer::CPhaserMXR ph;
    ph.SetFormat(2, 48000);
    ph.Start();
    ph.SendController(145, 0);
    ph.SendController(149, stages);
    const auto out = RunFx(ph, noise, 2);
    ASSERT_TRUE(DynamicsAllFinite(out));
    float peak = 0;
    // Only the last three of the six seconds count, so growth that builds up slowly shows in the
    // peak.
    for (size_t i = out.size() / 2; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_LT(peak, 8.0f) << "stages controller " << stages;
  }
}

TEST(PhaserTest, SpreadPlacesTheLfos) {
  mixer::CPhaserMXR ph;
  ph.SetFormat(2, 44100);
  ph.Start();
  ph.SendController(146, 64);
  std::vector<float> buf(2 * 64, 0.0f);
  // The condition is tested before each period, so the loop ends right after the one in which the
  // spread arrives. Further periods would move the LFOs on and break the position check below. The
  // limit of 200 keeps a glide that never arrives from hanging the test.
  for (int i = 0; i < 200 && ph.Param(5).current != ph.Param(5).target; ++i)
    ph.Process(buf.data(), buf.data(), 64);
  // The period that reached the target placed the left LFO at its cycle start and the right
  // one half a cycle later; both then advanced by its step of 64.
  const auto& l = ph.Lfo(0);
  const auto& r = ph.Lfo(1);
  const int period = l.rise + l.fall;
  EXPECT_EQ(l.position, 64);
  // The tolerance of 1 covers halving a period of odd length.
  EXPECT_NEAR(r.position - l.position, period / 2, 1);
}

// ------------------------------------------------------------------------------------------------

TEST(LeslieTest, RotorsSpinUpAndDriveValues) {
  mixer::TLeslie rotary;
  rotary.SetFormat(2, 44100);
  rotary.Start();
  // The expected drive gain is 3^(0.125^3), about 1.002, so the default drive is almost unity. The
  // clip level is 10^(2.25 / 20), about 1.296.
  EXPECT_NEAR(rotary.DriveGain(), std::pow(3.0, std::pow(0.125, 3)), 1e-6);
  EXPECT_NEAR(rotary.ClipLevel(), std::pow(10.0, -(1.75 - 4) / 20), 1e-4);
  EXPECT_NEAR(rotary.DrumTargetHz(), 0.77, 1e-3);
  EXPECT_NEAR(rotary.HornTargetHz(), 0.825, 1e-3);
  std::vector<float> buf(2 * 64, 0.0f);
  // -1 marks a rotor that hasn't reached its target yet. If one never does, the time below comes
  // out near 0 and fails its check. Times are taken at block ends, so they are good to 64 frames,
  // about 1.5 ms.
  int drumAt = -1, hornAt = -1;
  for (int b = 0; b < 1000; ++b) {
    rotary.Process(buf.data(), buf.data(), 64);
    if (hornAt < 0 && std::fabs(rotary.HornHz() - rotary.HornTargetHz()) < 1e-3)
      hornAt = (b + 1) * 64;
    if (drumAt < 0 && std::fabs(rotary.DrumHz() - rotary.DrumTargetHz()) < 1e-3)
      drumAt = (b + 1) * 64;
  }
  EXPECT_NEAR(drumAt / kDynamicsRate, 0.58, 0.03);
  EXPECT_NEAR(hornAt / kDynamicsRate, 0.21, 0.02);
  rotary.SendController(111, 127);
  // One frame is enough: the loop above ended on a period boundary, so this frame starts a new
  // period and takes up the controller. The targets become about 5.66 Hz for the drum and 6.96 Hz
  // for the horn.
  rotary.Process(buf.data(), buf.data(), 1);
  EXPECT_NEAR(rotary.DrumTargetHz(), 0.77 * std::exp2(2.9 * 127 / 128), 1e-2);
  EXPECT_NEAR(rotary.HornTargetHz(), 0.825 * std::exp2(3.1 * 127 / 128), 1e-2);
}

TEST(LeslieTest, LoHiSelectsTheBranch) {
  const auto in = Stereo(testsig::Sine(3000, kDynamicsRate, 44100, 0.3));
  mixer::TLeslie drum, horn;
  for (auto* r : {&drum, &horn}) {
    r->SetFormat(2, 44100);
    r->Start();
  }
  drum.SendController(109, 0);
  horn.SendController(109, 127);
  const auto d = RunFx(drum, in, 2), h = RunFx(horn, in, 2);
  ASSERT_TRUE(DynamicsAllFinite(d));
  ASSERT_TRUE(DynamicsAllFinite(h));
  // 3 kHz lies in the horn's band and far above the drum's 700 Hz low-pass.
  EXPECT_GT(testsig::Rms(Left(h, 22050).data(), 22050),
            5 * testsig::Rms(Left(d, 22050).data(), 22050));
}

// ------------------------------------------------------------------------------------------------

TEST(MixerDynamicsTest, FullScaleNoiseAtEveryExtremeStaysFinite) {
  const auto noise = testsig::Noise(2 * 44100 * 2, 9, 1.0f);
  // The effects are built afresh for each extreme, so state left by the run at 0 can't affect the
  // run at 127.
  for (int value : {0, 127}) {
    mixer::StereoCompressor comp;
    mixer::TChannelEffect2 channel;
    mixer::TResonantCutoff lfo, env(nullptr, 4);
    mixer::CPhaserMXR phaser;
    mixer::TLeslie rotary;
    mixer::CAutomatedEffect* all[] = {&comp, &channel, &lfo, &env, &phaser, &rotary};
    for (mixer::CAutomatedEffect* fx : all) {
      fx->SetFormat(2, 48000);
      fx->Start();
      const mixer::EffectDescriptor* d = fx->GetDescriptor();
      // Taking the controllers from each effect's own descriptor moves all its listed parameters
      // to the extreme without a separate table here.
      for (int i = 0; i < d->parameterCount; ++i) fx->SendController(d->controllers[i], value);
      ASSERT_TRUE(DynamicsAllFinite(RunFx(*fx, noise, 2))) << d->name << " " << value;
    }
  }
}

}  // namespace

#include "engine/dsp/MixerReverbs.h"

namespace {

// Checks the descriptor fields against a table, then the values SendController returns: the
// displayed value times 1000, cut to an integer, so 0.1 s comes back as 100 and 50 as 50000.
TEST(MixerDescriptorsTest, IdsNamesAndDisplayValues) {
  struct Case {
    const mixer::EffectDescriptor* d;
    int id;
    const char* name;
    int category;
  } cases[] = {
      {&mixer::TPlateReverb::Descriptor(), 1220, "Plate Reverb", 1},
      {&mixer::TRoomReverb::Descriptor(), 1225, "Room Reverb", 1},
      {&mixer::TLeslie::Descriptor(), 1226, "Leslie", 1},
      {&mixer::StereoCompressor::Descriptor(), 1259, "Compressor for Master", 2},
      {&mixer::TChannelEffect2::Descriptor(), 1223, "Channel Effect", 1},
      {&mixer::TResonantCutoff::Descriptor(), 1203, "ResonantCutoff", 1},
      {&mixer::CPhaserMXR::Descriptor(), 1261, "Phaser", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.d->size, 112);
    EXPECT_EQ(c.d->id, c.id);
    EXPECT_STREQ(c.d->name, c.name);
    EXPECT_EQ(c.d->category, c.category);
  }
  EXPECT_STREQ(mixer::TPlateReverb::Descriptor().units[0], "s");
  EXPECT_STREQ(mixer::TPlateReverb::Descriptor().units[1], "Hz");
  EXPECT_STREQ(mixer::TLeslie::Descriptor().names[2], "Lo/Hi");

  mixer::TRoomReverb room;
  EXPECT_EQ(room.SendController(89, 0), 100);  // 0.1 s
  // Controller 127 stops one step short of full range, 3.2 / 128 octave below 11000, which is
  // about 10811 Hz.
  EXPECT_EQ(room.SendController(90, 127), static_cast<int>(11000 * std::exp2(-3.2 / 128) * 1000));
  EXPECT_EQ(room.SendController(104, 64), 50000);  // trunc(100 v)
  mixer::TLeslie rotary;
  EXPECT_EQ(rotary.SendController(111, 0), 500);  // 0.5
  mixer::TChannelEffect2 channel;
  // The bottom of this range returns a special bit pattern, -2147483647 as an int, instead of a
  // scaled display value.
  EXPECT_EQ(channel.SendController(18, 0), static_cast<int>(0x80000001u));
  EXPECT_EQ(channel.SendController(16, 0), 220000);
  mixer::CPhaserMXR phaser;
  EXPECT_EQ(phaser.SendController(149, 127), 10000);  // trunc(9 x 0.992 + 1.5) = 10 stages
  EXPECT_EQ(phaser.SendController(145, 64), 0);       // trunc(0.003 x 200) = 0
}

}  // namespace
