// The three state-space tone stacks: their responses at the reference settings against the
// rational transfer functions of their networks, and the recursion's state rules.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "engine/models/preamp/ToneEq.h"
#include "engine/models/preamp/ToneEqStateSpace.h"
#include "engine/models/preamp/tests/Rig.h"

namespace {

using namespace PreampTest;
using namespace AudioEngine::VL1;
using Complex = std::complex<double>;

// Coefficients from the constant term up.
Complex Polynomial(const std::vector<double>& c, Complex s) {
  Complex sum = 0;
  // Horner's rule from the highest power down: {a, b, c} gives ((0 * s + c) * s + b) * s + a.
  // Testing before the decrement lets the unsigned index stop after 0, and an empty list gives 0.
  for (std::size_t i = c.size(); i-- > 0;) sum = sum * s + c[i];
  return sum;
}

TEST(StateSpaceToneStacks, ResponsesAtTheReferenceKnobsFollowTheNetworks) {
  struct Case {
    const char* name;
    std::function<std::vector<float>(const std::vector<float>&, float)> run;
    std::vector<double> numerator, denominator;
    double gain;
  };
  // The tag carries only a type, so one generic lambda can make a runner for each schematic. A
  // runner builds a new Rig on each call, so no measurement inherits filter history or knob
  // settings from the one before.
  auto runner = [](auto tag) {
    return [](const std::vector<float>& in, float rate) {
      Rig<ToneEq<typename decltype(tag)::type>> rig(rate);
      return rig.Run(in);
    };
  };
  // The gain is kept apart from the polynomials because the analogue checks further down leave it
  // out: 6 dB is a factor of about 1.995 and 8 dB about 2.512.
  const Case cases[] = {
      {"THDBivalve",
       runner(std::type_identity<ToneEqSchematicTHDBivalve>{}),
       {4.1105182e12, 9.8340044e9, 7619731.3, 2237.8465, 0.21161224},
       {3.1748611e13, 9.1179533e10, 6.5073800e7, 15941.210, 1},
       std::pow(10.0, 6.0 / 20.0)},
      {"VoxAC30",
       runner(std::type_identity<ToneEqSchematicVoxAC30>{}),
       {0, 6874957.6, 1709.0947, 0.1312997},
       {3.7156840e9, 2.5763991e7, 19891.978, 1},
       std::pow(10.0, 8.0 / 20.0)},
  };
  for (const Case& c : cases) {
    for (double f : {30.0, 100.0, 1000.0, 5000.0, 15000.0}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(f));
      // The bilinear transform compresses the frequency axis, so the digital response at f has to
      // be compared with the analogue one at the warped frequency. At 48 kHz, 15000 Hz corresponds
      // to about 22870 Hz, and using f itself would miss the 0.02 dB tolerance wherever the
      // response slopes.
      const Complex s = WarpedS(f, 48000);
      const double expected =
          Db(c.gain * Polynomial(c.numerator, s) / Polynomial(c.denominator, s));
      const double measured =
          MeasureDb([&](const auto& in) { return c.run(in, 48000.0f); }, f, 48000, 0.4);
      EXPECT_NEAR(measured, expected, 0.02);
    }
  }
  // The analogue figures at the reference knobs, before the output gain.
  const Complex thd[] = {
      Polynomial(cases[0].numerator, {0, 2 * M_PI * 100}) /
          Polynomial(cases[0].denominator, {0, 2 * M_PI * 100}),
      Polynomial(cases[0].numerator, {0, 2 * M_PI * 1000}) /
          Polynomial(cases[0].denominator, {0, 2 * M_PI * 1000}),
      Polynomial(cases[0].numerator, {0, 2 * M_PI * 5000}) /
          Polynomial(cases[0].denominator, {0, 2 * M_PI * 5000}),
  };
  EXPECT_NEAR(Db(thd[0]), -19.4, 0.1);
  EXPECT_NEAR(Db(thd[1]), -17.1, 0.1);
  EXPECT_NEAR(Db(thd[2]), -13.8, 0.1);
  // The module itself, measured where the bilinear warp is small, less its +6 dB.
  struct Measured {
    double hz, db;
  };
  // At 96 kHz the warp moves 5000 Hz only to about 5045 Hz, so the unwarped analogue figures can
  // serve directly within 0.1 dB.
  for (const Measured& m : {Measured{100, -19.4}, Measured{1000, -17.1}, Measured{5000, -13.8}}) {
    const double measured =
        MeasureDb([&](const auto& in) { return cases[0].run(in, 96000.0f); }, m.hz, 96000, 0.2);
    EXPECT_NEAR(measured - 6.0, m.db, 0.1) << m.hz;
  }
}

