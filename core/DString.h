#pragma once
// The program's one 8-bit text type: a standard string with empty-safe comparison, number
// constructors with fixed formats, prefix/suffix tests, ASCII case mapping, replace, split, join.
// It adds no fields, so it stands wherever a std::string is expected.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

class DString;
using DStringList = std::vector<DString>;

class DString : public std::string {
public:
    DString() = default;
    DString(char c) : std::string(1, c) {}
    DString(const char* s) : std::string(s ? s : "") {}
    DString(const char* s, size_t n) : std::string(s, n) {}
    DString(const std::string& s) : std::string(s) {}
    DString(std::string&& s) : std::string(std::move(s)) {}
    DString(std::string_view s) : std::string(s) {}
    DString(size_t n, char c) : std::string(n, c) {}
    DString(int v);
    DString(long v);
    DString(long long v);
    DString(unsigned int v);
    DString(unsigned long v);
    DString(float v);
    DString(double v);

    size_t Length() const { return size(); }
    const char* CStr() const { return c_str(); }
    void Clear() { if (!empty()) clear(); }
    size_t Find(const DString& needle) const { return find(needle); }
    long FindChar(char c) const;
    bool StartsWith(const DString& prefix) const;
    bool EndsWith(const DString& suffix) const;
    DString ToUpper() const;
    DString ToLower() const;
    DString Replace(const DString& needle, const DString& replacement) const;
    void Tokenize(char separator, DStringList& pieces) const;
    void Split(char separator, DStringList& pieces) const;
    DString& Join(const DStringList& pieces, char separator);
    DString& Join(const DStringList& pieces, const DString& separator);

    static void UnitTest();
};

// Byte order with unsigned comparison; empty strings equal and sort first.
inline bool operator==(const DString& a, const DString& b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return static_cast<const std::string&>(a) == static_cast<const std::string&>(b);
}
inline bool operator==(const DString& a, const char* b) { return a == DString(b); }
inline bool operator!=(const DString& a, const DString& b) { return !(a == b); }
inline bool operator!=(const DString& a, const char* b) { return !(a == DString(b)); }
// Beside standard strings (paths from the file system, say), with the same empty-safe rule.
inline bool operator==(const DString& a, const std::string& b) {
    return static_cast<const std::string&>(a) == b;
}
inline bool operator==(const std::string& a, const DString& b) { return b == a; }
inline bool operator!=(const DString& a, const std::string& b) { return !(a == b); }
inline bool operator!=(const std::string& a, const DString& b) { return !(b == a); }
inline bool operator<(const DString& a, const DString& b) {
    if (b.empty()) return false;
    if (a.empty()) return true;
    return static_cast<const std::string&>(a).compare(b) < 0;  // char_traits<char> compares as unsigned
}
inline DString operator+(const DString& a, const DString& b) {
    DString r(a);
    r.append(b);
    return r;
}
inline DString operator+(const DString& a, const char* b) { return a + DString(b); }
inline DString operator+(const char* a, const DString& b) { return DString(a) + b; }
inline DString operator+(const DString& a, char c) {
    DString r(a);
    r.push_back(c);
    return r;
}

}  // namespace quillfen

// The wide companion lives beside it; including either header gives both.
#include "core/DWideString.h"

template <>
struct std::hash<quillfen::DString> {
    size_t operator()(const quillfen::DString& s) const noexcept { return std::hash<std::string>{}(s); }
};
