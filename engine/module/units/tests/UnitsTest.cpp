// The units and the chain: document changes as the editor makes them, and the engine values
// they lead to once the ramps have finished.
#include <gtest/gtest.h>

#include <functional>

#include "engine/module/units/tests/EngineRig.h"

namespace {

using Vosk::VL2SPM::Document::Main;

// One engine value to check once a case's change has settled. With a label, the target is looked
// up through rig.State and value goes unread, so the 0 in {"Mode_MainSplitter", "Split", 0} means
// nothing; with an empty label, value itself is the target.
struct Expect {
  std::string path;
  std::string label;  // the value of this named state of the path, when not empty
  float value;
};

// One row of the table. The change may run the engine and make checks of its own midway, since
// expected is compared only against the state at the end.
struct Case {
  const char* what;
  std::function<void(EngineTest::Rig&)> change;
  std::vector<Expect> expected;
};

// Each row starts from the default state, lets it settle, applies its change, lets that settle too
// and then compares. A new row needs no clean-up, but it must not count on what an earlier row
// left behind.
TEST(Units, DocumentChangesReachTheEngine) {
  // Builds the change for rows that move a single parameter. It takes a function from document to
  // parameter because the table is filled before the rig exists. Those functions spell out `->
  // P&`: without it the lambda would return by value and not refer to the document's own
  // parameter.
  auto set = [](auto member, float value) {
    return [member, value](EngineTest::Rig& rig) { rig.Set(member(rig.document), value); };
  };
  using P = Vosk::Application::DocView::Parameter;
  const std::vector<Case> cases = {
      {"preset 7.9 applies preset 7",
       set([](Main& d) -> P& { return d.chain.Preset; }, 7.9f),
       {{"Mode_MainSplitter", "Split", 0},
        {"Mode_AdderSplitter1", "Add1", 0},
        {"Mode_AdderSplitter2", "Thru1", 0},
        {"Mode_MainAdder", "Thru2", 0},
        {"Process_AmpModuleB", "Stop", 0},
        {"Process_CabModuleB", "Stop", 0}}},
      {"preset 1 runs chain B",
       set([](Main& d) -> P& { return d.chain.Preset; }, 1.0f),
       {{"Mode_MainSplitter", "Split", 0},
        {"Mode_MainAdder", "Add", 0},
        {"Process_AmpModuleB", "Normal", 0},
        {"Process_CabModuleB", "Normal", 0}}},
      {"preset 1 then 0 stops chain B's amp and cabinet, then 1 restores them",
       [](EngineTest::Rig& rig) {
         rig.Set(rig.document.chain.Preset, 1.0f);
         // Bypass is set while chain B runs, so the last step can show that the stop did not lose
         // it: the amp has to come back as Bypass, while the untouched cabinet comes back as
         // Normal.
         rig.Set(rig.document.ampB.Bypass, 1.0f);
         rig.Run(0.05f);
         rig.Set(rig.document.chain.Preset, 0.0f);
         rig.Run(0.05f);
         // The stopped state is checked here because the expected list sees only what follows the
         // return to preset 1.
         EXPECT_EQ(rig.Get("Process_AmpModuleB"), rig.State("Process_AmpModuleB", "Stop"));
         EXPECT_EQ(rig.Get("Process_CabModuleB"), rig.State("Process_CabModuleB", "Stop"));
         rig.Set(rig.document.chain.Preset, 1.0f);
       },
       {{"Process_AmpModuleB", "Bypass", 0}, {"Process_CabModuleB", "Normal", 0}}},
      {"mute wins over bypass; unmuting sends bypass",
       [](EngineTest::Rig& rig) {
         rig.Set(rig.document.ampA.Mute, 1.0f);
         rig.Set(rig.document.ampA.Bypass, 1.0f);
         rig.Run(0.05f);
         // Both switches are on at this point and Mute has to win. Clearing Mute alone must then
         // give Bypass, although Bypass itself does not change again.
         EXPECT_EQ(rig.Get("Process_AmpModuleA"), rig.State("Process_AmpModuleA", "Mute"));
         rig.Set(rig.document.ampA.Mute, 0.0f);
       },
       {{"Process_AmpModuleA", "Bypass", 0}}},
      {"lead amp: volume squared, the voicing's reverb scaled",
       [](EngineTest::Rig& rig) {
         rig.Set(rig.document.ampA.PreAmpModel, 6.0f);
         // 5 becomes 0.5 and then 0.25 through the square. The clean amp further down gets the
         // same 5 and is expected to read 0.5.
         rig.Set(rig.document.ampA.Volume, 5.0f);
         rig.Set(rig.document.ampA.Reverb, 1.25f);  // the document holds its voicing's value
         // Twice the loop's own settling time, because the check below allows an error of only
         // 1e-6.
         rig.Run(0.3f);
         // The target comes from what the document holds after the change, not from the 1.25
         // passed in. The factor is the one in the next case: 0.9375 * 0.02 = 0.01875.
         EXPECT_NEAR(rig.Get("Level_Reverb_AmpModuleA"),
                     rig.document.ampA.Reverb.GetValue() * 0.02f, 1e-6f);
       },
       {{"Volume_Power_AmpModuleA", "", 0.25f},
        {"Model_Preamp_AmpModuleA", "", 7.0f},
        {"EqModel_Preamp_AmpModuleA", "", 1.0f},
        {"Amp_Power_AmpModuleA", "", 2.0f}}},
      {"clean amp's voicing: reverb 0.9375 reads 0.01875",
       [](EngineTest::Rig&) {},
       {{"Level_Reverb_AmpModuleA", "", 0.01875f},
        {"Bass_Preamp_AmpModuleA", "", 0.7265625f},
        {"DSM_Power_AmpModuleA", "Level1", 0},
        {"Amp_Power_AmpModuleA", "", 4.0f},
        {"Gain_Volume_PanVolume_AmpModuleA", "", 0.0f},
        {"Pan_Pan_PanVolume_CabModuleA", "", 0.5f}}},
      {"DSM off sends the named state Level0",
       [](EngineTest::Rig& rig) {
         // If both labels gave the same number, the final check would pass whichever one was sent.
         // A failed ASSERT leaves only this lambda; the loop still compares the expected list.
         ASSERT_NE(rig.State("DSM_Power_AmpModuleB", "Level0"),
                   rig.State("DSM_Power_AmpModuleB", "Level1"));
         rig.Set(rig.document.ampB.DSMActive, 0.0f);
       },
       {{"DSM_Power_AmpModuleB", "Level0", 0}}},
      {"clean amp: volume linear, preamp volume fixed",
       [](EngineTest::Rig& rig) { rig.Set(rig.document.ampA.Volume, 5.0f); },
       {{"Volume_Power_AmpModuleA", "", 0.5f},
        {"Volume_Preamp_AmpModuleA", "", 0.5f},
        {"Model_Preamp_AmpModuleA", "", 3.0f}}},
      {"power amp 2 sends depth 0",
       set([](Main& d) -> P& { return d.ampA.PowerAmpModel; }, 2.0f),
       {{"Amp_Power_AmpModuleA", "", 2.0f}, {"Depth_CabModuleA", "", 0.0f}}},
      {"power amp 4 sends depth 0",
       [](EngineTest::Rig& rig) {
         // With the defaults this amp value already reads 4, so passing through 2 first makes the
         // step to 4 a real change.
         rig.Set(rig.document.ampA.PowerAmpModel, 2.0f);
         rig.Set(rig.document.ampA.PowerAmpModel, 4.0f);
       },
       {{"Amp_Power_AmpModuleA", "", 4.0f}, {"Depth_CabModuleA", "", 0.0f}}},
      {"cab mute sends mute and ambience 0, unmute sends normal",
       [](EngineTest::Rig& rig) {
         rig.Set(rig.document.cabA.Mute, 1.0f);
         rig.Run(0.3f);
         EXPECT_EQ(rig.Get("Process_CabModuleA"), rig.State("Process_CabModuleA", "Mute"));
         // An exact comparison, so the run before it has to be long enough for the level to arrive
         // at 0 and not merely come near.
         EXPECT_EQ(rig.Get("Level_Ambience_CabModuleA"), 0.0f);
         rig.Set(rig.document.cabA.Mute, 0.0f);
       },
       {{"Process_CabModuleA", "Normal", 0}, {"Level_Ambience_CabModuleA", "", 0.0f}}},
      {"cabinet 3 sends no impulse: the convolver keeps cabinet 8's",
       set([](Main& d) -> P& { return d.cabA.CabinetModel; }, 3.0f),
       {{"Impulse1_CabModuleA", "Cabinet_4x10_Open_Vintage_NearAxis", 0},
        {"Impulse0_CabModuleA", "Condenser_414", 0}}},
      {"cab impulses for cabinet 9, microphone 3 (the document keeps near and on axis)",
       [](EngineTest::Rig& rig) {
         rig.Set(rig.document.cabA.CabinetModel, 9.0f);
         rig.Set(rig.document.cabA.MicModel, 3.0f);
         // The distance is moved on purpose: the expected impulse names below still end in
         // NearAxis.
         rig.Set(rig.document.cabA.MicDist, 1.0f);
       },
       {{"Impulse0_CabModuleA", "Dynamic_57", 0},
        {"Impulse1_CabModuleA", "Cabinet_4x12_Closed_Vintage1_NearAxis", 0},
        {"Impulse2_CabModuleA", "Cabinet_4x12_Closed_Vintage1_Imped", 0}}},
      {"stomp 2 = wah selects model 13 and binds the wah",
       [](EngineTest::Rig& rig) {
         rig.Set(rig.document.stompA.Stomp[2], 10.0f);
         // Fetched after the Set, because the value written to the slot decides which effect
         // object GetStomp returns. A pointer taken earlier would belong to the slot's previous
         // content.
         auto* wah =
             dynamic_cast<Vosk::VL2SPM::Document::StompWah*>(rig.document.stompA.GetStomp(2));
         // Leaves the lambda before a null pointer could be dereferenced on the next line.
         ASSERT_NE(wah, nullptr);
         rig.Set(wah->Mode, 0.0f);
       },
       {{"Stomp_2_StompModuleA", "", 13.0f},
        {"Auto_2_StompModuleA", "", 0.0f},
        {"Wah_2_StompModuleA", "", 0.0f},
        {"Process_2_StompModuleA", "Normal", 0}}},
      {"stomp 2 = wah, then 3 empties the slot",
       [](EngineTest::Rig& rig) {
         rig.Set(rig.document.stompA.Stomp[2], 10.0f);
         // Gives the engine time to take the wah, so that the final 0 comes from emptying a filled
         // slot.
         rig.Run(0.05f);
         rig.Set(rig.document.stompA.Stomp[2], 3.0f);
       },
       {{"Stomp_2_StompModuleA", "", 0.0f}}},
      {"stomp 0 = overdrive sends its defaults",
       set([](Main& d) -> P& { return d.stompB.Stomp[0]; }, 16.0f),
       {{"Stomp_0_StompModuleB", "", 17.0f},
        {"Drive_0_StompModuleB", "", 0.78125f},
        {"Tone_0_StompModuleB", "", 0.4125f}}},
      {"input and output gains in dB",
       [](EngineTest::Rig& rig) {
         // The two ends in dB: the lowest input gain reads -15, and a master of 1 reads 0.
         rig.Set(rig.document.input.InputGain, Vosk::VL2SPM::Document::kGainMin);
         rig.Set(rig.document.output.Master, 1.0f);
       },
       {{"Gain_Volume_Input", "", -15.0f},
        {"Gain_Master_Output", "", 0.0f},
        {"Threshold_NoiseGate_Input", "", -100.0f}}},
      {"tuner starts off, switching bypass off turns it on",
       set([](Main& d) -> P& { return d.tuner.Bypass; }, 0.0f),
       {{"On_Tuner", "On", 0}, {"Mute_Tuner", "On", 0}}},
  };
  // One engine for all cases (building one is the dear part): each case starts from the
  // document's defaults, loaded back as a host loads a state.
  EngineTest::Rig rig;
  // Taken before any case has touched the document; a later snapshot would carry that case's
  // changes into all the following ones.
  const std::string defaults = rig.document.GetStateText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.document.SetStateText(defaults.data(), defaults.size());
    // Lets the values move back to the defaults first. Otherwise a case would start while the
    // previous one's values were still moving.
    rig.Run(0.15f);
    c.change(rig);
    rig.Run(0.15f);
    for (const Expect& e : c.expected) {
      // Named states are resolved through the rig when compared, so the table does not depend on
      // the numbers behind the labels.
      const float want = e.label.empty() ? e.value : rig.State(e.path, e.label);
      // EXPECT and not ASSERT: one wrong value does not hide the remaining ones, and SCOPED_TRACE
      // adds the name of the case.
      EXPECT_NEAR(rig.Get(e.path), want, 1e-5f) << e.path << " " << e.label;
    }
  }
}

