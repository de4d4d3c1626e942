#pragma once
// The module model of the amp engine. Every signal-processing element is a module: a named
// object with named inputs, outputs, parameters and data blocks that processes one slice of
// audio at a time. Leaves (ModuleBasic) run a DSP body; composites (ModuleStructured) hold an
// ordered list of children, whose insertion order is the processing order, and offer them an
// environment that forwards every question to their own.
//
// Life of a tree, driven from its root by the module host: construction; Initialise (children
// built and initialised depth-first, then parameters, ports and process routine); the host
// connects the root's inputs, then Connect, ResolvePorts, BindPorts and ResetParameters; then
// Process once per slice, SetParameter between slices; destruction from the root.
//
// Threads: a tree is used by one thread at a time, the one holding the engine's lock. Process
// allocates nothing, looks nothing up by name and reaches its samples through port pointers
// cached by BindPorts.

#include <bit>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/framework/AudioContainers.h"
#include "engine/framework/GuardNoise.h"
#include "engine/framework/Parameter.h"
#include "engine/framework/Port.h"

namespace AudioEngine {

class Module;

// False for NaN and both infinities: x - x is 0 for every finite x.
inline bool IsFiniteSample(float x) { return x - x == 0.0f; }

// A word whose sign bit is set when any of the samples is NaN or an infinity: integer operations
// on each exponent field, without a branch or a floating-point compare per sample, so the pass
// vectorises. Adding one unit of the exponent carries into the sign bit only from an all-ones
// field, and the carries are gathered.
inline std::uint32_t NonFiniteCarries(const float* data, std::uint32_t frames) {
  std::uint32_t carried = 0;
  for (std::uint32_t i = 0; i < frames; ++i)
    carried |= (std::bit_cast<std::uint32_t>(data[i]) & 0x7f800000u) + 0x00800000u;
  return carried;
}

// Kind bits of ModuleInfo::flags that the framework reads.
enum ModuleKindBits : std::int32_t {
  kKindInPlace = 0x01,
  kKindInPlaceStrict = 0x04,
  kKindOptimised = 0x40,
  kKindSse = 0x80,
};

struct ModuleInfo {
  ModuleInfo(std::string kindName, std::string kindDescription, std::int32_t kindFlags)
      : flags(kindFlags), name(std::move(kindName)), description(std::move(kindDescription)) {}
  std::int32_t flags;
  std::string name;
  std::string description;
};

// What a module may ask of the place it runs in.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::uint32_t GetState() = 0;
  virtual void SetState(std::uint32_t state) = 0;
  virtual std::uint32_t MaxSliceSize() = 0;
  virtual float SampleRate() = 0;
  virtual std::uint32_t SliceStep() = 0;
  virtual std::int32_t OutputPolicy(Module* module) = 0;
  virtual std::uint32_t CurrentFrames() = 0;
  virtual void ParametersChanged() = 0;
  // The engine instance's guard-noise generator; null where no engine owns one.
  virtual AntiDenormalNoiseState* GuardNoise() { return nullptr; }
  // A module below found a non-finite value in what it produced this slice. Whoever holds a
  // whole model (a selector, the host) brings that model back to rest once the slice is done;
  // composites pass the word on to their own place.
  virtual void StateNotFinite() {}

  // CurrentFrames' answer, readable without asking while `framesPublished_` is set: only while
  // the answer is fixed (a composite while its children process one slice), so a leaf asking
  // many times a slice reads a number instead of walking the environments.
  bool FramesPublished() const { return framesPublished_; }
  std::uint32_t PublishedFrames() const { return publishedFrames_; }

 protected:
  std::uint32_t publishedFrames_ = 0;
  bool framesPublished_ = false;
};

// The environment a composite offers its children: every answer is its parent's. A module
// therefore cannot change the host state.
class EnvironmentLocal : public Environment {
 public:
  std::uint32_t GetState() override { return parent_ ? parent_->GetState() : 0; }
  void SetState(std::uint32_t) override {}
  std::uint32_t MaxSliceSize() override { return parent_ ? parent_->MaxSliceSize() : 0; }
  float SampleRate() override { return parent_ ? parent_->SampleRate() : 0.0f; }
  std::uint32_t SliceStep() override { return parent_ ? parent_->SliceStep() : 0; }
  std::int32_t OutputPolicy(Module* module) override {
    return parent_ ? parent_->OutputPolicy(module) : 0;
  }
  std::uint32_t CurrentFrames() override { return parent_ ? parent_->CurrentFrames() : 0; }
  void ParametersChanged() override {}
  AntiDenormalNoiseState* GuardNoise() override {
    return parent_ ? parent_->GuardNoise() : nullptr;
  }
  void StateNotFinite() override {
    if (parent_) parent_->StateNotFinite();
  }

