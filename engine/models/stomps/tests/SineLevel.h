#pragma once
// The gain in dB of a steady sine through one input and one output of a running module: a
// fifth of a second to settle, a fifth measured, in 64-frame slices.

#include <cmath>
#include <numbers>

#include "engine/module/ModuleRunner.h"

namespace StompTest {

inline double SineGainDb(AudioEngine::VL2::Application::ModuleRunner& runner, double frequency,
                         double rate, const char* in = "In", const char* out = "Out") {
  double inPower = 0, outPower = 0;
  const int settle = static_cast<int>(rate * 0.2), total = settle + static_cast<int>(rate * 0.2);
  for (int n = 0; n < total;) {
    float* x = runner.In(in);
    for (int k = 0; k < 64; ++k)
      x[k] = static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * (n + k) / rate));
    runner.Run(64);
    const float* y = runner.Out(out);
    for (int k = 0; k < 64; ++k, ++n) {
      if (n < settle) continue;
      inPower += static_cast<double>(x[k]) * x[k];
      outPower += static_cast<double>(y[k]) * y[k];
    }
  }
  return 10.0 * std::log10(outPower / inPower);
}

}  // namespace StompTest
