/*
 * Checks the editor's packed resources: that layouts, fonts and pictures load, that widgets can be
 * found under the names and classes the panels ask for, and that a newly generated archive equals
 * the files it was packed from. PanelLookups maps a layout file to pairs of name and class, and
 * kClass turns a class name into the LayoutManager getter to try, so a bad widget shows up as an
 * exception. One test compares the table's keys with the archive's layouts, another its size with
 * the number of layouts loaded. The packing test makes its own archive in a temporary folder; the
 * others read the one at ArchivePath().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <unistd.h>

#include <tinyxml.h>

#include "engine/editor/graphics/Bitmap.h"
#include "engine/editor/panels/tests/EditorKit.h"

namespace EditorTest {
namespace {

using Vosk::Application::Res::Archive;
using Vosk::Application::Res::CachedProvider;
using Check = std::function<void(W::LayoutManager&, const std::string&)>;

// Every widget each panel looks up, with the class it asks for.
const std::map<std::string, Check> kClass = {
    {"Widget", [](W::LayoutManager& l, const std::string& n) { l.GetWidget(n); }},
    {"Button", [](W::LayoutManager& l, const std::string& n) { l.GetButton(n); }},
    {"PushButton", [](W::LayoutManager& l, const std::string& n) { l.GetPushButton(n); }},
    {"CheckBox", [](W::LayoutManager& l, const std::string& n) { l.GetCheckBox(n); }},
    {"Slider", [](W::LayoutManager& l, const std::string& n) { l.GetSlider(n); }},
    {"Knob", [](W::LayoutManager& l, const std::string& n) { l.GetKnob(n); }},
    {"Menu", [](W::LayoutManager& l, const std::string& n) { l.GetMenu(n); }},
    {"MultiState", [](W::LayoutManager& l, const std::string& n) { l.GetMultiStateButton(n); }},
    {"StaticText", [](W::LayoutManager& l, const std::string& n) { l.GetStaticText(n); }},
    {"EditText", [](W::LayoutManager& l, const std::string& n) { l.GetEditText(n); }},
    {"Radio",
     [](W::LayoutManager& l, const std::string& n) {
       // GetWidget isn't asked for a class, so the cast is what rejects a widget that isn't a
       // RadioButton. The mismatch is thrown because the test loop notices failures as exceptions.
       if (dynamic_cast<W::RadioButton*>(l.GetWidget(n)) == nullptr)
         throw std::runtime_error("Wrong widget class");
     }},
    {"RadioGroup",
     [](W::LayoutManager& l, const std::string& n) {
       if (l.GetRadioGroup(n) == nullptr) throw std::runtime_error("Widget not found");
     }},
};

using Lookups = std::vector<std::pair<std::string, std::string>>;

// The five widgets of one model chooser, told apart by prefix: "Pre" gives "PreUpButton",
// "PreDownButton", "PreModelLabel", "PreMenu" and "PreModelButton".
Lookups Selector(const std::string& prefix) {
  return {{prefix + "UpButton", "Button"},
          {prefix + "DownButton", "Button"},
          {prefix + "ModelLabel", "StaticText"},
          {prefix + "Menu", "Menu"},
          {prefix + "ModelButton", "Button"}};
}

// One list serves all 14 amp layouts, so a name added here must exist in each of them. It comes to
// 7 check boxes, 6 pairs of knobs, 6 single knobs and 3 choosers of 5: 40 lookups.
Lookups AmpLookups() {
  Lookups l;
  for (const char* n : {"BypassSwitch", "BypassLed", "EqMatchSwitch", "EqMatchLed",
                        "PowerAmpMatchSwitch", "PowerAmpMatchLed", "Grid"})
    l.emplace_back(n, "CheckBox");
  for (const char* n : {"Gain", "Bass", "Mid", "Treble", "Presence", "Reverb"}) {
    l.emplace_back(std::string(n) + "Knob", "Knob");
    l.emplace_back(std::string(n) + "DisabledKnob", "Knob");
  }
  for (const char* n : {"VolumeKnob", "Tube1", "Tube2", "Tube3", "Tube4", "Meter"})
    l.emplace_back(n, "Knob");
  for (const char* p : {"Pre", "Eq", "PowerAmp"})
    for (auto& s : Selector(p)) l.push_back(s);
  return l;
}

// Shared by the 16 cabinet layouts: 3 widgets listed directly, 7 check boxes and 2 choosers of 5,
// 20 in all. The Mic chooser's "MicMenu" and the like come on top of the separate "Mic" widget.
Lookups CabLookups() {
  Lookups l = {{"AmbienceSlider", "Slider"}, {"Speaker", "MultiState"}, {"Mic", "MultiState"}};
  for (const char* n : {"BypassSwitch", "BypassLed", "CabinetMatchSwitch", "CabinetMatchLed",
                        "MicAxisSwitch", "MicDistSwitch", "Grid"})
    l.emplace_back(n, "CheckBox");
  for (const char* p : {"Cabinet", "Mic"})
    for (auto& s : Selector(p)) l.push_back(s);
  return l;
}

// Keyed by layout file. The keys must match the archive's .xml entries exactly, so a new layout
// needs an entry here even when it has no lookups.
std::map<std::string, Lookups> PanelLookups() {
  std::map<std::string, Lookups> table;
  // The counts are fixed numbers: a further amp or cabinet layout in the archive makes the set
  // comparison fail until the bounds are raised.
  for (int m = 0; m < 14; ++m) table[GUI::AmpLayoutFile(m)] = AmpLookups();
  for (int c = 0; c < 16; ++c) table[GUI::CabLayoutFile(c)] = CabLookups();
  Lookups lower = {{"SelectedValueArea", "Widget"},
                   {"InputArea", "Widget"},
                   {"OutputArea", "Widget"},
                   {"MiscButtonsArea", "Widget"},
                   {"MiniTunerArea", "Widget"}};
  for (const char* m : {"Tuner", "Stomp", "Amp", "Cab", "Rack"})
    for (const char* side : {"Left", "Right"})
      lower.emplace_back(std::string("To") + m + side + "Button", "PushButton");
  table["LowerPanel.xml"] = lower;
  table["UpperPanel.xml"] = {{"PresetArea", "Widget"},
                             {"ExampleChainsArea", "Widget"},
                             {"ChainArea", "Widget"},
                             {"BypassMuteArea", "Widget"}};
  table["GeneralBypassMute.xml"] = {{"BypassButton", "CheckBox"}, {"MuteButton", "CheckBox"}};
  table["SelectedValue.xml"] = {{"Text", "StaticText"}};
  table["MiscButtons.xml"] = {{"IButton", "Button"}, {"PrefButton", "Button"}};
  table["Input.xml"] = {{"InputKnob", "Knob"},
                        {"GateThresholdKnob", "Knob"},
                        {"GateReleaseKnob", "Knob"},
                        {"InMeter", "Knob"},
                        {"GateLed", "CheckBox"}};
  table["Output.xml"] = {{"MasterKnob", "Knob"},   {"OutMeter", "Knob"},   {"ClipLed", "CheckBox"},
                         {"ClipButton", "Button"}, {"VolumeKnob", "Knob"}, {"PanKnob", "Knob"}};
  table["MiniTuner.xml"] = {
      {"Light", "Knob"}, {"TuneLabel", "StaticText"}, {"TunerPointer", "CheckBox"}};
  table["Tuner.xml"] = {{"Light", "Knob"},
                        {"TuneLabel", "StaticText"},
                        {"CentsLabel", "StaticText"},
                        {"TuneReference", "EditText"},
                        {"ArrowLeft", "CheckBox"},
                        {"ArrowRight", "CheckBox"},
                        {"TunerPointer", "CheckBox"},
                        {"BypassSwitch", "CheckBox"},
                        {"MuteSwitch", "CheckBox"}};
  Lookups preset = {
      {"PresetModeGroup", "RadioGroup"}, {"PresetMenu", "Menu"}, {"PresetText", "StaticText"}};
  for (const char* n : {"Global", "Stomp", "Amp", "Cab", "Rack"})
    preset.emplace_back(std::string(n) + "RadioButton", "Radio");
  for (const char* n : {"Save", "SaveAs", "Delete", "PresetMenu", "Up", "Down", "PresetManager"})
    preset.emplace_back(std::string(n) + "Button", "Button");
  table["Preset.xml"] = preset;
  table["PresetSave.xml"] = {{"PanelRoot", "Widget"},    {"FolderText", "StaticText"},
                             {"PresetText", "EditText"}, {"SaveButton", "Button"},
                             {"CloseButton", "Button"},  {"CancelButton", "Button"},
                             {"FolderButton", "Button"}, {"OverwriteCheckBox", "CheckBox"}};
  table["Info.xml"] = {
      {"PanelRoot", "MultiState"}, {"VersionText", "StaticText"}, {"Button", "Button"}};
  table["Preferences.xml"] = {{"PreAmpOversamplingCheckBox", "CheckBox"},
                              {"PWAmpOversamplingCheckBox", "CheckBox"},
                              {"StompsOversamplingCheckBox", "CheckBox"},
                              {"DSMActiveCheckBox", "CheckBox"},
                              {"SaveButton", "Button"},
                              {"CloseButton", "Button"},
                              {"CancelButton", "Button"}};
  Lookups navigator;
  // Tuner is absent from this loop because it has a single chain button, added further down, where
  // these modules have an A and a B.
  for (const char* m : {"Stomp", "Amp", "Cab", "Rack"}) {
    navigator.emplace_back(std::string(m) + "AChainRadioButton", "Radio");
    navigator.emplace_back(std::string(m) + "BChainRadioButton", "Radio");
  }
  for (const char* m : {"Tuner", "Stomp", "Amp", "Cab", "Rack"})
    navigator.emplace_back(std::string(m) + "ModuleRadioButton", "Radio");
  navigator.emplace_back("TunerChainRadioButton", "Radio");
  navigator.emplace_back("ChainGroup", "RadioGroup");
  navigator.emplace_back("ModuleGroup", "RadioGroup");
  table["ChainNavigator.xml"] = navigator;
  table["ChainEditor.xml"] = {{"TunerStompsPatchButton", "MultiState"},
                              {"StompsAmpsPatchButton", "MultiState"},
                              {"AmpsCabsPatchButton", "MultiState"},
                              {"CabsRacksPatchButton", "MultiState"},
                              {"RacksOutputPatchButton", "MultiState"},
                              {"StompsLink", "Widget"},
                              {"RacksLink", "Widget"}};
  Lookups examples = {
      {"UpButton", "Button"}, {"DownButton", "Button"}, {"ExampleGroup", "RadioGroup"}};
  for (int n = 1; n <= 8; ++n)
    examples.emplace_back("Ex" + std::to_string(n) + "RadioButton", "Radio");
  table["ExampleChains.xml"] = examples;
  // A slot takes a chooser of 5 and its area, plus a meter and a level background for racks: 6
  // stomp slots give 36 lookups and 4 rack slots give 32.
  auto slots = [](int count, bool rack) {
    Lookups l;
    for (int i = 0; i < count; ++i) {
      for (auto& s : Selector("Slot" + std::to_string(i))) l.push_back(s);
      l.emplace_back("Slot" + std::to_string(i) + "Area", "Widget");
      if (rack) {
        l.emplace_back("Slot" + std::to_string(i) + "Meter", "Knob");
        l.emplace_back("Slot" + std::to_string(i) + "OutLevelBackground", "Widget");
      }
    }
    return l;
  };
  table["Stomps.xml"] = slots(6, false);
  table["Racks.xml"] = slots(4, true);
  // Models with a null layout are skipped, as null can't become a key. The others start with an
  // empty list: such a file must still be in the archive, parse and create widgets.
  for (const auto& m : GUI::StompModule::Models())
    if (m.layout != nullptr) table[m.layout] = {};
  for (const auto& m : GUI::RackModule::Models())
    if (m.layout != nullptr) table[m.layout] = {};
  // The two detailed stomp lists have to be assigned after the model loops, which would otherwise
  // reset them to empty for a model using the same file.
  Lookups overdrive = {{"BypassSwitch", "CheckBox"}, {"BypassLed", "CheckBox"}};
  for (const char* n : {"Drive", "Volume", "Tone"}) {
    overdrive.emplace_back(std::string(n) + "Knob", "Knob");
    overdrive.emplace_back(std::string(n) + "DisabledKnob", "Knob");
  }
  table["StompOverdrive.xml"] = overdrive;
  table["StompWah.xml"] = {{"BypassSwitch", "CheckBox"},
                           {"BypassLed", "CheckBox"},
                           {"ModeSwitch", "MultiState"},
                           {"WahPedal", "Knob"}};
  return table;
}

// A layout passes three stages: its document is parsed, a LayoutManager builds widgets from it,
// and the table's names are looked up. Loading failures end the test at once, while lookup
// failures are collected, so one run lists the wrong widgets of all layouts that load.
TEST(ResourceSet, EveryLookedUpWidgetResolvesWithItsClass) {
  CachedProvider resources;
  resources.AddArchive(ArchivePath());
  W::Root root({851, 510});
  const auto table = PanelLookups();
  // Every layout the archive holds is some panel's, and its lookups are in the table: a layout
  // added without them, or one the panels name but the archive lost, shows here.
  std::set<std::string> layouts, looked;
  for (const std::string& name : Archive(ArchivePath()).Names())
    if (name.ends_with(".xml")) layouts.insert(name);
  for (const auto& entry : table) looked.insert(entry.first);
  EXPECT_EQ(layouts, looked);
  for (const auto& [file, lookups] : table) {
    SCOPED_TRACE(file);
    TiXmlDocument* doc = resources.Documents().Acquire(file);
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->RootElement(), nullptr);
    W::LayoutManager layout(doc, &root, &resources.Images(), &resources.Fonts());
    // The document goes back right after the widgets are built; the lookups that follow work on
    // the manager alone.
    resources.Documents().Release(doc);
    // For files with an empty lookup list this is the one check on what was built.
    EXPECT_FALSE(layout.TopLevel().empty());
    // at() throws for a class name that kClass lacks, so a typing error in the table fails here
    // too.
    for (const auto& [name, cls] : lookups)
      EXPECT_NO_THROW(kClass.at(cls)(layout, name)) << name << " as " << cls;
  }
}

// Entries are read twice, raw through the archive and decoded through the provider's cache for
// their type.
TEST(ResourceSet, EveryEntryLoadsAndTheArchiveRoundTripsThroughTheProvider) {
  Archive archive(ArchivePath());
  ASSERT_TRUE(archive.IsValid());
  CachedProvider resources;
  resources.AddArchive(ArchivePath());
  std::ifstream raw(ArchivePath(), std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  int images = 0, fonts = 0, layouts = 0;
  for (const std::string& name : archive.Names()) {
    SCOPED_TRACE(name);
    std::istream* stream = nullptr;
    unsigned size = 0;
    // Seek hands out a stream placed at the entry, along with the entry's length. The read has to
    // stop at that length, since the stream may run on into other entries.
    ASSERT_TRUE(archive.Seek(name, stream, size));
    std::string entry(size, '\0');
    stream->read(entry.data(), size);
    ASSERT_EQ(stream->gcount(), static_cast<std::streamsize>(size));
    // The entry is a run of the file's own bytes.
    EXPECT_NE(bytes.find(entry), std::string::npos);
    if (name.ends_with(".xml")) {
      TiXmlDocument* doc = resources.Documents().Acquire(name);
      ASSERT_NE(doc, nullptr);
      EXPECT_NE(doc->RootElement(), nullptr);
      resources.Documents().Release(doc);
      ++layouts;
    } else if (name == "Small.tgz" || name == "Large.tgz") {
      const auto* font = resources.Fonts().Acquire(name);
      ASSERT_NE(font, nullptr);
      resources.Fonts().Release(font);
      ++fonts;
    } else {
      // Whatever is neither .xml nor one of the two fonts has to decode as a picture, so an entry
      // of some new type fails here until it gets its own branch.
      const auto* image = resources.Images().Acquire(name);
      ASSERT_NE(image, nullptr);
      EXPECT_GT(image->Width(), 0);
      EXPECT_GT(image->Height(), 0);
      resources.Images().Release(image);
      ++images;
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(layouts), PanelLookups().size());
  EXPECT_EQ(fonts, 2);  // Small.tgz and Large.tgz, each found by name above
  EXPECT_GT(images, 0);
  // The cache must be empty again, which needs a Release for each Acquire; dropping the one above
  // would leave pictures behind.
  EXPECT_EQ(resources.Images().Size(), 0u);
}

// A file that can't be opened gives an empty string, which the packing test rules out before it
// compares.
std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The generator run afresh: the archive it packs holds exactly the loose files it draws, and the
// provider hands out each entry byte for byte, from the archive and from the folder alike.
TEST(ResourceSet, AFreshlyPackedArchiveHoldsExactlyTheDrawnFiles) {
  namespace fs = std::filesystem;
  // The process id keeps simultaneous runs apart, and the constructor clears what an earlier run
  // with the same id left. As the clean-up sits in a destructor, it also happens when an ASSERT
  // returns early.
  struct Scratch {
    fs::path path = fs::temp_directory_path() / ("lm_editor_resources_" + std::to_string(getpid()));
    Scratch() { fs::remove_all(path); }
    ~Scratch() { fs::remove_all(path); }
  } scratchFolder;
  const fs::path& scratch = scratchFolder.path;
  const fs::path folder = scratch / "files", pak = scratch / "Editor.pak";
  // The single quotes carry paths with spaces through the shell. Scratch has just removed the
  // whole tree, so the script must create the output folder itself.
  const std::string command = std::string("'") + LM_PYTHON + "' '" + LM_SOURCE_DIR +
                              "/tools/editor/make_editor_resources.py' --folder '" +
                              folder.string() + "' --archive '" + pak.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files.push_back(entry.path().filename().string());
  // A directory listing comes in no fixed order, so both lists are sorted before they are
  // compared.
  std::sort(files.begin(), files.end());
  Archive archive(pak.string());
  ASSERT_TRUE(archive.IsValid());
  std::vector<std::string> names = archive.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, files);
  // Two empty lists would compare equal, so a lower bound makes sure that files were really drawn.
  EXPECT_GT(names.size(), 200u);

  // A plain Provider tells where a name lives without decoding it. AddArchive is given a .pak file
  // in one case and a folder in the other.
  Vosk::Application::Res::Provider fromArchive, fromFolder;
  fromArchive.AddArchive(pak.string());
  fromFolder.AddArchive(folder.string());
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const std::string loose = FileBytes(folder / name);
    ASSERT_FALSE(loose.empty());
    std::string path;
    Archive* found = nullptr;
    ASSERT_TRUE(fromArchive.Find(name, path, found));
    ASSERT_NE(found, nullptr);
    std::istream* stream = nullptr;
    unsigned size = 0;
    ASSERT_TRUE(found->Seek(name, stream, size));
    std::string entry(size, '\0');
    stream->read(entry.data(), size);
    ASSERT_EQ(stream->gcount(), static_cast<std::streamsize>(size));
    // Compared as a bool so that a mismatch prints the two sizes, not the binary contents.
    EXPECT_TRUE(entry == loose) << "entry of " << size << " bytes, file of " << loose.size();
    // found still points to the archive from the lookup before, so the null expected next shows
    // that a hit in a folder resets it and reports the place in path instead.
    ASSERT_TRUE(fromFolder.Find(name, path, found));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(fs::path(path), folder / name);
  }
}

TEST(ResourceSet, PictureStripsHoldTheStatesThePanelsUse) {
  CachedProvider resources;
  resources.AddArchive(ArchivePath());
  // The names are built from the index, from "Speaker0.tgz" to "Speaker2.tgz" here and from
  // "Mic0.tgz" to "Mic11.tgz" in the next loop.
  for (int s = 0; s < 3; ++s)
    EXPECT_NE(resources.Images().Acquire("Speaker" + std::to_string(s) + ".tgz"), nullptr);
  for (int s = 0; s < 12; ++s)
    EXPECT_NE(resources.Images().Acquire("Mic" + std::to_string(s) + ".tgz"), nullptr);
  const auto* knob = resources.Images().Acquire("KnobCream.tgz");
  ASSERT_NE(knob, nullptr);
  // This is room for 64 square frames stacked in one column: a strip 50 wide must be 3200 high.
  EXPECT_EQ(knob->Height(), knob->Width() * 64);
}

}  // namespace
}  // namespace EditorTest
