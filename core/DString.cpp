#include "core/DString.h"

#include <cstdio>

#include "core/DLog.h"

namespace quillfen {

namespace {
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
    if (suffix.size() > size()) return false;
    return compare(size() - suffix.size(), suffix.size(), suffix) == 0;
}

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
        from = at + needle.size();
    }
    result.append(*this, from, npos);
    return result;
}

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

DString& DString::Join(const DStringList& pieces, const DString& separator) {
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) append(separator);
        append(pieces[i]);
    }
    return *this;
}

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

// Bytes are taken as Latin-1 for the wide form: the program's text is ASCII in practice, and
// this keeps every byte reversible.
DWideString ToWide(const DString& s) {
    DWideString w;
    w.reserve(s.size());
    for (unsigned char c : s) w.push_back(static_cast<char16_t>(c));
    return w;
}

DString FromWide(const DWideString& w) {
    DString s;
    s.reserve(w.size());
    for (char16_t c : w) s.push_back(c < 256 ? static_cast<char>(c) : '?');
    return s;
}

}  // namespace quillfen