TEST(StateSpaceToneStacks, MatricesRealiseTheTabulatedTransferFunctions) {
  // H(s) = C (sI - A)^-1 B + D at a few points, against the networks' polynomials.
  auto evaluate = [](const auto& model, Complex s) {
    // The order of the network is taken from the length of B, so the same lambda serves models of
    // different order. The matrices are row-major: element (r, c) is at r * n + c.
    constexpr int n = std::tuple_size_v<std::decay_t<decltype(model.GetB())>>;
    std::array<Complex, n * n> m;
    std::array<Complex, n> v;
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) m[r * n + c] = (r == c ? s : 0.0) - model.GetA()[r * n + c];
      v[r] = model.GetB()[r];
    }
    // Gauss-Jordan elimination on (sI - A) x = B: column c is cleared from every row but its own,
    // which leaves a diagonal matrix. Rows are not swapped, so each pivot must be non-zero at the
    // chosen s.
    for (int c = 0; c < n; ++c)
      for (int r = 0; r < n; ++r) {
        if (r == c) continue;
        // The factor is saved before the row is changed, because the inner loop also overwrites
        // m[r * n + c], from which it was derived.
        const Complex f = m[r * n + c] / m[c * n + c];
        for (int k = 0; k < n; ++k) m[r * n + k] -= f * m[c * n + k];
        v[r] -= f * v[c];
      }
    Complex y = model.GetD();
    // With only the diagonal left, x[r] is v[r] / m[r * n + r], so this adds C x to D.
    for (int r = 0; r < n; ++r) y += model.GetC()[r] * v[r] / m[r * n + r];
    return y;
  };
  ToneEqSchematicMesaDualRectifier mesa;
  // The matrices are computed from 0.5 directly, without MapControls, so the tabulated polynomials
  // belong to mapped values of 0.5. The THD model below goes through its mapping first, and its
  // table belongs to the mapped bass and treble of 0.9.
  mesa.ComputeMatrices(0.5f, 0.5f, 0.5f, 44100);
  ToneEqSchematicTHDBivalve thd;
  float b = 0.5f, m = 0.5f, t = 0.5f;
  thd.MapControls(b, m, t);
  EXPECT_FLOAT_EQ(b, 0.9f);
  EXPECT_FLOAT_EQ(t, 0.9f);
  thd.ComputeMatrices(b, m, t, 44100);
  // These are angular frequencies in rad/s, roughly 16, 477 and 6366 Hz.
  for (double w : {100.0, 3000.0, 40000.0}) {
    const Complex s{0, w};
    const Complex mesaH =
        0.13899703 *
        Polynomial(
            {0, 1.4293893e10 / 0.13899703, 8191025.9 / 0.13899703, 2387.2175 / 0.13899703, 1}, s) /
        Polynomial({2.2880212e12, 2.4933107e10, 4.0532782e7, 15227.019, 1}, s);
    // Only the magnitude of the ratio is compared; a difference in phase alone would pass.
    EXPECT_NEAR(std::abs(evaluate(mesa, s) / mesaH), 1.0, 1e-6) << w;
    const Complex thdH =
        Polynomial({4.1105182e12, 9.8340044e9, 7619731.3, 2237.8465, 0.21161224}, s) /
        Polynomial({3.1748611e13, 9.1179533e10, 6.5073800e7, 15941.210, 1}, s);
    EXPECT_NEAR(std::abs(evaluate(thd, s) / thdH), 1.0, 1e-6) << w;
  }
  EXPECT_NEAR(Db(evaluate(mesa, {0, 2 * M_PI * 100})), -6.1, 0.1);
  EXPECT_NEAR(Db(evaluate(mesa, {0, 2 * M_PI * 1000})), -17.0, 0.5);
  // The bass knob's taper maps 0.5 to 0.1.
  float mb = 0.5f, mm = 0.5f, mt = 0.5f;
  mesa.MapControls(mb, mm, mt);
  EXPECT_NEAR(mb, 0.1f, 1e-6f);
}

