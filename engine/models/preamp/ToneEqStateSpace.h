#pragma once
// The three state-space tone stacks: a linear continuous-time model x' = A x + B u, y = C x + D u
// of the passive network, recomputed in closed form from the knob positions and discretised by
// the trapezoidal rule (k = 2 x rate, no pre-warping):
//   Ad = (kI - A)^-1 (kI + A),  Bd = (kI - A)^-1 B,  x[n] = Ad x[n-1] + Bd (u[n] + u[n-1]).
// Every state and output whose exponent bits are zero is set to +0, and a guard noise of at most
// 1e-20 rides on the input, so the recursion never runs on subnormal numbers.
//
// All matrices are zero until the first update, so the model outputs silence until then. An
// update keeps x and the previous input, so a knob movement changes the response from the next
// sample on without a reset.

#include <array>
#include <cstdint>

#include "engine/framework/GuardNoise.h"

namespace AudioEngine::VL1 {

template <int N>
class ToneEqSchematicStateSpace {
 public:
  using Vector = std::array<double, N>;
  using Matrix = std::array<double, N * N>;

  explicit ToneEqSchematicStateSpace(double gain) : gain_(gain) {}
  virtual ~ToneEqSchematicStateSpace() = default;

  virtual void MapControls(float& bass, float& mid, float& treble) const {}
  // Fills A, B, C and D from the mapped knob values.
  virtual void ComputeMatrices(float bass, float mid, float treble, float sampleRate) = 0;
  // Computes Ad and Bd; a singular kI - A (not reachable by the three networks) keeps the
  // previous discrete model.
  void Discretise(float sampleRate);
  void UpdateNetwork(float bass, float mid, float treble, float sampleRate) {
    ComputeMatrices(bass, mid, treble, sampleRate);
    Discretise(sampleRate);
  }
  // `in` and `out` may be the same buffer. Advances `noise` once per sample.
  void ProcessSamples(const float* in, float* out, std::uint32_t count, float, float, float, float,
                      AntiDenormalNoiseState& noise);

  const Vector& GetState() const { return x_; }
  void Rest() {
    x_ = {};
    uPrevious_ = 0;
  }
  double PreviousInput() const { return uPrevious_; }
  const Matrix& GetA() const { return a_; }
  const Vector& GetB() const { return b_; }
  const Vector& GetC() const { return c_; }
  double GetD() const { return d_; }
  double Gain() const { return gain_; }

 protected:
  Matrix a_{};
  Vector b_{};
  Vector c_{};
  double d_ = 0;

 private:
  Matrix ad_{};
  Vector bd_{};
  Vector x_{};
  double uPrevious_ = 0;
  double gain_;
};

extern template class ToneEqSchematicStateSpace<3>;
extern template class ToneEqSchematicStateSpace<4>;

class ToneEqSchematicMesaDualRectifier : public ToneEqSchematicStateSpace<4> {
 public:
  ToneEqSchematicMesaDualRectifier();
  void MapControls(float& bass, float& mid, float& treble) const override;
  void ComputeMatrices(float bass, float mid, float treble, float sampleRate) override;
};

class ToneEqSchematicTHDBivalve : public ToneEqSchematicStateSpace<4> {
 public:
  ToneEqSchematicTHDBivalve();
  void MapControls(float& bass, float& mid, float& treble) const override;
  void ComputeMatrices(float bass, float mid, float treble, float sampleRate) override;
};

class ToneEqSchematicVoxAC30 : public ToneEqSchematicStateSpace<3> {
 public:
  ToneEqSchematicVoxAC30();
  void MapControls(float& bass, float& mid, float& treble) const override;
  void ComputeMatrices(float bass, float mid, float treble, float sampleRate) override;
};

}  // namespace AudioEngine::VL1
