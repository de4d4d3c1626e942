/*
 * Finds, loads, saves and deletes preset files, and runs the preset strip and its "save as"
 * dialog. A PresetList serves one document unit, either the whole document or one section of one
 * chain; it turns the preset folder into a flat list of paths that both the menu and the up and
 * down buttons index. Preset keeps nine such lists and points current_ at the one matching the
 * mode and the selected module, so its buttons act through that pointer. Files are written by way
 * of a temporary one, and a list takes on a new path only after the file work succeeded. The
 * dialog touches no preset file itself: it reports through its done signal, and Preset saves and
 * then releases it.
 */
#include "engine/editor/panels/Presets.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/document/Utilities.h"
#include "engine/editor/panels/Main.h"
#include "platform/PlatformFiles.h"

namespace Vosk::VL2SPM::GUI {

namespace fs = std::filesystem;
namespace files = quillfen::platform;

namespace {

// Each kind is a single bit, so that Scan can take several in one mask. The extensions below stand
// in the same order, and the two arrays must change together.
constexpr int kPresetKinds[] = {1, 2, 4, 8, 16};
constexpr const char* kPresetExtensions[] = {".vl2p", ".vl2s", ".vl2a", ".vl2c", ".vl2r"};

std::string PresetStem(const std::string& path) { return fs::path(path).stem().string(); }

// The error_code overload reports trouble as false instead of throwing. Folders are not regular
// files, so they count as missing, which Step relies on to pass over them.
bool PresetFileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

std::string PresetQuestion(const std::string& name) {
  return "Are you sure you want to replace \"" + name + "\"?";
}

// Adds the folders and matching files below `folder` to `parent`, in the order the directory
// iterator yields them. An error while opening or advancing ends this folder's loop but keeps what
// was found. Extensions are compared exactly, so "Lead.VL2P" does not match ".vl2p".
void PresetWalk(PresetList::Item& parent, const fs::path& folder,
                const std::vector<std::string>& extensions, int depth) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code kindError;
    // A link to a folder is never entered: a loop of links would otherwise recurse forever.
    if (entry.is_symlink(kindError) && entry.is_directory(kindError)) continue;
    auto item = std::make_shared<PresetList::Item>();
    item->name = entry.path().filename().string();
    item->path = entry.path().string();
    if (entry.is_directory(kindError)) {
      item->folder = true;
      parent.children.push_back(item);
      // A folder at the depth limit is still listed, but its contents are not read.
      if (depth + 1 < PresetList::kMaxDepth) PresetWalk(*item, entry.path(), extensions, depth + 1);
      continue;
    }
    const std::string extension = entry.path().extension().string();
    for (const std::string& wanted : extensions)
      if (extension == wanted) {
        parent.children.push_back(item);
        break;
      }
  }
}

// Writes the whole text to a temporary file beside `path`, flushes it to disk and renames it
// over `path`. Any failure removes the temporary file and leaves `path` as it was.
bool PresetWriteAtomically(const std::string& path, const std::string& text) {
  const fs::path target(path);
  // The temporary file must lie in the target's own folder, because a rename replaces a file in
  // one step only within one file system. A bare file name has no parent, hence ".".
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp;
  int fd = -1, error = 0;
  // Creation is exclusive, so a name already taken fails and another suffix is tried, up to eight
  // times.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    unsigned char random[6] = {};
    files::RandomBytes(random, sizeof random);
    std::string suffix;
    // Uses the low four bits of each byte, so six bytes give six hex digits: 0x3f gives 'f'. The
    // finished name, such as ".Lead.vl2p.3fa09c.tmp", ends in ".tmp", so a left-over file does not
    // show up as a preset.
    for (unsigned char b : random) suffix += "0123456789abcdef"[b & 15];
    temp = (folder / ("." + target.filename().string() + "." + suffix + ".tmp")).string();
    fd = files::CreateExclusiveFile(temp, error);
  }
  if (fd < 0) return false;
  // A short write counts as a failure. The data is synced before the rename, so that `path` is not
  // switched to a file whose contents have yet to reach the disk.
  bool ok = files::WriteFile(fd, text.data(), static_cast<int64_t>(text.size()), error) ==
                static_cast<int64_t>(text.size()) &&
            files::SyncFile(fd, error);
  // CloseFile stands on the left of && so that the descriptor is closed even when writing failed,
  // and an error on closing also fails the save.
  ok = files::CloseFile(fd, error) && ok;
  std::error_code ec;
  if (ok) {
    // The new file gets the old one's permissions, or those of an ordinary document.
    const fs::perms perms = fs::exists(target, ec)
                                ? fs::status(target, ec).permissions()
                                : fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read;
    fs::permissions(temp, perms, ec);
    ok = files::RenameFile(temp, path, error);
  }
  if (!ok) fs::remove(temp, ec);
  return ok;
}

}  // namespace

