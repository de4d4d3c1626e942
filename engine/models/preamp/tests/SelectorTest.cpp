// The tone-stack selector: its set, the choice, carried knobs and switching without allocation
// of modules (every entry is built once).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/models/preamp/ToneEqSet.h"
#include "engine/models/preamp/tests/Rig.h"

namespace {

using namespace PreampTest;
using namespace AudioEngine::VL1;

TEST(ToneEqSelector, SetHoldsTheTwelveKeysInOrder) {
  const std::vector<std::string> keys = {
      "Bypass",     "MarshallJCM800", "Marshall2",     "FenderSuperReverb",
      "Fender2",    "FenderDeluxe",   "FenderBassman", "MesaDualRectifier",
      "THDBivalve", "VoxAC30",        "SuproLate50s",  "EasyBass"};
  ToneEqModels::ToneEqSet set;
  std::vector<std::string> got;
  for (const auto& entry : set) got.push_back(entry.name);
  EXPECT_EQ(got, keys);

  Rig<ToneEqSelector> rig;
  const ParameterBase* model = rig.module->FindParameter("Model");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetMaximum(), 11.0f);
  for (std::size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(*model->GetStates().Find(keys[i]), static_cast<float>(i)) << keys[i];
  for (const char* knob : {"Bass", "Mid", "Treble", "Presence"})
    EXPECT_NE(rig.module->FindParameter(knob), nullptr) << knob;
}

TEST(ToneEqSelector, ChoosesByTheStoredValueAndCarriesTheKnobs) {
  Rig<ToneEqSelector> rig;
  EXPECT_EQ(rig.Get("Model"), 0.0f);
  EXPECT_EQ(rig.module->CurrentKey(), "Bypass");
  const std::vector<float> noise = Noise(256, 12);
  EXPECT_EQ(rig.Run(noise), noise);

  rig.Set("Model", 2.7f);
  EXPECT_EQ(rig.module->CurrentIndex(), 2u);
  EXPECT_EQ(rig.module->CurrentKey(), "Marshall2");

  rig.Set("Model", 1.0f);
  rig.Set("Bass", 0.8f);
  Module* previous = rig.module->GetCurrentModel();
  rig.Set("Model", 3.0f);
  EXPECT_EQ(rig.module->CurrentKey(), "FenderSuperReverb");
  EXPECT_EQ(rig.module->GetCurrentModel()->FindParameter("Bass")->GetValue(), 0.8f);
  EXPECT_EQ(rig.Get("Bass"), 0.8f);
  EXPECT_EQ(previous->FindParameter("Bass")->GetValue(), 0.8f);

  // Setting the current index again changes nothing.
  Module* current = rig.module->GetCurrentModel();
  rig.Set("Model", 3.4f);
  EXPECT_EQ(rig.module->GetCurrentModel(), current);

  // Beyond the list the stored value is clamped: the last entry.
  rig.Set("Model", 40.0f);
  EXPECT_EQ(rig.Get("Model"), 11.0f);
  EXPECT_EQ(rig.module->CurrentKey(), "EasyBass");
  rig.Set("Model", -3.0f);
  EXPECT_EQ(rig.module->CurrentKey(), "Bypass");
}

TEST(ToneEqSelector, PresenceCarriesFromBypassNotTheStagesDefault) {
  Rig<ToneEqSelector> rig;
  rig.Set("Model", 8.0f);
  EXPECT_EQ(rig.module->CurrentKey(), "THDBivalve");
  EXPECT_EQ(rig.Get("Presence"), 0.5f);
  EXPECT_EQ(rig.module->Model(8)->FindParameter("Presence")->GetValue(), 0.5f);
}

TEST(ToneEqSelector, EntriesKeepTheirStateWhileNotCurrentAndOutputFollowsTheEntry) {
  Rig<ToneEqSelector> rig;
  rig.Set("Model", 1.0f);
  const std::vector<float> in = Sine(300, 44100, 4410);
  rig.Run(in);
  // Back to Bypass and again to MarshallJCM800: the entry resumes, so its output equals that of
  // a stack that never left.
  Rig<ToneEq<ToneEqSchematicMarshallJCM800>> alone;
  Rig<Presence> presence;
  auto reference = presence.Run(alone.Run(in));
  rig.Set("Model", 0.0f);
  EXPECT_EQ(rig.Run(in), in);
  rig.Set("Model", 1.0f);
  const std::vector<float> more = Sine(300, 44100, 256);
  const auto got = rig.Run(more);
  const auto expected = presence.Run(alone.Run(more));
  // The guard noise differs in order of use; the audible part is the same.
  for (std::size_t n = 0; n < got.size(); ++n) ASSERT_NEAR(got[n], expected[n], 1e-6f) << n;
}

TEST(ToneEqSelector, AddingUnderAnExistingNameReplacesTheChild) {
  ModuleStructured::Children children;
  children.AddCopy("FiltersPre", Empty());
  children.AddCopy("ToneEq", Empty());
  children.AddCopy("GainPost", Empty());
  AddToneEqSelector(children, ToneEqSelector(), "ToneEq");
  EXPECT_EQ(children.Count(), 3u);
  EXPECT_EQ(children.Back(), children.Find("ToneEq"));
  EXPECT_EQ(children.Find("ToneEq")->Info().name, "ModuleSelector");
}

}  // namespace
