#pragma once
// Preset browsing and saving of the engine's editor: a list of the preset files of one kind
// (whole presets, or one section of one chain) found under the preset folder, the preset strip
// of the upper panel over nine such lists, and the save dialog.
//
// Files: the preset folder is read anew from the registry at every scan. A scan never follows a
// symbolic link to a folder and stops at a fixed depth, so a link loop or a deep tree cannot
// exhaust the stack. A save writes a temporary file beside the target, flushes it to disk and
// renames it over the target: a failed save leaves the old file whole.
//
// Threads: everything runs on the editor thread, inside window events under the document lock.

#include <memory>
#include <string>
#include <vector>

#include "engine/editor/panels/Panels.h"

namespace Vosk::VL2SPM::GUI {

class PresetSave;

class PresetList {
 public:
  struct Item {
    std::string name;  // the last part of the path, extension included
    std::string path;
    bool folder = false;
    std::vector<std::shared_ptr<Item>> children;
  };
  static constexpr int kMaxDepth = 16;

  // Without `scan` the entries stay empty until the first step, menu or rescan.
  PresetList(Main* editor, Application::DocView::Serializable& unit, bool scan = true);
  PresetList(const PresetList&) = delete;
  PresetList& operator=(const PresetList&) = delete;

  int GetKind() const;
  const std::string& GetPath() const { return path_; }
  const std::string& GetName() const { return name_; }
  int GetIndex() const { return index_; }
  Main* GetEditor() const { return editor_; }
  const std::vector<std::string>& GetEntries() const { return entries_; }
  void Clear();
  void SetText(const std::string& text);
  void UpdateIndex();

  bool SaveFile(const std::string& path);
  bool LoadFile(const std::string& path);
  bool SaveTo(const std::string& path);
  bool LoadFrom(const std::string& path);
  // A copy: saving the whole document renames it, which clears this list's path on the way.
  bool Save() { return SaveTo(std::string(path_)); }
  bool LoadIndex(int index);
  bool Next();
  bool Previous();
  // Asks first; only a Yes removes the file. Path, name, index and entries stay.
  void DeleteCurrent();
  // Rescans and fills the menu; each submenu's choices go to `onItem`.
  void BuildMenu(W::Menu* menu, const std::function<void(W::Menu*, int)>& onItem);
  // Rescans without a menu.
  void Rescan();

  // The tree of preset files of the kinds (bits) under the folder.
  static std::shared_ptr<Item> Scan(const std::string& folder, int kinds);
  static const char* Extension(int kind);

 private:
  bool Step(int direction);
  bool Collect(const Item& parent, W::Menu* menu, const std::function<void(W::Menu*, int)>* onItem);

  Main* editor_;
  Application::DocView::Serializable& unit_;
  std::string path_, name_;
  int index_ = -1;
  std::vector<std::string> entries_;
};

// The upper panel's preset strip.
class Preset : public Panel {
 public:
  Preset(Main* main, Widget* parent);
  ~Preset() override;

  PresetList& GetCurrentList() const { return *current_; }
  PresetList& GetList(int index) const { return *lists_[static_cast<std::size_t>(index)]; }
  PresetSave* GetSaveDialog() const { return saveDialog_; }
  int GetKind() const;

  void RefreshText();
  void OnDocumentNameChanged();
  void OnSelectionChanged(int chain, int module);
  void OnModeChanged(W::RadioButton* button);
  void OnUp();
  void OnDown();
  void OnMenuButton();
  void OnMenuItem(W::Menu* menu, int item);
  void SaveCurrent();
  void SaveAs();
  void OnSaveDialogDone(PresetSave* dialog, bool accepted);

 private:
  PresetList* ListOf(int module, int chain) const;
  void ClearSectionLists();
  void CloseSaveDialog();

  std::vector<std::unique_ptr<PresetList>> lists_;  // whole, then stomp, amp, cab, rack A/B
  PresetList* current_;
  W::RadioGroup* mode_;
  W::RadioButton* global_;
  W::RadioButton* kinds_[4];  // stomp, amp, cabinet, rack
  W::Menu* menu_;
  W::StaticText* text_;
  PresetSave* saveDialog_ = nullptr;
};

class PresetSave : public Panel {
 public:
  // Printable ASCII less the characters file names on any system refuse.
  static const std::string& AllowedCharacters();

  PresetSave(Main* main, Widget* root, int kind, const std::string& path);
  ~PresetSave() override;

  void OnSave();
  void OnFolder();
  std::string MakeFileName(const std::string& name) const;
  const std::string& GetFullPath() const { return fullPath_; }
  const std::string& GetFolder() const { return folder_; }
  Widget* GetRootWidget() const { return panelRoot_; }

  Application::DocView::Signal<void(PresetSave*, bool)> done;

 private:
  void WriteOverwrite();

  int kind_;
  std::string folder_, name_, fullPath_;
  Widget* panelRoot_;
  W::StaticText* folderText_;
  W::EditText* nameText_;
  W::CheckBox* overwrite_;
};

}  // namespace Vosk::VL2SPM::GUI
