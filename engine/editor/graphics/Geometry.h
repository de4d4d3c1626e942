// Points and rectangles of the engine's editor: a rectangle's right and bottom edges are
// exclusive, and one with no area is (0, 0, 0, 0) after an intersection.
#pragma once

#include <algorithm>

namespace Vosk::Application::Graphics {

template <typename T>
struct BasicPoint {
  T x = 0, y = 0;
  BasicPoint() = default;
  BasicPoint(T px, T py) : x(px), y(py) {}
  BasicPoint operator+(const BasicPoint& o) const { return {x + o.x, y + o.y}; }
  BasicPoint operator-(const BasicPoint& o) const { return {x - o.x, y - o.y}; }
  bool operator==(const BasicPoint&) const = default;
};

template <typename T>
struct BasicRect {
  T x = 0, y = 0, width = 0, height = 0;
  BasicRect() = default;
  BasicRect(T px, T py, T w, T h) : x(px), y(py), width(w), height(h) {}
  BasicRect(const BasicPoint<T>& p, const BasicPoint<T>& size)
      : x(p.x), y(p.y), width(size.x), height(size.y) {}

  T Right() const { return x + width; }
  T Bottom() const { return y + height; }
  bool Empty() const { return width <= 0 || height <= 0; }
  bool Contains(const BasicPoint<T>& p) const {
    return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
  }
  BasicRect Moved(const BasicPoint<T>& by) const { return {x + by.x, y + by.y, width, height}; }
  // Rectangles with a negative size take part as empty ones.
  BasicRect Intersect(const BasicRect& o) const {
    const T left = std::max(x, o.x), right = std::min(Right(), o.Right());
    const T top = std::max(y, o.y), bottom = std::min(Bottom(), o.Bottom());
    if (Empty() || o.Empty() || left >= right || top >= bottom) return {};
    return {left, top, right - left, bottom - top};
  }
  // The smallest rectangle holding both; an empty one adds nothing.
  BasicRect Union(const BasicRect& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    const T left = std::min(x, o.x), top = std::min(y, o.y);
    return {left, top, std::max(Right(), o.Right()) - left, std::max(Bottom(), o.Bottom()) - top};
  }
  bool operator==(const BasicRect&) const = default;
};

}  // namespace Vosk::Application::Graphics
