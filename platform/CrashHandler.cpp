/*
 * Turns a fatal signal or std::terminate into a report file and then lets the process die as it
 * would have. Installation copies the folders and the program name into fixed buffers and then
 * registers the handlers; both handlers build a cause in a stack-allocated Line, pass it to
 * Report, announce the outcome and end the process. One flag lets just the first crash produce a
 * report. The same report writer also serves callers who want a report from a process that keeps
 * running.
 */
#include "platform/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/Process.h"

namespace quillfen::platform {

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};

// Fixed at installation; read by the handler without locks.
char gFolder[4096];
// Where a report goes when the report folder takes none (its disk full, say): the system's
// temporary folder, usually on another file system.
char gFallbackFolder[4096];
char gProgram[128];
CrashAnnouncer gAnnouncer = nullptr;
// Set last in the installation, so a thread that reads true finds the buffers filled and the
// handlers in place.
std::atomic<bool> gInstalled{false};
// Raised by the first crash and not lowered again. A second crashing thread, or a fault inside the
// reporting itself, sees it set and goes straight to the default action instead of reporting
// again.
std::atomic<bool> gCrashing{false};
std::terminate_handler gPreviousTerminate = nullptr;
std::mutex gInstallLock;

// Text building without the allocator or stdio.
struct Line {
    // Holds 1023 characters and the terminator; text beyond that is dropped silently, so building
    // a message cannot overrun the buffer.
    char text[1024];
    size_t length = 0;
    // Null adds nothing. The text stays terminated after each call, so it can be handed to a
    // system call at any point.
    Line& Add(const char* s) {
        while (s && *s && length + 1 < sizeof text) text[length++] = *s++;
        text[length] = '\0';
        return *this;
    }
    Line& Number(long long v) {
        char digits[24];
        int n = 0;
        bool negative = v < 0;
        // Negating in unsigned arithmetic keeps the smallest long long valid, whose positive
        // counterpart does not fit the signed type.
        unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(v)
                                        : static_cast<unsigned long long>(v);
        // Digits come out lowest first and are added in reverse: 305 is stored as 5, 0, 3. The do
        // loop runs at least once, so zero still prints "0".
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (negative) Add("-");
        while (n) {
            char c[2] = {digits[--n], '\0'};
            Add(c);
        }
        return *this;
    }
    Line& Hex(unsigned long long v) {
        static const char d[] = "0123456789abcdef";
        // A 64-bit value needs at most 16 hex digits. 255 yields f, f and prints as 0xff, without
        // leading zeros.
        char digits[17];
        int n = 0;
        do {
            digits[n++] = d[v & 15];
            v >>= 4;
        } while (v);
        Add("0x");
        while (n) {
            char c[2] = {digits[--n], '\0'};
            Add(c);
        }
        return *this;
    }
};

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV (invalid memory access)";
        case SIGBUS:
            return "SIGBUS (bus error)";
        case SIGILL:
            return "SIGILL (illegal instruction)";
        case SIGFPE:
            return "SIGFPE (arithmetic fault)";
        case SIGABRT:
            return "SIGABRT (abort)";
        case SIGSYS:
            return "SIGSYS (bad system call)";
        default:
            return "signal";
    }
}

