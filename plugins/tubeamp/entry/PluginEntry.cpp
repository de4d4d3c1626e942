// The shared object's only exports. Kept out of the plug-in's library so that test programs
// linking that library keep their own main.
#include "plugins/tubeamp/AmpEffect.h"

namespace {
Vst::AEffect* createEffectInstance(Vst::HostCallback host) {
  try {
    auto* effect = new Emberamp::AmpEffect(host);
    return effect->getAeffect();
  } catch (...) {
    return nullptr;  // nothing may unwind into the host
  }
}

Vst::AEffect* pluginMain(Vst::HostCallback host) {
  if (host == nullptr) return nullptr;
  if (host(nullptr, Vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  return createEffectInstance(host);
}
}  // namespace

// The two names hosts look for. "main" cannot be declared as a C++ function of that name, so it
// is an assembler-level alias of the same entry.
extern "C" __attribute__((visibility("default"))) Vst::AEffect* VSTPluginMain(Vst::HostCallback host) {
  return pluginMain(host);
}
extern "C" __attribute__((visibility("default"))) Vst::AEffect* EmberampLegacyMain(Vst::HostCallback host) __asm__("main");
extern "C" Vst::AEffect* EmberampLegacyMain(Vst::HostCallback host) { return pluginMain(host); }
