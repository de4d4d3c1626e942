/*
 * Exercises logging, processor identification, platform start-up and the crash handler. The log
 * sink is shared by the whole process, so the test that installs one also takes it out again. The
 * crash test needs a process that really dies: a child installs the handler and aborts, and the
 * parent then reads the log and the report the child left in a temporary folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/DCPUInfo.h"
#include "core/DCrashHandler.h"
#include "core/DException.h"
#include "core/DLog.h"
#include "core/DPlatform.h"

using namespace quillfen;
namespace fs = std::filesystem;

TEST(Diagnostics, LogEntriesCarryTheMicrosecondStamp) {
    std::vector<std::string> entries;
    SetLogSink(
        [](const char* e, void* v) { static_cast<std::vector<std::string>*>(v)->push_back(e); },
        &entries);
    Log("abc\n");
    DException(-1, "broken", ".\\DLooper", 200).Log();
    // The sink points at the local vector, so it must be removed before the test returns, and a
    // failing ASSERT below returns at once.
    SetLogSink(nullptr, nullptr);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(std::regex_match(entries[0], std::regex("[0-9]+ : abc\n")));
    EXPECT_NE(entries[1].find(" : DException caught: broken, .\\DLooper, 200\n"),
              std::string::npos);
}

TEST(Diagnostics, ProcessorModelTable) {
    struct Case {
        const char* vendor;
        int family, model;
        const char* name;
    };
    // Rows in pairs show when the model counts: Intel family 6 has no name for model 9 but has one
    // for 10, while AMD family 6 is named even for model 99.
    const Case cases[] = {
        {"GenuineIntel", 6, 9, "Unknown"},
        {"AuthenticAMD", 5, 4, "Unknown"},
        {"AuthenticAMD", 5, 8, "AMD K6-2"},
        {"AuthenticAMD", 6, 99, "AMD ATHLON"},
        {"GenuineIntel", 6, 10, "INTEL Pentium-III"},
        {"GenuineIntel", 15, 0, "INTEL Pentium-4"},
        {"GenuineIntel", 4, 6, "Unknown"},
        {"CyrixInstead", 9, 9, "Cyrix"},
        {"Elsewhere", 6, 1, "Unknown"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(CPUModelName(c.vendor, c.family, c.model), c.name) << c.vendor << c.family;
}

TEST(Diagnostics, ProcessorRecord) {
    DCPUInfo info;
    int32_t features = GetCPUInfo(&info);
    EXPECT_EQ(features, info.features);
    EXPECT_EQ(info.knownFeatures, 31);
    EXPECT_EQ(info.usableFeatures & ~info.features, 0);  // only what CPUID reports can be usable
    if (HasCPUID()) {
        EXPECT_EQ(std::strlen(info.vendor), 12u);
#if defined(__x86_64__)
        EXPECT_EQ(info.usableFeatures & (kCPUFeatureSSE | kCPUFeatureSSE2),
                  kCPUFeatureSSE | kCPUFeatureSSE2);
#endif
    }
    // A null record is allowed; the feature mask still comes back as the return value.
    EXPECT_EQ(GetCPUInfo(nullptr), features);
}

TEST(Diagnostics, PlatformStartUp) {
    uintptr_t token = InitPlatform();
    EXPECT_NE(token, 0u);
    EXPECT_TRUE(IsPlatformStarted());
    ShutdownGdiplus(token);
}

TEST(DiagnosticsDeathTest, CrashHandlerWritesAReportAndTellsTheLog) {
    char pattern[] = "/tmp/lm-crash-XXXXXX";
    fs::path folder = mkdtemp(pattern);
    fs::path logFile = folder / "run.log";
    // The "fast" style forks without running the test body again, so the child shares the folder
    // made above. A re-executed child would call mkdtemp itself and write its files somewhere
    // else.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The exit with code 3 is no SIGABRT, so a context changed by the second, refused install
    // fails the death test in the parent.
    EXPECT_EXIT(
        {
            OpenLogFile(logFile.string());
            InstallCrashHandler({folder.string(), "Lutemill"});
            EXPECT_FALSE(InstallCrashHandler({"/elsewhere", "Other"}));
            if (CrashHandlerContext().reportFolder != folder.string()) _exit(3);
            std::thread([] {
                DTHROW("escaped a thread");
            }).join();  // nobody catches it: std::terminate
        },
        testing::KilledBySignal(SIGABRT), "Dump file saved successfully");
    std::ifstream in(logFile);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Mini-Dump: Dump file saved successfully"), std::string::npos);
    int reports = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".dmp") {
            ++reports;
            std::ifstream report(entry.path());
            std::stringstream body;
            body << report.rdbuf();
            EXPECT_NE(body.str().find("escaped a thread"), std::string::npos);
        }
    EXPECT_EQ(reports, 1);
    fs::remove_all(folder);
}