TEST(Units, CabMuteTogglesKeepExactlyOneAmbienceBinding) {
  EngineTest::Rig rig;
  auto& ambience = rig.document.cabA.Ambience;
  // The baseline, taken with the cabinet unmuted. The sequence below ends unmuted too, so a higher
  // count means a binding was added twice and a lower one that it was lost.
  const std::size_t listeners = ambience.Changed().num_slots();
  // In-between values and repeats are included, since a host may sweep the parameter and not just
  // switch it between 0 and 1.
  for (float mute : {0.3f, 0.7f, 1.0f, 0.3f, 0.7f, 0.0f}) rig.Set(rig.document.cabA.Mute, mute);
  EXPECT_EQ(ambience.Changed().num_slots(), listeners);
  rig.Run(0.3f);
  EXPECT_EQ(rig.Get("Process_CabModuleA"), rig.State("Process_CabModuleA", "Normal"));
}

TEST(Units, RackMetersStayZeroWithoutSlotUnits) {
  EngineTest::Rig rig;
  rig.Run(0.5f, 0.8f);
  for (const auto& meter : rig.document.rackA.RackMeter) EXPECT_EQ(meter.GetValue(), 0.0f);
  // These two checks give the zeros above their meaning: a signal did pass and meters were
  // refreshed, so the rack meters are not at 0 just because nothing ran.
  EXPECT_GT(rig.document.output.OutputLevelMeterL.GetValue(), 0.0f);
  EXPECT_GT(rig.document.input.InputLevelMeter.GetValue(), 0.0f);
}

