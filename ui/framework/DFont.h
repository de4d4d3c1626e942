#pragma once
// A font by family, size (its em size, in window units) and style. The typeface is built on
// demand, looked up first among the program's private fonts (loaded from memory at start-up),
// then among the installed ones, and else the generic sans-serif family. A font belongs to the
// thread of the window that uses it; the private font list is filled on the application thread
// before any window draws and only read afterwards.

#include <memory>

#include "core/DString.h"

namespace quillfen {

class DFont {
public:
    DFont();
    // A copy takes family, size and styles, not the built typeface or its metrics.
    DFont(const DFont& other);
    DFont& operator=(const DFont& other);
    ~DFont();

    void SetSize(float size) { mSize = size; }
    void SetFamily(const DString& family) { mFamily = family; }
    void SetBold(bool on) { mBold = on; }
    void SetItalic(bool on) { mItalic = on; }
    void SetUnderline(bool on) { mUnderline = on; }
    void Set(const DString& family, float size, bool bold, bool italic, bool underline);

    float Size() const { return mSize; }
    bool IsBold() const { return mBold; }
    bool IsItalic() const { return mItalic; }
    bool IsUnderline() const { return mUnderline; }
    DString Family() const { return mFamily; }

    // Builds the typeface and the metrics; every text operation calls it first.
    void Rebuild();
    bool IsBuilt() const { return mBuilt; }
    // The family actually used by the last build (the fallback when the family is unknown).
    DString BuiltFamily() const;
    // In window units; 0 until the font was built once.
    float Ascent() const { return mAscent; }
    float Descent() const { return mDescent; }
    float LineSpacing() const { return mLineSpacing; }

    struct Built;
    const Built* BuiltFont() const { return mBuiltFont.get(); }

    static constexpr const char* kDefaultFamily = "AauxMedium";

private:
    std::unique_ptr<Built> mBuiltFont;
    bool mBuilt = false;
    float mSize = 10.0f;
    bool mBold = false;
    bool mItalic = false;
    bool mUnderline = false;
    DString mFamily;
    float mAscent = 0.0f;
    float mDescent = 0.0f;
    float mLineSpacing = 0.0f;
};

// Loads one font file (a path the path layer opens, archive entries included) into the private
// fonts; false when it cannot be read or is no font. Application thread, before windows draw.
bool LoadPrivateFont(const DString& path);
int PrivateFontCount();

}  // namespace quillfen
