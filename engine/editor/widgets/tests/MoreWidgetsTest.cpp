#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/document/resources/Provider.h"
#include "engine/editor/widgets/Buttons.h"
#include "engine/editor/widgets/Controls.h"
#include "engine/editor/widgets/Menu.h"
#include "engine/editor/widgets/tests/WidgetTestKit.h"

namespace Vosk::Application::Widgets {
namespace {

using Test::Editor;

TEST(MoreWidgets, PushButtonFollowsThePointerWhileHeld) {
  Editor ed;
  Bitmap normal(20, 10, 0xFF000010u, false), pressed(20, 10, 0xFF000020u, false),
      hover(20, 10, 0xFF000030u, false);
  auto* button = new PushButton(ed.root.get(), BasicPoint<int>(0, 0), &normal, &pressed, &hover);
  std::vector<std::string> log;
  button->Pressed.connect([&](AbstractButton*) { log.push_back("pressed"); });
  button->Released.connect([&](AbstractButton*) { log.push_back("released"); });
  button->Clicked.connect(
      [&](AbstractButton*, const BasicPoint<int>&) { log.push_back("clicked"); });

  ed.input->MouseMove({5, 5}, 0);
  ed.input->Paint();
  EXPECT_EQ(ed.Pixel(5, 5), 0xFF000030u);  // hover image, copied as it is
  ed.input->MouseDown({5, 5}, 1, 1);
  ed.input->MouseMove({50, 5}, 1);
  ed.input->MouseMove({6, 5}, 1);
  ed.input->MouseUp({6, 5}, 1, 0);
  EXPECT_EQ(log,
            (std::vector<std::string>{"pressed", "released", "pressed", "released", "clicked"}));

  log.clear();
  ed.input->MouseDown({5, 5}, 1, 1);
  ed.input->MouseMove({50, 5}, 1);
  ed.input->MouseUp({50, 5}, 1, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"pressed", "released"}));
  EXPECT_EQ(ed.Manager().GetCapture(), nullptr);

  // A check box toggles on, then off; SetChecked with the same state is silent.
  auto* box =
      new CheckBox(ed.root.get(), BasicPoint<int>(100, 0), &normal, &pressed, nullptr, nullptr);
  std::vector<bool> toggles;
  box->Toggled.connect([&](CheckBox*, bool on) { toggles.push_back(on); });
  ed.Click({105, 5});
  ed.Click({105, 5});
  box->SetChecked(false);
  EXPECT_EQ(toggles, (std::vector<bool>{true, false}));
}

TEST(MoreWidgets, DotOffsetTextKnobFrameListAndDraggableWindow) {
  Editor ed;
  Res::CachedProvider provider;
  provider.AddArchive(Widgets::Test::DataDir());
  const Graphics::BitmapFont* font = provider.Fonts().Acquire("Font.tgz");
  ASSERT_NE(font, nullptr);
  // The test font's cells are 6 wide and solid: with an advance of 8 each glyph starts one
  // pixel in. "12.5": digits in the cells at 0, 8, 16; the point in the cell at 16, moved to 12.
  auto* text = new StaticText(ed.root.get(), {0, 0, 100, 10}, font, 0xFFFFFFFFu, 0, 8, "12.5");
  text->SetDotOffset(4);
  ed.input->Paint();
  for (int x : {1, 9, 17}) EXPECT_NE(ed.Pixel(x, 2), 0u) << x;
  EXPECT_EQ(ed.Pixel(24, 2), 0u);  // no fourth cell: the point takes none
  EXPECT_NE(ed.Pixel(13, 2), 0u);  // the point's glyph, shifted left by 4
  provider.Fonts().Release(font);

  Bitmap strip(10, 100, 0, false);
  auto* knob =
      new Knob(ed.root.get(), BasicPoint<int>(200, 0), &strip, 10, std::vector<int>{3, 7, 9}, 10);
  struct Case {
    float value;
    unsigned frame;
  };
  for (const Case& c : {Case{1.0f, 7}, Case{1.9f, 7}, Case{2.0f, 9}, Case{0.0f, 3}}) {
    knob->SetValue(c.value);
    EXPECT_EQ(knob->Frame(), c.frame) << c.value;
  }

  // A window dragged by its area stops at the parent's edges; a press outside the area does
  // nothing.
  auto* group = new Widget(ed.root.get(), {100, 100, 300, 200});
  auto* window = new Window(group, {10, 10}, {50, 40});
  window->SetDragArea({0, 0, 50, 10});
  ed.input->MouseDown({115, 130}, 1, 1);
  EXPECT_EQ(ed.Manager().GetCapture(), nullptr);
  ed.input->MouseDown({115, 115}, 1, 1);
  ed.input->MouseMove({600, 115}, 1);
  EXPECT_EQ(window->GetPosition(), BasicPoint<int>(250, 10));
  ed.input->MouseMove({0, 0}, 1);
  EXPECT_EQ(window->GetPosition().y, 0);
  ed.input->MouseUp({0, 0}, 1, 0);
  EXPECT_EQ(ed.Manager().GetCapture(), nullptr);
}

