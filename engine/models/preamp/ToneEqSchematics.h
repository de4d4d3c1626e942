#pragma once
// The six passive tone stacks: a treble-mid-bass network of three capacitors, a treble pot, a
// mid pot or resistor, a bass pot and a slope resistor, in the "Marshall" or "Fender" topology.
// The network is solved by nodal analysis with the capacitors discretised by the trapezoidal
// rule (k = 2 x rate, no pre-warping): the capacitor currents and voltages are the state, and
// one 3 x 3 matrix, inverted when a knob or the rate changes, maps each sample's history terms to
// the new currents. UpdateNetwork keeps the state, so a knob movement never resets the network.

#include <cstdint>

#include "engine/framework/GuardNoise.h"

namespace AudioEngine::VL1 {

struct PassiveComponents {
  double c1;  // treble capacitor, farads
  double c2;  // bass capacitor
  double c3;  // mid capacitor
  double r1;  // treble pot, ohms
  double r2;  // mid pot (or fixed mid resistor)
  double r3;  // bass pot
  double r4;  // slope resistor
  double outputGain;
};

class ToneEqSchematicPassive {
 public:
  enum class Topology { kMarshall, kFender };
  struct State {
    double ic1, ic2, ic3, vc1, vc2, vc3;
  };

  ToneEqSchematicPassive(Topology topology, const PassiveComponents& components)
      : topology_(topology), components_(components) {}
  virtual ~ToneEqSchematicPassive() = default;

  // Knob positions (0 to 1) to the pot settings beta, mu and tau, in place.
  virtual void MapControls(float& bass, float& mid, float& treble) const = 0;
  // Rebuilds and inverts the network matrix; tau acts only on the output. A singular matrix
  // (not reachable for knobs in 0 .. 1 and rates of 8 to 192 kHz) keeps the previous inverse.
  void UpdateNetwork(float beta, float mu, float tau, float sampleRate);
  // `in` and `out` may be the same buffer. Advances `noise` once per sample.
  void ProcessSamples(const float* in, float* out, std::uint32_t count, float beta, float mu,
                      float tau, float sampleRate, AntiDenormalNoiseState& noise);

  const PassiveComponents& Components() const { return components_; }
  Topology GetTopology() const { return topology_; }
  State GetState() const { return {ic1_, ic2_, ic3_, vc1_, vc2_, vc3_}; }
  void Rest() { ic1_ = ic2_ = ic3_ = vc1_ = vc2_ = vc3_ = 0; }

 private:
  Topology topology_;
  PassiveComponents components_;
  double inverse_[9] = {};
  double ic1_ = 0, ic2_ = 0, ic3_ = 0;
  double vc1_ = 0, vc2_ = 0, vc3_ = 0;
};

class ToneEqSchematicMarshallJCM800 : public ToneEqSchematicPassive {
 public:
  ToneEqSchematicMarshallJCM800();
  void MapControls(float& bass, float& mid, float& treble) const override;

 protected:
  explicit ToneEqSchematicMarshallJCM800(const PassiveComponents& components)
      : ToneEqSchematicPassive(Topology::kMarshall, components) {}
};

class ToneEqSchematicMarshall2 : public ToneEqSchematicMarshallJCM800 {
 public:
  ToneEqSchematicMarshall2();
};

class ToneEqSchematicFenderSuperReverb : public ToneEqSchematicPassive {
 public:
  ToneEqSchematicFenderSuperReverb();
  void MapControls(float& bass, float& mid, float& treble) const override;

 protected:
  explicit ToneEqSchematicFenderSuperReverb(const PassiveComponents& components)
      : ToneEqSchematicPassive(Topology::kFender, components) {}
};

class ToneEqSchematicFender2 : public ToneEqSchematicFenderSuperReverb {
 public:
  ToneEqSchematicFender2();
  void MapControls(float& bass, float& mid, float& treble) const override;
};

class ToneEqSchematicFenderDeluxe : public ToneEqSchematicFenderSuperReverb {
 public:
  ToneEqSchematicFenderDeluxe();
};

class ToneEqSchematicFenderBassman : public ToneEqSchematicFenderSuperReverb {
 public:
  ToneEqSchematicFenderBassman();
  void MapControls(float& bass, float& mid, float& treble) const override;
};

}  // namespace AudioEngine::VL1
