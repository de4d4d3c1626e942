// The library's two exports; the only symbols Tubeforge.so lets a loader see. The reference count
// and the plug-in are the library's: SPM2Acquire and SPM2Release are called from one thread.
#include "engine/module/interface/SPM2.h"
#include "engine/module/plugin/PlugIn.h"

namespace {
int references = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) Vosk::SPM2::Table SPM2Acquire(int version,
                                                                                int* outVersion) {
  try {
    if (version != Vosk::SPM2::kInterfaceVersion) return nullptr;
    if (outVersion) *outVersion = Vosk::SPM2::kInterfaceVersion;
    if (references <= 0) {
      references = 0;
      if (!Vosk::VL2SPM::PlugIn::Instance()) return nullptr;
    }
    ++references;
    return Vosk::VL2SPM::PlugIn::Existing()->GetTable();
  } catch (...) {
    return nullptr;
  }
}

extern "C" __attribute__((visibility("default"))) int SPM2Release() {
  try {
    if (--references > 0) return references;
    references = 0;
    Vosk::VL2SPM::PlugIn::DeleteInstance();
  } catch (...) {
  }
  return 0;
}
