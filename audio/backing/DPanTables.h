#pragma once
// The two process-wide pan laws of the backing instruments, made on first use and kept until the
// program ends (read from the audio thread without a lock once made).

#include "dsp/TLookupTable.h"

namespace quillfen {

struct DPanTables {
    std::unique_ptr<TDSP::TLookupTable> left;
    std::unique_ptr<TDSP::TLookupTable> right;

    // A drum section's law over 0..1: equal power with an x·|x| curve, slow near the centre.
    static const DPanTables& Section();
    // The drummer's balance over -1..1: each side at full level until the other side's half.
    static const DPanTables& Drummer();
};

}  // namespace quillfen
