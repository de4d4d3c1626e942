/*
 * Gain stages that multiply a slice by one factor, and a decibel parameter that passes its linear
 * equivalent on to other modules. A trim reads its knob once per slice, while FilterPost keeps the
 * factor set at construction. Parameters must be declared and ports bound before a trim processes,
 * since ProcessScalar uses those pointers unchecked.
 */
#include "engine/models/preamp/PreampParts.h"

namespace AudioEngine::VL1 {

namespace PreampTraitsDetails {

namespace {
void Scale(const float* x, float* y, std::uint32_t n, float factor) {
  const float g = FlushSubnormal(factor);
  for (std::uint32_t i = 0; i < n; ++i) y[i] = FlushSubnormal(x[i]) * g;
}
}  // namespace

void Trim::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void Trim::ProcessScalar() {
  Scale(in_->GetData(), out_->GetData(), CurrentFrames(), Factor(gain_->GetValue()));
}

void SubGain::DeclareParameters() {
  gain_ = AddParameter(Parameter("Gain", "", 0.01f, 100.0f, 1.0f), "Gain");
}

void TrimDecibel::DeclareParameters() {
  gain_ = AddParameter(Parameter("Gain", "", -100.0f, 100.0f, default_), "Gain");
}

void FilterPost::DeclareParameters() {
  AddParameter(Parameter("Gain", "", 0.0f, 1.0f, 0.5f), "Gain");
  AddParameter(Parameter("Volume", "", 0.0f, 1.0f, 0.5f), "Volume");
}

void FilterPost::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void FilterPost::ProcessScalar() {
  const float* x = in_->GetData();
  float* y = out_->GetData();
  const std::uint32_t n = CurrentFrames();
  for (std::uint32_t i = 0; i < n; ++i) y[i] = x[i] * factor_;
}

}  // namespace PreampTraitsDetails

void ParameterMaster::SetValue(float value) {
  // Stops a NaN before it is stored or turned into a NaN factor for the targets.
  if (std::isnan(value)) return;
  Parameter::SetValue(value);
  // +20 dB gives 10^1 = 10, -40 dB gives 10^-2 = 0.01.
  const float factor = std::pow(10.0f, value * 0.05f);
  for (const auto& [module, parameter] : targets_) module->SetParameter(parameter, factor);
}

}  // namespace AudioEngine::VL1
