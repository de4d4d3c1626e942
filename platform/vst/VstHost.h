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
  // Forgets the library without closing it: after a plug-in crashed its static objects may be
  // broken, and closing would run their destructors. The library stays mapped until exit.
  void abandon() { handle_ = nullptr; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// Runs body(context) on the calling thread and answers 0; when the calling thread raises SIGSEGV,
// SIGBUS, SIGILL or SIGFPE inside it, the call ends there instead of the process and answers the
// signal number. For the host's calls into plug-in code it cannot trust (entry, open, close).
// A crash skips every destructor between the fault and this call: body must hold no object that
// needs one while plug-in code runs. C++ exceptions pass through. Calls are serialised
// process-wide; a fault on another thread meanwhile goes to the handler installed before.
// Not for the audio thread: it takes a lock and changes the process's signal handlers.
int callGuarded(void (*body)(void*), void* context);

// The most parameters and programs a host believes a plug-in has: counts come from the plug-in
// and size what a host allocates (state files, program lists), so a wild count is cut here.
constexpr Int32 kMaxParameters = 4096;
constexpr Int32 kMaxPrograms = 1024;
// A count from the plug-in within [0, cap].
constexpr Int32 cappedCount(Int32 count, Int32 cap) {
  return count < 0 ? 0 : (count > cap ? cap : count);
}

// Why a host that hands a plug-in exactly `channels` input and output buffers must not run the
// record the entry returned, in words a user can read; empty when it may. Refused: no record,
// the wrong magic number, no dispatcher or replacing process function, a negative channel count
// or more than `channels` of either, a parameter or program count that is negative or past its
// cap (no plug-in has that many; a host that believed it would size its state from it).
std::string refusalOf(const AEffect* effect, Int32 channels);

// Calls a dispatcher opcode with the usual argument defaults.
inline IntPtr dispatch(AEffect* effect, Int32 opcode, Int32 index = 0, IntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f) {
  return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

}  // namespace Vst