TEST(StateSpaceToneStacks, KnobExtremesStayFiniteAndMidIsIgnoredWhereItShouldBe) {
  // The rigs run at their default 44100 Hz, so these 480000 samples last about 10.9 s there.
  const std::vector<float> noise = Noise(48000 * 10, 11);
  const float corners[] = {0.0f, 1.0f};
  for (float bass : corners)
    for (float mid : corners)
      for (float treble : corners) {
        SCOPED_TRACE(std::to_string(bass) + "/" + std::to_string(mid) + "/" +
                     std::to_string(treble));
        Rig<ToneEq<ToneEqSchematicMesaDualRectifier>> mesa;
        Rig<ToneEq<ToneEqSchematicTHDBivalve>> thd;
        Rig<ToneEq<ToneEqSchematicVoxAC30>> vox;
        mesa.Set("Bass", bass), mesa.Set("Mid", mid), mesa.Set("Treble", treble);
        thd.Set("Bass", bass), thd.Set("Mid", mid), thd.Set("Treble", treble);
        vox.Set("Bass", bass), vox.Set("Mid", mid), vox.Set("Treble", treble);
        // Ten seconds once at the all-extreme corner, a short stretch elsewhere.
        const bool longRun = bass == 0.0f && mid == 1.0f && treble == 1.0f;
        // All but one of the eight corners take 4800 samples, about 0.11 s, which keeps the test
        // short while three models run at each corner.
        const std::vector<float> in(noise.begin(), noise.begin() + (longRun ? noise.size() : 4800));
        EXPECT_TRUE(AllFinite(mesa.Run(in)));
        EXPECT_TRUE(AllFinite(thd.Run(in)));
        EXPECT_TRUE(AllFinite(vox.Run(in)));
      }
  const std::vector<float> in = Noise(3000, 5);
  // Model 0 is the THD network and model 1 the Vox. Each rig is new and owns its guard noise, so
  // two runs that differ only in Mid must agree bit for bit and can be compared without a
  // tolerance.
  for (int model = 0; model < 2; ++model) {
    std::vector<float> outputs[2];
    for (int i = 0; i < 2; ++i) {
      if (model == 0) {
        Rig<ToneEq<ToneEqSchematicTHDBivalve>> rig;
        rig.Set("Mid", i ? 1.0f : 0.0f);
        outputs[i] = rig.Run(in);
      } else {
        Rig<ToneEq<ToneEqSchematicVoxAC30>> rig;
        rig.Set("Mid", i ? 1.0f : 0.0f);
        outputs[i] = rig.Run(in);
      }
    }
    EXPECT_EQ(outputs[0], outputs[1]) << model;
  }
}

