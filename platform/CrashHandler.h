#pragma once
// The crash handler: on a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS) or
// std::terminate it writes a crash report (the cause, the thread, a backtrace and the map of
// loaded modules) to a new file "<program>-<unix seconds>-<pid>.dmp" in the report folder, tells
// the installed announcer the outcome, and then lets the system's own handling follow (the
// signal is raised again with its default action).
//
// The signal path uses only calls that are safe in a signal handler; the report folder and the
// names are fixed at installation. Each thread needs an alternate signal stack for a stack
// overflow to be reported: the installing thread gets one, and so does every Thread of ours
// started after the installation.

#include <string>

namespace quillfen::platform {

// Called once after a report was attempted, on the crashing thread: saved tells whether the
// report was written, path names the file. Runs in signal context: write(2) and the like only.
using CrashAnnouncer = void (*)(bool saved, const char* path);

// Installs the handlers on the first call and answers true; later calls change nothing and
// answer false.
bool InstallCrashHandler(const std::string& reportFolder, const std::string& programName, CrashAnnouncer announcer);
bool IsCrashHandlerInstalled();

// Gives the calling thread an alternate signal stack while the handler is installed (a no-op
// otherwise); ReleaseThreadSignalStack takes it back before the thread ends.
void PrepareThreadSignalStack();
void ReleaseThreadSignalStack();

// Writes a report now with the given cause; the path of the file (empty when it could not be
// written). Not for signal context.
std::string WriteCrashReport(const std::string& cause);

}  // namespace quillfen::platform
