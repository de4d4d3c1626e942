#pragma once
// The UTF-16 companion of DString, made only where text is handed on to wide interfaces (text
// drawing, measuring, fonts). Conversion takes a DString as the system's 8-bit text, which on
// Linux is UTF-8; bytes that are not valid UTF-8 are taken as Latin-1 so that no text is lost.

#include <string>

#include "core/DString.h"

namespace quillfen {

class DWideString;
using DWideStringList = std::vector<DWideString>;

class DWideString : public std::u16string {
public:
    DWideString() = default;
    DWideString(const char16_t* s) : std::u16string(s ? s : u"") {}
    DWideString(const std::u16string& s) : std::u16string(s) {}
    DWideString(std::u16string&& s) : std::u16string(std::move(s)) {}
    DWideString(char16_t c) : std::u16string(1, c) {}
    DWideString(const char* s);
    DWideString(const DString& s);

    size_t Length() const { return size(); }
    char16_t At(size_t index) const { return (*this)[index]; }
    DWideString& Append(const DWideString& other) {
        append(other);
        return *this;
    }
    DWideString Substring(size_t start, size_t count) const;
    long FindChar(char16_t c) const;
    DWideString& Join(const DWideStringList& pieces, char16_t separator);
    DWideString& Join(const DWideStringList& pieces, const DWideString& separator);
    // Unlike DString::Split, empty pieces between separators are dropped, but the piece after
    // the last separator is always appended, even when empty.
    void Split(char16_t separator, DWideStringList& pieces) const;
    DString ToString() const;

    static void UnitTest();
};

inline bool operator==(const DWideString& a, const DWideString& b) {
    return a.size() == b.size() && static_cast<const std::u16string&>(a) == static_cast<const std::u16string&>(b);
}
inline bool operator!=(const DWideString& a, const DWideString& b) { return !(a == b); }

DWideString ToWide(const DString& s);
DString FromWide(const DWideString& s);
// A newly allocated, terminated UTF-16 copy of a C string (null for null); free it with
// FreeWideArray.
char16_t* NewWideArray(const char* s);
void FreeWideArray(char16_t* array);

}  // namespace quillfen
