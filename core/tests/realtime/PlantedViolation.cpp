// The one forbidden call the planted-violation program makes on the audio thread's post path,
// chosen by name in LM_PLANTED_VIOLATION (none when unset), so one build serves every entry of
// the table in tools/guards/planted_violations.py.

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/tests/realtime/Violations.h"

namespace quillfen::test {

namespace {

// A system call through no C library function that the probe replaces: the real-time test passes
// it, and only the run under strace (tools/guards/strace_audio_thread.py) can report it.
constexpr Violation kUnseenByTheProbe{"getppid", ViolationKind::FileCall,
                                      [] { (void)syscall(SYS_getppid); }};

const Violation* const gPlanted = [] {
    const char* name = std::getenv("LM_PLANTED_VIOLATION");
    if (name && std::strcmp(name, kUnseenByTheProbe.name) == 0) return &kUnseenByTheProbe;
    return name ? FindViolation(name) : nullptr;
}();

}  // namespace

void CommitPlantedViolation() {
    if (gPlanted) gPlanted->commit();
}

}  // namespace quillfen::test
