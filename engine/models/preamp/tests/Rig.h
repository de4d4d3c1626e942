#pragma once
// A module under test with nothing around it: an environment whose rate and slice length the
// test sets, a source buffer on "In", and a stream runner that cuts a signal into slices.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/framework/GuardNoise.h"
#include "engine/framework/Module.h"

namespace PreampTest {

using namespace AudioEngine;

class FixedEnvironment : public EnvironmentLocal {
 public:
  std::uint32_t MaxSliceSize() override { return 64; }
  std::uint32_t CurrentFrames() override { return frames; }
  float SampleRate() override { return rate; }
  std::uint32_t SliceStep() override { return 4; }
  AntiDenormalNoiseState* GuardNoise() override { return &noise; }
  std::uint32_t frames = 64;
  float rate = 44100.0f;
  AntiDenormalNoiseState noise;
};

template <class M>
struct Rig {
  explicit Rig(float rate = 44100.0f, std::unique_ptr<M> made = std::make_unique<M>())
      : module(std::move(made)), source(64, "Source", "") {
    environment.rate = rate;
    module->Initialise(&environment);
    module->ConnectInput("In", &source);
    module->Connect();
    module->ResolvePorts();
    module->BindPorts();
    module->ResetParameters();
  }
  void Set(const char* name, float value) { module->SetParameter(name, value); }
  float Get(const char* name) const { return module->FindParameter(name)->GetValue(); }
  void ChangeRate(float rate) {
    environment.rate = rate;
    module->SampleRateChanged();
  }
  // Runs `input` through the module in slices cycling through `slices` (each at most 64).
  std::vector<float> Run(const std::vector<float>& input,
                         const std::vector<std::uint32_t>& slices = {64}) {
    std::vector<float> output;
    output.reserve(input.size());
    std::size_t at = 0, s = 0;
    while (at < input.size()) {
      const auto n = static_cast<std::uint32_t>(
          std::min<std::size_t>(slices[s++ % slices.size()], input.size() - at));
      std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, source.GetData());
      environment.frames = n;
      module->Process();
      const float* out = module->FindOutput("Out")->GetData();
      output.insert(output.end(), out, out + n);
      at += n;
    }
    return output;
  }

  FixedEnvironment environment;
  std::unique_ptr<M> module;
  OutputBuffered source;
};

inline std::vector<float> Sine(double frequency, double rate, std::size_t count,
                               double amplitude = 0.5) {
  std::vector<float> x(count);
  for (std::size_t n = 0; n < count; ++n)
    x[n] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * n / rate));
  return x;
}

inline std::vector<float> Noise(std::size_t count, std::uint32_t seed = 1, float amplitude = 1.0f) {
  std::vector<float> x(count);
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return x;
}

// Gain in dB of a steady sine of `frequency` after a settling time: `process` maps the whole
// input to the output; the amplitude is fitted over whole periods at the end.
template <class Process>
double MeasureDb(Process&& process, double frequency, double rate, double settleSeconds = 0.3) {
  const double period = rate / frequency;
  const auto window = static_cast<std::size_t>(
      std::round(std::ceil(std::max(4096.0, 8 * period) / period) * period));
  const auto settle = static_cast<std::size_t>(settleSeconds * rate);
  const std::vector<float> in = Sine(frequency, rate, settle + window);
  const std::vector<float> out = process(in);
  double s = 0, c = 0;
  for (std::size_t n = settle; n < settle + window; ++n) {
    const double phase = 2 * std::numbers::pi * frequency * n / rate;
    s += out[n] * std::sin(phase);
    c += out[n] * std::cos(phase);
  }
  const double amplitude = 2.0 * std::hypot(s, c) / window;
  return 20.0 * std::log10(amplitude / 0.5);
}

// The analogue frequency at which the bilinear transform (k = 2 rate) puts `frequency`.
inline std::complex<double> WarpedS(double frequency, double rate) {
  return {0.0, 2.0 * rate * std::tan(std::numbers::pi * frequency / rate)};
}

inline double Db(std::complex<double> h) { return 20.0 * std::log10(std::abs(h)); }

inline bool AllFinite(const std::vector<float>& x) {
  return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace PreampTest
