#pragma once
// A stand-in for the editor main until it is built: the same operations, an editor without a
// window. The editor object uses it exactly as it will use the real one.
//
// Threads: as the real object: the host's user-interface thread.

#include <string>

#include "engine/framework/Mutex.h"

namespace Vosk::VL2SPM {
class Process;
namespace Document {
class Main;
}
}  // namespace Vosk::VL2SPM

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
