/*
 * Implements the text types' number formatting, searching, splitting and joining, and the
 * conversion between UTF-8 and UTF-16. ToWide and FromWide carry the conversions: the wide
 * constructors here, ToString and NewWideArray go through them. Malformed input does not fail but
 * is replaced unit by unit, so a round trip of invalid bytes does not restore them. Positions and
 * lengths count bytes or 16-bit units, not characters. Splitting appends to the caller's list, and
 * Join changes its own object.
 */
#include "core/DString.h"

#include <algorithm>
#include <cstdio>

#include "core/DLog.h"

namespace quillfen {

namespace {
// The buffer holds every format used here: a 64-bit integer needs at most 20 characters, %g fewer
// than that.
DString Printed(const char* format, auto value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return DString(buffer);
}
}  // namespace

DString::DString(int v) : std::string(Printed("%ld", static_cast<long>(v))) {}
DString::DString(long v) : std::string(Printed("%ld", v)) {}
DString::DString(long long v) : std::string(Printed("%lld", v)) {}
DString::DString(unsigned int v) : std::string(Printed("%lu", static_cast<unsigned long>(v))) {}
DString::DString(unsigned long v) : std::string(Printed("%lu", v)) {}
// %g keeps six significant digits: 1234567 becomes "1.23457e+06", so the text may not read back to
// the same value.
DString::DString(float v) : std::string(Printed("%g", static_cast<double>(v))) {}
DString::DString(double v) : std::string(Printed("%g", v)) {}

long DString::FindChar(char c) const {
    size_t at = find(c);
    return at == npos ? -1 : static_cast<long>(at);
}

bool DString::StartsWith(const DString& prefix) const {
    if (prefix.size() > size()) return false;
    return compare(0, prefix.size(), prefix) == 0;
}

bool DString::EndsWith(const DString& suffix) const {
    // Without the size test the start position would wrap round below zero; an empty suffix
    // matches every string.
    if (suffix.size() > size()) return false;
    return compare(size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Only ASCII letters change, 32 apart from their other case; UTF-8 bytes of other characters stay
// as they are, and so does the length.
DString DString::ToUpper() const {
    DString r(*this);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return r;
}

DString DString::ToLower() const {
    DString r(*this);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return r;
}

DString DString::Replace(const DString& needle, const DString& replacement) const {
    // An empty needle matches nowhere: the string comes back unchanged.
    if (needle.empty()) return *this;
    DString result;
    size_t from = 0;
    for (;;) {
        size_t at = find(needle, from);
        if (at == npos) break;
        result.append(*this, from, at - from);
        result.append(replacement);
        // The search goes on behind the match and never looks into the replacement: "aaa" with
        // "aa" replaced by "a" gives "aa".
        from = at + needle.size();
    }
    result.append(*this, from, npos);
    return result;
}

// Empty pieces are dropped, so "a..b" cut at '.' adds "a" and "b"; an empty string adds nothing.
void DString::Tokenize(char separator, DStringList& pieces) const {
    DString piece;
    for (char c : *this) {
        if (c != separator) {
            piece.push_back(c);
        } else if (!piece.empty()) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
}

// Empty pieces are kept: n separators add n + 1 pieces, so "a..b" gives "a", "" and "b", and an
// empty string gives one empty piece.
void DString::Split(char separator, DStringList& pieces) const {
    DString piece;
    for (char c : *this) {
        if (c != separator) {
            piece.push_back(c);
        } else {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    pieces.push_back(piece);
}

DString& DString::Join(const DStringList& pieces, char separator) {
    return Join(pieces, DString(separator));
}

// Appends to what the string already holds: "x" joined with "a" and "b" by "," becomes "xa,b". The
// separator stands only between pieces.
DString& DString::Join(const DStringList& pieces, const DString& separator) {
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) append(separator);
        append(pieces[i]);
    }
    return *this;
}

// Prints results to be compared by eye: "hez lz 4365z2zsbztzlo", then 9 for the eight separators.
void DString::UnitTest() {
    DebugPrint("DString::UnitTest START\n");
    DString text("he. l. 4365.2.sb.t.lo");
    DStringList pieces;
    text.Tokenize('.', pieces);
    DString joined;
    joined.Join(pieces, 'z');
    DebugPrint("%s\n", joined.CStr());
    DStringList empties;
    DString("........").Split('.', empties);
    DebugPrint("%d\n", static_cast<int>(empties.size()));
    DebugPrint("DString::UnitTest END\n\n");
}

namespace {
// The length of a valid UTF-8 sequence starting at i with its code point, or 0.
size_t DecodeUtf8(const DString& s, size_t i, char32_t& point) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    size_t length;
    // The smallest code point that needs this length; anything below it is an overlong form, such
    // as C0 80 for zero.
    char32_t minimum;
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, minimum = 0x80, point = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, minimum = 0x800, point = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, minimum = 0x10000, point = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is refused before its missing bytes are read.
    if (i + length > s.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        point = (point << 6) | (byte(i + k) & 0x3f);
    }
    if (point < minimum || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
    return length;
}
}  // namespace

DWideString ToWide(const DString& s) {
    DWideString w;
    w.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t point;
        size_t length = DecodeUtf8(s, i, point);
        if (length == 0) {
            // An invalid byte becomes the unit of the same value, and decoding resumes at the next
            // byte. The cast through unsigned char keeps E9 at 0x00E9 where char is signed.
            w.push_back(static_cast<char16_t>(static_cast<unsigned char>(s[i])));
            ++i;
            continue;
        }
        if (point >= 0x10000) {
            // A pair carries 20 bits: 0x1F600 leaves 0xF600, giving D83D and DE00.
            point -= 0x10000;
            w.push_back(static_cast<char16_t>(0xd800 + (point >> 10)));
            w.push_back(static_cast<char16_t>(0xdc00 + (point & 0x3ff)));
        } else {
            w.push_back(static_cast<char16_t>(point));
        }
        i += length;
    }
    return w;
}

DString FromWide(const DWideString& w) {
    DString s;
    s.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        char32_t point = w[i];
        if (point >= 0xd800 && point <= 0xdbff && i + 1 < w.size() && w[i + 1] >= 0xdc00 && w[i + 1] <= 0xdfff) {
            point = 0x10000 + ((point - 0xd800) << 10) + (w[i + 1] - 0xdc00);
            ++i;
        } else if (point >= 0xd800 && point <= 0xdfff) {
            point = 0xfffd;  // a lone surrogate has no 8-bit form
        }
        if (point < 0x80) {
            s.push_back(static_cast<char>(point));
        } else if (point < 0x800) {
            s.push_back(static_cast<char>(0xc0 | (point >> 6)));
            s.push_back(static_cast<char>(0x80 | (point & 0x3f)));
        } else if (point < 0x10000) {
            s.push_back(static_cast<char>(0xe0 | (point >> 12)));
            s.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3f)));
            s.push_back(static_cast<char>(0x80 | (point & 0x3f)));
        } else {
            s.push_back(static_cast<char>(0xf0 | (point >> 18)));
            s.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3f)));
            s.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3f)));
            s.push_back(static_cast<char>(0x80 | (point & 0x3f)));
        }
    }
    return s;
}

