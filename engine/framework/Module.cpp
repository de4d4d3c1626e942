/*
 * Runs the module tree: leaves choose and run a DSP routine, while composites build, wire and
 * process an ordered list of children. Initialise goes down the tree with each composite passing
 * itself to its children as their environment, and parameters and ports are then made on the way
 * back up, because a composite derives its own from its children's. In a slice, a composite fixes
 * the frame count, publishes it for its leaves, runs the children in order and then looks at the
 * first sample of their outputs. The lists behind that walk hold raw pointers, so a change of
 * children must be followed by Connect before the outputs are checked again.
 */
#include "engine/framework/Module.h"

#include <algorithm>
#include <bit>
#include <ios>

namespace AudioEngine {

// With flags 0x01, answer 1 gives 1 (buffered) because the strict bit is missing, and answers 2
// and 3 give 0; with 0x05, all three give 0. Any other answer means buffered, including the 0 used
// when there is no environment.
std::int32_t BufferedOutputs(std::int32_t policyAnswer, std::int32_t kindFlags) {
  switch (policyAnswer) {
    case 1:
      return ((kindFlags & kKindInPlace) && (kindFlags & kKindInPlaceStrict)) ? 0 : 1;
    case 2:
    case 3:
      return (kindFlags & kKindInPlace) ? 0 : 1;
    default:
      return 1;
  }
}

// ---- Module ----

void Module::ResetParameters() {
  // Collect first: a kind's SetParameter may not add or remove parameters, but the map must not
  // be walked while something else could change it.
  std::vector<std::pair<std::string, float>> defaults;
  defaults.reserve(GetParameters().Count());
  for (const auto& [name, parameter] : GetParameters())
    if (parameter) defaults.emplace_back(name, parameter->GetDefault());
  for (const auto& [name, value] : defaults) SetParameter(name, value);
}

void Module::ConnectInput(std::string_view name, Port* source) {
  if (Input* input = inputs_.Find(name)) input->Connect(source);
}

Input* Module::AddInput(const Port& prototype, const std::string& name) {
  return inputs_.Insert(name, std::make_unique<Input>(prototype));
}

Output* Module::AddOutputHierarchic(const Port& prototype, const std::string& name) {
  return outputs_.Insert(name, std::make_unique<OutputHierarchic>(prototype));
}

Output* Module::AddOutputConnectable(const Port& prototype, const std::string& name) {
  return outputs_.Insert(name, std::make_unique<OutputConnectable>(prototype));
}

Output* Module::AddOutputBuffered(const OutputBuffered& prototype, const std::string& name) {
  return outputs_.Insert(name, std::make_unique<OutputBuffered>(prototype));
}

void Module::DumpPorts(std::ostream& stream, const std::string& prefix, bool inputs) {
  auto line = [&](const std::string& name, Port* port) {
    // Hex is sticky on the caller's stream, hence the return to decimal. A port that is null or
    // has no data prints as 0x0.
    stream << prefix << "_" << name << ",0x" << std::hex
           << reinterpret_cast<std::uintptr_t>(port ? port->GetData() : nullptr) << std::dec
           << "\n";
  };
  if (inputs) {
    for (const auto& [name, port] : inputs_) line(name, port.get());
  } else {
    for (const auto& [name, port] : outputs_) line(name, port.get());
  }
  stream.flush();
}

// ---- ModuleBasic ----

void ModuleBasic::Initialise(Environment* environment) {
  // The environment comes first because it sets blockSize_, which sizes the buffered outputs.
  // Inputs precede outputs because an in-place output is built over the input "In".
  SetEnvironment(environment);
  DeclareParameters();
  CreateInputs();
  CreateOutputs();
  SelectProcess();
  // Taken again because a kind may override SelectProcess or ChooseProcess and set processRoutine_
  // without refreshing the entry.
  TakeProcessEntry();
}

// GCC turns a bound pointer to a member function into the address of the function it resolves
// to; elsewhere the entry goes through the member pointer, as Process does.
#if defined(__GNUC__) && !defined(__clang__)
#define LM_BOUND_MEMBER_ADDRESSES 1
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
#endif

void ModuleBasic::TakeProcessEntry() {
  if (!processRoutine_) {
    processEntry_ = &NoProcess;
    return;
  }
#ifdef LM_BOUND_MEMBER_ADDRESSES
  // The cast resolves the virtual routine for this object's type now, so the entry is a snapshot:
  // any later change of processRoutine_ needs another call here.
  processEntry_ = (ProcessEntry)(this->*processRoutine_);
#else
  // This entry reads processRoutine_ at each call, so the virtual lookup happens then.
  processEntry_ = [](ModuleBasic* leaf) { (leaf->*(leaf->processRoutine_))(); };
#endif
}

namespace {
// A kind that keeps the leaf's own Process, to learn that Process's address from.
class PlainLeaf final : public ModuleBasic {
 public:
  PlainLeaf() : ModuleBasic(ModuleInfo("PlainLeaf", "", 0)) {}
  void BindPorts() override {}
};
}  // namespace

// Resolves Process through the virtual table for this object and for a plain leaf, and compares
// the two addresses; an override gives a different one. Where addresses cannot be taken this way
// the answer is false, so DirectLeaf returns null and composites use the virtual Process.
bool ModuleBasic::ProcessIsRoutine() const {
#ifdef LM_BOUND_MEMBER_ADDRESSES
  static PlainLeaf plain;
  auto* self = const_cast<ModuleBasic*>(this);
  return (void*)(self->*(&Module::Process)) == (void*)(plain.*(&Module::Process));
#else
  return false;
#endif
}

#ifdef LM_BOUND_MEMBER_ADDRESSES
#pragma GCC diagnostic pop
#endif

ModuleBasic* DirectLeaf(Module* module) {
  auto* leaf = dynamic_cast<ModuleBasic*>(module);
  return leaf && leaf->ProcessIsRoutine() ? leaf : nullptr;
}

void ModuleBasic::SetEnvironment(Environment* environment) {
  environment_ = environment;
  Environment* own = GetEnvironment();
  // Asked through the virtual GetEnvironment, so a kind can answer with another environment.
  // Without one the size is 0, which also holds CurrentFrames at 0.
  blockSize_ = own ? static_cast<std::int32_t>(own->MaxSliceSize()) : 0;
}

void ModuleBasic::ResolvePorts() {
  for (const auto& [name, input] : inputs_) input->Resolve();
  for (const auto& [name, output] : outputs_) output->Resolve();
}

void ModuleBasic::Dump(std::ostream& stream, const std::string& prefix) {
  DumpPorts(stream, prefix, true);
  DumpPorts(stream, prefix, false);
}

void ModuleBasic::CreateInputs() { AddInput(Port("In", ""), "In"); }

void ModuleBasic::CreateOutputs() {
  Environment* environment = GetEnvironment();
  const std::int32_t answer = environment ? environment->OutputPolicy(this) : 0;
  if (BufferedOutputs(answer, info_.flags) == 1)
    CreateOutputsBuffered();
  else
    CreateOutputsInPlace();
}

void ModuleBasic::CreateOutputsBuffered() {
  AddBufferedOutput(OutputBuffered(static_cast<std::uint32_t>(blockSize_), "Out", ""));
}

void ModuleBasic::CreateOutputsInPlace() {
  OutputInPlace prototype(FindInput("In"), "Out", "");
  AddInPlaceOutput(prototype);
}

void ModuleBasic::ChooseProcess() {
  processRoutine_ = &ModuleBasic::ProcessScalar;
  if (info_.flags & kKindSse) processRoutine_ = &ModuleBasic::ProcessSse;
  if (info_.flags & kKindOptimised) processRoutine_ = &ModuleBasic::ProcessOptimised;
  // Keeps the entry in step when the routine is chosen again outside Initialise.
  TakeProcessEntry();
}

Output* ModuleBasic::AddInPlaceOutput(const Port& prototype) {
  return outputs_.Insert(prototype.GetName(), std::make_unique<OutputInPlace>(prototype));
}

Output* ModuleBasic::AddBufferedOutput(const OutputBuffered& prototype) {
  return AddOutputBuffered(prototype, prototype.GetName());
}

float ModuleBasic::SampleRate() {
  Environment* environment = GetEnvironment();
  return environment ? environment->SampleRate() : 0.0f;
}

// ---- ModuleStructured ----

void ModuleStructured::Initialise(Environment* environment) {
  // The parent must be set before the children initialise, since their questions about block size
  // and rate pass through this object. Parameters and ports follow the children because the
  // default bodies link the children's parameters and stand on the last child's "Out".
  SetEnvironment(environment);
  BuildChildren();
  for (const auto& entry : children_) entry.object->Initialise(this);
  DeclareParameters();
  CreateInputs();
  CreateOutputs();
  SelectProcess();
  WatchChildOutputs();
}

bool OutputsFinite(const Module& module, std::uint32_t frames) {
  std::uint32_t carried = 0;
  for (const auto& [name, output] : module.GetOutputs())
    if (const float* data = output->GetData()) carried |= NonFiniteCarries(data, frames);
  // Infinity and NaN have exponent bits 0x7f800000, and adding 0x00800000 gives 0x80000000. The
  // largest finite exponent, 0x7f000000, reaches just 0x7f800000, so the sign bit stays clear.
  // Outputs without data are passed over and count as finite.
  return (carried & 0x80000000u) == 0;
}

void ModuleStructured::WatchChildOutputs() {
  watched_.clear();
  for (const auto& entry : children_)
    for (const auto& [name, output] : entry.object->GetOutputs()) watched_.push_back(output.get());
  watchedGeneration_ = children_.Generation();
}

void ModuleStructured::CheckChildOutputs() {
  if (watchedGeneration_ != children_.Generation()) return;
  std::uint32_t carried = 0;
  for (Output* output : watched_)
    if (const float* data = output->GetData()) carried |= NonFiniteCarries(data, 1);
  // The qualified call goes straight to the parent, past any override in a derived kind; without a
  // parent the report is dropped.
  if (carried & 0x80000000u) EnvironmentLocal::StateNotFinite();
}

void ModuleStructured::Process() {
  // Must be read before processing_ is set, as CurrentFrames then returns this stored value. If
  // the parent says 64 and a kind doubles it, sliceFrames_ is 64 and 128 is published, which a
  // leaf still limits to its own block size.
  sliceFrames_ = EnvironmentLocal::CurrentFrames();
  processing_ = true;
  // Asked through the virtual call, so a kind that scales the slice publishes its own answer.
  publishedFrames_ = CurrentFrames();
  framesPublished_ = true;
  for (const auto& step : children_.Steps()) {
    if (step.leaf)
      step.leaf->RunProcessEntry();
    else
      step.object->Process();
  }
  // An empty slice produces no new samples, so there is nothing to judge.
  if (publishedFrames_ != 0) CheckChildOutputs();
  // Outside a slice the length may change, so leaves go back to asking the environment.
  framesPublished_ = false;
  processing_ = false;
}

void ModuleStructured::Connect() {
  ConnectChildren();
  for (const auto& entry : children_) entry.object->Connect();
  // The list is taken last, so it covers outputs as they stand after wiring.
  WatchChildOutputs();
}

// Follows the signal: the children's ports depend on this module's inputs, and its outputs depend
// on the last child's.
void ModuleStructured::ResolvePorts() {
  for (const auto& [name, input] : inputs_) input->Resolve();
  for (const auto& entry : children_) entry.object->ResolvePorts();
  for (const auto& [name, output] : outputs_) output->Resolve();
}

void ModuleStructured::BindPorts() {
  for (const auto& entry : children_) entry.object->BindPorts();
}

// The prefix grows by the child's name at each level: prefix "amp" and child "pre" give lines
// starting "amp_pre_".
void ModuleStructured::Dump(std::ostream& stream, const std::string& prefix) {
  DumpPorts(stream, prefix, true);
  for (const auto& entry : children_) entry.object->Dump(stream, prefix + "_" + entry.name);
  DumpPorts(stream, prefix, false);
}

void ModuleStructured::SampleRateChanged() {
  for (const auto& entry : children_) entry.object->SampleRateChanged();
}

void ModuleStructured::Notify() {
  for (const auto& entry : children_) entry.object->Notify();
}

void ModuleStructured::Reset() {
  for (const auto& entry : children_) entry.object->Reset();
}

void ModuleStructured::Rest() {
  for (const auto& entry : children_) entry.object->Rest();
}

void ModuleStructured::CreateInputs() { AddInput(Port("In", ""), "In"); }

void ModuleStructured::CreateOutputs() {
  Module* last = children_.Back();
  // With no children the output is still declared, but stands on a null source.
  OutputHierarchic prototype(last ? last->FindOutput("Out") : nullptr, "Out", "");
  AddOutputHierarchic(prototype, "Out");
}

void ModuleStructured::ConnectChildrenInSeries() {
  Module* previous = nullptr;
  for (const auto& entry : children_) {
    Module* child = entry.object.get();
    std::size_t k = 0;
    // Pairing goes by position, not by name: if the previous child has one output and this one has
    // two inputs, the first input gets it and the second is skipped, keeping whatever connection
    // it had. The first child draws on the composite's own inputs instead.
    for (const auto& [name, input] : child->GetInputs()) {
      Port* source = previous ? static_cast<Port*>(previous->GetOutputs().At(k))
                              : static_cast<Port*>(inputs_.At(k));
      // A giving side with fewer ports leaves the rest unconnected.
      if (source) input->Connect(source);
      ++k;
    }
    previous = child;
  }
  // Without children the outputs stay as they were; the inputs are not passed through to them.
  if (!previous) return;
  std::size_t k = 0;
  for (const auto& [name, output] : outputs_) {
    if (Output* source = previous->GetOutputs().At(k)) output->Connect(source);
    ++k;
  }
}

// Declares matching inputs but connects nothing. The child must already be initialised, since its
// ports are made there; an unknown name adds nothing.
void ModuleStructured::ExposeChildInputs(std::string_view childName) {
  Module* child = children_.Find(childName);
  if (!child) return;
  for (const auto& [name, input] : child->GetInputs())
    AddInput(Port(input->GetName(), input->GetDescription()), name);
}

void ModuleStructured::LinkParameters(std::string_view childName) {
  Module* child = children_.Find(childName);
  if (!child) return;
  for (const auto& [name, parameter] : child->GetParameters())
    AddLinked(ParameterLinked(child, name, parameter->GetName(), parameter->GetDescription()),
              parameter->GetName());
}

// A composite child has already linked its own children's parameters by now, so those links are
// linked again here and deep parameters rise level by level to the root.
void ModuleStructured::LinkChildParameters() {
  for (const auto& entry : children_) {
    Module* child = entry.object.get();
    for (const auto& [name, parameter] : child->GetParameters()) {
      const std::string linkedName = MakeLinkedName(entry.name, name);
      if (FindParameter(linkedName)) continue;  // a second call adds nothing
      AddLinked(ParameterLinked(child, name, linkedName, ""), linkedName);
    }
  }
}

}  // namespace AudioEngine
