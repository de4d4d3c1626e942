#include "platform/vst/VstHost.h"

#include <dlfcn.h>

namespace Vst {

PluginLibrary::~PluginLibrary() { unload(); }

bool PluginLibrary::load(const std::string& path) {
  unload();
  error_.clear();
  // RTLD_LOCAL keeps one plug-in's symbols from resolving another's.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* message = dlerror();
    error_ = message ? message : "cannot load " + path;
    return false;
  }
  if (mainEntry() == nullptr) {
    error_ = path + ": no VST entry point";
    unload();
    return false;
  }
  return true;
}

void PluginLibrary::unload() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

PluginEntryProc PluginLibrary::entry(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  void* symbol = dlsym(handle_, name);
  return reinterpret_cast<PluginEntryProc>(symbol);
}

PluginEntryProc PluginLibrary::mainEntry() const {
  if (auto e = entry("VSTPluginMain")) return e;
  return entry("main");
}

}  // namespace Vst
