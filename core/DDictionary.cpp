/*
 * Turns a DMessage into meta text and meta text back into message items. Writing goes through the
 * Append helpers, the inline value first and then the items in the order the message lists them.
 * Reading rests on one scanner, NextToken, whose whole state is the position its caller passes in,
 * and on one loop, ReadPairs, which takes tokens in threes (key, colon, value) and adds an item
 * for each usable value. TextToMessage and FileTextToMessage run that same loop and differ only in
 * how it treats malformed text.
 */
#include "core/DDictionary.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "core/DException.h"
#include "core/DLog.h"

namespace quillfen {

namespace {

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// The point lets a bare .small.kind read as one word; it also makes .5 a word, not a number.
// Digits are left to IsWordByte, so x1 is one word, while 1x gives the integer 1 and then the word
// x.
bool IsWordStart(unsigned char c) {
    return IsLetter(c) || c == ',' || c == '.' || c == '<' || c == '>' || c == '~';
}
bool IsWordByte(unsigned char c) { return IsWordStart(c) || IsDigit(c); }

void AppendQuoted(DString& out, const DString& key) {
    out.push_back('"');
    out.append(key);
    out.append("\":");
}

void AppendString(DString& out, const DString& key, const DString& value) {
    AppendQuoted(out, key);
    out.push_back('"');
    // The reader knows no escapes and ends a string at the next double quote, so one left in the
    // value would cut it short. The change is one-way: a"b is written as a''b and reads back that
    // way.
    out.append(value.Replace("\"", "''"));
    out.append("\"\n");
}

void AppendFloat(DString& out, const DString& key, float value) {
    char number[512];
    // The decimal point is what makes NextToken answer Real instead of Integer: 2 is written as
    // 2.000000. Only six decimals survive, so 0.0000001 comes back as 0.
    std::snprintf(number, sizeof number, "%f\n", static_cast<double>(value));
    AppendQuoted(out, key);
    out.append(number);
}

void AppendInt64(DString& out, const DString& key, int64_t value) {
    char number[32];
    std::snprintf(number, sizeof number, "%" PRId64 "\n", value);
    AppendQuoted(out, key);
    out.append(number);
}

// A signed 64-bit value; a digit run beyond the range gives the nearest end of it.
int64_t ParseInteger(const char* begin, const char* end) {
    bool negative = false;
    if (begin < end && (*begin == '-' || *begin == '+')) negative = *begin++ == '-';
    // The magnitude is gathered unsigned because the negative side reaches one further, to 2^63,
    // which a signed 64-bit value cannot hold as a positive number.
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
    uint64_t value = 0;
    for (; begin < end; ++begin) {
        uint64_t digit = static_cast<uint64_t>(*begin - '0');
        // Tested before multiplying, so value never wraps. With the positive limit
        // 9223372036854775807 and value 922337203685477580, a next digit 7 gives the bound
        // 922337203685477580 and passes; 8 gives 922337203685477579 and returns INT64_MAX.
        if (value > (limit - digit) / 10) return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + digit;
    }
    // Negated while still unsigned: for 2^63 the result is 2^63 again, whose bits are those of
    // INT64_MIN.
    return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

}  // namespace

DString DMessage::ToText() const { return DDictionary::MessageToText(*this); }

DString DDictionary::MessageToText(const DMessage& message) {
    DString out;
    if (message.HasInline()) {
        AppendInt64(out, ".small.kind", message.InlineKind());
        AppendString(out, ".small.name", message.InlineName());
        AppendInt64(out, ".small.int32", message.InlineInt32());
        AppendInt64(out, ".small.int64", message.InlineInt64());
        AppendFloat(out, ".small.float", message.InlineFloat());
        AppendFloat(out, ".small.normal", message.InlineNormal());
        AppendString(out, ".small.string", message.InlineString());
    }
    for (const auto& [key, item] : message.Items()) {
        // The code picks the expected type and the cast confirms it; an item whose type does not
        // match its code, or whose code is not listed, leaves no line in the text.
        switch (item->Code()) {
            case kItemFloat:
                if (auto* f = dynamic_cast<const DMsgTemplateItem<float>*>(item.get()))
                    AppendFloat(out, key, f->Value());
                break;
            case kItemInt64:
                // int64_t and long long may be distinct types of the same width, and a template
                // item of one is not an item of the other, so both are tried under the one code.
                if (auto* i = dynamic_cast<const DMsgTemplateItem<int64_t>*>(item.get())) {
                    AppendInt64(out, key, i->Value());
                } else if (auto* ll =
                               dynamic_cast<const DMsgTemplateItem<long long>*>(item.get())) {
                    AppendInt64(out, key, ll->Value());
                }
                break;
            case kItemString:
                if (auto* s = dynamic_cast<const DMsgTemplateItem<DString>*>(item.get()))
                    AppendString(out, key, s->Value());
                break;
            default:
                break;
        }
    }
    return out;
}

// The first byte, or the byte after a sign, decides the kind. Each call either moves the position
// forward or answers End, so a loop that stops at End always finishes. For example -12.5:x gives
// the real -12.5, a colon and the word x.
DToken DDictionary::NextToken(const DString& text, size_t& position) {
    DToken token;
    const size_t length = text.size();
    auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    while (position < length && (at(position) < 33 || at(position) > 126)) ++position;
    if (position >= length) {
        token.kind = DToken::End;
        return token;
    }
    const size_t start = position;
    unsigned char c = at(position);
    auto error = [&](const DString& what) {
        token.kind = DToken::Error;
        token.error = what;
        return token;
    };
    bool signedToken = false;
    if (c == '+' || c == '-') {
        // A sign as the last byte has no follower to look at; reading at position + 1 would run
        // past the text.
        if (position + 1 >= length) {
            position = length;
            return error("unexpected character: ");
        }
        signedToken = true;
        c = at(position + 1);
    }
    if (IsDigit(c)) {
        size_t i = position + (signedToken ? 1 : 0);
        while (i < length && IsDigit(at(i))) ++i;
        // A point after the digits is enough for a real, so 12. is the real 12. Only one point is
        // taken: 1.5.2 gives the real 1.5 and then the word .2.
        bool real = i < length && at(i) == '.';
        if (real) {
            ++i;
            while (i < length && IsDigit(at(i))) ++i;
        }
        token.text = text.substr(start, i - start);
        position = i;
        if (real) {
            token.kind = DToken::Real;
            token.real = static_cast<float>(std::atof(token.text.CStr()));
        } else {
            token.kind = DToken::Integer;
            token.integer = ParseInteger(token.text.data(), token.text.data() + token.text.size());
        }
        return token;
    }
    if (!signedToken && c == ':') {
        ++position;
        token.kind = DToken::Colon;
        token.text = ":";
        return token;
    }
    if (IsWordStart(c)) {
        size_t i = position + (signedToken ? 1 : 0);
        while (i < length && IsWordByte(at(i))) ++i;
        token.kind = DToken::Word;
        token.text = text.substr(start, i - start);
        position = i;
        return token;
    }
    // Quoted text becomes a Word like a bare one, which keeps "12" a string where 12 would be an
    // integer. Bytes that separate tokens elsewhere are kept inside the quotes, and "" gives an
    // empty word.
    if (!signedToken && c == '"') {
        size_t i = position + 1;
        while (i < length && text[i] != '"' && text[i] != '\0') ++i;
        if (i >= length || text[i] == '\0') {
            position = length;
            return error("unterminate quote");
        }
        token.kind = DToken::Word;
        token.text = text.substr(position + 1, i - position - 1);
        position = i + 1;
        return token;
    }
    // A byte that cannot begin a token (after a sign: the byte that follows it).
    position += signedToken ? 2 : 1;
    return error(DString("unexpected character: ") + static_cast<char>(c));
}

namespace {

// The line recorded in the exception is the one in this helper, whichever check failed, so the
// message text and the position have to tell the failures apart.
[[noreturn]] void ThrowAt(const DString& what, size_t position) {
    char where[64];
    std::snprintf(where, sizeof where, "error at character: %ld", static_cast<long>(position));
    DTHROW(what + where);
}

// The first byte at or after 'position' that can belong to a token.
size_t TokenStart(const DString& text, size_t position) {
    // Must skip the same bytes as the loop at the head of NextToken, or the reported positions
    // would no longer point at the token that was read.
    while (position < text.size() && (static_cast<unsigned char>(text[position]) < 33 ||
                                      static_cast<unsigned char>(text[position]) > 126))
        ++position;
    return position;
}

}  // namespace

// The lenient form (network heads) stops quietly at a token that cannot start a key and passes
// over a missing or bad value; the strict form (files) throws for both, and for a zero byte
// anywhere, since a file cut short or padded with zeros must never load as a smaller message.
bool DDictionary::ReadPairs(const DString& text, const DMessagePtr& message, bool strict,
                            size_t* stoppedAt) {
    // Runs before the first token, so this failure leaves the message untouched; the later ones
    // keep the items already added. Without it a zero byte between tokens would pass as a
    // separator.
    if (strict) {
        const size_t zero = text.find('\0');
        if (zero != DString::npos)
            ThrowAt("Dictionary text invalid - bad meta file (zero byte)\n", zero);
    }
    size_t position = 0;
    size_t keyStart = 0;
    DToken key = NextToken(text, position);
    while (key.kind != DToken::End && key.kind != DToken::Error) {
        // Separator and value are both read before the separator is checked, so a wrong separator
        // is reported at the position after the value. Line breaks mean nothing here: in "a:"
        // followed by "b:1" on the next line, b becomes the value of a, and the colon left over is
        // taken as the next key.
        DToken separator = NextToken(text, position);
        // Noted before the value is scanned, because NextToken moves past a bad token, and to the
        // end of the text for an unterminated string.
        const size_t valueStart = TokenStart(text, position);
        DToken value = NextToken(text, position);
        if (separator.kind != DToken::Colon) {
            if (key.kind == DToken::Word)
                ThrowAt("Dictionary separater invalid - bad meta file\n", position);
            ThrowAt("Dictionary value invalid - bad meta file\n", position);
        }
        switch (value.kind) {
            case DToken::Word:
                message->AddString(key.text, value.text);
                break;
            case DToken::Integer:
                message->AddInt64(key.text, value.integer);
                break;
            case DToken::Real:
                message->AddFloat(key.text, value.real);
                break;
            // In the lenient form the bad token has already been consumed, so reading resumes
            // behind it: a:$ b:2 adds only b.
            default:
                if (strict) {
                    DString why = value.kind == DToken::End     ? DString("no value before the end")
                                  : value.kind == DToken::Colon ? DString("a colon")
                                                                : value.error;
                    ThrowAt("Dictionary value invalid - bad meta file (" + why + ")\n", valueStart);
                }
                break;
        }
        // Remembers where the next key begins, since NextToken will have passed it by the time it
        // proves unreadable. In a:1 $ the reading stops with the position of the $.
        keyStart = position;
        key = NextToken(text, position);
    }
    keyStart = TokenStart(text, keyStart);
    if (key.kind == DToken::Error && strict) {
        ThrowAt("Dictionary text invalid - bad meta file (" + key.error + ")\n", keyStart);
    }
    // The first byte of the token that ended the reading.
    if (stoppedAt) *stoppedAt = key.kind == DToken::End ? text.size() : keyStart;
    return key.kind == DToken::End;
}

bool DDictionary::TextToMessage(const DString& text, const DMessagePtr& message,
                                size_t* stoppedAt) {
    return ReadPairs(text, message, false, stoppedAt);
}

void DDictionary::FileTextToMessage(const DString& text, const DMessagePtr& message) {
    // The answer can be dropped: with strict set, ReadPairs either reaches the end of the text or
    // throws.
    ReadPairs(text, message, true, nullptr);
}

void DDictionary::TokenTest(const DString& text) {
    size_t position = 0;
    for (;;) {
        DToken token = NextToken(text, position);
        if (token.kind == DToken::End || token.kind == DToken::Error) break;
        DebugPrint("%d %s\n", static_cast<int>(token.kind), token.text.CStr());
    }
}

}  // namespace quillfen
