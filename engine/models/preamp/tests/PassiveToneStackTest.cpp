// The six passive tone stacks against a nodal analysis of their circuits in complex double
// precision, evaluated where the bilinear transform puts each test frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "engine/models/preamp/ToneEq.h"
#include "engine/models/preamp/ToneEqSchematics.h"
#include "engine/models/preamp/tests/Rig.h"

namespace {

using namespace PreampTest;
using namespace AudioEngine::VL1;
using Complex = std::complex<double>;

// Node voltages of a circuit driven by an ideal source `vin`, by nodal analysis: every element is
// an admittance between two nodes (-1 is the source, -2 is ground).
class Nodal {
 public:
  explicit Nodal(int nodes) : n_(nodes), y_(nodes * nodes), i_(nodes) {}
  void Add(int a, int b, Complex admittance) {
    auto stamp = [&](int p, int q, Complex value) {
      if (p < 0) return;
      if (q >= 0) {
        y_[p * n_ + q] -= value;
      } else if (q == -1) {
        i_[p] += value;  // times the source voltage 1
      }
      y_[p * n_ + p] += value;
    };
    stamp(a, b, admittance);
    stamp(b, a, admittance);
  }
  void Resistor(int a, int b, double ohms) { Add(a, b, 1.0 / std::max(ohms, 1e-6)); }
  void Capacitor(int a, int b, double farads, Complex s) { Add(a, b, s * farads); }
  std::vector<Complex> Solve() {
    std::vector<Complex> y = y_, v = i_;
    for (int c = 0; c < n_; ++c) {
      int pivot = c;
      for (int r = c + 1; r < n_; ++r)
        if (std::abs(y[r * n_ + c]) > std::abs(y[pivot * n_ + c])) pivot = r;
      for (int k = 0; k < n_; ++k) std::swap(y[c * n_ + k], y[pivot * n_ + k]);
      std::swap(v[c], v[pivot]);
      for (int r = 0; r < n_; ++r) {
        if (r == c) continue;
        const Complex f = y[r * n_ + c] / y[c * n_ + c];
        for (int k = 0; k < n_; ++k) y[r * n_ + k] -= f * y[c * n_ + k];
        v[r] -= f * v[c];
      }
    }
    for (int r = 0; r < n_; ++r) v[r] /= y[r * n_ + r];
    return v;
  }

