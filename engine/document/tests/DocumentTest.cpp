/*
 * Drives a whole preset document through its public parameters and checks what follows a change:
 * models pull trimming, matched models and pinned knobs along, stomp slots create and drop their
 * own documents, and loads and saves signal in order under the document lock. A test builds a
 * fresh Main, sets a parameter with notification on, then reads other parameters at once, because
 * the followers run inside SetValue. The preferences behind these documents are one shared object
 * for the program, so values written there stay for later tests. Some tests also compare the
 * built-in trimming text with what the trimming documents parsed from it.
 */
#include "engine/document/Document.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "engine/document/PresetText.h"
#include "engine/document/tests/DocumentTestKit.h"

namespace {

using namespace Vosk::VL2SPM::Document;
using Vosk::Application::DocView::Parameter;
using Vosk::Application::DocView::UnitDoc;

// Lets a failure print a model name instead of a number. The value is the direct index into the
// table, so the table passed must be the one that belongs to the parameter.
std::string Label(const Parameter& p, const char* const* labels) {
  return labels[static_cast<int>(p.GetValue())];
}

// Drops the result of Load: the callers judge a load by the state it leaves in the document.
void LoadWhole(Main& document, const std::string& text) {
  std::istringstream in(text);
  document.Load(in);
}

TEST(Document, NewSectionsHoldTheirDefaultsAndTrimmingOfTheirModels) {
  Main d(DocumentTest::TestPreferences());
  for (AmpModule* amp : {&d.ampA, &d.ampB}) {
    EXPECT_EQ(Label(amp->PowerAmpModel, kPowerAmpLabels), "50W6L6");
    // No model was set yet, but the gains are already corrected: -39.497055 and 26.413158 are the
    // trimming entries of AmericanTubeClean1, 1.506395 and -7.545610 those of 50W6L6. Trimming
    // must therefore run once at construction and not just on a model change.
    EXPECT_FLOAT_EQ(amp->PreAmpPreGain.GetValue(), -39.497055f);
    EXPECT_FLOAT_EQ(amp->PreAmpPostGain.GetValue(), 26.413158f);
    EXPECT_FLOAT_EQ(amp->PowerAmpPreGain.GetValue(), 1.506395f);
    EXPECT_FLOAT_EQ(amp->PowerAmpPostGain.GetValue(), -7.545610f);
    EXPECT_FLOAT_EQ(amp->Variac.GetValue(), 1.0f);
  }
  EXPECT_EQ(Label(d.cabA.CabinetModel, kCabinetLabels), "4x10 Open Vintage");
  EXPECT_EQ(Label(d.cabA.MicModel, kMicLabels), "Condenser 414");
  EXPECT_EQ(d.tuner.Bypass.GetValue(), 1.0f);
  EXPECT_EQ(d.tuner.Reference.GetValue(), 440.0f);

  d.ampA.PowerAmpModel.SetValue(3.0f, true);  // "100WEL34"
  // 0.002441 is the pre gain listed for 100WEL34, so the new correction is in place when SetValue
  // returns.
  EXPECT_FLOAT_EQ(d.ampA.PowerAmpPreGain.GetValue(), 0.002441f);
  EXPECT_FLOAT_EQ(d.ampB.PowerAmpPreGain.GetValue(), 1.506395f);  // the other chain stays
}

TEST(Document, FixedVoicingPinsTheToneKnobsOfTheLastVoicedModel) {
  Main d(DocumentTest::TestPreferences());
  // The starting model already pins Gain: 2.0 is asked for and 5.0 is read back.
  d.ampA.Gain.SetValue(2.0f, true);
  EXPECT_EQ(d.ampA.Gain.GetValue(), 5.0f);
  d.ampA.PreAmpModel.SetValue(6.0f, true);  // "BritishTubeLead1"
  EXPECT_EQ(d.ampA.Gain.GetValue(), 10.0f);
  EXPECT_EQ(d.ampA.Bass.GetValue(), 8.4375f);
  EXPECT_EQ(d.ampA.Volume.GetValue(), 5.703125f);
  // Model 9 brings no Gain of its own, so the 10.0 pinned by model 6 stays instead of going back
  // to the 5.0 of the starting model.
  d.ampA.PreAmpModel.SetValue(9.0f, true);
  EXPECT_EQ(d.ampA.Gain.GetValue(), 10.0f);
  // A voiced model sets Volume once, to 5.703125 above, but does not pin it as it does Gain, so
  // 2.0 is accepted here.
  d.ampA.Volume.SetValue(2.0f, true);  // Volume keeps its free range
  EXPECT_EQ(d.ampA.Volume.GetValue(), 2.0f);
}

TEST(Document, MatchingFollowsThePreampWhileSwitchedOnAndNotDuringLoads) {
  Main d(DocumentTest::TestPreferences());
  // A binding connected later (the engine's, the editor's) finds the section matched and trimmed.
  std::vector<std::string> seenByBinding;
  // The text is built inside the callback, so it records the state at that moment. If matching or
  // trimming ran after this listener, the entry would still hold AmericanTubeClean1, 50W6L6 and
  // the old gain.
  d.ampA.PreAmpModel.Changed().connect([&](Parameter*) {
    seenByBinding.push_back(Label(d.ampA.EqModel, kEqLabels) + " " +
                            Label(d.ampA.PowerAmpModel, kPowerAmpLabels) + " " +
                            std::to_string(d.ampA.PreAmpPreGain.GetValue()));
  });
  d.ampA.PreAmpModel.SetValue(8.0f, true);  // "ModernHiGain"
  // One entry means one notification for the one change. -25.912655 is the pre gain of
  // ModernHiGain, and std::to_string prints six decimals, so it can be compared as text.
  EXPECT_EQ(seenByBinding, (std::vector<std::string>{"TubeLead 100W6L6 -25.912655"}));
  EXPECT_EQ(Label(d.ampA.EqModel, kEqLabels), "TubeLead");
  EXPECT_EQ(Label(d.ampA.PowerAmpModel, kPowerAmpLabels), "100W6L6");
  // Not every preamp names a cabinet: ModernHiGain changes the EQ and the power amp and leaves the
  // cabinet as it was.
  EXPECT_EQ(Label(d.cabA.CabinetModel, kCabinetLabels), "4x10 Open Vintage");
  d.ampA.PreAmpModel.SetValue(6.0f, true);  // "BritishTubeLead1" brings its cabinet
  EXPECT_EQ(Label(d.cabA.CabinetModel, kCabinetLabels), "4x12 Closed Vintage1");
  EXPECT_EQ(Label(d.cabB.CabinetModel, kCabinetLabels), "4x10 Open Vintage");

  // With the switch off, the change to model 9 leaves the 50WEL34 that model 6 brought. Switching
  // it on again matches at once, without waiting for the next preamp change.
  d.ampA.PowerAmpMatch.SetValue(0.0f, true);
  d.ampA.PreAmpModel.SetValue(9.0f, true);  // would be "SolidState"
  EXPECT_EQ(Label(d.ampA.PowerAmpModel, kPowerAmpLabels), "50WEL34");
  d.ampA.PowerAmpMatch.SetValue(1.0f, true);
  EXPECT_EQ(Label(d.ampA.PowerAmpModel, kPowerAmpLabels), "SolidState");

  // A loaded preset keeps its saved models, whole or as one section.
  LoadWhole(d, "<Preset><AmpA PreAmpModel=\"THDBiValve\" EqModel=\"ModernTubeLead\" /></Preset>");
  // The text sets the preamp and the EQ together. Matching has to rest during the load, or the
  // change of PreAmpModel could replace the EqModel that was saved with it.
  EXPECT_EQ(Label(d.ampA.EqModel, kEqLabels), "ModernTubeLead");
  // Trimming is not saved in a preset, so it has to follow the loaded model: -24.906767 is the pre
  // gain of THDBiValve.
  EXPECT_FLOAT_EQ(d.ampA.PreAmpPreGain.GetValue(), -24.906767f);  // trimming still follows
  std::istringstream section(
      "<Preset PreAmpModel=\"ModernHiGain\" EqModel=\"BritishTubeLead2\" />");
  // A one-section preset carries its attributes on the root element, without an AmpB element
  // around them. This path has to suspend matching just as the whole load does.
  d.ampB.Load(section);
  EXPECT_EQ(Label(d.ampB.EqModel, kEqLabels), "BritishTubeLead2");
  d.ampB.PreAmpModel.SetValue(2.0f, true);  // matching is back after the load
  EXPECT_EQ(Label(d.ampB.EqModel, kEqLabels), "ModernTubeLead");
}

TEST(Document, BuiltInTrimmingTextIsInPrintedFormAndFillsTheTrimmingDocuments) {
  const std::string text = kBuiltInTrimmingText;
  // Printing the parsed text again gives it back byte for byte: it is the compact printed form.
  std::string reprinted;
  // ParseDocument hands the root to the callback only if the text parses, so a failed parse stops
  // here and does not show up as an empty reprint.
  ASSERT_TRUE(Vosk::Application::DocView::ParseDocument(text, [&](const TiXmlElement& root) {
    // The assignment in the callback copies the parsed element with its attributes and children,
    // so the printer alone decides the spacing and number of bytes compared below.
    reprinted = Vosk::Application::DocView::PrintDocument(
        Vosk::Application::DocView::Declaration::Encoding, "Trimming",
        [&](TiXmlElement& out) { out = root; });
  }));
  EXPECT_EQ(reprinted, text);

  // The trimming documents saved again give the same text without the elements no unit reads
  // and without the "Bypass" entries.
  Main d(DocumentTest::TestPreferences());
  std::ostringstream saved;
  d.GetTrimming().Save(saved);
  // The expected text is derived from the built-in text instead of being written out again, so a
  // changed correction needs no second edit here.
  std::string expected = text;
  for (const char* unread :
       {"<Chorus />", "<Crusher />", "<Delay />", "<DigitalDelay />", "<Flanger />", "<FuzzFace />",
        "<Mossdrive />", " Model_Bypass_PostGain=\"0.000000\"",
        " Model_Bypass_PreGain=\"0.000000\""}) {
    // Cuts one occurrence per entry, so a second one would show up in the final comparison. The
    // assertion has to come before erase, which throws when given npos.
    const auto at = expected.find(unread);
    ASSERT_NE(at, std::string::npos) << unread;
    expected.erase(at, std::string(unread).size());
  }
  EXPECT_EQ(saved.str(), expected);
  // The arrays are indexed by model value, not by the alphabetical order of the list in the next
  // test: index 2 gives 13.331704, which is ModernTubeLead, while the third name in that list is
  // AmericanTubeVintage with -27.421492.
  EXPECT_FLOAT_EQ(d.GetTrimming().PreAmp.PreGain[2].GetValue(), 13.331704f);
  EXPECT_FLOAT_EQ(d.GetTrimming().PowerAmp.Variac[6].GetValue(), 1.0f);
}

TEST(Document, BuiltInTrimmingTextCarriesEveryCorrectionOfTheModelTables) {
  // The gains are kept as text so that the search in the document compares the digits themselves,
  // and the number expected from the parameter comes from the same string.
  struct Correction {
    const char* model;
    const char* preGain;
    const char* postGain;
  };
  const std::vector<Correction> preAmps = {{"AmericanTubeClean1", "-39.497055", "26.413158"},
                                           {"AmericanTubeClean2", "-31.447493", "21.886654"},
                                           {"AmericanTubeVintage", "-27.421492", "17.357708"},
                                           {"BassPreAmp", "-10.819421", "29.936218"},
                                           {"BritishTube30TB", "-28.932768", "20.375376"},
                                           {"BritishTubeLead1", "9.308147", "-1.258583"},
                                           {"BritishTubeLead2", "-18.366039", "7.293925"},
                                           {"Bypass", "0.000000", "0.000000"},
                                           {"ModernHiGain", "-25.912655", "-0.252693"},
                                           {"ModernTubeLead", "13.331704", "2.764978"},
                                           {"SolidStateClean", "-31.950438", "28.930325"},
                                           {"SolidStateFuzz", "0.000000", "12.828760"},
                                           {"SolidStateLead", "-18.868984", "1.759086"},
                                           {"THDBiValve", "-24.906767", "3.270364"},
                                           {"TubeVintageCombo", "-24.906767", "12.325816"}};
  const std::vector<Correction> powerAmps = {
      {"100W6L6", "1.506395", "-3.517166"},     {"100WEL34", "0.002441", "-3.517166"},
      {"50W6L6", "1.506395", "-7.545610"},      {"50WEL34", "5.529957", "-8.551498"},
      {"ClassAEL84", "-2.517166", "-3.523059"}, {"SingleEndedCLA", "0.800003", "-4.171660"},
      {"SolidState", "5.529957", "-5.534835"}};
  const std::string text = kBuiltInTrimmingText;
  // rfind with position 0 can match only at the start, which makes it a prefix test. The 11 in the
  // next check is the length of "</Trimming>".
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Trimming>", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 11), "</Trimming>");
  Main d(DocumentTest::TestPreferences());
  // The element holding a model's attributes, and the unit that reads it.
  auto check = [&](const char* element, UnitDoc& unit, const std::string& name, const char* value) {
    SCOPED_TRACE(name);
    const size_t start = text.find(std::string("<") + element + " ");
    const size_t end = text.find("/>", start);
    // The attribute must lie before the "/>" that closes its element, or a hit in a later element
    // would count. If the element is absent, start is npos, the later searches return npos as well
    // and the expectation fails without a throw.
    const size_t at = text.find(" " + name + "=\"" + value + "\"", start);
    EXPECT_TRUE(at != std::string::npos && at < end);
    if (Parameter* parameter = unit.FindParameter(name)) {
      // An exact comparison is possible because both sides are the same decimal text narrowed to
      // float.
      EXPECT_EQ(parameter->GetValue(), static_cast<float>(std::atof(value)));
    } else {
      EXPECT_EQ(std::string(value), "0.000000");  // the "Bypass" entries no unit reads
    }
  };
  for (const Correction& c : preAmps) {
    const std::string model = std::string("Model_") + c.model;
    check("PreAmp", d.GetTrimming().PreAmp, model + "_PreGain", c.preGain);
    check("PreAmp", d.GetTrimming().PreAmp, model + "_PostGain", c.postGain);
  }
  for (const Correction& c : powerAmps) {
    const std::string model = std::string("Model_") + c.model;
    check("PowerAmp", d.GetTrimming().PowerAmp, model + "_PreGain", c.preGain);
    check("PowerAmp", d.GetTrimming().PowerAmp, model + "_PostGain", c.postGain);
    // Power amps carry three further factors per model, 1.000000 for all seven of them, so a power
    // amp takes five checks where a preamp takes two.
    for (const char* unity : {"_PlateCurrentGain", "_ScreenCurrentGain", "_Variac"}) {
      check("PowerAmp", d.GetTrimming().PowerAmp, model + unity, "1.000000");
    }
  }
}

TEST(Document, StompSlotsCreateReplaceAndDropTheirDocuments) {
  Main d(DocumentTest::TestPreferences());
  StompModule& stomps = d.stompB;
  stomps.Stomp[3].SetValue(kStompWah, true);
  // dynamic_cast gives null both for an empty slot and for a document of another type, so the one
  // assertion covers both.
  auto* wah = dynamic_cast<StompWah*>(stomps.GetStomp(3));
  ASSERT_NE(wah, nullptr);
  EXPECT_EQ(wah->Mode.GetValue(), 1.0f);
  // The slot document is also registered as a child under the slot's name. That name is the
  // element it is saved to and loaded from.
  EXPECT_EQ(stomps.GetChild("Stomp3"), wah);

  stomps.Stomp[3].SetValue(kStompOverdrive, true);
  auto* overdrive = dynamic_cast<StompOverdrive*>(stomps.GetStomp(3));
  ASSERT_NE(overdrive, nullptr);
  // Drive is a pinned knob: 1.0 is asked for and 7.8125 is read back.
  overdrive->Drive.SetValue(1.0f, true);
  EXPECT_EQ(overdrive->Drive.GetValue(), 7.8125f);

  // "Delay" is a valid choice that has no document. The slot must then drop the overdrive and its
  // child entry too, or the name would still lead to a deleted document.
  stomps.Stomp[3].SetValue(7.0f, true);  // "Delay"
  EXPECT_EQ(stomps.GetStomp(3), nullptr);
  EXPECT_EQ(stomps.GetChild("Stomp3"), nullptr);
}

TEST(Document, SlotGoingAwayRunsWhileTheSlotDocumentStillExists) {
  Main d(DocumentTest::TestPreferences());
  StompModule& stomps = d.stompA;
  stomps.Stomp[1].SetValue(kStompWah, true);
  // A listener bound to the wah, like the automation's wah binding.
  Parameter* bound = &static_cast<StompWah*>(stomps.GetStomp(1))->Mode;
  std::vector<std::string> seen;
  stomps.SlotGoingAway().connect([&](int slot, Module* document) {
    // Under AddressSanitizer a read of a deleted document fails here.
    const float boundValue = bound ? bound->GetValue() : -1.0f;
    // An entry reads slot, bound value, mute: "1:1.000000:0.000000" is slot 1, the wah's Mode at 1
    // and Mute at 0. Reading Mute through the argument shows that the outgoing document is still
    // whole.
    seen.push_back(std::to_string(slot) + ":" + std::to_string(boundValue) + ":" +
                   std::to_string(document->Mute.GetValue()));
    EXPECT_NE(stomps.GetStomp(slot), document);  // the slot has moved on already
    bound = nullptr;
  });
  stomps.Stomp[1].SetValue(kStompOverdrive, true);
  EXPECT_EQ(seen, (std::vector<std::string>{"1:1.000000:0.000000"}));
  EXPECT_EQ(bound, nullptr);
  stomps.Stomp[1].SetValue(0.0f, true);  // the overdrive goes too
  // Asserted before seen[1] is read, as the index would be out of range if emptying the slot sent
  // no signal.
  ASSERT_EQ(seen.size(), 2u);
  // The signal also comes when a slot is emptied, not just when it is refilled. The -1 is the
  // handler's mark for a pointer already cleared by the first call.
  EXPECT_EQ(seen[1], "1:-1.000000:0.000000");
}

TEST(Document, OverdriveAndAmpFollowThePreferences) {
  Preferences& preferences = DocumentTest::TestPreferences();
  // Set before Main and the overdrive exist, so the first expectation tests the value taken over
  // at creation. The changes further down test that living units keep following.
  preferences.StompsOversampling.SetValue(0.0f, true);
  Main d(preferences);
  d.stompA.Stomp[0].SetValue(kStompOverdrive, true);
  auto* overdrive = static_cast<StompOverdrive*>(d.stompA.GetStomp(0));
  EXPECT_EQ(overdrive->Oversampling.GetValue(), 0.0f);
  preferences.StompsOversampling.SetValue(1.0f, true);
  preferences.DSMActive.SetValue(0.0f, true);
  EXPECT_EQ(overdrive->Oversampling.GetValue(), 1.0f);
  EXPECT_EQ(d.ampB.DSMActive.GetValue(), 0.0f);
  // The next write goes from 1.0 to 0.0, a real change that does notify. A connection left over
  // from the deleted overdrive would run on freed memory here.
  d.stompA.Stomp[0].SetValue(0.0f, true);  // the overdrive goes; the preference keeps working
  preferences.StompsOversampling.SetValue(0.0f, true);
  preferences.DSMActive.SetValue(1.0f, true);
}

TEST(Document, NamesSelectionAndModuleLookup) {
  Main d(DocumentTest::TestPreferences());
  int names = 0;
  d.NameChanged().connect([&] { ++names; });
  struct Case {
    const char* path;
    const char* name;
  };
  // The name loses its folder, under either kind of slash, and its last suffix: "two.dots.vl2p"
  // becomes "two.dots". A plain or empty name passes through unchanged.
  for (const Case& c : std::vector<Case>{{"/home/me/presets/Clean Lead.vl2p", "Clean Lead"},
                                         {"C:\\Presets\\Crunch.vl2s", "Crunch"},
                                         {"Plain", "Plain"},
                                         {"two.dots.vl2p", "two.dots"},
                                         {"", ""}}) {
    d.SetName(c.path);
    EXPECT_EQ(d.GetName(), c.name) << c.path;
  }
  // One signal per SetName call, the empty name included.
  EXPECT_EQ(names, 5);

  // Chain 1 gives the A sections. The other chain numbers tried here, 7, 2 and 0, all land on B,
  // so an odd number yields a section and not an error.
  EXPECT_EQ(&d.GetAmpModule(1), &d.ampA);
  EXPECT_EQ(&d.GetAmpModule(7), &d.ampB);
  EXPECT_EQ(&d.GetModule(2, ModuleStomp), &d.stompB);
  // The tuner exists once and is shared by both chains, unlike the amp, cabinet, stomp and rack
  // sections.
  EXPECT_EQ(&d.GetModule(1, ModuleTuner), &d.tuner);
  EXPECT_EQ(&d.GetModule(1, ModuleCabinet), &d.cabA);
  EXPECT_EQ(&d.GetModule(0, ModuleRack), &d.rackB);
  // Module ids without a section of their own fall back to the amp of the chain, so the returned
  // reference refers to a real section for these too.
  for (int other : {0, 3, 6, -1}) EXPECT_EQ(&d.GetModule(1, other), &d.ampA) << other;

  std::vector<int> selections;
  // Packs chain and module into one number, so 12 below stands for chain 1 and module 2.
  d.SelectionChanged().connect([&](ChainID c, ModuleID m) { selections.push_back(c * 10 + m); });
  // With false the selection changes but nothing is emitted, which is why the list below holds
  // only the second call.
  d.SetSelection(ChainB, ModuleRack, false);
  EXPECT_EQ(d.GetModuleSelection(), ModuleRack);
  d.SetSelection(ChainA, ModuleStomp, true);
  EXPECT_EQ(selections, (std::vector<int>{12}));
  EXPECT_EQ(d.GetFacadeLink().texts.size(), 20u);
}

TEST(Document, WholeLoadEmitsBeforeThenChangesThenAfter) {
  Main d(DocumentTest::TestPreferences());
  std::vector<std::string> order;
  d.BeforeLoad().connect([&] { order.push_back("before"); });
  d.output.Master.Changed().connect([&](Parameter*) { order.push_back("master"); });
  d.AfterLoad().connect([&] { order.push_back("after"); });
  // The loaded 2.0 has to differ from what a new document holds, because an equal value sends no
  // change signal and "master" would be missing.
  LoadWhole(d, "<Preset><Output Master=\"2.000000\" /></Preset>");
  EXPECT_EQ(order, (std::vector<std::string>{"before", "master", "after"}));
}

// The lock is recursive: only another thread can see it taken.
bool HeldByAnotherThread(Vosk::Mutex& lock) {
  bool held = false;
  // TryLock on the calling thread would succeed even while it holds the lock, so the attempt is
  // made from a thread of its own.
  std::thread probe([&] {
    held = !lock.TryLock();
    // A successful attempt has to be undone on the same thread, or the lock would stay taken by a
    // thread that has ended.
    if (!held) lock.Unlock();
  });
  // The join makes it valid to read held, which the thread writes by reference, and keeps the
  // captured locals alive until it is done.
  probe.join();
  return held;
}

// A unit that notes, while it is saved, whether the document lock is held.
class SaveLockProbe : public UnitDoc {
 public:
  explicit SaveLockProbe(Vosk::Mutex& lock) : lock_(lock) {}
  // Adds nothing to the element, so the probe only observes the save. It can be called from any
  // save that walks down to it.
  void Save(TiXmlElement&) const override { held.push_back(HeldByAnotherThread(lock_)); }
  // Mutable because Save is const. It gets one entry per save that reaches the probe.
  mutable std::vector<bool> held;

