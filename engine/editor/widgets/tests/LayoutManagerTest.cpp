#include <gtest/gtest.h>
#include <tinyxml.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/document/resources/Provider.h"
#include "engine/editor/widgets/LayoutManager.h"
#include "engine/editor/widgets/tests/WidgetTestKit.h"

namespace Vosk::Application::Widgets {
namespace {

using Test::Editor;

struct Built {
  explicit Built(const std::string& xml) {
    provider.AddArchive(Test::DataDir());
    document.Parse(xml.c_str());
    layout = std::make_unique<LayoutManager>(&document, ed.root.get(), &provider.Images(),
                                             &provider.Fonts());
  }
  std::string Thrown(const std::function<void()>& lookup) {
    try {
      lookup();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }
  Editor ed;
  Res::CachedProvider provider;
  TiXmlDocument document;
  std::unique_ptr<LayoutManager> layout;
};

TEST(Layout, KnobsTakeTheirSizeFromTheStripAndRefuseWhatCannotDraw) {
  Built b(R"(<Layout>
        <Knob Name="Gain" Strip="Knob.tga" Frames="64" PositionX="10" PositionY="20"/>
        <Knob Name="List" Strip="Knob.tga" Frames="64" Frame0="3" Frame1="7" MinValue="5" MaxValue="9" PositionX="0"/>
        <Knob Name="Gap" Strip="Knob.tga" Frames="64" Frame0="3" Frame2="7" PositionX="0"/>
        <Knob Name="NoFrames" Strip="Knob.tga" Frames="0" PositionX="0"/>
        <Knob Name="Flat" Strip="Knob.tga" Frames="64" MinValue="0.5" MaxValue="0.5" PositionX="0"/>
        <Knob Name="Clamped" Strip="Knob.tga" Frames="64" Frame0="1" Frame1="900" PositionX="0"/>
      </Layout>)");
  Knob* gain = b.layout->GetKnob("Gain");
  EXPECT_EQ(gain->GetBounds(), BasicRect<int>(10, 20, 20, 10));
  EXPECT_FLOAT_EQ(gain->GetMaxValue(), 1.0f);
  Knob* list = b.layout->GetKnob("List");
  EXPECT_FLOAT_EQ(list->GetMinValue(), 0.0f);
  EXPECT_FLOAT_EQ(list->GetMaxValue(), 1.0f);
  list->SetValue(1.0f);
  EXPECT_EQ(list->Frame(), 7u);
  Knob* gap = b.layout->GetKnob("Gap");
  EXPECT_FLOAT_EQ(gap->GetMaxValue(), 0.0f);
  EXPECT_EQ(gap->Frame(), 3u);
  EXPECT_EQ(b.Thrown([&] { b.layout->GetKnob("NoFrames"); }), "Widget not found");
  EXPECT_EQ(b.Thrown([&] { b.layout->GetKnob("Flat"); }), "Widget not found");
  Knob* clamped = b.layout->GetKnob("Clamped");
  clamped->SetValue(1.0f);
  EXPECT_EQ(clamped->Frame(), 63u);

  // The knob paints its frame from the strip: frame n is grey level n.
  b.ed.input->Paint();
  EXPECT_EQ(b.ed.Pixel(15, 25), 0xFF1F1F1Fu);  // value 0.5 of 64 frames: frame 31
}

TEST(Layout, CommonAttributesLookupsAndMenus) {
  Built b(R"(<Layout>
        <Group Name="Hidden" Visible="false"/>
        <Group Name="Shown" Visible="2" TopMost="2"/>
        <Group Name="High" ActiveThreshold="300"/>
        <Group Name="Low" ActiveThreshold="-5"/>
        <Group Name="Plain"/>
        <PushButton Name="Lost" Released="Button.tga"><Group Name="Child"/></PushButton>
        <PushButton Name="Ok" Released="Button.tga" PositionX="3"/>
        <Group PositionX="100" PositionY="50" SizeW="200" SizeH="100">
          <Menu Name="Choices" PositionX="5" PositionY="5"/>
        </Group>
        <RadioButton Name="R1" Unchecked="Button.tga" PositionX="0" Index="1"/>
        <RadioButton Name="R2" Unchecked="Button.tga" PositionX="0" Index="2"/>
        <Slider Name="Flat" Handle="Handle.tga" Back="Back.tga" MinValue="1" MaxValue="1" PositionX="0"/>
        <Slider Name="Fader" Handle="Handle.tga" Back="Back.tga" PositionX="0" Smooth="0"/>
        <Unknown Name="Nothing"/>
      </Layout>)");
  auto& l = *b.layout;
  EXPECT_FALSE(l.GetWidget("Hidden")->IsVisible());
  EXPECT_TRUE(l.GetWidget("Shown")->IsVisible());
  EXPECT_FALSE(l.GetWidget("Shown")->IsTopMost());
  EXPECT_EQ(l.GetWidget("High")->GetActiveThreshold(), 255);
  EXPECT_EQ(l.GetWidget("Low")->GetActiveThreshold(), 0);
  EXPECT_EQ(l.GetWidget("Plain")->GetActiveThreshold(), 255);
  EXPECT_EQ(b.Thrown([&] { l.GetButton("Lost"); }), "Widget not found");
  EXPECT_EQ(b.Thrown([&] { l.GetWidget("Child"); }), "Widget not found");
  EXPECT_EQ(b.Thrown([&] { l.GetKnob("Ok"); }), "Wrong widget class");
  EXPECT_EQ(l.GetPushButton("Ok")->GetSize(), BasicPoint<int>(30, 12));
  EXPECT_EQ(b.Thrown([&] { l.GetWidget("Nothing"); }), "Widget not found");
  EXPECT_EQ(b.Thrown([&] { l.GetSlider("Flat"); }), "Widget not found");
  EXPECT_EQ(l.GetSlider("Fader")->GetSize(), BasicPoint<int>(100, 10));

  Menu* menu = l.GetMenu("Choices");
  EXPECT_EQ(menu->GetParent(), b.ed.root.get());
  EXPECT_EQ(menu->GetPosition(), BasicPoint<int>(105, 55));
  EXPECT_FALSE(menu->IsVisible());

  RadioGroup* group = l.GetRadioGroup("Default");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(static_cast<RadioButton*>(l.GetButton("R2"))->GetGroup(), group);

  // The layout gives back every acquisition: Button.tga was fetched four times.
  EXPECT_EQ(b.provider.Images().Size(), 3u);
  b.ed.Manager().BeginUpdate();
  b.layout.reset();
  b.ed.Manager().EndUpdate();
  EXPECT_EQ(b.provider.Images().Size(), 0u);
  EXPECT_TRUE(b.ed.root->GetChildren().empty());
}

// Switches the C library's numbers to a decimal comma for one scope.
struct CommaNumbers {
  CommaNumbers() {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    saved = previous ? previous : "C";
    active = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  ~CommaNumbers() { std::setlocale(LC_NUMERIC, saved.c_str()); }
  std::string saved;
  bool active;
};

TEST(Layout, NumbersReadTheSameInEveryLocale) {
  EXPECT_EQ(LayoutInt(" +12abc"), 12);
  EXPECT_EQ(LayoutInt("false"), 0);
  EXPECT_EQ(LayoutInt("-99999999999"), INT_MIN);
  // A root other than "Layout" builds nothing.
  Built other("<Panel><Group Name=\"G\"/></Panel>");
  EXPECT_TRUE(other.layout->TopLevel().empty());

  {
    CommaNumbers comma;
    if (!comma.active) {
      // Without the locale this test proves nothing: CI must have it, a bare machine may not.
      if (std::getenv("CI") != nullptr) FAIL() << "the de_DE.UTF-8 locale is missing";
      GTEST_SKIP() << "the de_DE.UTF-8 locale is missing (scripts/setup generates it)";
    }
    char written[16];
    std::snprintf(written, sizeof written, "%.2f", 0.25);
    ASSERT_STREQ(written, "0,25");  // the C library really reads and writes a comma now

    EXPECT_DOUBLE_EQ(LayoutReal("  -0.25xyz"), -0.25);
    EXPECT_DOUBLE_EQ(LayoutReal("+2.5"), 2.5);
    EXPECT_DOUBLE_EQ(LayoutReal("abc"), 0.0);

    // Through a real layout: a reader that followed the locale would stop at the point.
    Built b(R"(<Layout>
          <Knob Name="Trim" Strip="Knob.tga" Frames="64" MinValue="0.25" MaxValue="2.5" PositionX="0"/>
        </Layout>)");
    Knob* trim = b.layout->GetKnob("Trim");
    EXPECT_FLOAT_EQ(trim->GetMinValue(), 0.25f);
    EXPECT_FLOAT_EQ(trim->GetMaxValue(), 2.5f);
  }
}

// A slider needs travel along its own axis: a handle as long as the track, or longer, leaves
// none to divide the range over, and the element is refused.
TEST(Layout, SlidersWithoutTravelAreRefused) {
  struct Case {
    const char* name;
    const char* attributes;  // the handle is 10 x 10, the back 100 x 10
    bool vertical;
    int travel;  // none or less is refused
  };
  const Case cases[] = {
      {"BackSize", "", false, 90},
      {"OnePixel", R"(SizeW="11" SizeH="10")", false, 1},
      {"Equal", R"(SizeW="10" SizeH="10")", false, 0},
      {"Shorter", R"(SizeW="9" SizeH="10")", false, -1},
      {"VerticalBack", R"(Vertical="1")", true, 0},
      {"VerticalTall", R"(Vertical="1" SizeW="5" SizeH="50")", true, 40},
      {"VerticalEqual", R"(Vertical="1" SizeW="100" SizeH="10")", true, 0},
  };
  std::string xml = "<Layout>";
  for (const Case& c : cases)
    xml += std::string("<Slider Name=\"") + c.name +
           "\" Handle=\"Handle.tga\" Back=\"Back.tga\" PositionX=\"0\" " + c.attributes + "/>";
  xml += "</Layout>";
  Built b(xml);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.travel <= 0) {
      EXPECT_EQ(b.Thrown([&] { b.layout->GetSlider(c.name); }), "Widget not found");
      continue;
    }
    // The whole travel is used: the right end at the range's top, the bottom end at a vertical
    // slider's minimum.
    Slider* s = b.layout->GetSlider(c.name);
    s->SetValue(c.vertical ? 0.0f : 1.0f);
    EXPECT_EQ(c.vertical ? s->HandlePosition().y : s->HandlePosition().x, c.travel);
  }
}

}  // namespace
}  // namespace Vosk::Application::Widgets
