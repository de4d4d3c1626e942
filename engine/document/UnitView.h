#pragma once
// Views of the document: a UnitView owns Adapters, each binding one Parameter to one outside
// object. The engine binding (UnitMAF and the AdapterMAF family) carries values to the engine by
// engine parameter name and reads status values (meters, tuner readings) back after each block.
//
// Threads: adapters run on the thread that changed their Parameter, under the document lock, or
// on the audio thread for UnitMAF::Update (after a successful try-lock of the document lock).
// An adapter called from the audio thread never reaches a window: it stores values, and the
// editor picks them up on its own thread. Update allocates nothing and waits for nothing: the
// engine names are ready strings and the status adapters are a fixed list.

#include <memory>
#include <string>
#include <vector>

#include "engine/document/Parameter.h"
#include "engine/framework/MAFInterface.h"

namespace Vosk::Application::DocView {

class Adapter : public Trackable {
 public:
  explicit Adapter(Parameter& parameter) : parameter_(&parameter) {}
  ~Adapter() override = default;

  // While blocked an adapter neither carries values out nor writes into its Parameter.
  void SetBlocked(bool blocked) { blocked_ = blocked; }
  bool IsBlocked() const { return blocked_; }
  Parameter* GetParameter() const { return parameter_; }
  // Brings the outside object up to date from the Parameter.
  virtual void Refresh() {}

 private:
  bool blocked_ = false;
  Parameter* parameter_;
};

class UnitView : public Trackable {
 public:
  UnitView() = default;
  ~UnitView() override;

  // The view owns the adapter from here on.
  void AddAdapter(Adapter* adapter);
  // Erases every occurrence and deletes the adapter once; null does nothing.
  void RemoveAdapter(Adapter* adapter);

 protected:
  // Called by RemoveAdapter before the adapter is deleted, so no other list keeps it.
  virtual void Forget(Adapter*) {}

 private:
  std::vector<Adapter*> adapters_;
};

class AdapterMAF : public Adapter {
 public:
  AdapterMAF(Parameter& parameter, MAFInterface* facade, const std::string& name)
      : Adapter(parameter), facade_(facade), name_(name) {}
  // One transfer between the Parameter and the engine.
  virtual void Sync() = 0;
  const std::string& GetName() const { return name_; }

 protected:
  MAFInterface* facade_;
  std::string name_;
};

// Sends the (converted) value on every change.
class AdapterMAFParam : public AdapterMAF {
 public:
  AdapterMAFParam(Parameter& parameter, MAFInterface* facade, const std::string& name);
  void SetConverter(const Converter& converter);
  void OnParameter(Parameter* parameter);
  void Sync() override { OnParameter(GetParameter()); }

 private:
  std::unique_ptr<Converter> converter_;
};

// Sends the table's engine value at the Parameter's index; an index outside the table sends
// nothing.
class AdapterMAFParamEnum : public AdapterMAF {
 public:
  // The engine values of the named states, looked up once.
  AdapterMAFParamEnum(Parameter& parameter, MAFInterface* facade, const std::string& name,
                      const char* const* states, unsigned count);
  AdapterMAFParamEnum(Parameter& parameter, MAFInterface* facade, const std::string& name,
                      const float* values, unsigned count);
  void OnParameter(Parameter* parameter);
  void Sync() override { OnParameter(GetParameter()); }

 private:
  void Connect();
  std::vector<float> table_;
};

// Reads the engine's value into the Parameter (notifying when it moved).
class AdapterMAFParamStatus : public AdapterMAF {
 public:
  using AdapterMAF::AdapterMAF;
  void Sync() override;
};

class UnitMAF : public UnitView {
 public:
  UnitMAF(MAFInterface* facade, const std::string& name) : facade_(facade), name_(name) {}

  // Each adder makes an adapter owned by the unit, sends the current value once (not for a
  // status adapter) and returns it so the caller can block or remove it later.
  Adapter* AddParam(const std::string& engineName, Parameter& parameter);
  Adapter* AddParamConverted(const std::string& engineName, Parameter& parameter,
                             const Converter& converter);
  Adapter* AddParamEnum(const std::string& engineName, Parameter& parameter,
                        const char* const* states, unsigned count);
  Adapter* AddParamEnumArray(const std::string& engineName, Parameter& parameter,
                             const float* values, unsigned count);
  Adapter* AddParamStatus(const std::string& engineName, Parameter& parameter);

  // On the audio thread after a block: every status adapter's Sync, in the order added.
  virtual void Update();

  const std::string& GetName() const { return name_; }
  MAFInterface* GetFacade() const { return facade_; }

 protected:
  void Forget(Adapter* adapter) override;

 private:
  MAFInterface* facade_;
  std::string name_;
  std::vector<AdapterMAFParamStatus*> statuses_;
};

// part + "_" + base: engine names are joined innermost first.
std::string JoinWithUnderscore(const std::string& base, const std::string& part);

}  // namespace Vosk::Application::DocView
