#pragma once
// The program's entry: from the command line it registers the file types, installs a drum pack,
// hands a document path to the running instance, or becomes the running instance itself and
// runs the application until its thread ends.
//
// The command line is one unquoted string (the arguments joined by blanks, so a path with blanks
// arrives whole): "/RegisterTypes", "/newinstance" or one document path. Every other command
// line, an empty one included, goes to a running instance when there is one.

#include <vector>

#include "core/DAppUser.h"
#include "core/DString.h"

namespace quillfen {

namespace DLarkspurEntry {

constexpr const char* kAlreadyRunning =
    "Lutemill is already running. Please quit before launching again.";
constexpr const char* kInstanceName = "QFLLarkspurMutex";

struct Options {
    // Questions and messages (stand-alone: printed to the standard error).
    DAppUser* user = nullptr;
    // The runtime folder for the lock and socket; empty: the user's own.
    DString runtimeFolder;
    // Quit as soon as the start-up has finished (graph ready, main window up; the start-up
    // bench): prints "ready <ns>" and "quitting <ns>" on the standard output with the
    // monotonic clock.
    bool quitWhenReady = false;
};

// The command line as the entry sees it.
DString CommandLine(const std::vector<DString>& arguments);
// The document path in internal form: absolute, "/" separated; empty for a switch.
DString DocumentPath(const DString& commandLine);
// 0, or -1 when another instance holds the lock.
int Run(const std::vector<DString>& arguments, const Options& options);

}  // namespace DLarkspurEntry

}  // namespace quillfen
