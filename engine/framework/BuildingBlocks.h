#pragma once
// Shared composite bodies: the stereo meter, the post-effects meter element with its process
// states, the dual-mono pass-through, the filtered delay line, and the relinking an array does
// when one of its children changes model.

#include <cstdint>
#include <string>

#include "engine/framework/Module.h"
#include "engine/framework/ModuleSelector.h"
#include "engine/framework/ServiceModules.h"

namespace AudioEngine {

// "Process": "Normal" 0, "Bypass" 1, "Mute" 2, "MuteIn" 3, "Stop" 4; default "Normal".
Parameter ProcessParameter();

// Base of the power-amp nonlinear functions.
class NonLinearFunctionBase {
 public:
  virtual ~NonLinearFunctionBase() = default;
  virtual float operator()(float x) const = 0;
};

// Deletes each non-null object of a range of pointers and clears the pointers.
template <class Iterator>
void DeletePointerRange(Iterator first, Iterator last) {
  for (; first != last; ++first) {
    delete *first;
    *first = nullptr;
  }
}

// Meters the mono sum 0.5 x left + 0.5 x right; the meter's parameters appear under their own
// names.
class MeterStereoToMono : public ModuleStructured {
 public:
  MeterStereoToMono() : ModuleStructured(ModuleInfo("MeterStereoToMono", "", 0)) {}
  MeterStereoToMono(const MeterStereoToMono& other) : ModuleStructured(other) {}

  void CreateInputs() override;
  void CreateOutputs() override {}
  void DeclareParameters() override { LinkParameters("Meter"); }
  void SelectProcess() override;
  void BuildChildren() override;
  void ConnectChildren() override;
};

// The process state of an array or an array element, chosen when "Process" changes so that a
// slice costs one switch: "Normal" runs the children; "Bypass" resets them once and copies each
// input to its output ("Out" from "In", "OutL" from "InL"); "Mute" writes silence to the
// outputs; "MuteIn" silences the buffers the inputs read from, then runs the children; "Stop"
// does nothing, so the outputs keep the previous slice.
class ProcessState {
 public:
  enum Routine { kNormal, kBypass, kMute, kMuteIn, kStop };

  // Switches when the value's integer part names a state and answers true; a value that names
  // no state (7, 5, -1) keeps the routine and answers false, and the caller must then keep the
  // stored value too, so a later SelectProcess never falls into a state nobody asked for.
  bool Select(ModuleStructured& module, const ParameterBase* process, float value);
  void Run(ModuleStructured& module) const;
  Routine Current() const { return routine_; }

  // The same for any module: `reset` runs when Bypass is entered from another routine, `normal`
  // is the module's own processing of a slice of `frames` frames.
  template <class Reset>
  bool Select(const ParameterBase* process, float value, Reset&& reset) {
    const Routine before = routine_;
    if (!Choose(process, value)) return false;
    if (routine_ == kBypass && before != kBypass) reset();
    return true;
  }
  template <class Normal>
  void Run(Module& module, std::uint32_t frames, Normal&& normal) const {
    if (routine_ == kNormal) {
      normal();
    } else if (routine_ == kMuteIn) {
      SilenceInputs(module, frames);
      normal();
    } else {
      RunOther(module, frames);
    }
  }

 private:
  bool Choose(const ParameterBase* process, float value);
  // Bypass, Mute and Stop.
  void RunOther(Module& module, std::uint32_t frames) const;
  static void SilenceInputs(Module& module, std::uint32_t frames);

  Routine routine_ = kNormal;
};

// A meter in an array slot, with the slot's process state.
class MeterStereoToMonoElement : public MeterStereoToMono {
 public:
  MeterStereoToMonoElement() = default;
  MeterStereoToMonoElement(const MeterStereoToMonoElement& other) : MeterStereoToMono(other) {}

  void SetParameter(std::string_view name, float value) override;
  void Process() override { state_.Run(*this); }
  void DeclareParameters() override;
  void SelectProcess() override;

  ProcessState::Routine GetRoutine() const { return state_.Current(); }

 private:
  ProcessState state_;
};

// Two channels of one mono module ("L" and "R"); a parameter set on it reaches both channels.
template <class Channel>
class DualMono : public ModuleStructured {
 public:
  DualMono() : ModuleStructured(ModuleInfo("ModuleDualMono", "", 0)) {}
  DualMono(const DualMono& other) : ModuleStructured(other) {}

