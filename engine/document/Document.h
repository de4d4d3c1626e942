#pragma once
// The amp engine's document: every user-visible setting of the two chains as units, the preset
// name, the editor's selection, the document lock, and the objects that keep the amp sections
// matched and trimmed. Written and read as whole presets and as the state text that the host
// stores.
//
// Threads: the editor (around each pointer and key event) and the automation flush thread hold
// the document lock while they change parameters; the audio thread only tries it after a block to
// refresh status values. Whole-document loads and saves (presets and the host state) take the
// lock themselves; it is recursive, so a caller holding it may call them. All signals run
// synchronously on the thread that changed the document.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "engine/document/Sections.h"
#include "engine/document/Trimming.h"
#include "engine/framework/Mutex.h"

namespace Vosk::VL2SPM::Document {

enum ChainID { ChainA = 1, ChainB = 2 };
enum ModuleID {
  NoModule = 0,
  ModuleTuner = 1,
  ModuleStomp = 2,
  ModuleAmp = 3,
  ModuleCabinet = 4,
  ModuleRack = 5
};

// Handed to the engine facade when the engine is built; the document never reads it.
struct FacadeLink {
  Signal<void()> signal;
  std::vector<std::string> texts = std::vector<std::string>(20);
};

class Main : public Application::DocView::Serializable, public UnitDoc {
 public:
  // The preferences are the module's shared ones unless a test gives its own.
  explicit Main(Preferences& preferences = Preferences::Shared());
  ~Main() override;

  using UnitDoc::Save;
  // Emits before-load, loads every unit, emits after-load.
  void Load(const TiXmlElement& element) override;
  // A whole preset: the version and encoding declaration, then "<Preset>" with the twelve units.
  // A text without an element changes nothing and emits nothing.
  bool Load(std::istream& in) override;
  void Save(std::ostream& out) override;

  // The host state: the standalone declaration, "Preset" with "PresetName" first, one NUL byte
  // after the text (counted in the result's size).
  std::string GetStateText();
  // Reads up to the first NUL byte, never past `length`; when the text has an element, loads it
  // and takes the name from its "PresetName" (empty when missing).
  void SetStateText(const char* text, std::size_t length);

  const std::string& GetName() const { return name_; }
  // Keeps the leaf of a path without its last extension; then emits the name signal.
  void SetName(const std::string& path);

  void SetSelection(ChainID chain, ModuleID module, bool notify);
  ChainID GetChainSelection() const { return chain_; }
  ModuleID GetModuleSelection() const { return module_; }

  Vosk::Mutex* GetMutex() { return &lock_; }

  Chain& GetChain() { return chain; }
  TunerModule& GetTunerModule() { return tuner; }
  Input& GetInput() { return input; }
  Output& GetOutput() { return output; }
  // Chain A for 1, chain B for any other value.
  StompModule& GetStompModule(int chainId) { return chainId == ChainA ? stompA : stompB; }
  AmpModule& GetAmpModule(int chainId) { return chainId == ChainA ? ampA : ampB; }
  CabModule& GetCabModule(int chainId) { return chainId == ChainA ? cabA : cabB; }
  RackModule& GetRackModule(int chainId) { return chainId == ChainA ? rackA : rackB; }
  // The tuner for 1, stomp 2, cabinet 4, rack 5, the amp section for any other value.
  Module& GetModule(int chainId, int moduleId);
  FacadeLink& GetFacadeLink() { return facadeLink_; }
  // The engine switches this document's sections follow (the editor's preferences panel).
  Preferences& GetPreferences() { return preferences_; }
  TrimmingMain& GetTrimming() { return *trimming_; }

  Signal<void()>& NameChanged() { return nameChanged_; }
  Signal<void(ChainID, ModuleID)>& SelectionChanged() { return selectionChanged_; }
  Signal<void()>& BeforeLoad() { return beforeLoad_; }
  Signal<void()>& AfterLoad() { return afterLoad_; }

 private:
  std::string name_;
  ChainID chain_ = ChainA;
  ModuleID module_ = ModuleAmp;
  Signal<void()> nameChanged_;
  Signal<void(ChainID, ModuleID)> selectionChanged_;
  Signal<void()> beforeLoad_;
  Signal<void()> afterLoad_;
  FacadeLink facadeLink_;
  Preferences& preferences_;

 public:
  // The units, built in this order and destroyed in the reverse one.
  Chain chain;
  TunerModule tuner;
  StompModule stompA, stompB;
  AmpModule ampA, ampB;
  CabModule cabA, cabB;
  RackModule rackA, rackB;
  Input input;
  Output output;

 private:
  Vosk::Mutex lock_;
  std::unique_ptr<MatchManager> matchA_, matchB_;
  std::unique_ptr<TrimmingMain> trimming_;
};

}  // namespace Vosk::VL2SPM::Document
