/*
 * Turns encoded pictures into ARGB pixels, writes them out as PNG and reads single pixels back in
 * straight colour. A path is opened as a stream, the stream is read into memory, and the bytes are
 * checked against the size limits before decoding where their header gives a size. SetImage then
 * installs the result together with its width and height, even when decoding failed. Pixels sit
 * behind a shared pointer, so copies, ShareFrom and the pixel lock refer to the same image.
 * PixelAt gives colours only between LockPixels and UnlockPixels.
 */
#include "ui/framework/DBitmap.h"

#include <cstring>
#include <vector>

#include "core/DException.h"
#include "core/DMemoryStream.h"
#include "core/DPath.h"
#include "core/DStream.h"
#include "ui/framework/DUrlBitmapCache.h"
#include "ui/framework/JuceBridge.h"

namespace quillfen {

namespace {

uint32_t Read16Le(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Read32Le(const uint8_t* p) { return Read16Le(p) | Read16Le(p + 2) << 16; }
uint32_t Read32Be(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// 26 bytes reach the end of the height field at offset 22, so PeekImageSize can read both
// dimensions without another length check.
bool IsBmp(const uint8_t* p, size_t n) { return n >= 26 && p[0] == 'B' && p[1] == 'M'; }

// Uncompressed Windows bitmaps with an info header of 40 bytes or more: 8-bit with a palette,
// 24-bit and 32-bit (bit fields of the usual layout), bottom-up or top-down. Anything else,
// or a file cut short, gives an invalid image.
juce::Image DecodeBmp(const uint8_t* p, size_t n) {
    // 54 bytes are the 14-byte file header plus the 40-byte info header, which covers each fixed
    // field read below.
    if (!IsBmp(p, n) || n < 54) return {};
    const uint32_t pixelOffset = Read32Le(p + 10);
    const uint32_t headerSize = Read32Le(p + 14);
    const int32_t width = int32_t(Read32Le(p + 18));
    const int32_t rawHeight = int32_t(Read32Le(p + 22));
    const uint32_t bitCount = Read16Le(p + 28);
    const uint32_t compression = Read32Le(p + 30);
    uint32_t paletteCount = Read32Le(p + 46);
    // A negative height marks rows stored top-down. INT32_MIN is refused because its negation does
    // not fit in an int32_t.
    if (headerSize < 40 || width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return {};
    if (compression != 0 && !(compression == 3 && bitCount == 32)) return {};
    if (bitCount != 8 && bitCount != 24 && bitCount != 32) return {};
    const bool topDown = rawHeight < 0;
    const int32_t height = topDown ? -rawHeight : rawHeight;
    if (int64_t(width) * height > DBitmap::kMaxPixels) return {};
    // Rows are padded to four bytes: three 24-bit pixels take 72 bits, (72 + 31) / 32 gives 3
    // words, so the stride is 12 bytes for 9 bytes of colour.
    const uint64_t stride = ((uint64_t(width) * bitCount + 31) / 32) * 4;
    // The offset is compared first, since n - pixelOffset would wrap around if the offset lay past
    // the end.
    if (pixelOffset > n || stride * uint64_t(height) > n - pixelOffset) return {};
    const uint8_t* palette = p + 14 + headerSize;
    if (bitCount == 8) {
        // A count of zero stands for the full 256 entries, and a larger count is cut to what an
        // 8-bit index can reach.
        if (paletteCount == 0 || paletteCount > 256) paletteCount = 256;
        // The palette has to end before the pixels, whose offset is already known to lie within
        // the file. With a 40-byte header and 256 entries the smallest offset accepted is 14 + 40
        // + 1024 = 1078.
        if (14 + uint64_t(headerSize) + paletteCount * 4 > pixelOffset) return {};
    }
    juce::Image image(juce::Image::ARGB, width, height, false);
    juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
    for (int32_t row = 0; row < height; ++row) {
        // Bottom-up files store the lowest row first: with a height of 3, output row 0 comes from
        // stored row 2.
        const uint8_t* in = p + pixelOffset + stride * uint64_t(topDown ? row : height - 1 - row);
        for (int32_t x = 0; x < width; ++x) {
            uint8_t r, g, b, a = 255;
            if (bitCount == 8) {
                const uint32_t index = in[x];
                // One index beyond the palette rejects the whole picture, not just that pixel.
                if (index >= paletteCount) return {};
                b = palette[index * 4];
                g = palette[index * 4 + 1];
                r = palette[index * 4 + 2];
            } else {
                const uint8_t* px = in + x * (bitCount / 8);
                b = px[0];
                g = px[1];
                r = px[2];
                // 32-bit files of this kind mostly leave the fourth byte zero and mean opaque.
                if (bitCount == 32 && compression == 3) a = px[3];
            }
            // Premultiplied with rounding, so that reading back (PixelAt) restores the values.
            auto* pixel = reinterpret_cast<juce::PixelARGB*>(out.getPixelPointer(x, row));
            // Opaque colours pass through unchanged, while 128 at alpha 128 becomes (16384 + 127)
            // / 255 = 64.
            auto premultiply = [a](uint8_t c) { return uint8_t((uint32_t(c) * a + 127) / 255); };
            pixel->setARGB(a, premultiply(r), premultiply(g), premultiply(b));
        }
    }
    return image;
}

// JUCE converts an opaque image by drawing it, which costs several times copying its pixels
// across; the result is the same.
juce::Image ToArgb(const juce::Image& image) {
    if (image.getFormat() != juce::Image::RGB) return image.convertedToFormat(juce::Image::ARGB);
    const int width = image.getWidth(), height = image.getHeight();
    juce::Image converted(juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData in(image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out(converted, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = in.getLinePointer(y);
        auto* to = reinterpret_cast<juce::PixelARGB*>(out.getLinePointer(y));
        for (int x = 0; x < width; ++x) {
            // The source is stepped by its own pixelStride, which need not equal the size of
            // PixelRGB.
            const auto* pixel = reinterpret_cast<const juce::PixelRGB*>(from + x * in.pixelStride);
            to[x].setARGB(255, pixel->getRed(), pixel->getGreen(), pixel->getBlue());
        }
    }
    return converted;
}

juce::Image Decode(const uint8_t* p, size_t n) {
    // A bitmap that DecodeBmp refuses is not offered to JUCE's loaders afterwards.
    if (IsBmp(p, n)) return DecodeBmp(p, n);
    return juce::ImageFileFormat::loadFrom(p, n);
}

}  // namespace

// True means only that a known header was found: the size may still be zero or negative, which the
// caller has to check. On false the outputs are left untouched.
bool PeekImageSize(const void* bytes, size_t n, int& width, int& height) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (n >= 24 && std::memcmp(p, kPng, 8) == 0) {
        // Clearing the top bit keeps the converted value from turning negative.
        width = int(Read32Be(p + 16) & 0x7fffffff);
        height = int(Read32Be(p + 20) & 0x7fffffff);
        return true;
    }
    if (n >= 10 && std::memcmp(p, "GIF8", 4) == 0) {
        width = int(Read16Le(p + 6));
        height = int(Read16Le(p + 8));
        return true;
    }
    if (IsBmp(p, n)) {
        width = int32_t(Read32Le(p + 18));
        const int32_t h = int32_t(Read32Le(p + 22));
        // INT32_MIN has no positive counterpart, so the largest int stands in for it.
        height = h == INT32_MIN ? INT32_MAX : (h < 0 ? -h : h);
        return true;
    }
    if (n >= 4 && p[0] == 0xff && p[1] == 0xd8) {
        // Walk the markers up to the first start of frame, which carries the size.
        size_t i = 2;
        // Nine bytes cover a marker (2), its length (2), the precision (1), the height (2) and the
        // width (2), so no read in this pass goes past the end.
        while (i + 9 <= n) {
            if (p[i] != 0xff) return false;
            const uint8_t marker = p[i + 1];
            // Extra 0xff bytes may pad the space before a marker, so they are skipped one at a
            // time.
            if (marker == 0xff) {
                ++i;
                continue;
            }
            const size_t length = (size_t(p[i + 2]) << 8) | p[i + 3];
            // C4, C8 and CC fall inside the range but do not start a frame, so their segments hold
            // no size.
            const bool startOfFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 &&
                                      marker != 0xc8 && marker != 0xcc;
            if (startOfFrame) {
                height = int((p[i + 5] << 8) | p[i + 6]);
                width = int((p[i + 7] << 8) | p[i + 8]);
                return true;
            }
            // The length counts its own two bytes but not the marker's. A segment at 2 with length
            // 16 therefore leads to 2 + 2 + 16 = 20.
            if (length < 2) return false;
            i += 2 + length;
        }
    }
    return false;
}

DBitmap::DBitmap() = default;

DBitmap::DBitmap(const DString& path) { LoadFromPath(path); }

DBitmap::DBitmap(const DBitmap& other) = default;
DBitmap& DBitmap::operator=(const DBitmap& other) = default;
DBitmap::~DBitmap() = default;

void DBitmap::Release() {
    // A bitmap filled by ShareFrom keeps its image here; SetImage clears the flag, after which
    // Release works again.
    if (mShared) return;
    mImage.reset();
    mWidth = mHeight = 0;
}

// Only the pointer is shared: if the other bitmap loads a new picture later, this one keeps the
// old image.
void DBitmap::ShareFrom(const DBitmap& other) {
    mImage = other.mImage;
    mWidth = other.mWidth;
    mHeight = other.mHeight;
    mShared = true;
}

// Both tests are needed, because a failed load leaves a holder with an invalid image inside.
bool DBitmap::IsLoaded() const { return mImage && mImage->image.isValid(); }

void DBitmap::SetImage(std::shared_ptr<Image> image) {
    mImage = std::move(image);
    mShared = false;
    mWidth = mImage ? mImage->image.getWidth() : 0;
    mHeight = mImage ? mImage->image.getHeight() : 0;
}

void DBitmap::Create(int width, int height) {
    auto image = std::make_shared<Image>();
    // A size that is not positive or exceeds the limit still replaces the former picture, leaving
    // the bitmap unloaded. Otherwise the new pixels start out transparent.
    if (width > 0 && height > 0 && int64_t(width) * height <= kMaxPixels) {
        image->image =
            juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    }
    SetImage(std::move(image));
}

bool DBitmap::SavePng(const DString& path) const {
    if (!IsLoaded() || path.empty()) return false;
    juce::PNGImageFormat png;
    juce::MemoryOutputStream encoded;
    // Encoding finishes in memory before the path is touched, so a failure here leaves an existing
    // file as it was.
    if (!png.writeImageToStream(mImage->image, encoded)) return false;
    DMemoryStream bytes(encoded.getData(), encoded.getDataSize(), path);
    try {
        return DPath::WriteStreamToPath(path, bytes);
    } catch (const DException& e) {
        e.Log();
        return false;
    }
}

// Empty input keeps the current picture, whereas input that is refused or cannot be decoded
// replaces it with an invalid one.
bool DBitmap::LoadFromMemory(const void* bytes, size_t count) {
    if (count == 0 || !bytes) return false;
    auto image = std::make_shared<Image>();
    int width = 0, height = 0;
    const bool sizeKnown = PeekImageSize(bytes, count, width, height);
    // An unknown size does not refuse the picture. The product is taken in 64 bits so that two
    // large dimensions cannot overflow it.
    const bool acceptable =
        count <= kMaxEncodedBytes &&
        (!sizeKnown || (width > 0 && height > 0 && int64_t(width) * height <= kMaxPixels));
    if (acceptable) {
        image->image = Decode(static_cast<const uint8_t*>(bytes), count);
        // Formats without a header we read are checked once decoded.
        if (image->image.isValid() &&
            int64_t(image->image.getWidth()) * image->image.getHeight() > kMaxPixels) {
            image->image = juce::Image();
        }
        // PixelAt reads the stored pixels as PixelARGB, so other formats have to be converted
        // before they are installed.
        if (image->image.isValid() && image->image.getFormat() != juce::Image::ARGB) {
            image->image = ToArgb(image->image);
        }
    }
    SetImage(std::move(image));
    return IsLoaded();
}

// An empty stream or a read that yields nothing keeps the current picture; one over the size limit
// clears it without being read.
bool DBitmap::LoadFromStream(DStream& stream) {
    const int64_t size = stream.Size64();
    if (size <= 0) return false;
    if (size_t(size) > kMaxEncodedBytes) {
        SetImage(std::make_shared<Image>());
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    const int64_t got = stream.Read(bytes.data(), size);
    if (got <= 0) return false;
    // After a short read only the bytes received are passed on.
    return LoadFromMemory(bytes.data(), size_t(got));
}

bool DBitmap::LoadFromPath(const DString& path) {
    // A window's thread never waits on the network: pictures by URL come through the URL
    // bitmap cache, which downloads them on its own thread.
    if (DUrlBitmapCache::IsWindowThread() && DPath::IsURL(path)) return false;
    std::unique_ptr<DStream> stream = DPath::OpenStream(path);
    if (!stream) return false;
    return LoadFromStream(*stream);
}

// Locks are not counted: a second call takes up the current image, and a single UnlockPixels ends
// the lock.
void DBitmap::LockPixels() {
    // The lock keeps the image it read, so a reload meanwhile cannot pull the pixels away.
    mLockedImage = mImage;
    mLocked = true;
}

void DBitmap::UnlockPixels() {
    mLockedImage.reset();
    mLocked = false;
}

DColor DBitmap::PixelAt(int x, int y) const {
    if (!mLocked || !mLockedImage || !mLockedImage->image.isValid()) return {0, 0, 0, 0};
    const juce::Image& image = mLockedImage->image;
    if (x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight()) return {0, 0, 0, 0};
    const juce::Image::BitmapData data(image, x, y, 1, 1);
    const auto* pixel = reinterpret_cast<const juce::PixelARGB*>(data.getPixelPointer(0, 0));
    const uint32_t a = pixel->getAlpha();
    // A fully transparent pixel has no colour to recover, and the division below needs a nonzero
    // alpha.
    if (a == 0) return {0, 0, 0, 0};
    // Undoes the premultiplication with rounding: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
    // The cap matters when a stored colour exceeds its alpha, as 200 at alpha 100 would give 510
    // and wrap in a byte.
    auto straight = [a](uint32_t c) {
        return uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
    };
    return {straight(pixel->getRed()), straight(pixel->getGreen()), straight(pixel->getBlue()),
            uint8_t(a)};
}

}  // namespace quillfen
