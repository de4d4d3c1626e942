#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/editor/widgets/Buttons.h"
#include "engine/editor/widgets/Controls.h"
#include "engine/editor/widgets/Menu.h"
#include "engine/editor/widgets/tests/WidgetTestKit.h"

namespace Vosk::Application::Widgets {
namespace {

using Test::Editor;

// A widget that fills itself with its colour and logs what reaches it.
struct Probe : Widget {
  Probe(Widget* parent, BasicRect<int> r, std::uint32_t colour, std::vector<std::string>* log,
        std::string name)
      : Widget(parent, r), log_(log), name_(std::move(name)) {
    SetColour(colour);
    auto& e = GetEvents();
    Track(e.paint, [this](Widget*, Painter* p, const BasicRect<int>& area) {
      const std::uint32_t c = GetColour();
      p->BlendRect(&c, area);
    });
    Track(e.mouseMove, [this](Widget*, const BasicPoint<int>& p, int) {
      Log("move " + std::to_string(p.x) + "," + std::to_string(p.y));
    });
    Track(e.mouseDown, [this](Widget*, const BasicPoint<int>& p, int, int) {
      Log("down " + std::to_string(p.x) + "," + std::to_string(p.y));
    });
    Track(e.mouseEnter, [this](Widget*) { Log("enter"); });
    Track(e.mouseLeave, [this](Widget*) { Log("leave"); });
    Track(focusLost, [this](Widget*) { Log("focusLost"); });
  }
  void Log(const std::string& s) {
    if (log_) log_->push_back(name_ + " " + s);
  }
  std::vector<std::string>* log_;
  std::string name_;
};

TEST(WidgetManager, PaintOrderHitTestAndLayers) {
  Editor ed;
  std::vector<std::string> log;
  auto* a = new Probe(ed.root.get(), {10, 10, 40, 40}, 0xFFFF0000u, &log, "a");
  auto* b = new Probe(ed.root.get(), {30, 30, 40, 40}, 0xFF00FF00u, &log, "b");
  ed.input->Paint();
  // Opaque colours lose a step to the shift, as every blend does.
  EXPECT_EQ(ed.Pixel(35, 35), 0x0000FE00u);
  ed.input->MouseDown({35, 35}, 1, 1);
  EXPECT_EQ(log.back(), "b down 5,5");

  a->Raise();
  EXPECT_EQ(ed.input->Paint(), BasicRect<int>(10, 10, 40, 40));
  EXPECT_EQ(ed.Pixel(35, 35), 0x00FE0000u);
  ed.input->MouseDown({35, 35}, 1, 1);
  EXPECT_EQ(log.back(), "a down 25,25");

  // A top-most child is hit and painted first whatever the vector order.
  b->SetTopMost(true);
  ed.input->Paint();
  EXPECT_EQ(ed.Pixel(35, 35), 0x0000FE00u);
  ed.input->MouseDown({35, 35}, 1, 1);
  EXPECT_EQ(log.back(), "b down 5,5");

  // A disabled widget passes the click to its nearest enabled ancestor; empty space to the root.
  b->Disable();
  ed.input->MouseDown({35, 35}, 1, 1);
  EXPECT_EQ(log.back(), "a down 25,25");
  EXPECT_EQ(ed.Manager().GetRoot()->Pick({300, 300}, nullptr), nullptr);

  // An active image decides the hit by its alpha against the threshold.
  Bitmap mask(40, 40, 0xFE000000u, true);
  a->SetActiveImage(&mask);
  EXPECT_FALSE(a->Contains({15, 15}));
  a->SetActiveThreshold(254);
  EXPECT_TRUE(a->Contains({15, 15}));

  // Invalidation outside the widget is cut to the widget.
  ed.window->TakeDirty();
  a->Invalidate({-5, -5, 20, 20});
  EXPECT_EQ(ed.window->TakeDirty(), BasicRect<int>(10, 10, 15, 15));
}

TEST(WidgetManager, CaptureRoutesMovesWhileEnterAndLeaveGoOn) {
  Editor ed;
  std::vector<std::string> log;
  auto* a = new Probe(ed.root.get(), {0, 0, 20, 20}, 0xFF0000FFu, &log, "a");
  new Probe(ed.root.get(), {100, 0, 20, 20}, 0xFF0000FFu, &log, "b");
  ed.input->MouseMove({5, 5}, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"a enter", "a move 5,5"}));
  a->SetCapture();
  log.clear();
  ed.input->MouseMove({105, 5}, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"a leave", "b enter", "a move 105,5"}));
  log.clear();
  ed.input->MouseMove({300, 300}, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"b leave", "a move 300,300"}));
  a->ReleaseCapture();
  log.clear();
  ed.input->MouseMove({105, 6}, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"b enter", "b move 5,6"}));
}

