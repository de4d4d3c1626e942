#pragma once
// The base units of the engine's document: the chain routing, the module bases with their common
// switches and levels, and the input and output stages.
//
// Threads: as every unit (UnitDoc.h): writers hold the document lock. A module's own stream load
// and save take that lock themselves when the document gave it one (SetDocumentLock); the lock
// is recursive, so a caller that already holds it may call them.

#include <iosfwd>

#include "engine/document/UnitDoc.h"
#include "engine/framework/Mutex.h"

namespace Vosk::VL2SPM::Document {

using Application::DocView::Parameter;
using Application::DocView::Signal;
using Application::DocView::UnitDoc;

// Linear gain of -15..+15 dB, the range of every output level and dB gain knob.
inline constexpr float kGainMin = 0.17782794f;  // 10^-0.75
inline constexpr float kGainMax = 5.6234133f;   // 10^0.75

// Holds the lock for a scope when there is one.
class OptionalLock {
 public:
  explicit OptionalLock(Vosk::Mutex* lock) : lock_(lock) {
    if (lock_) lock_->Lock();
  }
  OptionalLock(const OptionalLock&) = delete;
  OptionalLock& operator=(const OptionalLock&) = delete;
  ~OptionalLock() {
    if (lock_) lock_->Unlock();
  }

 private:
  Vosk::Mutex* lock_;
};

class Chain : public UnitDoc {
 public:
  Chain();
  Parameter Preset;  // the chain layout 0..7
};

class Module : public Application::DocView::Serializable, public UnitDoc {
 public:
  Module();
  ~Module() override;

  using UnitDoc::Load;
  using UnitDoc::Save;
  // A one-section preset: the module's attributes and children on a "Preset" root after the
  // standalone declaration, followed by one NUL byte. Load emits the load signals around the
  // attempt even when the text holds no element.
  bool Load(std::istream& in) override;
  void Save(std::ostream& out) override;

  void SetDocumentLock(Vosk::Mutex* lock) { lock_ = lock; }

  Signal<void()>& BeforeLoad() { return beforeLoad_; }
  Signal<void()>& AfterLoad() { return afterLoad_; }

  Parameter Mute;
  Parameter Bypass;

 private:
  Signal<void()> beforeLoad_;
  Signal<void()> afterLoad_;
  Vosk::Mutex* lock_ = nullptr;
};

class MacroModule : public Module {
 public:
  MacroModule();
  Parameter OutputVolume;
};

class StereoMacroModule : public MacroModule {
 public:
  StereoMacroModule();
  Parameter OutputPan;
};

class Input : public UnitDoc {
 public:
  Input();
  Parameter InputGain;  // saved as "Input"
  Parameter GateThreshold;
  Parameter GateRelease;
  Parameter GateStatus;
  Parameter InputLevelMeter;
};

class Output : public UnitDoc {
 public:
  Output();
  Parameter Master;
  Parameter OutputLevelMeterL;
  Parameter OutputLevelMeterR;
};

}  // namespace Vosk::VL2SPM::Document
