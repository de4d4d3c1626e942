#pragma once
// The 22 note values a tempo-synced time can take, ascending by duration, and their lengths in
// milliseconds at a tempo and time-signature denominator.

#include <array>
#include <cstdint>

#include "core/DString.h"

namespace quillfen {

namespace NoteValues {
constexpr int kCount = 22;
using Durations = std::array<float, kCount>;

const char* Name(int index);
const DStringList& Names();
// Durations in milliseconds; a denominator of 8 doubles every entry against 4.
Durations Compute(int64_t tempo, int64_t denominator);
// Index of the duration nearest to x (ties go to the longer one).
int Nearest(const Durations& durations, float x);
}  // namespace NoteValues

}  // namespace quillfen
