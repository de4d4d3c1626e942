/*
 * Tests the widget adapters with real widgets under a root, without a layout file. The cases
 * change a Parameter or a widget and check the other side, counting change signals where an echo
 * would show. They also cover number texts under a locale with a decimal comma and a view whose
 * layout cannot be found.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "engine/document/gui/UnitGUI.h"
#include "engine/editor/widgets/Root.h"
#include "platform/tests/support/DecimalCommaLocale.h"
#include "platform/tests/support/RequireService.h"

namespace {

using namespace Vosk::Application::DocView;
namespace W = Vosk::Application::Widgets;

// Members are destroyed in reverse order, so the view and the adapters it owns go before the root
// that the widgets were created under.
struct Fixture {
  W::Root root{{200, 100}};
  W::StaticText* text = new W::StaticText(&root, {0, 0, 100, 10}, nullptr, 0, 0, 0, "");
  W::Knob* knob = new W::Knob(&root, {0, 0, 20, 20}, nullptr, 64, 0.0f, 1.0f, 64);
  UnitView view;
};

TEST(WidgetAdapters, KnobWritesOnceAndRefreshDoesNotWriteBack) {
  Fixture f;
  Parameter p;
  p.SetRange(RangeFloat(0.0f, 10.0f));
  p.SetConverter(ConverterNorm(0.0f, 10.0f));
  p.SetDefault(5.0f);
  p.SetValue(2.5f, false);
  auto* a = new AdapterKnob(f.knob, p);
  f.view.AddAdapter(a);
  // On the range 0 to 10, the value 2.5 normalizes to 0.25 and the default 5 to 0.5.
  EXPECT_FLOAT_EQ(f.knob->GetValue(), 0.25f);
  EXPECT_FLOAT_EQ(f.knob->GetDefaultValue(), 0.5f);
  int changes = 0;
  p.Changed().connect([&](Parameter*) { ++changes; });
  f.knob->SetValue(0.75f);
  EXPECT_FLOAT_EQ(p.GetValue(), 7.5f);
  // Exactly one signal shows that the adapter's reply to its own write did not set the Parameter
  // again.
  EXPECT_EQ(changes, 1);
  p.SetValue(1.0f, true);
  EXPECT_FLOAT_EQ(f.knob->GetValue(), 0.1f);
  EXPECT_EQ(changes, 2);
  // Blocked: neither follows nor writes.
  a->SetBlocked(true);
  p.SetValue(4.0f, true);
  EXPECT_FLOAT_EQ(f.knob->GetValue(), 0.1f);
  f.knob->SetValue(0.9f);
  EXPECT_FLOAT_EQ(p.GetValue(), 4.0f);
}

TEST(WidgetAdapters, NumberTextsIgnoreTheProcessLocale) {
  DecimalCommaLocale comma;
  // Without a decimal comma locale on the machine the test has nothing to prove, so the locale is
  // required before anything else runs.
  LM_REQUIRE_SERVICE(comma.IsSet(), DecimalCommaLocale::kMissing);
  {
    // The locale really writes a comma, in the C library and in a new stream alike.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 7.5);
    ASSERT_STREQ(probe, "7,5");
    std::ostringstream stream;
    stream << 7.5;
    ASSERT_EQ(stream.str(), "7,5");
  }
  Fixture f;
  Parameter level;
  level.SetRange(RangeFloat(0.0f, 2.0f));
  f.view.AddAdapter(new AdapterStaticTextValuedB(f.text, level, 1));
  struct Case {
    float value;
    const char* text;
  };
  for (Case c : {Case{1.0f, "0.0dB"}, {0.5f, "-6.0dB"}, {0.0f, "-Inf"}, {2.0f, "6.0dB"}}) {
    // Silently moves the Parameter to a different value first, so the next line is a real change
    // and notifies. The zero case starts from 0.25 because the others start from zero.
    level.SetValue(c.value == 0.0f ? 0.25f : 0.0f, false);
    level.SetValue(c.value, true);
    EXPECT_EQ(f.text->GetText(), c.text);
  }
  Parameter pan;
  // All the read-outs here share one label. Each follows only its own Parameter, so the label
  // shows the text of the one changed last.
  f.view.AddAdapter(new AdapterStaticTextValuePan(f.text, pan, 50.0f, 1));
  // With a scale of 50 these texts match a range of 0 to 1: the middle is the centre, and 0 lies
  // 50 to the left.
  for (Case c : {Case{0.5f, "C"}, {0.75f, "25.0R"}, {0.25f, "25.0L"}, {0.0f, "50.0L"}}) {
    pan.SetValue(c.value, true);
    EXPECT_EQ(f.text->GetText(), c.text);
  }
  // The amp panel's knob read-out: one decimal, no unit.
  Parameter volume;
  volume.SetRange(RangeFloat(0.0f, 10.0f));
  f.view.AddAdapter(new AdapterStaticTextValue(f.text, volume, 1, ""));
  volume.SetValue(7.5f, true);
  EXPECT_EQ(f.text->GetText(), "7.5");
  Parameter release;
  release.SetRange(RangeFloat(0.0f, 1000.0f));
  f.view.AddAdapter(new AdapterStaticTextValue(f.text, release, 2, "ms"));
  release.SetValue(7.5f, true);
  EXPECT_EQ(f.text->GetText(), "7.50ms");
  EXPECT_EQ(FixedText(1234.5678, 2), "1234.57");  // no thousands separator either
}

TEST(WidgetAdapters, TextTableStepButtonAndCheckBox) {
  Fixture f;
  Parameter p;
  p.SetRange(RangeFloat(0.0f, 3.0f));
  p.SetValue(1.7f, false);
  f.view.AddAdapter(new AdapterStaticText(f.text, p, {{0, "Off"}, {1, "On"}}));
  // The value was set silently before the adapter existed, so this text comes from the
  // constructor's refresh, with 1.7 cut to 1.
  EXPECT_EQ(f.text->GetText(), "On");
  p.SetValue(2.0f, true);
  // The table has no entry for 2, so the label is emptied instead of keeping "On".
  EXPECT_EQ(f.text->GetText(), "");

  Parameter list;
  list.SetRange(RangeInt(0, 3));
  list.SetValue(3.0f, false);
  auto* button =
      new W::PushButton(&f.root, W::BasicRect<int>{0, 0, 10, 10}, nullptr, nullptr, nullptr);
  f.view.AddAdapter(new AdapterButtonInc(button, list, 1.0f));
  int changes = 0;
  list.Changed().connect([&](Parameter*) { ++changes; });
  // Calling the signal stands in for a mouse click. The step would lead to 4, above the range, so
  // the value stays at 3 and no change is signalled.
  button->Clicked(button, {0, 0});
  EXPECT_EQ(list.GetValue(), 3.0f);
  EXPECT_EQ(changes, 0);

  Parameter on;
  on.SetRange(RangeInt(0, 1));
  on.SetValue(1.0f, false);
  auto* box =
      new W::CheckBox(&f.root, W::BasicRect<int>{0, 0, 10, 10}, nullptr, nullptr, nullptr, nullptr);
  f.view.AddAdapter(new AdapterCheckBox(box, on));
  EXPECT_TRUE(box->IsChecked());
  // Changing the box in code sends the same signal as a user's click, so the Parameter follows to
  // 0.
  box->SetChecked(false);
  EXPECT_EQ(on.GetValue(), 0.0f);
  on.SetValue(1.0f, true);
  EXPECT_TRUE(box->IsChecked());
}

TEST(WidgetAdapters, AViewWithoutItsLayoutReportsMissingWidgets) {
  W::Root root({10, 10});
  Vosk::Application::Res::CachedProvider provider;
  UnitGUI view(&root, &provider, "Nowhere.xml");
  EXPECT_FALSE(view.HasLayout());
  Parameter p;
  // The view itself is built without complaint; the failure appears only at the first lookup,
  // through the shared empty layout.
  EXPECT_THROW(view.BindKnob("Gain", p), std::runtime_error);
}

}  // namespace