  void CreateInputs() override {
    AddInput(Port("InL", ""), "InL");
    AddInput(Port("InR", ""), "InR");
  }
  void CreateOutputs() override {
    Module* left = FindChild("L");
    Module* right = FindChild("R");
    AddOutputHierarchic(OutputHierarchic(left ? left->FindOutput("Out") : nullptr, "OutL", ""),
                        "OutL");
    AddOutputHierarchic(OutputHierarchic(right ? right->FindOutput("Out") : nullptr, "OutR", ""),
                        "OutR");
  }
  void DeclareParameters() override {
    Module* left = FindChild("L");
    if (!left) return;
    const std::vector<ParameterHandler*> targets = CollectEntryPointers(children_);
    for (const auto& [name, parameter] : left->GetParameters())
      AddMultiLink(ParameterMultiLink(name, targets));
  }
  void BuildChildren() override {
    children_.AddCopy("L", Channel());
    children_.AddCopy("R", Channel());
  }
  void ConnectChildren() override {
    if (Module* left = FindChild("L")) left->ConnectInput("In", FindInput("InL"));
    if (Module* right = FindChild("R")) right->ConnectInput("In", FindInput("InR"));
  }
};

using EmptyDualMono = DualMono<Empty>;

// The dry-input rule of the slot arrays, for one child after the first: in name order, an input
// whose name contains "InDry" reads the array's input of that name, every other one the next
// not yet used output of `previous`, in the name order of its outputs.
void ConnectAfter(ModuleStructured& array, Module& previous, Module& child);

// The array side of a model switch: every link but "Process" goes, the children's current
// parameters are linked again, and the news travels up.
void RelinkArrayParameters(ModuleStructured& array, Environment* parent);

// The links of a slot array to its slots' parameters, as parameter name "_" slot name. A slot
// that is a non-uniform selector gets one table of links per model, made at set-up, so that its
// switch on the audio thread only moves existing links in and out of the array's table: nothing
// is allocated or freed. The holder's own parameters ("Process") are left alone.
class ArrayParameterLinks {
 public:
  void Declare(ModuleStructured& array, ParameterHandler::Parameters& live);
  // After a slot's switch. False when no slot had switched, and the caller must relink in full.
  bool Follow(ParameterHandler::Parameters& live) { return switched_.Follow(live); }
  // The full relink, off the audio thread's usual path: every link goes and is made again.
  void Rebuild(ModuleStructured& array, ParameterHandler::Parameters& live);

 private:
  SwitchedParameterLinks switched_;
};

namespace VL2::Application {

// The post-effects array over its slot kind: slots "0" to "3" in series, a meter element per
// slot on that slot's stereo output, and a stereo pass-through "Dummy" whose outputs are the
// array's. "Process" chooses the array's process state; a slot that switches model makes the
// array relink its parameters.
template <class Slot>
class PostFxArrayOf : public ModuleStructured, public SlotArrayLinks {
 public:
  static constexpr int kSlots = 4;

  PostFxArrayOf() : ModuleStructured(ModuleInfo("ModuleArray", "", 0)) {}
  PostFxArrayOf(const PostFxArrayOf& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    for (int i = 0; i < kSlots; ++i) children_.AddCopy(std::to_string(i), Slot());
    for (int i = 0; i < kSlots; ++i)
      children_.AddCopy("Meter" + std::to_string(i), MeterStereoToMonoElement());
    children_.AddCopy("Dummy", EmptyDualMono());
  }
  void CreateInputs() override {
    Module* first = children_.Front();
    if (!first) return;
    for (const auto& [name, input] : first->GetInputs()) AddInput(Port(name, ""), name);
  }
  void CreateOutputs() override {
    Module* last = children_.Back();
    if (!last) return;
    for (const auto& [name, output] : last->GetOutputs())
      AddOutputHierarchic(OutputHierarchic(output.get(), name, ""), name);
  }
  void DeclareParameters() override {
    links_.Declare(*this, parameters_);
    AddParameter(ProcessParameter(), "Process");
  }
  void ConnectChildren() override {
    // The slots: array inputs feed the first by name; each later slot (and the meters and
    // "Dummy", re-tapped below) follows the dry-input rule.
    Module* previous = nullptr;
    for (const auto& entry : children_) {
      Module* child = entry.object.get();
      if (!previous) {
        for (const auto& [name, input] : child->GetInputs())
          if (Input* own = FindInput(name)) input->Connect(own);
      } else {
        ConnectAfter(*this, *previous, *child);
      }
      previous = child;
    }
    for (int i = 0; i < kSlots; ++i) {
      Module* slot = FindChild(std::to_string(i));
      Module* meter = FindChild("Meter" + std::to_string(i));
      if (!slot || !meter) continue;
      meter->ConnectInput("InL", slot->FindOutput("OutL"));
      meter->ConnectInput("InR", slot->FindOutput("OutR"));
    }
    Module* last = FindChild(std::to_string(kSlots - 1));
    if (Module* dummy = FindChild("Dummy"); dummy && last) {
      dummy->ConnectInput("InL", last->FindOutput("OutL"));
      dummy->ConnectInput("InR", last->FindOutput("OutR"));
    }
  }
  void SetParameter(std::string_view name, float value) override {
    if (name == "Process" && !state_.Select(*this, FindParameter("Process"), value)) return;
    ParameterHandler::SetParameter(name, value);
  }
  void SelectProcess() override {
    if (ParameterBase* process = FindParameter("Process"))
      SetParameter("Process", process->GetValue());
  }
  void Process() override { state_.Run(*this); }
  // A slot's switch only moves links made at set-up; anything else relinks in full. Either way
  // the parent hears of it (a root follows the same switch in its own switched tables).
  void ParametersChanged() override {
    if (!links_.Follow(parameters_)) links_.Rebuild(*this, parameters_);
    if (parent_) parent_->ParametersChanged();
  }