// Whole writes or a failure: a report cut short by a full disk is no report.
bool WriteWhole(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        // A signal that interrupts the write before any byte went out is no failure, so the same
        // bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteWhole(int fd, const char* text) { return WriteWhole(fd, text, std::strlen(text)); }

// Copies until read has nothing more to give instead of asking for a size first, since files under
// /proc report a size of zero. Just a failed write to the report counts as failure.
bool CopyFile(const char* from, int to) {
    int fd = open(from, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // nothing to copy is no failure of the report
    char buffer[4096];
    ssize_t n;
    bool ok = true;
    while (ok && (n = read(fd, buffer, sizeof buffer)) > 0)
        ok = WriteWhole(to, buffer, static_cast<size_t>(n));
    close(fd);
    return ok;
}

bool ReportIn(const char* folder, const timespec& now, const Line& cause, Line& path);

// Writes the report in the report folder, or where there is room; returns true when a file was
// made and written whole, with its path in path.
bool Report(const Line& cause, Line& path) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (ReportIn(gFolder, now, cause, path)) return true;
    // A second try in the same folder would fail for the same reason, so equal names are skipped.
    if (gFallbackFolder[0] && std::strcmp(gFallbackFolder, gFolder) != 0) {
        // The fallback path is built apart and copied on success; when both folders fail, path
        // still names the file tried in the report folder.
        Line fallback;
        if (ReportIn(gFallbackFolder, now, cause, fallback)) {
            path = fallback;
            return true;
        }
    }
    return false;
}

// Makes one attempt in one folder. With folder /var/r, program app, second 1700000000 and process
// 42 the file is /var/r/app-1700000000-42.dmp. False means that no complete report is left there.
bool ReportIn(const char* folder, const timespec& now, const Line& cause, Line& path) {
    path.length = 0;
    path.text[0] = '\0';
    path.Add(folder)
        .Add("/")
        .Add(gProgram)
        .Add("-")
        .Number(now.tv_sec)
        .Add("-")
        .Number(getpid())
        .Add(".dmp");
    int fd = open(path.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The cause and the process details share this one buffer, so a very long cause leaves less
    // room for what follows it.
    Line head;
    head.Add(gProgram)
        .Add(" crash report\n")
        .Add("Unhandled exception: ")
        .Add(cause.text)
        .Add("\n");
    head.Add("process ")
        .Number(getpid())
        .Add(", thread ")
        .Number(static_cast<long long>(syscall(SYS_gettid)));
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0)
        head.Add(" \"").Add(name).Add("\"");
    head.Add("\ntime ").Number(now.tv_sec).Add(" (seconds since 1970 UTC)\n\nBacktrace:\n");
    bool ok = WriteWhole(fd, head.text);
    void* frames[128];
    int count = backtrace(frames, 128);
    // This variant writes straight to the descriptor, where backtrace_symbols would allocate its
    // result. It returns no status, so a disk that fills here is noticed by the writes after it.
    if (ok) backtrace_symbols_fd(frames, count, fd);
    ok = ok && WriteWhole(fd, "\nModules:\n");
    ok = ok && CopyFile("/proc/self/maps", fd);
    // EINVAL means the file system cannot sync this file, which does not make the report
    // incomplete.
    ok = ok && (fsync(fd) == 0 || errno == EINVAL);
    // The close comes first in the expression so that the descriptor is released even when an
    // earlier step failed; its own error also spoils the report.
    ok = close(fd) == 0 && ok;
    if (!ok) unlink(path.text);
    return ok;
}

// Writes the outcome to standard error before calling the announcer, so the text is out even if
// the announcer does not return. The path is passed on failure too, and then names no finished
// report.
void Announce(bool saved, const char* path) {
    WriteText(STDERR_FILENO, "Lutemill Error: Unhandled exception\n");
    if (saved) {
        WriteText(
            STDERR_FILENO,
            "Mini-Dump: Dump file saved successfully. To report the error to Technical Support, \n"
            "attach the saved dump file to an email with a description of the problem. \n"
            "Be as detailed as possible and include system hardware and version information.\n");
        WriteText(STDERR_FILENO, path);
        WriteText(STDERR_FILENO, "\n");
    } else {
        WriteText(STDERR_FILENO, "Mini-Dump: Failed to save dump file.\n");
        WriteText(STDERR_FILENO, "No room for the report in ");
        WriteText(STDERR_FILENO, gFolder);
        if (gFallbackFolder[0]) {
            WriteText(STDERR_FILENO, " nor in ");
            WriteText(STDERR_FILENO, gFallbackFolder);
        }
        WriteText(STDERR_FILENO, "\n");
    }
    if (gAnnouncer) gAnnouncer(saved, path);
}

void OnSignal(int sig, siginfo_t* info, void*) {
    if (!gCrashing.exchange(true)) {
        Line cause;
        cause.Add("signal ").Number(sig).Add(" ").Add(SignalName(sig));
        if (info) {
            cause.Add(", code ").Number(info->si_code);
            // An abort is raised by software and has no faulting address to show.
            if (sig != SIGABRT)
                cause.Add(", address ").Hex(reinterpret_cast<unsigned long long>(info->si_addr));
        }
        Line path;
        bool saved = Report(cause, path);
        Announce(saved, path.text);
    }
    // The system's own handling follows: a core dump or the default end of the process.
    signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs, so the raised one stays pending and takes its
    // default action when the handler returns.
    raise(sig);
}

void OnTerminate() {
    if (!gCrashing.exchange(true)) {
        Line cause;
        cause.Add("std::terminate");
        // Terminate can also be called with no exception in flight; the pointer is then null and
        // the cause stays plain. Otherwise rethrowing is the way to reach the exception's type and
        // its message.
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                cause.Add(" with an uncaught exception: ").Add(e.what());
            } catch (...) {
                cause.Add(" with an uncaught exception of unknown type");
            }
        }
        Line path;
        bool saved = Report(cause, path);
        Announce(saved, path.text);
    }
    // With the default action restored, abort ends the process directly instead of entering
    // OnSignal.
    signal(SIGABRT, SIG_DFL);
    std::abort();
}

