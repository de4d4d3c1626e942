#include "engine/framework/BuildingBlocks.h"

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
  MeterStereoToMono::SelectProcess();
  if (ParameterBase* process = FindParameter("Process"))
    SetParameter("Process", process->GetValue());
}

void MeterStereoToMonoElement::SetParameter(std::string_view name, float value) {
  if (name == "Process" && !state_.Select(*this, FindParameter("Process"), value)) return;
  ParameterHandler::SetParameter(name, value);
}

bool ProcessState::Select(ModuleStructured& module, const ParameterBase* process, float value) {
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
    for (const auto& entry : module.GetChildren()) entry.object->Reset();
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
  const std::uint32_t n = module.CurrentFrames();
  switch (routine_) {
    case kStop:
      return;
    case kMute:
      for (const auto& [name, output] : module.GetOutputs())
        if (float* data = output->GetData(); data && n) std::memset(data, 0, n * sizeof(float));
      return;
    case kBypass:
      for (const auto& [name, output] : module.GetOutputs()) {
        const std::string inputName = "In" + (name.size() > 3 ? name.substr(3) : std::string());
        Input* input = module.FindInput(inputName);
        float* to = output->GetData();
        const float* from = input ? input->GetData() : nullptr;
        if (to && from && n && to != from) std::memmove(to, from, n * sizeof(float));
      }
      return;
    case kMuteIn:
      for (const auto& [name, input] : module.GetInputs())
        if (float* data = input->GetData(); data && n) std::memset(data, 0, n * sizeof(float));
      [[fallthrough]];
    case kNormal:
      for (const auto& entry : module.GetChildren()) entry.object->Process();
      return;
  }
}

void RelinkArrayParameters(ModuleStructured& array, Environment* parent) {
  // "Process" and its value survive; every link to an old model goes.
  array.RemoveParametersExcept("Process");
  array.LinkChildParameters();
  if (parent) parent->ParametersChanged();
}

}  // namespace AudioEngine