  ProcessState::Routine GetRoutine() const { return state_.Current(); }

 private:
  ProcessState state_;
  ArrayParameterLinks links_;
};

}  // namespace VL2::Application

struct DelayLineFilteredTraits {};

// A variable delay line whose output passes a second-order low-pass, so each repeat of a
// feedback delay loses some treble.
template <class Traits>
class DelayLineFiltered : public ModuleStructured {
 public:
  using Delay = DelayLineVariable<DelayLineVariableTraits>;
  using Filter = FilterLP2<FilterLP2Traits<float>>;

  explicit DelayLineFiltered(float maxDelay = 1000.0f)
      : ModuleStructured(ModuleInfo("DelayLineFiltered", "", 0)), maxDelay_(maxDelay) {}
  DelayLineFiltered(const DelayLineFiltered& other)
      : ModuleStructured(other), maxDelay_(other.maxDelay_) {}

  void BuildChildren() override {
    children_.AddCopy("Delay", Delay(maxDelay_));
    children_.AddCopy("Filter", Filter());
  }
  void CreateInputs() override {
    AddInput(Port("In", ""), "In");
    AddInput(Port("InDelay", ""), "InDelay");
  }
  void CreateOutputs() override {
    Module* filter = FindChild("Filter");
    AddOutputHierarchic(OutputHierarchic(filter ? filter->FindOutput("Out") : nullptr, "Out", ""),
                        "Out");
  }
  void DeclareParameters() override {
    LinkParameters("Delay");
    LinkParameters("Filter");
  }
  void ConnectChildren() override {
    Module* delay = FindChild("Delay");
    Module* filter = FindChild("Filter");
    if (!delay || !filter) return;
    delay->ConnectInput("In", FindInput("In"));
    delay->ConnectInput("InDelay", FindInput("InDelay"));
    filter->ConnectInput("In", delay->FindOutput("Out"));
  }
  float MaxDelay() const { return maxDelay_; }

 protected:
  float maxDelay_;
};

// The same, run sample by sample by a feedback loop that owns it.
template <class Traits>
class DelayLineFilteredOneSample : public DelayLineFiltered<Traits> {
 public:
  using Base = DelayLineFiltered<Traits>;
  explicit DelayLineFilteredOneSample(float maxDelay = 1000.0f) : Base(maxDelay) {}
  explicit DelayLineFilteredOneSample(const Base& prototype) : Base(prototype) {}
  DelayLineFilteredOneSample(const DelayLineFilteredOneSample& other) : Base(other) {}

  void SelectProcess() override {
    delay_ = dynamic_cast<typename Base::Delay*>(this->FindChild("Delay"));
    filter_ = dynamic_cast<typename Base::Filter*>(this->FindChild("Filter"));
  }
  // One sample through the delay line and the filter.
  float ProcessSample(float input, float delaySamples) {
    return filter_->ProcessSample(delay_->ProcessSample(input, delaySamples));
  }
  typename Base::Delay* DelayChild() const { return delay_; }
  typename Base::Filter* FilterChild() const { return filter_; }

 private:
  typename Base::Delay* delay_ = nullptr;
  typename Base::Filter* filter_ = nullptr;
};

}  // namespace AudioEngine
