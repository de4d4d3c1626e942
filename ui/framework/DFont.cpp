#include "ui/framework/DFont.h"

#include <mutex>
#include <vector>

#include "core/DException.h"
#include "core/DPath.h"
#include "core/DStream.h"
#include "ui/framework/JuceBridge.h"

namespace quillfen {

namespace {

// The private typefaces, filled on the application thread at start-up; the lock keeps a late
// load from racing a window that is already drawing.
struct PrivateFonts {
    std::mutex lock;
    std::vector<juce::Typeface::Ptr> typefaces;
    int count = 0;
};

PrivateFonts& Fonts() {
    static PrivateFonts fonts;
    return fonts;
}

juce::Typeface::Ptr FindPrivate(const juce::String& family) {
    auto& fonts = Fonts();
    std::lock_guard<std::mutex> guard(fonts.lock);
    for (auto& typeface : fonts.typefaces) {
        if (typeface->getName() == family) return typeface;
    }
    return nullptr;
}

bool IsInstalled(const juce::String& family) {
    static std::once_flag once;
    static juce::StringArray families;
    std::call_once(once, [] { families = juce::Font::findAllTypefaceNames(); });
    return families.contains(family);
}

// JUCE hands data that FreeType cannot open straight on to a null face, so anything that is not
// a whole TrueType or OpenType font (its table directory and the tables a face needs inside the
// data) stops here.
bool LooksLikeFont(const std::vector<char>& data) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    const size_t n = data.size();
    auto u16 = [p](size_t i) { return uint32_t(p[i]) << 8 | p[i + 1]; };
    auto u32 = [p](size_t i) {
        return uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3];
    };
    if (n < 12) return false;
    const uint32_t tag = u32(0);
    if (tag != 0x00010000 && tag != 0x4f54544f /* OTTO */ && tag != 0x74727565 /* true */)
        return false;
    const uint32_t tables = u16(4);
    if (tables == 0 || 12 + size_t(tables) * 16 > n) return false;
    int needed = 0;
    for (uint32_t i = 0; i < tables; ++i) {
        const size_t entry = 12 + size_t(i) * 16;
        const uint32_t name = u32(entry), offset = u32(entry + 8), length = u32(entry + 12);
        if (uint64_t(offset) + length > n) return false;
        if (name == 0x68656164 /* head */ || name == 0x6e616d65 /* name */ ||
            name == 0x636d6170 /* cmap */)
            ++needed;
    }
    return needed == 3;
}

}  // namespace

DFont::DFont() : mFamily(kDefaultFamily) {}

DFont::DFont(const DFont& other)
    : mSize(other.mSize),
      mBold(other.mBold),
      mItalic(other.mItalic),
      mUnderline(other.mUnderline),
      mFamily(other.mFamily) {}

DFont& DFont::operator=(const DFont& other) {
    if (this != &other)
        Set(other.mFamily, other.mSize, other.mBold, other.mItalic, other.mUnderline);
    return *this;
}

DFont::~DFont() = default;

void DFont::Set(const DString& family, float size, bool bold, bool italic, bool underline) {
    mFamily = family;
    mSize = size;
    mBold = bold;
    mItalic = italic;
    mUnderline = underline;
}

DString DFont::BuiltFamily() const {
    return mBuiltFont ? DString(mBuiltFont->font.getTypefaceName().toRawUTF8()) : DString();
}

void DFont::Rebuild() {
    const juce::String family = ToJuce(mFamily);
    int style = juce::Font::plain;
    if (mBold) style |= juce::Font::bold;
    if (mItalic) style |= juce::Font::italic;
    if (mUnderline) style |= juce::Font::underlined;
    juce::Font font;
    if (auto typeface = FindPrivate(family)) {
        font = juce::Font(typeface);
        font.setStyleFlags(style);
    } else {
        font = juce::Font(IsInstalled(family) ? family : juce::Font::getDefaultSansSerifFontName(),
                          10.0f, style);
    }
    // The size is the em size, as the program's layouts were drawn with.
    font = font.withPointHeight(mSize);
    if (!mBuiltFont) mBuiltFont = std::make_unique<Built>();
    mBuiltFont->font = font;
    mAscent = font.getAscent();
    mDescent = font.getDescent();
    mLineSpacing = font.getHeight();
    mBuilt = true;
}

bool LoadPrivateFont(const DString& path) {
    std::unique_ptr<DStream> stream;
    try {
        stream = DPath::OpenStream(path);
    } catch (const DException&) {
        return false;
    }
    if (!stream || !stream->IsOpen()) return false;
    const int64_t size = stream->Size64();
    // No font file of ours comes near this; anything larger is not a font.
    if (size <= 0 || size > (64 << 20)) return false;
    std::vector<char> bytes(static_cast<size_t>(size));
    if (stream->Read(bytes.data(), size) != size) return false;
    if (!LooksLikeFont(bytes)) return false;
    auto typeface = juce::Typeface::createSystemTypefaceFor(bytes.data(), bytes.size());
    if (!typeface) return false;
    auto& fonts = Fonts();
    std::lock_guard<std::mutex> guard(fonts.lock);
    fonts.typefaces.push_back(typeface);
    ++fonts.count;
    return true;
}

int PrivateFontCount() {
    auto& fonts = Fonts();
    std::lock_guard<std::mutex> guard(fonts.lock);
    return fonts.count;
}

}  // namespace quillfen
