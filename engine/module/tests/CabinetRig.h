#pragma once
// Runs one leaf module of this folder on its own: an environment whose rate and slice length
// the test sets, one source buffer per input, and streams cut into slices of chosen lengths.
// Serves the cabinet, ambience and tuner tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/framework/Module.h"

namespace CabinetRig {

using namespace AudioEngine;

class FixedEnvironment : public EnvironmentLocal {
 public:
  std::uint32_t MaxSliceSize() override { return maxSlice; }
  std::uint32_t CurrentFrames() override { return frames; }
  float SampleRate() override { return rate; }
  std::uint32_t maxSlice = 64;
  std::uint32_t frames = 64;
  float rate = 44100.0f;
};

// M: the module kind. The module is built, wired and set to its defaults the way the graph does
// (Initialise, connect, resolve, bind, ResetParameters).
template <class M>
struct Rig {
  explicit Rig(float rate = 44100.0f, std::unique_ptr<M> made = nullptr)
      : module(made ? std::move(made) : std::make_unique<M>()) {
    environment.rate = rate;
    module->Initialise(&environment);
    for (const auto& [name, input] : module->GetInputs()) {
      sources.emplace_back(
          std::make_unique<OutputBuffered>(environment.maxSlice, "Src" + name, ""));
      module->ConnectInput(name, sources.back().get());
      inputNames.push_back(name);
    }
    for (const auto& [name, output] : module->GetOutputs()) outputNames.push_back(name);
    module->Connect();
    module->ResolvePorts();
    module->BindPorts();
    module->ResetParameters();
  }

  // One slice: inputs[k][offset ..] feed input k, the outputs are appended to `outputs`.
  void Slice(const std::vector<std::vector<float>>& inputs, std::size_t offset,
             std::uint32_t frames, std::vector<std::vector<float>>& outputs) {
    for (std::size_t k = 0; k < sources.size(); ++k) {
      float* data = sources[k]->GetData();
      std::fill(data, data + environment.maxSlice, 0.0f);
      const std::vector<float>& in = inputs[std::min(k, inputs.size() - 1)];
      for (std::uint32_t i = 0; i < frames && offset + i < in.size(); ++i) data[i] = in[offset + i];
    }
    environment.frames = frames;
    module->Process();
    outputs.resize(outputNames.size());
    for (std::size_t k = 0; k < outputNames.size(); ++k) {
      const float* out = module->FindOutput(outputNames[k])->GetData();
      outputs[k].insert(outputs[k].end(), out, out + frames);
    }
  }

  // The whole of each input (one signal serves every input when one is given), cut into the
  // slice lengths in turn; one stream per output, in output-name order.
  std::vector<std::vector<float>> Stream(const std::vector<std::vector<float>>& inputs,
                                         const std::vector<std::uint32_t>& slices = {64}) {
    std::vector<std::vector<float>> outputs;
    const std::size_t total = inputs.front().size();
    std::size_t at = 0, s = 0;
    while (at < total) {
      const auto n = static_cast<std::uint32_t>(
          std::min<std::size_t>(slices[s++ % slices.size()], total - at));
      Slice(inputs, at, n, outputs);
      at += n;
    }
    return outputs;
  }
  std::vector<float> Mono(const std::vector<float>& input,
                          const std::vector<std::uint32_t>& slices = {64}) {
    return Stream({input}, slices).front();
  }

  FixedEnvironment environment;
  std::unique_ptr<M> module;
  std::vector<std::unique_ptr<OutputBuffered>> sources;
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
};

inline std::vector<float> Noise(std::size_t frames, std::uint32_t seed, float amplitude) {
  std::vector<float> x(frames);
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return x;
}

inline std::vector<float> Sine(std::size_t frames, double hz, double rate, float amplitude) {
  std::vector<float> x(frames);
  for (std::size_t i = 0; i < frames; ++i)
    x[i] = amplitude *
           static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * hz * double(i) / rate));
  return x;
}

}  // namespace CabinetRig