// Without `scan` the list starts empty, and it stays so until Rescan or BuildMenu fills it. The
// unit is held by reference and must outlive the list.
PresetList::PresetList(Main* editor, Application::DocView::Serializable& unit, bool scan)
    : editor_(editor), unit_(unit) {
  if (scan) Rescan();
}

// The kind follows from the unit's run-time type. Any other unit gives 0, a mask that matches no
// extension, so a scan for it finds folders but no files.
int PresetList::GetKind() const {
  if (dynamic_cast<Document::Main*>(&unit_) != nullptr) return 1;
  if (dynamic_cast<Document::StompModule*>(&unit_) != nullptr) return 2;
  if (dynamic_cast<Document::AmpModule*>(&unit_) != nullptr) return 4;
  if (dynamic_cast<Document::CabModule*>(&unit_) != nullptr) return 8;
  if (dynamic_cast<Document::RackModule*>(&unit_) != nullptr) return 16;
  return 0;
}

// Expects a single kind. A combined mask such as 6 equals no table entry and yields an empty
// string.
const char* PresetList::Extension(int kind) {
  for (int i = 0; i < 5; ++i)
    if (kPresetKinds[i] == kind) return kPresetExtensions[i];
  return "";
}

// Forgets the current preset but keeps entries_, so a following Next starts at entry 0 and
// Previous does nothing.
void PresetList::Clear() {
  path_.clear();
  name_.clear();
  index_ = -1;
}

// Shows a text that belongs to no file. The path stays empty, which makes Preset::SaveCurrent ask
// for a name.
void PresetList::SetText(const std::string& text) {
  Clear();
  name_ = text;
}

// Paths are compared as plain text. A path that is not among the entries, as after Clear, leaves
// the index at -1.
void PresetList::UpdateIndex() {
  index_ = -1;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i] == path_) {
      index_ = static_cast<int>(i);
      return;
    }
}

// Returns a root item in every case; it has no children when the folder is unset or cannot be
// opened. A missing folder is created first. `kinds` is a mask: 6 is 2 | 4 and collects ".vl2s"
// and ".vl2a" files.
std::shared_ptr<PresetList::Item> PresetList::Scan(const std::string& folder, int kinds) {
  auto root = std::make_shared<Item>();
  root->name = "Presets";
  root->path = folder;
  root->folder = true;
  if (folder.empty()) return root;
  std::error_code ec;
  if (!fs::exists(folder, ec)) fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) return root;
  std::vector<std::string> extensions;
  for (int i = 0; i < 5; ++i)
    if ((kinds & kPresetKinds[i]) != 0) extensions.push_back(kPresetExtensions[i]);
  PresetWalk(*root, folder, extensions, 0);
  return root;
}

// Flattens the tree into entries_ and, if `menu` is given, mirrors it there with the entry's index
// as the item's value. Rescan and BuildMenu share this walk, so both number the entries alike. The
// result tells whether path_ lies in this branch, which marks the folders leading to it. `onItem`
// must not be null when `menu` is given.
bool PresetList::Collect(const Item& parent, W::Menu* menu,
                         const std::function<void(W::Menu*, int)>* onItem) {
  bool marked = false;
  for (const auto& child : parent.children) {
    if (!child->folder) continue;
    // Folders take a number as well, and take it before the recursion adds their contents. A
    // folder with one file, beside a file in the root, gives folder 0, its file 1 and the root's
    // file 2.
    const int id = static_cast<int>(entries_.size());
    entries_.push_back(child->path);
    W::Menu* submenu = nullptr;
    if (menu != nullptr) {
      submenu = menu->CreateSubMenu();
      submenu->Selection.connect(*onItem);
    }
    const bool inside = Collect(*child, submenu, onItem);
    if (menu != nullptr) menu->AddItem(child->name, id, submenu, inside);
    marked = marked || inside;
  }
  for (const auto& child : parent.children) {
    if (child->folder) continue;
    const int id = static_cast<int>(entries_.size());
    entries_.push_back(child->path);
    const bool current = child->path == path_;
    if (menu != nullptr) menu->AddItem(PresetStem(child->name), id, nullptr, current);
    marked = marked || current;
  }
  return marked;
}

