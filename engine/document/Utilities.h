#pragma once
// Small services that the engine's document, automation, editor and entry share: the registry
// values kept under the maker's and product's key, and the dialogs (message box, opening a folder
// in the file browser, the folder picker).
//
// Registry layers: every value is read from the per-user layer first, then from the machine
// layer. "ResPath" and "PresetPath" are written at installation: by a user's own installation in
// the per-user layer (nobody needs root to use the bundled engine), by a machine-wide one in the
// machine layer; a user's own installation wins for that user. The double words the engine writes
// itself ("Overwrite Preset", the oversampling and "DSMActive" preferences) go to the per-user
// layer, which a user can always write.
//
// Threads: registry calls and dialogs run on the editor thread or on the host's thread while it
// builds the engine; they take no document lock. The dialog service is set before any editor or
// engine exists and left alone while they run.

#include <string>

namespace Vosk::Application {

// The product key below the maker's key.
const std::string& ProductKeyName();

// A string value of at most 511 characters, user layer first; false (and `out` unchanged) when
// the key or value is missing from both layers, or the value found first is not a string or is
// longer.
bool RegistryGetString(const std::string& productKey, const std::string& valueName,
                       std::string& out);
// A double word, user layer first; false (and `out` unchanged) when missing or of another kind.
bool RegistryGetDword(const std::string& productKey, const std::string& valueName, int& out);
// Writes a double word to the user layer; failures are not reported.
void RegistrySetDword(const std::string& productKey, const std::string& valueName, int value);

// "ResPath" and "PresetPath", read anew at every call; when missing, a "Registry error" box says
// so and the result is empty.
std::string ReadResPath();
std::string ReadPresetPath();

// One injectable service behind the message box, the folder browser and the folder picker.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Type 0 an OK box, 1 OK and Cancel, 2 Yes and No, any other type as 0; true for OK or Yes.
  virtual bool ShowMessageBox(const std::string& text, const std::string& caption, int type) = 0;
  // Opens the folder in the file browser; an empty text does nothing; failures are ignored.
  virtual void ShellExplore(const std::string& folder) = 0;
  // The folder picker: true when a folder was chosen; `folder` preselects and receives it.
  virtual bool BrowseFolder(const std::string& root, std::string& folder) = 0;
};

// The service without a window, which never blocks a host: a message box logs "caption: text"
// to the standard error and answers true for an OK box and false for a question; the folder
// browser is `xdg-open` and the picker `zenity`, each started from the search path with an
// argument vector (no shell); without zenity the picker answers cancel.
class DefaultDialogs : public Dialogs {
 public:
  bool ShowMessageBox(const std::string& text, const std::string& caption, int type) override;
  void ShellExplore(const std::string& folder) override;
  bool BrowseFolder(const std::string& root, std::string& folder) override;
};

// The service in use; null restores the default. The caller keeps ownership.
void SetDialogs(Dialogs* dialogs);
Dialogs& CurrentDialogs();

bool ShowMessageBox(const std::string& text, const std::string& caption, int type);
void ShellExplore(const std::string& folder);

namespace Utils {

class FolderSelect {
 public:
  virtual ~FolderSelect() = default;
  virtual bool Browse(const std::string& root, std::string& folder) {
    return CurrentDialogs().BrowseFolder(root, folder);
  }
};

}  // namespace Utils

}  // namespace Vosk::Application
