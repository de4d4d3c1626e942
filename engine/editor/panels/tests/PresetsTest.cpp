/*
 * Exercises the preset lists, the preset panel and its save dialog against real files in a
 * temporary folder and values in the registry. Each test sets up three objects in a fixed order: a
 * scripted dialog recorder, a preset folder named in the registry, then an Editor, whose
 * construction already looks the folder up and may raise a box. They are destroyed in reverse, so
 * the recorder outlives the editor. Button presses run the layouts' Clicked callbacks, and the
 * results are read back from the document, the disk, the registry and the recorded boxes.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/document/Utilities.h"
#include "engine/editor/panels/Presets.h"
#include "engine/editor/panels/tests/EditorKit.h"
#include "platform/Registry.h"

namespace EditorTest {
namespace {

namespace fs = std::filesystem;
namespace App = Vosk::Application;
namespace registry = quillfen::platform;
using Vosk::Application::GUI::BasicPoint;

// Records every box and answers questions from a script (Yes when the script is empty).
class PresetDialogs : public App::Dialogs {
 public:
  PresetDialogs() { App::SetDialogs(this); }
  ~PresetDialogs() override { App::SetDialogs(nullptr); }
  bool ShowMessageBox(const std::string& text, const std::string& caption, int type) override {
    // Caption and text are joined by a colon and a space, so a box without a caption is recorded
    // as ": text"; the expected strings below rely on this.
    boxes.push_back(caption + ": " + text);
    // Type 2 is the kind that takes an answer: it uses up the next scripted one, or returns true
    // once the script has run out. Other types leave the script alone, so an error box in between
    // doesn't shift the answers.
    if (type != 2) return true;
    if (answers.empty()) return true;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void ShellExplore(const std::string& folder) override { explored.push_back(folder); }
  bool BrowseFolder(const std::string&, std::string& folder) override {
    if (picked.empty()) return false;
    folder = picked;
    return true;
  }
  std::vector<std::string> boxes, explored;
  std::deque<bool> answers;
  std::string picked;
};

std::string Last(const PresetDialogs& dialogs) {
  return dialogs.boxes.empty() ? std::string() : dialogs.boxes.back();
}

std::unique_ptr<registry::RegistryKey> ProductKey(registry::RegistryRoot root) {
  return registry::RegistryKey::Open(root, "Software\\Voskware\\" + App::ProductKeyName(), true);
}

// A preset folder of the test's own, named by "PresetPath" while the fixture lives.
struct PresetFolder {
  // With named false the registry value is removed instead of set, which leaves the editor without
  // a preset path. mkdtemp replaces the X's in place, so the pattern must be a writable string,
  // not a literal.
  explicit PresetFolder(bool named = true) {
    std::string pattern = (fs::temp_directory_path() / "presets-XXXXXX").string();
    root = mkdtemp(pattern.data());
    auto key = ProductKey(registry::RegistryRoot::LocalMachine);
    if (named)
      key->SetString("PresetPath", root.string());
    else
      key->DeleteValue("PresetPath");
    key->Flush();
    // The destructor leaves this setting alone, so a value written by an earlier test is cleared
    // here.
    Overwrite(-1);
  }
  ~PresetFolder() {
    auto key = ProductKey(registry::RegistryRoot::LocalMachine);
    key->DeleteValue("PresetPath");
    key->Flush();
    std::error_code ec;
    // A test may have taken away write permission, without which the folder's entries can't be
    // removed, so it is restored first. The error_code overloads keep a failure from throwing out
    // of the destructor.
    fs::permissions(root, fs::perms::owner_all, ec);
    fs::remove_all(root, ec);
  }
  // -1 removes the value.
  static void Overwrite(int value) {
    auto key = ProductKey(registry::RegistryRoot::CurrentUser);
    if (value < 0)
      key->DeleteValue("Overwrite Preset");
    else
      key->SetDword("Overwrite Preset", static_cast<std::uint32_t>(value));
    key->Flush();
  }
  // Creates missing parent folders, so a relative name such as "Sub/x.vl2p" works; an existing
  // file is replaced.
  std::string Write(const std::string& relative, const std::string& text) const {
    const fs::path p = root / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // Writes the document as it stands at the call, so a test sets a value, saves, then sets another
  // to get files it can tell apart after loading.
  std::string Preset(const std::string& relative, Doc::Main& doc) const {
    std::ostringstream text;
    doc.Save(text);
    return Write(relative, text.str());
  }
  fs::path root;
};

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the button's callback directly, with no mouse event or hit test on the way.
void Click(W::LayoutManager& layout, const char* name) {
  W::AbstractButton* b = layout.GetButton(name);
  b->Clicked(b, BasicPoint<int>{0, 0});
}

TEST(PresetList, FoldersComeFirstOnlyExactExtensionsAndSteppingStopsAtTheEnds) {
  PresetDialogs dialogs;
  PresetFolder folder;
  Editor e;
  e.document.GetInput().GateRelease.SetValue(150.0f, true);
  const std::string b = folder.Preset("b.vl2p", e.document);
  e.document.GetInput().GateRelease.SetValue(400.0f, true);
  const std::string x = folder.Preset("Sub/x.vl2p", e.document);
  fs::create_directories(folder.root / "Empty");
  for (const char* other : {"c.VL2P", "d.vl2p.bak", "e.vl2s", "Sub/f.vl2a"})
    folder.Write(other, "<Preset/>");
  // A link back to the folder itself: the scan must end.
  fs::create_directory_symlink(folder.root, folder.root / "Loop");

  GUI::PresetList list(e.main.get(), e.document);
  const auto& entries = list.GetEntries();
  // The four are Sub, x inside it, Empty, and b. The look-alike extensions, the other kinds and
  // the Loop link add nothing.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries.back(), b);
  const auto sub = std::find(entries.begin(), entries.end(), (folder.root / "Sub").string());
  ASSERT_NE(sub, entries.end());
  EXPECT_EQ(*(sub + 1), x);
  EXPECT_NE(std::find(entries.begin(), entries.end(), (folder.root / "Empty").string()),
            entries.end());

  // Stepping: from no current preset the first file; empty folders are passed over.
  EXPECT_FALSE(list.Previous());
  EXPECT_TRUE(list.Next());
  EXPECT_EQ(list.GetPath(), x);
  EXPECT_EQ(list.GetName(), "x");
  EXPECT_EQ(e.document.GetName(), "x");
  EXPECT_FLOAT_EQ(e.document.GetInput().GateRelease.GetValue(), 400.0f);
  EXPECT_TRUE(list.Next());
  EXPECT_EQ(list.GetPath(), b);
  EXPECT_FLOAT_EQ(e.document.GetInput().GateRelease.GetValue(), 150.0f);
  // A step beyond the end must leave index and path alone, or the Previous below would start from
  // the wrong place.
  const int last = list.GetIndex();
  EXPECT_FALSE(list.Next());
  EXPECT_EQ(list.GetIndex(), last);
  EXPECT_EQ(list.GetPath(), b);
  EXPECT_TRUE(list.Previous());
  EXPECT_EQ(list.GetPath(), x);
  EXPECT_FALSE(list.Previous());
  EXPECT_EQ(list.GetPath(), x);
  // A file removed since the scan is skipped.
  fs::remove(b);
  EXPECT_FALSE(list.Next());
  EXPECT_EQ(list.GetPath(), x);
  // Neither reaching an end nor meeting the vanished file may raise a box.
  EXPECT_TRUE(dialogs.boxes.empty());

  // The menu mirrors the tree: the folders' submenus first, then the files, the current marked.
  W::Menu* menu = e.main->GetUpperPanel()->GetPreset()->Layout().GetMenu("PresetMenu");
  std::vector<int> chosen;
  list.BuildMenu(menu, [&](W::Menu*, int item) { chosen.push_back(item); });
  std::vector<std::string> labels;
  for (const auto& item : menu->Items()) labels.push_back(item.text);
  ASSERT_EQ(labels.size(), 2u);  // "b" is gone from the disk
  // The two labels are Sub and Empty in either order, since directory order isn't fixed, so Sub's
  // position is worked out from the first label.
  const auto& subItem = menu->Items()[labels[0] == "Sub" ? 0 : 1];
  EXPECT_EQ(subItem.text, "Sub");
  EXPECT_TRUE(subItem.checked);
  ASSERT_NE(subItem.submenu, nullptr);
  ASSERT_EQ(subItem.submenu->Items().size(), 1u);
  EXPECT_EQ(subItem.submenu->Items()[0].text, "x");
  EXPECT_TRUE(subItem.submenu->Items()[0].checked);
}

TEST(PresetList, AMissingPresetPathReportsOnceAndLeavesTheListsEmpty) {
  PresetDialogs dialogs;
  PresetFolder folder(false);
  Editor e;
  GUI::Preset* panel = e.main->GetUpperPanel()->GetPreset();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(dialogs.boxes, (std::vector<std::string>{"Registry error: Please ensure this product "
                                                     "has been installed properly"}));
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(panel->GetList(i).GetEntries().empty());
  EXPECT_FALSE(panel->GetCurrentList().Next());
}

TEST(PresetList, AnUnreadableOrUnparsableFileKeepsTheNameAndReportsTheFailure) {
  PresetDialogs dialogs;
  PresetFolder folder;
  Editor e;
  const std::string good = folder.Preset("Good.vl2p", e.document);
  const std::string bad = folder.Write("Bad.vl2p", "this is no preset");
  GUI::PresetList list(e.main.get(), e.document);
  ASSERT_TRUE(list.LoadFrom(good));
  EXPECT_EQ(e.document.GetName(), "Good");
  EXPECT_FALSE(list.LoadFrom(bad));
  EXPECT_EQ(e.document.GetName(), "Good");
  EXPECT_EQ(list.GetPath(), good);
  EXPECT_EQ(dialogs.boxes, (std::vector<std::string>{"File error: Can't load preset"}));
  // A file that isn't there also returns false but adds no box: the count stays at the one from
  // Bad.vl2p.
  EXPECT_FALSE(list.LoadFrom((folder.root / "Missing.vl2p").string()));
  EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST(PresetList, AFailedSaveLeavesTheOldFileWholeAndTheNameUnchanged) {
  PresetDialogs dialogs;
  PresetFolder folder;
  Editor e;
  GUI::PresetList list(e.main.get(), e.document);
  const std::string path = (folder.root / "Kept.vl2p").string();
  ASSERT_TRUE(list.SaveTo(path));
  EXPECT_EQ(e.document.GetName(), "Kept");
  const std::string before = Bytes(path);
  // More than 100 bytes guarantees that the 64-byte limit set below cuts the write short.
  ASSERT_GT(before.size(), 100u);
  // Name and value now differ from the saved ones, so a failed save that took over the name "Kept"
  // or touched the file would show.
  e.document.SetName("Other");
  e.document.GetInput().GateRelease.SetValue(300.0f, true);

  // The file cannot be written in full: a size limit stands in for a full disk or a folder
  // the user may not write (which does not stop root).
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Passing the size limit raises SIGXFSZ, which ends the process by default; ignored, it lets the
  // write fail with an error instead.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Lowering just the soft limit keeps the hard one, so the old value can be restored without
  // privileges.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  // The result is stored and checked after the limit is lifted, because the limit covers the whole
  // process, including a report file the test framework may be writing.
  const bool saved_ok = list.SaveTo(path);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(saved_ok);
  EXPECT_EQ(Bytes(path), before);
  EXPECT_EQ(e.document.GetName(), "Other");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder.root))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"Kept.vl2p"}));

  // Root passes permission checks, so this part would prove nothing there. Without write
  // permission on the folder no file can be created or renamed in it, while Kept.vl2p itself stays
  // writable; the refusal expected here thus depends on saving by way of a new file.
  if (geteuid() != 0) {
    fs::permissions(folder.root, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(list.SaveTo(path));
    EXPECT_EQ(Bytes(path), before);
  }
}

TEST(PresetPanel, SaveAsNamesQuestionsAndOneDialogAtATime) {
  PresetDialogs dialogs;
  PresetFolder folder;
  Editor e;
  GUI::Preset* panel = e.main->GetUpperPanel()->GetPreset();
  ASSERT_NE(panel, nullptr);
  W::LayoutManager& strip = panel->Layout();
  // The editor's first selection came after the panel was built: the invitation shows.
  EXPECT_EQ(strip.GetStaticText("PresetText")->GetText(), "Click here to load a preset");

  Click(strip, "SaveAsButton");
  GUI::PresetSave* dialog = panel->GetSaveDialog();
  ASSERT_NE(dialog, nullptr);
  Click(strip, "SaveAsButton");
  EXPECT_EQ(panel->GetSaveDialog(), dialog);
  EXPECT_EQ(dialog->Layout().GetStaticText("FolderText")->GetText(),
            folder.root.filename().string());
  // A missing "Overwrite Preset" is written as 0 and shown unticked.
  int overwrite = -1;
  EXPECT_TRUE(App::RegistryGetDword(App::ProductKeyName(), "Overwrite Preset", overwrite));
  EXPECT_EQ(overwrite, 0);
  EXPECT_FALSE(dialog->Layout().GetCheckBox("OverwriteCheckBox")->IsChecked());
  // The folder picker chooses where the preset goes.
  fs::create_directories(folder.root / "Live");
  dialogs.picked = (folder.root / "Live").string();
  Click(dialog->Layout(), "FolderButton");
  EXPECT_EQ(dialog->Layout().GetStaticText("FolderText")->GetText(), "Live");
  // The part from the dot on gives way to the kind's extension: "Set.One" becomes "Set.vl2p" in
  // the picked folder.
  EXPECT_EQ(dialog->MakeFileName("Set.One"), (folder.root / "Live" / "Set.vl2p").string());
  dialogs.picked = folder.root.string();
  Click(dialog->Layout(), "FolderButton");

  // An empty name is refused; a name's own extension gives way to the kind's.
  W::EditText* name = dialog->Layout().GetEditText("PresetText");
  name->SetText("   ");
  Click(dialog->Layout(), "SaveButton");
  EXPECT_EQ(Last(dialogs), ": Please, type a preset name");
  EXPECT_EQ(panel->GetSaveDialog(), dialog);
  name->SetText("My.Preset");
  Click(dialog->Layout(), "SaveButton");
  EXPECT_TRUE(fs::exists(folder.root / "My.vl2p"));
  // The panel forgets the dialog inside the callback of the dialog's own button. Destroying it
  // there would pull the button from under the running call, hence the Event() below; afterwards
  // the pointer must be fetched anew.
  EXPECT_EQ(panel->GetSaveDialog(), nullptr);
  EXPECT_EQ(e.document.GetName(), "My");
  EXPECT_EQ(strip.GetStaticText("PresetText")->GetText(), "My");
  e.Event();  // the dialog goes after the event

  // Trailing spaces are dropped; an existing file asks (No keeps the dialog open).
  Click(strip, "SaveAsButton");
  dialog = panel->GetSaveDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->Layout().GetEditText("PresetText")->GetText(), "My");
  dialog->Layout().GetEditText("PresetText")->SetText("Trail   ");
  Click(dialog->Layout(), "SaveButton");
  EXPECT_TRUE(fs::exists(folder.root / "Trail.vl2p"));
  e.Event();
  Click(strip, "SaveAsButton");
  dialog = panel->GetSaveDialog();
  dialog->Layout().GetEditText("PresetText")->SetText("My");
  // The registry value is still 0 at this point, so the existing My.vl2p triggers the question,
  // which uses up the single No.
  dialogs.answers = {false};
  Click(dialog->Layout(), "SaveButton");
  EXPECT_EQ(Last(dialogs), ": Are you sure you want to replace \"My\"?");
  EXPECT_EQ(panel->GetSaveDialog(), dialog);
  // The tick is kept in the registry when the dialog goes, whatever closed it.
  dialog->Layout().GetCheckBox("OverwriteCheckBox")->SetChecked(true);
  Click(dialog->Layout(), "CancelButton");
  EXPECT_EQ(panel->GetSaveDialog(), nullptr);
  e.Event();
  EXPECT_TRUE(App::RegistryGetDword(App::ProductKeyName(), "Overwrite Preset", overwrite));
  EXPECT_EQ(overwrite, 1);

  // A section's dialog saves the section's kind.
  strip.GetCheckBox("AmpRadioButton")->SetChecked(true);
  Click(strip, "SaveAsButton");
  dialog = panel->GetSaveDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->Layout().GetEditText("PresetText")->SetText("Lead");
  Click(dialog->Layout(), "SaveButton");
  EXPECT_TRUE(fs::exists(folder.root / "Lead.vl2a"));
  EXPECT_EQ(e.document.GetName(), "Trail");  // a section's save leaves the document's name
  e.Event();

  // Only the characters a file name may hold are typed into the name.
  for (char c : std::string("\"*+,/:;<=>?[\\]"))
    EXPECT_EQ(GUI::PresetSave::AllowedCharacters().find(c), std::string::npos) << c;
  // The 14 subtracted is the number of characters in the string above, so barring one more means
  // changing both.
  EXPECT_EQ(GUI::PresetSave::AllowedCharacters().size(), 95u - 14u);
}

TEST(PresetPanel, SaveInPlaceAsksUnlessOverwriteIsSetAndDeleteAsksFirst) {
  PresetDialogs dialogs;
  PresetFolder folder;
  Editor e;
  GUI::Preset* panel = e.main->GetUpperPanel()->GetPreset();
  W::LayoutManager& strip = panel->Layout();
  const std::string path = (folder.root / "Song.vl2p").string();
  // Saving through the list makes Song the current preset, which gives the Save and Delete buttons
  // their target.
  ASSERT_TRUE(panel->GetCurrentList().SaveTo(path));
  const std::string first = Bytes(path);

  e.document.GetInput().GateRelease.SetValue(300.0f, true);
  dialogs.answers = {false};
  Click(strip, "SaveButton");
  EXPECT_EQ(Last(dialogs), ": Are you sure you want to replace \"Song\"?");
  EXPECT_EQ(Bytes(path), first);
  dialogs.boxes.clear();
  // Set while the editor is already running, so the button has to read the registry when clicked,
  // not at start-up.
  PresetFolder::Overwrite(1);
  Click(strip, "SaveButton");
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_NE(Bytes(path), first);

  // Deleting asks even though "Overwrite Preset" is still 1.
  dialogs.answers = {false};
  Click(strip, "DeleteButton");
  EXPECT_EQ(Last(dialogs), ": Are you sure you want to delete \"Song\"?");
  EXPECT_TRUE(fs::exists(path));
  dialogs.answers = {true};
  Click(strip, "DeleteButton");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(panel->GetCurrentList().GetPath(), path);

  Click(strip, "PresetManagerButton");
  EXPECT_EQ(dialogs.explored, (std::vector<std::string>{folder.root.string()}));
  PresetFolder::Overwrite(-1);
}

TEST(PresetPanel, ModeFollowsTheSelectionAndTheMenuLoadsSectionPresets) {
  PresetDialogs dialogs;
  PresetFolder folder;
  Editor e;
  // The section file is saved with 0.5 and the module then moved to 1.5, so finding 0.5 again
  // proves that the menu loaded it.
  Doc::AmpModule& ampB = e.document.GetAmpModule(2);
  ampB.OutputVolume.SetValue(0.5f, true);
  std::ostringstream section;
  ampB.Save(section);
  folder.Write("Crunch.vl2a", section.str());
  ampB.OutputVolume.SetValue(1.5f, true);

  GUI::Preset* panel = e.main->GetUpperPanel()->GetPreset();
  W::LayoutManager& strip = panel->Layout();
  EXPECT_EQ(panel->GetKind(), 1);  // the whole preset until a section is chosen
  strip.GetCheckBox("AmpRadioButton")->SetChecked(true);
  EXPECT_EQ(panel->GetKind(), 4);
  // Kinds and lists are numbered separately: the kind is 4 while the list is 3, and selecting (2,
  // 3) below moves on to list 4, which offers .vl2a files too.
  EXPECT_EQ(&panel->GetCurrentList(), &panel->GetList(3));
  e.main->SelectModule(2, 3);
  EXPECT_EQ(&panel->GetCurrentList(), &panel->GetList(4));
  EXPECT_FALSE(strip.GetWidget("StompRadioButton")->IsEnabled());
  EXPECT_TRUE(strip.GetWidget("AmpRadioButton")->IsEnabled());

  // Crunch.vl2a was written after the editor was built, so the menu must come from a later look at
  // the folder.
  Click(strip, "PresetMenuButton");
  W::Menu* menu = strip.GetMenu("PresetMenu");
  ASSERT_EQ(menu->Items().size(), 1u);
  EXPECT_EQ(menu->Items()[0].text, "Crunch");
  menu->Selection(menu, 0);
  EXPECT_FLOAT_EQ(ampB.OutputVolume.GetValue(), 0.5f);
  EXPECT_EQ(strip.GetStaticText("PresetText")->GetText(), "Crunch");

  // The tuner: the whole preset, the section buttons off.
  e.main->SelectModule(0, 1);
  EXPECT_TRUE(strip.GetCheckBox("GlobalRadioButton")->IsChecked());
  EXPECT_FALSE(strip.GetWidget("AmpRadioButton")->IsEnabled());
  // The strip shows the current list's own preset: Crunch belongs to an amp list, and no whole
  // preset has been loaded.
  EXPECT_EQ(strip.GetStaticText("PresetText")->GetText(), "Click here to load a preset");
  EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace
}  // namespace EditorTest
