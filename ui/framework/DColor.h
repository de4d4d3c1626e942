/*
 * Carries a colour as plain bytes, packs it into one 32-bit number, compares it byte for byte and
 * offers a few named opaque colours.
 */
#pragma once
// A colour as four bytes, red, green, blue and alpha (straight, not premultiplied). Plain value:
// any thread.

#include <cstdint>

namespace quillfen {

struct DColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;

    constexpr DColor() = default;
    constexpr DColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
        : red(r), green(g), blue(b), alpha(a) {}

    void Assign(const DColor& other) { *this = other; }
    // alpha·2^24 + red·2^16 + green·2^8 + blue
    constexpr uint32_t Argb() const {
        // Each byte is widened before its shift, since a promoted signed int could not hold alpha
        // 255 moved up 24 bits. Red() gives 0xFFFF0000.
        return (uint32_t(alpha) << 24) | (uint32_t(red) << 16) | (uint32_t(green) << 8) |
               uint32_t(blue);
    }
    // Alpha counts too: two fully transparent colours with different red, green or blue are
    // unequal although both are invisible.
    constexpr bool operator==(const DColor& o) const {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    constexpr bool operator!=(const DColor& o) const { return !(*this == o); }

    static constexpr DColor Black() { return {0, 0, 0, 255}; }
    static constexpr DColor White() { return {255, 255, 255, 255}; }
    static constexpr DColor Red() { return {255, 0, 0, 255}; }
    static constexpr DColor Yellow() { return {255, 255, 0, 255}; }
    static constexpr DColor Green() { return {0, 255, 0, 255}; }
    static constexpr DColor Grey() { return {120, 120, 120, 255}; }
    static constexpr DColor LightGrey() { return {180, 180, 180, 255}; }
    static constexpr DColor DarkGrey() { return {80, 80, 80, 255}; }
};

}  // namespace quillfen
