/*
 * Builds the table of selectable tone stacks by registering a module type under a text key. The
 * first template argument becomes the tone stack and the second the presence stage, so their order
 * matters. Seven network entries share the Presence stage, and the others name their own.
 */
#include "engine/models/preamp/ToneEqSet.h"

namespace AudioEngine::VL1 {

namespace ToneEqModels {

ToneEqSet::ToneEqSet() : ModuleCreatorSet("Model") {
  using ToneEqSelectorDetails::AddPresence;
  Register<AddPresence<ToneEqBypass, PresenceBypass>>("Bypass");
  Register<AddPresence<ToneEq<ToneEqSchematicMarshallJCM800>, Presence>>("MarshallJCM800");
  Register<AddPresence<ToneEq<ToneEqSchematicMarshall2>, Presence>>("Marshall2");
  Register<AddPresence<ToneEq<ToneEqSchematicFenderSuperReverb>, Presence>>("FenderSuperReverb");
  Register<AddPresence<ToneEq<ToneEqSchematicFender2>, Presence>>("Fender2");
  Register<AddPresence<ToneEq<ToneEqSchematicFenderDeluxe>, Presence>>("FenderDeluxe");
  Register<AddPresence<ToneEq<ToneEqSchematicFenderBassman>, Presence>>("FenderBassman");
  Register<AddPresence<ToneEq<ToneEqSchematicMesaDualRectifier>, Presence>>("MesaDualRectifier");
  Register<AddPresence<ToneEq<ToneEqSchematicTHDBivalve>, ToneEqTHDBivalvePresence>>("THDBivalve");
  Register<AddPresence<ToneEq<ToneEqSchematicVoxAC30>, ToneEqVoxAC30Presence>>("VoxAC30");
  // The tone part is the same pass-through as in "Bypass"; the presence stage alone makes this
  // entry different.
  Register<AddPresence<ToneEqBypass, ToneEqSuproLate50sPresence>>("SuproLate50s");
  Register<AddPresence<ToneEqEasyBass, ToneEqEasyBassPresence>>("EasyBass");
}

}  // namespace ToneEqModels

// The copy is stored under `name`, and the prototype is left untouched.
void AddToneEqSelector(ModuleStructured::Children& children, const ToneEqSelector& prototype,
                       const std::string& name) {
  children.AddCopy(name, prototype);
}

}  // namespace AudioEngine::VL1
