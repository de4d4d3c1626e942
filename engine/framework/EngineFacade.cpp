#include "engine/framework/EngineFacade.h"

#include <cmath>

namespace Vosk::VL2SPM::Engine {

EngineFacade::EngineFacade(std::unique_ptr<AudioEngine::ModuleHostCore> host, void* documentLink)
    : host_(std::move(host)), documentLink_(documentLink) {}

EngineFacade::~EngineFacade() {
  MutexGuard guard(lock_);
  host_.reset();
}

void EngineFacade::SetParameter(const std::string& parameter, const std::string& state) {
  MutexGuard guard(lock_);
  AudioEngine::Module* root = host_ ? host_->Root() : nullptr;
  const AudioEngine::ParameterBase* target = root ? root->FindParameter(parameter) : nullptr;
  const float* value = target ? target->GetStates().Find(state) : nullptr;
  if (value) host_->Changes().Push(parameter, *value);
}

void EngineFacade::SetParameterRaw(const std::string& parameter, float value) {
  if (std::isnan(value)) return;
  MutexGuard guard(lock_);
  AudioEngine::Module* root = host_ ? host_->Root() : nullptr;
  if (root && root->FindParameter(parameter)) host_->Changes().Push(parameter, value);
}

float EngineFacade::GetParameter(const std::string& parameter) {
  MutexGuard guard(lock_);
  AudioEngine::Module* root = host_ ? host_->Root() : nullptr;
  const AudioEngine::ParameterBase* target = root ? root->FindParameter(parameter) : nullptr;
  return target ? target->GetValue() : 0.0f;
}

float EngineFacade::FindParameterValue(const std::string& parameter, const std::string& state) {
  MutexGuard guard(lock_);
  AudioEngine::Module* root = host_ ? host_->Root() : nullptr;
  const AudioEngine::ParameterBase* target = root ? root->FindParameter(parameter) : nullptr;
  const float* value = target ? target->GetStates().Find(state) : nullptr;
  return value ? *value : 0.0f;
}

void EngineFacade::Process(const float* const* inputs, float* const* outputs, std::uint32_t frames) {
  MutexGuard guard(lock_);
  if (host_) host_->Run(inputs, outputs, frames);
}

void EngineFacade::SetSampleRate(float rate) {
  MutexGuard guard(lock_);
  if (!host_) return;
  host_->SetSampleRateValue(rate);
  if (host_->Root()) host_->Root()->SampleRateChanged();
}

float EngineFacade::ReadPowerAmpParameter(const std::string& ampKey, const std::string& name) {
  MutexGuard guard(lock_);
  return host_ ? host_->GetAmpPowerParameterValue(ampKey, name) : 0.0f;
}

}  // namespace Vosk::VL2SPM::Engine
