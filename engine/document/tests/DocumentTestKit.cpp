/*
 * Gives the test program a registry of its own on disk and one set of preferences over it. A
 * global GoogleTest environment points both configuration variables at fresh folders before the
 * first test and deletes them at the end. Everything else is created on first use, so preferences
 * should first be asked for inside a test, after that setup.
 */
#include "engine/document/tests/DocumentTestKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace DocumentTest {

namespace {

// One folder per test program, removed when the program's tests end.
const std::filesystem::path& BaseDir() {
  static const std::filesystem::path base = [] {
    // mkdtemp writes the final name over the six X characters, so it needs a writable string that
    // ends in them.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "document-test-XXXXXX").string();
    return std::filesystem::path(mkdtemp(pattern.data()));
  }();
  return base;
}

std::string MakeDir(const char* name) {
  const auto dir = BaseDir() / name;
  std::filesystem::create_directories(dir);
  return dir.string();
}

// Points both registry layers at the temporary folders before any test runs.
class RegistryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The last argument 1 replaces a value inherited from the user's shell.
    setenv("XDG_CONFIG_HOME", UserConfigDir().c_str(), 1);
    setenv("LUTEMILL_MACHINE_CONFIG_DIR", MachineConfigDir().c_str(), 1);
  }
  void TearDown() override {
    // The error code overload keeps a failed cleanup from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(BaseDir(), ignored);
  }
};

// Registered during static initialization, before main runs the tests. GoogleTest takes ownership
// of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);

}  // namespace

const std::string& UserConfigDir() {
  static const std::string dir = MakeDir("user");
  return dir;
}

const std::string& MachineConfigDir() {
  static const std::string dir = MakeDir("machine");
  return dir;
}

Vosk::VL2SPM::Document::Preferences& TestPreferences() {
  static Vosk::VL2SPM::Document::Preferences preferences("DocumentTestPreferences");
  return preferences;
}

}  // namespace DocumentTest
