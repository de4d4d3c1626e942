/*
 * Drives a tuner engine from the module's parameters and writes what it detects back into other
 * parameters. SetParameter turns control changes into engine settings, and ProcessScalar runs each
 * block through the engine, then publishes the result while publishing_ is set. ProcessScalar uses
 * the cached port and parameter pointers unchecked, so DeclareParameters and BindPorts must have
 * run first.
 */
#include "engine/module/Tuner.h"

namespace AudioEngine::VL2 {

namespace {

ParameterBase::States TwoStates(const char* first, const char* second) {
  ParameterBase::States states;
  states.Add(first);
  states.Add(second);
  return states;
}

// Only the exact value of the state counts: 0.5 is not "On".
bool IsExactly(const ParameterBase* parameter, std::string_view state) {
  // A null parameter or an unknown state name gives false.
  const float* value = parameter ? parameter->GetStates().Find(state) : nullptr;
  return value && parameter->GetValue() == *value;
}

}  // namespace

void Tuner::DeclareParameters() {
  AddParameter(Parameter("On", "", TwoStates("On", "Off"), "On", 0), "On");
  AddParameter(Parameter("Mute", "", TwoStates("On", "Mute"), "On", 0), "Mute");
  AddParameter(Parameter("Reference", "", 425.0f, 455.0f, 440.0f, 0), "Reference");
  AddParameter(Parameter("Display", "", TwoStates("On", "Off"), "On", 1), "Display");
  AddParameter(Parameter("Cents", "", -50.0f, 50.0f, 0.0f, 1), "Cents");
  AddParameter(Parameter("Note", "", 0.0f, 11.0f, 0.0f, 1), "Note");
  AddParameter(Parameter("Deviation", "", -1.0f, 1.0f, 0.0f, 1), "Deviation");
  // Looked up once here, after the adds, so that ProcessScalar needs no search by name. A copied
  // Tuner starts with these null, as its copy constructor copies only the base.
  display_ = FindParameter("Display");
  cents_ = FindParameter("Cents");
  note_ = FindParameter("Note");
  deviation_ = FindParameter("Deviation");
}

void Tuner::CreateOutputsBuffered() {
  AddBufferedOutput(OutputBuffered(static_cast<std::uint32_t>(blockSize_), "Out", ""));
}

void Tuner::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void Tuner::SampleRateChanged() { engine_.SetSampleRate(SampleRate()); }

void Tuner::SelectProcess() {
  ChooseProcess();
  SampleRateChanged();
}

void Tuner::SetParameter(std::string_view name, float value) {
  ParameterHandler::SetParameter(name, value);
  if (name == "On") {
    // Reads the parameter back, so the base call above must come first.
    publishing_ = IsExactly(FindParameter("On"), "On");
    engine_.SetBypass(!publishing_);
  } else if (name == "Mute") {
    // Any value other than the exact "On" state mutes.
    engine_.SetMute(!IsExactly(FindParameter("Mute"), "On"));
  } else if (name == "Reference") {
    // The engine takes the value as given; only the parameter is clamped.
    engine_.SetReference(value);
  }
}

void Tuner::ProcessScalar() {
  engine_.Process(out_->GetData(), in_->GetData(), static_cast<int>(CurrentFrames()));
  // While bypassed, the audio has still gone through the engine, but the four result parameters
  // keep their last values.
  if (!publishing_) return;
  dsp::TunerResult result;
  engine_.GetResult(&result);
  // Only the low byte of valid counts: 0x101 gives 0.0f, 0x100 gives 1.0f.
  display_->SetValue((result.valid & 0xff) == 1 ? 0.0f : 1.0f);
  cents_->SetValue(static_cast<float>(result.cents));
  note_->SetValue(static_cast<float>(result.note));
  deviation_->SetValue(result.deviation);
}

}  // namespace AudioEngine::VL2