TEST(MoreWidgets, SubmenusOpenCloseAndReportOnTheirOwnSignal) {
  Editor ed;
  auto* menu = new Menu(ed.root.get(), {10, 10}, nullptr, 0xFF000000u);
  Menu* sub = menu->CreateSubMenu();
  sub->AddItem("a", 1, nullptr, false);
  sub->AddItem("b", 2, nullptr, false);
  sub->AddItem("c", 3, nullptr, false);
  Menu* empty = menu->CreateSubMenu();
  menu->AddItem("first", 10, nullptr, false);
  menu->AddItem("more", 11, sub, false);
  menu->AddItem("none", 12, empty, false);
  int parentChosen = -1, subChosen = -1;
  menu->Selection.connect([&](Menu*, int i) { parentChosen = i; });
  sub->Selection.connect([&](Menu*, int i) { subChosen = i; });
  menu->Show();
  const BasicPoint<int> at = menu->GetPosition();
  // Without a font every item is 3 high, from y 2 in the menu.
  ed.input->MouseMove(at + BasicPoint<int>(5, 6), 0);
  ASSERT_EQ(menu->OpenSubmenu(), sub);
  EXPECT_EQ(ed.Manager().GetCapture(), sub);
  // The empty submenu never opens.
  ed.input->MouseMove(at + BasicPoint<int>(5, 9), 0);
  EXPECT_EQ(ed.Manager().GetCapture(), menu);  // pointing back at the parent gave it back
  ed.input->MouseMove(at + BasicPoint<int>(5, 9), 0);
  EXPECT_EQ(menu->OpenSubmenu(), nullptr);
  ed.input->MouseUp(at + BasicPoint<int>(5, 9), 1, 0);
  EXPECT_EQ(parentChosen, -1);  // an item with a submenu is never chosen

  ed.input->MouseMove(at + BasicPoint<int>(5, 6), 0);
  ASSERT_TRUE(sub->IsVisible());
  const BasicPoint<int> subAt = sub->GetPosition();
  ed.input->MouseMove(subAt + BasicPoint<int>(5, 9), 0);
  ed.input->MouseUp(subAt + BasicPoint<int>(5, 9), 1, 0);
  EXPECT_EQ(subChosen, 2);
  EXPECT_EQ(parentChosen, -1);
  EXPECT_FALSE(menu->IsVisible());
  EXPECT_FALSE(sub->IsVisible());

  // Destroying the menu takes its submenus along.
  ed.Manager().BeginUpdate();
  menu->Destroy();
  ed.Manager().EndUpdate();
  EXPECT_TRUE(ed.root->GetChildren().empty());
}

}  // namespace
}  // namespace Vosk::Application::Widgets
