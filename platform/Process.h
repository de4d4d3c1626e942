#pragma once
// Small process-wide settings and calls that are safe in a signal handler.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace quillfen::platform {

// A write to a closed socket or pipe fails with an error instead of ending the process.
bool IgnoreBrokenPipeSignal();
// Writes the whole text to a file descriptor with write(2) only (safe in a signal handler).
void WriteText(int fd, const char* text);
// Keeps an already loaded shared library loaded until the process ends, whoever unloads it
// later; false when the library is not loaded.
bool KeepLibraryLoaded(const std::string& path);

// Starts a program looked up on PATH with exactly these arguments (no shell, the first is the
// program's name) and returns without waiting; a detached thread reaps it. False when it could not
// be started.
bool StartProgram(const std::vector<std::string>& arguments);
// The same, and once the program has ended the reaping thread calls 'ended' with its exit
// status (-1 when it did not exit normally). Not called when it could not be started.
bool StartProgram(const std::vector<std::string>& arguments, std::function<void(int)> ended);
// Runs a program as StartProgram does, collects its standard output and waits for it: its exit
// status, or -1 when it could not be started or did not exit normally.
int RunProgram(const std::vector<std::string>& arguments, std::string& output);

// How a program run under a time limit ended.
struct ProgramOutcome {
    bool started = false;
    bool timedOut = false;   // killed at the time limit
    bool cancelled = false;  // killed because the caller asked
    int exitStatus = -1;     // when it exited by itself
    int signal = 0;          // the signal that ended it by itself (a crash, an abort)
};
// Runs a program by its path (no shell, no PATH search; the first argument is the program) with
// its standard input and error on /dev/null, collects its standard output, and ends it and every
// process it started with SIGKILL once timeoutMilliseconds have passed or *cancel turns true
// (checked every few milliseconds; may be null). The calling thread waits throughout.
ProgramOutcome RunProgramWithin(const std::vector<std::string>& arguments, int timeoutMilliseconds,
                                std::string& output, const std::atomic<bool>* cancel = nullptr);

}  // namespace quillfen::platform