TEST(EngineMain, TempoReachesTheUnitsOncePerChange) {
  EngineTest::Rig rig;
  rig.engine.SetTempo(120.0f);
  rig.engine.SetTempo(120.0f);
  // The second 120 equals the current tempo and must not count. Going to 0 afterwards does count,
  // which brings the total to 2.
  EXPECT_EQ(rig.engine.TempoChanges(), 1u);
  EXPECT_EQ(rig.engine.GetTempo(), 120.0f);
  rig.engine.SetTempo(0.0f);
  EXPECT_EQ(rig.engine.TempoChanges(), 2u);
}

TEST(EngineMain, UnitsByChainAndKind) {
  EngineTest::Rig rig;
  const auto& units = rig.engine.Units();
  // An ASSERT because the lines below index up to units[10]; with fewer units they would read past
  // the end.
  ASSERT_EQ(units.size(), 11u);
  // Pointers are compared, so the lookup must return the very object in the list. Pairs that match
  // no unit must give null, as the last two lookups check.
  EXPECT_EQ(rig.engine.GetUnit(7, 3), units[4].get());
  EXPECT_EQ(rig.engine.GetUnit(1, 3), units[3].get());
  EXPECT_EQ(rig.engine.GetUnit(2, 1), units[0].get());
  EXPECT_EQ(rig.engine.GetUnit(1, 5), units[7].get());
  EXPECT_EQ(rig.engine.GetUnit(1, 6), nullptr);
  EXPECT_EQ(rig.engine.GetUnit(2, 0), nullptr);
  EXPECT_EQ(units[10]->GetName(), "Output");
}

TEST(EngineMain, BlocksRunWhileTheDocumentIsLockedAndTheRefreshWaits) {
  EngineTest::Rig rig;
  // The lock is taken before the first block, so no refresh can have reached the meters by the
  // time they are read.
  EngineTest::DocumentLockHolder editor(*rig.document.GetMutex());
  const auto out = rig.Run(0.2f);
  // The level shows that sound kept coming out while the lock was held; a Run that returned
  // silence would otherwise go unnoticed.
  EXPECT_GT(EngineTest::Rms(out), 1e-3f);
  EXPECT_EQ(rig.document.input.InputLevelMeter.GetValue(), 0.0f);
  EXPECT_GT(rig.engine.SkippedRefreshes(), 0u);
  editor.Release();
  // The very next block after the release has to bring the meter up to date, with no further
  // waiting.
  rig.Run(0.0f);  // one block
  EXPECT_GT(rig.document.input.InputLevelMeter.GetValue(), 0.0f);
}

}  // namespace
