#pragma once
// The module host owns the engine's whole module graph: it is the root's environment, builds the
// graph at construction, connects the root's inputs to the host's audio, and on every slice
// first applies queued parameter changes and then processes the root. For restructuring changes
// it offers transactions, applied while the output is faded out and muted.
//
// Threads: Run (and through it every slice) runs on the audio thread. RunBlock with `changes`
// true, the queries and the queue's callers hold the facade's lock. RunBlock with `changes`
// false is the audio thread's block while another thread holds that lock: the queue and the
// graph's structure are left alone, so the slices process what is already in place. The
// transaction calls and sample-rate changes alter what every slice reads: they run on the audio
// thread between blocks, or while no block runs.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/framework/EnvironmentVL2.h"
#include "engine/framework/ModuleSelector.h"
#include "engine/framework/ParameterChanges.h"

namespace AudioEngine {

// A table of named values that power-amp models keep for the amp units to read.
class NamedValueTable {
 public:
  virtual ~NamedValueTable() = default;
  virtual const std::map<std::string, float, std::less<>>& NamedValues() const = 0;
};

class ModuleHostCore : public Vosk::VL2SPM::Engine::EnvironmentVL2 {
 public:
  static constexpr float kRampTime = 0.1f;

  explicit ModuleHostCore(ProcessGraphRecord graph);
  ~ModuleHostCore() override = default;

  std::uint32_t InputCount() override;
  std::uint32_t OutputCount() override;
  float* OutputData(std::uint32_t index) override;
  void ProcessSlice() override;
  void Run(const float* const* inputs, float* const* outputs, std::uint32_t frames) override;
  // One host block; with `changes` false queued changes and transaction parts wait.
  void RunBlock(const float* const* inputs, float* const* outputs, std::uint32_t frames,
                bool changes);

  // Name queries; an undeclared name answers empty or 0.
  std::string DataBlockName(std::string_view name);
  std::string ParameterName(std::string_view name);
  float ParameterMinimum(std::string_view name);
  float ParameterMaximum(std::string_view name);
  float ParameterDefault(std::string_view name);

  bool IsBusy();
  bool BeginTransaction();
  bool CommitTransaction();
  bool CancelTransaction();
  void SetTransactionCapacity(std::uint32_t count) { changes_.SetTransactionCapacity(count); }
  std::uint32_t GetTransactionCapacity() const { return changes_.TransactionCapacity(); }
  void Dump(std::ostream& stream, const std::string& prefix);
  void FlushChanges(float seconds) {
    changes_.Flush(ModuleHostDetails::ParameterChanges::kFlushLimit, seconds);
  }

  // The value a power-amp model holds under `name`, through the amp child of `ampKey`, its
  // "Power" selector and, with oversampling on, the wrapper's "Module". 0 when any is missing.
  float GetAmpPowerParameterValue(std::string_view ampKey, std::string_view name);

  Module* Root() const { return root_; }
  ModuleHostDetails::ParameterChanges& Changes() { return changes_; }

 protected:
  // Called once by the concrete host after its root is attached. `plainTable` as for the change
  // queue's target: given only for a root that finds and sets its parameters there plainly.
  void AttachRoot(Module* root, const ParameterHandler::Parameters* plainTable = nullptr);
  void AttachHostPorts();

  Module* root_ = nullptr;
  ModuleHostDetails::ParameterChanges changes_;
  std::vector<Output*> rootOutputs_;
  bool changesHeld_ = false;
};

// The host of a root module set whose factory keys come from `Creators`.
template <class Creators>
class ModuleHost : public ModuleHostCore {
 public:
  explicit ModuleHost(ProcessGraphRecord graph) : ModuleHostCore(std::move(graph)) {
    rootSet_.Attach(this);
    AttachRoot(&rootSet_, &rootSet_.GetParameters());
  }
  ~ModuleHost() override { root_ = nullptr; }

  ModuleSet<Creators>& RootSet() { return rootSet_; }

 private:
  ModuleSet<Creators> rootSet_;
};

}  // namespace AudioEngine
