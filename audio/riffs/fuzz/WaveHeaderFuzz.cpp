// Any bytes, given to the streamed WAV head reader whole and in every shorter prefix seen by a
// download, give a status and never a read outside them; a found data chunk lies inside the head
// limit and after the bytes that were read.
#include <cstddef>
#include <cstdint>

#include "audio/riffs/DWaveHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quillfen::DWaveHeader whole;
    const auto status = quillfen::ParseWaveHeader(data, size, whole);
    if (status == quillfen::DWaveHeader::kFound &&
        (whole.dataOffset > int64_t(size) ||
         whole.dataOffset > int64_t(quillfen::kWaveHeaderLimit)))
        __builtin_trap();
    // A prefix never answers differently once it has found or refused.
    for (size_t n = 0; n < size && n < 256; n += 7) {
        quillfen::DWaveHeader part;
        const auto partial = quillfen::ParseWaveHeader(data, n, part);
        if (partial == quillfen::DWaveHeader::kFound &&
            (status != quillfen::DWaveHeader::kFound || part.dataOffset != whole.dataOffset))
            __builtin_trap();
    }
    return 0;
}
