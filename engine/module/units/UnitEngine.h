#pragma once
// What every engine unit shares. A unit binds one unit of the engine's document to the modules
// of the signal graph that realise it, through adapters that send document values to engine
// paths (a parameter's name, then its modules' names from the innermost outwards, joined by "_")
// and status adapters that read engine values back after a block.
//
// A switchable unit (Module) turns its document's "Mute" and "Bypass" into one of the states
// Normal, Mute, Bypass of its graph module's "Process" (mute wins over bypass), and the chain can
// disable it (Stop) until it is enabled again, when it catches up with the document.
//
// Threads: handlers run on the thread that changes the document (under the document lock);
// Update runs on the audio thread after a block under the try-locked document lock;
// OnTempoChanged on the audio thread before a block, without it.

#include <string>

#include "engine/document/Sections.h"
#include "engine/document/UnitView.h"

namespace Vosk::VL2SPM::Engine {

class Main;

using Application::DocView::AdapterMAF;
using Application::DocView::MAFInterface;
using Application::DocView::Parameter;

class UnitEngine : public Application::DocView::UnitMAF {
 public:
  UnitEngine(MAFInterface* facade, const std::string& name, Main* main);
  virtual void OnTempoChanged() {}
  Main* GetMain() const { return main_; }
  // name + "_" + the unit's name.
  std::string PathOf(const std::string& name) const { return name + "_" + GetName(); }

 private:
  Main* main_;
};

class Module : public UnitEngine {
 public:
  Module(MAFInterface* facade, const std::string& name, Main* main, Document::Module& document);

  virtual void EnterNormal();
  virtual void EnterMute();
  virtual void EnterBypass();
  virtual void EnterStop();

  void SetDisabled(bool disabled);
  bool IsDisabled() const { return disabled_; }
  Document::Module& GetDocument() const { return document_; }

 protected:
  void OnMuteChanged(Parameter* mute);
  void OnBypassChanged(Parameter* bypass);

 private:
  bool disabled_ = false;
  std::string statePath_;
  Document::Module& document_;
};

class MacroModule : public Module {
 public:
  MacroModule(MAFInterface* facade, const std::string& name, Main* main,
              Document::MacroModule& document);
};

class StereoMacroModule : public MacroModule {
 public:
  StereoMacroModule(MAFInterface* facade, const std::string& name, Main* main,
                    Document::StereoMacroModule& document);
};

// One of two fixed engine values for two document values; any other value sends nothing.
class AdapterBIX : public AdapterMAF {
 public:
  AdapterBIX(const std::string& path, Parameter& parameter, MAFInterface* facade, int document1,
             int engine1, int document2, int engine2);
  void Sync() override;

 private:
  int document1_, engine1_, document2_, engine2_;
};

// Sends the trimming value, unconverted, when the model parameter takes one of two values; a
// change of the trimming value alone sends nothing.
class AdapterTrimmingBIX : public AdapterMAF {
 public:
  AdapterTrimmingBIX(const std::string& path, Parameter& trimming, Parameter& model,
                     MAFInterface* facade, int model1, int model2);
  void Sync() override;

 private:
  Parameter& model_;
  int model1_, model2_;
};

// The integer part of a document value, as the units compare choices.
int Truncated(const Parameter& parameter);

}  // namespace Vosk::VL2SPM::Engine
