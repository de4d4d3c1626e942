#pragma once
// The meta text: the program's one textual form of a DMessage, lines of a quoted key, a colon
// and a value. Only float, 64-bit integer and string items make the trip; an inline value is
// written first as seven ".small" lines and comes back as ordinary items.
//
// Written:  "key":0.750000   "key":120000   "key":"text"   (a double quote in a string becomes
// two apostrophes). Read: words, quoted strings (no escapes), integers, reals and colons, with
// every byte outside '!'..'~' separating tokens.

#include <cstdint>

#include "core/DMessage.h"

namespace quillfen {

struct DToken {
    enum Kind { Word = 0, Integer = 1, Real = 2, Colon = 3, End = 4, Error = 5 };
    Kind kind = End;
    DString text;
    int64_t integer = 0;
    float real = 0.0f;
    DString error;
};

class DDictionary {
public:
    DDictionary() = default;

    static DString MessageToText(const DMessage& message);
    static DString MessageToText(const DMessagePtr& message) {
        return message ? MessageToText(*message) : DString();
    }

    // Adds one item per key and value read. A separator that is not a colon throws DException
    // (items read before it stay). Reading stops without complaint at the end of the text or at
    // a token that cannot start a key (the "$" after a network head); the answer tells which:
    // true when the whole text was read; stoppedAt gets the position where it stopped.
    static bool TextToMessage(const DString& text, const DMessagePtr& message,
                              size_t* stoppedAt = nullptr);
    // The form for files: every malformed input throws DException naming its position: a bad byte
    // or an unterminated string where a key belongs, a missing, bad or unterminated value (a file
    // cut inside a string or right after a colon), and a zero byte anywhere.
    static void FileTextToMessage(const DString& text, const DMessagePtr& message);

    // The next token from a position, moving the position past it.
    static DToken NextToken(const DString& text, size_t& position);
    // Reads every token up to the end or the first error (a self-test; nothing calls it).
    static void TokenTest(const DString& text);

private:
    static bool ReadPairs(const DString& text, const DMessagePtr& message, bool strict,
                          size_t* stoppedAt);
};

}  // namespace quillfen
