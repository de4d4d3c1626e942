/*
 * Exercises the platform layer against the real operating system: held threads, counting
 * semaphores, clocks, a registry kept in files, CPU features, a simulated small disk and the crash
 * handler. Thread tests hand Body a Probe, which the new thread fills in and the test reads back
 * after waiting. Tests that write files work in a TempFolder, which goes away with the test. The
 * crash tests let a forked child die and then inspect the report it left, so the fatal signal
 * stays out of the test process. XDG_CONFIG_HOME and the small disk apply to the whole process and
 * are undone by the tests that set them.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Clock.h"
#include "platform/cpu/Cpu.h"
#include "platform/CrashHandler.h"
#include "platform/PlatformFiles.h"
#include "platform/Registry.h"
#include "platform/Semaphore.h"
#include "platform/Thread.h"

using namespace quillfen::platform;
namespace fs = std::filesystem;

namespace {

// Shared between a test and the thread that runs Body. The name is a plain string without a lock,
// so a test may read it only after a successful Wait; the atomics may be read earlier.
struct Probe {
    std::atomic<int> runs{0};
    std::atomic<int64_t> tid{0};
    std::string name;
    // Null lets Body run straight through; otherwise Body parks here until the test releases the
    // semaphore, which must outlive the thread.
    Semaphore* gate = nullptr;
    // Set by the test just before Start: a body that finds it clear ran while it was held.
    std::atomic<bool> startCalled{false};
    std::atomic<bool> ranWhileHeld{false};
};

// Looks at startCalled before anything else, since a later look could miss an early run. The count
// is raised last, so runs == 1 means that the body got past the gate and finished.
void Body(void* raw) {
    auto* probe = static_cast<Probe*>(raw);
    if (!probe->startCalled.load()) probe->ranWhileHeld = true;
    probe->name = Thread::CurrentName();
    probe->tid = Thread::CurrentId();
    if (probe->gate) probe->gate->WaitForever();
    probe->runs++;
}

// A fresh folder per test, removed afterwards.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/lm-platform-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path); }
};

}  // namespace

TEST(Thread, StaysHeldUntilStartAndCarriesItsName) {
    Probe probe;
    // The name has 19 characters on purpose, more than the kernel stores, so the check below sees
    // it cut to 15.
    Thread thread("audio-render-thread", &Body, &probe);
    ASSERT_EQ(thread.Error(), 0);
    EXPECT_NE(thread.Id(), 0);  // the thread exists and stands at its hold
    EXPECT_FALSE(thread.HasEnded());
    // Must come before Start: set afterwards, the body could already have found it clear and
    // reported a false early run.
    probe.startCalled = true;
    EXPECT_TRUE(thread.Start());
    // A second Start is refused, and the run count of 1 below shows that it did not run the body
    // again.
    EXPECT_FALSE(thread.Start());
    EXPECT_TRUE(thread.Wait(INT64_MAX));
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_FALSE(probe.ranWhileHeld.load());
    EXPECT_EQ(probe.name, "audio-render-th");  // the kernel keeps 15 bytes
    // The id the thread sees for itself must be the one its owner was given while it was still
    // held.
    EXPECT_EQ(probe.tid.load(), thread.Id());
}

TEST(Thread, WaitGivesUpWithoutEndingTheThread) {
    Semaphore gate;
    Probe probe;
    probe.gate = &gate;
    {
        Thread thread("held", &Body, &probe);
        thread.Start();
        // The body is parked at the gate, so this limited wait has to run out. The thread must
        // still be alive afterwards, and the same object can be waited on again once the gate
        // opens.
        EXPECT_FALSE(thread.Wait(2000));
        EXPECT_FALSE(thread.HasEnded());
        gate.Release(1);
        EXPECT_TRUE(thread.Wait(5000000));
    }
    EXPECT_EQ(probe.runs.load(), 1);
}

TEST(Thread, NeverStartedThreadIsReleasedWithoutRunning) {
    Probe probe;
    { Thread thread("never", &Body, &probe); }
    // The held thread was destroyed at the end of the scope above: the destructor has to return
    // without a Start, and the body must not run on the way out.
    EXPECT_EQ(probe.runs.load(), 0);
}

TEST(Thread, PriorityLevelsAreAppliedOrRefusedWithoutHarm) {
    Probe probe;
    Thread thread("prio", &Body, &probe);
    EXPECT_TRUE(thread.SetPriority(1));   // remembered until the start
    EXPECT_FALSE(thread.SetPriority(9));  // not one of the six
    thread.Start();
    EXPECT_TRUE(thread.Wait(INT64_MAX));
    // Lowering is always allowed; raising may be refused to an ordinary user, and must not fail
    // the thread either way.
    std::thread([] {
        // Done on a throwaway thread, so that the test runner's own thread keeps its priority for
        // the tests that follow.
        EXPECT_TRUE(SetCurrentThreadPriority(1));
        SetCurrentThreadPriority(5);
        SetCurrentThreadPriority(4);
        EXPECT_TRUE(SetCurrentThreadPriority(0));
    }).join();
}

// The idle level stays in the ordinary scheduling class at its weakest nice value: the idle
// class would leave the thread waiting behind every busy thread of the machine.
TEST(Thread, TheIdleLevelIsTheWeakestNiceValueNotTheIdleClass) {
    // An ordinary user may be unable to raise a priority again after lowering it, so the change is
    // made on a thread that ends right here.
    std::thread([] {
        ASSERT_TRUE(SetCurrentThreadPriority(0));
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
        // getpriority can return -1 as a valid nice value, so errno has to be cleared first and
        // checked afterwards to tell a failure from a result.
        errno = 0;
        // Linux keeps the nice value per thread, hence the kernel's thread id; the process id
        // would give the main thread's value.
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), 19);
        EXPECT_EQ(errno, 0);
    }).join();
}

TEST(Semaphore, CountsAndTimesOutInMicroseconds) {
    // Starts with a count of 2: two waits of zero take it down to 0, and the third finds nothing
    // and times out without blocking.
    Semaphore s(2);
    EXPECT_EQ(s.Wait(0), Semaphore::Signalled);
    EXPECT_EQ(s.Wait(0), Semaphore::Signalled);
    EXPECT_EQ(s.Wait(0), Semaphore::TimedOut);
    int64_t before = MonotonicMicroseconds();
    EXPECT_EQ(s.Wait(3000), Semaphore::TimedOut);
    // Only a lower bound is checked, because a loaded machine may wake the waiter late. A wait
    // that took 3000 for nanoseconds would return far too early and fail here.
    EXPECT_GE(MonotonicMicroseconds() - before, 3000);
    EXPECT_EQ(s.Release(3), Semaphore::Signalled);
    // One Release(3) has to satisfy three separate waits.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Wait(1000), Semaphore::Signalled);
    EXPECT_EQ(s.Release(0), Semaphore::Failed);

    // Releases from another thread after about 5 ms, so that the wait below is normally already
    // blocked and has to be woken. Its limit of 5 seconds makes a lost wake-up fail instead of
    // hanging the test.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s.Release(1);
    });
    EXPECT_EQ(s.Wait(5000000), Semaphore::Signalled);
    releaser.join();
}

TEST(Clock, MonotonicAndSystemTime) {
    int64_t a = MonotonicMicroseconds();
    // Sleep counts in milliseconds while the clock counts in microseconds: 2 must show up as at
    // least 2000.
    Thread::Sleep(2);
    EXPECT_GE(MonotonicMicroseconds() - a, 2000);
    SystemTime utc = UniversalTime();
    EXPECT_GE(utc.year, 2024);
    EXPECT_GE(utc.month, 1);
    EXPECT_LE(utc.month, 12);
    EXPECT_LT(utc.milliseconds, 1000);
    // The factor is widened to 64 bits before multiplying, since 1.7e15 does not fit in 32.
    EXPECT_GT(UnixMicroseconds(), int64_t{1700000000} * 1000000);
    // The two system-time readings share one clock and unit (nanoseconds, not 100 ns ticks).
    const int64_t before = UnixMicroseconds();
    // Read between two microsecond readings, so its value divided by 1000 must lie within them.
    // The division rounds down just as whole microseconds do: 5999 ns gives 5, which still passes
    // against a first reading of 5.
    const int64_t nanoseconds = UnixNanoseconds();
    const int64_t after = UnixMicroseconds();
    EXPECT_GE(nanoseconds / 1000, before);
    EXPECT_LE(nanoseconds / 1000, after);
}

TEST(Registry, KeepsKindsBytesAndOrderAcrossReopen) {
    TempFolder home;
    // Points the store into the temporary folder, so the user's own settings are neither read nor
    // changed.
    setenv("XDG_CONFIG_HOME", home.path.c_str(), 1);
    const std::string key = "Software\\Quillfen Labs\\LutemillQ7";
    // Opening without the create flag must not make the key: it gives null while nothing is
    // stored.
    EXPECT_EQ(RegistryKey::Open(RegistryRoot::CurrentUser, key, false), nullptr);
    {
        // There is no Flush in this scope, so the values have to reach the file by the time the
        // key is destroyed.
        auto k = RegistryKey::Open(RegistryRoot::CurrentUser, key, true);
        ASSERT_NE(k, nullptr);
        float f = 0.75f;
        k->SetValue("volume", RegistryBinary, &f, sizeof f);
        // Bytes that a line-based text format must escape: tabs in the name, a newline in the
        // value. The literal %41 must come back as three characters and not as "A", and \xe9 alone
        // is not valid UTF-8. The length of 20 counts every byte.
        k->SetString("name\twith\ttabs", std::string("line\nbreak %41 \"q\" \xe9", 20));
        k->SetDword("count", 0xffffffffu);
        k->SetString("volume2", "x");
        k->SetDword("count", 7);  // keeps its place
        k->DeleteValue("volume2");
    }
    // The leading "Software" is dropped, the middle level becomes a folder and the last one names
    // the .reg file.
    EXPECT_TRUE(fs::exists(home.path / "Quillfen Labs" / "LutemillQ7.reg"));
    auto k = RegistryKey::Open(RegistryRoot::CurrentUser, key, false);
    ASSERT_NE(k, nullptr);
    // Four names were set and volume2 was deleted, which leaves volume, the tabbed name and count,
    // in the order of their first setting.
    ASSERT_EQ(k->ValueCount(), 3u);
    RegistryValue v;
    ASSERT_TRUE(k->EnumValue(0, v));
    EXPECT_EQ(v.name, "volume");
    EXPECT_EQ(v.kind, RegistryBinary);
    float f;
    std::memcpy(&f, v.data.data(), 4);
    EXPECT_EQ(f, 0.75f);
    ASSERT_TRUE(k->EnumValue(1, v));
    EXPECT_EQ(v.name, "name\twith\ttabs");
    EXPECT_EQ(v.data, std::string("line\nbreak %41 \"q\" \xe9", 20));
    ASSERT_TRUE(k->EnumValue(2, v));
    EXPECT_EQ(v.kind, RegistryDword);
    // A dword is held as four bytes, lowest first, so 7 is 07 00 00 00. The explicit length is
    // needed because a plain literal would end at the first zero byte.
    EXPECT_EQ(v.data, std::string("\x07\0\0\0", 4));
    EXPECT_FALSE(k->EnumValue(3, v));
    EXPECT_FALSE(k->SetString("a", "b"));  // opened for reading
    unsetenv("XDG_CONFIG_HOME");
}

TEST(Registry, MergesChangesOfTwoWritersAndRefusesEscapingPaths) {
    TempFolder home;
    setenv("XDG_CONFIG_HOME", home.path.c_str(), 1);
    // Both keys are opened before either has written, so neither knows the other's value. The
    // second Flush must add to the file rather than replace it with its own view, or "a" would be
    // lost.
    auto first = RegistryKey::Open(RegistryRoot::CurrentUser, "Software\\Maker\\Product", true);
    auto second = RegistryKey::Open(RegistryRoot::CurrentUser, "Software\\Maker\\Product", true);
    first->SetString("a", "1");
    second->SetString("b", "2");
    EXPECT_TRUE(first->Flush());
    EXPECT_TRUE(second->Flush());
    auto read = RegistryKey::Open(RegistryRoot::CurrentUser, "Software\\Maker\\Product", false);
    RegistryValue v;
    EXPECT_TRUE(read->QueryValue("a", v));
    EXPECT_TRUE(read->QueryValue("b", v));

    // Refused even with the create flag: levels named ".." or ".", and paths with no level below
    // "Software".
    for (const char* bad : {"Software\\..\\..\\etc", "Software", "", "Software\\a\\."})
        EXPECT_EQ(RegistryKey::Open(RegistryRoot::CurrentUser, bad, true), nullptr) << bad;
    // Forward slashes are separators too, so a level can never name a folder outside the store.
    EXPECT_EQ(RegistryFile(RegistryRoot::CurrentUser, "Software\\a/b"),
              (home.path / "a" / "b.reg").string());
    unsetenv("XDG_CONFIG_HOME");
}

TEST(Registry, DamagedLinesAreSkippedNotFatal) {
    // Two of the seven lines are usable. The others are a comment, a line without fields, a dword
    // beyond 32 bits (the largest is 4294967295), an odd number of hex digits and a percent sign
    // without its two digits.
    std::string text =
        "# header\nsz\tgood\tvalue\nnonsense line\ndword\tbad\t99999999999\n"
        "binary\todd\tabc\nsz\tbroken%\tx\nbinary\tok\t0a0b\n";
    auto values = ParseRegistryValues(text);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "good");
    EXPECT_EQ(values[1].data, "\x0a\x0b");
    // What was read must survive being written and read again.
    EXPECT_EQ(ParseRegistryValues(FormatRegistryValues(values)).size(), 2u);
}

TEST(Cpu, ProbesMatchWhatCpuidReports) {
    if (!HasCpuid()) GTEST_SKIP() << "no CPUID on this processor";
    CpuidRegisters r;
    ASSERT_TRUE(Cpuid(1, r));
    // Checked in one direction only: a set bit requires the probe to succeed, while a clear bit
    // asserts nothing.
    if (r.edx & (1u << 26)) {
        EXPECT_TRUE(ProbeCpuExtension(CpuExtension::Sse2));
    }
    if (r.edx & (1u << 25)) {
        EXPECT_TRUE(ProbeCpuExtension(CpuExtension::Sse));
    }
}

TEST(Cpu, FeaturesAgreeWithTheSystemsOwnList) {
    if (!HasCpuid()) GTEST_SKIP() << "no CPUID on this processor";
    // The kernel lists what the processor has and the system saves, as "flags" in /proc/cpuinfo.
    std::ifstream info("/proc/cpuinfo");
    std::string line, flags;
    while (std::getline(info, line))
        if (line.rfind("flags", 0) == 0) {
            // The added space lets the last flag be matched like the others. Names are searched
            // with a space on both sides, so "sse" is not found inside "sse2".
            flags = line.substr(line.find(':') + 1) + " ";
            break;
        }
    ASSERT_FALSE(flags.empty());
    const std::pair<CpuFeature, const char*> table[] = {{CpuFeature::Sse, "sse"},
                                                        {CpuFeature::Sse2, "sse2"},
                                                        {CpuFeature::Avx, "avx"},
                                                        {CpuFeature::Avx2, "avx2"},
                                                        {CpuFeature::Fma, "fma"}};
    for (const auto& [feature, name] : table)
        EXPECT_EQ(HasCpuFeature(feature), flags.find(" " + std::string(name) + " ") != flags.npos)
            << name;
}

// The small disk the full-disk tests stand on: files below its folder take the budget in all and
// then fail as on a full disk, after the part that still fits; other files are not counted, and
// the free space of the folder is what is left.
TEST(SmallDisk, WritesBelowItsFolderFailPastTheBudgetAndNothingElseIsCounted) {
    TempFolder disk, elsewhere;
    // The folder is spelled as a detour through "..", so the simulation must resolve the path
    // before comparing it with those of the files.
    SimulateSmallDisk((disk.path / "..").string() + "/" + disk.path.filename().string(), 10000);
    int error = 0;
    const int a = OpenFile((disk.path / "a").string(), 1, Disposition::CreateNew, error);
    const int b = OpenFile((disk.path / "b").string(), 1, Disposition::CreateNew, error);
    const int c = OpenFile((elsewhere.path / "c").string(), 1, Disposition::CreateNew, error);
    ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0);
    const std::string block(6000, 'x');
    // Takes 6000 of the 10000 bytes and leaves the 4000 reported below.
    EXPECT_EQ(WriteFile(a, block.data(), 6000, error), 6000);
    EXPECT_EQ(error, 0);
    uint64_t free = 0;
    ASSERT_TRUE(FreeDiskSpace((disk.path / "a").string(), free));
    EXPECT_EQ(free, 4000u);
    EXPECT_EQ(WriteFile(c, block.data(), 6000, error), 6000) << "a file elsewhere takes all";
    EXPECT_EQ(WriteFile(b, block.data(), 6000, error), 4000) << "what fits goes first";
    EXPECT_EQ(error, kErrorDiskFull);
    // With the budget used up, even one byte is refused: nothing is written and the error says
    // why.
    EXPECT_EQ(WriteFile(a, block.data(), 1, error), 0);
    EXPECT_EQ(error, kErrorDiskFull);
    EXPECT_EQ(fs::file_size(disk.path / "b"), 4000u);
    CloseFile(b, error);
    ASSERT_TRUE(RemoveFile((disk.path / "b").string(), error));
    ASSERT_TRUE(FreeDiskSpace(disk.path.string(), free));
    // Only b's 4000 bytes return; the 6000 in a still count.
    EXPECT_EQ(free, 4000u) << "a removed file gives its bytes back";
    SimulateSmallDisk(std::string(), 0);
    // Under the budget only 4000 more bytes would have fitted into a, so a full write shows that
    // counting has stopped.
    EXPECT_EQ(WriteFile(a, block.data(), 6000, error), 6000) << "the simulation ended";
    for (int fd : {a, c}) CloseFile(fd, error);
}

TEST(CrashHandlerDeathTest, FatalSignalWritesAReportWithABacktrace) {
    TempFolder folder;
    // The fast style forks the child from this point, so both processes share the folder. The
    // threadsafe style would run the test again from its start, and the child would report into a
    // folder of its own.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            InstallCrashHandler(folder.path.string(), "lutemill", nullptr);
            raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV), "Dump file saved successfully");
    int reports = 0;
    for (const auto& entry : fs::directory_iterator(folder.path)) {
        ++reports;
        EXPECT_EQ(entry.path().extension(), ".dmp");
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("SIGSEGV"), std::string::npos);
        EXPECT_NE(text.str().find("Backtrace:"), std::string::npos);
        EXPECT_NE(text.str().find("Modules:"), std::string::npos);
    }
    // Exactly one: the handler must not write a second report while the process goes down.
    EXPECT_EQ(reports, 1);
}

TEST(CrashHandlerDeathTest, TerminateWritesAReportNamingTheException) {
    TempFolder folder;
    GTEST_FLAG_SET(death_test_style, "fast");
    // An exception that leaves a std::thread calls std::terminate, which aborts; hence SIGABRT
    // here and the exception's own text in the report.
    EXPECT_EXIT(
        {
            InstallCrashHandler(folder.path.string(), "lutemill", nullptr);
            std::thread([] { throw std::runtime_error("escaped the looper"); }).join();
        },
        testing::KilledBySignal(SIGABRT), "Dump file saved successfully");
    int reports = 0;
    for (const auto& entry : fs::directory_iterator(folder.path)) {
        ++reports;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("escaped the looper"), std::string::npos);
    }
    EXPECT_EQ(reports, 1);
}

// A report folder that takes no report (its disk full, or no folder at all) leaves the report in
// the temporary folder; when nothing takes one, the announcement says that no report was saved and
// where it was tried, and no half-written report is left behind.
TEST(CrashHandlerDeathTest, AReportGoesWhereThereIsRoomOrSaysItCouldNot) {
    // TMPDIR, the file size limit and the ignored SIGXFSZ are set inside the forked children, so
    // the test process keeps its own. Unless ignored, SIGXFSZ would end the second child in place
    // of a failing write.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempFolder home, temporary;
    // A regular file stands where the report folder should be, so no report can be created below
    // it.
    const std::string notAFolder = (home.path / "file").string();
    std::ofstream(notAFolder) << "x";
    EXPECT_EXIT(
        {
            setenv("TMPDIR", temporary.path.c_str(), 1);
            InstallCrashHandler(notAFolder, "lutemill", nullptr);
            raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV), "Dump file saved successfully.*\n.*\n.*\n.*lm-platform");
    int reports = 0;
    for (const auto& entry : fs::directory_iterator(temporary.path)) {
        ++reports;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("Modules:"), std::string::npos) << "the report is whole";
    }
    EXPECT_EQ(reports, 1);

    // No file takes more than 4 KiB, as on a disk that fills up midway through the report (the
    // map of modules alone is larger); the test's own capture of the messages stays below that.
    EXPECT_EXIT(
        {
            setenv("TMPDIR", temporary.path.c_str(), 1);
            signal(SIGXFSZ, SIG_IGN);
            rlimit small = {};
            small.rlim_cur = small.rlim_max = 4096;
            setrlimit(RLIMIT_FSIZE, &small);
            InstallCrashHandler(home.path.string(), "lutemill", nullptr);
            raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV),
        "Failed to save dump file.\nNo room for the report in /tmp/lm-platform-[^ ]+ nor in "
        "/tmp/lm-platform-");
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path), fs::directory_iterator()), 1)
        << "only the test's own file: nothing half-written is left";
    // Still the one report of the first child; the second must have removed what it began.
    EXPECT_EQ(std::distance(fs::directory_iterator(temporary.path), fs::directory_iterator()), 1);
}

namespace {
// Recurses until the stack runs out. The addition after the call keeps it from being a plain tail
// call, and the volatile array makes each level use real stack. The depth limit only gives the
// recursion a formal end: at 512 bytes a level it would take some 512 GB to get there.
int Deeper(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return depth > 1000000000 ? frame[0] : Deeper(depth + 1) + frame[0];
}
void Overflow(void*) { Deeper(0); }
}  // namespace

// The handler cannot run on the stack that has just been used up. An alternate signal stack
// belongs to a single thread, so this shows that a thread made by Thread can still report its own
// overflow.
TEST(CrashHandlerDeathTest, StackOverflowOnOurThreadIsReported) {
    TempFolder folder;
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            InstallCrashHandler(folder.path.string(), "lutemill", nullptr);
            Thread thread("overflow", &Overflow, nullptr);
            thread.Start();
            thread.Wait(INT64_MAX);
        },
        testing::KilledBySignal(SIGSEGV), "Dump file saved successfully");
    int reports = 0;
    for (const auto& entry : fs::directory_iterator(folder.path)) {
        (void)entry;
        ++reports;
    }
    EXPECT_EQ(reports, 1);
}