void Copy(char* to, size_t size, const std::string& from) {
    // strncpy leaves out the terminator when the source fills the space, so the last byte is set
    // by hand. Longer names are cut to size - 1 characters.
    std::strncpy(to, from.c_str(), size - 1);
    to[size - 1] = '\0';
}

}  // namespace

bool InstallCrashHandler(const std::string& reportFolder, const std::string& programName,
                         CrashAnnouncer announcer) {
    // Two threads installing at once are serialised here; the second then finds gInstalled set and
    // returns false.
    std::lock_guard<std::mutex> guard(gInstallLock);
    if (gInstalled.load()) return false;
    // These buffers must be complete before the first sigaction below, because a signal may arrive
    // right after it and the handler reads them without a lock.
    Copy(gFolder, sizeof gFolder, reportFolder.empty() ? std::string(".") : reportFolder);
    Copy(gProgram, sizeof gProgram, programName.empty() ? std::string("program") : programName);
    const char* temporary = std::getenv("TMPDIR");
    Copy(gFallbackFolder, sizeof gFallbackFolder, temporary && *temporary ? temporary : "/tmp");
    gAnnouncer = announcer;

    // The first backtrace loads the unwinder; doing it now keeps the allocator out of the handler.
    void* warm[4];
    backtrace(warm, 4);

    // Static because the kernel keeps using this memory after the function returns. An alternate
    // stack belongs to a single thread, so this one serves just the caller; other threads use
    // PrepareThreadSignalStack.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = &OnSignal;
    // SA_SIGINFO delivers the code and address that the report prints. SA_ONSTACK moves the
    // handler to the alternate stack, without which a stack overflow would leave it no room to
    // run.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals) sigaction(sig, &action, nullptr);
    gPreviousTerminate = std::set_terminate(&OnTerminate);
    gInstalled.store(true);
    return true;
}

bool IsCrashHandlerInstalled() { return gInstalled.load(); }

namespace {
// The calling thread's own alternate stack, or null when it has none from
// PrepareThreadSignalStack.
thread_local void* tStack = nullptr;
}

void PrepareThreadSignalStack() {
    // Repeated calls keep the stack already in place. A thread that calls this before the
    // installation gets nothing and has to call again afterwards.
    if (!gInstalled.load() || tStack) return;
    const size_t size = 64 * 1024;
    tStack = std::malloc(size);
    if (!tStack) return;
    stack_t stack{};
    stack.ss_sp = tStack;
    stack.ss_size = size;
    // Freeing on failure keeps the rule that a non-null tStack is registered with the kernel.
    if (sigaltstack(&stack, nullptr) != 0) {
        std::free(tStack);
        tStack = nullptr;
    }
}

void ReleaseThreadSignalStack() {
    if (!tStack) return;
    stack_t none{};
    // The stack is disabled before it is freed; otherwise a later signal would run its handler on
    // released memory. It must be called on the thread that owns the stack.
    none.ss_flags = SS_DISABLE;
    sigaltstack(&none, nullptr);
    std::free(tStack);
    tStack = nullptr;
}

// Leaves gCrashing alone, so a real crash later on still gets its own report.
std::string WriteCrashReport(const std::string& cause) {
    Line text;
    text.Add(cause.c_str());
    Line path;
    if (!Report(text, path)) return {};
    return path.text;
}

}  // namespace quillfen::platform