  Environment* Parent() const { return parent_; }

 protected:
  Environment* parent_ = nullptr;
};

namespace ModuleDetails {
struct InputsTraits {
  using Value = Input;
};
struct OutputsTraits {
  using Value = Output;
};
}  // namespace ModuleDetails

// Maps an environment's output-policy answer and a kind's bits to 1 (buffered) or 0 (in place).
std::int32_t BufferedOutputs(std::int32_t policyAnswer, std::int32_t kindFlags);

class Module : public ParameterHandler, public DataBlockHandler {
 public:
  using Inputs = AudioContainers::MapPointer<ModuleDetails::InputsTraits>;
  using Outputs = AudioContainers::MapPointer<ModuleDetails::OutputsTraits>;

  explicit Module(const ModuleInfo& info) : info_(info) {}
  // Copies the kind record only: no name, parameters, data blocks or ports.
  Module(const Module& other) : ParameterHandler(), DataBlockHandler(), info_(other.info_) {}
  Module& operator=(const Module&) = delete;
  ~Module() override = default;

  virtual void Initialise(Environment* environment) = 0;
  virtual void Process() = 0;
  virtual void Connect() = 0;
  virtual void ResolvePorts() = 0;
  virtual void BindPorts() = 0;
  virtual void Dump(std::ostream& stream, const std::string& prefix) = 0;
  // Applies every parameter's default through the module's own SetParameter, in name order.
  virtual void ResetParameters();
  virtual void SampleRateChanged() = 0;
  virtual void Notify() = 0;
  virtual void Reset() {}
  // Back to rest after a non-finite value got into the module: every signal memory (filter
  // histories, delay lines, solver states, envelopes, feedback paths) as after a long silence.
  // Parameters, coefficients and clocks that no signal feeds (LFO phases, frame positions)
  // stay, so a rested model runs on as one that heard silence instead. Unlike Reset, which a
  // graph change calls and which many kinds leave without effect so that nothing clicks.
  // Audio thread; allocates nothing.
  virtual void Rest() {}
  virtual void CreateInputs() = 0;
  virtual void CreateOutputs() = 0;
  virtual void DeclareParameters() = 0;
  virtual void SelectProcess() = 0;
  virtual void SetEnvironment(Environment* environment) = 0;

  const ModuleInfo& Info() const { return info_; }
  const Inputs& GetInputs() const { return inputs_; }
  const Outputs& GetOutputs() const { return outputs_; }
  Input* FindInput(std::string_view name) const { return inputs_.Find(name); }
  Output* FindOutput(std::string_view name) const { return outputs_.Find(name); }

  // An input that is not declared is ignored.
  void ConnectInput(std::string_view name, Port* source);

  Input* AddInput(const Port& prototype, const std::string& name);
  Output* AddOutputHierarchic(const Port& prototype, const std::string& name);
  Output* AddOutputConnectable(const Port& prototype, const std::string& name);
  Output* AddOutputBuffered(const OutputBuffered& prototype, const std::string& name);

 protected:
  void DumpPorts(std::ostream& stream, const std::string& prefix, bool inputs);

  ModuleInfo info_;
  Inputs inputs_;
  Outputs outputs_;
};

// A leaf: declares parameters, creates ports, binds them and runs one of its process routines.
class ModuleBasic : public Module {
 public:
  using ProcessRoutine = void (ModuleBasic::*)();

  explicit ModuleBasic(const ModuleInfo& info) : Module(info) {}
  ModuleBasic(const ModuleBasic& other) : Module(other) {}

  // The chosen routine as a plain function of the leaf, so a composite reaches it in one call.
  using ProcessEntry = void (*)(ModuleBasic*);

  void Initialise(Environment* environment) override;
  void Process() override {
    if (processRoutine_) (this->*processRoutine_)();
  }
  // What Process does, for a kind that does not override Process.
  void RunProcessEntry() { processEntry_(this); }
  // True when this object's Process is the one above, so RunProcessEntry may stand for it.
  bool ProcessIsRoutine() const;
  void Connect() override {}
  void ResolvePorts() override;
  void BindPorts() override = 0;
  void Dump(std::ostream& stream, const std::string& prefix) override;
  void SampleRateChanged() override {}
  void Notify() override {}
  // The common body: one input "In".
  void CreateInputs() override;
  void CreateOutputs() override;
  void DeclareParameters() override {}
  void SelectProcess() override { ChooseProcess(); }
  void SetEnvironment(Environment* environment) override;

