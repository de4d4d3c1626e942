#pragma once
// Every image the program shows. A bitmap holds one decoded image (32-bit ARGB, premultiplied in
// memory); sharing hands out the same pixels without copying, and the pixels live as long as any
// bitmap holds them, so a sharer may outlive the bitmap it shared from. Decoding: PNG, JPEG and
// GIF, and uncompressed BMP by a decoder of our own. Encoded data over kMaxEncodedBytes and
// images over kMaxPixels are refused before decoding and leave the bitmap empty, so a hostile or
// broken file never costs more than that.
//
// Threads: a bitmap is used on one window's thread at a time; the pixels of a shared image are
// only read once decoded.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/DGeometry.h"
#include "core/DString.h"
#include "ui/framework/DColor.h"

namespace quillfen {

class DStream;

class DBitmap {
public:
    DBitmap();
    explicit DBitmap(const DString& path);
    DBitmap(const DBitmap& other);
    DBitmap& operator=(const DBitmap& other);
    virtual ~DBitmap();

    // Lets go of the image while the object lives on.
    void Release();
    // Shows the other's image; pixels are not copied.
    void ShareFrom(const DBitmap& other);
    bool IsShared() const { return mShared; }
    bool IsLoaded() const;
    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    DRect Bounds() const { return {0, 0, float(mWidth), float(mHeight)}; }

    // Each answers whether an image was decoded. Empty input changes nothing; undecodable or
    // oversized input leaves the bitmap empty.
    bool LoadFromMemory(const void* bytes, size_t count);
    bool LoadFromStream(DStream& stream);
    // Throws the path layer's exception when the path cannot be opened (the bitmap unchanged).
    // On a window's thread a URL is refused (false, the bitmap unchanged): see DUrlBitmapCache.
    bool LoadFromPath(const DString& path);

    // A new, cleared image of the size (transparent black).
    void Create(int width, int height);
    // Encodes the image as PNG into the file, written aside and renamed into place so that a
    // failed write leaves whatever the path held; false when there is no image or the write
    // failed.
    bool SavePng(const DString& path) const;

    void LockPixels();
    void UnlockPixels();
    bool IsLocked() const { return mLocked; }
    // Straight colour of a pixel of the locked image (rounded back from premultiplied storage,
    // so opaque and fully transparent pixels read exactly); outside the image: transparent black.
    DColor PixelAt(int x, int y) const;

    static constexpr size_t kMaxEncodedBytes = 32u << 20;
    static constexpr int64_t kMaxPixels = int64_t(8192) * 8192;

    // The decoded image, for the framework's own drawing code.
    struct Image;
    const std::shared_ptr<Image>& ImageData() const { return mImage; }

protected:
    void SetImage(std::shared_ptr<Image> image);

private:
    bool mShared = false;
    int mWidth = 0;
    int mHeight = 0;
    std::shared_ptr<Image> mImage;
    bool mLocked = false;
    std::shared_ptr<Image> mLockedImage;
};

// Reads the pixel size from the header of an encoded image (PNG, GIF, JPEG, BMP) without
// decoding it; false when the header is not one of those or is cut short.
bool PeekImageSize(const void* bytes, size_t count, int& width, int& height);

}  // namespace quillfen
