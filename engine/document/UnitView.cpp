/*
 * Carries values between document parameters and named engine parameters reached through a facade.
 * Parameter and choice adapters push outward from a Changed slot unless blocked, while status
 * adapters pull inward when Update is called. The Add functions hand each new adapter to the view,
 * which owns and deletes it; UnitMAF keeps a second, non-owning list of the status adapters.
 */
#include "engine/document/UnitView.h"

#include <algorithm>
#include <cmath>

namespace Vosk::Application::DocView {

UnitView::~UnitView() {
  for (Adapter* adapter : adapters_) delete adapter;
}

void UnitView::AddAdapter(Adapter* adapter) { adapters_.push_back(adapter); }

void UnitView::RemoveAdapter(Adapter* adapter) {
  if (!adapter) return;
  // A pointer the view does not hold is neither forgotten nor deleted. Forget comes before delete,
  // so that Update cannot meet a dead status adapter.
  const auto end = std::remove(adapters_.begin(), adapters_.end(), adapter);
  if (end == adapters_.end()) return;
  adapters_.erase(end, adapters_.end());
  Forget(adapter);
  delete adapter;
}

AdapterMAFParam::AdapterMAFParam(Parameter& parameter, MAFInterface* facade,
                                 const std::string& name)
    : AdapterMAF(parameter, facade, name) {
  Track(parameter.Changed(), [this](Parameter* p) { OnParameter(p); });
}

void AdapterMAFParam::SetConverter(const Converter& converter) { converter_ = converter.Clone(); }

void AdapterMAFParam::OnParameter(Parameter* parameter) {
  // A change made while blocked is dropped here, not kept for later.
  if (IsBlocked()) return;
  const float value = parameter->GetValue();
  facade_->SetParameterRaw(name_, converter_ ? converter_->ValueToOuter(value) : value);
}

AdapterMAFParamEnum::AdapterMAFParamEnum(Parameter& parameter, MAFInterface* facade,
                                         const std::string& name, const char* const* states,
                                         unsigned count)
    : AdapterMAF(parameter, facade, name) {
  table_.reserve(count);
  for (unsigned i = 0; i < count; ++i)
    table_.push_back(facade->FindParameterValue(name, states[i]));
  // Connected last, so the slot finds a complete table.
  Connect();
}

// The values are copied, so the caller's array may go away afterwards.
AdapterMAFParamEnum::AdapterMAFParamEnum(Parameter& parameter, MAFInterface* facade,
                                         const std::string& name, const float* values,
                                         unsigned count)
    : AdapterMAF(parameter, facade, name), table_(values, values + count) {
  Connect();
}

void AdapterMAFParamEnum::Connect() {
  Track(GetParameter()->Changed(), [this](Parameter* p) { OnParameter(p); });
}

void AdapterMAFParamEnum::OnParameter(Parameter* parameter) {
  if (IsBlocked()) return;
  const double index = std::trunc(static_cast<double>(parameter->GetValue()));
  // Written as a negated test so that NaN is refused too. With three entries, 1.9 sends entry 1
  // and 3.0 sends nothing.
  if (!(index >= 0.0 && index < static_cast<double>(table_.size()))) return;
  facade_->SetParameterRaw(name_, table_[static_cast<std::size_t>(index)]);
}

void AdapterMAFParamStatus::Sync() {
  if (IsBlocked()) return;
  GetParameter()->SetValue(facade_->GetParameter(name_), true);
}

Adapter* UnitMAF::AddParam(const std::string& engineName, Parameter& parameter) {
  auto* adapter = new AdapterMAFParam(parameter, facade_, engineName);
  AddAdapter(adapter);
  adapter->Sync();
  return adapter;
}

Adapter* UnitMAF::AddParamConverted(const std::string& engineName, Parameter& parameter,
                                    const Converter& converter) {
  auto* adapter = new AdapterMAFParam(parameter, facade_, engineName);
  // Set before Sync, since setting a converter sends nothing by itself.
  adapter->SetConverter(converter);
  AddAdapter(adapter);
  adapter->Sync();
  return adapter;
}

Adapter* UnitMAF::AddParamEnum(const std::string& engineName, Parameter& parameter,
                               const char* const* states, unsigned count) {
  auto* adapter = new AdapterMAFParamEnum(parameter, facade_, engineName, states, count);
  AddAdapter(adapter);
  adapter->Sync();
  return adapter;
}

Adapter* UnitMAF::AddParamEnumArray(const std::string& engineName, Parameter& parameter,
                                    const float* values, unsigned count) {
  auto* adapter = new AdapterMAFParamEnum(parameter, facade_, engineName, values, count);
  AddAdapter(adapter);
  adapter->Sync();
  return adapter;
}

// No Sync here: the parameter gets its first engine value at the next Update.
Adapter* UnitMAF::AddParamStatus(const std::string& engineName, Parameter& parameter) {
  auto* adapter = new AdapterMAFParamStatus(parameter, facade_, engineName);
  AddAdapter(adapter);
  statuses_.push_back(adapter);
  return adapter;
}

void UnitMAF::Forget(Adapter* adapter) {
  statuses_.erase(std::remove(statuses_.begin(), statuses_.end(), adapter), statuses_.end());
}

// Each Sync sets its parameter with notification, so a slot must not add or remove status adapters
// while this loop runs.
void UnitMAF::Update() {
  for (AdapterMAFParamStatus* status : statuses_) status->Sync();
}

// The part goes in front: base "Gain" and part "AmpA" give "AmpA_Gain".
std::string JoinWithUnderscore(const std::string& base, const std::string& part) {
  return part + "_" + base;
}

}  // namespace Vosk::Application::DocView
