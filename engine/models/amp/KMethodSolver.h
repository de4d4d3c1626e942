#pragma once
// The K-method solver of a power-amp model's supply: the linear network
// dx/dt = A x + B u + C i, with the rectifier current i = f(v) at v = D x + E u + F i,
// discretised with the trapezoidal rule at alpha = 2 fs. Per sample:
//   q = HA x + HB (u + u_prev) + HC i_prev,  p = D q + E u,  i = g(p),  x = q + HC i,
// where H = (alpha I - A)^-1, HA = H (alpha I + A), HB = H B, HC = H C, K = D HC + F and g is the
// rectifier law sheared by K (each point (v, i) moved to (v - K i, i)), which solves the implicit
// equation explicitly.
//
// Thread contract: construction (matrix work, the shear spline) allocates and throws
// std::runtime_error for a singular network or a law the shear folds; it runs when a model is
// set up or its rate changes, off the audio thread. LoadInitialState and Step allocate nothing
// and take no lock.

#include <array>

#include "engine/framework/Curve.h"
#include "engine/models/amp/PowerAmpData.h"

namespace AudioEngine::VL2 {

class KMethodSolver {
 public:
  static constexpr int kMaxStates = PowerAmpSupplyNetwork::kMaxStates;
  static constexpr int kInputs = PowerAmpSupplyNetwork::kInputs;

  KMethodSolver(const PowerAmpSupplyNetwork& network, const AudioMath::CurveDouble& rectifier,
                double sampleRate);

  // x, u_prev and i_prev back to the network's initial state; the matrices stay.
  void LoadInitialState();
  // One sample with the inputs u; the new state is State().
  void Step(const float* u);
  // Step for a network of N states, its loops unrolled: the same operations in the same order.
  template <int N>
  void StepStates(const float* u);

  const float* State() const { return x_.data(); }
  int States() const { return states_; }
  float Shear() const { return k_; }
  float RectifierCurrent() const { return iPrevious_; }
  const AudioMath::SplineCubicDouble& ShearSpline() const { return shear_; }

 private:
  const PowerAmpSupplyNetwork* network_;
  int states_;
  std::array<float, kMaxStates * kMaxStates> ha_{};
  std::array<float, kMaxStates * kInputs> hb_{};
  std::array<float, kMaxStates> hc_{};
  float k_ = 0.0f;
  AudioMath::SplineCubicDouble shear_;
  std::array<float, kMaxStates> x_{};
  std::array<float, kInputs> uPrevious_{};
  float iPrevious_ = 0.0f;
};

}  // namespace AudioEngine::VL2
