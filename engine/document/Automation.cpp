/*
 * Carries parameter values between a document and a host by index, and formats them as text. A
 * document change runs through OnParameterChanged and the registry's NotifyHost to the host; a
 * host write runs through SetFromHost into the bound parameter. The flags fromHost_ and toHost_,
 * used under the registry lock, keep either direction from echoing back into the other. The unit
 * factories number an adapter from the registry's count and register it straight afterwards, so
 * both numbers agree.
 */
#include "engine/document/Automation.h"

#include <charconv>
#include <cmath>

namespace Vosk::Application::DocView {

std::string FormatFixed(float value, int decimals) {
  char buffer[64];
  // to_chars fails only when the text does not fit: the largest float has 39 digits before the
  // point, so with a sign and the point 23 decimals still fit in 64 characters. It writes no
  // terminator, hence the end pointer below.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                    std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return std::isnan(value) ? "NaN" : "Huge!";
  return std::string(buffer, result.ptr);
}

AutomationRegistry::~AutomationRegistry() {
  // Adapters unsubscribe under the lock they report under.
  MutexGuard guard(lock_);
  // Clearing here, not in the member destructors, keeps lock_ held while the adapters go; the
  // guard lets go before lock_ itself is destroyed.
  adapters_.clear();
}

// The index is the position in adapters_, so it must match the one the adapter was constructed
// with.
int AutomationRegistry::Register(AdapterAutomation* adapter) {
  adapters_.emplace_back(adapter);
  return static_cast<int>(adapters_.size()) - 1;
}

std::string AutomationRegistry::GetText(int index) const { return Get(index).GetCurrentText(); }

float AutomationRegistry::GetValue(int index) const { return Get(index).Bound().GetValue(); }

float AutomationRegistry::GetNormalized(int index) const {
  return Get(index).Bound().GetNormalized();
}

// Takes a document value and converts it to the host's scale first. The lock spans both steps so
// that no rebinding falls between them; the adapter takes it again, which needs a recursive lock.
void AutomationRegistry::SetFromHostConverted(int index, float value) {
  MutexGuard guard(lock_);
  Get(index).SetFromHost(Get(index).Bound().GetConverter()->ValueToOuter(value));
}

void AutomationRegistry::SetFromHost(int index, float normalized) {
  Get(index).SetFromHost(normalized);
}

void AutomationRegistry::NotifyHost(int index) {
  if (process_ != nullptr) process_->NotifyHost(index, GetValue(index), GetNormalized(index));
}

// bound_ starts at null_ and is never a null pointer, so Bound() can be read without a parameter.
AdapterAutomation::AdapterAutomation(Parameter* parameter, const std::string& name, int index,
                                     AutomationRegistry& registry)
    : Adapter(null_), name_(name), index_(index), registry_(registry), bound_(&null_) {
  if (parameter != nullptr) {
    bound_ = parameter;
    Subscribe(*parameter);
  }
}

AdapterAutomation::~AdapterAutomation() = default;

void AdapterAutomation::Subscribe(Parameter& parameter) {
  // The callback captures this, so the connection must not outlive the adapter; connection_ is the
  // last member and is destroyed first.
  connection_ =
      ScopedConnection(parameter.Changed().connect([this](Parameter*) { OnParameterChanged(); }));
}

void AdapterAutomation::OnParameterChanged() {
  MutexGuard guard(registry_.GetMutex());
  // A change made by SetFromHost arrives here on the same thread, which the recursive lock lets
  // through; fromHost_ is what stops it from being reported back.
  if (!BoundLocked() || IsBlocked() || fromHost_) return;
  toHost_ = true;
  registry_.NotifyHost(index_);
  toHost_ = false;
}

void AdapterAutomation::SetFromHost(float normalized) {
  MutexGuard guard(registry_.GetMutex());
  // toHost_ is set while a change is being reported, so a write the host makes from inside that
  // report is dropped.
  if (!BoundLocked() || IsBlocked() || toHost_) return;
  fromHost_ = true;
  bound_->SetNormalized(normalized, true);
  fromHost_ = false;
}

void AdapterAutomation::Bind(Parameter& parameter) {
  MutexGuard guard(registry_.GetMutex());
  bound_ = &parameter;
  Subscribe(parameter);
  // The host is told at once, since the same index now stands for another parameter's value.
  registry_.NotifyHost(index_);
}

void AdapterAutomation::Unbind() {
  MutexGuard guard(registry_.GetMutex());
  // Disconnects before switching to null_, so the old parameter can no longer report through this
  // adapter.
  connection_ = ScopedConnection();
  bound_ = &null_;
  registry_.NotifyHost(index_);
}

bool AdapterAutomation::IsBound() const {
  MutexGuard guard(registry_.GetMutex());
  return BoundLocked();
}

std::string AdapterAutomation::GetCurrentText() const {
  MutexGuard guard(registry_.GetMutex());
  return BoundLocked() ? GetText(bound_->GetValue()) : std::string();
}

std::string AdapterAutomation::GetTextForNormalized(float normalized) const {
  // TryLock also succeeds on a thread that already holds this recursive lock, so a query from
  // inside a report is still answered.
  Vosk::Mutex& lock = registry_.GetMutex();
  if (!lock.TryLock()) return {};
  std::string text =
      BoundLocked() ? GetText(bound_->GetConverter()->OuterToValue(normalized)) : std::string();
  lock.Unlock();
  return text;
}

float AdapterAutomation::FromNormalized(float normalized) const {
  Vosk::Mutex& lock = registry_.GetMutex();
  if (!lock.TryLock()) return 0.0f;
  // There is no bound check: an unbound adapter converts through null_.
  const float value = bound_->GetConverter()->OuterToValue(normalized);
  lock.Unlock();
  return value;
}

std::string AdapterAutomationParam::GetText(float value) const {
  return FormatFixed(value, decimals_) + " " + unit_;
}

std::string AdapterAutomationParamdB::GetText(float value) const {
  // Keeps zero and negative gains away from the logarithm. A gain of 0.5 with 2 decimals gives
  // "-6.02 dB".
  if (value < 1e-10f) return "-Inf";
  return FormatFixed(static_cast<float>(20.0 * std::log10(static_cast<double>(value))), decimals_) +
         " dB";
}

std::string AdapterAutomationParamPan::GetText(float value) const {
  const Range* range = Bound().GetRange();
  const float min = range->GetMin(), max = range->GetMax();
  // Maps min to -scale_ and max to +scale_. With a range of 0 to 1 and a scale of 50, 0.75 gives
  // 25 and "25.0R" at one decimal, 0.25 gives "25.0L". Only an exact zero shows "C"; 0.5004 shows
  // "0.0R".
  const float y = (value - min) * scale_ * 2.0f / (max - min) - scale_;
  if (y == 0.0f) return "C";
  return y > 0.0f ? FormatFixed(y, decimals_) + "R" : FormatFixed(-y, decimals_) + "L";
}

AdapterAutomationParamEnum::AdapterAutomationParamEnum(Parameter* parameter,
                                                       const std::string& name, int index,
                                                       AutomationRegistry& registry,
                                                       const char* const* labels, int count)
    : AdapterAutomation(parameter, name, index, registry) {
  for (int i = 0; i < count; ++i) labels_.emplace(i, labels[i]);
}

std::string AdapterAutomationParamEnum::GetText(float value) const {
  // Converting a float outside the int range is undefined, and this bound is the largest float
  // below 2^31. The negated test also turns NaN away.
  if (!(std::fabs(value) < 2147483520.0f)) return "N/A";
  const auto found = labels_.find(static_cast<int>(value));
  return found == labels_.end() ? "N/A" : found->second;
}

// The count before Register is the position the adapter will get, so nothing may be registered in
// between. The registry owns the returned adapter.
AdapterAutomation* UnitAutomation::AddParam(Parameter* parameter, const std::string& name,
                                            int decimals, const std::string& unit) {
  auto* adapter = new AdapterAutomationParam(
      parameter, name, static_cast<int>(registry_.GetCount()), registry_, decimals, unit);
  registry_.Register(adapter);
  return adapter;
}

AdapterAutomation* UnitAutomation::AddParamdB(Parameter* parameter, const std::string& name,
                                              int decimals) {
  auto* adapter = new AdapterAutomationParamdB(
      parameter, name, static_cast<int>(registry_.GetCount()), registry_, decimals);
  registry_.Register(adapter);
  return adapter;
}

AdapterAutomation* UnitAutomation::AddParamPan(Parameter* parameter, const std::string& name,
                                               float scale, int decimals) {
  auto* adapter = new AdapterAutomationParamPan(
      parameter, name, static_cast<int>(registry_.GetCount()), registry_, scale, decimals);
  registry_.Register(adapter);
  return adapter;
}

// The labels are copied, so the array need not outlive the call. A null parameter reserves the
// index and name for a later Bind.
AdapterAutomation* UnitAutomation::AddParamEnum(Parameter* parameter, const std::string& name,
                                                const char* const* labels, int count) {
  auto* adapter = new AdapterAutomationParamEnum(
      parameter, name, static_cast<int>(registry_.GetCount()), registry_, labels, count);
  registry_.Register(adapter);
  return adapter;
}

}  // namespace Vosk::Application::DocView
