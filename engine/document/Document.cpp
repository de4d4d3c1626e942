/*
 * Builds the preset document from its units and moves it to and from XML text. Loads parse the
 * text under the recursive document lock and end in one element load, which emits its two signals
 * around the unit load; saves build the whole text under the same lock. Name and selection are
 * stored before their signals go out, so slots that read them back see the new state.
 */
#include "engine/document/Document.h"

#include <tinyxml.h>

#include <cstring>
#include <ostream>

#include "engine/document/PresetText.h"

namespace Vosk::VL2SPM::Document {

using namespace Application::DocView;

Main::Main(Preferences& preferences)
    : preferences_(preferences),
      stompA(preferences),
      stompB(preferences),
      ampA(preferences),
      ampB(preferences) {
  AddChild("Chain", chain);
  AddChild("Tuner", tuner);
  AddChild("StompA", stompA);
  AddChild("StompB", stompB);
  AddChild("AmpA", ampA);
  AddChild("AmpB", ampB);
  AddChild("CabA", cabA);
  AddChild("CabB", cabB);
  AddChild("RackA", rackA);
  AddChild("RackB", rackB);
  AddChild("Input", input);
  AddChild("Output", output);
  // Units derived from Module have stream loads and saves of their own; sharing this lock keeps
  // those from overlapping whole-document ones.
  for (Module* module :
       {static_cast<Module*>(&tuner), static_cast<Module*>(&stompA), static_cast<Module*>(&stompB),
        static_cast<Module*>(&ampA), static_cast<Module*>(&ampB), static_cast<Module*>(&cabA),
        static_cast<Module*>(&cabB), static_cast<Module*>(&rackA), static_cast<Module*>(&rackB)}) {
    module->SetDocumentLock(&lock_);
  }
  matchA_ = std::make_unique<MatchManager>(*this, ampA, cabA);
  matchB_ = std::make_unique<MatchManager>(*this, ampB, cabB);
  trimming_ = std::make_unique<TrimmingMain>(ampA, ampB);
}

Main::~Main() {
  // Freed in reverse order of creation, while the units handed to them still exist.
  trimming_.reset();
  matchB_.reset();
  matchA_.reset();
}

void Main::Load(const TiXmlElement& element) {
  OptionalLock lock(&lock_);
  beforeLoad_();
  UnitDoc::Load(element);
  afterLoad_();
}

bool Main::Load(std::istream& in) {
  std::string text;
  if (!ReadText(in, text)) return false;
  OptionalLock lock(&lock_);
  return ParseDocument(text, [this](const TiXmlElement& root) { Load(root); });
}

void Main::Save(std::ostream& out) {
  std::string text;
  {
    OptionalLock lock(&lock_);
    text =
        PrintDocument(Declaration::Encoding, "Preset", [this](TiXmlElement& root) { Save(root); });
  }
  out << text;
}

std::string Main::GetStateText() {
  OptionalLock lock(&lock_);
  std::string text = PrintDocument(Declaration::Standalone, "Preset", [this](TiXmlElement& root) {
    root.SetAttribute("PresetName", name_);
    Save(root);
  });
  text.push_back('\0');
  return text;
}

void Main::SetStateText(const char* text, std::size_t length) {
  if (!text) return;
  const std::string state(text, strnlen(text, length));
  OptionalLock lock(&lock_);
  ParseDocument(state, [this](const TiXmlElement& root) {
    // The name comes last: slots of the after-load signal still see the old name, and the name
    // signal follows.
    Load(root);
    const char* name = root.Attribute("PresetName");
    SetName(name ? name : "");
  });
}

void Main::SetName(const std::string& path) {
  // Both kinds of slash count, and the dot is sought only in the leaf: "/sets.old/Lead.v2.xml"
  // gives "Lead.v2", and ".xml" gives an empty name.
  std::string leaf =
      path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  const auto dot = leaf.find_last_of('.');
  if (dot != std::string::npos) leaf.erase(dot);
  name_ = leaf;
  nameChanged_();
}

void Main::SetSelection(ChainID chainId, ModuleID moduleId, bool notify) {
  chain_ = chainId;
  module_ = moduleId;
  if (notify) selectionChanged_(chainId, moduleId);
}

Module& Main::GetModule(int chainId, int moduleId) {
  switch (moduleId) {
    case ModuleTuner:
      return tuner;
    case ModuleStomp:
      return GetStompModule(chainId);
    case ModuleCabinet:
      return GetCabModule(chainId);
    case ModuleRack:
      return GetRackModule(chainId);
    // NoModule and unknown numbers land here, and chain 0 counts as chain B, so GetModule(0, 0)
    // returns ampB.
    default:
      return GetAmpModule(chainId);
  }
}

}  // namespace Vosk::VL2SPM::Document
