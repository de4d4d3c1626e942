#pragma once
// The guard noise that keeps recursive networks out of subnormal arithmetic when their input
// falls silent. One state belongs to each engine instance (its host environment hands it to every
// module through Environment::GuardNoise), so two engines on two audio threads never share it.
// The state is touched only by the thread that runs that engine's module graph.

#include <cstdint>

namespace AudioEngine {

class AntiDenormalNoiseState {
 public:
  // Advances the generator one step and returns a value in [-1e-20, 1e-20).
  double Next() {
    state_ = state_ * 1103515245u + 12345u;
    const std::uint32_t r = state_ & 0x3FFFFFFFu;
    return (static_cast<double>(r) * 0x1p-29 - 1.0) * 1e-20;
  }
  std::uint32_t Value() const { return state_; }

 private:
  std::uint32_t state_ = 0;
};

}  // namespace AudioEngine
