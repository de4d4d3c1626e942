// Feeds arbitrary bytes to the connection's frame reader, cut into pieces at places the input
// itself chooses: it must never crash or hold more than its limits allow, every message it gives
// has its tail in a buffer of exactly the announced size, and the same bytes delivered whole give
// the same messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/DDictionary.h"
#include "net/DFrame.h"

using namespace quillfen;

namespace {

struct Outcome {
    std::vector<std::string> texts;
    bool stopped = false;
};

Outcome Read(const uint8_t* data, size_t size, size_t piece) {
    DFrameReader::Limits limits;
    limits.maxTextBytes = 4096;
    limits.maxTailBytes = 65536;
    DFrameReader reader(limits);
    Outcome outcome;
    for (size_t at = 0; at < size; at += piece) {
        reader.Append(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at));
        for (;;) {
            DMessagePtr m;
            const DFrameReader::Result r = reader.Next(m);
            if (r == DFrameReader::kNeedMore) break;
            if (r == DFrameReader::kTooLarge) {
                outcome.stopped = true;
                break;
            }
            if (r != DFrameReader::kMessage) continue;
            DByteBuffer bytes = FindFrameBytes(*m);
            int64_t count = 0;
            const bool counted = m->FindInt64Item(kBytesCountKey, count);
            if (bytes && (!counted || static_cast<int64_t>(bytes->size()) != count)) std::abort();
            std::string text = DDictionary::MessageToText(*m);
            text += std::to_string(m->What());
            if (bytes) text.append(bytes->begin(), bytes->end());
            outcome.texts.push_back(text);
        }
        if (outcome.stopped) break;
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t piece = size > 0 ? 1 + data[0] % 97 : 1;
    const Outcome whole = Read(data, size, size > 0 ? size : 1);
    const Outcome pieces = Read(data, size, piece);
    if (whole.texts != pieces.texts || whole.stopped != pieces.stopped) std::abort();
    return 0;
}