void PresetList::Rescan() {
  const auto root = Scan(Application::ReadPresetPath(), GetKind());
  entries_.clear();
  Collect(*root, nullptr, nullptr);
  // The positions may have shifted since the last scan, so the index is found again from the path.
  UpdateIndex();
}

void PresetList::BuildMenu(W::Menu* menu, const std::function<void(W::Menu*, int)>& onItem) {
  const auto root = Scan(Application::ReadPresetPath(), GetKind());
  entries_.clear();
  menu->Clear();
  // Only submenus get `onItem` connected during this walk. The top menu is connected once, in
  // Preset's constructor; connecting it here too would add a handler at every opening.
  Collect(*root, menu, &onItem);
  UpdateIndex();
}

bool PresetList::SaveFile(const std::string& path) {
  // The unit is written to memory first, so the disk sees nothing until the text is complete.
  std::ostringstream text;
  unit_.Save(text);
  if (!PresetWriteAtomically(path, text.str())) return false;
  if (auto* document = dynamic_cast<Document::Main*>(&unit_)) document->SetName(path);
  return true;
}

bool PresetList::LoadFile(const std::string& path) {
  std::error_code ec;
  // On some platforms a stream opens on a folder without an error, so folders are turned away
  // before that. Choosing a folder's entry through LoadIndex ends here.
  if (fs::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  if (!unit_.Load(in)) {
    // A file that opens but holds no preset says so; the document keeps its name.
    Application::ShowMessageBox("Can't load preset", "File error", 0);
    return false;
  }
  if (auto* document = dynamic_cast<Document::Main*>(&unit_)) document->SetName(path);
  return true;
}

bool PresetList::SaveTo(const std::string& path) {
  if (!SaveFile(path)) return false;
  // Set after SaveFile because naming the document can reach Preset::OnDocumentNameChanged, which
  // clears the path and index of the document's list. LoadFrom keeps the same order.
  path_ = path;
  name_ = PresetStem(path);
  UpdateIndex();
  return true;
}

bool PresetList::LoadFrom(const std::string& path) {
  if (!LoadFile(path)) return false;
  path_ = path;
  name_ = PresetStem(path);
  UpdateIndex();
  return true;
}

bool PresetList::LoadIndex(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return false;
  // Passes a copy, so the path does not depend on entries_ staying unchanged during the load.
  return LoadFrom(std::string(entries_[static_cast<std::size_t>(index)]));
}

// Moves to the nearest entry that is an existing file, passing over folders and files deleted
// since the scan, and stops at the ends without wrapping. With index 2 and a folder at 3, Next
// loads entry 4. From index -1, Next starts at 0. A file that exists but fails to load ends the
// step.
bool PresetList::Step(int direction) {
  if (direction < 0 && index_ < 0) return false;
  for (int i = index_ + direction; i >= 0 && static_cast<std::size_t>(i) < entries_.size();
       i += direction) {
    const std::string entry = entries_[static_cast<std::size_t>(i)];
    if (!PresetFileExists(entry)) continue;
    if (!LoadFile(entry)) return false;
    path_ = entry;
    name_ = PresetStem(entry);
    // Takes the loop's own position instead of searching, since the load may have reset index_ in
    // the meantime.
    index_ = i;
    return true;
  }
  return false;
}

bool PresetList::Next() { return Step(1); }

bool PresetList::Previous() { return Step(-1); }

// Does nothing without a file or when the question is declined. Path, index and entries stay as
// they are, so the next step goes on from the deleted file's position.
void PresetList::DeleteCurrent() {
  if (!PresetFileExists(path_)) return;
  if (!Application::ShowMessageBox("Are you sure you want to delete \"" + PresetStem(path_) + "\"?",
                                   "", 2))
    return;
  std::error_code ec;
  fs::remove(path_, ec);
}

namespace {

const char* const kPresetKindButtons[4] = {"StompRadioButton", "AmpRadioButton", "CabRadioButton",
                                           "RackRadioButton"};

}  // namespace

Preset::Preset(Main* main, Widget* parent) : Panel(main, parent, "Preset.xml") {
  Document::Main& doc = GetDocumentMain();
  // One look at the registry for all nine lists: a missing preset folder is reported once,
  // not once per list.
  const bool scan = !Application::ReadPresetPath().empty();
  // ListOf depends on this order: 0 is the document, then come stomp 1 and 2, amp 3 and 4, cab 5
  // and 6, rack 7 and 8, with chain 1 first in each pair.
  lists_.push_back(std::make_unique<PresetList>(main, doc, scan));
  for (int chain : {1, 2})
    lists_.push_back(std::make_unique<PresetList>(main, doc.GetStompModule(chain), scan));
  for (int chain : {1, 2})
    lists_.push_back(std::make_unique<PresetList>(main, doc.GetAmpModule(chain), scan));
  for (int chain : {1, 2})
    lists_.push_back(std::make_unique<PresetList>(main, doc.GetCabModule(chain), scan));
  for (int chain : {1, 2})
    lists_.push_back(std::make_unique<PresetList>(main, doc.GetRackModule(chain), scan));
  current_ = lists_[0].get();
  Track(doc.NameChanged(), [this] { OnDocumentNameChanged(); });
  Track(main->selectionChanged,
        [this](int chain, int module) { OnSelectionChanged(chain, module); });
  mode_ = Layout().GetRadioGroup("PresetModeGroup");
  if (mode_ == nullptr) throw std::runtime_error("Widget not found");
  Track(mode_->SelectionChanged, [this](W::RadioGroup*, W::RadioButton* b) { OnModeChanged(b); });
  auto radio = [this](const char* name) {
    auto* button = dynamic_cast<W::RadioButton*>(Layout().GetWidget(name));
    if (button == nullptr) throw std::runtime_error("Wrong widget class");
    return button;
  };
  global_ = radio("GlobalRadioButton");
  for (int i = 0; i < 4; ++i) kinds_[i] = radio(kPresetKindButtons[i]);
  menu_ = Layout().GetMenu("PresetMenu");
  text_ = Layout().GetStaticText("PresetText");
  Track(menu_->Selection, [this](W::Menu* m, int item) { OnMenuItem(m, item); });
  // Needs the radio buttons and text_, so it comes after their look-up. It brings the strip in
  // line with a selection made before the panel existed.
  OnSelectionChanged(main->GetSelectedChain(), main->GetSelectedModule());
  auto click = [this](const char* name, void (Preset::*handler)()) {
    Track(Layout().GetButton(name)->Clicked,
          [this, handler](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) {
            (this->*handler)();
          });
  };
  click("SaveButton", &Preset::SaveCurrent);
  click("SaveAsButton", &Preset::SaveAs);
  // current_ is read at the time of the click, so the button acts on the list the mode then points
  // to.
  Track(Layout().GetButton("DeleteButton")->Clicked,
        [this](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) {
          current_->DeleteCurrent();
        });
  click("PresetMenuButton", &Preset::OnMenuButton);
  click("UpButton", &Preset::OnUp);
  click("DownButton", &Preset::OnDown);
  Track(Layout().GetButton("PresetManagerButton")->Clicked,
        [](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) {
          Application::ShellExplore(Application::ReadPresetPath());
        });
  lists_[0]->SetText("Click here to load a preset");
}

Preset::~Preset() {
  // The panel goes with the editor or the upper panel, never inside the dialog's own handlers.
  delete saveDialog_;
}

void Preset::CloseSaveDialog() {
  if (saveDialog_ == nullptr) return;
  // Never deleted here while one of its own handlers may still run: the editor deletes it
  // after the current event.
  saveDialog_->Release();
  saveDialog_ = nullptr;
}

// Adds the chain's offset to the first index of each pair: the cabinet of the second chain is 5 +
// 1 = 6. A module without presets of its own, such as the tuner, gets the document's list.
PresetList* Preset::ListOf(int module, int chain) const {
  const int offset = chain == Document::ChainA ? 0 : 1;
  switch (module) {
    case Document::ModuleStomp:
      return lists_[1 + offset].get();
    case Document::ModuleAmp:
      return lists_[3 + offset].get();
    case Document::ModuleCabinet:
      return lists_[5 + offset].get();
    case Document::ModuleRack:
      return lists_[7 + offset].get();
    default:
      return lists_[0].get();
  }
}

void Preset::RefreshText() { text_->SetText(current_->GetName()); }

void Preset::OnDocumentNameChanged() {
  lists_[0]->SetText(GetDocumentMain().GetName());
  RefreshText();
}

// Enables only the radio button of the selected section, since the others would act on modules not
// in view. If the global mode is on it stays on; otherwise the mode moves along to the new
// section. Outside stomp to rack, the global mode is the one left and is forced.
void Preset::OnSelectionChanged(int chain, int module) {
  if (module >= Document::ModuleStomp && module <= Document::ModuleRack) {
    W::RadioButton* own = kinds_[module - Document::ModuleStomp];
    for (W::RadioButton* b : kinds_)
      if (b == own)
        b->Enable();
      else
        b->Disable();
    if (mode_->GetSelected() != global_) {
      own->SetChecked(true);
      current_ = ListOf(module, chain);
    }
  } else {
    global_->SetChecked(true);
    for (W::RadioButton* b : kinds_) b->Disable();
    current_ = lists_[0].get();
  }
  RefreshText();
}

// kinds_ follows the module order from stomp on, so index i maps to module i + ModuleStomp. The
// chain comes from the editor's current selection.
void Preset::OnModeChanged(W::RadioButton* button) {
  if (button == global_)
    current_ = lists_[0].get();
  else
    for (int i = 0; i < 4; ++i)
      if (button == kinds_[i])
        current_ = ListOf(i + Document::ModuleStomp, main_->GetSelectedChain());
  RefreshText();
}

// Once a whole-document preset is loaded, the names kept for the sections no longer tell what they
// hold. Index 0, the document's own list, is left alone.
void Preset::ClearSectionLists() {
  for (std::size_t i = 1; i < lists_.size(); ++i) lists_[i]->Clear();
}

void Preset::OnUp() {
  if (!current_->Previous()) return;
  RefreshText();
  if (current_ == lists_[0].get()) ClearSectionLists();
}

void Preset::OnDown() {
  if (!current_->Next()) return;
  RefreshText();
  if (current_ == lists_[0].get()) ClearSectionLists();
}

void Preset::OnMenuButton() {
  // Rebuilt at each opening, so files added or removed since the last one are reflected and the
  // item values match the new entries_.
  current_->BuildMenu(menu_, [this](W::Menu* m, int item) { OnMenuItem(m, item); });
  menu_->Show();
}

// `item` is a position within the menu that raised the signal, possibly a submenu, while the
// stored value is the index into entries_. The first item of a submenu has position 0 but may
// carry the value 7.
void Preset::OnMenuItem(W::Menu* menu, int item) {
  const auto& items = menu->Items();
  if (item < 0 || static_cast<std::size_t>(item) >= items.size()) return;
  current_->LoadIndex(items[static_cast<std::size_t>(item)].value);
  RefreshText();
  if (current_ == lists_[0].get()) ClearSectionLists();
}

// Follows the mode and the selected module. With neither the global mode nor a section in play the
// result is 0, and SaveAs opens no dialog.
int Preset::GetKind() const {
  if (mode_->GetSelected() == global_) return 1;
  switch (main_->GetSelectedModule()) {
    case Document::ModuleStomp:
      return 2;
    case Document::ModuleAmp:
      return 4;
    case Document::ModuleCabinet:
      return 8;
    case Document::ModuleRack:
      return 16;
    default:
      return 0;
  }
}

void Preset::SaveCurrent() {
  if (current_->GetPath().empty()) {
    SaveAs();
    return;
  }
  int overwrite = 0;
  // A missing registry value counts as "ask", like a stored 0.
  const bool noQuestion =
      Application::RegistryGetDword(Application::ProductKeyName(), "Overwrite Preset", overwrite) &&
      overwrite != 0;
  if (!noQuestion && PresetFileExists(current_->GetPath()) &&
      !Application::ShowMessageBox(PresetQuestion(PresetStem(current_->GetPath())), "", 2))
    return;
  if (!current_->Save()) Application::ShowMessageBox("Can't save preset", "File error", 0);
}

void Preset::SaveAs() {
  // One dialog at a time: a second request brings the open one forward.
  if (saveDialog_ != nullptr) {
    saveDialog_->GetRootWidget()->Raise();
    return;
  }
  const int kind = GetKind();
  if (kind == 0) return;
  try {
    // The dialog starts from the current preset's path; an empty path makes it start in the preset
    // folder with no name.
    saveDialog_ = new PresetSave(main_, main_->GetRoot(), kind, current_->GetPath());
  } catch (const std::runtime_error&) {
    saveDialog_ = nullptr;
    return;
  }
  Track(saveDialog_->done, [this](PresetSave* d, bool accepted) { OnSaveDialogDone(d, accepted); });
}

// A signal from a dialog that is no longer the current one is ignored. When saving fails the
// dialog stays open, so the user can choose another name or folder. The path is read from the
// dialog before it is released.
void Preset::OnSaveDialogDone(PresetSave* dialog, bool accepted) {
  if (dialog != saveDialog_) return;
  if (accepted) {
    if (!current_->SaveTo(dialog->GetFullPath())) {
      Application::ShowMessageBox("Can't save preset", "File error", 0);
      return;
    }
    RefreshText();
  }
  CloseSaveDialog();
}

// Printable ASCII, 32 to 126, less the refused characters. Both slashes are refused, so typed text
// cannot name a different folder. The string is built on the first call and kept.
const std::string& PresetSave::AllowedCharacters() {
  static const std::string allowed = [] {
    const std::string refused = "\"*+,/:;<=>?[\\]";
    std::string chars;
    for (char c = 32; c < 127; ++c)
      if (refused.find(c) == std::string::npos) chars += c;
    return chars;
  }();
  return allowed;
}

PresetSave::PresetSave(Main* main, Widget* root, int kind, const std::string& path)
    : Panel(main, root, "PresetSave.xml"),
      kind_(kind),
      panelRoot_(Layout().GetWidget("PanelRoot")),
      folderText_(Layout().GetStaticText("FolderText")),
      nameText_(Layout().GetEditText("PresetText")),
      overwrite_(Layout().GetCheckBox("OverwriteCheckBox")) {
  if (!path.empty()) {
    name_ = PresetStem(path);
    folder_ = fs::path(path).parent_path().string();
  } else {
    folder_ = Application::ReadPresetPath();
  }
  // Shows just the last part of the path; folder_ keeps all of it for MakeFileName.
  folderText_->SetText(fs::path(folder_).filename().string());
  nameText_->SetText(name_);
  nameText_->SetMaxLength(81);
  nameText_->SetAllowedChars(AllowedCharacters());
  auto click = [this](const char* name, std::function<void()> handler) {
    Track(Layout().GetButton(name)->Clicked,
          [handler](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) { handler(); });
  };
  click("SaveButton", [this] { OnSave(); });
  click("CloseButton", [this] { done(this, false); });
  click("CancelButton", [this] { done(this, false); });
  click("FolderButton", [this] { OnFolder(); });
  int overwrite = 0;
  // If the setting does not exist yet it is created as 0, meaning that replacing a file asks
  // first.
  if (!Application::RegistryGetDword(Application::ProductKeyName(), "Overwrite Preset",
                                     overwrite)) {
    Application::RegistrySetDword(Application::ProductKeyName(), "Overwrite Preset", 0);
    overwrite = 0;
  }
  overwrite_->SetChecked(overwrite != 0);
}

// Stores the check box on every way out, so the choice survives a cancelled dialog too. The body
// runs before the base classes are destroyed, while the layout's widget can still be read.
PresetSave::~PresetSave() { WriteOverwrite(); }

void PresetSave::WriteOverwrite() {
  Application::RegistrySetDword(Application::ProductKeyName(), "Overwrite Preset",
                                overwrite_->IsChecked() ? 1 : 0);
}

void PresetSave::OnFolder() {
  std::string folder = Application::ReadPresetPath();
  Application::Utils::FolderSelect picker;
  // Cancelling the picker leaves the folder as it was.
  if (!picker.Browse(folder, folder)) return;
  folder_ = folder;
  folderText_->SetText(fs::path(folder_).filename().string());
}

// Cuts the name at its last dot before adding the kind's extension, so a typed extension is not
// doubled: "Lead.vl2a" with kind 4 stays "Lead.vl2a", and "Lead" becomes the same.
std::string PresetSave::MakeFileName(const std::string& name) const {
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  return (fs::path(folder_) / (stem + PresetList::Extension(kind_))).string();
}

// Trailing spaces are dropped first, so a name made of spaces counts as empty. An empty name or a
// declined question returns without raising done, which keeps the dialog open.
void PresetSave::OnSave() {
  std::string name = nameText_->GetText();
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) {
    Application::ShowMessageBox("Please, type a preset name", "", 0);
    return;
  }
  WriteOverwrite();
  fullPath_ = MakeFileName(name);
  if (!overwrite_->IsChecked() && PresetFileExists(fullPath_) &&
      !Application::ShowMessageBox(PresetQuestion(name), "", 2))
    return;
  // Raised last, because fullPath_ must be set for the handler, which saves the preset and then
  // releases this dialog.
  done(this, true);
}

}  // namespace Vosk::VL2SPM::GUI
