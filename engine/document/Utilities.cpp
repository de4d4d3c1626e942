/*
 * Reads and writes the product's registry values and routes message boxes, folder opening and
 * folder picking through one replaceable service. Both readers go through QueryValue, trying the
 * current user's layer and then the machine's, and stop at the first layer that holds the value.
 * The two path readers build on the string reader and report a failure through the dialog service.
 * That service is the object last given to SetDialogs or, without one, a built-in default that
 * uses standard error and desktop programs.
 */
#include "engine/document/Utilities.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Process.h"
#include "platform/Registry.h"

namespace Vosk::Application {

namespace {

namespace registry = quillfen::platform;

std::string KeyPath(const std::string& productKey) { return "Software\\Voskware\\" + productKey; }

bool QueryValue(registry::RegistryRoot root, const std::string& productKey,
                const std::string& valueName, registry::RegistryValue& value) {
  auto key = registry::RegistryKey::Open(root, KeyPath(productKey), false);
  return key && key->QueryValue(valueName, value);
}

bool DwordFrom(const registry::RegistryValue& value, int& out) {
  if (value.kind != registry::RegistryDword || value.data.size() != 4) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data.data());
  // The bytes are joined with the lowest first, so 01 02 00 00 gives 1 + 2 * 256 = 513. The top
  // byte is widened to unsigned before its shift, because a byte of 0x80 or more would otherwise
  // reach the sign bit of an int.
  const std::uint32_t word =
      bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  out = static_cast<int>(word);
  return true;
}

std::string ReadInstalledPath(const char* valueName) {
  std::string path;
  if (!RegistryGetString(ProductKeyName(), valueName, path)) {
    ShowMessageBox("Please ensure this product has been installed properly", "Registry error", 0);
    return {};
  }
  return path;
}

DefaultDialogs& TheDefaultDialogs() {
  // Built on first use, so it is ready even when a dialog is asked for while other static objects
  // are still being set up.
  static DefaultDialogs dialogs;
  return dialogs;
}

Dialogs* currentDialogs = nullptr;

}  // namespace

const std::string& ProductKeyName() {
  static const std::string name = "Valvora2";
  return name;
}

bool RegistryGetString(const std::string& productKey, const std::string& valueName,
                       std::string& out) {
  registry::RegistryValue value;
  bool found = false;
  for (auto root : {registry::RegistryRoot::CurrentUser, registry::RegistryRoot::LocalMachine}) {
    // The search ends at the first layer holding the value, whatever its kind. A double word in
    // the user layer therefore hides a string in the machine layer, and the call returns false.
    if ((found = QueryValue(root, productKey, valueName, value))) break;
  }
  if (!found) return false;
  if (value.kind != registry::RegistryString) return false;
  // The text up to its first NUL byte, which must fit 511 characters and the NUL.
  const std::string text = value.data.substr(0, value.data.find('\0'));
  if (text.size() > 511) return false;
  out = text;
  return true;
}

bool RegistryGetDword(const std::string& productKey, const std::string& valueName, int& out) {
  registry::RegistryValue value;
  for (auto root : {registry::RegistryRoot::CurrentUser, registry::RegistryRoot::LocalMachine}) {
    // The first hit decides here too: a value of the wrong kind or size returns false without
    // trying the machine layer.
    if (QueryValue(root, productKey, valueName, value)) return DwordFrom(value, out);
  }
  return false;
}

void RegistrySetDword(const std::string& productKey, const std::string& valueName, int value) {
  auto key =
      registry::RegistryKey::Open(registry::RegistryRoot::CurrentUser, KeyPath(productKey), true);
  if (!key) return;
  key->SetDword(valueName, static_cast<std::uint32_t>(value));
  key->Flush();
}

std::string ReadResPath() { return ReadInstalledPath("ResPath"); }

std::string ReadPresetPath() { return ReadInstalledPath("PresetPath"); }

bool DefaultDialogs::ShowMessageBox(const std::string& text, const std::string& caption, int type) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return type != 1 && type != 2;
}

void DefaultDialogs::ShellExplore(const std::string& folder) {
  if (folder.empty()) return;
  quillfen::platform::StartProgram({"xdg-open", folder});
}

bool DefaultDialogs::BrowseFolder(const std::string& root, std::string& folder) {
  std::vector<std::string> arguments = {"zenity", "--file-selection", "--directory"};
  const std::string& start = folder.empty() ? root : folder;
  // The closing slash makes zenity open inside the folder instead of selecting it within its
  // parent.
  if (!start.empty()) arguments.push_back("--filename=" + start + "/");
  std::string chosen;
  // Any result but zero counts as no choice, and the caller's folder keeps its text.
  if (quillfen::platform::RunProgram(arguments, chosen) != 0) return false;
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  // Zenity ends its answer with a line break, which has been stripped by now; an answer with
  // nothing else in it counts as a cancel.
  if (chosen.empty()) return false;
  folder = chosen;
  return true;
}

void SetDialogs(Dialogs* dialogs) { currentDialogs = dialogs; }

Dialogs& CurrentDialogs() { return currentDialogs ? *currentDialogs : TheDefaultDialogs(); }

bool ShowMessageBox(const std::string& text, const std::string& caption, int type) {
  return CurrentDialogs().ShowMessageBox(text, caption, type);
}

void ShellExplore(const std::string& folder) { CurrentDialogs().ShellExplore(folder); }

}  // namespace Vosk::Application
