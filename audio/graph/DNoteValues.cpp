/*
 * Turns a tempo and a time-signature denominator into the lengths of a fixed table of note values,
 * and finds the value closest to a given time. The table, the names and the computed durations
 * share one index, so a result of Nearest can go straight to Name.
 */
#include "audio/graph/DNoteValues.h"

#include <cmath>

namespace quillfen {

namespace {
constexpr float kThird = 0.33333334f;

struct NoteValue {
    const char* name;
    float quarters;  // length in quarter notes when the denominator is 4
};

// The float products are part of the table: stored delay times were made from exactly these.
const NoteValue kNoteValues[NoteValues::kCount] = {
    {"64th note", 0.0625f},
    {"sixteenth note triplet", 0.25f * kThird},
    {"32nd note", 0.125f},
    {"eighth note triplet", 0.5f * kThird},
    {"sixteenth note", 0.25f},
    {"quarter note triplet", kThird},
    {"dotted sixteenth note", 0.375f},
    {"eighth note", 0.5f},
    {"dotted eighth note", 0.75f},
    {"quarter note", 1.0f},
    {"dotted quarter note", 1.5f},
    {"half note", 2.0f},
    {"dotted half note", 3.0f},
    {"whole note", 4.0f},
    {"dotted whole note", 6.0f},
    {"2 whole notes", 8.0f},
    {"3 whole notes", 12.0f},
    {"4 whole notes", 16.0f},
    {"5 whole notes", 20.0f},
    {"6 whole notes", 24.0f},
    {"7 whole notes", 28.0f},
    {"8 whole notes", 32.0f},
};
}  // namespace

const char* NoteValues::Name(int index) {
    if (index < 0 || index >= kCount) return "";
    return kNoteValues[index].name;
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const DStringList& NoteValues::Names() {
    static const DStringList names = [] {
        DStringList list;
        for (const auto& v : kNoteValues) list.emplace_back(v.name);
        return list;
    }();
    return names;
}

NoteValues::Durations NoteValues::Compute(int64_t tempo, int64_t denominator) {
    Durations durations{};
    const float bpm = static_cast<float>(tempo) * 0.001f;
    const float quarter = 1000.0f / (bpm * 0.016666668f);
    const float r = 1.0f / static_cast<float>(denominator);
    for (int i = 0; i < kCount; ++i) {
        // Dividing by 4r scales by denominator / 4: at 120 BPM a quarter note is 500 ms over 4 and
        // 1000 ms over 8.
        const float d = quarter * kNoteValues[i].quarters / (4.0f * r);
        // A zero tempo or denominator would give infinities that no delay line can take.
        durations[i] = std::isfinite(d) ? d : 0.0f;
    }
    return durations;
}

// Relies on ascending durations: stops at the first one not below x and compares it with the one
// before, so 300 between 250 and 375 picks 250. Beyond the last entry the last index is returned.
int NoteValues::Nearest(const Durations& durations, float x) {
    int i = 0;
    while (i < kCount && durations[i] < x) ++i;
    if (i == kCount) return kCount - 1;
    if (i > 0 && std::fabs(x - durations[i - 1]) < std::fabs(durations[i] - x)) return i - 1;
    return i;
}

}  // namespace quillfen
