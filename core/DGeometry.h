#pragma once
// The small geometry records that windows and views carry in messages: a point and a rectangle
// given as position and size (not two corners), both in 32-bit floats. Plain values: any thread.

namespace quillfen {

struct DPoint {
    float x = 0.0f;
    float y = 0.0f;

    void Negate() {
        x = -x;
        y = -y;
    }
    bool operator==(const DPoint& other) const { return x == other.x && y == other.y; }
};

struct DRect {
    float left = 0.0f;
    float top = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    float Right() const { return left + width; }
    float Bottom() const { return top + height; }
    DPoint Origin() const { return {left, top}; }
    bool operator==(const DRect& other) const {
        return left == other.left && top == other.top && width == other.width &&
               height == other.height;
    }
    bool operator!=(const DRect& other) const { return !(*this == other); }
    // Strictly inside: a point on an edge is outside.
    bool Contains(const DPoint& p) const {
        return left < p.x && p.x < Right() && top < p.y && p.y < Bottom();
    }
    bool ContainsRect(const DRect& inner) const {
        return inner.left >= left && inner.Right() <= Right() && inner.top >= top &&
               inner.Bottom() <= Bottom() && inner.width >= 0.0f && inner.height >= 0.0f;
    }
    // Negative width or height when the two do not meet.
    DRect Intersect(const DRect& other) const {
        const float l = left > other.left ? left : other.left;
        const float t = top > other.top ? top : other.top;
        const float r = Right() < other.Right() ? Right() : other.Right();
        const float b = Bottom() < other.Bottom() ? Bottom() : other.Bottom();
        return {l, t, r - l, b - t};
    }
};

// The desktop's work area in screen pixels. The windows subsystem installs the provider once its
// display is up; until then (and headless) the answer is an empty rectangle. Any thread.
using DDesktopBoundsProvider = DRect (*)();
DDesktopBoundsProvider SetDesktopBoundsProvider(DDesktopBoundsProvider provider);
DRect DesktopBounds();

}  // namespace quillfen
