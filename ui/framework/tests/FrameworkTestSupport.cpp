/*
 * Writes BMP bytes for tests to decode, and reads single pixels back. The writer appends to one
 * growing vector, least significant byte first, so the order of its calls is the layout: file
 * header, info header, masks if needed, then rows. One translucent pixel is enough to change bit
 * depth, header size and row order together.
 */
#include "ui/framework/tests/FrameworkTestSupport.h"

namespace quillfen::testing {

namespace {
void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xffff);
    Put16(b, v >> 16);
}
}  // namespace

DColor PixelOf(const DBitmap& image, int x, int y) {
    // The lock is taken on a local sharer, since the image itself is const.
    DBitmap reader;
    reader.ShareFrom(image);
    reader.LockPixels();
    return reader.PixelAt(x, y);
}

std::vector<uint8_t> MakeBmp(int width, int height, const std::vector<DColor>& pixels) {
    bool alpha = false;
    for (const auto& p : pixels) alpha = alpha || p.alpha != 255;
    const int bits = alpha ? 32 : 24;
    // Rows round up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, so 12 bytes, the last
    // 3 of them padding.
    const uint32_t stride = ((uint32_t(width) * bits + 31) / 32) * 4;
    const uint32_t headerSize = alpha ? 108 : 40;
    const uint32_t offset = 14 + headerSize;
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    Put32(b, offset + stride * height);
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, headerSize);
    Put32(b, uint32_t(width));
    Put32(b, uint32_t(alpha ? -height : height));  // the translucent kind is stored top-down
    Put16(b, 1);
    Put16(b, uint32_t(bits));
    Put32(b, alpha ? 3 : 0);
    Put32(b, stride * height);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, 0);
    Put32(b, 0);
    // The masks match the rows' byte order of blue, green, red, alpha; zeros then fill the
    // 108-byte header up to the pixel offset, 122.
    if (alpha) {
        Put32(b, 0x00ff0000);
        Put32(b, 0x0000ff00);
        Put32(b, 0x000000ff);
        Put32(b, 0xff000000);
        while (b.size() < offset) b.push_back(0);
    }
    for (int i = 0; i < height; ++i) {
        const int row = alpha ? i : height - 1 - i;
        size_t start = b.size();
        for (int x = 0; x < width; ++x) {
            const DColor& c = pixels[size_t(row * width + x)];
            b.push_back(c.blue);
            b.push_back(c.green);
            b.push_back(c.red);
            if (alpha) b.push_back(c.alpha);
        }
        while (b.size() - start < stride) b.push_back(0xee);  // padding a reader must skip
    }
    return b;
}

}  // namespace quillfen::testing