// The caller owns the zero-terminated array and must release it with FreeWideArray; null gives
// null.
char16_t* NewWideArray(const char* s) {
    if (!s) return nullptr;
    DWideString w = ToWide(DString(s));
    auto* array = new char16_t[w.size() + 1];
    std::copy(w.begin(), w.end(), array);
    array[w.size()] = 0;
    return array;
}

void FreeWideArray(char16_t* array) { delete[] array; }

DWideString::DWideString(const char* s) : std::u16string(ToWide(DString(s))) {}
DWideString::DWideString(const DString& s) : std::u16string(ToWide(s)) {}

DWideString DWideString::Substring(size_t start, size_t count) const {
    // substr throws when start is past the end; a count that is too large is cut.
    if (start >= size()) return {};
    return DWideString(substr(start, count));
}

long DWideString::FindChar(char16_t c) const {
    size_t at = find(c);
    return at == npos ? -1 : static_cast<long>(at);
}

DWideString& DWideString::Join(const DWideStringList& pieces, char16_t separator) {
    return Join(pieces, DWideString(separator));
}

DWideString& DWideString::Join(const DWideStringList& pieces, const DWideString& separator) {
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) append(separator);
        append(pieces[i]);
    }
    return *this;
}

void DWideString::Split(char16_t separator, DWideStringList& pieces) const {
    DWideString piece;
    for (char16_t c : *this) {
        if (c != separator) {
            piece.push_back(c);
        } else if (!piece.empty()) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    pieces.push_back(piece);
}

DString DWideString::ToString() const { return FromWide(*this); }

void DWideString::UnitTest() {
    DebugPrint("DString::UnitTest START\n");
    DWideString text(u"he. l. 4365.2.sb.t.lo");
    DWideStringList pieces;
    text.Split(u'.', pieces);
    DWideString joined;
    joined.Join(pieces, u'z');
    DebugPrint("%s\n", joined.ToString().CStr());
    DebugPrint("DString::UnitTest END\n\n");
}

}  // namespace quillfen