 private:
  int n_;
  std::vector<Complex> y_, i_;
};

// Pot settings as the test reads the stacks' laws: beta the bass pot's used share, mu the mid
// pot's share above its wiper or ground end, tau the treble wiper's distance from the top.
struct Pots {
  double beta, mu, tau;
};

// The treble-mid-bass stack: input through C1 to the treble pot's top and through the slope
// resistor to the node joining C2 and C3; treble pot bottom to the bass pot, then the mid pot to
// ground. In the Marshall stack C3 meets the mid pot's wiper, in the Fender stack its top.
Complex StackResponse(const PassiveComponents& c, bool marshall, const Pots& p, Complex s) {
  enum { kTop, kWiper, kBottom, kMidTop, kMidWiper, kSlope, kCount };
  constexpr int kIn = -1, kGround = -2;
  const double rho = c.r2 * (1.0 - p.mu);
  Nodal net(kCount);
  net.Capacitor(kIn, kTop, c.c1, s);
  net.Resistor(kTop, kWiper, p.tau * c.r1);
  net.Resistor(kWiper, kBottom, (1.0 - p.tau) * c.r1);
  net.Resistor(kBottom, kMidTop, p.beta * c.r3);
  if (marshall) {
    net.Resistor(kMidTop, kMidWiper, c.r2 - rho);
    net.Resistor(kMidWiper, kGround, rho);
    net.Capacitor(kSlope, kMidWiper, c.c3, s);
  } else {
    net.Resistor(kMidTop, kMidWiper, 0.0);
    net.Resistor(kMidWiper, kGround, rho);
    net.Capacitor(kSlope, kMidTop, c.c3, s);
  }
  net.Capacitor(kSlope, kBottom, c.c2, s);
  net.Resistor(kIn, kSlope, c.r4);
  return net.Solve()[kWiper] * c.outputGain;
}

struct Stack {
  const char* name;
  std::function<std::unique_ptr<ToneEqSchematicPassive>()> make;
  bool marshall;
  // The knob laws as written for the test.
  std::function<Pots(double, double, double)> pots;
};

Pots MarshallPots(double b, double m, double t) {
  return {std::pow(b, 3.321928024291992), 1 - m, 1 - t};
}
Pots FenderPots(double b, double m, double t) {
  if (b == 0 && m == 0 && t == 0) b = m = t = 0.0010000000474974513;
  return {b * b, 1 - m, 1 - t};
}

const std::vector<Stack>& Stacks() {
  static const std::vector<Stack> stacks = {
      {"MarshallJCM800", [] { return std::make_unique<ToneEqSchematicMarshallJCM800>(); }, true,
       MarshallPots},
      {"Marshall2", [] { return std::make_unique<ToneEqSchematicMarshall2>(); }, true,
       MarshallPots},
      {"FenderSuperReverb", [] { return std::make_unique<ToneEqSchematicFenderSuperReverb>(); },
       false, FenderPots},
      {"Fender2", [] { return std::make_unique<ToneEqSchematicFender2>(); }, false,
       [](double b, double, double t) {
         if (b == 0 && t == 0) b = t = 0.0010000000474974513;
         return Pots{b * b, 1.0, 1 - t};
       }},
      {"FenderDeluxe", [] { return std::make_unique<ToneEqSchematicFenderDeluxe>(); }, false,
       FenderPots},
      {"FenderBassman", [] { return std::make_unique<ToneEqSchematicFenderBassman>(); }, false,
       [](double b, double m, double t) {
         return FenderPots(std::max(b, 0.0010000000474974513), m, t);
       }},
  };
  return stacks;
}

// Runs a schematic as its module does, with its own guard noise.
std::vector<float> RunSchematic(ToneEqSchematicPassive& schematic, float bass, float mid,
                                float treble, float rate, const std::vector<float>& in) {
  schematic.MapControls(bass, mid, treble);
  schematic.UpdateNetwork(bass, mid, treble, rate);
  AntiDenormalNoiseState noise;
  std::vector<float> out(in.size());
  for (std::size_t at = 0; at < in.size(); at += 64) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(64, in.size() - at));
    schematic.ProcessSamples(in.data() + at, out.data() + at, n, bass, mid, treble, rate, noise);
  }
  return out;
}

