// Feeds arbitrary bytes to the meta text reader: it may throw its own exception, never crash,
// and whatever it reads must write back and read again to as many items.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/DDictionary.h"
#include "core/DException.h"

using namespace quillfen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DString text(reinterpret_cast<const char*>(data), size);
    auto message = DMessage::Make();
    try {
        DDictionary::TextToMessage(text, message);
    } catch (const DException&) {
    }
    try {
        DDictionary::FileTextToMessage(text, DMessage::Make());
    } catch (const DException&) {
    }
    DString written = message->ToText();
    auto again = DMessage::Make();
    DDictionary::FileTextToMessage(written, again);  // our own text must read without fault
    // Every item comes back (an infinite float returns as the word "inf", so kinds may differ).
    if (again->ItemCount() != message->ItemCount()) std::abort();
    return 0;
}
