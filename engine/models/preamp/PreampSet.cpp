/*
 * Builds the list of preamp models, tying each stored key to the class it creates and numbering
 * the entries by order of registration.
 */
#include "engine/models/preamp/PreampSet.h"

namespace AudioEngine::VL2::Application {

PreampSet::PreampSet() : ModuleCreatorSet("Model") {
  using namespace VL1;
  // Index 0; the count runs on to EasyBass at 14, so a new model leaves the existing numbers alone
  // only when added at the end.
  Register<PreampBypass>("Bypass");
  Register<PreampVoxAC30>("VoxAC30");
  Register<PreampFenderDeluxe65Bright>("FenderDeluxe65Bright");
  Register<PreampModernClean>("ModernClean");
  Register<PreampFenderBassman>("FenderBassman");
  Register<PreampMesaDualRectifier>("MesaDualRectifier");
  Register<PreampSolidStateClean>("SolidStateClean");
  Register<PreampVintageCrunch>("VintageCrunch");
  Register<PreampModernDist>("ModernDist");
  Register<PreampSolidStateDist>("SolidStateDist");
  Register<PreampFuzz>("Fuzz");
  Register<PreampSuproLate50s>("SuproLate50");
  Register<PreampMarshallJcm900>("MarshallJcm900");
  Register<PreampTHDBivalve>("ThdBivalve");
  Register<PreampEasyBass>("EasyBass");
}

}  // namespace AudioEngine::VL2::Application
