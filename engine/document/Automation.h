#pragma once
// Host automation: a registry that numbers the host-visible parameters in the order they are
// registered, one adapter per host parameter binding a document Parameter to its host index and
// formatting its value text, and the unit whose factories create and register those adapters.
//
// Threads and locks: the registry lock (recursive) serialises binding, unbinding, host writes
// and change reports of every adapter of one registry; a change report re-enters it on the same
// thread through the host's cache refresh. The host's text and value queries only try it and
// answer at once when it is busy. Texts are handed out as copies, never as references into an
// adapter that another thread may be rewriting.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/document/Parameter.h"
#include "engine/document/UnitView.h"
#include "engine/framework/Mutex.h"

namespace Vosk::Application::DocView {

class AdapterAutomation;

// The engine process side that a change is reported to: (index, document value, normalised).
class AutomationHost {
 public:
  virtual ~AutomationHost() = default;
  virtual void NotifyHost(int index, float value, float normalized) = 0;
};

class AutomationRegistry {
 public:
  explicit AutomationRegistry(AutomationHost* process) : process_(process) {}
  ~AutomationRegistry();
  AutomationRegistry(const AutomationRegistry&) = delete;
  AutomationRegistry& operator=(const AutomationRegistry&) = delete;

  // Takes ownership; returns the adapter's index.
  int Register(AdapterAutomation* adapter);
  unsigned GetCount() const { return static_cast<unsigned>(adapters_.size()); }
  AdapterAutomation& Get(int index) const { return *adapters_[static_cast<std::size_t>(index)]; }

  // Callers pass indexes below the count.
  std::string GetText(int index) const;
  float GetValue(int index) const;
  float GetNormalized(int index) const;
  void SetFromHostConverted(int index, float value);
  void SetFromHost(int index, float normalized);
  void NotifyHost(int index);

  Vosk::Mutex& GetMutex() { return lock_; }

 private:
  Vosk::Mutex lock_;
  AutomationHost* process_;
  std::vector<std::unique_ptr<AdapterAutomation>> adapters_;
};

class AdapterAutomation : public Adapter {
 public:
  // Bound to `parameter` (without a report to the host), or unbound when it is null.
  AdapterAutomation(Parameter* parameter, const std::string& name, int index,
                    AutomationRegistry& registry);
  ~AdapterAutomation() override;

  void SetFromHost(float normalized);
  void Bind(Parameter& parameter);
  void Unbind();
  bool IsBound() const;
  const std::string& GetName() const { return name_; }
  int GetIndex() const { return index_; }
  // The text of the current value; empty when unbound.
  std::string GetCurrentText() const;
  // The text the parameter would show for a host value; empty when unbound or the lock is busy.
  std::string GetTextForNormalized(float normalized) const;
  // The document value of a host value; 0 when the lock is busy.
  float FromNormalized(float normalized) const;
  // The bound parameter, or the adapter's own null parameter.
  Parameter& Bound() const { return *bound_; }

  virtual std::string GetText(float value) const = 0;

 protected:
  void OnParameterChanged();

 private:
  bool BoundLocked() const { return bound_ != &null_; }
  void Subscribe(Parameter& parameter);

  mutable Parameter null_;
  std::string name_;
  int index_;
  AutomationRegistry& registry_;
  bool fromHost_ = false;
  bool toHost_ = false;
  Parameter* bound_;
  ScopedConnection connection_;
};

// x with `decimals` digits after the point, a space, then the unit (even an empty one).
class AdapterAutomationParam : public AdapterAutomation {
 public:
  AdapterAutomationParam(Parameter* parameter, const std::string& name, int index,
                         AutomationRegistry& registry, int decimals, const std::string& unit)
      : AdapterAutomation(parameter, name, index, registry), decimals_(decimals), unit_(unit) {}
  std::string GetText(float value) const override;

 private:
  int decimals_;
  std::string unit_;
};

// "-Inf" below 1e-10, else the gain in decibels and " dB".
class AdapterAutomationParamdB : public AdapterAutomation {
 public:
  AdapterAutomationParamdB(Parameter* parameter, const std::string& name, int index,
                           AutomationRegistry& registry, int decimals)
      : AdapterAutomation(parameter, name, index, registry), decimals_(decimals) {}
  std::string GetText(float value) const override;

 private:
  int decimals_;
};

// "C" in the middle of the range, else the distance from it on a scale of ±P with "L" or "R".
class AdapterAutomationParamPan : public AdapterAutomation {
 public:
  AdapterAutomationParamPan(Parameter* parameter, const std::string& name, int index,
                            AutomationRegistry& registry, float scale, int decimals)
      : AdapterAutomation(parameter, name, index, registry), scale_(scale), decimals_(decimals) {}
  std::string GetText(float value) const override;

 private:
  float scale_;
  int decimals_;
};

// The label of the value truncated toward zero, "N/A" without one.
class AdapterAutomationParamEnum : public AdapterAutomation {
 public:
  AdapterAutomationParamEnum(Parameter* parameter, const std::string& name, int index,
                             AutomationRegistry& registry, const char* const* labels, int count);
  std::string GetText(float value) const override;

 private:
  std::map<int, std::string> labels_;
};

// Fixed notation in the classic locale.
std::string FormatFixed(float value, int decimals);

class UnitAutomation : public UnitView {
 public:
  explicit UnitAutomation(AutomationRegistry& registry) : registry_(registry) {}

  AdapterAutomation* AddParam(Parameter* parameter, const std::string& name, int decimals,
                              const std::string& unit);
  AdapterAutomation* AddParamdB(Parameter* parameter, const std::string& name, int decimals);
  AdapterAutomation* AddParamPan(Parameter* parameter, const std::string& name, float scale,
                                 int decimals);
  AdapterAutomation* AddParamEnum(Parameter* parameter, const std::string& name,
                                  const char* const* labels, int count);

 protected:
  AutomationRegistry& registry_;
};

}  // namespace Vosk::Application::DocView
