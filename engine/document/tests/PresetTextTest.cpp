/*
 * Pins down the preset text byte by byte: what a save prints, what a load accepts and what it
 * leaves alone. Text goes from a document through Save into a string and through Load into a
 * second document, and the two saves are compared. There are three forms: the whole preset, one
 * section on the root element, and the state text that carries the preset name. Refused input has
 * to leave the document as it was and emit no load signal, which is checked by saving before and
 * after.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "engine/document/Document.h"
#include "engine/document/PresetText.h"
#include "engine/document/UnitDoc.h"
#include "engine/document/tests/DocumentTestKit.h"

namespace {

using namespace Vosk::VL2SPM::Document;
using Vosk::Application::DocView::FormatNumber;
using Vosk::Application::DocView::ParseNumber;

// Saving to text also serves as a snapshot: two documents count as equal here when their saved
// bytes match.
std::string SaveWhole(Main& document) {
  std::ostringstream out;
  document.Save(out);
  return out.str();
}

void LoadWholeText(Main& document, const std::string& text) {
  std::istringstream in(text);
  document.Load(in);
}

// Attributes stand in name order, numbers have six decimals and model choices appear as labels.
// The trimming gains are absent because they follow from the models and are not saved.
const char kNewAmpA[] =
    "<AmpA Bass=\"7.265625\" Bypass=\"0.000000\" EqModel=\"AmericanTubeClean1\" Gain=\"5.000000\" "
    "Mid=\"5.781250\" Mute=\"0.000000\" OutputVolume=\"1.000000\" PowerAmpModel=\"50W6L6\" "
    "PreAmpModel=\"AmericanTubeClean1\" Presence=\"2.734375\" Reverb=\"0.937500\" "
    "Treble=\"6.562500\" Volume=\"6.640625\" />";

TEST(PresetText, NewDocumentPrintsEveryUnitInNameOrderWithItsDefaults) {
  Main document(DocumentTest::TestPreferences());
  const std::string text = SaveWhole(document);
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Preset><AmpA ", 0), 0u) << text;
  EXPECT_NE(text.find(kNewAmpA), std::string::npos) << text;
  // The small threshold shows the limit of the form: with six decimals 0.000010 keeps two digits,
  // and anything below half of the last place would print as zero.
  EXPECT_NE(text.find("<Input GateRelease=\"200.000000\" GateThreshold=\"0.000010\" "
                      "Input=\"1.000000\" />"),
            std::string::npos);
  EXPECT_NE(text.find("<Tuner OutputVolume=\"1.000000\" /></Preset>"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 9), "</Preset>");  // no line break, no NUL
  // Positions must rise strictly. Starting from 0 works for the first unit as well, since the XML
  // declaration stands before it.
  size_t at = 0;
  for (const char* unit : {"<AmpA ", "<AmpB ", "<CabA ", "<CabB ", "<Chain ", "<Input ", "<Output ",
                           "<RackA ", "<RackB ", "<StompA ", "<StompB ", "<Tuner "}) {
    const size_t next = text.find(unit);
    ASSERT_NE(next, std::string::npos) << unit;
    EXPECT_GT(next, at) << unit;
    at = next;
  }
  // Unsaved values stay out of every text.
  for (const char* unsaved : {"Meter", "GateStatus", "PreGain", "DisplayOff", "Oversampling"}) {
    // Searches for fragments, so "PreGain" covers the gains of both the preamp and the power amp,
    // and "Meter" any name that contains it.
    EXPECT_EQ(text.find(unsaved), std::string::npos) << unsaved;
  }
}

TEST(PresetText, SaveLoadSaveGivesTheSameBytesAlsoUnderACommaLocale) {
  Main first(DocumentTest::TestPreferences());
  // Moves values away from their defaults in several units, with filled stomp slots in both
  // chains, since a load that did nothing would otherwise pass the comparison.
  first.GetStompModule(ChainA).Stomp[2].SetValue(kStompWah, true);
  static_cast<StompWah*>(first.stompA.GetStomp(2))->Mode.SetValue(0.0f, true);
  first.stompB.Stomp[5].SetValue(kStompOverdrive, true);
  first.ampB.PreAmpModel.SetValue(12.0f, true);
  first.ampB.Volume.SetValue(3.3f, true);
  first.cabA.OutputPan.SetValue(0.3f, true);
  first.input.InputGain.SetValue(2.0f, true);
  first.rackB.Rack[3].SetValue(11.0f, true);
  first.chain.Preset.SetValue(6.0f, true);
  const std::string text = SaveWhole(first);
  // The choice of a slot is an attribute of the section, while the settings of the slot document
  // follow in a child element named after the slot.
  EXPECT_NE(text.find("<StompA Bypass=\"0.000000\" Mute=\"0.000000\" OutputVolume=\"1.000000\" "
                      "Stomp0=\"Empty\" Stomp1=\"Empty\" Stomp2=\"Wah\" Stomp3=\"Empty\" "
                      "Stomp4=\"Empty\" Stomp5=\"Empty\"><Stomp2 Bypass=\"0.000000\" "
                      "Mode=\"0.000000\" Mute=\"0.000000\" Wah=\"0.000000\" /></StompA>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<Stomp5 Bypass=\"0.000000\" Drive=\"7.812500\" Mute=\"0.000000\" "
                      "Tone=\"4.125000\" Volume=\"2.578125\" />"),
            std::string::npos);

  Main second(DocumentTest::TestPreferences());
  LoadWholeText(second, text);
  // Equal bytes on the second save show that printing with six decimals and reading back settles
  // after one pass.
  EXPECT_EQ(SaveWhole(second), text);
  EXPECT_FLOAT_EQ(second.ampB.Volume.GetValue(), 3.3f);
  EXPECT_EQ(second.stompA.GetStomp(2)->FindParameter("Mode")->GetValue(), 0.0f);

  // The locale belongs to the whole process. If it is missing the assertion ends the test with the
  // old locale still in force, so nothing needs undoing.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/setup makes this locale";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  // Without this check the test could pass under a locale that writes a point and prove nothing.
  EXPECT_STREQ(probe, "0,5");  // the locale really writes a comma
  Main third(DocumentTest::TestPreferences());
  LoadWholeText(third, text);
  const std::string underComma = SaveWhole(third);
  // Goes back to "C" before the comparison, so a failure there cannot leave the comma locale to
  // later tests.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(underComma, text);
}

TEST(PresetText, NumbersUsePrintfFixedFormAndAtofReading) {
  struct Case {
    float value;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{1.0f, "1.000000"},
                                         {0.0f, "0.000000"},
                                         {-7.54561f, "-7.545610"},
                                         {1e-5f, "0.000010"},
                                         {100000.0f, "100000.000000"}}) {
    EXPECT_EQ(FormatNumber(c.value), c.text);
    // Compared with float tolerance, because the printed decimals need not be the exact value of
    // the float.
    EXPECT_FLOAT_EQ(static_cast<float>(ParseNumber(c.text)), c.value) << c.text;
  }
  struct Read {
    const char* text;
    double value;
  };
  // Reading takes the longest number at the front, after spaces and a sign, and drops the rest: "
  // +3.5xyz" is 3.5 and "0,5" stops at the comma with 0. No number gives 0. A value too small for
  // a double becomes 0, but 1e-320, which a double can still hold, is kept.
  for (const Read& r : std::vector<Read>{{"2", 2.0},
                                         {"  +3.5xyz", 3.5},
                                         {"-.25", -0.25},
                                         {"1e2", 100.0},
                                         {"abc", 0.0},
                                         {"", 0.0},
                                         {"+-1", 0.0},
                                         {"0,5", 0.0},
                                         {"1e-999", 0.0},
                                         {"-0.000000000000000000001e-400", 0.0},
                                         {"1000000e-5000000000", 0.0},
                                         {"1e-320", 1e-320}}) {
    EXPECT_EQ(ParseNumber(r.text), r.value) << r.text;
  }
  // These come back as not finite instead of being turned into 0, so that a load can tell them
  // apart and keep the old value.
  for (const char* notFinite : {"nan", "inf", "-INF", "infinity", "-nan", "1e999", "-1e999"}) {
    EXPECT_FALSE(std::isfinite(ParseNumber(notFinite))) << notFinite;
  }
  // Too large even with a negative exponent: an overflow, not an underflow.
  EXPECT_FALSE(std::isfinite(ParseNumber(("1" + std::string(400, '0') + "e-5").c_str())));
}

TEST(PresetText, LoadRules) {
  // One rule per case: prepare a document, load the text, check the result. A null before means
  // that a new document is the right starting point.
  struct Case {
    const char* rule;
    std::function<void(Main&)> before;
    const char* text;
    std::function<void(Main&)> check;
  };
  // Absence is treated in two ways: a missing number falls back to its default, while a missing or
  // unknown label keeps the current choice. Several cases set a value other than the default first
  // so that the two outcomes can be told apart.
  const std::vector<Case> cases = {
      {"a missing number attribute takes the default",
       [](Main& d) { d.cabA.OutputPan.SetValue(0.2f, true); }, "<Preset><CabA /></Preset>",
       [](Main& d) { EXPECT_EQ(d.cabA.OutputPan.GetValue(), 0.5f); }},
      {"a number without decimals", nullptr, "<Preset><Output Master=\"2\" /></Preset>",
       [](Main& d) { EXPECT_EQ(d.output.Master.GetValue(), 2.0f); }},
      {"a label of another table keeps the choice",
       [](Main& d) { d.rackA.Rack[0].SetValue(5.0f, true); },
       "<Preset><RackA Rack0=\"Overdrive\" /></Preset>",
       [](Main& d) { EXPECT_EQ(d.rackA.Rack[0].GetValue(), 5.0f); }},
      {"a missing choice keeps the choice", [](Main& d) { d.cabB.MicModel.SetValue(4.0f, true); },
       "<Preset><CabB /></Preset>", [](Main& d) { EXPECT_EQ(d.cabB.MicModel.GetValue(), 4.0f); }},
      {"labels match exactly", [](Main& d) { d.cabB.MicModel.SetValue(4.0f, true); },
       "<Preset><CabB MicModel=\"dynamic 57\" /></Preset>",
       [](Main& d) { EXPECT_EQ(d.cabB.MicModel.GetValue(), 4.0f); }},
      {"a root of another name still loads", nullptr,
       "<Anything><Output Master=\"2.000000\" /></Anything>",
       [](Main& d) { EXPECT_EQ(d.output.Master.GetValue(), 2.0f); }},
      {"a slot child is read with its choice", nullptr,
       "<Preset><StompA Stomp2=\"Wah\"><Stomp2 Mode=\"0.000000\" /></StompA></Preset>",
       [](Main& d) {
         // An assertion in a lambda leaves only the lambda, which is enough to guard the pointer
         // used on the next line.
         ASSERT_NE(d.stompA.GetStomp(2), nullptr);
         // Mode starts at 1 in a new wah, so 0 proves that the child was read after the choice had
         // created its document.
         EXPECT_EQ(d.stompA.GetStomp(2)->FindParameter("Mode")->GetValue(), 0.0f);
       }},
      {"an overdrive slot child is read with its choice", nullptr,
       "<Preset><StompB Stomp4=\"Overdrive\"><Stomp4 Bypass=\"1.000000\" /></StompB></Preset>",
       [](Main& d) {
         ASSERT_NE(d.stompB.GetStomp(4), nullptr);
         EXPECT_EQ(d.stompB.GetStomp(4)->Bypass.GetValue(), 1.0f);
       }},
      {"a slot child without its choice is ignored", nullptr,
       "<Preset><StompA Stomp2=\"Delay\"><Stomp2 Mode=\"0.000000\" /></StompA></Preset>",
       [](Main& d) {
         // The choice itself is loaded even though "Delay" has no document. The Stomp2 element
         // then has nothing to go to and is passed over.
         EXPECT_EQ(d.stompA.Stomp[2].GetValue(), 7.0f);
         EXPECT_EQ(d.stompA.GetStomp(2), nullptr);
       }},
      {"nan and inf keep the value", [](Main& d) { d.output.Master.SetValue(2.0f, true); },
       "<Preset><Output Master=\"nan\" /><Input Input=\"inf\" /></Preset>",
       [](Main& d) {
         EXPECT_EQ(d.output.Master.GetValue(), 2.0f);
         // 1.0 is what a new document holds, so the infinite input was dropped and not clamped to
         // the maximum.
         EXPECT_EQ(d.input.InputGain.GetValue(), 1.0f);
       }},
      {"numbers beyond a float's reach or below a double's end in the range",
       [](Main& d) { d.cabA.OutputPan.SetValue(0.2f, true); },
       "<Preset><Output Master=\"1e300\" /><CabA OutputPan=\"1e-999\" /></Preset>",
       [](Main& d) {
         // 1e300 is finite as a double but too large for a float, and ends at the top of the
         // range. It is handled differently from a written "inf", which keeps the old value.
         EXPECT_EQ(d.output.Master.GetValue(), kGainMax);
         EXPECT_EQ(d.cabA.OutputPan.GetValue(), 0.0f);
       }},
      {"unsaved parameters are not read", nullptr,
       "<Preset><Input GateStatus=\"1.000000\" InputLevelMeter=\"5.000000\" />"
       "<Tuner Bypass=\"0.000000\" Reference=\"450.000000\" /></Preset>",
       [](Main& d) {
         EXPECT_EQ(d.input.GateStatus.GetValue(), 0.0f);
         EXPECT_EQ(d.input.InputLevelMeter.GetValue(), 0.0f);
         // The text asks for 0 and 450, but the tuner keeps 1 and 440: parameters that are not
         // saved are not accepted from a text either.
         EXPECT_EQ(d.tuner.Bypass.GetValue(), 1.0f);
         EXPECT_EQ(d.tuner.Reference.GetValue(), 440.0f);
       }},
      {"a fixed parameter ignores what is loaded", nullptr,
       "<Preset><CabA MicAxis=\"1.000000\" Ambience=\"4.000000\" /></Preset>",
       [](Main& d) {
         // These parameters are read, but their range gives back one fixed value whatever the text
         // says.
         EXPECT_EQ(d.cabA.MicAxis.GetValue(), 0.0f);
         EXPECT_EQ(d.cabA.Ambience.GetValue(), 0.0f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // A new document per case keeps the preparation of one rule from leaking into the next.
    Main document(DocumentTest::TestPreferences());
    // An empty std::function tests false, and calling it would throw.
    if (c.before) c.before(document);
    LoadWholeText(document, c.text);
    c.check(document);
  }
}

TEST(PresetText, AChoiceWidenedPastItsLabelsIsLeftOutNotMisread) {
  Vosk::Application::DocView::UnitDoc unit;
  Vosk::Application::DocView::Parameter choice;
  const char* const labels[] = {"Off", "On"};
  unit.AddParameterEnum("Switch", choice, 1, 2, labels, true);
  // The new range admits values up to 9 while the table has two labels, so a value of 7 has no
  // text. Looking it up would read past the end of the table.
  choice.SetRange(Vosk::Application::DocView::RangeInt(0, 9));
  choice.SetValue(7.0f, true);
  const std::string text = Vosk::Application::DocView::PrintDocument(
      Vosk::Application::DocView::Declaration::Standalone, "Preset",
      [&](TiXmlElement& root) { unit.Save(root); });
  // The attribute is left out entirely, neither written as a number nor under a wrong label.
  // Loading such a text later keeps the current choice.
  EXPECT_EQ(text, "<?xml version=\"1.0\" standalone=\"no\" ?><Preset />");
  Vosk::Application::DocView::ParseDocument("<Preset Switch=\"On\" />",
                                            [&](const TiXmlElement& root) { unit.Load(root); });
  // The labels still work for reading: "On" stands at index 1.
  EXPECT_EQ(choice.GetValue(), 1.0f);
}

TEST(PresetText, TextThatDoesNotParseChangesNothingAndEmitsNothing) {
  Main document(DocumentTest::TestPreferences());
  document.output.Master.SetValue(2.0f, true);
  const std::string before = SaveWhole(document);
  int loads = 0;
  document.BeforeLoad().connect([&] { ++loads; });
  // A valid Master of 1.0 stands in front of the unclosed elements, so a load that applied units
  // while still parsing would be caught by the snapshot with 2.0.
  std::string nested = "<Preset><Output Master=\"1.000000\" />";
  for (int level = 0; level < 200000; ++level) nested += "<Output>";
  for (const std::string& text :
       std::vector<std::string>{"", "not xml at all", "<Preset><Output Master=\"1.000000\"",
                                "<Preset><Output Master=\"1.000000\" /></Preset", nested}) {
    // The deeply nested text once overflowed the loading thread's stack.
    LoadWholeText(document, text);
    // The message is cut to 80 characters because one of the texts holds 200000 nested tags.
    EXPECT_EQ(SaveWhole(document), before) << text.substr(0, 80);
  }
  // BeforeLoad stays silent too, so the text is parsed before the load is announced. Listeners
  // then never wait for an AfterLoad that does not come.
  EXPECT_EQ(loads, 0);

  // Tags inside comments, CDATA and attribute values neither open nor close anything.
  LoadWholeText(document,
                "<?xml version=\"1.0\" ?><!-- <a><a><a> --><Preset><x><![CDATA[<b><b>]]></x>"
                "<Output Master=\"3.000000\" Note='1 > 0' Tail=\"x/>\" /></Preset>");
  // The unknown element x and the unknown attributes Note and Tail are passed over, and Master is
  // still found between them.
  EXPECT_EQ(document.output.Master.GetValue(), 3.0f);
}

// A folder, a link to an endless device and a text far larger than any preset: each is refused
// with a reason, before it is read whole, and the document keeps what it had.
TEST(PresetText, UnreadableOrOversizedStreamsAreRefusedWithAReasonAndChangeNothing) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(testing::TempDir()) / "preset_text_streams";
  // Clears what an aborted earlier run may have left, since create_symlink fails if the link
  // already exists.
  fs::remove_all(folder);
  fs::create_directories(folder / "a folder.vl2p");
  fs::create_symlink("/dev/zero", folder / "endless.vl2p");
  {
    // Tiny elements: the parser once needed 35 bytes of memory for each byte of these.
    std::ofstream big(folder / "big.vl2p", std::ios::binary);
    big << "<Preset>";
    const std::string tiny = "<a/>";
    // An element has 4 bytes, so a quarter of the limit plus 16 elements gives the limit plus 64
    // bytes: just too large, even without the Preset tags.
    for (std::size_t i = 0; i < Vosk::Application::DocView::kPresetTextMaxBytes / 4 + 16; ++i)
      big << tiny;
    big << "</Preset>";
  }
  Main document(DocumentTest::TestPreferences());
  document.output.Master.SetValue(2.0f, true);
  const std::string before = SaveWhole(document);
  // Checks that the limit is generous as well: a new preset has to stay below 1/64 of it.
  ASSERT_LT(before.size(), Vosk::Application::DocView::kPresetTextMaxBytes / 64)
      << "the cap leaves real presets plenty of room";
  int loads = 0;
  document.BeforeLoad().connect([&] { ++loads; });
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {{"a folder.vl2p", "could not be read"},
               {"endless.vl2p", "larger than"},
               {"big.vl2p", "larger than"}};
  for (const auto& c : cases) {
    std::ifstream in(folder / c.file, std::ios::binary);
    // Opening the folder succeeds here and only reading it fails, so the refusal has to come from
    // Load and not from the open.
    ASSERT_TRUE(in.is_open()) << c.file;
    EXPECT_FALSE(document.Load(in)) << c.file;
    // LoadError names the cause, so a folder and an oversized text can be told apart by their
    // messages.
    EXPECT_NE(document.LoadError().find(c.reason), std::string::npos)
        << c.file << ": " << document.LoadError();
    EXPECT_EQ(SaveWhole(document), before) << c.file;
    // A one-section preset refuses the same way.
    std::ifstream again(folder / c.file, std::ios::binary);
    // Needs a stream of its own, because the first load has already consumed or failed the other
    // one.
    EXPECT_FALSE(document.ampA.Load(again)) << c.file;
    EXPECT_FALSE(document.ampA.LoadError().empty()) << c.file;
  }
  EXPECT_EQ(loads, 0);
  // A good stream afterwards loads and clears the reason.
  std::istringstream good(before);
  EXPECT_TRUE(document.Load(good));
  // The reason belongs to the latest load: a success empties it, so an old message cannot be taken
  // for a new failure.
  EXPECT_TRUE(document.LoadError().empty());
  fs::remove_all(folder);
}

TEST(PresetText, OneSectionPresetSitsOnTheRootAndEndsWithNul) {
  Main document(DocumentTest::TestPreferences());
  document.cabB.CabinetModel.SetValue(13.0f, true);
  std::ostringstream out;
  document.cabB.Save(out);
  const std::string text = out.str();
  // The NUL is added as a character because a string built from a literal ends at the first NUL
  // and would lose it.
  EXPECT_EQ(text, std::string("<?xml version=\"1.0\" standalone=\"no\" ?><Preset "
                              "Ambience=\"0.000000\" Bypass=\"0.000000\" "
                              "CabinetModel=\"1x15 Bass Vintage\" MicAxis=\"0.000000\" "
                              "MicDist=\"0.000000\" MicModel=\"Condenser 414\" Mute=\"0.000000\" "
                              "OutputPan=\"0.500000\" OutputVolume=\"1.000000\" "
                              "Update=\"1.000000\" />") +
                      '\0');

  Main other(DocumentTest::TestPreferences());
  std::vector<std::string> signals;
  other.cabA.BeforeLoad().connect([&] { signals.push_back("before"); });
  other.cabA.CabinetModel.Changed().connect([&](auto*) { signals.push_back("model"); });
  other.cabA.AfterLoad().connect([&] { signals.push_back("after"); });
  other.BeforeLoad().connect([&] { signals.push_back("main"); });
  std::istringstream in(text);
  // The text was saved from cabB and goes into cabA: it does not name its section, so it can be
  // loaded into either chain.
  other.cabA.Load(in);
  EXPECT_EQ(other.cabA.CabinetModel.GetValue(), 13.0f);
  // The section sends its own pair of signals around the change. The signal of the whole document
  // stays out, since "main" is not in the list.
  EXPECT_EQ(signals, (std::vector<std::string>{"before", "model", "after"}));
}

TEST(PresetText, StateTextCarriesThePresetNameFirstAndOneNul) {
  Main document(DocumentTest::TestPreferences());
  document.SetName("/presets/Clean & \"Lead\".vl2p");
  document.output.Master.SetValue(2.0f, true);
  const std::string state = document.GetStateText();
  // The name contains double quotes, so the XML printer puts the attribute in single quotes and
  // still writes the inner ones as &quot;.
  EXPECT_EQ(state.rfind("<?xml version=\"1.0\" standalone=\"no\" ?><Preset "
                        "PresetName='Clean &amp; &quot;Lead&quot;'><AmpA ",
                        0),
            0u)
      << state;
  // Ten characters are the nine of "</Preset>" and the closing NUL.
  EXPECT_EQ(state.substr(state.size() - 10), std::string("</Preset>") + '\0');

  Main restored(DocumentTest::TestPreferences());
  // The size passed in includes the extra tag, so the NUL has to end the text before the given
  // length does.
  std::string junk = state + "<more>";  // nothing after the NUL is read
  restored.SetStateText(junk.data(), junk.size());
  EXPECT_EQ(restored.GetName(), "Clean & \"Lead\"");
  EXPECT_EQ(restored.GetStateText(), state);

  const std::string nameless = "<Preset><Output Master=\"3.000000\" /></Preset>";
  restored.SetStateText(nameless.data(), nameless.size());
  // A state without a name clears the old one instead of keeping it.
  EXPECT_EQ(restored.GetName(), "");
  EXPECT_EQ(restored.output.Master.GetValue(), 3.0f);
  // The length bounds the read even without a NUL.
  restored.SetStateText(nameless.data(), 20);
  EXPECT_EQ(restored.output.Master.GetValue(), 3.0f);
}

}  // namespace
