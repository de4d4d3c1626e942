// The editor's message box on a real X server (Xvfb), answered with xdotool as a user would: the
// box opens as a window of its own titled by the caption, a click on No answers false, a click on
// Yes true, a click on OK true.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "engine/editor/panels/MessageBox.h"
#include "platform/tests/support/RequireService.h"
#include "platform/xcbview/ModalWindow.h"

namespace {

namespace GUI = Vosk::VL2SPM::GUI;

std::string BoxTool(const std::string& command, bool mustWork = true) {
  const std::string out = ::testing::TempDir() + "message_box_display.out";
  const int status = std::system((command + " >" + out + " 2>&1").c_str());
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(out.c_str());
  if (mustWork) {
    EXPECT_EQ(status, 0) << command << ": " << text.str();
  }
  return status == 0 ? text.str() : std::string();
}

// The window id of the box titled `caption`, once it is shown; 0 after ten seconds.
unsigned long BoxWindow(const std::string& caption) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    const std::string found =
        BoxTool("xdotool search --onlyvisible --name '^" + caption + "$'", false);
    if (!found.empty()) return std::stoul(found);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// Answers the box titled `caption` by clicking at `at` until `answer` is ready; a box left open
// is closed as a window manager closes it, so the test never waits on it forever.
template <typename Answer>
void BoxClick(const std::string& caption, Vosk::Application::GUI::BasicPoint<int> at,
              Answer& answer) {
  const unsigned long window = BoxWindow(caption);
  EXPECT_NE(window, 0ul) << caption;
  // The canvas inside the box takes a moment to map: press until the box is gone.
  for (int attempt = 0; window != 0 && attempt < 100; ++attempt) {
    BoxTool("xdotool mousemove --window " + std::to_string(window) + " " +
                std::to_string(at.x + 20) + " " + std::to_string(at.y + 10) + " click 1",
            false);
    if (answer.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) return;
  }
  ADD_FAILURE() << caption << ": no click reached the box";
  if (window != 0) XcbView::ModalWindow::askToClose(static_cast<std::uint32_t>(window));
}

TEST(MessageBoxDisplay, AnsweredByClicksInAWindowOfItsOwn) {
  LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
  LM_REQUIRE_SERVICE(std::system("command -v xdotool >/dev/null") == 0, "xdotool");
  GUI::MessageBox layout("Are you sure you want to delete \"Song\"?", 2);
  const auto yes = Vosk::Application::GUI::WidgetManager::AbsolutePosition(layout.GetButtons()[0]);
  const auto no = Vosk::Application::GUI::WidgetManager::AbsolutePosition(layout.GetButtons()[1]);
  GUI::MessageBox okLayout("Can't save preset", 0);
  const auto okAt =
      Vosk::Application::GUI::WidgetManager::AbsolutePosition(okLayout.GetButtons()[0]);

  GUI::AcquireEditorDialogs();
  for (bool answerYes : {false, true}) {
    auto answer = std::async(std::launch::async, [] {
      return Vosk::Application::ShowMessageBox("Are you sure you want to delete \"Song\"?",
                                               "Delete preset", 2);
    });
    if (const char* shot = std::getenv("LM_MESSAGE_BOX_SHOT")) {
      const unsigned long window = BoxWindow("Delete preset");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      BoxTool("xwd -silent -id " + std::to_string(window) + " -out " + shot, false);
    }
    BoxClick("Delete preset", answerYes ? yes : no, answer);
    EXPECT_EQ(answer.get(), answerYes);
  }
  auto ok = std::async(std::launch::async, [] {
    return Vosk::Application::ShowMessageBox("Can't save preset", "File error", 0);
  });
  BoxClick("File error", okAt, ok);
  EXPECT_TRUE(ok.get());

  // An editor closing its window ends a box still open, answered as closed.
  auto open = std::async(std::launch::async, [] {
    return Vosk::Application::ShowMessageBox("Are you sure?", "Left open", 2);
  });
  EXPECT_NE(BoxWindow("Left open"), 0ul);
  GUI::EndMessageBoxes();
  ASSERT_EQ(open.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(open.get());
  GUI::ReleaseEditorDialogs();
}

}  // namespace
