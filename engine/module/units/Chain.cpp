/*
 * Applies a chain preset to the graph from one row of a constant table. The constructor tracks the
 * document's preset and applies the current one at once; each later change runs BuildRouting,
 * which sends the joint modes and then enables or disables chain B's amp and cabinet units. Those
 * units are fetched through Main, so they must be built before this object for the first call to
 * reach them.
 */
#include "engine/module/units/Chain.h"

#include "engine/document/Document.h"
#include "engine/module/units/EngineMain.h"

namespace Vosk::VL2SPM::Engine {

namespace {

struct Row {
  std::array<const char*, 9> modes;
  bool ampBDisabled;
  bool cabBDisabled;
};

// Joint order: MainSplitter, StompSplitter, StompAdder, AdderSplitter1, AdderSplitter2,
// AdderSplitter3, RackSplitter, RackAdder, MainAdder.
constexpr Row kRows[8] = {
    {{"Thru1", "Thru2", "Thru2", "Cross21", "Thru1", "Thru1", "Thru2", "Thru2", "Thru2"},
     true,
     true},
    {{"Split", "Thru1", "Thru1", "Thru", "Thru", "Thru", "Thru1", "Thru1", "Add"}, false, false},
    {{"Thru1", "Thru2", "Thru2", "Cross21", "Split1", "Add1", "Thru2", "Thru2", "Thru2"},
     true,
     false},
    {{"Thru1", "Thru2", "Thru2", "Split2", "Thru", "Add1", "Thru2", "Thru2", "Thru2"},
     false,
     false},
    {{"Split", "Thru1", "Thru1", "Add1", "Split1", "Thru", "Thru1", "Thru1", "Add"}, true, false},
    {{"Split", "Thru1", "Thru1", "Thru", "Thru", "AddAndSplit", "Thru1", "Thru1", "Add"},
     false,
     false},
    {{"Split", "Thru1", "Thru1", "AddAndSplit", "Thru", "Add1", "Thru2", "Thru2", "Thru2"},
     false,
     false},
    {{"Split", "Thru1", "Thru1", "Add1", "Thru1", "Thru1", "Thru2", "Thru2", "Thru2"}, true, true},
};

}  // namespace

// Joint names and the modes of a row are matched by position alone, so a joint moved in one list
// has to move in the other.
Chain::Chain(Document::Chain& routing, Main* main, MAFInterface* facade)
    : UnitEngine(facade, "", main), joints_{"MainSplitter",   "StompSplitter",  "StompAdder",
                                            "AdderSplitter1", "AdderSplitter2", "AdderSplitter3",
                                            "RackSplitter",   "RackAdder",      "MainAdder"} {
  Track(routing.Preset.Changed(), [this](Parameter* p) { BuildRouting(p); });
  BuildRouting(&routing.Preset);
}

// The tracked callback captures this, so it is dropped before joints_ is destroyed.
Chain::~Chain() { UntrackAll(); }

// A preset outside 0 to 7 leaves the routing and the units as they were. Preset 2, for example,
// sets "Mode_AdderSplitter2" to "Split1", disables amp B and keeps cabinet B enabled.
void Chain::BuildRouting(Parameter* preset) {
  const int value = Truncated(*preset);
  if (value < 0 || value > 7) return;
  const Row& row = kRows[value];
  for (std::size_t j = 0; j < joints_.size(); ++j)
    GetFacade()->SetParameter("Mode_" + joints_[j], row.modes[j]);
  if (auto* amp = dynamic_cast<Module*>(GetMain()->GetUnit(Document::ChainB, 3)))
    amp->SetDisabled(row.ampBDisabled);
  if (auto* cab = dynamic_cast<Module*>(GetMain()->GetUnit(Document::ChainB, 4)))
    cab->SetDisabled(row.cabBDisabled);
}

}  // namespace Vosk::VL2SPM::Engine
