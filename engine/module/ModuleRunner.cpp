/*
 * Drives one owned module through an environment of its own, with a named buffer behind each
 * input. Samples reach the module by two paths: Stream fills those buffers itself, while RunBlock
 * and StreamBlocks go through the base environment, whose slicing comes back through ProcessSlice
 * and OutputData. Both paths meet in Run, which processes one slice. Module state carries over
 * between calls, since no stream begins with a reset.
 */
#include "engine/module/ModuleRunner.h"

#include <algorithm>

namespace AudioEngine::VL2::Application {

// The module must not be null. The rate is set before Initialise so that the module can already
// read it from this environment. The defaults come last because setting a parameter may act on
// ports, as a router's Mode does.
ModuleRunner::ModuleRunner(std::unique_ptr<Module> module, float rate)
    : EnvironmentVL2(ProcessGraphRecord{}), module_(std::move(module)) {
  SetSampleRateValue(rate);
  module_->Initialise(this);
  for (const auto& [name, input] : module_->GetInputs()) {
    // The module is given the raw pointer, which stays valid after the move into the map: only the
    // owning pointer moves, not the buffer object.
    auto source = std::make_unique<OutputBuffered>(kMaxSlice, name, "");
    module_->ConnectInput(name, source.get());
    sources_.emplace(name, std::move(source));
  }
  module_->Connect();
  module_->ResolvePorts();
  module_->BindPorts();
  module_->ResetParameters();
}

// The module goes first: its ports point at the sources.
ModuleRunner::~ModuleRunner() { module_.reset(); }

float ModuleRunner::Read(std::string_view name) const {
  const ParameterBase* parameter = module_->FindParameter(name);
  return parameter ? parameter->GetValue() : 0.0f;
}

float* ModuleRunner::In(std::string_view name) {
  auto it = sources_.find(name);
  return it == sources_.end() ? nullptr : it->second->GetData();
}

const float* ModuleRunner::Out(std::string_view name) const {
  Output* output = module_->FindOutput(name);
  return output ? output->GetData() : nullptr;
}

std::vector<std::string> ModuleRunner::InputNames() const {
  std::vector<std::string> names;
  for (const auto& [name, input] : module_->GetInputs()) names.push_back(name);
  return names;
}

std::vector<std::string> ModuleRunner::OutputNames() const {
  std::vector<std::string> names;
  for (const auto& [name, output] : module_->GetOutputs()) names.push_back(name);
  return names;
}

// Frames beyond the slice limit are dropped, not kept for later: Run(100) processes 64.
void ModuleRunner::Run(std::uint32_t frames) {
  sliceFrames_ = std::min(frames, kMaxSlice);
  module_->Process();
  // The runner holds the whole module, as a selector holds a model.
  if (TakeRestPending() || !OutputsFinite(*module_, sliceFrames_)) module_->Rest();
}

ModuleRunner::Signals ModuleRunner::Stream(const Signals& inputs,
                                           const std::vector<std::uint32_t>& slices) {
  std::size_t length = 0;
  for (const auto& [name, signal] : inputs) length = std::max(length, signal.size());
  Signals outputs;
  // Creating the keys up front means that an empty slice list or empty inputs still return every
  // output, each with an empty signal.
  for (const std::string& name : OutputNames()) outputs[name].reserve(length);
  std::size_t at = 0;
  for (std::size_t s = 0; at < length && !slices.empty(); ++s) {
    // With slices {64, 10} and 100 frames the cuts are 64, 10 and 26.
    const auto n = static_cast<std::uint32_t>(
        std::min<std::size_t>({slices[s % slices.size()], length - at, kMaxSlice}));
    for (auto& [name, source] : sources_) {
      float* buffer = source->GetData();
      auto it = inputs.find(name);
      for (std::uint32_t k = 0; k < n; ++k)
        buffer[k] = it != inputs.end() && at + k < it->second.size() ? it->second[at + k] : 0.0f;
    }
    Run(n);
    for (auto& [name, signal] : outputs) {
      // Fetched again after each slice, because the buffer an output presents is not fixed: a
      // router re-points its outputs.
      const float* out = Out(name);
      signal.insert(signal.end(), out, out + n);
    }
    at += n;
  }
  return outputs;
}

void ModuleRunner::ProcessSlice() {
  // The host's input pads hold this slice's frames, input by input in name order.
  std::uint32_t i = 0;
  // The map sorts by name, so an AdderStereo takes its channels as In1L, In1R, In2L, In2R, not in
  // the order it declares them. Inputs past the last pad keep what their buffers hold.
  for (auto& [name, source] : sources_) {
    if (i == kPads) break;
    const float* pad = InputPads().pads[i++].Data();
    std::copy(pad, pad + sliceFrames_, source->GetData());
  }
  Run(sliceFrames_);
}

// StreamBlocks labels channel j with the j-th output name, so At must follow the same order as
// OutputNames.
float* ModuleRunner::OutputData(std::uint32_t index) {
  Output* output = module_->GetOutputs().At(index);
  return output ? output->GetData() : nullptr;
}

void ModuleRunner::RunBlock(const float* const* inputs, float* const* outputs,
                            std::uint32_t frames) {
  // The qualified name is needed because this class's own Run hides the base one.
  EnvironmentHostTransactional::Run(inputs, outputs, frames);
}

// The result is as long as the longest input, so with the 4-frame delay the module's last 4 frames
// do not appear unless the inputs are padded.
ModuleRunner::Signals ModuleRunner::StreamBlocks(const Signals& inputs,
                                                 const std::vector<std::uint32_t>& blocks) {
  std::size_t length = 0;
  for (const auto& [name, signal] : inputs) length = std::max(length, signal.size());
  const std::vector<std::string> outputNames = OutputNames();
  std::vector<std::vector<float>> in(sources_.size()), out(outputNames.size());
  std::vector<const float*> inPointers(in.size());
  std::vector<float*> outPointers(out.size());
  Signals outputs;
  std::size_t at = 0;
  for (std::size_t b = 0; at < length && !blocks.empty(); ++b) {
    // A zero length counts as 1 so that every pass advances: blocks {0, 100} over 150 frames give
    // 1, 100, 1 and 48.
    const auto n = static_cast<std::uint32_t>(
        std::min<std::size_t>(std::max<std::uint32_t>(blocks[b % blocks.size()], 1), length - at));
    std::size_t i = 0;
    for (const auto& [name, source] : sources_) {
      auto it = inputs.find(name);
      in[i].assign(n, 0.0f);
      for (std::uint32_t k = 0; k < n; ++k)
        if (it != inputs.end() && at + k < it->second.size()) in[i][k] = it->second[at + k];
      // Taken after assign, which may move the storage.
      inPointers[i] = in[i].data();
      ++i;
    }
    for (std::size_t j = 0; j < out.size(); ++j) {
      out[j].assign(n, 0.0f);
      outPointers[j] = out[j].data();
    }
    RunBlock(inPointers.data(), outPointers.data(), n);
    for (std::size_t j = 0; j < out.size(); ++j)
      outputs[outputNames[j]].insert(outputs[outputNames[j]].end(), out[j].begin(), out[j].end());
    at += n;
  }
  return outputs;
}

// The new rate is stored first, so the module reads it when notified.
void ModuleRunner::ChangeRate(float rate) {
  SetSampleRateValue(rate);
  module_->SampleRateChanged();
}

}  // namespace AudioEngine::VL2::Application
