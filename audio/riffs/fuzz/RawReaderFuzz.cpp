// The raw reader delivers whole frames of finite samples from any bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/riffs/DRawAudioFile.h"
#include "core/DException.h"
#include "core/DMemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The lowest bit of the first byte picks mono or stereo and the remaining bytes are the audio,
    // which is why an empty input is skipped.
    const int channels = (data[0] & 1) + 1;
    quillfen::DMemoryStream stream(data + 1, size - 1, "fuzz.raw");
    try {
        quillfen::DRawAudioFile file(&stream, 44100.0f, channels, quillfen::DRawAudioFile::kForReading);
        std::vector<float> left(333), right(333);
        int64_t total = 0;
        for (int64_t got; (got = file.Read(left.data(), right.data(), 333)) > 0;) {
            for (int64_t i = 0; i < got; ++i)
                if (!std::isfinite(left[size_t(i)]) || !std::isfinite(right[size_t(i)])) __builtin_trap();
            total += got;
        }
        // The reads must add up to exactly the length the file reports; stopping early is as much
        // a failure as delivering too much.
        if (total != file.Length()) __builtin_trap();
    } catch (const quillfen::DException&) {
    }
    return 0;
}
