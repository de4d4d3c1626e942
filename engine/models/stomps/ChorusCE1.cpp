/*
 * Builds the curve that InterpSpline evaluates for each frame to turn control voltage into delay
 * time.
 */
#include "engine/models/stomps/ChorusCE1.h"

namespace AudioEngine::VL2::ChorusCE1TraitsDetails {

std::shared_ptr<const AudioMath::SplineCubicDouble> VoltageToDelay() {
  // Clock frequencies (Hz) at -7.5, -3.75, ... 22.5 V.
  constexpr std::array<double, 9> kClocks = {225000, 225000, 225000, 157000, 122000,
                                             100000, 87000,  87000,  87000};
  std::array<double, 9> delays{};
  // 512000 is 512 stages times 1000 ms per second; entry 5, at 11.25 V, gives 512000 / 200000 =
  // 2.56 ms.
  for (std::size_t k = 0; k < kClocks.size(); ++k)
    delays[k] = static_cast<float>(512000.0 / (2.0 * kClocks[k]));
  AudioMath::CurveDouble curve;
  curve.SetUniform(delays.data(), static_cast<std::uint32_t>(delays.size()), -7.5, 22.5);
  return std::make_shared<const AudioMath::SplineCubicDouble>(
      AudioMath::SplineCubicDouble::Natural(curve));
}

}  // namespace AudioEngine::VL2::ChorusCE1TraitsDetails
