#pragma once
// Stand-ins for the host-automation object and the editor main until those are built: the same
// operations, no automation parameters, and an editor without a window. The process and the
// editor object use them exactly as they will use the real ones.
//
// Threads: as the real objects: the automation entries from any host thread, the editor's from
// the host's user-interface thread.

#include <string>

#include "engine/framework/Mutex.h"

namespace Vosk::VL2SPM {
class Process;
namespace Document {
class Main;
}
}  // namespace Vosk::VL2SPM

namespace Vosk::VL2SPM::Automation {

class Main {
 public:
  Main(Process* process, Document::Main& document) : process_(process), document_(document) {}

  int GetParameterCount() const { return 0; }
  // The name text; the caller passes only indexes below the count.
  const char* GetParameterInfo(int) const { return ""; }
  const char* GetCachedText(int) const { return ""; }
  float GetCachedValue(int) const { return 0.0f; }
  float GetCachedNormalized(int) const { return 0.0f; }
  void PostValue(int, float) {}
  void PostHostValue(int, float) {}
  const char* GetParameterText(int, float) { return ""; }
  float GetParameterValue(int, const char*) { return 0.0f; }
  void RefreshEntry(int) {}

 private:
  [[maybe_unused]] Process* process_;
  [[maybe_unused]] Document::Main& document_;
};

}  // namespace Vosk::VL2SPM::Automation

namespace Vosk::VL2SPM::GUI {

// The editor main without a window: it keeps position, options and the open state, and handles
// pointer and key events under the document lock as the real one does, with no widget to reach.
class Main {
 public:
  // `libraryPath` is the module's own file, where the editor finds what ships beside it.
  Main(const std::string& resourcePath, const std::string& libraryPath, Document::Main& document);

  void Open(void* parent);
  void Shutdown();
  bool IsOpen() const { return open_; }
  void GetSize(int& width, int& height) const {
    width = 851;
    height = 510;
  }
  void SetPosition(int x, int y) {
    x_ = x;
    y_ = y;
  }
  void SetMouseOption(bool windowTakesMouse) { windowTakesMouse_ = windowTakesMouse; }
  void SetKeyboardOption(bool windowTakesKeyboard) { windowTakesKeyboard_ = windowTakesKeyboard; }
  void Invalidate(int x, int y, int width, int height);
  void OnMouseDown(int x, int y, int word1, int word2) { Pointer(); }
  void OnMouseUp(int x, int y, int word1, int word2) { Pointer(); }
  void OnMouseMove(int x, int y, int word) { Pointer(); }
  bool OnKeyboard(int word1, int word2, int word3);

  const std::string& LibraryPath() const { return libraryPath_; }
  int Repaints() const { return repaints_; }
  int PointerEvents() const { return pointerEvents_; }

 private:
  void Pointer();

  std::string resourcePath_;
  std::string libraryPath_;
  Document::Main& document_;
  int x_ = 0, y_ = 0;
  bool windowTakesMouse_ = false, windowTakesKeyboard_ = false, open_ = false;
  int repaints_ = 0, pointerEvents_ = 0;
};

}  // namespace Vosk::VL2SPM::GUI
