// Host side of the VST 2.4 interface: loading a plug-in's shared object and finding its entry
// points. The hosting program and our test hosts use it; what a host answers to the plug-in's
// callbacks stays theirs.
#pragma once

#include "platform/vst/VstInterface.h"

#include <string>

namespace Vst {

class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Opens the shared object; false with error() set when it cannot be loaded or has neither
  // "VSTPluginMain" nor "main".
  bool load(const std::string& path);
  void unload();
  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  // The entry point by its exported name, null when absent.
  PluginEntryProc entry(const char* name) const;
  // "VSTPluginMain", else "main".
  PluginEntryProc mainEntry() const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// Calls a dispatcher opcode with the usual argument defaults.
inline IntPtr dispatch(AEffect* effect, Int32 opcode, Int32 index = 0, IntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f) {
  return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

}  // namespace Vst
