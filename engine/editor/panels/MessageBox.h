#pragma once
// The editor's message box: the text, wrapped, in a small font built into the code (so it shows
// even when the editor's resources cannot be found), over one row of OK, OK and Cancel, or Yes
// and No buttons, all drawn with the editor's widget kit. While any editor window is open the
// engine's dialog service shows its boxes this way, in a modal top-level window of their own;
// without an editor window, or without a display, the service stays the non-blocking default.
//
// Threads: a box runs its modal loop on the calling thread (the editor thread, inside a window
// event, with the document lock held); its own canvas delivers the box's events on the canvas's
// thread under a lock of the box's own, never the document lock.

#include <functional>
#include <string>
#include <vector>

#include "engine/document/Utilities.h"
#include "engine/editor/widgets/Buttons.h"
#include "engine/editor/widgets/Root.h"

namespace Vosk::VL2SPM::GUI {

class MessageBox : public Application::DocView::Trackable {
 public:
  // type 0 OK, 1 OK and Cancel, 2 Yes and No; any other type as 0.
  MessageBox(const std::string& text, int type);
  ~MessageBox() override;
  MessageBox(const MessageBox&) = delete;
  MessageBox& operator=(const MessageBox&) = delete;

  Application::Widgets::Root* GetRoot() const { return root_.get(); }
  Application::GUI::BasicPoint<int> GetSize() const { return root_->GetSize(); }
  const std::vector<std::string>& GetLines() const { return lines_; }
  const std::vector<Application::Widgets::AbstractButton*>& GetButtons() const { return buttons_; }
  // Takes the keys: Return chooses the first button, Escape the last.
  Application::GUI::Widget* GetKeyTarget() const { return text_; }
  // 1 for OK or Yes, 0 for Cancel or No, -1 while nothing is chosen.
  int GetResult() const { return result_; }

  // Called once, on the thread of the click or key that chose.
  std::function<void(int)> chosen;

 private:
  void Choose(int result);

  std::unique_ptr<Application::Widgets::Root> root_;
  std::vector<std::string> lines_;
  Application::GUI::Widget* text_ = nullptr;
  std::vector<Application::Widgets::AbstractButton*> buttons_;
  int result_ = -1;
};

// Shows the box in a modal window titled by the caption until a button or the window's close
// ends it: 1 OK or Yes, 0 otherwise (closing an OK box counts as OK); -1 when no window could be
// shown.
int RunMessageBox(const std::string& text, const std::string& caption, int type);

// Ends every box still open, answered as closed. An editor about to close its window calls it:
// the box's loop runs on the editor's thread, which the window waits for.
void EndMessageBoxes();

// The dialog service while editors are open: message boxes in the editor's own look, the rest as
// the service it replaced.
class EditorDialogs : public Application::Dialogs {
 public:
  explicit EditorDialogs(Application::Dialogs* previous) : previous_(previous) {}
  bool ShowMessageBox(const std::string& text, const std::string& caption, int type) override;
  void ShellExplore(const std::string& folder) override { previous_->ShellExplore(folder); }
  bool BrowseFolder(const std::string& root, std::string& folder) override {
    return previous_->BrowseFolder(root, folder);
  }

 private:
  Application::Dialogs* previous_;
};

// Counted: the first open editor window installs the editor's dialog service, the last one to
// close restores the previous service.
void AcquireEditorDialogs();
void ReleaseEditorDialogs();

}  // namespace Vosk::VL2SPM::GUI
