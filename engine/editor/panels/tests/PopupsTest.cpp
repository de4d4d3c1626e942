/*
 * Opens the info and preferences panels through the buttons of the lower panel and checks how long
 * they live and what they write. Each panel is single: pressing its button again keeps the one
 * already open. Closing clears the owner's pointer at once, but the info panel's widgets are
 * destroyed only in the next Event call, so pointers into a closed panel must not be used after
 * it. The preferences test reads the registry directly to tell a write from a mere change in
 * memory.
 */
#include <gtest/gtest.h>

#include "engine/editor/panels/tests/EditorKit.h"
#include "platform/Registry.h"

namespace EditorTest {
namespace {

namespace registry = quillfen::platform;
using Vosk::Application::GUI::BasicPoint;

// Fires the button's Clicked signal directly, with no mouse input or window in between.
void Press(W::LayoutManager& layout, const char* name) {
  W::AbstractButton* b = layout.GetButton(name);
  b->Clicked(b, BasicPoint<int>{0, 0});
}

TEST(InfoPanel, BuildCodeFromTheCompilerDate) {
  // The code is the last digit of the year, a letter for the month counting from A for January,
  // and the day in two digits: July 2 of 2008 gives 8, G and 02. An unknown month becomes M, the
  // letter after December's L.
  EXPECT_EQ(GUI::BuildCode("Jul  2 2008"), "8G02");
  EXPECT_EQ(GUI::BuildCode("Jan 10 2011"), "1A10");
  EXPECT_EQ(GUI::BuildCode("Dec 31 2026"), "6L31");
  EXPECT_EQ(GUI::BuildCode("Xyz 15 2019"), "9M15");
  EXPECT_EQ(GUI::BuildCode(__DATE__).size(), 4u);
}

TEST(InfoPanel, OneAtATimePagesThroughAndClosesAfterTheLast) {
  Editor e;
  GUI::MiscButtons* misc = e.main->GetLowerPanel()->GetMiscButtons();
  ASSERT_NE(misc, nullptr);
  Press(misc->Layout(), "IButton");
  GUI::Info* info = misc->GetInfo();
  ASSERT_NE(info, nullptr);
  Press(misc->Layout(), "IButton");
  EXPECT_EQ(misc->GetInfo(), info);
  EXPECT_EQ(info->Layout().GetStaticText("VersionText")->GetText(),
            "2.1.2 build " + GUI::BuildCode(GUI::BuildDate()));
  W::MultiStateButton* pages = info->Layout().GetMultiStateButton("PanelRoot");
  ASSERT_EQ(pages->GetStateCount(), 2u);
  bool gone = false;
  pages->destroyed.connect([&](auto*) { gone = true; });
  Press(info->Layout(), "Button");
  EXPECT_EQ(pages->GetState(), 1u);
  Press(info->Layout(), "Button");
  EXPECT_EQ(misc->GetInfo(), nullptr);
  EXPECT_FALSE(gone);  // not inside its own click
  e.Event();
  EXPECT_TRUE(gone);
  Press(misc->Layout(), "IButton");
  EXPECT_NE(misc->GetInfo(), nullptr);
}

TEST(PreferencesPanel, CancelWritesNothingAndSaveWritesOnlyChanges) {
  Editor e;
  Doc::Preferences& prefs = e.document.GetPreferences();
  auto user = [] {
    return registry::RegistryKey::Open(registry::RegistryRoot::CurrentUser,
                                       "Software\\Voskware\\DocumentTestPreferences", true);
  };
  auto stored = [&](const char* name) {
    registry::RegistryValue value;
    return user()->QueryValue(name, value);
  };
  // Kept in the same order as the check box names below, so that one index serves both.
  const float before[4] = {prefs.PreAmpOversampling.GetValue(),
                           prefs.PowerAmpOversampling.GetValue(),
                           prefs.StompsOversampling.GetValue(), prefs.DSMActive.GetValue()};
  // With the stored values gone, any write shows.
  {
    auto key = user();
    for (const char* n :
         {"PreAmpOversampling", "PowerAmpOversampling", "StompsOversampling", "DSMActive"})
      key->DeleteValue(n);
    // Flushed, then closed by the end of the block, before stored() opens the key anew to look for
    // values.
    key->Flush();
  }
  GUI::MiscButtons* misc = e.main->GetLowerPanel()->GetMiscButtons();
  Press(misc->Layout(), "PrefButton");
  GUI::Preferences* p = misc->GetPreferences();
  ASSERT_NE(p, nullptr);
  Press(misc->Layout(), "PrefButton");
  EXPECT_EQ(misc->GetPreferences(), p);
  const char* boxes[4] = {"PreAmpOversamplingCheckBox", "PWAmpOversamplingCheckBox",
                          "StompsOversamplingCheckBox", "DSMActiveCheckBox"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(p->Layout().GetCheckBox(boxes[i])->IsChecked(), before[i] != 0.0f) << boxes[i];
  for (const char* b : boxes) p->Layout().GetCheckBox(b)->SetChecked(true);
  Press(p->Layout(), "CancelButton");
  EXPECT_EQ(misc->GetPreferences(), nullptr);
  e.Event();
  // Ticks stay in the panel until Save, so Cancel leaves both the document and the registry alone.
  EXPECT_FLOAT_EQ(prefs.StompsOversampling.GetValue(), before[2]);
  EXPECT_FALSE(stored("StompsOversampling"));

  // Saved unchanged: nothing written.
  Press(misc->Layout(), "PrefButton");
  // The cancelled panel is gone, so the pointer has to be fetched again.
  p = misc->GetPreferences();
  Press(p->Layout(), "SaveButton");
  e.Event();
  for (const char* n :
       {"PreAmpOversampling", "PowerAmpOversampling", "StompsOversampling", "DSMActive"})
    EXPECT_FALSE(stored(n)) << n;

  // A change is saved and written.
  Press(misc->Layout(), "PrefButton");
  p = misc->GetPreferences();
  W::CheckBox* stomps = p->Layout().GetCheckBox("StompsOversamplingCheckBox");
  // Toggled rather than set, so that it is a real change whatever the starting value was.
  stomps->SetChecked(!stomps->IsChecked());
  Press(p->Layout(), "SaveButton");
  e.Event();
  EXPECT_FLOAT_EQ(prefs.StompsOversampling.GetValue(), before[2] != 0.0f ? 0.0f : 1.0f);
  EXPECT_TRUE(stored("StompsOversampling"));
  prefs.StompsOversampling.SetValue(before[2], true);
}

}  // namespace
}  // namespace EditorTest
