#pragma once
// The crash handler: when a fatal signal or std::terminate ends the program, a crash report
// (cause, thread, backtrace, loaded modules) is written to "<program>-<seconds>-<pid>.dmp" in the
// report folder, the outcome is written to the standard error and the log ("Dump file saved
// successfully. ..." or "Failed to save dump file."), and the system's own handling follows.
// No question is asked: a crashing process cannot safely show a dialog, and the report costs
// nothing when unused.

#include "core/DString.h"

namespace quillfen {

struct DCrashContext {
    DString reportFolder;  // where reports go (the logs folder)
    DString programName = "Lutemill";
};

// Installs the handler on the first call, remembering the context, and answers true; later
// calls change nothing and answer false.
bool InstallCrashHandler(const DCrashContext& context);
// The context of the first installation (empty before).
DCrashContext CrashHandlerContext();

}  // namespace quillfen
