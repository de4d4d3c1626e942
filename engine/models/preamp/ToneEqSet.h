#pragma once
// The tone-stack set: twelve keyed entries, each a tone stack proper (child "ToneEq") followed
// by its presence stage (child "Presence"), chosen by the selector's "Model". Every entry has the
// knobs "Bass", "Mid", "Treble" and "Presence", so the selector carries them over a switch.

#include "engine/framework/ModuleSelector.h"
#include "engine/models/preamp/Presence.h"
#include "engine/models/preamp/ToneEq.h"
#include "engine/models/preamp/ToneEqFilters.h"
#include "engine/models/preamp/ToneEqSchematics.h"
#include "engine/models/preamp/ToneEqStateSpace.h"
#include "engine/models/preamp/UniformSelector.h"

namespace AudioEngine::VL1 {

namespace ToneEqSelectorDetails {

template <class T, class P>
class AddPresence : public ModuleStructured {
 public:
  AddPresence() : ModuleStructured(ModuleInfo("AddPresence", "", 0)) {}
  AddPresence(const AddPresence& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddNew<T>("ToneEq");
    children_.AddNew<P>("Presence");
  }
  void DeclareParameters() override {
    LinkParameters("ToneEq");
    LinkParameters("Presence");
  }
};

}  // namespace ToneEqSelectorDetails

namespace ToneEqModels {

struct ToneEqSet : ModuleCreatorSet {
  ToneEqSet();
};

}  // namespace ToneEqModels

using ToneEqSelector = UniformSelector<ToneEqModels::ToneEqSet>;

// Replaces any child of that name in `children` by a fresh selector copied from `prototype`.
void AddToneEqSelector(ModuleStructured::Children& children, const ToneEqSelector& prototype,
                       const std::string& name);

}  // namespace AudioEngine::VL1
