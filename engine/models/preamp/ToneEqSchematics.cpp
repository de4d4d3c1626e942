/*
 * Simulates passive tone stacks sample by sample from their component values. Knob positions pass
 * through MapControls, whose results feed UpdateNetwork for the matrix and ProcessSamples for the
 * treble wiper. Both must be given the same sample rate, since the stored inverse and the
 * per-sample history terms share the factor k. The subclasses supply components and knob tapers,
 * while the solver and its capacitor state live in the base class.
 */
#include "engine/models/preamp/ToneEqSchematics.h"

#include <cmath>

#include "engine/framework/LinearAlgebra.h"
#include "engine/models/stomps/FlushSubnormal.h"

namespace AudioEngine::VL1 {

namespace {
// log2(10) as stored in single precision: the audio taper that maps 0.5 to 0.1.
constexpr float kAudioTaper = 3.321928024291992f;
constexpr float kGuard = 0.001f;
}  // namespace

// Each row is a loop equation with the new capacitor voltage eliminated by the trapezoidal rule,
// which leaves the three new currents as unknowns. In the Marshall topology the treble and bass
// loops see the whole of r2 and the mid setting enters through rho; in the Fender topology rho
// serves both places.
void ToneEqSchematicPassive::UpdateNetwork(float beta, float mu, float, float sampleRate) {
  const PassiveComponents& c = components_;
  const double k = 2.0 * static_cast<double>(sampleRate);
  const double rho = c.r2 * (1.0 - mu);
  const double rho1 = topology_ == Topology::kMarshall ? c.r2 : rho;
  const double bass = static_cast<double>(beta) * c.r3;
  double a[9] = {
      -1.0 - k * c.c1 * (c.r1 + rho1 + bass),
      k * c.c1 * (rho1 + bass),
      k * c.c1 * rho,
      k * c.c2 * (rho1 + bass),
      -1.0 - k * c.c2 * (c.r4 + rho1 + bass),
      -k * c.c2 * (rho + c.r4),
      k * c.c3 * rho,
      -k * c.c3 * (rho + c.r4),
      -1.0 - k * c.c3 * (rho + c.r4),
  };
  // The inversion works on a local array, so inverse_ is overwritten only on success.
  if (GaussJordanInvert(a, 3) != 0) return;
  if (topology_ == Topology::kFender)
    for (double& value : a) value = FlushSubnormal(value);
  for (int i = 0; i < 9; ++i) inverse_[i] = a[i];
}

void ToneEqSchematicPassive::ProcessSamples(const float* in, float* out, std::uint32_t count, float,
                                            float, float tau, float sampleRate,
                                            AntiDenormalNoiseState& noise) {
  const PassiveComponents& c = components_;
  const bool marshall = topology_ == Topology::kMarshall;
  // Doubling a float is exact, so at ordinary rates both branches give the k used by
  // UpdateNetwork.
  const double k = marshall ? 2.0 * static_cast<double>(sampleRate)
                            : static_cast<double>(static_cast<float>(2.0 * sampleRate));
  const double g1 = k * c.c1, g2 = k * c.c2, g3 = k * c.c3;
  const double r1 = 1.0 / g1, r2 = 1.0 / g2, r3 = 1.0 / g3;
  const double wiper = static_cast<double>(tau) * c.r1;
  const double* m = inverse_;
  for (std::uint32_t n = 0; n < count; ++n) {
    const double u = in[n];
    const double x = u + noise.Next();
    // The Marshall network feeds the bass and mid branches the input as stored in single
    // precision.
    const double xBranch = marshall ? static_cast<double>(static_cast<float>(x)) : x;
    const double h1 = ic1_ + g1 * (vc1_ - x);
    const double h2 = ic2_ + g2 * (vc2_ + xBranch);
    const double h3 = ic3_ + g3 * (vc3_ + xBranch);
    const double j1 = m[0] * h1 + m[1] * h2 + m[2] * h3;
    const double j2 = m[3] * h1 + m[4] * h2 + m[5] * h3;
    const double j3 = m[6] * h1 + m[7] * h2 + m[8] * h3;
    // The trapezoidal step needs the old and the new current, so ic1_ to ic3_ are replaced only
    // after the voltages.
    vc1_ += (ic1_ + j1) * r1;
    vc2_ += (ic2_ + j2) * r2;
    vc3_ += (ic3_ + j3) * r3;
    if (marshall) {
      vc1_ = FlushSubnormal(vc1_);
      vc2_ = FlushSubnormal(vc2_);
      vc3_ = FlushSubnormal(vc3_);
    }
    ic1_ = j1;
    ic2_ = j2;
    ic3_ = j3;
    // The output is the input less the treble capacitor's new voltage and the drop across the pot
    // above the wiper. Treble 0.25 maps to tau 0.75, or 187.5 kohm of a 250 kohm pot.
    const float y = static_cast<float>(((marshall ? u : x) - vc1_ - wiper * j1) * c.outputGain);
    out[n] = marshall ? FlushSubnormal(y) : y;
  }
}

ToneEqSchematicMarshallJCM800::ToneEqSchematicMarshallJCM800()
    : ToneEqSchematicMarshallJCM800(
          {4.7e-10, 2.2e-8, 2.2e-8, 250000, 25000, 1000000, 33000, std::pow(10.0, -0.375)}) {}

// Inverting mid cancels the 1 - mu in UpdateNetwork, so rho grows with the knob. Treble 1 becomes
// tau 0, which removes the pot drop.
void ToneEqSchematicMarshallJCM800::MapControls(float& bass, float& mid, float& treble) const {
  bass = std::pow(bass, kAudioTaper);
  mid = 1.0f - mid;
  treble = 1.0f - treble;
}

ToneEqSchematicMarshall2::ToneEqSchematicMarshall2()
    : ToneEqSchematicMarshallJCM800(
          {2.5e-10, 2.2e-8, 2.2e-8, 220000, 25000, 1000000, 33000, std::pow(10.0, -0.25)}) {}

ToneEqSchematicFenderSuperReverb::ToneEqSchematicFenderSuperReverb()
    : ToneEqSchematicFenderSuperReverb(
          {2.5e-10, 1e-7, 3.3e-8, 250000, 10000, 250000, 100000, 1.0}) {}

void ToneEqSchematicFenderSuperReverb::MapControls(float& bass, float& mid, float& treble) const {
  // With all three at zero, no resistance remains below the treble pot and the output cancels to
  // nothing. The guard leaves 0.001 x 10000 = 10 ohms of mid and, after squaring, 0.25 ohm of bass
  // for the default components.
  if (bass == 0.0f && mid == 0.0f && treble == 0.0f) bass = mid = treble = kGuard;
  bass = bass * bass;
  mid = 1.0f - mid;
  treble = 1.0f - treble;
}

ToneEqSchematicFender2::ToneEqSchematicFender2()
    : ToneEqSchematicFenderSuperReverb({1e-9, 4.7e-7, 2.2e-7, 50000, 470, 50000, 22000, 2.0}) {}

void ToneEqSchematicFender2::MapControls(float& bass, float& mid, float& treble) const {
  // The mid knob has no effect here, so the guard looks at bass and treble alone.
  if (bass == 0.0f && treble == 0.0f) bass = treble = kGuard;
  bass = bass * bass;
  mid = 1.0f;
  treble = 1.0f - treble;
}

ToneEqSchematicFenderDeluxe::ToneEqSchematicFenderDeluxe()
    : ToneEqSchematicFenderSuperReverb(
          {2.5e-10, 1e-7, 4.7e-8, 250000, 10000, 250000, 100000, 1.0}) {}

ToneEqSchematicFenderBassman::ToneEqSchematicFenderBassman()
    : ToneEqSchematicFenderSuperReverb({2.5e-10, 1e-7, 2.2e-8, 250000, 25000, 1000000, 100000,
                                        std::pow(10.0, -static_cast<double>(0.21f))}) {}

void ToneEqSchematicFenderBassman::MapControls(float& bass, float& mid, float& treble) const {
  // This floor applies whatever the other knobs say, so the base class's test for three zeros
  // cannot succeed afterwards. It must precede the squaring done there.
  if (bass <= kGuard) bass = kGuard;
  ToneEqSchematicFenderSuperReverb::MapControls(bass, mid, treble);
}

}  // namespace AudioEngine::VL1
