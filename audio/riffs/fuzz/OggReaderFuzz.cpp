// Any bytes given to the Ogg Vorbis reader give samples or a DException, nothing else.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/riffs/DOggFile.h"
#include "core/DException.h"
#include "core/DMemoryStream.h"

// libvorbisfile itself loses a few bytes on some malformed headers (inside ov_open_callbacks,
// whatever the caller does afterwards); that is the system library's, not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quillfen::DMemoryStream stream(data, size, "fuzz.ogg");
    try {
        quillfen::DOggFile file(&stream);
        std::vector<float> left(4096), right(4096);
        // Bounded: a hostile stream may claim any length.
        for (int i = 0; i < 256 && file.Read(left.data(), right.data(), 4096) > 0; ++i) {
        }
        file.Seek(10);
        file.Read(left.data(), nullptr, 100);
    } catch (const quillfen::DException&) {
    }
    return 0;
}
