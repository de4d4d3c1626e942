// Messages kept as meta text in files, archive entries and downloads.

#include <algorithm>
#include <memory>
#include <vector>

#include "core/DDictionary.h"
#include "core/DException.h"
#include "core/DPath.h"
#include "core/DStream.h"

namespace quillfen::DPath {

bool MessageToPath(const DString& path, const DMessagePtr& message) {
    return WriteTextToPath(path, DDictionary::MessageToText(message));
}

namespace {

// Every byte from the stream's position to its end, zero bytes included: the meta reader must see
// them to report them.
DString RestOfStream(DStream& stream) {
    int64_t size = stream.Size64();
    int64_t position = stream.Seek(0, DStream::kFromCurrent);
    // With size 100 and position 40 this gives 60 bytes. A negative position counts as 0, and a
    // position past the end gives 0 bytes instead of a negative count.
    int64_t count = std::max<int64_t>(0, size - std::max<int64_t>(position, 0));
    std::vector<char> bytes(static_cast<size_t>(count));
    int64_t got = 0;
    while (got < count) {
        int64_t n = stream.Read(bytes.data() + got, count - got);
        // A stream that ends early or fails stops the loop, and the text then holds just the bytes
        // that arrived.
        if (n <= 0) break;
        got += n;
    }
    return DString(bytes.data(), static_cast<size_t>(got));
}

}  // namespace

DMessagePtr MessageFromStream(DStream& stream) {
    DString text = RestOfStream(stream);
    auto message = DMessage::Make(0);
    try {
        DDictionary::FileTextToMessage(text, message);
    } catch (const DException& e) {
        e.Log();
        DTHROW("DPath::MessageFromStream bad meta data found in memory");
    }
    return message;
}

DMessagePtr MessageFromPath(const DString& path) {
    DString text;
    // Opening happens outside the try block, so the open error for a missing plain file reaches
    // the caller. A null stream leaves the text empty.
    if (std::unique_ptr<DStream> stream{OpenStream(path)}) {
        stream->Rewind();
        text = RestOfStream(*stream);
    }
    auto message = DMessage::Make(0);
    try {
        DDictionary::FileTextToMessage(text, message);
    } catch (const DException& e) {
        e.Log();
        // A new message replaces the one being filled, so entries read before the error are not
        // passed on.
        auto bad = DMessage::Make(1);
        bad->AddString("badmetadata", path);
        return bad;
    }
    return message;
}

DString DrumName(const DString& drum) {
    if (!Exists(drum)) return DString();
    DString descriptor = drum + "?" + "drum.meta";
    // Once a descriptor exists its answer is final; the base name serves only packs without one.
    if (Exists(descriptor)) {
        DString name;
        DMessagePtr message = MessageFromPath(descriptor);
        if (message) message->FindString("name", name);
        return name;
    }
    return BaseName(drum);
}

}  // namespace quillfen::DPath
