#pragma once
// Shared pieces of the module interface tests: the registry layers under a temporary folder of
// the program's own (the machine layer empty: no installation), a dialog service that records
// instead of showing, a host table with a tempo and an automation log, and calls through the
// tables exactly as a shell makes them.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/document/Utilities.h"
#include "engine/module/interface/SPM2.h"

namespace PluginTest {

using namespace Vosk::SPM2;

class RecordingDialogs : public Vosk::Application::Dialogs {
 public:
  bool ShowMessageBox(const std::string& text, const std::string& caption, int) override {
    boxes.emplace_back(caption, text);
    return true;
  }
  void ShellExplore(const std::string&) override {}
  bool BrowseFolder(const std::string&, std::string&) override { return false; }
  std::vector<std::pair<std::string, std::string>> boxes;
};

// No installation here: the "Registry error" of every plug-in goes to a box nobody reads.
inline RecordingDialogs& Quiet() {
  static RecordingDialogs quiet;
  return quiet;
}

inline const std::string& ConfigDir() {
  static const std::string dir = [] {
    const auto path = std::filesystem::temp_directory_path() /
                      ("tubeforge-plugin-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(path / "machine");
    ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    ::setenv("LUTEMILL_MACHINE_CONFIG_DIR", (path / "machine").c_str(), 1);
    Vosk::Application::SetDialogs(&Quiet());
    return path.string();
  }();
  return dir;
}

// The host table first, then what this host keeps beside it.
struct Host {
  Host() {
    entries[kHostIsValid] = reinterpret_cast<Entry>(+[](Table) { return 1; });
    entries[kHostGetTempo] =
        reinterpret_cast<Entry>(+[](Table t) { return reinterpret_cast<const Host*>(t)->tempo; });
    entries[kHostAutomate] = reinterpret_cast<Entry>(+[](Table t, int, float, float) {
      ++const_cast<Host*>(reinterpret_cast<const Host*>(t))->automations;
      return 0;
    });
  }
  Table table() const { return entries; }
  Entry entries[kHostEntries];
  float tempo = 0.0f;
  // Counted on the editor's or the flush thread, read on the test's.
  std::atomic<int> automations{0};
};

// One process through its table.
struct Proc {
  Table t;
  const char* Text(int entry) const { return At<ProcessFn::GetText>(t, entry)(t); }
  int Int(int entry) const { return At<ProcessFn::GetInt>(t, entry)(t); }
  void SetInt(int entry, int value) const { At<ProcessFn::SetInt>(t, entry)(t, value); }
  void Notify(int entry) const { At<ProcessFn::Notify>(t, entry)(t); }
  void SetSampleRate(float rate) const {
    At<ProcessFn::SetSampleRate>(t, kProcessSetSampleRate)(t, rate);
  }
  void Block(float** in, float** out, int frames) const {
    int reserved = 0;
    At<ProcessFn::ProcessBlock>(t, kProcessProcessBlock)(t, in, out, frames, &reserved);
  }
  void InPlace(float** channels, int frames) const {
    int reserved = 0;
    At<ProcessFn::ProcessInPlace>(t, kProcessProcessInPlace)(t, channels, frames, &reserved);
  }
  const char* Display(int index) const {
    return At<ProcessFn::GetIndexedText>(t, kProcessGetParameterDisplay)(t, index);
  }
  float Normalized(int index) const {
    return At<ProcessFn::GetIndexedFloat>(t, kProcessGetParameterNormalized)(t, index);
  }
  float Value(int index) const {
    return At<ProcessFn::GetIndexedFloat>(t, kProcessGetParameterValue)(t, index);
  }
  void SetNormalized(int index, float value) const {
    At<ProcessFn::SetIndexedFloat>(t, kProcessSetParameterNormalized)(t, index, value);
  }
  std::string GetState(void** where = nullptr) const {
    void* out = nullptr;
    const int length = At<ProcessFn::GetState>(t, kProcessGetState)(t, &out);
    if (where) *where = out;
    return length > 0 ? std::string(static_cast<const char*>(out), static_cast<std::size_t>(length))
                      : std::string();
  }
  void SetState(const char* text, int length) const {
    At<ProcessFn::SetState>(t, kProcessSetState)(t, text, length);
  }
  void SetState(const std::string& state) const {
    SetState(state.data(), static_cast<int>(state.size()));
  }
};

inline Table CreateProcess(Table plugin, const Host& host, int flags = 0) {
  return At<PlugInFn::CreateProcess>(plugin, kPlugInCreateProcess)(plugin, host.table(), flags);
}
inline int DestroyProcess(Table plugin, Table process) {
  return At<PlugInFn::DestroyProcess>(plugin, kPlugInDestroyProcess)(plugin, process);
}
inline Table GetGUI(Table plugin, Table process) {
  return At<PlugInFn::GetGUI>(plugin, kPlugInGetGUI)(plugin, process);
}

// The plug-in for a test: acquired on construction, released at the end.
struct Acquired {
  Acquired() {
    ConfigDir();
    table = SPM2Acquire(1, nullptr);
  }
  ~Acquired() { SPM2Release(); }
  Table table;
};

}  // namespace PluginTest
