/*
 * Checks the registry helpers, the preferences built on them and the dialog service against real
 * files, environment variables and child programs. Values are planted in the user or machine layer
 * and then read through the getters, which return false and leave the output alone when they find
 * nothing fitting. Dialog calls go either to a scripted object installed with SetDialogs or to the
 * default implementation, which starts programs found on PATH. SetDialogs and the environment are
 * process-wide state, so the tests put them back before they end.
 */
#include "engine/document/Utilities.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/Preferences.h"
#include "engine/document/tests/DocumentTestKit.h"
#include "platform/Registry.h"

namespace {

namespace registry = quillfen::platform;
using namespace Vosk::Application;

// A failed ASSERT here returns from this helper only; the calling test goes on and fails at its
// own checks. Opening with true also creates the key when it does not exist yet.
void Put(registry::RegistryRoot root, const std::string& product, const std::string& name,
         uint32_t kind, const std::string& data) {
  auto key = registry::RegistryKey::Open(root, "Software\\Voskware\\" + product, true);
  ASSERT_NE(key, nullptr);
  ASSERT_TRUE(key->SetValue(name, kind, data.data(), data.size()));
  ASSERT_TRUE(key->Flush());
}

TEST(Registry, GettersAcceptOnlyTheirKindAndLengthAndLeaveTheOutputOtherwise) {
  const auto machine = registry::RegistryRoot::LocalMachine;
  Put(machine, "GetterTest", "Text", registry::RegistryString, "C:/res");
  Put(machine, "GetterTest", "Long", registry::RegistryString, std::string(512, 'x'));
  Put(machine, "GetterTest", "Longest", registry::RegistryString, std::string(511, 'y'));
  // The explicit length keeps the zero bytes, which would otherwise end the string. The bytes are
  // little-endian: 2a 01 00 00 reads as 0x12a.
  Put(machine, "GetterTest", "Word", registry::RegistryDword, std::string("\x2a\x01\0\0", 4));

  // Starting values that no stored entry has, so a getter that writes its output despite failing
  // is noticed.
  std::string text = "kept";
  int word = -7;
  EXPECT_FALSE(RegistryGetDword("GetterTest", "Text", word));
  EXPECT_FALSE(RegistryGetDword("GetterTest", "Missing", word));
  EXPECT_FALSE(RegistryGetDword("NoSuchProduct", "Word", word));
  EXPECT_EQ(word, -7);
  EXPECT_FALSE(RegistryGetString("GetterTest", "Word", text));
  // The limit is 511 characters: a text of 512 is refused as a whole, not cut short, and one of
  // 511 is read in full.
  EXPECT_FALSE(RegistryGetString("GetterTest", "Long", text));
  EXPECT_FALSE(RegistryGetString("GetterTest", "Missing", text));
  EXPECT_FALSE(RegistryGetString("NoSuchProduct", "Text", text));
  EXPECT_EQ(text, "kept");
  EXPECT_TRUE(RegistryGetString("GetterTest", "Longest", text));
  EXPECT_EQ(text.size(), 511u);
  EXPECT_TRUE(RegistryGetString("GetterTest", "Text", text));
  EXPECT_EQ(text, "C:/res");
  EXPECT_TRUE(RegistryGetDword("GetterTest", "Word", word));
  EXPECT_EQ(word, 0x12a);
}

TEST(Registry, WordsGoToTheUserLayerAndAUsersOwnInstallationWinsForPaths) {
  RegistrySetDword("LayerTest", "Overwrite Preset", 1);
  int value = 0;
  EXPECT_TRUE(RegistryGetDword("LayerTest", "Overwrite Preset", value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(std::filesystem::exists(DocumentTest::UserConfigDir() + "/Voskware/LayerTest.reg"));
  // The user layer wins over the machine layer for words.
  Put(registry::RegistryRoot::LocalMachine, "LayerTest", "Overwrite Preset",
      registry::RegistryDword, std::string("\0\0\0\0", 4));
  // The machine layer now holds 0 while the user layer still holds 1, so reading 1 proves which
  // layer was used.
  EXPECT_TRUE(RegistryGetDword("LayerTest", "Overwrite Preset", value));
  EXPECT_EQ(value, 1);

  // Installation paths: a machine-wide one alone is read; a user's own, installed without root,
  // wins for that user; a value the user layer lacks still comes from the machine layer.
  Put(registry::RegistryRoot::LocalMachine, "PathLayerTest", "ResPath", registry::RegistryString,
      "/machine/res");
  Put(registry::RegistryRoot::LocalMachine, "PathLayerTest", "PresetPath", registry::RegistryString,
      "/machine/presets");
  std::string path = "kept";
  EXPECT_TRUE(RegistryGetString("PathLayerTest", "ResPath", path));
  EXPECT_EQ(path, "/machine/res");
  Put(registry::RegistryRoot::CurrentUser, "PathLayerTest", "ResPath", registry::RegistryString,
      "/user/res");
  EXPECT_TRUE(RegistryGetString("PathLayerTest", "ResPath", path));
  EXPECT_EQ(path, "/user/res");
  EXPECT_TRUE(RegistryGetString("PathLayerTest", "PresetPath", path));
  EXPECT_EQ(path, "/machine/presets");
  // A user value of the wrong kind is no fall-through to the machine layer's.
  Put(registry::RegistryRoot::CurrentUser, "PathLayerTest", "PresetPath", registry::RegistryDword,
      std::string("\1\0\0\0", 4));
  // Resets the output, which still holds the machine path from the read above and would hide a
  // fall-through.
  path = "kept";
  EXPECT_FALSE(RegistryGetString("PathLayerTest", "PresetPath", path));
  EXPECT_EQ(path, "kept");
}

TEST(Preferences, FirstLoadWritesMissingDefaultsAndLaterChangesGoBack) {
  // Stored before the preferences are constructed, because the constructor is what reads existing
  // values and writes the missing ones.
  Put(registry::RegistryRoot::CurrentUser, "PreferencesTest", "PowerAmpOversampling",
      registry::RegistryDword, std::string("\1\0\0\0", 4));
  Vosk::VL2SPM::Document::Preferences preferences("PreferencesTest");
  EXPECT_EQ(preferences.PowerAmpOversampling.GetValue(), 1.0f);  // read, not the default
  EXPECT_EQ(preferences.PreAmpOversampling.GetValue(), 1.0f);
  EXPECT_EQ(preferences.StompsOversampling.GetValue(), 0.0f);
  // The missing defaults were written to the user layer, none to the machine layer.
  const std::string path = "Software\\Voskware\\PreferencesTest";
  // Opened with false so that the check does not create the key itself; otherwise the null
  // expected for the machine layer below would prove nothing.
  auto user = registry::RegistryKey::Open(registry::RegistryRoot::CurrentUser, path, false);
  ASSERT_NE(user, nullptr);
  registry::RegistryValue stored;
  ASSERT_TRUE(user->QueryValue("StompsOversampling", stored));
  EXPECT_EQ(stored.kind, registry::RegistryDword);
  EXPECT_EQ(stored.data, std::string("\0\0\0\0", 4));
  EXPECT_EQ(registry::RegistryKey::Open(registry::RegistryRoot::LocalMachine, path, false),
            nullptr);
  // Starts at -1 because the stored default is 0, and a value left untouched has to look
  // different.
  int value = -1;
  EXPECT_TRUE(RegistryGetDword("PreferencesTest", "StompsOversampling", value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(RegistryGetDword("PreferencesTest", "DSMActive", value));
  EXPECT_EQ(value, 1);
  // A notified change is written back at once; no separate save call is needed before reading it.
  preferences.StompsOversampling.SetValue(1.0f, true);
  EXPECT_TRUE(RegistryGetDword("PreferencesTest", "StompsOversampling", value));
  EXPECT_EQ(value, 1);
}

// Records the texts and gives scripted answers.
class ScriptedDialogs : public Dialogs {
 public:
  bool ShowMessageBox(const std::string& text, const std::string& caption, int type) override {
    boxes.push_back(caption + ": " + text);
    return answer;
  }
  void ShellExplore(const std::string& folder) override { explored.push_back(folder); }
  // Leaves the folder as it was and reports a cancel.
  bool BrowseFolder(const std::string&, std::string& folder) override { return false; }
  bool answer = true;
  std::vector<std::string> boxes, explored;
};

TEST(Dialogs, AMissingInstalledPathShowsTheRegistryErrorThroughTheService) {
  ScriptedDialogs dialogs;
  // The service keeps using this local object until SetDialogs(nullptr) below, which therefore has
  // to come before the object goes out of scope.
  SetDialogs(&dialogs);
  // No path is stored yet, so the read returns an empty string and shows the error box. The second
  // read succeeds and adds no box, which is why exactly one is expected.
  EXPECT_EQ(ReadPresetPath(), "");
  Put(registry::RegistryRoot::LocalMachine, ProductKeyName(), "PresetPath",
      registry::RegistryString, "/usr/share/presets");
  EXPECT_EQ(ReadPresetPath(), "/usr/share/presets");
  ShellExplore("/tmp");
  std::string folder = "/a";
  EXPECT_FALSE(Utils::FolderSelect().Browse("/", folder));
  SetDialogs(nullptr);
  EXPECT_EQ(dialogs.boxes, (std::vector<std::string>{
                               "Registry error: Please ensure this product has been installed "
                               "properly"}));
  EXPECT_EQ(dialogs.explored, (std::vector<std::string>{"/tmp"}));
}

TEST(Dialogs, DefaultMessageBoxAnswersAtOnceWithoutADisplay) {
  // No display to reach: the answers come at once and the texts go to the log.
  const char* display = std::getenv("DISPLAY");
  // Copied because the pointer from getenv may no longer be valid after unsetenv. Later the
  // pointer serves only as a flag for whether the variable was set.
  const std::string oldDisplay = display ? display : "";
  unsetenv("DISPLAY");
  DefaultDialogs dialogs;
  ::testing::internal::CaptureStderr();
  // Without a display the type decides the answer: 0 and 7 give true, 2 and 1 give false. The
  // caption precedes the text in the log.
  EXPECT_TRUE(dialogs.ShowMessageBox("Can't save preset", "File error", 0));
  EXPECT_TRUE(dialogs.ShowMessageBox("plain", "box", 7));
  EXPECT_FALSE(dialogs.ShowMessageBox("Overwrite?", "Preset", 2));
  EXPECT_FALSE(dialogs.ShowMessageBox("Sure?", "Preset", 1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "File error: Can't save preset\nbox: plain\nPreset: Overwrite?\nPreset: Sure?\n");
  if (display) setenv("DISPLAY", oldDisplay.c_str(), 1);
}

// A folder of fake programs put first on the search path for one test.
class FakePrograms {
 public:
  // Putting the folder in front of the old PATH makes a fake hide a real program of the same name,
  // while the shell tools the scripts use are still found. The destructor restores the old value.
  FakePrograms() : dir_(DocumentTest::UserConfigDir() + "/../bin") {
    std::filesystem::create_directories(dir_);
    oldPath_ = std::getenv("PATH");
    setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
  }
  ~FakePrograms() { setenv("PATH", oldPath_.c_str(), 1); }
  void Add(const std::string& name, const std::string& script) {
    const std::string file = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it becomes executable. Adding the same name again replaces the earlier script.
    std::ofstream(file) << "#!/bin/sh\n" << script;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  std::string oldPath_;
};

// Polls every 5 ms for up to 20 seconds. If the file never appears, the result is an empty string,
// so the caller's comparison fails instead of hanging.
std::string WaitForFile(const std::string& file) {
  // The fake program renames its finished output into place: its existence is the handshake.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

TEST(Dialogs, ShellExploreHandsTheFolderAsOneArgumentWithoutAShell) {
  FakePrograms programs;
  const std::string out = programs.Path("xdg-open.out");
  // The script prints the argument count and then each argument, all followed by a bar. A folder
  // split at its spaces would give a count above 1, and an expanded one would change the text.
  programs.Add("xdg-open", "printf '%s|' \"$#\" \"$@\" > '" + out + ".tmp' && mv '" + out +
                               ".tmp' '" + out + "'\n");
  const std::string folder = "/tmp/my presets/it's \"quoted\"; $(echo no) `x` *";
  DefaultDialogs dialogs;
  // Had this started the program, the fake would write its own output to the same file.
  dialogs.ShellExplore("");  // nothing at all
  dialogs.ShellExplore(folder);
  EXPECT_EQ(WaitForFile(out), "1|" + folder + "|");
}

TEST(Dialogs, FolderPickerTakesZenitysAnswerAndCancelsWithoutIt) {
  FakePrograms programs;
  DefaultDialogs dialogs;
  std::string folder = "/start here";
  // A non-zero exit counts as a cancel and leaves the folder unchanged.
  programs.Add("zenity", "exit 1\n");
  EXPECT_FALSE(dialogs.BrowseFolder("/", folder));
  EXPECT_EQ(folder, "/start here");
  // The fake succeeds only for exactly these three arguments. The current folder is passed with a
  // slash appended and its space intact; the "/" given as first argument to BrowseFolder does not
  // appear. The newline that echo adds must be gone from the result.
  programs.Add("zenity",
               "[ $# = 3 ] && [ \"$1\" = --file-selection ] && [ \"$2\" = --directory ] && "
               "[ \"$3\" = '--filename=/start here/' ] && echo '/chosen folder'\n");
  EXPECT_TRUE(dialogs.BrowseFolder("/", folder));
  EXPECT_EQ(folder, "/chosen folder");
  std::filesystem::remove(programs.Path("zenity"));
  const std::string oldPath = std::getenv("PATH");
  // An empty name gives the fake folder itself, now without zenity, as the whole search path.
  // Afterwards PATH goes back to the fixture's version, and the fixture's destructor restores the
  // original.
  setenv("PATH", programs.Path("").c_str(), 1);  // no zenity anywhere
  EXPECT_FALSE(dialogs.BrowseFolder("/", folder));
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(folder, "/chosen folder");
}

}  // namespace
