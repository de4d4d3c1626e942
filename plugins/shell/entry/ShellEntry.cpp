// The shared object's only exports. Kept out of the shell's library so that test programs
// linking that library keep their own main.
#include "plugins/shell/Shell.h"

namespace {
Vst::AEffect* pluginMain(Vst::HostCallback host) {
    try {
        return Wrapfold::CreateEffect(host, Vosk::SPM2::OwnBaseName());
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

// "main" cannot be declared as a C++ function of that name, so it is an assembler-level alias.
extern "C" __attribute__((visibility("default"))) Vst::AEffect* VSTPluginMain(
    Vst::HostCallback host) {
    return pluginMain(host);
}
extern "C" __attribute__((visibility("default"))) Vst::AEffect* WrapfoldLegacyMain(
    Vst::HostCallback host) __asm__("main");
extern "C" Vst::AEffect* WrapfoldLegacyMain(Vst::HostCallback host) { return pluginMain(host); }
