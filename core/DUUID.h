#pragma once
// Time-based version-1 UUIDs as 36-character lower-case texts (RFC 4122 layout). The generator is
// locked, so two threads never share a clock reading and count, and its node and clock sequence
// come from the system's random source, so identifiers differ between processes started at once.

#include <cstddef>
#include <cstdint>

#include "core/DString.h"

namespace quillfen {

struct DUUID {
    uint32_t timeLow = 0;
    uint16_t timeMid = 0;
    uint16_t timeHighAndVersion = 0;
    uint8_t clockSeqHighAndReserved = 0;
    uint8_t clockSeqLow = 0;
    uint8_t node[6] = {};
};

DUUID CreateUUID();
DString CreateUUIDString();
// Writes the text and its terminating zero; nothing when 'size' is below 38.
void UUIDToText(char* buffer, size_t size, const DUUID& uuid);
void NewUUIDText(char* buffer, size_t size);

}  // namespace quillfen
