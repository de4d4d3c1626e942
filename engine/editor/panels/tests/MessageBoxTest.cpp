/*
 * Checks the editor's message box: the buttons of each type, the result of a click or key, the
 * wrapping and painting of text, and the swapping of the dialog service. The box tests attach a
 * headless window to the box's widget manager and send input or paint through it. The service test
 * changes process-wide state, the DISPLAY variable and the current dialogs, so it has to undo both
 * before it ends.
 */
#include "engine/editor/panels/MessageBox.h"

#include <gtest/gtest.h>

#include "engine/editor/graphics/Window.h"

namespace {

namespace GUI = Vosk::VL2SPM::GUI;
namespace G = Vosk::Application::Graphics;
using Vosk::Application::GUI::BasicPoint;

// Clicks the middle of a widget through the box's own window, as the canvas would.
void ClickOn(G::HeadlessWindow& window, Vosk::Application::GUI::Widget* w) {
  // The window has the box's size and starts at 0,0, so a widget's absolute position is also a
  // window position.
  const auto at = Vosk::Application::GUI::WidgetManager::AbsolutePosition(w);
  const BasicPoint<int> p{at.x + w->GetSize().x / 2, at.y + w->GetSize().y / 2};
  window.MouseMove(p, 0);
  window.MouseDown(p, 1, 1);
  window.MouseUp(p, 1, 0);
}

TEST(MessageBox, ButtonsByTypeAndTheChoiceOfClicksAndKeys) {
  struct Case {
    int type;
    std::vector<int> results;  // of each button, left to right
  };
  // Types 1 and 2 have two buttons, with result 1 on the left and 0 on the right; types 0 and 7
  // have one, with result 1.
  for (const Case& c : {Case{0, {1}}, Case{1, {1, 0}}, Case{2, {1, 0}}, Case{7, {1}}}) {
    for (std::size_t button = 0; button < c.results.size(); ++button) {
      GUI::MessageBox box("Are you sure you want to replace \"My\"?", c.type);
      ASSERT_EQ(box.GetButtons().size(), c.results.size()) << c.type;
      std::vector<int> chosen;
      box.chosen = [&](int r) { chosen.push_back(r); };
      auto window = G::Window::CreateHeadless(box.GetRoot()->Manager(),
                                              {0, 0, box.GetSize().x, box.GetSize().y}, nullptr);
      G::HeadlessWindow headless(*window);
      ClickOn(headless, box.GetButtons()[button]);
      // A second choice changes nothing.
      ClickOn(headless, box.GetButtons()[0]);
      // A single entry shows that the callback ran once: the first choice stands and the second
      // click is not reported.
      EXPECT_EQ(chosen, std::vector<int>{c.results[button]}) << c.type << " " << button;
      EXPECT_EQ(box.GetResult(), c.results[button]);
    }
    // Return gives 1. Escape gives 0 where there is a second button, and 1 where there is only
    // one.
    for (auto [key, expected] :
         {std::pair{G::kKeyReturn, 1}, std::pair{G::kKeyEscape, c.results.size() > 1 ? 0 : 1}}) {
      GUI::MessageBox box("Text", c.type);
      auto window = G::Window::CreateHeadless(box.GetRoot()->Manager(),
                                              {0, 0, box.GetSize().x, box.GetSize().y}, nullptr);
      G::HeadlessWindow headless(*window);
      window->Deliver([&](G::Window::Callback&) { box.GetKeyTarget()->SetFocus(); });
      headless.Key(key, 0);
      EXPECT_EQ(box.GetResult(), expected);
    }
  }
}

TEST(MessageBox, LongTextIsWrappedAtSpacesAndDrawnInsideTheBox) {
  const std::string text =
      "Please ensure this product has been installed properly and that the preset folder "
      "named in the settings exists\nsecond paragraph";
  GUI::MessageBox box(text, 0);
  const auto& lines = box.GetLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "second paragraph");
  std::string joined;
  for (const auto& l : lines) {
    // A character counts as 8 pixels wide and the text keeps 20 pixels clear on either side, hence
    // the 40.
    EXPECT_LE(l.size() * 8, static_cast<std::size_t>(box.GetSize().x - 40)) << l;
    EXPECT_NE(l.front(), ' ');
    // Joining with spaces puts back those lost at line breaks, so two neighbouring words are found
    // wherever the wrap falls.
    joined += l + " ";
  }
  EXPECT_NE(joined.find("installed properly"), std::string::npos);

  // Painted: ink on the text's first line, the box's face elsewhere, the buttons below.
  auto window = G::Window::CreateHeadless(box.GetRoot()->Manager(),
                                          {0, 0, box.GetSize().x, box.GetSize().y}, nullptr);
  window->Forward({0, 0, box.GetSize().x, box.GetSize().y});
  G::HeadlessWindow(*window).Paint();
  const std::uint32_t* px = window->Pixels();
  const int w = box.GetSize().x;
  int ink = 0;
  // These ten rows cross the first line of text. The mask drops the top byte of each pixel,
  // leaving the colour to compare with that of the text.
  for (int y = 20; y < 30; ++y)
    for (int x = 20; x < w - 20; ++x) ink += (px[y * w + x] & 0xFFFFFF) == 0xE7E7E7 ? 1 : 0;
  EXPECT_GT(ink, 50);
  const auto* ok = box.GetButtons()[0];
  const auto at = Vosk::Application::GUI::WidgetManager::AbsolutePosition(ok);
  EXPECT_NE(px[(at.y + 2) * w + at.x + 2] & 0xFFFFFF, px[5 * w + 5] & 0xFFFFFF);
}

TEST(MessageBox, WithoutADisplayTheServiceStaysTheDefault) {
  const char* display = std::getenv("DISPLAY");
  // Copied before unsetenv, which may invalidate the pointer from getenv.
  const std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(GUI::RunMessageBox("Text", "Caption", 2), -1);
  struct Recording : Vosk::Application::Dialogs {
    bool ShowMessageBox(const std::string& t, const std::string& c, int) override {
      shown = c + ": " + t;
      return true;
    }
    void ShellExplore(const std::string&) override {}
    bool BrowseFolder(const std::string&, std::string&) override { return false; }
    std::string shown;
  } previous;
  // Installed before the first acquire, so that the editor's service has it to fall back on: with
  // no display, the message below ends up here.
  Vosk::Application::SetDialogs(&previous);
  GUI::AcquireEditorDialogs();
  // Acquires are counted: after two of them, the first release keeps the editor's service and the
  // second brings previous back.
  GUI::AcquireEditorDialogs();
  EXPECT_NE(&Vosk::Application::CurrentDialogs(), &previous);
  EXPECT_TRUE(Vosk::Application::ShowMessageBox("Can't save preset", "File error", 0));
  EXPECT_EQ(previous.shown, "File error: Can't save preset");
  GUI::ReleaseEditorDialogs();
  EXPECT_NE(&Vosk::Application::CurrentDialogs(), &previous);
  GUI::ReleaseEditorDialogs();
  EXPECT_EQ(&Vosk::Application::CurrentDialogs(), &previous);
  // The recorder lives on this function's stack, so the global pointer must be dropped before the
  // test returns.
  Vosk::Application::SetDialogs(nullptr);
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