// A probe that tells when it is really deleted, not merely announced as destroyed.
struct Doomed : Probe {
  Doomed(Widget* parent, std::vector<std::string>* log, bool* deleted)
      : Probe(parent, {0, 0, 20, 20}, 0xFF0000FFu, log, "doomed"), deleted_(deleted) {}
  ~Doomed() override { *deleted_ = true; }
  bool* deleted_;
};

TEST(WidgetManager, DestroyIsDeferredAndDropsFocusQuietly) {
  Editor ed;
  std::vector<std::string> log;
  bool deleted = false;
  auto* a = new Doomed(ed.root.get(), &log, &deleted);
  a->SetFocus();
  EXPECT_TRUE(ed.window->KeyboardWanted());
  ed.Manager().BeginUpdate();
  a->Destroy();
  EXPECT_EQ(ed.Manager().GetFocus(), nullptr);
  EXPECT_FALSE(ed.window->KeyboardWanted());
  EXPECT_TRUE(ed.root->GetChildren().empty());
  EXPECT_TRUE(log.empty());  // no focusLost for a destroyed widget
  EXPECT_FALSE(deleted);     // detached, but still in memory until the update ends
  ed.Manager().EndUpdate();
  EXPECT_TRUE(deleted);

  // A widget destroying itself inside its own handler lives until the handler returns.
  bool bDeleted = false;
  auto* b = new Doomed(ed.root.get(), nullptr, &bDeleted);
  bool aliveInHandler = false;
  b->GetEvents().mouseDown.connect([&](Widget* w, const BasicPoint<int>&, int, int) {
    w->Destroy();
    aliveInHandler = !bDeleted;
  });
  ed.input->MouseDown({1, 1}, 1, 1);
  EXPECT_TRUE(aliveInHandler);
  EXPECT_TRUE(bDeleted);
  EXPECT_TRUE(ed.root->GetChildren().empty());
}

Bitmap Solid(int w, int h, std::uint32_t c) { return Bitmap(w, h, c, false); }