 private:
  Vosk::Mutex& lock_;
};

TEST(Document, LoadsAndSavesHoldTheDocumentLock) {
  Main document(DocumentTest::TestPreferences());
  Main* d = &document;
  SaveLockProbe probe(*d->GetMutex());
  // As a child of ampA the probe is reached both by a save of the whole document and by a save of
  // that section alone.
  d->ampA.AddChild("Probe", probe);
  std::vector<bool> heldDuringLoads;
  d->ampA.Volume.Changed().connect(
      [&](Parameter*) { heldDuringLoads.push_back(HeldByAnotherThread(*d->GetMutex())); });

  // Covers the three ways in: whole load, state text and single section. The volumes 2, 3 and 4
  // differ from each other so that every load is a real change and calls the listener once.
  LoadWhole(*d, "<Preset><AmpA Volume=\"2.000000\" /></Preset>");
  const std::string state = "<Preset><AmpA Volume=\"3.000000\" /></Preset>";
  d->SetStateText(state.data(), state.size());
  std::istringstream section("<Preset Volume=\"4.000000\" />");
  d->ampA.Load(section);
  EXPECT_EQ(heldDuringLoads, (std::vector<bool>{true, true, true}));

  std::ostringstream whole, single;
  d->Save(whole);
  // The returned text is not needed, only the walk over the units that makes the probe record an
  // entry.
  d->GetStateText();
  d->ampA.Save(single);
  EXPECT_EQ(probe.held, (std::vector<bool>{true, true, true}));
}

}  // namespace
