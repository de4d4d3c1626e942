// The one forbidden call the planted-violation program makes on the audio thread's post path,
// chosen by name in LM_PLANTED_VIOLATION (none when unset), so one build serves every entry of
// the table in tools/guards/planted_violations.py.

#include <cstdlib>

#include "core/tests/realtime/Violations.h"

namespace quillfen::test {

namespace {

const Violation* const gPlanted = [] {
    const char* name = std::getenv("LM_PLANTED_VIOLATION");
    return name ? FindViolation(name) : nullptr;
}();

}  // namespace

void CommitPlantedViolation() {
    if (gPlanted) gPlanted->commit();
}

}  // namespace quillfen::test
