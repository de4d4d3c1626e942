// Any bytes given to the WAV reader give samples or a DException, nothing else.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/riffs/DWaveFile.h"
#include "core/DException.h"
#include "core/DMemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quillfen::DMemoryStream stream(data, size, "fuzz.wav");
    try {
        quillfen::DWaveFile file(&stream);
        std::vector<float> left(1024), right(1024);
        int64_t total = 0;
        for (int64_t got; (got = file.Read(left.data(), right.data(), 1024)) > 0;) total += got;
        // Only an upper bound, because Read may stop early when the stream runs short.
        if (total > file.Length()) __builtin_trap();
        file.Seek(file.Length() / 2);
        // Reads again from the middle without a right buffer, which takes the branch that skips
        // the second channel.
        file.Read(left.data(), nullptr, 100);
    } catch (const quillfen::DException&) {
    }
    return 0;
}
