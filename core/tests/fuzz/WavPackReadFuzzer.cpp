// Decodes arbitrary bytes as a WavPack file through the stream reader, reading, seeking and
// reading again, so every path of the reader sees hostile input.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/DMemoryStream.h"
#include "core/DWavPackStream.h"

using namespace quillfen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DWavPackStream stream(std::make_unique<DMemoryStream>(data, size), "fuzz.wv");
    if (!stream.IsOpen()) return 0;
    int64_t bytes = stream.Size64();
    std::vector<char> buffer(16384);
    int64_t total = 0;
    while (total < (1 << 20)) {
        int64_t n = stream.Read(buffer.data(),
                                static_cast<int64_t>(buffer.size()) - 2);  // not a whole frame
        if (n <= 0) break;
        total += n;
    }
    if (bytes > 0) {
        stream.Seek(bytes / 2, DStream::kFromStart);
        stream.Read(buffer.data(), 4096);
        stream.Seek(400, DStream::kFromEnd);
        stream.Read(buffer.data(), 4096);
        stream.Seek(40, DStream::kFromCurrent);
        stream.Read(buffer.data(), 400);
    }
    return 0;
}
