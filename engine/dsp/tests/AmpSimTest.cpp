/*
 * Runs the guitar amplifier stages (preamp, cabinet, tube tone stack), a parametric equaliser and
 * an envelope follower through their factories, and compares what comes out with closed-form
 * gains, reference tables or plain finiteness. Interface pointers are held in an owner that calls
 * Release, and a dynamic_cast to the concrete class opens the getters for taps, drive and filters.
 * Frequency checks go through one helper, which feeds a quiet sine to a callable and measures the
 * settled half. Those callables restart the processor before each run, because the same object is
 * measured several times and its history would otherwise leak between runs. The reference tables
 * are flat lists read by a moving pointer, so the loop order is part of their format.
 */
#include "engine/dsp/AmpSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <cstring>
#include <thread>

#include "engine/dsp/Kernels.h"
#include "engine/dsp/tests/TestSignals.h"

namespace {

constexpr double kRate = 44100;

// Lets unique_ptr end an object through its own Release instead of delete. unique_ptr skips the
// deleter for null, so a factory that returns null does no harm here.
template <class T>
struct Releaser {
  void operator()(T* p) const { p->Release(); }
};
template <class T>
using Owned = std::unique_ptr<T, Releaser<T>>;

// Steady-state gain of a mono processor at hz.
template <class Fn>
double GainAt(Fn process, double hz, double rate = kRate, double amplitude = 0.01) {
  // One second of signal: at 44100 Hz that is 44100 samples, of which the last 22050 are measured.
  const int n = static_cast<int>(rate);
  auto in = testsig::Sine(hz, rate, n, amplitude);
  std::vector<float> out(static_cast<size_t>(n));
  process(out.data(), in.data(), n);
  // The first half holds the start-up transient of the filters. Measuring it too would mix the
  // transient into the steady-state gain.
  const int skip = n / 2;
  return testsig::ToneAmplitude(out.data() + skip, n - skip, hz, rate) / amplitude;
}

// Rejects NaN as well as both infinities; an empty vector counts as finite.
bool AllFinite(const std::vector<float>& v) {
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// ------------------------------------------------------------------------------------------------
// Preamp

TEST(PreAmpSimTest, ObjectPatternAndLevels) {
  // The mask 0x80 takes the SSE bit out of the feature word, so the results do not depend on the
  // host's vector unit.
  utils::SelectKernels(0x80);
  Owned<dsp::IVLPreAmpSim> pre(dsp::CreatePreAmpSim(nullptr));
  ASSERT_TRUE(pre);
  auto* concrete = dynamic_cast<dsp::CVLPreAmpSim*>(pre.get());
  ASSERT_NE(concrete, nullptr);
  // The inner cast moves the pointer to the CObject base before it turns into void*. With several
  // bases that address can differ from the object's own, and a void* comparison would not adjust
  // it.
  EXPECT_EQ(concrete->GetUserData(), static_cast<void*>(static_cast<utils::CObject*>(concrete)));
  pre->SetModel(0);
  pre->SetVolume(1.0f);
  // Full volume leaves the fixed -8 dB: 10^(-8/20) = 10^-0.4, about 0.398.
  EXPECT_NEAR(concrete->LevelGain(), std::pow(10.0, -0.4), 1e-6);  // -8 dB
  pre->SetVolume(0.0f);
  EXPECT_TRUE(concrete->HalfLevel());
  // Zero volume at half level gives -12 - 8 = -20 dB, a gain of 0.1.
  EXPECT_NEAR(concrete->LevelGain(), std::pow(10.0, -1.0), 1e-6);  // (-24 / 2 - 8) dB
  // Changing the model alone must clear the half level; the volume is still at zero from above.
  pre->SetModel(3);
  EXPECT_FALSE(concrete->HalfLevel());
  EXPECT_FALSE(concrete->ToneBeforeClipper());
  pre->SetModel(1);
  EXPECT_TRUE(concrete->ToneBeforeClipper());
}

TEST(PreAmpSimTest, Model9PassesTheClipperAndHighPassesAt10Hz) {
  Owned<dsp::IVLPreAmpSim> pre(dsp::CreatePreAmpSim(nullptr));
  pre->SetModel(9);
  auto* concrete = dynamic_cast<dsp::CVLPreAmpSim*>(pre.get());
  // Input filter 1 alone: the 10 Hz first-order high-pass.
  utils::BiquadFilter f1 = concrete->InputFilter(0);
  // f1 is a copy, so these runs leave the preamp's own filter history untouched. It is reset per
  // call because g is used at two frequencies.
  auto g = [&](double hz) {
    return GainAt(
        [&](float* o, const float* i, int n) {
          f1.Reset();
          f1.Process(o, i, n);
        },
        hz);
  };
  // A first-order high-pass is down by a factor of 1/sqrt(2), or 3.01 dB, at its corner frequency.
  EXPECT_NEAR(20 * std::log10(g(10)), -3.0, 0.2);
  // Two decades above the corner the loss is 1/sqrt(1 + 0.01^2), about 0.99995, well inside the
  // tolerance.
  EXPECT_NEAR(g(1000), 1.0, 1e-3);
  // Law 11 passes: a large input comes out scaled, not clipped.
  pre->Start();
  // The same tone is measured at amplitudes 0.001 and 0.5. GainAt divides by the amplitude, so a
  // linear path gives equal gains although the inputs differ by a factor of 500, while clipping
  // would lower the second.
  const auto small = GainAt(
      [&](float* o, const float* i, int n) {
        pre->Start();
        pre->Process(o, i, n);
      },
      500, kRate, 0.001);
  const auto large = GainAt(
      [&](float* o, const float* i, int n) {
        pre->Start();
        pre->Process(o, i, n);
      },
      500, kRate, 0.5);
  EXPECT_NEAR(large / small, 1.0, 1e-3);
}

TEST(PreAmpSimTest, BrightOnlyInModels2_7_8AndModel8HasTwoExtraSections) {
  for (int model = 0; model <= 9; ++model) {
    Owned<dsp::IVLPreAmpSim> pre(dsp::CreatePreAmpSim(nullptr));
    pre->SetModel(model);
    pre->SetGain(0.3f);
    pre->SetVolume(0.3f);
    const auto in = testsig::Noise(4096, 3, 0.01f);
    std::vector<float> dull(4096), bright(4096);
    pre->Start();
    pre->Process(dull.data(), in.data(), 4096);
    pre->SetBright(1);
    // The outputs are compared bit for bit, so the second run has to begin from the same state as
    // the first. Without this restart, leftover filter history could look like an effect of the
    // bright switch.
    pre->Start();
    pre->Process(bright.data(), in.data(), 4096);
    const bool differs = dull != bright;
    EXPECT_EQ(differs, model == 2 || model == 7 || model == 8) << model;
    // The section count is read with bright switched on, and model 8 alone has any.
    EXPECT_EQ(dynamic_cast<dsp::CVLPreAmpSim*>(pre.get())->ExtraSections(), model == 8 ? 2 : 0);
  }
  // An unknown model keeps model 8's filters but drops the sections and the half level.
  Owned<dsp::IVLPreAmpSim> pre(dsp::CreatePreAmpSim(nullptr));
  auto* c = dynamic_cast<dsp::CVLPreAmpSim*>(pre.get());
  pre->SetModel(8);
  // Remembered so that the unknown model 12 can be shown to keep the drive that model 8 set.
  const float drive = c->Drive();
  pre->SetModel(12);
  EXPECT_EQ(c->ExtraSections(), 0);
  EXPECT_FALSE(c->HalfLevel());
  EXPECT_EQ(c->Drive(), drive);
}

TEST(PreAmpSimTest, ToneProcessorRunsOnItsSideOfTheClipper) {
  // A tone stack with the presence at +10 dB changes the output of every model; a null one
  // makes the steps plain copies (checked by the models above).
  Owned<dsp::IVLTubeEQSim> tone(dsp::CreateTubeEQSim());
  for (int model : {0, 1}) {
    // Both preamps use the same model and input, so the tone processor is the one difference
    // between them. It is declared outside the loop and therefore outlives the preamps that point
    // to it.
    Owned<dsp::IVLPreAmpSim> with(dsp::CreatePreAmpSim(tone.get())),
        without(dsp::CreatePreAmpSim(nullptr));
    with->SetModel(model);
    without->SetModel(model);
    const auto in = testsig::Noise(256, 4, 0.01f);
    std::vector<float> a(256), b(256);
    tone->Start();
    with->Process(a.data(), in.data(), 256);
    without->Process(b.data(), in.data(), 256);
    EXPECT_NE(a, b) << model;
  }
}

// ------------------------------------------------------------------------------------------------
// Cabinet

TEST(CabinetSimTest, TapsScaleWithTheSampleRate) {
  utils::SelectKernels(0x80);
  Owned<dsp::IVLCabinetSim> cab(dsp::CreateCabinetSim(1, 44100));
  auto* c = dynamic_cast<dsp::CVLCabinetSim*>(cab.get());
  cab->SetCabinet(0);
  EXPECT_EQ(c->TapCount(), 12);
  // Delays are whole samples, cut off rather than rounded. The last tap at 0.0051305336 s gives
  // 226.26, so 226 samples, at 44100 Hz and 492.53, so 492, at 96000 Hz.
  EXPECT_EQ(c->TapDelay(0), 4);
  EXPECT_EQ(c->TapDelay(11), static_cast<int>(44100 * 0.0051305336f));
  cab->SetFormat(1, 96000);
  EXPECT_EQ(c->TapDelay(0), 4);  // only the next set-up reads the new rate
  cab->SetCabinet(0);
  EXPECT_EQ(c->TapDelay(0), 9);
  EXPECT_EQ(c->TapDelay(11), static_cast<int>(96000 * 0.0051305336));
}

TEST(CabinetSimTest, OptionsChangeTapsAndTone) {
  Owned<dsp::IVLCabinetSim> cab(dsp::CreateCabinetSim(1, 44100));
  auto* c = dynamic_cast<dsp::CVLCabinetSim*>(cab.get());
  for (int model : {0, 1, 3, 4, 5}) {
    cab->SetCabinet(model);
    // The first three values are the feed-forward side and the last two the feedback side. With b0
    // = 1, b1 = a1 and b2 = a2 the numerator equals the denominator, so the gain is 1 at every
    // frequency.
    float t[5];
    c->ToneFilter().Coefficients(t);
    EXPECT_EQ(t[0], 1.0f) << model;  // exactly flat
    EXPECT_EQ(t[1], t[3]) << model;
    EXPECT_EQ(t[2], t[4]) << model;
  }
  cab->SetCabinet(2);
  const int n = c->TapCount();
  // Unlike a new sample rate, an option takes effect at once: the tap getters below are read
  // without another SetCabinet.
  cab->SetOptionB(1);
  // The cast forces a float division; as integers the ratio of the first delay to the last would
  // drop to 0. Delays of 4 and 226, for example, give 0.0177 + 1.2 = 1.2177.
  const float expected = 1.0f * (static_cast<float>(c->TapDelay(0)) / c->TapDelay(n - 1) + 1.2f);
  EXPECT_FLOAT_EQ(c->TapGain(0), expected);
  EXPECT_GT(c->TapGain(0), 1.2f);
  // Option B goes off first, so that its delay-dependent scaling is not part of the gains checked
  // for option A.
  cab->SetOptionB(0);
  cab->SetOptionA(1);
  // The additional tap sits at the end, at index n, with a gain of -0.4. Tap 1 is rescaled by 1.4
  // to -0.21.
  EXPECT_EQ(c->TapCount(), n + 1);
  EXPECT_FLOAT_EQ(c->TapGain(1), -0.15f * 1.4f);
  EXPECT_FLOAT_EQ(c->TapGain(n), -0.4f);
  cab->SetOptionA(0);

  // Model 8 runs the bank and not the tap line, which keeps the previous table.
  cab->SetCabinet(1);
  // Model 1's tap count, taken just before the switch, is what model 8 has to leave in place.
  const int before = c->TapCount();
  cab->SetCabinet(8);
  EXPECT_FALSE(c->TapsOn());
  EXPECT_EQ(c->BankCount(), 20);
  EXPECT_EQ(c->TapCount(), before);
}

// The speaker stages of every model, option A off and on, against their analog prototypes as the
// table's generator (tools/curves/make_cabinet_tables.py) evaluates them where the bilinear
// transform maps each frequency.
TEST(CabinetSimTest, EveryStageMatchesItsPrototype) {
  // The loops below read 2 option states x 8 models x 5 stages x 3 frequencies = 240 values, the
  // frequency changing fastest. Reordering the loops or the list alone would pair results with the
  // wrong references.
  constexpr double kReference[] = {
#include "engine/dsp/data/CabinetStageResponses.inc"
  };
  constexpr double kHz[] = {100.0, 1000.0, 5000.0};
  Owned<dsp::IVLCabinetSim> cab(dsp::CreateCabinetSim(1, int(kRate)));
  auto* c = dynamic_cast<dsp::CVLCabinetSim*>(cab.get());
  ASSERT_NE(c, nullptr);
  // Evaluates the transfer function on the unit circle: the sum of b[i] z^-i over 1 plus the sum
  // of a[i] z^-(i+1). The leading 1 of the denominator is not stored, which is why den starts at
  // 1.
  auto gain = [](const float* b, int nb, const float* a, int na, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / kRate);
    std::complex<double> num = 0, den = 1, zk = 1;
    for (int i = 0; i < nb; ++i, zk *= z1) num += double(b[i]) * zk;
    // The numerator loop has advanced zk, so it starts again, now from z^-1 because the feedback
    // side has no stored z^0 term.
    zk = z1;
    for (int i = 0; i < na; ++i, zk *= z1) den += double(a[i]) * zk;
    return std::abs(num / den);
  };
  const double* expected = kReference;
  for (int optionA : {0, 1}) {
    // Set once per pass and not again per model, so the test also relies on SetCabinet keeping the
    // option.
    cab->SetOptionA(optionA);
    for (int model = 0; model < 8; ++model) {
      cab->SetCabinet(model);
      for (int k = 1; k <= 5; ++k) {
        float co[5];
        int nb = 3, na = 2;
        if (k == 4) {
          c->FirstOrderStage().Coefficients(co);
          // The first-order stage delivers b0, b1, a1. Its feedback value is copied to index 3 so
          // that co + 3 points at the feedback side for both kinds of stage.
          co[3] = co[2];
          nb = 2;
          na = 1;
        } else {
          c->SpeakerStage(k).Coefficients(co);
        }
        for (double hz : kHz) {
          // The ratio makes the tolerance relative: 1e-3 is about 0.009 dB whatever the size of
          // the reference.
          EXPECT_NEAR(gain(co, nb, co + 3, na, hz) / *expected, 1.0, 1e-3)
              << "model " << model << " option A " << optionA << " S" << k << " at " << hz;
          ++expected;
        }
      }
    }
  }
}

TEST(CabinetSimTest, BypassModelAddsOnlyTheNoiseAndOptionCAddsPresence) {
  Owned<dsp::IVLCabinetSim> cab(dsp::CreateCabinetSim(1, 44100));
  cab->SetCabinet(9);
  cab->Start();
  auto in = testsig::Noise(200, 5);
  // Process writes into its input array, so the samples from before the call have to be kept for
  // the comparison.
  const auto original = in;
  std::vector<float> out(200);
  cab->Process(out.data(), in.data(), 200);
  const float* noise = utils::DenormalNoise();
  for (int i = 0; i < 200; ++i) {
    // The noise table restarts every 64 samples, the block length in which the noise is added:
    // sample 70 gets entry 6 and sample 130 entry 2.
    const int k = i < 64 ? i : (i < 128 ? i - 64 : (i < 192 ? i - 128 : i - 192));
    ASSERT_EQ(in[i], original[i] + noise[k]) << i;  // the caller's array carries the noise
    ASSERT_EQ(out[i], in[i]) << i;
  }
  // Presence: +5 dB at 1100 Hz relative to option C off (which also lowers the low shelf).
  cab->SetCabinet(3);
  auto run = [&](float* o, const float* i, int n) {
    // GainAt hands over const input while Process alters its input, so each run works on a private
    // copy.
    std::vector<float> copy(i, i + n);
    cab->Start();
    cab->Process(o, copy.data(), n);
  };
  const double off = GainAt(run, 1100);
  cab->SetOptionC(1);
  const double on = GainAt(run, 1100);
  EXPECT_NEAR(20 * std::log10(on / off), 5.0, 1.5);
}

TEST(CabinetSimTest, FirstSampleComesThroughTheFirstTap) {
  Owned<dsp::IVLCabinetSim> cab(dsp::CreateCabinetSim(1, 44100));
  auto* c = dynamic_cast<dsp::CVLCabinetSim*>(cab.get());
  cab->SetCabinet(2);
  cab->Start();
  std::vector<float> in(256, 0.0f), out(256);
  in[0] = 1.0f;
  cab->Process(out.data(), in.data(), 256);
  // Stays -1 if no sample passes the threshold, which then fails the comparison with the delay.
  // The threshold of 1e-6 lies far above the denormal noise of about 1e-20 that Process mixes in.
  int first = -1;
  for (int i = 0; i < 256; ++i)
    if (std::fabs(out[i]) > 1e-6f) {
      first = i;
      break;
    }
  EXPECT_EQ(first, c->TapDelay(0));
}

// ------------------------------------------------------------------------------------------------
// Tube tone stack

TEST(TubeEQSimTest, InversionSolvesTheCircuit) {
  double m[9][9] = {}, orig[9][9];
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j) m[i][j] = (i == j ? 4.0 : 0.0) + std::sin(i * 3.0 + j);
  // Invert replaces the matrix by its inverse in place; the copy is needed to multiply the two.
  std::memcpy(orig, m, sizeof m);
  ASSERT_TRUE(dsp::CVLTubeEQSim::Invert(m));
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j) {
      // Element (i, j) of original times inverse, which has to be 1 on the diagonal and 0
      // elsewhere.
      double s = 0;
      for (int k = 0; k < 9; ++k) s += orig[i][k] * m[k][j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
  // An all-zero matrix has no inverse. The function has to report that by returning false.
  double singular[9][9] = {};
  EXPECT_FALSE(dsp::CVLTubeEQSim::Invert(singular));
}

TEST(TubeEQSimTest, PresenceAndControlsShapeTheResponse) {
  Owned<dsp::IVLTubeEQSim> eq(dsp::CreateTubeEQSim());
  auto run = [&](float* o, const float* i, int n) {
    eq->Start();
    eq->Process(o, i, n);
  };
  const double flat2800 = GainAt(run, 2800);
  eq->SetPresence(1.0f);
  const double peak2800 = GainAt(run, 2800);
  // 10 dB is an amplitude ratio of about 3.16. Turning the presence back to 0 must then give the
  // flat gain again, which shows that no trace of the boost stays in the coefficients.
  EXPECT_NEAR(20 * std::log10(peak2800 / flat2800), 10.0, 0.3);
  eq->SetPresence(0.0f);
  EXPECT_NEAR(GainAt(run, 2800), flat2800, 1e-6);

  // The classic stack: bass up lifts 100 Hz, treble up lifts 5 kHz, middle scoops and lifts.
  for (int type = 0; type <= 6; ++type) {
    eq->SetType(type);
    eq->SetBass(0.5f);
    eq->SetMiddle(0.5f);
    eq->SetTreble(0.5f);
    // Both references are taken with all controls at the centre, before a control moves.
    const double bassMid = GainAt(run, 100), trebleMid = GainAt(run, 5000);
    eq->SetBass(1.0f);
    EXPECT_GT(GainAt(run, 100), bassMid) << type;
    // Bass returns to the centre first, so that the 5 kHz comparisons differ from their reference
    // in the treble alone.
    eq->SetBass(0.5f);
    eq->SetTreble(1.0f);
    EXPECT_GT(GainAt(run, 5000), trebleMid) << type;
    eq->SetTreble(0.0f);
    EXPECT_LT(GainAt(run, 5000), trebleMid) << type;
    eq->SetTreble(0.5f);
  }
}

// Every stack of the generated table against the same circuit solved in the Laplace domain by its
// generator (tools/curves/make_tone_stack_table.py), at the prewarped frequency where the
// sample-by-sample solution must agree with it.
TEST(TubeEQSimTest, EveryStackMatchesItsCircuitSolvedAnotherWay) {
  // Read in the order type, setting, frequency: 8 x 3 x 3 = 72 values.
  constexpr double kReference[] = {
#include "engine/dsp/data/ToneStackResponses.inc"
  };
  // Each row is bass, middle, treble. Besides the centre, the rows put controls at 0 and 1, the
  // ends of their range.
  constexpr float kSettings[][3] = {{0.5f, 0.5f, 0.5f}, {0.0f, 1.0f, 0.25f}, {1.0f, 0.0f, 1.0f}};
  constexpr double kHz[] = {100.0, 1000.0, 4000.0};
  constexpr double kRate48 = 48000.0;
  Owned<dsp::IVLTubeEQSim> eq(dsp::CreateTubeEQSim());
  eq->SetFormat(1, int(kRate48));
  auto run = [&](float* o, const float* i, int n) {
    eq->Start();
    eq->Process(o, i, n);
  };
  const double* expected = kReference;
  for (int type = 0; type < 8; ++type) {
    eq->SetType(type);
    for (const auto& setting : kSettings) {
      eq->SetBass(setting[0]);
      eq->SetMiddle(setting[1]);
      eq->SetTreble(setting[2]);
      for (double hz : kHz) {
        // The rate has to match the one given to SetFormat, otherwise the sine would reach the
        // filter at a different frequency than hz.
        const double gain = GainAt(run, hz, kRate48);
        // 0.01 dB is a deviation of about 0.12 percent in amplitude.
        EXPECT_NEAR(20 * std::log10(gain / *expected), 0.0, 0.01)
            << "type " << type << " at " << hz << " Hz, controls " << setting[0] << " "
            << setting[1] << " " << setting[2];
        ++expected;
      }
    }
  }
}

TEST(TubeEQSimTest, TrebleOneAndBassOneEdges) {
  Owned<dsp::IVLTubeEQSim> eq(dsp::CreateTubeEQSim());
  for (int type : {2, 3}) {
    eq->SetType(type);
    eq->SetBass(1.0f);
    eq->SetTreble(1.0f);
    eq->Start();
    const auto in = testsig::Noise(4096, 9);
    std::vector<float> out(4096);
    eq->Process(out.data(), in.data(), 4096);
    EXPECT_TRUE(AllFinite(out)) << type;
    // Silence would also count as finite, so a minimum level is required too.
    EXPECT_GT(testsig::Rms(out.data(), 4096), 1e-4) << type;
  }
}

TEST(TubeEQSimTest, SettersFromAnotherThreadNeverSkipABlock) {
  Owned<dsp::IVLTubeEQSim> eq(dsp::CreateTubeEQSim());
  eq->Start();
  std::atomic<bool> stop{false};
  std::thread control([&] {
    for (int i = 0; !stop.load(); ++i) {
      // The controls change on every pass, treble in steps of 0.07 and presence through 0, 0.5 and
      // 1, so that new settings keep arriving while blocks are processed.
      eq->SetBass((i % 100) / 100.0f);
      eq->SetTreble(((i * 7) % 100) / 100.0f);
      eq->SetPresence((i % 3) / 2.0f);
    }
  });
  const auto in = testsig::Noise(64, 2, 0.5f);
  std::vector<float> out(64);
  for (int block = 0; block < 3000; ++block) {
    // Any sample that Process does not write stays NaN and fails the check below. Without this, a
    // skipped block would go unnoticed behind the previous block's output.
    std::fill(out.begin(), out.end(), std::nanf(""));
    eq->Process(out.data(), in.data(), 64);
    ASSERT_TRUE(AllFinite(out)) << block;  // every block written, never left as it was
  }
  // Must come before join: the control loop runs until it sees the flag.
  stop = true;
  control.join();
}

// ------------------------------------------------------------------------------------------------

TEST(SimulationTest, FullScaleNoiseAtEveryExtremeStaysFinite) {
  const auto noise = testsig::Noise(44100, 12, 1.0f);  // 1 s per setting keeps CI quick
  std::vector<float> out(noise.size());
  for (int model = 0; model <= 10; ++model)
    for (float g : {0.0f, 1.0f})
      for (float v : {0.0f, 1.0f}) {
        // A new object per combination, so a state driven to an extreme by one setting cannot
        // affect the next.
        Owned<dsp::IVLPreAmpSim> pre(dsp::CreatePreAmpSim(nullptr));
        pre->SetModel(model);
        pre->SetGain(g);
        pre->SetVolume(v);
        pre->SetBright(1);
        pre->Start();
        pre->Process(out.data(), noise.data(), static_cast<int>(noise.size()));
        ASSERT_TRUE(AllFinite(out)) << "preamp " << model << " " << g << " " << v;
      }
  for (int model = 0; model <= 10; ++model)
    for (int opts = 0; opts < 8; ++opts) {
      Owned<dsp::IVLCabinetSim> cab(dsp::CreateCabinetSim(1, 48000));
      cab->SetCabinet(model);
      // The three low bits of opts are the options A, B and C: opts 5, binary 101, switches on A
      // and C.
      cab->SetOptionA(opts & 1);
      cab->SetOptionB((opts >> 1) & 1);
      cab->SetOptionC((opts >> 2) & 1);
      cab->Start();
      // Processing writes to the input, so each run gets its own copy and the shared noise stays
      // as generated.
      auto in = noise;
      cab->Process(out.data(), in.data(), static_cast<int>(in.size()));
      ASSERT_TRUE(AllFinite(out)) << "cabinet " << model << " " << opts;
    }
  for (int type = 0; type <= 7; ++type)
    for (float x : {0.0f, 1.0f}) {
      Owned<dsp::IVLTubeEQSim> eq(dsp::CreateTubeEQSim());
      eq->SetType(type);
      eq->SetBass(x);
      eq->SetMiddle(x);
      // Treble runs against the other controls: with x = 1 bass, middle and presence are full and
      // treble is 0.
      eq->SetTreble(1 - x);
      eq->SetPresence(x);
      eq->Start();
      eq->Process(out.data(), noise.data(), static_cast<int>(noise.size()));
      ASSERT_TRUE(AllFinite(out)) << "tube eq " << type << " " << x;
    }
}

}  // namespace

