/*
 * Process switching and parameter linking for composite modules: a change of "Process" becomes a
 * stored routine, and a slice then runs the children, silences, copies or does nothing according
 * to it. A value passes Choose first and reaches the stored parameter only when a state matches,
 * which keeps routine and parameter in step. ConnectAfter wires one child of an array behind
 * another, while the link functions at the end expose the children's parameters on the array.
 */
#include "engine/framework/BuildingBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace AudioEngine {

Parameter ProcessParameter() {
  ParameterBase::States states;
  for (const char* name : {"Normal", "Bypass", "Mute", "MuteIn", "Stop"}) states.Add(name);
  return Parameter("Process", "", states, "Normal", 0);
}

void MeterStereoToMono::CreateInputs() {
  AddInput(Port("InL", ""), "InL");
  AddInput(Port("InR", ""), "InR");
}

void MeterStereoToMono::SelectProcess() {
  if (Module* adder = FindChild("Adder")) {
    adder->SetParameter("A1", 0.5f);
    adder->SetParameter("A2", 0.5f);
  }
}

void MeterStereoToMono::BuildChildren() {
  children_.AddCopy("Adder", Mixer2());
  children_.AddCopy("Meter", VL2::LedMeter());
}

void MeterStereoToMono::ConnectChildren() {
  Module* adder = FindChild("Adder");
  Module* meter = FindChild("Meter");
  if (!adder || !meter) return;
  adder->ConnectInput("In1", FindInput("InL"));
  adder->ConnectInput("In2", FindInput("InR"));
  meter->ConnectInput("In", adder->FindOutput("Out"));
}

void MeterStereoToMonoElement::DeclareParameters() {
  LinkParameters("Meter");
  AddParameter(ProcessParameter(), "Process");
}

void MeterStereoToMonoElement::SelectProcess() {
  // A copied element starts with the Normal routine, because its copy constructor hands on only
  // the base; sending the stored "Process" value through SetParameter again brings the routine
  // back in line.
  MeterStereoToMono::SelectProcess();
  if (ParameterBase* process = FindParameter("Process"))
    SetParameter("Process", process->GetValue());
}

void MeterStereoToMonoElement::SetParameter(std::string_view name, float value) {
  if (name == "Process" && !state_.Select(*this, FindParameter("Process"), value)) return;
  ParameterHandler::SetParameter(name, value);
}

bool ProcessState::Select(ModuleStructured& module, const ParameterBase* process, float value) {
  return Select(process, value, [&module] {
    for (const auto& entry : module.GetChildren()) entry.object->Reset();
  });
}

bool ProcessState::Choose(const ParameterBase* process, float value) {
  // The negated comparison refuses NaN along with infinities and huge magnitudes, for which the
  // cast to a 32-bit integer would be undefined. The cast drops the fraction toward zero: 1.9
  // selects the state stored as 1, and -0.5 the one stored as 0.
  if (!process || !(std::fabs(value) < 2147483648.0f)) return false;
  const float s = static_cast<float>(static_cast<std::int32_t>(value));
  const ParameterBase::States& states = process->GetStates();
  auto is = [&](const char* state) {
    const float* v = states.Find(state);
    return v && *v == s;
  };
  if (is("Normal")) {
    routine_ = kNormal;
  } else if (is("Bypass")) {
    routine_ = kBypass;
  } else if (is("Stop")) {
    routine_ = kStop;
  } else if (is("Mute")) {
    routine_ = kMute;
  } else if (is("MuteIn")) {
    routine_ = kMuteIn;
  } else {
    return false;
  }
  return true;
}

void ProcessState::Run(ModuleStructured& module) const {
  Run(module, module.CurrentFrames(), [&module] {
    for (const auto& entry : module.GetChildren()) entry.object->Process();
  });
}

void ProcessState::SilenceInputs(Module& module, std::uint32_t frames) {
  const float* silence = AudioContainers::Silence::Data();
  // The zeros go into the buffer the input reads from, so another reader of that buffer later in
  // the slice gets silence too.
  for (const auto& [name, input] : module.GetInputs()) {
    // The shared silence is already silent, and it is read-only.
    float* data = input->GetData();
    if (data && data != silence && frames) std::memset(data, 0, frames * sizeof(float));
  }
}

void ProcessState::RunOther(Module& module, std::uint32_t frames) const {
  if (routine_ == kMute) {
    for (const auto& [name, output] : module.GetOutputs())
      if (float* data = output->GetData(); data && frames)
        std::memset(data, 0, frames * sizeof(float));
  } else if (routine_ == kBypass) {
    // "Out" reads "In", "OutL" reads "InL": an output with no such input is left alone.
    for (const auto& [name, output] : module.GetOutputs()) {
      if (name.size() < 3 || name.compare(0, 3, "Out") != 0) continue;
      char inputName[64] = "In";
      // At most 61 characters follow "In", which keeps the 64-byte buffer terminated. "OutL"
      // leaves rest at 1 and looks up "InL"; "Out" leaves 0 and looks up "In".
      const std::size_t rest = std::min<std::size_t>(name.size() - 3, sizeof(inputName) - 3);
      std::memcpy(inputName + 2, name.data() + 3, rest);
      Input* input = module.FindInput(std::string_view(inputName, rest + 2));
      float* to = output->GetData();
      const float* from = input ? input->GetData() : nullptr;
      if (to && from && frames && to != from) std::memmove(to, from, frames * sizeof(float));
    }
  }
}

void ConnectAfter(ModuleStructured& array, Module& previous, Module& child) {
  // Only inputs without "InDry" advance this index: with "InDryL", "InL" and "InR", the last two
  // take outputs 0 and 1. A dry input that the array lacks is left as it was and uses up no
  // output.
  std::size_t next = 0;
  for (const auto& [name, input] : child.GetInputs()) {
    if (name.find("InDry") != std::string::npos) {
      if (Input* dry = array.FindInput(name)) input->Connect(dry);
    } else if (Output* source = previous.GetOutputs().At(next++)) {
      input->Connect(source);
    }
  }
}

void ArrayParameterLinks::Declare(ModuleStructured& array, ParameterHandler::Parameters& live) {
  for (const auto& entry : array.GetChildren()) {
    Module* child = entry.object.get();
    auto* selector = dynamic_cast<ModuleSelectorBase*>(child);
    if (selector && selector->ParametersFollowModel()) {
      switched_.Add(*selector, entry.name, live);
      continue;
    }
    for (const auto& [name, parameter] : child->GetParameters()) {
      const std::string linkedName = MakeLinkedName(entry.name, name);
      if (!live.Find(linkedName))
        live.Insert(linkedName, std::make_unique<ParameterLinked>(
                                    ParameterLinked(child, name, linkedName, "")));
    }
  }
}

void ArrayParameterLinks::Rebuild(ModuleStructured& array, ParameterHandler::Parameters& live) {
  array.RemoveParametersExcept("Process");
  // The old links have to be gone before Declare runs, because it skips names already in the live
  // table and would keep a link to an old model.
  switched_.Clear();
  Declare(array, live);
}

void RelinkArrayParameters(ModuleStructured& array, Environment* parent) {
  // "Process" and its value survive; every link to an old model goes.
  array.RemoveParametersExcept("Process");
  array.LinkChildParameters();
  // The parent is told last, once the new links exist, so that it finds them when it reacts.
  if (parent) parent->ParametersChanged();
}

}  // namespace AudioEngine
