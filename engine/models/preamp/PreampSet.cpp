#include "engine/models/preamp/PreampSet.h"

namespace AudioEngine::VL2::Application {

PreampSet::PreampSet() : ModuleCreatorSet("Model") {
  using namespace VL1;
  Register<PreampBypass>("Bypass");
  Register<PreampVoxAC30>("VoxAC30");
  Register<PreampFenderDeluxe65Bright>("FenderDeluxe65Bright");
  Register<PreampModernClean>("ModernClean");
  Register<PreampFenderBassman>("FenderBassman");
  // Stand-ins until their models are built.
  for (const char* key :
       {"MesaDualRectifier", "SolidStateClean", "VintageCrunch", "ModernDist", "SolidStateDist",
        "Fuzz", "SuproLate50", "MarshallJcm900", "ThdBivalve", "EasyBass"})
    Register<PreampBypass>(key);
}

}  // namespace AudioEngine::VL2::Application
