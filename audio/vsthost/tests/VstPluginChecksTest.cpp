// The plug-in checks: each misbehaving plug-in file of tests/fixtures/HostilePlugin.cpp is run by
// the real scanner program in a child process and found unusable with a reason; the verdicts are
// kept per file until the file changes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/vsthost/DVstPluginChecks.h"

using namespace quillfen;
namespace fs = std::filesystem;

#if defined(VSTHOST_SCANNER) && defined(VSTHOST_HOSTILE_DIR)
namespace {

// Hangs are ended at this limit; a healthy check takes a small part of it, even in the thread
// build on a busy machine.
constexpr int kCheckTimeLimitMs = 2500;

struct HostileCase {
    const char* kind;
    const char* reason;  // a part of the reason
};

const HostileCase kHostileCases[] = {
    {"crash_startup", "crashed (invalid memory access) while loading its library"},
    {"crash_entry", "crashed (invalid memory access) while starting (its entry function)"},
    {"crash_open", "crashed (invalid memory access) while opening"},
    {"crash_process", "crashed (invalid memory access) while processing audio"},
    {"abort_entry", "aborted while starting"},
    {"exit_entry", "ended the program (exit status "},
    {"hang_entry", "hung while starting (its entry function) (no answer within 3 s)"},
    {"hang_open", "hung while opening"},
    {"huge_parameters", "reports 2000000000 parameters; at most 4096 can be used"},
    {"no_process", "has no processing function"},
    {"wrong_magic", "not a VST 2 effect (wrong magic number)"},
    {"many_channels", "has 100000 inputs and 100000 outputs; at most 2 of each can be used"},
    {"overrun_process",
     "it wrote past the end of the output block of channel 1 while processing audio"},
    {"fork_entry", "it started a process of its own while starting (its entry function)"},
};

// The processes still running the scanner on a plug-in file: a forked copy carries the
// scanner's command line.
int ProcessesChecking(const std::string& file) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string text((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
        if (text.find(file) != std::string::npos) ++count;
    }
    return count;
}

std::string HostileFile(const std::string& kind) {
    return std::string(VSTHOST_HOSTILE_DIR) + "/" + kind + ".so";
}

struct ChecksFolder {
    ChecksFolder() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path = fs::path(testing::TempDir()) / ("vstchecks_" + std::string(info->name()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ChecksFolder() { fs::remove_all(path); }
    fs::path path;
};

}  // namespace

TEST(VstPluginChecks, EachHostilePluginIsUnusableWithItsReasonAndAGoodOneIsUsable) {
    ChecksFolder folder;
    DVstPluginChecks checks(VSTHOST_SCANNER, (folder.path / "checks").string(), kCheckTimeLimitMs);
    ASSERT_TRUE(checks.CanCheck());
    for (const HostileCase& c : kHostileCases) {
        const DVstPluginChecks::Verdict verdict = checks.Check(HostileFile(c.kind));
        EXPECT_TRUE(verdict.checked) << c.kind;
        EXPECT_FALSE(verdict.usable) << c.kind;
        EXPECT_NE(verdict.reason.find(c.reason), std::string::npos)
            << c.kind << ": " << verdict.reason;
    }
    // The copy the forking plug-in left running was ended with the check.
    EXPECT_EQ(ProcessesChecking(HostileFile("fork_entry")), 0);
    const auto started = std::chrono::steady_clock::now();
    const DVstPluginChecks::Verdict good = checks.Check(HostileFile("good"));
    EXPECT_TRUE(good.checked);
    EXPECT_TRUE(good.usable) << good.reason;
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(kCheckTimeLimitMs));
    // Not a library at all: refused by the loader, with its words.
    const std::string text = (folder.path / "text.so").string();
    std::ofstream(text) << "not a shared object";
    const DVstPluginChecks::Verdict notLibrary = checks.Check(text);
    EXPECT_FALSE(notLibrary.usable);
    EXPECT_NE(notLibrary.reason.find("it cannot be loaded: "), std::string::npos)
        << notLibrary.reason;
}

TEST(VstPluginChecks, VerdictsAreKeptPerFileUntilTheFileChanges) {
    ChecksFolder folder;
    const DString cache = (folder.path / "checks").string();
    const std::string plugin = (folder.path / "amp.so").string();
    fs::copy_file(HostileFile("crash_open"), plugin);
    {
        DVstPluginChecks checks(VSTHOST_SCANNER, cache, kCheckTimeLimitMs);
        DVstPluginChecks::Verdict verdict;
        EXPECT_FALSE(checks.Known(plugin, verdict));
        EXPECT_FALSE(checks.Check(plugin).usable);
    }
    // A new run reads the verdict back without running the scanner (none is given now).
    DVstPluginChecks kept("", cache, kCheckTimeLimitMs);
    DVstPluginChecks::Verdict verdict;
    ASSERT_TRUE(kept.Known(plugin, verdict));
    EXPECT_FALSE(verdict.usable);
    EXPECT_NE(verdict.reason.find("while opening"), std::string::npos) << verdict.reason;

    // The file is replaced by a good plug-in: its size and time change, the verdict is gone and a
    // new check finds it usable.
    fs::remove(plugin);
    fs::copy_file(HostileFile("good"), plugin);
    fs::last_write_time(plugin, fs::last_write_time(plugin) + std::chrono::seconds(5));
    EXPECT_FALSE(kept.Known(plugin, verdict));
    DVstPluginChecks again(VSTHOST_SCANNER, cache, kCheckTimeLimitMs);
    EXPECT_TRUE(again.Check(plugin).usable);
    // A clean refusal depends on the machine as much as on the file (an installation key, a
    // library it needs): kept while the object lives, checked again at the next start, while the
    // crash above stays kept.
    const std::string refused = (folder.path / "refused.so").string();
    fs::copy_file(HostileFile("no_process"), refused);
    DVstPluginChecks first(VSTHOST_SCANNER, cache, kCheckTimeLimitMs);
    EXPECT_FALSE(first.Check(refused).usable);
    EXPECT_TRUE(first.Known(refused, verdict));
    DVstPluginChecks next("", cache, kCheckTimeLimitMs);
    EXPECT_FALSE(next.Known(refused, verdict));
    EXPECT_TRUE(next.Known(plugin, verdict));
    // Without a scanner nothing can be checked: usable, unchecked, nothing kept.
    DVstPluginChecks none((folder.path / "no-scanner").string(), DString(), kCheckTimeLimitMs);
    EXPECT_FALSE(none.CanCheck());
    const DVstPluginChecks::Verdict unchecked = none.Check(HostileFile("crash_open"));
    EXPECT_TRUE(unchecked.usable);
    EXPECT_FALSE(unchecked.checked);
}
#endif