TEST(PassiveToneStacks, MeasuredResponseMatchesNodalAnalysisOfTheCircuit) {
  struct Knobs {
    float bass, mid, treble;
  };
  const Knobs settings[] = {
      {0.5f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.2f}, {0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};
  const double frequencies[] = {20, 60, 200, 700, 2000, 6000, 15000};
  const float rate = 44100.0f;
  for (const Stack& stack : Stacks()) {
    for (const Knobs& k : settings) {
      auto schematic = stack.make();
      const Pots pots = stack.pots(k.bass, k.mid, k.treble);
      for (double f : frequencies) {
        SCOPED_TRACE(std::string(stack.name) + " knobs " + std::to_string(k.bass) + "/" +
                     std::to_string(k.mid) + "/" + std::to_string(k.treble) + " at " +
                     std::to_string(f) + " Hz");
        const double expected =
            Db(StackResponse(schematic->Components(), stack.marshall, pots, WarpedS(f, rate)));
        const double measured = MeasureDb(
            [&](const std::vector<float>& in) {
              return RunSchematic(*schematic, k.bass, k.mid, k.treble, rate, in);
            },
            f, rate);
        // Levels far below the signal are not worth the precision of a steady-sine fit.
        if (expected > -80) {
          EXPECT_NEAR(measured, expected, 0.1);
        }
      }
    }
  }
}

TEST(PassiveToneStacks, KnobLawsAndGuards) {
  struct Case {
    int stack;
    float bass, mid, treble;
    float beta, mu, tau;
  };
  const Case cases[] = {
      {0, 0.5f, 0.5f, 0.5f, 0.1f, 0.5f, 0.5f},      {2, 0.0f, 0.0f, 0.0f, 1.0e-6f, 0.999f, 0.999f},
      {3, 0.0f, 0.3f, 0.0f, 1.0e-6f, 1.0f, 0.999f}, {3, 0.5f, 0.9f, 0.25f, 0.25f, 1.0f, 0.75f},
      {5, 0.0f, 0.5f, 0.5f, 1.0e-6f, 0.5f, 0.5f},   {5, 0.0005f, 0.5f, 0.5f, 1.0e-6f, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Stacks()[c.stack].name);
    auto schematic = Stacks()[c.stack].make();
    float b = c.bass, m = c.mid, t = c.treble;
    schematic->MapControls(b, m, t);
    EXPECT_NEAR(b, c.beta, 1e-6f * std::max(1.0f, c.beta * 1e3f));
    EXPECT_FLOAT_EQ(m, c.mu);
    EXPECT_FLOAT_EQ(t, c.tau);
  }
}

TEST(PassiveToneStacks, ModuleBehaviour) {
  const std::vector<float> noise = Noise(4000, 3, 0.5f);
  // "Fender2" ignores "Mid".
  Rig<ToneEq<ToneEqSchematicFender2>> low, high;
  low.Set("Mid", 0.0f);
  high.Set("Mid", 1.0f);
  EXPECT_EQ(low.Run(noise), high.Run(noise));

  // A knob above its range is stored as 1 and used as 1.
  Rig<ToneEq<ToneEqSchematicMarshallJCM800>> over, one;
  over.Set("Treble", 1.7f);
  one.Set("Treble", 1.0f);
  EXPECT_EQ(over.Get("Treble"), 1.0f);
  EXPECT_EQ(over.Run(noise), one.Run(noise));

  // Silence in gives the guard noise's trace out: tiny, not exact zero.
  for (const Stack& stack : Stacks()) {
    SCOPED_TRACE(stack.name);
    auto schematic = stack.make();
    const std::vector<float> out =
        RunSchematic(*schematic, 0.5f, 0.5f, 0.5f, 44100, std::vector<float>(20000, 0.0f));
    double peak = 0;
    for (float y : out) peak = std::max(peak, std::fabs(static_cast<double>(y)));
    EXPECT_GT(peak, 1e-24);
    EXPECT_LT(peak, 1e-18);
  }
}

TEST(PassiveToneStacks, RateChangeAltersTheResponseButKeepsTheState) {
  Rig<ToneEq<ToneEqSchematicFenderSuperReverb>> rig(44100.0f);
  rig.Run(Sine(100, 44100, 2000));
  auto& schematic = rig.module->GetSchematic();
  const auto before = schematic.GetState();
  rig.ChangeRate(96000.0f);
  const auto after = schematic.GetState();
  EXPECT_EQ(before.vc1, after.vc1);
  EXPECT_EQ(before.vc2, after.vc2);
  EXPECT_EQ(before.ic3, after.ic3);
  EXPECT_NE(before.vc2, 0.0);
  rig.module->Reset();
  EXPECT_EQ(schematic.GetState().vc2, before.vc2);
  // The response now is the circuit's at 96 kHz.
  const double at96 =
      MeasureDb([&](const std::vector<float>& in) { return rig.Run(in); }, 6000, 96000);
  const Pots pots = FenderPots(0.5, 0.5, 0.5);
  EXPECT_NEAR(at96, Db(StackResponse(schematic.Components(), false, pots, WarpedS(6000, 96000))),
              0.1);
}

}  // namespace