namespace {

TEST(PostParamEQSimTest, FlatUntilABandIsSet) {
  Owned<dsp::IVLPostParamEQSim> eq(dsp::CreatePostParamEQSim());
  auto* c = dynamic_cast<dsp::CVLPostParamEQSim*>(eq.get());
  EXPECT_EQ(c->GetUserData(), static_cast<void*>(static_cast<utils::CObject*>(c)));
  const auto in = testsig::Noise(300, 1);
  std::vector<float> out(300);
  eq->Start();
  eq->Process(out.data(), in.data(), 300);
  for (int i = 0; i < 300; ++i) ASSERT_NEAR(out[i], in[i], 1e-5) << i;

  eq->SetBand(0, 6.0f, 1000.0f, 1.0f);
  eq->SetBand(7, 12.0f, 500.0f, 1.0f);  // no such band: ignored
  auto run = [&](float* o, const float* i, int n) {
    eq->Start();
    eq->Process(o, i, n);
  };
  // 6 dB is 10^(6/20) = 10^0.3, about 1.995. The frequencies far from the band's centre must stay
  // near 1, which also shows that band 7 left no boost behind.
  EXPECT_NEAR(GainAt(run, 1000), std::pow(10.0, 0.3), 0.01);
  EXPECT_NEAR(GainAt(run, 20), 1.0, 0.01);
  EXPECT_NEAR(GainAt(run, 15000), 1.0, 0.02);
}

TEST(EnvFollowerTest, ConstantLevelAndStereoAverage) {
  Owned<dsp::IEnvFollower> env(dsp::CreateEnvFollower());
  auto* c = dynamic_cast<dsp::CEnvFollower*>(env.get());
  EXPECT_EQ(c->GetUserData(), nullptr);
  env->SetSampleRate(48000);
  env->Reset();
  // Three seconds of a constant negative level give the follower time to settle. The result
  // replaces the input, and its last value must be the magnitude, +0.25.
  std::vector<float> buf(48000 * 3, -0.25f);
  env->Process(buf.data(), static_cast<int>(buf.size()));
  EXPECT_NEAR(buf.back(), 0.25f, 1e-4);
  env->Reset();
  std::vector<float> stereo(2 * 4800);
  for (int j = 0; j < 4800; ++j) {
    stereo[2 * j] = 0.5f;
    stereo[2 * j + 1] = -0.5f;
  }
  env->ProcessStereo(stereo.data(), 4800);
  // The channels are averaged before the magnitude is taken: 0.5 and -0.5 cancel to exactly 0,
  // where averaging the magnitudes would give 0.5. Both output channels are checked.
  for (float v : stereo) ASSERT_EQ(v, 0.0f);
}

}  // namespace