  virtual void ProcessSse() {}
  virtual void ProcessOptimised() {}
  virtual void SpareHook() {}
  // Scalar, then SSE when 0x80 is set, then optimised when 0x40 is set (0x40 wins).
  virtual void ChooseProcess();
  virtual Output* AddInPlaceOutput(const Port& prototype);
  virtual Output* AddBufferedOutput(const OutputBuffered& prototype);
  virtual Environment* GetEnvironment() { return environment_; }
  // The common bodies: one "Out", buffered of blockSize samples, or in place over "In".
  virtual void CreateOutputsBuffered();
  virtual void CreateOutputsInPlace();
  virtual void ProcessScalar() {}
  virtual float SampleRate();

  // The current slice's length, never more than blockSize.
  std::uint32_t CurrentFrames() const {
    if (!environment_) return 0;
    const std::uint32_t frames = environment_->FramesPublished() ? environment_->PublishedFrames()
                                                                 : environment_->CurrentFrames();
    return frames < static_cast<std::uint32_t>(blockSize_) ? frames
                                                           : static_cast<std::uint32_t>(blockSize_);
  }
  std::int32_t BlockSize() const { return blockSize_; }
  ProcessRoutine GetProcessRoutine() const { return processRoutine_; }

 protected:
  // Takes processRoutine_ as it now stands into the entry RunProcessEntry calls.
  void TakeProcessEntry();

  Environment* environment_ = nullptr;
  // Does nothing: the entry of a leaf without a routine, so a slice calls every entry unasked.
  static void NoProcess(ModuleBasic*) {}

  ProcessRoutine processRoutine_ = nullptr;
  ProcessEntry processEntry_ = &NoProcess;
  std::int32_t blockSize_ = 0;
};

// False when any of the first `frames` frames of any of the module's outputs is not finite, for
// whoever holds a whole model once its slice is done (`frames`: the slice at the model's rate,
// which every output of a model holds): a burst anywhere in the slice is seen in that slice, not
// only one at its first frame.
bool OutputsFinite(const Module& module, std::uint32_t frames);

// `module` as a leaf when its Process is the leaf's own (it only runs the chosen routine), else
// null.
ModuleBasic* DirectLeaf(Module* module);

namespace ModuleStructuredDetails {
struct ModuleMapTraits {
  using Value = Module;
};

// Owning entries in insertion order, which is the processing order. Adding a name that is
// present deletes that entry first, so names stay unique and a replaced child moves to the end.
template <class Traits>
class ModuleMap {
 public:
  using Value = typename Traits::Value;
  struct Entry {
    std::string name;
    std::unique_ptr<Value> object;
  };
  // One child of a slice: `leaf` is set when the child is a leaf whose Process only runs its
  // routine, so the walk calls that routine without the virtual Process in between.
  struct Step {
    Value* object;
    ModuleBasic* leaf;
  };

  ModuleMap() = default;
  ModuleMap(const ModuleMap&) = delete;
  ModuleMap& operator=(const ModuleMap&) = delete;
  virtual ~ModuleMap() {
    // Children go in entry order.
    for (Entry& entry : entries_) entry.object.reset();
  }

  Value* Add(const std::string& name, std::unique_ptr<Value> object) {
    Remove(name);
    if constexpr (std::is_base_of_v<ParameterHandler, Value>) object->SetName(name);
    steps_.reserve(entries_.size() + 1);
    entries_.push_back(Entry{name, std::move(object)});
    Value* added = entries_.back().object.get();
    if constexpr (std::is_base_of_v<Module, Value>)
      steps_.push_back(Step{added, DirectLeaf(added)});
    else
      steps_.push_back(Step{added, nullptr});
    ++generation_;
    return added;
  }
  // A heap copy of a prototype (never initialised yet).
  template <class T>
  T* AddCopy(const std::string& name, const T& prototype) {
    return static_cast<T*>(Add(name, std::make_unique<T>(prototype)));
  }
  template <class T, class... Args>
  T* AddNew(const std::string& name, Args&&... args) {
    return static_cast<T*>(Add(name, std::make_unique<T>(std::forward<Args>(args)...)));
  }
  bool Remove(std::string_view name) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->name == name) {
        steps_.erase(steps_.begin() + (it - entries_.begin()));
        entries_.erase(it);
        ++generation_;
        return true;
      }
    }
    return false;
  }
  Value* Find(std::string_view name) const {
    for (const Entry& entry : entries_)
      if (entry.name == name) return entry.object.get();
    return nullptr;
  }
  std::size_t Count() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  // The objects alone, in entry order: what a slice walks, without the names in between.
  const std::vector<Step>& Steps() const { return steps_; }
  Value* Front() const { return entries_.empty() ? nullptr : entries_.front().object.get(); }
  Value* Back() const { return entries_.empty() ? nullptr : entries_.back().object.get(); }
  void Clear() {
    steps_.clear();
    for (Entry& entry : entries_) entry.object.reset();
    entries_.clear();
    ++generation_;
  }
  // Changes with every addition and removal, so a list made from the entries can tell it is old.
  std::uint64_t Generation() const { return generation_; }

 private:
  std::uint64_t generation_ = 0;
  std::vector<Entry> entries_;
  // entries_[k].object.get() for every k, kept with every change of the entries.
  std::vector<Step> steps_;
};
}  // namespace ModuleStructuredDetails