TEST(Widgets, RadioGroupSliderEditTextAndMultiState) {
  Editor ed;
  Bitmap img = Solid(20, 10, 0xFF102030u);
  RadioGroup group;
  int changes = 0;
  RadioButton* selected = nullptr;
  group.SelectionChanged.connect([&](RadioGroup*, RadioButton* b) { ++changes, selected = b; });
  std::vector<RadioButton*> radios;
  for (int i = 0; i < 3; ++i)
    radios.push_back(new RadioButton(ed.root.get(), BasicPoint<int>(0, i * 20), &img, &img, &img,
                                     &img, &group, i));
  radios[0]->SetChecked(true);
  changes = 0;
  std::vector<bool> firstToggles;
  radios[0]->Toggled.connect([&](CheckBox*, bool on) { firstToggles.push_back(on); });
  ed.Click({5, 45});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(selected, radios[2]);
  EXPECT_EQ(firstToggles, std::vector<bool>{false});
  ed.Click({5, 45});
  EXPECT_EQ(changes, 1);
  // A right click changes nothing.
  ed.Click({5, 5}, 4);
  EXPECT_EQ(group.GetSelected(), radios[2]);

  // Slider 100 wide, handle 10: 0.5 puts the handle at 45; a 9-pixel drag gives 0.6.
  Bitmap handle = Solid(10, 10, 0xFFFFFFFFu);
  auto* slider = new Slider(ed.root.get(), BasicRect<int>(200, 0, 100, 10), nullptr, &handle, 0.0f,
                            1.0f, false, true);
  slider->SetValue(0.5f);
  EXPECT_EQ(slider->HandlePosition(), BasicPoint<int>(45, 0));
  ed.input->MouseDown({250, 5}, 1, 1);
  ed.input->MouseMove({259, 5}, 1);
  ed.input->MouseUp({259, 5}, 1, 0);
  EXPECT_NEAR(slider->GetValue(), 0.6f, 1e-6);

  // EditText with a maximum length of 4 inserts after Home.
  auto* edit = new EditText(ed.root.get(), {0, 100, 100, 20}, nullptr, 0xFF000000u, 0, 0, "");
  edit->SetText("abcd");
  edit->SetMaxLength(4);
  ed.Click({10, 110});
  ASSERT_TRUE(edit->HasFocus());
  ed.input->Key(Graphics::kKeyCharacter, 'x');
  EXPECT_EQ(edit->GetText(), "abcd");
  ed.input->Key(Graphics::kKeyHome, 0);
  ed.input->Key(Graphics::kKeyCharacter, 'x');
  EXPECT_EQ(edit->GetText(), "xabcd");
  int returns = 0;
  edit->Return.connect([&](EditText*) { ++returns; });
  ed.input->Key(Graphics::kKeyReturn, 0);
  EXPECT_EQ(returns, 1);
  EXPECT_FALSE(edit->HasFocus());

  // Three states, state 2: a click wraps to 0 with Released, Clicked, then the state.
  auto* multi = new MultiStateButton(ed.root.get(), BasicPoint<int>(400, 0),
                                     std::vector<const Bitmap*>{&img, &img, &img});
  multi->SetState(2);
  std::vector<std::string> order;
  multi->Released.connect([&](AbstractButton*) { order.push_back("released"); });
  multi->Clicked.connect(
      [&](AbstractButton*, const BasicPoint<int>&) { order.push_back("clicked"); });
  multi->StateChanged.connect(
      [&](MultiStateButton*, int s) { order.push_back(std::to_string(s)); });
  ed.Click({405, 5});
  EXPECT_EQ(order, (std::vector<std::string>{"released", "clicked", "0"}));
}

TEST(Widgets, KnobDragsAndResets) {
  Editor ed;
  Bitmap strip(40, 2560, 0xFF000000u, false);
  auto* knob = new Knob(ed.root.get(), BasicPoint<int>(0, 0), &strip, 64, 0.0f, 1.0f, 64);
  EXPECT_EQ(knob->GetSize(), BasicPoint<int>(40, 40));
  EXPECT_EQ(knob->Frame(), 31u);
  std::vector<float> values;
  knob->ValueChanged.connect([&](Knob*, float v) { values.push_back(v); });
  knob->SetValue(0.25f);
  ed.input->MouseDown({10, 39}, 1, 1);
  ed.input->MouseMove({10, 7}, 1);
  ed.input->MouseUp({10, 7}, 1, 0);
  EXPECT_FLOAT_EQ(knob->GetValue(), 0.75f);
  knob->SetValue(0.25f);
  ed.input->MouseDown({10, 39}, 1, 1 | 16);
  ed.input->MouseMove({10, 7}, 1 | 16);
  ed.input->MouseUp({10, 7}, 1, 0);
  EXPECT_FLOAT_EQ(knob->GetValue(), 0.5f);
  knob->SetValue(0.9f);
  values.clear();
  ed.input->MouseDown({10, 10}, 1, 1 | 8);
  EXPECT_EQ(values, std::vector<float>{0.5f});
  EXPECT_EQ(ed.Manager().GetCapture(), nullptr);
  knob->SetValue(1.0f);
  EXPECT_EQ(knob->Frame(), 63u);
}

