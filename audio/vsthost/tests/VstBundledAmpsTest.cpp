// The bundled amps on a fresh machine: a home with nothing in it and no machine-wide installation.
// The program's amp scan (the user's plug-in folder, then the program's own, named by the amp
// list, each file through the real plug-in check in a child process) finds the engine's shell
// unusable until the user installation step has run, then lists both amps once each, usable, with
// nothing written outside the home.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "audio/vsthost/DVstAmpList.h"
#include "audio/vsthost/DVstPluginChecks.h"
#include "core/DPath.h"

using namespace quillfen;
namespace fs = std::filesystem;

#if defined(VSTHOST_SCANNER) && defined(VSTHOST_WRAPFOLD_SO) && defined(VSTHOST_INSTALL_AMPS)
namespace {

// The test asks whether the bundled amps are usable, not how fast they start: an engine built
// with a sanitizer, checked on a loaded machine, takes longer than the program's own limit.
constexpr int kBundledCheckLimitMs = 60000;

// Sets variables for the test's length and puts back what was there.
class ScopedEnvironment {
public:
    void Set(const char* name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

struct AmpScan {
    DStringList files, names;
    std::map<std::string, DVstPluginChecks::Verdict> byName;  // menu name -> verdict
};

// What the program's amp list does at start: its folder, its own folders, the shipped amp list.
AmpScan ScanAsTheProgram(const DString& home, DVstPluginChecks& checks) {
    AmpScan scan;
    const DString ownFolder = fs::path(VSTHOST_WRAPFOLD_SO).parent_path().string();
    DMessagePtr ampList = DPath::MessageFromPath(VSTHOST_AMP_LIST);
    VstAmpList::Scan(VstAmpList::PluginFolder(nullptr, home), {ownFolder}, ampList.get(),
                     scan.files, scan.names);
    // Only ours are checked: the system's folder may hold many plug-ins of other packages.
    for (size_t i = 0; i < scan.files.size(); ++i)
        if (scan.names[i] == "Tubeforge" || scan.names[i] == "Emberamp")
            scan.byName[scan.names[i]] = checks.Check(scan.files[i]);
    return scan;
}

bool RunInstallStep() {
    const std::string command =
        std::string("'") + VSTHOST_INSTALL_AMPS + "' '" + VSTHOST_BUILD_DIR + "' >/dev/null";
    return std::system(command.c_str()) == 0;
}

}  // namespace

TEST(BundledAmps, AFreshHomeListsTubeforgeAndEmberampUsableOnceTheInstallStepRan) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const fs::path root = fs::path(testing::TempDir()) / ("bundled_" + std::string(info->name()));
    fs::remove_all(root);
    const fs::path home = root / "home", machine = root / "machine";
    fs::create_directories(home);
    fs::create_directories(machine);
    ScopedEnvironment environment;
    environment.Set("HOME", home.string());
    environment.Set("XDG_CONFIG_HOME", std::nullopt);
    environment.Set("XDG_DATA_HOME", std::nullopt);
    environment.Set("LUTEMILL_MACHINE_CONFIG_DIR", machine.string());
    const DString cache = (root / "checks").string();

    {
        // Before: the shell is listed from the program's own folder but cannot find its engine.
        DVstPluginChecks checks(VSTHOST_SCANNER, cache, kBundledCheckLimitMs);
        const AmpScan before = ScanAsTheProgram(home.string(), checks);
        ASSERT_EQ(before.byName.count("Tubeforge"), 1u);
        EXPECT_FALSE(before.byName.at("Tubeforge").usable);
        EXPECT_NE(
            before.byName.at("Tubeforge").reason.find("its entry function returned no effect"),
            std::string::npos)
            << before.byName.at("Tubeforge").reason;
    }

    ASSERT_TRUE(RunInstallStep());
    // A second run changes nothing: the plug-ins keep their time, so kept verdicts stay valid.
    const auto installedAt = fs::last_write_time(home / ".vst" / "Wrapfold.so");
    ASSERT_TRUE(RunInstallStep());
    EXPECT_EQ(fs::last_write_time(home / ".vst" / "Wrapfold.so"), installedAt);

    // The program's next start: the refusal of the shell was not kept, both amps are usable.
    DVstPluginChecks checks(VSTHOST_SCANNER, cache, kBundledCheckLimitMs);
    const AmpScan after = ScanAsTheProgram(home.string(), checks);
    for (const char* amp : {"Tubeforge", "Emberamp"}) {
        ASSERT_EQ(std::count(after.names.begin(), after.names.end(), DString(amp)), 1) << amp;
        const DVstPluginChecks::Verdict& verdict = after.byName.at(amp);
        EXPECT_TRUE(verdict.checked) << amp;
        EXPECT_TRUE(verdict.usable) << amp << ": " << verdict.reason;
    }
    // Both come from the user's own plug-in folder, where other hosts look too.
    for (const DString& file : after.files)
        EXPECT_EQ(fs::path(file.c_str()).parent_path(), home / ".vst") << file;
    EXPECT_TRUE(fs::is_regular_file(home / ".config" / "Voskware" / "Wrapfold.reg"));
    EXPECT_TRUE(fs::is_regular_file(home / ".config" / "Voskware" / "Valvora2.reg"));
    EXPECT_TRUE(fs::is_empty(machine));
    fs::remove_all(root);
}
#endif
