/*
 * Mixes a spring reverb into the dry signal. The inner module owns the simulation and runs it on
 * each slice; the outer stage wires it to a two-input mixer and turns one knob into both the wet
 * gain and the core's mute. The simulation exists only after the core's SelectProcess, so
 * parameters set earlier are stored by the base class and replayed there.
 */
#include "engine/models/amp/ReverbSpring.h"

#include <algorithm>

#include "engine/framework/ServiceModules.h"

namespace AudioEngine::VL2 {

namespace ReverbSpringDetails {

void ReverbSpring::DeclareParameters() {
  AddParameter(Parameter("Time", "", 0.0f, 2.6f, 2.6f), "Time");
  ParameterBase::States states;
  states.Add("On");
  states.Add("Off");
  AddParameter(Parameter("Mute", "", states, "Off"), "Mute");
}

// Gives -1 when the parameter or the state is missing; states count up from 0, so no valid value
// matches it.
float ReverbSpring::StateValue(std::string_view state) const {
  const ParameterBase* mute = FindParameter("Mute");
  const float* value = mute ? mute->GetStates().Find(state) : nullptr;
  return value ? *value : -1.0f;
}

void ReverbSpring::SetParameter(std::string_view name, float value) {
  ParameterHandler::SetParameter(name, value);
  if (!simulation_) return;
  if (name == "Time") {
    simulation_->SetTime(value);
  } else if (name == "Mute") {
    // A value equal to neither state leaves the simulation as it was.
    if (value == StateValue("On"))
      SetRunning(false);
    else if (value == StateValue("Off"))
      SetRunning(true);
  }
}

// The format changes only while the simulation is stopped. It is then restarted, and stopped again
// if "Mute" is "On", so a muted core stays muted at the new rate.
void ReverbSpring::SampleRateChanged() {
  if (!simulation_) return;
  simulation_->Stop();
  simulation_->SetFormat(1, static_cast<int>(SampleRate()));
  SetRunning(true);
  const ParameterBase* mute = FindParameter("Mute");
  if (mute && mute->GetValue() == StateValue("On")) SetRunning(false);
}

void ReverbSpring::SelectProcess() {
  ChooseProcess();
  simulation_.reset(dsp::CreateSpringReverbSim());
  SampleRateChanged();
  SetRunning(true);
  // The new simulation knows none of the stored values; replaying them passes on "Time" and lets a
  // stored "Mute" have the last word over the start above.
  for (const auto& [name, parameter] : GetParameters()) SetParameter(name, parameter->GetValue());
}

void ReverbSpring::SetRunning(bool running) {
  running_ = running;
  if (running)
    simulation_->Start();
  else
    simulation_->Stop();
}

void ReverbSpring::Rest() {
  if (simulation_ && running_) simulation_->Start();
}

void ReverbSpring::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void ReverbSpring::ProcessScalar() {
  const std::uint32_t n = CurrentFrames();
  if (!in_ || !out_ || n == 0) return;
  if (simulation_)
    simulation_->Process(out_->GetData(), in_->GetData(), static_cast<int>(n));
  else
    std::fill_n(out_->GetData(), n, 0.0f);
}

}  // namespace ReverbSpringDetails

void ReverbSpring::BuildChildren() {
  children_.AddNew<ReverbSpringDetails::ReverbSpring>("Reverb");
  children_.AddNew<Mixer2>("Mixer", 147);
}

// Out = A1 x Reverb(In) + A2 x In: the dry input feeds both the core and the mixer's "In2".
void ReverbSpring::ConnectChildren() {
  Module* core = FindChild("Reverb");
  Module* mixer = FindChild("Mixer");
  core->ConnectInput("In", FindInput("In"));
  mixer->ConnectInput("In1", core->FindOutput("Out"));
  mixer->ConnectInput("In2", FindInput("In"));
}

void ReverbSpring::DeclareParameters() {
  AddParameter(Parameter("Level", "", 0.0f, 0.2f, 0.0f), "Level");
}

void ReverbSpring::SetParameter(std::string_view name, float value) {
  ParameterHandler::SetParameter(name, value);
  if (name != "Level") return;
  Module* core = FindChild("Reverb");
  Module* mixer = FindChild("Mixer");
  if (!core || !mixer) return;
  const ParameterBase* mute = core->FindParameter("Mute");
  const float* on = mute ? mute->GetStates().Find("On") : nullptr;
  const float* off = mute ? mute->GetStates().Find("Off") : nullptr;
  // The core is told only when the level crosses zero: 0.1 to 0.2 changes just "A1", while 0.2 to
  // 0 also mutes. Sending "Off" on each change would restart the spring and cut its tail.
  if (value == 0.0f) {
    if (!muted_ && on) {
      muted_ = true;
      core->SetParameter("Mute", *on);
    }
  } else if (muted_ && off) {
    muted_ = false;
    core->SetParameter("Mute", *off);
  }
  mixer->SetParameter("A1", value);
  mixer->SetParameter("A2", 1.0f);
}

}  // namespace AudioEngine::VL2