// A default outside the range is kept inside it, so a Ctrl-click reset never reports a value
// the knob cannot take.
TEST(Widgets, KnobDefaultStaysInsideTheRange) {
  struct Case {
    float min, max, requested, kept;
    unsigned frame;
  };
  // A reversed range bounds the default all the same.
  const Case cases[] = {
      {0.0f, 1.0f, 0.25f, 0.25f, 15}, {0.0f, 1.0f, 5.0f, 1.0f, 63},
      {0.0f, 1.0f, -3.0f, 0.0f, 0},   {-12.0f, 12.0f, 99.0f, 12.0f, 63},
      {1.0f, 0.0f, 5.0f, 1.0f, 0},    {1.0f, 0.0f, -3.0f, 0.0f, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max) + " default " +
                 std::to_string(c.requested));
    Editor ed;
    Bitmap strip(40, 2560, 0xFF000000u, false);
    auto* knob = new Knob(ed.root.get(), BasicPoint<int>(0, 0), &strip, 64, c.min, c.max, 64);
    knob->SetDefaultValue(c.requested);
    EXPECT_FLOAT_EQ(knob->GetDefaultValue(), c.kept);
    std::vector<float> values;
    knob->ValueChanged.connect([&](Knob*, float v) { values.push_back(v); });
    ed.input->MouseDown({10, 10}, 1, 1 | 8);
    ed.input->MouseUp({10, 10}, 1, 8);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_FLOAT_EQ(values[0], c.kept);
    EXPECT_FLOAT_EQ(knob->GetValue(), c.kept);
    EXPECT_EQ(knob->Frame(), c.frame);
  }
}

TEST(Widgets, MenuMeasuresPlacesScrollsAndSelects) {
  Editor ed;
  auto* menu = new Menu(ed.root.get(), {830, 0}, nullptr, 0xFF000000u);
  menu->AddItem("one", 1, nullptr, false);
  menu->AddItem("two", 2, nullptr, true);
  menu->Show();
  // Without a font the items are 3 high and 30 wide: the menu is 35 x 11, inside the root.
  EXPECT_EQ(menu->GetBounds(), BasicRect<int>(851 - 35 + 1, 0, 35, 11));
  EXPECT_TRUE(menu->IsTopMost());
  EXPECT_EQ(ed.Manager().GetCapture(), menu);
  int chosen = -1;
  menu->Selection.connect([&](Menu*, int i) { chosen = i; });
  const BasicPoint<int> at = menu->GetPosition();
  ed.input->MouseMove(at + BasicPoint<int>(10, 6), 0);
  EXPECT_EQ(menu->Highlighted(), 1);
  ed.Click(at + BasicPoint<int>(10, 6));
  EXPECT_EQ(chosen, 1);
  EXPECT_FALSE(menu->IsVisible());

  // Taller than the root: it scrolls, and the lower zone stops at the last item.
  auto* tall = new Menu(ed.root.get(), {0, 0}, nullptr, 0xFF000000u);
  for (int i = 0; i < 200; ++i) tall->AddItem("x", i, nullptr, false);
  tall->Show();
  EXPECT_TRUE(tall->Scrolling());
  EXPECT_EQ(tall->GetSize().y, 511);
  for (int i = 0; i < 300; ++i) {
    ed.input->MouseMove({10, 505}, 0);
    ed.input->MouseUp({10, 505}, 1, 0);
  }
  EXPECT_EQ(tall->FirstVisible(), 199);
  // A press outside closes it without a selection.
  ed.input->MouseDown({600, 300}, 1, 1);
  EXPECT_FALSE(tall->IsVisible());
  ed.input->Paint();
}

}  // namespace
}  // namespace Vosk::Application::Widgets
