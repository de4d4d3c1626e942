/*
 * Joins one root module to the host's audio. AttachRoot takes the root once the concrete host has
 * built it, and AttachHostPorts wires its inputs and records its outputs. After that Run drives
 * the slices, and ProcessSlice flushes queued changes before the root computes. Transactions share
 * the environment's state with Run: committing may start a fade-out, and Run applies the queued
 * parts only once that state is idle.
 */
#include "engine/framework/ModuleHost.h"

#include <cmath>

#include "engine/dsp/Kernels.h"

namespace AudioEngine {

// The queue starts with no target because the root does not exist yet; AttachRoot supplies it.
ModuleHostCore::ModuleHostCore(ProcessGraphRecord graph)
    : EnvironmentVL2(std::move(graph)), changes_(nullptr, kRampTime) {}

void ModuleHostCore::AttachRoot(Module* root, const ParameterHandler::Parameters* plainTable) {
  root_ = root;
  changes_.SetTarget(root, plainTable);
  // The engine runs the generic kernels: the mask takes the SSE choice away.
  utils::SelectKernels(utils::kFeatureSse);
  AttachHostPorts();
}

void ModuleHostCore::AttachHostPorts() {
  if (!root_) return;
  // One host output per root input, created before the loop fetches them by index: the input at
  // position i in the root's order reads host output i.
  SetHostOutputCount(InputCount());
  std::size_t i = 0;
  for (const auto& [name, input] : root_->GetInputs())
    root_->ConnectInput(name, GetHostOutput(i++));
  root_->Connect();
  root_->ResolvePorts();
  root_->BindPorts();
  root_->ResetParameters();
  // Cleared first so that attaching again does not list outputs twice. The pointers are borrowed
  // from the root.
  rootOutputs_.clear();
  for (const auto& [name, output] : root_->GetOutputs()) rootOutputs_.push_back(output.get());
}

std::uint32_t ModuleHostCore::InputCount() {
  return root_ ? static_cast<std::uint32_t>(root_->GetInputs().Count()) : 0;
}

std::uint32_t ModuleHostCore::OutputCount() {
  return static_cast<std::uint32_t>(rootOutputs_.size());
}

float* ModuleHostCore::OutputData(std::uint32_t index) {
  // The port's data, not its buffer: an output forwarding or muted delivers what it stands for.
  return index < rootOutputs_.size() ? rootOutputs_[index]->GetData() : nullptr;
}

void ModuleHostCore::ProcessSlice() {
  // The slice's length in seconds tells the queue how far to advance: 48 frames at 48 kHz are
  // 0.001 s.
  const float seconds = static_cast<float>(sliceFrames_) / SampleRate();
  if (!changesHeld_) FlushChanges(seconds);
  if (!root_) return;
  root_->Process();
  // Resting waits until the root has finished the slice.
  if (TakeRestPending()) root_->Rest();
}

void ModuleHostCore::RunBlock(const float* const* inputs, float* const* outputs,
                              std::uint32_t frames, bool changes) {
  // Run takes no such argument, so the flag carries the choice to it and to ProcessSlice; it is
  // lowered afterwards so that a direct Run applies changes.
  changesHeld_ = !changes;
  Run(inputs, outputs, frames);
  changesHeld_ = false;
}

void ModuleHostCore::Run(const float* const* inputs, float* const* outputs, std::uint32_t frames) {
  bool applied = false;
  if (!changesHeld_ && GetState() == kHostIdle && changes_.TransactionOpen()) {
    // Spread so that every transaction is applied within the first 10 ms of silence.
    const float quota = std::ceil(static_cast<float>(changes_.TransactionCount()) *
                                  static_cast<float>(frames) / (SampleRate() * 0.01f));
    // A count of 100 with 48 frames at 48 kHz gives 100 * 48 / 480 = 10 entries for this block. A
    // count of 5 gives 0.5, rounded up to 1, so a small transaction still advances.
    applied = changes_.ApplyTransactionPart(static_cast<std::uint32_t>(quota));
  }
  EnvironmentHostTransactional::Run(inputs, outputs, frames);
  // Set after the base's Run, so this block still enters it as idle.
  if (applied) SetState(kHostSettling);
}

std::string ModuleHostCore::DataBlockName(std::string_view name) {
  const DataBlockBase* block = root_ ? root_->FindDataBlock(name) : nullptr;
  return block ? block->GetName() : std::string();
}
std::string ModuleHostCore::ParameterName(std::string_view name) {
  const ParameterBase* parameter = root_ ? root_->FindParameter(name) : nullptr;
  return parameter ? parameter->GetName() : std::string();
}
float ModuleHostCore::ParameterMinimum(std::string_view name) {
  const ParameterBase* parameter = root_ ? root_->FindParameter(name) : nullptr;
  // 0 may also be a real minimum, so it does not prove the name is undeclared.
  return parameter ? parameter->GetMinimum() : 0.0f;
}
float ModuleHostCore::ParameterMaximum(std::string_view name) {
  const ParameterBase* parameter = root_ ? root_->FindParameter(name) : nullptr;
  return parameter ? parameter->GetMaximum() : 0.0f;
}
float ModuleHostCore::ParameterDefault(std::string_view name) {
  const ParameterBase* parameter = root_ ? root_->FindParameter(name) : nullptr;
  return parameter ? parameter->GetDefault() : 0.0f;
}

// Stays true after the transaction closes, until the state is back to 0.
bool ModuleHostCore::IsBusy() { return changes_.TransactionOpen() || GetState() != 0; }

bool ModuleHostCore::BeginTransaction() {
  if (changes_.TransactionOpen() || GetState() != 0) return false;
  return changes_.BeginTransaction();
}

bool ModuleHostCore::CommitTransaction() {
  bool fadeOut = false;
  const bool result = changes_.CommitTransaction(fadeOut);
  if (fadeOut) SetState(kHostFadingOut);
  return result;
}

bool ModuleHostCore::CancelTransaction() {
  SetState(kHostFadingIn);
  return changes_.CancelTransaction();
}

void ModuleHostCore::Dump(std::ostream& stream, const std::string& prefix) {
  if (root_) root_->Dump(stream, prefix);
}

float ModuleHostCore::GetAmpPowerParameterValue(std::string_view ampKey, std::string_view name) {
  auto* root = dynamic_cast<ModuleStructured*>(root_);
  auto* amp = root ? dynamic_cast<ModuleStructured*>(root->FindChild(ampKey)) : nullptr;
  auto* power = amp ? dynamic_cast<ModuleSelectorBase*>(amp->FindChild("Power")) : nullptr;
  // A failed cast or lookup above leaves null and skips the later ones, so this one test covers
  // the whole path.
  if (!power) return 0.0f;
  Module* model = power->GetCurrentModel();
  if (!ParameterBase::IsState(power->FindParameter("Oversample"), "Off")) {
    auto* wrapper = dynamic_cast<ModuleStructured*>(model);
    model = wrapper ? wrapper->FindChild("Module") : nullptr;
  }
  // The power-amp model may itself sit behind a selector of power amps.
  for (int depth = 0; depth < 4 && model; ++depth) {
    // The table is tried before the selector, so the first model with a table ends the search,
    // even when it lacks the name.
    if (auto* table = dynamic_cast<NamedValueTable*>(model)) {
      auto it = table->NamedValues().find(name);
      return it == table->NamedValues().end() ? 0.0f : it->second;
    }
    auto* selector = dynamic_cast<ModuleSelectorBase*>(model);
    // A model that is neither table nor selector becomes null here and ends the loop.
    model = selector ? selector->GetCurrentModel() : nullptr;
  }
  return 0.0f;
}

}  // namespace AudioEngine
