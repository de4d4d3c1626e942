/*
 * Tracks whether the editor is open and counts repaints and pointer events, leaving the parent and
 * coordinates unused.
 */
#include "engine/module/plugin/StandIns.h"

#include "engine/document/Document.h"

namespace Vosk::VL2SPM::GUI {

Main::Main(const std::string& resourcePath, const std::string& libraryPath,
           Document::Main& document)
    : resourcePath_(resourcePath), libraryPath_(libraryPath), document_(document) {}

void Main::Open(void*) { open_ = true; }

void Main::Shutdown() { open_ = false; }

void Main::Invalidate(int, int, int, int) {
  // Requests made while closed are not counted.
  if (open_) ++repaints_;
}

void Main::Pointer() {
  if (windowTakesMouse_) return;
  Document::OptionalLock lock(document_.GetMutex());
  ++pointerEvents_;
}

bool Main::OnKeyboard(int, int, int) {
  // Both paths answer false; the option only decides whether the document lock is taken.
  if (windowTakesKeyboard_) return false;
  Document::OptionalLock lock(document_.GetMutex());
  return false;  // no widget holds the focus
}

}  // namespace Vosk::VL2SPM::GUI