// The module pointers of a composite's entries, in entry order (the targets of a multi-link).
template <class Entries>
std::vector<ParameterHandler*> CollectEntryPointers(const Entries& entries) {
  std::vector<ParameterHandler*> pointers;
  for (const auto& entry : entries) pointers.push_back(entry.object.get());
  return pointers;
}

// A composite: builds its children, initialises them inside its own environment, then declares
// its parameters (by default links to every child parameter) and its ports.
class ModuleStructured : public Module, public EnvironmentLocal {
 public:
  using Children = ModuleStructuredDetails::ModuleMap<ModuleStructuredDetails::ModuleMapTraits>;

  explicit ModuleStructured(const ModuleInfo& info) : Module(info) {}
  // Composites are copied only while their child list is still empty, before Initialise.
  ModuleStructured(const ModuleStructured& other) : Module(other), EnvironmentLocal() {
    parent_ = other.parent_;
  }
  ~ModuleStructured() override { children_.Clear(); }

  void Initialise(Environment* environment) override;
  void Process() override;
  void Connect() override;
  void ResolvePorts() override;
  void BindPorts() override;
  void Dump(std::ostream& stream, const std::string& prefix) override;
  void SampleRateChanged() override;
  void Notify() override;
  void Reset() override;
  void Rest() override;
  // The common bodies: one input "In"; one output "Out" standing for the last child's "Out".
  void CreateInputs() override;
  void CreateOutputs() override;
  void DeclareParameters() override { LinkChildParameters(); }
  void SelectProcess() override {}
  void SetEnvironment(Environment* environment) override { parent_ = environment; }
  // Children ask once or more a slice; while they run, the answer taken when the slice began.
  std::uint32_t CurrentFrames() override {
    return processing_ ? sliceFrames_ : EnvironmentLocal::CurrentFrames();
  }

  virtual void BuildChildren() = 0;
  virtual void ConnectChildren() { ConnectChildrenInSeries(); }

  // In -> first child, each child -> the next, last child -> Out, ports paired by position in
  // name order on the receiving side.
  void ConnectChildrenInSeries();
  void ExposeChildInputs(std::string_view childName);
  // Links every parameter of one child under its own name and description.
  void LinkParameters(std::string_view childName);
  // Links every parameter of every child as parameterName_childName; existing names stay.
  void LinkChildParameters();

  const Children& GetChildren() const { return children_; }
  Module* FindChild(std::string_view name) const { return children_.Find(name); }

  // The first frame of each watched output: one load per output and slice (the first, as every
  // output holds at least one frame at whatever rate its module runs). A state that went
  // non-finite shows there on the next slice at the latest, as every recursion, delay and
  // feedback path carries it to its output; a burst elsewhere in the slice is seen in that slice
  // by whoever holds the whole model (OutputsFinite reads every frame of the model's outputs,
  // the models' own ends, where reading all of them costs a fraction of reading every leaf's).
  // Process ends with it; a bench times it alone.
  void CheckChildOutputs();

 protected:
  // Takes every output of every child into the list a slice checks: at Initialise and whenever
  // the children are connected again (after an edit of the list; a model switch keeps the
  // list's size, so nothing is allocated on the audio thread). Until then a changed list of
  // children goes unchecked rather than read through outputs that may be gone.
  void WatchChildOutputs();

  Children children_;
  std::vector<Output*> watched_;
  std::uint64_t watchedGeneration_ = 0;

 private:
  // Audio thread only: set around the children's Process, when the slice length cannot change.
  bool processing_ = false;
  std::uint32_t sliceFrames_ = 0;
};

}  // namespace AudioEngine