TEST(StateSpaceToneStacks, StateRules) {
  // Silence until the first update, for every network.
  auto silentWhenFresh = [](auto fresh) {
    AntiDenormalNoiseState noise;
    // The output starts at 7 so that a network which merely returned without writing would fail;
    // silence has to be written out. The input is non-zero so that a signal leaking through would
    // show.
    std::vector<float> ones(64, 1.0f), out(64, 7.0f);
    fresh.ProcessSamples(ones.data(), out.data(), 64, 0, 0, 0, 44100, noise);
    return out == std::vector<float>(64, 0.0f);
  };
  EXPECT_TRUE(silentWhenFresh(ToneEqSchematicTHDBivalve()));
  EXPECT_TRUE(silentWhenFresh(ToneEqSchematicMesaDualRectifier()));
  EXPECT_TRUE(silentWhenFresh(ToneEqSchematicVoxAC30()));

  // A slice of zero frames changes nothing, the guard noise included.
  Rig<ToneEq<ToneEqSchematicVoxAC30>> rig;
  // 500 samples, seven slices of 64 and one of 52, leave a non-zero history, without which an
  // accidental clear would go unnoticed.
  rig.Run(Sine(300, 44100, 500));
  auto& schematic = rig.module->GetSchematic();
  const auto state = schematic.GetState();
  const double previous = schematic.PreviousInput();
  const std::uint32_t noiseBefore = rig.environment.noise.Value();
  // The frame count is set by hand because Rig::Run never calls Process for an empty input.
  rig.environment.frames = 0;
  rig.module->Process();
  EXPECT_EQ(schematic.GetState(), state);
  EXPECT_EQ(schematic.PreviousInput(), previous);
  EXPECT_EQ(rig.environment.noise.Value(), noiseBefore);

  // A knob change mid-signal acts at the next sample and keeps the state.
  Rig<ToneEq<ToneEqSchematicVoxAC30>> a, b;
  // Both rigs get the same signal, so their histories are equal until the knob of b is turned.
  const std::vector<float> in = Sine(200, 44100, 256);
  a.Run(in);
  b.Run(in);
  const auto kept = b.module->GetSchematic().GetState();
  b.Set("Treble", 0.9f);
  EXPECT_EQ(b.module->GetSchematic().GetState(), kept);
  // Reset must not clear the recursion either; the state is compared with the copy taken before
  // the knob change.
  b.module->Reset();
  EXPECT_EQ(b.module->GetSchematic().GetState(), kept);
  const std::vector<float> next = Sine(200, 44100, 4);
  const auto ya = a.Run(next), yb = b.Run(next);
  // The new sine starts at sin(0) = 0, so sample 0 depends on the carried history. Since that
  // history is the same in both rigs, a difference here shows that the new coefficients are
  // already in use at the first sample.
  EXPECT_NE(ya[0], yb[0]);

  // After a loud burst and a long silence no state value is subnormal and the output is the
  // guard noise's trace.
  for (int model = 0; model < 3; ++model) {
    // 2000 samples of full-scale noise are followed by zeros up to 200000, about 4.5 s in total,
    // which gives the recursion time to decay towards the subnormal range.
    std::vector<float> signal = Noise(2000, 9);
    signal.resize(200000, 0.0f);
    auto check = [&](auto& r) {
      auto& s = r.module->GetSchematic();
      // Feeding the signal in pieces lets the state be inspected during the decay and not just at
      // its end. There are 48 pieces of 4096 samples and a last one of 3392.
      for (std::size_t at = 0; at < signal.size(); at += 4096) {
        const std::vector<float> piece(signal.begin() + at,
                                       signal.begin() + std::min(signal.size(), at + 4096));
        r.Run(piece);
        for (double x : s.GetState()) ASSERT_NE(std::fpclassify(x), FP_SUBNORMAL);
      }
      const auto tail = r.Run(std::vector<float>(256, 0.0f));
      for (float y : tail) {
        EXPECT_LT(std::fabs(y), 1e-15f);
        // An exact zero passes this check, since it is classified as FP_ZERO.
        EXPECT_NE(std::fpclassify(y), FP_SUBNORMAL);
      }
    };
    if (model == 0) {
      Rig<ToneEq<ToneEqSchematicMesaDualRectifier>> r;
      check(r);
    } else if (model == 1) {
      Rig<ToneEq<ToneEqSchematicTHDBivalve>> r;
      check(r);
    } else {
      Rig<ToneEq<ToneEqSchematicVoxAC30>> r;
      check(r);
    }
  }
}

TEST(StateSpaceToneStacks, ThdPassesDirectCurrent) {
  Rig<ToneEq<ToneEqSchematicTHDBivalve>> rig;
  // One second of a constant 0.5 lets the transient die away, so the last sample gives the steady
  // gain. The bilinear transform maps zero frequency to s = 0 exactly, so no warping enters:
  // 0.12947 * 1.99526 is about 0.2583.
  const auto out = rig.Run(std::vector<float>(44100, 0.5f));
  // H(0) = 4.1105182e12 / 3.1748611e13 times +6 dB.
  EXPECT_NEAR(out.back() / 0.5f, 4.1105182e12 / 3.1748611e13 * std::pow(10.0, 0.3), 1e-4);
}

}  // namespace
